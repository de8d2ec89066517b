// The station dialog on the offscreen platform, against stations of the
// scriptable peer on 127.0.0.1 and real databases (SQLite and PostgreSQL where
// the dialog reads the database). Message boxes are answered from the test.

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"
#include "gui/qlineedit_47.h"
#include "tests/support/eventrows.h"
#include "tests/support/stationpeer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The ten values of the peer's defaults answer, in the answer's positions
// (fn 3, 5, 7, 9, 11, 19, 21, 3 second, 15, 17).
const QStringList peerDefaults = {QStringLiteral("80"),         QStringLiteral("75"),
                                  QStringLiteral("1200"),       QStringLiteral("50"),
                                  QStringLiteral("900"),        QStringLiteral("55"),
                                  QStringLiteral("1073741824"), QStringLiteral("5000"),
                                  QStringLiteral("120000"),     QStringLiteral("30000")};

// Hex MD5 of the UTF-8 text: the digest form in which these tests give a station its password and
// expect it back from password().
QString md5(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Types text key by key, any script (QTest::keyClicks knows Latin-1 only).
void typeText(QWidget* w, const QString& text)
{
    // Each character is sent as a press and release carrying the character as its text and no key
    // code, so the widget inserts it from the event's text.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// A complete argument set, as the station configuration store loads it.
TQueryArguments storedArguments()
{
    // The function numbers as keys and their arguments as unsigned 64-bit values; function 3 has
    // two. Function 21 is 2048 << 20 bytes, so defVirtMemEdit shows 2048. Function 23 is a 32-bit
    // seconds count one hour back, matching the type that bindings expects for key 23.
    TQueryArguments a;
    a[3] = {QVariant(quint64(90)), QVariant(quint64(60000))};
    a[5] = {QVariant(quint64(70))};
    a[7] = {QVariant(quint64(600))};
    a[9] = {QVariant(quint64(45))};
    a[11] = {QVariant(quint64(700))};
    a[15] = {QVariant(quint64(300000))};
    a[17] = {QVariant(quint64(45000))};
    a[19] = {QVariant(quint64(50))};
    a[21] = {QVariant(quint64(2048) << 20)};
    a[23] = {QVariant(uint(QDateTime::currentSecsSinceEpoch() - 3600))};
    return a;
}

// Reads every message box as soon as it is shown and closes it with OK.
class BoxAnswerer
{
public:
    BoxAnswerer()
    {
        // Polling every 5 ms works while a box runs its own modal loop, because the timer still
        // fires inside it, so the code blocked in the box's exec gets its answer.
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start();
    }
    QStringList texts;
    QStringList titles;

private:
    void poll()
    {
        // Only the active modal widget is looked at. A modal that is not a message box, or a box
        // not yet visible, is left for a later tick. Each box adds one text and one title, so
        // tests count the boxes by comparing the lists.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts << box->text();
        titles << box->windowTitle();
        // A box without an OK button is rejected instead, so it still closes.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
    QTimer timer;
};

// The dialog's widgets by their form names.
struct Form
{
    explicit Form(AddCompDialog* d)
        : dialog(d)
    {
    }
    template <typename T>
    T* get(const char* name) const
    {
        // Finds the widget by object name anywhere under the dialog. A missing name ends the whole
        // run with qFatal, not just the current test.
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QLineEdit* edit(const char* name) const { return get<QLineEdit>(name); }
    QSpinBox* spin(const char* name) const { return get<QSpinBox>(name); }
    QPlainTextEdit* description() const { return get<QPlainTextEdit>("compDescEdit"); }
    QDialogButtonBox* buttons() const { return get<QDialogButtonBox>("buttonBox"); }
    QPushButton* ok() const { return buttons()->button(QDialogButtonBox::Ok); }
    QPushButton* cancel() const { return buttons()->button(QDialogButtonBox::Cancel); }
    // Returns the first button in the named box that has role r. It aborts when there is none, and
    // gives null when that button is not a QPushButton.
    QPushButton* role(const char* box, QDialogButtonBox::ButtonRole r) const
    {
        for (QAbstractButton* b : get<QDialogButtonBox>(box)->buttons()) {
            if (get<QDialogButtonBox>(box)->buttonRole(b) == r)
                return qobject_cast<QPushButton*>(b);
        }
        qFatal("no button");
        return nullptr;
    }
    QPushButton* apply() const { return role("buttonBox", QDialogButtonBox::ApplyRole); }
    QPushButton* restoreDefaults() const
    {
        return role("auxbuttonBox", QDialogButtonBox::ResetRole);
    }
    QPushButton* back() const { return role("auxbuttonBox", QDialogButtonBox::ActionRole); }
    // Uses isHidden, not isVisible, so the page and probe checks also hold before the dialog is
    // shown.
    bool onPage2() const { return !get<QGroupBox>("paramsGroupBox")->isHidden(); }
    bool probing() const { return !get<QProgressBar>("progressBar")->isHidden(); }

    // Replaces a field's text as the operator does, one edit signal per key.
    void type(const char* name, const QString& text) const
    {
        QLineEdit* e = edit(name);
        // Select-all and Backspace empty the field with a real edit, then each character comes as
        // its own key event. Handlers that react to edits, such as the one enabling OK, see every
        // step. An empty text leaves the field empty after the single Backspace.
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        typeText(e, text);
    }

    AddCompDialog* dialog;
};

// Opens the dialog for a station the way the main window does.
void open(AddCompDialog& dialog, TConnection& station, TDBConnection* db)
{
    // Database, title and parameters mode are set before setConnection. A monitored station opens
    // on page 2. A station with a nonzero id gets the configure title, id 0 the add title.
    dialog.setDatabase(db);
    dialog.setWindowTitle(
        AddCompDialog::tr(station.computerId() ? "#DLG_CONFIG_COMP#" : "#DLG_ADD_COMP#"));
    dialog.setParametersMode(station.isMonitored());
    dialog.setConnection(&station);
    dialog.show();
}

// A station of the peer, stored in the database unless asked otherwise.
std::unique_ptr<TConnection> peerStation(StationPeer& peer, TDBConnection* db, bool monitored,
                                         bool store = true)
{
    // Built with id 0. saveComputer gives it a database id, which probe checks is above zero.
    // Without store, or with a null db, it stays unsaved.
    auto s = std::make_unique<TConnection>(0);
    s->setNameAndDescription(QStringLiteral("Station A"), QStringLiteral("hall"));
    s->setConnectionParams(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"),
                           md5(QStringLiteral("admin")));
    s->setMonitored(monitored);
    s->setFullRequestOnAlarm(true);
    s->setQueryArguments(storedArguments());
    if (store && db)
        db->saveComputer(s.get());
    return s;
}

// Restores the console's one-second tick when a test shortened it.
struct TickGuard
{
    // The destructor resets the tick to 1000 ms even when a failed QVERIFY returns from the test
    // early.
    explicit TickGuard(int ms) { TConnection::setTickIntervalForTests(ms); }
    ~TickGuard() { TConnection::setTickIntervalForTests(1000); }
};

// Gives quint64(-1), the all-ones value, for a missing function or index, so a missing argument
// fails every comparison instead of looking like 0.
quint64 argument(const TConnection& c, int fn, int index)
{
    const TQueryArguments a = c.queryArguments();
    if (!a.contains(fn) || a[fn].size() <= index)
        return quint64(-1);
    return a[fn].at(index).toULongLong();
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows for the slot of the same
// name.
class TestAddCompDialog : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void bindings_data();
    void bindings();
    void validation_data();
    void validation();
    void thresholdTypedOutOfRange_data();
    void thresholdTypedOutOfRange();
    void limitTextBoxes_data();
    void limitTextBoxes();
    void probe_data();
    void probe();
    void probeEndsOnPage1_data();
    void probeEndsOnPage1();
    void rejectRestoresEverything_data();
    void rejectRestoresEverything();
    void page2KeepsFullRequestFlag();
    void cancelMonitoredStation_data();
    void cancelMonitoredStation();
    void attemptEndsLeaveTheDialog();
    void doNotConfigure();
    void passwordHint();
    void languages_data();
    void languages();
};

// The form as the constructor leaves it.
void TestAddCompDialog::construction()
{
    AddCompDialog dialog;
    Form f(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("AddCompDialog"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(f.edit("compNameEdit")->maxLength(), 255);
    QCOMPARE(f.edit("hostEdit")->maxLength(), 255);
    QCOMPARE(f.edit("portEdit")->maxLength(), 5);
    QCOMPARE(f.edit("loginEdit")->maxLength(), 255);
    QCOMPARE(f.edit("passwordEdit")->maxLength(), 32);
    QCOMPARE(f.edit("passwordEdit")->echoMode(), QLineEdit::Password);
    // passwordHint relies on this cast to read the field's hint.
    QVERIFY(qobject_cast<QLineEdit_47*>(f.edit("passwordEdit")));
    QCOMPARE(f.description()->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(f.description()->tabChangesFocus());
    QVERIFY(f.get<QCheckBox>("fullRequestCheckBox")->isHidden());
    QVERIFY(f.get<QCheckBox>("fullRequestCheckBox")->isChecked());
    // The drive-temperature box and its label start hidden, yet bindings still reads and writes
    // function 19 through the box.
    QVERIFY(f.spin("defDriveTempEdit")->isHidden());
    QVERIFY(f.get<QLabel>("label_18")->isHidden());
    // No translator is installed here, so tooltips are the bare keys; languages checks the
    // translated texts.
    QCOMPARE(f.spin("defVirtMemEdit")->toolTip(), QStringLiteral("#VALUE_RANGE_0_999999999#"));
    QCOMPARE(f.spin("defCamStateTimeEdit")->toolTip(), QStringLiteral("#VALUE_RANGE_15_86400#"));
    // The Apply button has no text until a station is opened.
    QCOMPARE(f.apply()->text(), QString());
}

// Each binding's scaling: the station's argument as the box shows it, and as
// page 2's OK stores it back.
void TestAddCompDialog::bindings_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("editor");
    // stationValue may be a number or text; an invalid QVariant removes the argument before the
    // dialog opens.
    QTest::addColumn<QVariant>("stationValue"); // invalid: the station has none
    QTest::addColumn<int>("shown");
    QTest::addColumn<quint64>("stored");

    auto row = [](const char* name, int fn, int index, const char* editor, const QVariant& v,
                  int shown, quint64 stored) {
        QTest::newRow(name) << fn << index << QString::fromLatin1(editor) << v << shown << stored;
    };
    const QVariant none;
    row("processor load", 3, 0, "defProcLoadEdit", QStringLiteral("85"), 85, 85);
    // 250 is above the load box's range and shows as 100, which is also what goes back.
    row("processor load above 100 is clamped", 3, 0, "defProcLoadEdit", quint64(250), 100, 100);
    // The period is kept in milliseconds and shown in seconds with a minimum of 15: 5000 ms is 5
    // s, raised to 15, stored as 15000.
    row("load period 5000 ms shows 15 s", 3, 1, "defProcLoadTimeEdit", QStringLiteral("5000"), 15,
        15000);
    // 61500 / 1000 is 61 in integer division, so 61000 goes back and the half second is lost.
    row("load period 61500 ms divides down", 3, 1, "defProcLoadTimeEdit", quint64(61500), 61,
        61000);
    row("processor temperature", 5, 0, "defProcTempEdit", QStringLiteral("70"), 70, 70);
    row("processor cooler", 7, 0, "defProcCoolerRPMEdit", QStringLiteral("1500"), 1500, 1500);
    row("case temperature", 9, 0, "defCaseTempEdit", QStringLiteral("45"), 45, 45);
    row("case cooler", 11, 0, "defCaseCoolerRPMEdit", QStringLiteral("800"), 800, 800);
    row("volume period", 15, 0, "defVolStateTimeEdit", QStringLiteral("120000"), 120, 120000);
    row("camera period", 17, 0, "defCamStateTimeEdit", quint64(30000), 30, 30000);
    // 90000000 ms is 90000 s, above the box's 86400, so 86400 is shown and 86400000 ms stored.
    row("camera period beyond a day is clamped", 17, 0, "defCamStateTimeEdit", quint64(90000000),
        86400, 86400000);
    row("drive temperature (hidden box)", 19, 0, "defDriveTempEdit", QStringLiteral("50"), 50, 50);
    // Bytes are shown in MiB: 1073741824 >> 20 = 1024, and 1024 << 20 goes back.
    row("virtual memory 1 GiB shows 1024 MiB", 21, 0, "defVirtMemEdit",
        QStringLiteral("1073741824"), 1024, 1073741824ull);
    // 2^62 bytes is 2^42 MiB, above the box's 999999999, so the clamped value is stored as
    // 999999999 << 20 bytes.
    row("virtual memory beyond the box is clamped", 21, 0, "defVirtMemEdit",
        QVariant(quint64(1) << 62), 999999999, quint64(999999999) << 20);
    // With no argument the box keeps the value the form gives it (500 here, 15 for the load
    // period), and that value is then stored.
    row("missing function shows the form's value", 7, 0, "defProcCoolerRPMEdit", none, 500, 500);
    row("missing second argument shows the form's value", 3, 1, "defProcLoadTimeEdit", none, 15,
        15000);
    // Text that is not a number is treated like a missing argument: the box keeps the form's 1700,
    // stored as 1700 MiB in bytes.
    row("unreadable text shows the form's value", 21, 0, "defVirtMemEdit", QStringLiteral("lots"),
        1700, quint64(1700) << 20);
}

void TestAddCompDialog::bindings()
{
    QFETCH(int, fn);
    QFETCH(int, index);
    QFETCH(QString, editor);
    QFETCH(QVariant, stationValue);
    QFETCH(int, shown);
    QFETCH(quint64, stored);

    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    StationPeer peer;
    QVERIFY(peer.listen());
    auto station = peerStation(peer, &conn, true);
    TQueryArguments arguments = station->queryArguments();
    // A valid value replaces one argument. Otherwise index 0 removes the whole function, and a
    // higher index cuts the list to that length. For function 3, index 1 keeps the load and drops
    // only the period.
    if (stationValue.isValid()) {
        arguments[fn][index] = stationValue;
    } else if (index == 0) {
        arguments.remove(fn);
    } else {
        arguments[fn].resize(index);
    }
    station->setQueryArguments(arguments);

    AddCompDialog dialog;
    Form f(&dialog);
    open(dialog, *station, &conn);
    // The station was stored as monitored, so the dialog opens straight on page 2.
    QVERIFY(f.onPage2());
    QCOMPARE(f.get<QSpinBox>(editor.toLatin1().constData())->value(), shown);

    // Taken before OK so the cursor check below can bound the stored time from both sides.
    const QDateTime before = QDateTime::currentDateTime();
    f.ok()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(argument(*station, fn, index), stored);
    // Every value goes back as an unsigned 64-bit number; the history cursor,
    // seven days back for a station without error-log events, as 32 bits.
    const TQueryArguments after = station->queryArguments();
    // After OK all ten functions are present again, including any removed above, so a missing
    // function is filled in from its box.
    QCOMPARE(after.keys(), (QList<int>{3, 5, 7, 9, 11, 15, 17, 19, 21, 23}));
    QCOMPARE(after[3].size(), 2);
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        for (const QVariant& v : it.value())
            QCOMPARE(int(v.type()),
                     it.key() == 23 ? int(QVariant::UInt) : int(QVariant::ULongLong));
    }
    const qint64 cursor = qint64(after[23].at(0).toUInt());
    // The one-second slack on each side allows for the clock ticking over between the two
    // readings.
    QVERIFY(cursor >= before.addDays(-7).toSecsSinceEpoch() - 1);
    QVERIFY(cursor <= QDateTime::currentDateTime().addDays(-7).toSecsSinceEpoch() + 1);
    QVERIFY(station->isMonitored());
}

// The input checks of page 1 (and one of page 2) with their warnings, and what
// pasting into the port field leaves there, as one table.
void TestAddCompDialog::validation_data()
{
    // Each row is added once per backend, so every case runs on both SQLite and PostgreSQL.
    TestDatabase::addBackendColumn();
    QTest::addColumn<QString>("paste");        // pasted into the emptied port field
    QTest::addColumn<QString>("expectedPort"); // the field afterwards; empty: set by hand
    QTest::addColumn<QString>("password");     // typed
    QTest::addColumn<bool>("storedStation");   // the station is stored, with a password
    QTest::addColumn<bool>("otherAtAddress");  // another stored station has host and port
    QTest::addColumn<QString>("warning");      // empty: the probe starts

    for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
        auto row = [b](const char* name, const char* paste, const char* expected,
                       const char* password, bool stored, bool other, const char* warning) {
            TestDatabase::newRow(b, name)
                << QString::fromLatin1(paste) << QString::fromLatin1(expected)
                << QString::fromUtf8(password) << stored << other << QString::fromLatin1(warning);
        };
        // Here the port is emptied with setText, which gives no edit signal. OK therefore stays
        // enabled and only the check on click can refuse the empty port.
        row("port emptied without an edit", "", "", "pw", false, false, "#ERROR_INVALID_PORT#");
        row("new station without a password", "4000", "4000", "", false, false,
            "#ERROR_NEW_CONNECTION_NO_PASSWORD#");
        row("address of another stored station", "4000", "4000", "pw", false, true,
            "#CONNECTION_EXISTS#");
        // A stored station at its own address with no password typed keeps its stored digest, and
        // the probe starts.
        row("stored station at its own address, stored password kept", "4000", "4000", "", true,
            false, "");
        row("stored station moved onto another's address", "4000", "4000", "", true, true,
            "#CONNECTION_EXISTS#");
        row("port 0 is refused", "0", "0", "pw", false, false, "#ERROR_INVALID_PORT#");
        // 70000 fits the field's five characters and stays there; the range check at OK refuses
        // it.
        row("pasted 70000 stays and is refused", "70000", "70000", "pw", false, false,
            "#ERROR_INVALID_PORT#");
        row("pasted -1 stays and is refused", "-1", "-1", "pw", false, false,
            "#ERROR_INVALID_PORT#");
        row("the highest port is taken", "65535", "65535", "pw", false, false, "");
        // The letter is dropped and the digits around it remain, giving 80.
        row("pasted 8a0 keeps its digits", "8a0", "80", "pw", false, false, "");
        // This row is recognised in validation by its warning: the station is stored as monitored,
        // opens on page 2 and has one box emptied.
        row("page 2 with a box left empty", "4000", "4000", "pw", true, false,
            "#ERROR_INVALID_PARAMETERS#");
    }
}

void TestAddCompDialog::validation()
{
    QFETCH(TestDatabase::Backend, backend);
    QFETCH(QString, paste);
    QFETCH(QString, expectedPort);
    QFETCH(QString, password);
    QFETCH(bool, storedStation);
    QFETCH(bool, otherAtAddress);
    QFETCH(QString, warning);
    QUORVANE_OPEN_DATABASE(db, conn);

    // page2 also decides whether the stored station is monitored, which decides the page it opens
    // on.
    const bool page2 = warning == QLatin1String("#ERROR_INVALID_PARAMETERS#");
    TConnection station(0);
    if (storedStation) {
        station.setNameAndDescription(QStringLiteral("Own"), QString());
        station.setConnectionParams(QStringLiteral("127.0.0.2"), 4000, QStringLiteral("admin"),
                                    md5(QStringLiteral("stored")));
        station.setMonitored(page2);
        station.setQueryArguments(storedArguments());
        QVERIFY(conn.saveComputer(&station));
        QVERIFY(station.computerId() > 0);
    }
    if (otherAtAddress) {
        TConnection other(1);
        other.setNameAndDescription(QStringLiteral("Other"), QString());
        other.setConnectionParams(QStringLiteral("127.0.0.3"), 4000, QStringLiteral("admin"),
                                  md5(QStringLiteral("x")));
        QVERIFY(conn.saveComputer(&other));
    }
    // Taken before the dialog opens, so a refused OK can be shown to leave the station untouched.
    const QString storedPassword = station.password();
    const TQueryArguments storedArgs = station.queryArguments();

    AddCompDialog dialog;
    Form f(&dialog);
    BoxAnswerer boxes;
    open(dialog, station, &conn);

    if (!page2) {
        f.type("compNameEdit", QStringLiteral("Склад"));
        f.type("hostEdit",
               otherAtAddress ? QStringLiteral("127.0.0.3") : QStringLiteral("127.0.0.2"));
        f.type("loginEdit", QStringLiteral("admin"));
        f.edit("portEdit")->clear();
        if (!paste.isEmpty()) {
            // The clipboard is filled first, then the field's own paste runs, so the field's
            // filtering applies to the pasted text.
            QApplication::clipboard()->setText(paste);
            f.edit("portEdit")->paste();
            QCOMPARE(f.edit("portEdit")->text(), expectedPort);
        } else {
            // Every field filled, then the port emptied without an edit signal.
            f.type("portEdit", QStringLiteral("4000"));
            // setText sends textChanged but not textEdited, so OK stays enabled from the typing
            // just before.
            f.edit("portEdit")->setText(QString());
        }
        // OK is already enabled without a password, which is not a required field.
        QVERIFY(f.ok()->isEnabled());
        typeText(f.edit("passwordEdit"), password);
    } else {
        QVERIFY(f.onPage2());
        // The spin box's inner line edit is emptied, so the box holds no number when OK is
        // clicked.
        f.spin("defCaseTempEdit")->findChild<QLineEdit*>()->setText(QString());
    }

    f.ok()->click();
    // Without a warning the probe has started, and host, port and password have already been
    // written to the station; an empty password keeps the stored digest.
    if (warning.isEmpty()) {
        QCOMPARE(boxes.texts, QStringList());
        QVERIFY(f.probing());
        QCOMPARE(station.host(), f.edit("hostEdit")->text());
        QCOMPARE(station.port(), quint16(expectedPort.toUInt()));
        QCOMPARE(station.password(), password.isEmpty() ? storedPassword : md5(password));
    } else {
        // Exactly one box, titled #ERROR#. The dialog stays on its page and the station keeps its
        // password, arguments and monitoring.
        QCOMPARE(boxes.texts, QStringList{warning});
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("#ERROR#")});
        QVERIFY(dialog.isVisible());
        QVERIFY(!f.probing());
        QCOMPARE(f.onPage2(), page2);
        QCOMPARE(station.password(), storedPassword);
        QCOMPARE(station.queryArguments(), storedArgs);
        QCOMPARE(station.isMonitored(), page2);
    }
    dialog.reject();
}

// The description is held to 255 characters around the cursor; the port to
// its digits.
// A threshold typed below its range is corrected to the nearest allowed value
// as the operator leaves the field, where it stays in sight; it never falls
// back to the value it had before.
void TestAddCompDialog::thresholdTypedOutOfRange_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("expected");
    QTest::newRow("load time below 15")
        << QStringLiteral("defProcLoadTimeEdit") << QStringLiteral("5") << 15;
    QTest::newRow("camera time below 15")
        << QStringLiteral("defCamStateTimeEdit") << QStringLiteral("1") << 15;
    QTest::newRow("in range") << QStringLiteral("defVolStateTimeEdit") << QStringLiteral("40")
                              << 40;
}

void TestAddCompDialog::thresholdTypedOutOfRange()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, expected);
    AddCompDialog dialog;
    Form f(&dialog);
    QSpinBox* spin = f.spin(box.toLatin1().constData());
    // Starting at 300 tells a fallback to the old value apart from the correction to the minimum.
    spin->setValue(300);
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, typed);
    // A focus-out event sent directly stands for the operator leaving the field.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(spin, &out);
    QCOMPARE(spin->value(), expected);
    // The text is compared as well, so the box must also show the corrected number, not just hold
    // it.
    QCOMPARE(spin->text(), QString::number(expected));
}

void TestAddCompDialog::limitTextBoxes_data()
{
    QTest::addColumn<QString>("stored");   // the station's description
    QTest::addColumn<int>("cursor");       // where the operator then types or pastes
    QTest::addColumn<QString>("input");    // typed (one key) or pasted (longer)
    QTest::addColumn<QString>("expected"); // the description afterwards
    QTest::addColumn<int>("expectedCursor");

    // The digits 0 to 9 repeat, so any point where the text is cut shows in the comparison.
    QString digits;
    for (int i = 0; i < 255; ++i)
        digits += QChar(QLatin1Char('0' + i % 10));
    const QString a250(250, QLatin1Char('a'));
    // 255 digits followed by 45 letters: 300 characters.
    const QString long300 = digits + QString(45, QLatin1Char('z'));

    // Cursor -1 means nothing is typed. The stored 300 characters are cut to their first 255 and
    // the cursor sits at 0.
    QTest::newRow("stored text beyond 255 is cut to its start")
        << long300 << -1 << QString() << digits << 0;
    QTest::newRow("a 256th character typed at the end goes")
        << digits << 255 << QStringLiteral("X") << digits << 255;
    QTest::newRow("a 256th character typed in the middle goes, the cursor stays")
        << digits << 100 << QStringLiteral("X") << digits << 100;
    // 250 characters leave room for 5 of the 10 pasted, so ABCDE goes in at 100 and the cursor
    // ends at 105.
    QTest::newRow("a pasted block keeps what fits, its end goes")
        << a250 << 100 << QStringLiteral("ABCDEFGHIJ")
        << a250.left(100) + QStringLiteral("ABCDE") + a250.mid(100) << 105;
    // 250 + 5 is exactly 255, so the whole paste stays.
    QTest::newRow("a paste that fits is kept whole")
        << a250 << 250 << QStringLiteral("ABCDE") << a250 + QStringLiteral("ABCDE") << 255;
    QTest::newRow("a paste of 300 into an empty field keeps its first 255")
        << QString() << 0 << long300 << digits << 255;
}

void TestAddCompDialog::limitTextBoxes()
{
    QFETCH(QString, stored);
    QFETCH(int, cursor);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(int, expectedCursor);

    TConnection station(0);
    station.setNameAndDescription(QStringLiteral("n"), stored);
    AddCompDialog dialog;
    Form f(&dialog);
    // No database is needed, since nothing is stored.
    open(dialog, station, nullptr);
    QPlainTextEdit* d = f.description();
    if (cursor >= 0) {
        QTextCursor c = d->textCursor();
        c.setPosition(cursor);
        d->setTextCursor(c);
        // A single character is typed with keyClick (Latin-1); longer input goes through the
        // clipboard and the field's paste.
        if (input.size() == 1) {
            QTest::keyClick(d, input.at(0).toLatin1());
        } else {
            QApplication::clipboard()->setText(input);
            d->paste();
        }
    }
    QCOMPARE(d->toPlainText(), expected);
    QCOMPARE(d->textCursor().position(), expectedCursor);
    // The station itself is changed only by an accepted dialog.
    QCOMPARE(station.description(), stored);
    dialog.reject();
}

// The probe: login with the password's digest, the station's defaults on
// page 2, and page 2's OK storing them with the history cursor and switching
// monitoring on. A stored station reads its two cursors from the database.
void TestAddCompDialog::probe_data()
{
    TestDatabase::addBackendColumn();
    QTest::addColumn<bool>("stored");
    for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
        TestDatabase::newRow(b, "new station") << false;
        TestDatabase::newRow(b, "stored station with events") << true;
    }
}

void TestAddCompDialog::probe()
{
    QFETCH(TestDatabase::Backend, backend);
    QFETCH(bool, stored);
    QUORVANE_OPEN_DATABASE(db, conn);
    StationPeer peer;
    QVERIFY(peer.listen());
    // The peer answers the defaults request with these ten values.
    peer.setDefaults(peerDefaults);

    std::unique_ptr<TConnection> station;
    const QDateTime lastEvent(QDate(2024, 5, 3), QTime(10, 20, 30));
    const QDateTime lastErrorLog(QDate(2024, 5, 2), QTime(8, 0, 0));
    // For a stored station, type-10 rows feed the history cursor and the type-0 row feeds
    // lastEventTime. Each cursor is expected one second after the latest matching row of this
    // station.
    if (stored) {
        station = peerStation(peer, &conn, false);
        QVERIFY(station->computerId() > 0);
        EventRow e;
        e.compId = station->computerId();
        e.type = 10;
        // An earlier type-10 row, so the check shows the latest one is taken, not the first.
        e.date = lastErrorLog.addDays(-1);
        QVERIFY(insertEvent(db, e));
        e.date = lastErrorLog;
        QVERIFY(insertEvent(db, e));
        e.type = 0;
        e.date = lastEvent;
        QVERIFY(insertEvent(db, e));
        // Another station's later events do not count.
        e.compId = station->computerId() + 1;
        e.date = lastEvent.addDays(1);
        QVERIFY(insertEvent(db, e));
        e.type = 10;
        QVERIFY(insertEvent(db, e));
    } else {
        station = std::make_unique<TConnection>(0);
    }

    AddCompDialog dialog;
    Form f(&dialog);
    BoxAnswerer boxes;
    open(dialog, *station, &conn);
    // An unmonitored station opens on page 1. OK starts enabled only for the stored station, whose
    // fields are already filled.
    QVERIFY(!f.onPage2());
    QCOMPARE(f.ok()->isEnabled(), stored);
    QCOMPARE(f.apply()->text(), QStringLiteral("#ADD_ANYWAY#"));
    QCOMPARE(f.cancel()->text(), QStringLiteral("#MYCANCEL#"));

    const QString typed = QString::fromUtf8("Пароль 7");
    if (!stored) {
        f.type("compNameEdit", QString::fromUtf8("Склад №7"));
        f.type("hostEdit", QStringLiteral("127.0.0.1"));
        f.type("portEdit", QString::number(peer.port()));
        // OK waits for the login, the last required field; the password is not required.
        QVERIFY(!f.ok()->isEnabled());
        f.type("loginEdit", QStringLiteral("admin"));
        QVERIFY(f.ok()->isEnabled());
        typeText(f.edit("passwordEdit"), typed);
    }
    f.description()->moveCursor(QTextCursor::End);
    // Text typed at the end of the description, checked after accept as "hall and more" or " and
    // more".
    typeText(f.description(), QStringLiteral(" and more"));

    f.ok()->click();
    // Once the probe runs, OK, Apply and the page 1 inputs are disabled, and the station reports
    // its errors.
    QVERIFY(f.probing());
    QVERIFY(!f.ok()->isEnabled());
    QVERIFY(!f.apply()->isEnabled());
    QVERIFY(f.cancel()->isEnabled()); // the operator need not wait
    QVERIFY(!f.edit("hostEdit")->isEnabled());
    QVERIFY(!f.edit("passwordEdit")->isEnabled());
    QVERIFY(!f.get<QLabel>("label")->isEnabled());
    QVERIFY(station->reportErrors.load());
    // The typed password reached the station only as its digest.
    const QString digest = stored ? md5(QStringLiteral("admin")) : md5(typed);
    QCOMPARE(station->password(), digest);
    QCOMPARE(f.edit("passwordEdit")->text(), QString());
    // lastEventTime is set when the probe starts: one second after the latest type-0 row when
    // stored, otherwise about a year back (within 60 s).
    if (stored)
        QCOMPARE(station->lastEventTime.toSecsSinceEpoch(),
                 lastEvent.addSecs(1).toSecsSinceEpoch());
    else
        QVERIFY(qAbs(station->lastEventTime.secsTo(QDateTime::currentDateTime().addYears(-1))) <
                60);

    // Page 2 appears only when the peer's defaults arrive, so this waits up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(f.onPage2(), 15000);
    QVERIFY(!f.probing());
    QVERIFY(f.ok()->isEnabled());
    QVERIFY(f.apply()->isEnabled());
    QVERIFY(!f.edit("hostEdit")->isEnabled());
    QCOMPARE(f.apply()->text(), QStringLiteral("#STOP_MONITORING#"));
    QCOMPARE(f.spin("defProcLoadEdit")->value(), 80);
    QCOMPARE(f.spin("defProcLoadTimeEdit")->value(), 15); // 5000 ms: the box's minimum
    // 1073741824 bytes shown as 1024 MiB.
    QCOMPARE(f.spin("defVirtMemEdit")->value(), 1024);
    QCOMPARE(f.spin("defVolStateTimeEdit")->value(), 120);

    const QList<PeerRequest> requests = peer.requests();
    QVERIFY(requests.size() >= 2);
    // First comes request 39 with the digest as its second argument, then request 44. No request
    // carries the typed password in plain text.
    QCOMPARE(requests.at(0).fn, 39);
    QCOMPARE(requests.at(0).args.value(1), digest);
    QCOMPARE(requests.at(1).fn, 44);
    for (const PeerRequest& r : requests)
        QVERIFY(!r.text.contains(typed));

    const QDateTime before = QDateTime::currentDateTime();
    // OK on page 2 accepts and stores the boxes back into the station.
    f.ok()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(boxes.texts, QStringList());
    QVERIFY(station->isMonitored());
    QCOMPARE(station->pendingEventType(), 0);
    QVERIFY(station->fullRequestOnAlarm.load());
    QCOMPARE(station->description(),
             stored ? QStringLiteral("hall and more") : QStringLiteral(" and more"));
    // Each stored argument is the peer default in its position, passed through the box's scaling:
    // 5000 ms came back as 15000, and the hidden drive box passed 55 on.
    QCOMPARE(argument(*station, 3, 0), quint64(80));
    QCOMPARE(argument(*station, 3, 1), quint64(15000));
    QCOMPARE(argument(*station, 5, 0), quint64(75));
    QCOMPARE(argument(*station, 7, 0), quint64(1200));
    QCOMPARE(argument(*station, 9, 0), quint64(50));
    QCOMPARE(argument(*station, 11, 0), quint64(900));
    QCOMPARE(argument(*station, 15, 0), quint64(120000));
    QCOMPARE(argument(*station, 17, 0), quint64(30000));
    QCOMPARE(argument(*station, 19, 0), quint64(55));
    QCOMPARE(argument(*station, 21, 0), quint64(1073741824));
    // The stored station's history cursor is one second after its own latest type-10 row; the
    // later rows of the other station are ignored. A new station gets seven days back.
    if (stored) {
        QCOMPARE(argument(*station, 23, 0), quint64(lastErrorLog.addSecs(1).toSecsSinceEpoch()));
    } else {
        const qint64 cursor = qint64(argument(*station, 23, 0));
        QVERIFY(qAbs(cursor - before.addDays(-7).toSecsSinceEpoch()) < 60);
    }

    // The dialog let go of the station: the end of an attempt no longer
    // switches it to page 1.
    emit station->timerProgress(-1);
    QCOMPARE(f.apply()->text(), QStringLiteral("#STOP_MONITORING#"));
}

// Every probe that ends on page 1 says why, once: a station that does not
// answer with the time-out warning, one that cannot be connected with a
// warning of the dialog's own; a station that reports its failure itself
// (through the main window) gets no second box from the dialog. A probe that
// nobody can take ends at once, not by its time-out. Its end is the last of
// it: the station rests, and the operator's correction of the host, typed for
// longer than two time-outs, stays in the host field.
void TestAddCompDialog::probeEndsOnPage1_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("warning"); // the dialog's box; empty: none
    QTest::addColumn<int>("stationErrors");
    QTest::addColumn<bool>("atOnce"); // ends before its time-out
    // "silent" gives a peer that never answers the defaults request; "closed" shuts the peer down
    // before the probe.
    QTest::newRow("defaults never answered: the time-out warning")
        << "silent"
        << "#CONNECTION_TIMED_OUT#" << 0 << false;
    QTest::newRow("nobody listening: the dialog's warning at once")
        << "closed"
        << "#ERROR_PROBE_NO_CONNECTION#" << 0 << true;
    // "refusing" makes the peer refuse the login; "unknownHost" gives a host name that cannot be
    // resolved. stationErrors counts the station's error signals.
    QTest::newRow("login refused: the station's error only") << "refusing"
                                                             << "" << 1 << true;
    QTest::newRow("host not found: the station's error only") << "unknownHost"
                                                              << "" << 1 << true;
}

void TestAddCompDialog::probeEndsOnPage1()
{
    QFETCH(QString, station);
    QFETCH(QString, warning);
    QFETCH(int, stationErrors);
    QFETCH(bool, atOnce);
    // A time-out of 20 ticks lasts a second.
    constexpr int tickMs = 50;
    TickGuard tick(tickMs);
    StationPeer peer;
    QVERIFY(peer.listen());
    // The port is read before any shutdown, so "closed" points at a port where nobody listens.
    const quint16 port = peer.port();
    if (station == QLatin1String("closed"))
        peer.shutdown();
    if (station == QLatin1String("refusing"))
        peer.setLoginResult(1);
    const QString host = station == QLatin1String("unknownHost") ? QStringLiteral("no such host")
                                                                 : QStringLiteral("127.0.0.1");

    auto connection = std::make_unique<TConnection>(0);
    connection->setNameAndDescription(QStringLiteral("quiet"), QString());
    connection->setConnectionParams(host, port, QStringLiteral("admin"),
                                    md5(QStringLiteral("admin")));
    AddCompDialog dialog;
    Form f(&dialog);
    BoxAnswerer boxes;
    QSignalSpy progress(connection.get(), &TConnection::timerProgress);
    QSignalSpy errors(connection.get(), &TConnection::error);
    open(dialog, *connection, nullptr);
    dialog.activateWindow();
    // The dialog must be the active window so the focus checks further on mean something.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    f.ok()->click();

    // The attempt ends (-1) and the dialog is back on page 1, idle.
    QTRY_VERIFY_WITH_TIMEOUT(progress.contains(QVariantList{-1}), atOnce ? 2000 : 20000);
    QTRY_VERIFY(!f.probing());
    QVERIFY(!f.onPage2());
    QVERIFY(f.ok()->isEnabled());
    QVERIFY(f.edit("hostEdit")->isEnabled());
    QVERIFY(dialog.isVisible());
    const QStringList expected = warning.isEmpty() ? QStringList() : QStringList{warning};
    // QTRY, because the box may come after the -1 signal.
    QTRY_COMPARE(boxes.texts, expected);
    QCOMPARE(boxes.titles,
             warning.isEmpty() ? QStringList() : QStringList{QStringLiteral("#ERROR#")});
    QCOMPARE(errors.size(), stationErrors);
    QVERIFY(!connection->isConnected(false));
    // Before the time-out: no tick counted the attempt to its end.
    QCOMPARE(progress.contains(QVariantList{100}), !atOnce);
    QCOMPARE(progress.count(QVariantList{-1}), 1);

    // The operator corrects the host, a key per tick, for longer than two
    // time-outs, typing wherever the focus is.
    const int connections = peer.connectionCount();
    const int seen = progress.size();
    QLineEdit* hostEdit = f.edit("hostEdit");
    dialog.activateWindow(); // as the window manager does once the box is gone
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    hostEdit->setFocus();
    // The cursor goes to the end so the typed x's are appended to the host.
    hostEdit->end(false);
    QString typed;
    QTimer keys;
    keys.setInterval(tickMs);
    // Each tick types an x into whatever has the focus. If a later attempt moved the focus or the
    // page, the x's would land elsewhere and the checks below would fail.
    QObject::connect(&keys, &QTimer::timeout, [&] {
        if (QWidget* focus = QApplication::focusWidget()) {
            typeText(focus, QStringLiteral("x"));
            typed += QLatin1Char('x');
        }
    });
    keys.start();
    // 45 keys at 50 ms is 2.25 s, longer than two one-second time-outs.
    QTRY_VERIFY_WITH_TIMEOUT(typed.size() >= 45, 20000);
    keys.stop();
    QCOMPARE(QApplication::focusWidget(), hostEdit);
    QCOMPARE(hostEdit->text(), host + typed);
    QCOMPARE(f.edit("compNameEdit")->text(), QStringLiteral("quiet"));
    QVERIFY(!f.onPage2());
    // The station rested: no attempt, no progress, no further box.
    QCOMPARE(progress.mid(seen), QList<QVariantList>());
    QCOMPARE(peer.connectionCount(), connections);
    QCOMPARE(connection->state(), Idle);
    QCOMPARE(boxes.texts, expected);
    QCOMPARE(errors.size(), stationErrors);
    dialog.reject();
}

// Cancel after a probe and a changed page 1 puts back every value the station
// had when the dialog opened and closes the probe connection: on page 2, or
// with Escape while the probe still waits.
void TestAddCompDialog::rejectRestoresEverything_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("escape"); // Escape, not the Cancel button
    QTest::newRow("cancel on page 2") << false << false;
    QTest::newRow("escape while the probe waits") << true << true;
    QTest::newRow("cancel while the probe waits") << true << false;
}

void TestAddCompDialog::rejectRestoresEverything()
{
    QFETCH(bool, waiting);
    QFETCH(bool, escape);
    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    StationPeer peer;
    QVERIFY(peer.listen());
    peer.setDefaults(peerDefaults);
    // A second peer, reached only through the port typed on page 1. In the waiting rows it has no
    // defaults, so the probe stays waiting.
    StationPeer elsewhere;
    QVERIFY(elsewhere.listen());
    if (!waiting)
        elsewhere.setDefaults(peerDefaults);

    auto station = peerStation(peer, &conn, false);
    // The flag is turned off so the restore can be seen; the dialog's checkbox starts checked.
    station->setFullRequestOnAlarm(false);
    const TQueryArguments saved = station->queryArguments();
    AddCompDialog dialog;
    Form f(&dialog);
    open(dialog, *station, &conn);
    f.type("compNameEdit", QStringLiteral("renamed"));
    f.description()->setPlainText(QStringLiteral("moved"));
    f.type("portEdit", QString::number(elsewhere.port()));
    f.type("loginEdit", QStringLiteral("operator"));
    typeText(f.edit("passwordEdit"), QStringLiteral("new secret"));
    f.ok()->click();
    // The typed port is already on the station once OK is clicked; cancelling must put back
    // peer.port().
    QCOMPARE(station->port(), elsewhere.port());
    QTRY_VERIFY_WITH_TIMEOUT(station->isConnected(true), 15000);
    if (waiting) {
        // The probe is waiting once the second peer has received request 44.
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere.count(44) == 1, 15000);
        QVERIFY(f.probing());
        QVERIFY(f.cancel()->isEnabled());
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            f.cancel()->click();
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(f.onPage2(), 15000);
        // On page 2 the received defaults have already changed the arguments, so the restore can
        // be seen.
        QVERIFY(station->queryArguments() != saved);
        f.cancel()->click();
    }
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    // Every connection value is back as it was on opening, and the station is unmonitored, without
    // full request, not reporting errors and disconnected.
    QCOMPARE(station->name(), QStringLiteral("Station A"));
    QCOMPARE(station->description(), QStringLiteral("hall"));
    QCOMPARE(station->host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(station->port(), peer.port());
    QCOMPARE(station->login(), QStringLiteral("admin"));
    QCOMPARE(station->password(), md5(QStringLiteral("admin")));
    QCOMPARE(station->queryArguments(), saved);
    QVERIFY(!station->isMonitored());
    QVERIFY(!station->fullRequestOnAlarm.load());
    QVERIFY(!station->reportErrors.load());
    QVERIFY(!station->isConnected(false));
    QCOMPARE(f.edit("passwordEdit")->text(), QString());
    // The original peer was never contacted, since the probe went to the second one.
    QCOMPARE(peer.connectionCount(), 0);
    // A late defaults signal no longer switches a dialog cancelled while waiting to page 2; a
    // dialog cancelled on page 2 stays there.
    emit station->gotDefaults();
    QCOMPARE(f.onPage2(), !waiting);
}

// A monitored station opened on page 2 and accepted keeps its full-request
// flag; the hidden box is on again afterwards.
void TestAddCompDialog::page2KeepsFullRequestFlag()
{
    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    StationPeer peer;
    QVERIFY(peer.listen());
    auto station = peerStation(peer, &conn, true);
    // With the flag off the hidden checkbox is unchecked while the station is open, as
    // cancelMonitoredStation checks.
    station->setFullRequestOnAlarm(false);
    AddCompDialog dialog;
    Form f(&dialog);
    open(dialog, *station, &conn);
    QVERIFY(f.onPage2());
    f.ok()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!station->fullRequestOnAlarm.load());
    QVERIFY(f.get<QCheckBox>("fullRequestCheckBox")->isChecked());
}

// A monitored station opened on page 2 and cancelled.
void TestAddCompDialog::cancelMonitoredStation_data()
{
    QTest::addColumn<QString>("before"); // what the operator does before Cancel
    QTest::addColumn<int>("connections");
    // connections is the number of connections the peer is expected to have seen after Cancel.
    QTest::newRow("nothing: the connection runs on untouched") << QString() << 1;
    QTest::newRow("edit connection: reconnected with the saved parameters")
        << QStringLiteral("back") << 2;
    QTest::newRow("restore defaults: the saved arguments come back")
        << QStringLiteral("defaults") << 1;
}

void TestAddCompDialog::cancelMonitoredStation()
{
    QFETCH(QString, before);
    QFETCH(int, connections);
    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    StationPeer peer;
    QVERIFY(peer.listen());
    peer.setDefaults(peerDefaults);
    auto station = peerStation(peer, &conn, true);
    station->setFullRequestOnAlarm(false);
    QSignalSpy batches(station.get(), &TConnection::readyBatchResponse);
    // The station connects before the dialog opens; the first batch response and KeepaliveWait
    // show that a logged-in connection is running.
    station->connectToStation(false);
    QTRY_COMPARE_WITH_TIMEOUT(batches.size(), 1, 15000);
    QTRY_COMPARE(station->state(), KeepaliveWait);
    const TQueryArguments saved = station->queryArguments();
    // No disconnect may be seen when nothing was touched.
    QSignalSpy disconnects(&peer, &StationPeer::clientDisconnected);

    AddCompDialog dialog;
    Form f(&dialog);
    open(dialog, *station, &conn);
    QVERIFY(f.onPage2());
    QVERIFY(!f.edit("hostEdit")->isEnabled());
    // Page 2 shows the station's own values: 90 for the load and 2048 MiB for function 21.
    QCOMPARE(f.spin("defProcLoadEdit")->value(), 90);
    QCOMPARE(f.spin("defVirtMemEdit")->value(), 2048);
    QVERIFY(!f.get<QCheckBox>("fullRequestCheckBox")->isChecked());

    if (before == QLatin1String("back")) {
        // "Edit connection" goes back to page 1, switches monitoring off and disconnects the
        // station.
        f.back()->click();
        QVERIFY(!f.onPage2());
        QVERIFY(!station->isMonitored());
        QVERIFY(!station->isConnected(false));
        QVERIFY(f.edit("hostEdit")->isEnabled());
    } else if (before == QLatin1String("defaults")) {
        f.restoreDefaults()->click();
        // Restore defaults asks the peer for its values; the boxes show 80 and 1024, and the
        // station's arguments have already changed.
        QTRY_COMPARE_WITH_TIMEOUT(f.spin("defProcLoadEdit")->value(), 80, 15000);
        QCOMPARE(f.spin("defVirtMemEdit")->value(), 1024);
        QVERIFY(station->queryArguments() != saved);
    }

    f.cancel()->click();
    // Cancel puts back the saved arguments, monitoring and the flag in every row.
    QCOMPARE(station->queryArguments(), saved);
    QVERIFY(station->isMonitored());
    QVERIFY(!station->fullRequestOnAlarm.load());
    if (connections == 1) {
        // Untouched: still the same logged-in connection, nothing restarted.
        QVERIFY(station->isConnected(true));
        QVERIFY(station->state() != Connecting);
        QCOMPARE(peer.connectionCount(), 1);
        QCOMPARE(disconnects.size(), 0);
    } else {
        // After "Edit connection" the station reconnects, giving the peer a second connection with
        // the saved host and port.
        QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), connections, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(station->isConnected(true), 15000);
        QCOMPARE(station->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(station->port(), peer.port());
    }
}

// The attempts that the operator did not start leave the page and the focus
// as they are: a monitored station that cannot be reached, open on page 2,
// goes on reconnecting; after "Edit connection", a late end of its attempt
// does not take the focus from the host field.
void TestAddCompDialog::attemptEndsLeaveTheDialog()
{
    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    TickGuard tick(50);
    StationPeer peer;
    QVERIFY(peer.listen());
    auto station = peerStation(peer, &conn, true);
    // The peer was reachable while the station was stored; now every attempt fails.
    peer.shutdown(); // nobody listens there any more
    QSignalSpy progress(station.get(), &TConnection::timerProgress);
    station->connectToStation(false);

    AddCompDialog dialog;
    Form f(&dialog);
    BoxAnswerer boxes;
    open(dialog, *station, &conn);
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QVERIFY(f.onPage2());
    f.spin("defProcLoadEdit")->setFocus();
    // Two attempts end while the dialog shows page 2, yet the page and the focus on the load box
    // stay.
    QTRY_VERIFY_WITH_TIMEOUT(progress.count(QVariantList{-1}) >= 2, 20000);
    QVERIFY(f.onPage2());
    QCOMPARE(QApplication::focusWidget(), f.spin("defProcLoadEdit"));

    f.back()->click();
    QVERIFY(!f.onPage2());
    f.edit("hostEdit")->setFocus();
    // A -1 emitted by hand stands for a late end of the attempt after "Edit connection"; the focus
    // stays on the host field.
    emit station->timerProgress(-1);
    QCOMPARE(QApplication::focusWidget(), f.edit("hostEdit"));
    QVERIFY(f.ok()->isEnabled());
    // Pending events are run so a queued box would be shown before the check.
    QCoreApplication::processEvents();
    QCOMPARE(boxes.texts, QStringList());
    dialog.reject();
}

// "Do not configure" stores the connection parameters, unmonitored.
void TestAddCompDialog::doNotConfigure()
{
    const TestDatabase::Backend backend = TestDatabase::SQLite;
    QUORVANE_OPEN_DATABASE(db, conn);
    TConnection station(0);
    AddCompDialog dialog;
    Form f(&dialog);
    BoxAnswerer boxes;
    open(dialog, station, &conn);
    // Apply is disabled while required fields are empty; once name, host, port and login are
    // filled it is enabled without a password.
    QVERIFY(!f.apply()->isEnabled());
    f.type("compNameEdit", QStringLiteral("Gate"));
    f.type("hostEdit", QStringLiteral("gate.local"));
    f.type("portEdit", QStringLiteral("7001"));
    f.type("loginEdit", QStringLiteral("op"));
    QVERIFY(f.apply()->isEnabled());
    // Emptying a required field disables both buttons again.
    f.type("loginEdit", QString());
    QVERIFY(!f.apply()->isEnabled());
    QVERIFY(!f.ok()->isEnabled());
    f.type("loginEdit", QStringLiteral("op"));
    typeText(f.edit("passwordEdit"), QStringLiteral("gate"));
    // Apply stores the entered parameters and accepts without a probe or a box; the station stays
    // Idle.
    f.apply()->click();
    QCOMPARE(boxes.texts, QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(station.name(), QStringLiteral("Gate"));
    QCOMPARE(station.host(), QStringLiteral("gate.local"));
    QCOMPARE(station.port(), quint16(7001));
    QCOMPARE(station.login(), QStringLiteral("op"));
    QCOMPARE(station.password(), md5(QStringLiteral("gate")));
    QVERIFY(!station.isMonitored());
    QCOMPARE(station.state(), Idle);
    QCOMPARE(f.edit("passwordEdit")->text(), QString());
    // A late defaults signal does not move the closed dialog to page 2.
    emit station.gotDefaults();
    QVERIFY(!f.onPage2());
}

// The password field shows the mask only for a station with a stored password.
void TestAddCompDialog::passwordHint()
{
    AddCompDialog dialog;
    Form f(&dialog);
    // One dialog is reused for two stations, so the second open must also clear the hint set by
    // the first.
    auto* password = qobject_cast<QLineEdit_47*>(f.edit("passwordEdit"));
    TConnection withPassword(0);
    withPassword.setConnectionParams(QStringLiteral("h"), 1, QStringLiteral("l"),
                                     md5(QStringLiteral("p")));
    open(dialog, withPassword, nullptr);
    // A stored digest shows as eight asterisks in the hint; the field itself stays empty.
    QCOMPARE(password->hint(), QStringLiteral("********"));
    QCOMPARE(password->text(), QString());
    dialog.reject();

    TConnection without(1);
    open(dialog, without, nullptr);
    QCOMPARE(password->hint(), QString());
    // Port 0 shows as an empty field; OK waits until every required field
    // holds something.
    QCOMPARE(f.edit("portEdit")->text(), QString());
    f.type("compNameEdit", QStringLiteral("n"));
    f.type("hostEdit", QStringLiteral("h"));
    f.type("loginEdit", QStringLiteral("l"));
    QVERIFY(!f.ok()->isEnabled());
    // The port is typed last, so only then is OK enabled.
    f.type("portEdit", QStringLiteral("9"));
    QVERIFY(f.ok()->isEnabled());
    dialog.reject();
}

// Both pages in English and Russian: the texts come from the translation on a
// language change, every text fits and the page keeps the form's width. Each
// page is saved as a PNG under screenshots/ beside the test for a person to
// look at.
void TestAddCompDialog::languages_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("page2");
    QTest::addColumn<QString>("nameCaption");
    QTest::addColumn<QString>("backText");
    QTest::addColumn<QString>("rangeTip");
    for (const char* locale : {"en", "ru"}) {
        for (bool page2 : {false, true}) {
            const bool ru = QLatin1String(locale) == QLatin1String("ru");
            QTest::newRow(qPrintable(
                QStringLiteral("%1 page %2").arg(QLatin1String(locale)).arg(page2 ? 2 : 1)))
                << QString::fromLatin1(locale) << page2
                << (ru ? QString::fromUtf8("Название:") : QStringLiteral("Name:"))
                << (ru ? QString::fromUtf8("Изменить подключение")
                       : QStringLiteral("Edit connection"))
                << (ru ? QString::fromUtf8("Целое неотрицательное число от 15 до 86400")
                       : QStringLiteral("Unsigned integer from 15 to 86400"));
        }
    }
}

void TestAddCompDialog::languages()
{
    QFETCH(QString, locale);
    QFETCH(bool, page2);
    QFETCH(QString, nameCaption);
    QFETCH(QString, backText);
    QFETCH(QString, rangeTip);

    AddCompDialog dialog;
    Form f(&dialog);
    QTranslator translator;
    // The translation is loaded from the application's Qt resources by locale suffix.
    QVERIFY(translator.load(QStringLiteral(":/resources/languages/ocm_") + locale));
    QApplication::installTranslator(&translator);
    struct Uninstall
    {
        QTranslator* t;
        // Removes the translator even after a failed check, so later tests see the bare keys
        // again.
        ~Uninstall() { QApplication::removeTranslator(t); }
    } uninstall{&translator};
    // Delivers the queued language change to the dialog now, so the texts can be checked without
    // running an event loop.
    QCoreApplication::sendPostedEvents(&dialog, QEvent::LanguageChange);
    QCOMPARE(f.get<QLabel>("label_22")->text(), nameCaption);
    QCOMPARE(f.back()->text(), backText);
    QCOMPARE(f.spin("defVolStateTimeEdit")->toolTip(), rangeTip);
    QVERIFY(!f.restoreDefaults()->text().startsWith(QLatin1Char('#')));

    TConnection station(0);
    // A long Cyrillic name and a long host test that the fields and labels still fit.
    station.setNameAndDescription(QString::fromUtf8("Склад №7, ворота"), QStringLiteral("Gate"));
    station.setConnectionParams(QStringLiteral("recorder-07.example.net"), 8090,
                                QStringLiteral("admin"), md5(QStringLiteral("admin")));
    station.setQueryArguments(storedArguments());
    station.setMonitored(page2);
    open(dialog, station, nullptr);
    // The title follows the page here, whereas open chose it by computer id, which is 0 in both
    // cases.
    dialog.setWindowTitle(AddCompDialog::tr(page2 ? "#DLG_CONFIG_COMP#" : "#DLG_ADD_COMP#"));
    // The dialog must be exposed so the layout is done before it is grabbed and measured.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(f.apply()->text(), AddCompDialog::tr(page2 ? "#STOP_MONITORING#" : "#ADD_ANYWAY#"));

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    const QString file =
        QStringLiteral("%1/addcompdialog_%2_page%3.png").arg(dir, locale).arg(page2 ? 2 : 1);
    QVERIFY(dialog.grab().save(file));
    const QList<QWidget*> widgets = dialog.findChildren<QWidget*>();
    // Every visible label and button must show translated text (not a key starting with '#') and
    // be at least its minimum size hint, so no text is cut.
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(&dialog))
            continue;
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else
            continue;
        QVERIFY2(!text.startsWith(QLatin1Char('#')), qPrintable(text));
        QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(text));
        QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(text));
    }
    QVERIFY(dialog.width() <= 506);
    QVERIFY(dialog.width() >= 490);
    // The probing screenshot below is taken for page 1 only.
    if (page2)
        return;

    // Page 1 while the probe waits for the station's answer.
    BoxAnswerer boxes;
    StationPeer peer;
    QVERIFY(peer.listen());
    // A silent peer keeps the probe waiting, so the awaiting-response text can be captured and
    // measured.
    peer.setSilent(true);
    f.type("hostEdit", QStringLiteral("127.0.0.1"));
    f.type("portEdit", QString::number(peer.port()));
    f.ok()->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.get<QLabel>("actionLabel")->text(),
                              AddCompDialog::tr("#AWAITING_RESPONSE#"), 15000);
    QVERIFY(f.probing());
    QVERIFY(dialog.grab().save(QStringLiteral("%1/addcompdialog_%2_probing.png").arg(dir, locale)));
    QVERIFY(f.get<QLabel>("actionLabel")->width() >=
            f.get<QLabel>("actionLabel")->minimumSizeHint().width());
    dialog.reject();
}

// QTEST_MAIN creates the QApplication and runs every private slot in turn; the moc include is
// needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestAddCompDialog)
#include "test_addcompdialog.moc"
