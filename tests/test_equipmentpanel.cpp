// The equipment panel of the main window on the offscreen platform: the value
// labels, the lists of volumes and cameras with their rows made and removed at
// run time, what selecting an event shows (a stored snapshot is loaded on the
// database gate, against SQLite files and the private PostgreSQL server; one
// that arrives after the operator moved on is not shown), and the rule of the
// confirm button.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "gui/stationcolumn.h"
#include "tests/support/eventrows.h"
#include "tests/support/gatecommands.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/peerfleet.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QSemaphore>
#include <QtTest>

using A = ListWindowTestAccess;

namespace {

// Item data role under which the event model keeps each row's state id; snapshotSelected reads it
// to prove the loaded row points at its snapshot, so it must match the role the window writes.
constexpr int StateIdRole = Qt::UserRole + 2;
// Matches the window's format for times and titles; localTime and the title checks both use it, so
// a change here must follow the window's.
const QString dateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// One item of a test response: name becomes the item text, value the number, and version the
// version text, which stays empty unless a row gives it.
struct Item
{
    QString name;
    int value;
    QString version = QString();
};

// Builds a response with the given state and the items in their given order; present defaults to
// true, and the "not present" row passes false to see the label fall back to n/a in the normal
// colour.
sResponse response(int state, const QList<Item>& items, bool present = true)
{
    sResponse r;
    r.present = present;
    r.state = state;
    for (const Item& i : items) {
        sResponseItem item;
        item.text = i.name;
        item.value = i.value;
        item.versionText = i.version;
        r.items.append(item);
    }
    return r;
}

// The exact style sheet expected for a state, taken from stateColors by index, so state must be a
// valid index there; the tests compare style sheets as strings, so spacing and the fixed alpha of
// 255 must match the window's text.
QString colour(int state)
{
    const QColor& c = stateColors[size_t(state)];
    return QStringLiteral("QLabel { color : rgba(%1,%2,%3,255); }")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

// Expected text of a time value: the seconds are read as UTC and shown in local time with
// dateFormat, so the expectations hold in whatever time zone the machine runs in.
QString localTime(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toLocalTime().toString(dateFormat);
}

// The label in a cell of the panel's grid, or null when the cell is empty or holds another kind of
// widget; the list checks use null to prove a row was taken away.
QLabel* at(ListWindow& w, int row, int column)
{
    QLayoutItem* item = A::ui(w)->gridLayout_2->itemAtPosition(row, column);
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

// An event of station compId named "Station compId", with a fixed date that the title checks
// expect; processed is passed as given (0 and 1 mark the unconfirmed and confirmed alarms in
// confirmButton), and stateId stays 0 unless a test links the event to a snapshot.
sEventRecord eventRecord(int id, int type, int compId, int processed, int stateId = 0)
{
    sEventRecord r;
    r.event_id = id;
    r.event_type_id = type;
    r.comp_id = compId;
    r.comp_name = QStringLiteral("Station %1").arg(compId);
    r.event_date = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    r.event_processed = processed;
    r.state_id = stateId;
    return r;
}

// Clears the selection, then selects each given row whole through its first column; every change
// goes through the selection model, so the window reacts as to a user's selection, and an empty
// list leaves nothing selected.
void selectRows(ListWindow& w, const QList<int>& rows)
{
    QItemSelectionModel* selection = A::ui(w)->eventTableView->selectionModel();
    selection->clearSelection();
    for (const int row : rows)
        selection->select(A::eventModel(w)->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Object names of the panel's single value labels; the tests look each one up with findChild, so
// these names must match the form's.
const char* const valueLabelNames[] = {
    "eqProcLoadLabel",   "eqProcTempLabel",  "eqProcCoolerLabel",  "eqCaseTempLabel",
    "eqCaseCoolerLabel", "eqVirtMemLabel",   "eqLastArchiveLabel", "eqOCRebootLabel",
    "eqWinRebootLabel",  "eqLastInspection", "eqOCVersion"};

} // namespace

// Tests of the equipment panel, each on its own ListWindow. init gives every test function, and
// every data row, a fresh private home; cleanup drops the test database before that home. Windows
// made inside a test are destroyed at its end, before cleanup runs.
class TestEquipmentPanel : public QObject
{
    Q_OBJECT

private:
    // Made in init and reset in cleanup, so no test inherits another's home.
    std::unique_ptr<windowtest::PrivateHome> home;
    // The database behind the latest window() or snapshotWindow(); held here so it outlives the
    // window returned, and replaced on each call.
    std::unique_ptr<TestDatabase> tdb;

    // A window over a new SQLite database, neither connected nor with its configuration loaded:
    // enough for tests that drive the panel directly through updateEquipmentPanel.
    std::unique_ptr<ListWindow> window()
    {
        tdb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        windowtest::useDatabase(tdb->settings());
        return std::make_unique<ListWindow>();
    }

    // The state id of the snapshot that snapshotWindow() stores.
    static constexpr int snapshotId = 40;

    // A window with its configuration loaded from a new SQLite database that
    // holds the fleet's stations and the snapshot snapshotId, a processor load
    // of 77; null when any of that fails.
    std::unique_ptr<ListWindow> snapshotWindow(PeerFleet& fleet)
    {
        tdb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        windowtest::useDatabase(tdb->settings());
        QString error;
        if (!fleet.registerIn(tdb->settings(), &error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        // Snapshot item for station 5 under code 4, item 0, with no text, value 77 and state 1;
        // snapshotSelected shows code 4 landing in the processor load label.
        if (!insertSnapshotItem(*tdb, snapshotId, 5, 4, 0, QString(), 77, 1))
            return nullptr;
        auto w = std::make_unique<ListWindow>();
        // The configuration is loaded only over a connected database; a failed connection returns
        // null so the caller's QVERIFY stops the test.
        if (!w->connectDatabase())
            return nullptr;
        w->loadConfiguration();
        return w;
    }

    // Holds the database gate: the loads queued until release() wait.
    struct HeldGate
    {
        // Released by the blocker once it runs on the gate; hold() waits for it so that later
        // loads are known to queue behind the blocker.
        QSemaphore started;
        // The blocker waits on this; release() lets it finish and the queued loads run.
        QSemaphore released;
        // Queues the blocker and waits up to 20 seconds for it to start; false when it does not,
        // and the caller's QVERIFY then fails the test.
        bool hold()
        {
            databaseGate.enqueue(new GateBlocker(&started, &released));
            return started.tryAcquire(1, 20000);
        }
        void release() { released.release(); }
    };

private slots:
    // Runs once, before all tests.
    void initTestCase() { initWindowTestCase(); }

    // Each test function and each data row gets its own home.
    void init() { home = std::make_unique<windowtest::PrivateHome>(); }

    void cleanup()
    {
        // The database goes first, then the home.
        tdb.reset();
        home.reset();
    }

    // Each row: the parameter code put in the map, its record, the one label expected to change,
    // its text, and the state whose colour it should show.
    void valueLabels_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<sResponse>("record");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");

        const QString na = QStringLiteral("н/д");
        QTest::newRow("number") << 4 << response(1, {{QString(), 37}}) << "eqProcLoadLabel"
                                << "37" << 1;
        QTest::newRow("number, not present")
            << 4 << response(1, {{QString(), 37}}, false) << "eqProcLoadLabel" << na << 0;
        QTest::newRow("virtual memory without items") << 22 << response(2, {}) << "eqVirtMemLabel"
                                                      << "" << 2;
        QTest::newRow("fan speed") << 12 << response(0, {{QString(), 1450}}) << "eqCaseCoolerLabel"
                                   << "1450" << 0;
        // A time value shows as local time; see localTime.
        QTest::newRow("start of the video software")
            << 34 << response(0, {{QString(), 1700000000}}) << "eqOCRebootLabel"
            << localTime(1700000000) << 0;
        // A time of 0 shows n/a, yet the label still takes the record's state colour 2, unlike a
        // record that is not present.
        QTest::newRow("start of Windows at 0")
            << 36 << response(2, {{QString(), 0}}) << "eqWinRebootLabel" << na << 2;
        QTest::newRow("last inspection without items")
            << 49 << response(1, {}) << "eqLastInspection" << na << 1;
        // Code 30 shows the largest value; of the two equal largest, D: and E:, the first is
        // taken, matching latestItemIndex.
        QTest::newRow("latest volume record: the first of the largest")
            << 30
            << response(1, {{QStringLiteral("C:"), 100},
                            {QStringLiteral("D:"), 1700000300},
                            {QStringLiteral("E:"), 1700000300},
                            {QStringLiteral("F:"), 200}})
            << "eqLastArchiveLabel" << localTime(1700000300) << 1;
        QTest::newRow("latest volume record, none above 0")
            << 30 << response(0, {{QStringLiteral("C:"), 0}, {QStringLiteral("D:"), -5}})
            << "eqLastArchiveLabel" << na << 0;
        // The version label shows the item's version text, not its value.
        QTest::newRow("version") << 2 << response(0, {{QString(), 0, QStringLiteral("7.1.2")}})
                                 << "eqOCVersion"
                                 << "7.1.2" << 0;
        QTest::newRow("version, empty text")
            << 2 << response(0, {{QString(), 0}}) << "eqOCVersion" << na << 0;
        QTest::newRow("version without items") << 2 << response(1, {}) << "eqOCVersion" << na << 1;
    }

    // One value label: its text and the colour of its record's state; every
    // other label shows "n/a" in the normal colour.
    void valueLabels()
    {
        QFETCH(int, code);
        QFETCH(sResponse, record);
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(int, state);
        // Each row needs a fresh window, since every other label must start as n/a.
        auto w = window();
        TQueryResponses parameters;
        parameters[code] = record;
        // The first argument true enables the panel; disabledPanel shows that a disabled panel
        // shows n/a whatever the map holds.
        w->updateEquipmentPanel(true, parameters);
        // Every label other than the tested one must still be n/a in colour 0, so a code that fed
        // two labels would fail here.
        for (const char* name : valueLabelNames) {
            auto* l = w->findChild<QLabel*>(QLatin1String(name));
            if (label == QLatin1String(name)) {
                QCOMPARE(l->text(), text);
                QCOMPARE(l->styleSheet(), colour(state));
            } else {
                QCOMPARE(l->text(), QStringLiteral("н/д"));
                QCOMPARE(l->styleSheet(), colour(0));
            }
        }
    }

    // latestItemIndex picks the first item with the largest value above 0 under code 30, and 0
    // when the map lacks code 30 or no value is above 0. Traced: 100, 300, 300, 200 gives 1, the
    // first 300; 0, -1 gives 0; -1, 5 gives 1.
    void latestItem()
    {
        TQueryResponses parameters;
        QCOMPARE(latestItemIndex(parameters), 0);
        parameters[30] =
            response(0, {{QString(), 100}, {QString(), 300}, {QString(), 300}, {QString(), 200}});
        QCOMPARE(latestItemIndex(parameters), 1);
        parameters[30] = response(0, {{QString(), 0}, {QString(), -1}});
        QCOMPARE(latestItemIndex(parameters), 0);
        parameters[30] = response(0, {{QString(), -1}, {QString(), 5}});
        QCOMPARE(latestItemIndex(parameters), 1);
    }

    // The lists: rows made below their anchors, texts and colours per item,
    // rows beyond a shorter list removed, the other list left alone.
    void itemLists()
    {
        // Codes 16 and 18 fill the volume list (columns 0 and 1 from row 6, below lblVolState at
        // row 5) and the camera list (columns 2 and 3 from row 7, below lblCamState at row 6).
        auto w = window();
        QWidget* contents = A::ui(*w)->scrollAreaWidgetContents;
        const QString longName = QStringLiteral("Archive volume on the second disk"); // 33
        TQueryResponses parameters;
        // Three volumes with values 1, 3 and 0 give the texts and states listed in multiItemTexts:
        // states 0, 1 and 1.
        parameters[16] =
            response(1, {{QStringLiteral("C:"), 1}, {longName, 3}, {QStringLiteral("E:"), 0}});
        // Gate's value 1 alone gives state 1 (see multiItemTexts), but under this record of state
        // 2 its row is expected in colour 2; Yard's value 0 keeps colour 0.
        parameters[18] = response(2, {{QStringLiteral("Gate"), 1}, {QStringLiteral("Yard"), 0}});
        w->updateEquipmentPanel(true, parameters);

        const struct
        {
            int row, column;
            QString text;
            int state;
        } shown[] = {
            {6, 1, QStringLiteral("Нет ошибок"), 0},
            {7, 1, QStringLiteral("Ошибка"), 1},
            {8, 1, QStringLiteral("Неизвестно"), 1},
            {7, 3, QStringLiteral("Ошибка"), 2}, // a confirmed record: confirmed colour
            {8, 3, TConnection::tr("#CAMERA_NOERROR#"), 0},
        };
        // Each item label sits in the scroll area's contents with no indent.
        for (const auto& s : shown) {
            QLabel* value = at(*w, s.row, s.column);
            QVERIFY(value);
            QCOMPARE(value->text(), s.text);
            QCOMPARE(value->styleSheet(), colour(s.state));
            QCOMPARE(value->parentWidget(), contents);
            QCOMPARE(value->indent(), 0);
        }
        QCOMPARE(at(*w, 6, 0)->text(), QStringLiteral("C:"));
        // Names longer than the column are cut to 27 characters plus three dots, 30 in all; the
        // full name moves to the tool tip.
        QCOMPARE(at(*w, 7, 0)->text(), QStringLiteral("Archive volume on the secon..."));
        QCOMPARE(at(*w, 7, 0)->toolTip(), longName);
        QCOMPARE(at(*w, 7, 2)->text(), QStringLiteral("Gate"));
        QCOMPARE(at(*w, 8, 2)->text(), QStringLiteral("Yard"));
        // There are only as many rows as items: nothing at row 9 in either list.
        QVERIFY(!at(*w, 9, 0) && !at(*w, 9, 2));
        // While a list is shown, its anchor carries no text.
        QCOMPARE(A::ui(*w)->lblVolState->text(), QString());
        QCOMPARE(A::ui(*w)->lblCamState->text(), QString());
        // The anchors of the form stay where they are.
        QCOMPARE(at(*w, 5, 1), A::ui(*w)->lblVolState);
        QCOMPARE(at(*w, 6, 3), A::ui(*w)->lblCamState);

        // After the next poll one volume: row 6 reused, rows 7 and 8 of the
        // volumes gone, the cameras untouched.
        QLabel* reusedName = at(*w, 6, 0);
        QLabel* reusedValue = at(*w, 6, 1);
        // A QPointer turns null once its label is destroyed, so these prove rows 7 and 8 are
        // deleted by the time the update returns, not merely taken out of the layout.
        QPointer<QLabel> gone[] = {at(*w, 7, 0), at(*w, 7, 1), at(*w, 8, 0), at(*w, 8, 1)};
        QLabel* cameraRows[] = {at(*w, 7, 2), at(*w, 7, 3), at(*w, 8, 2), at(*w, 8, 3)};
        parameters[16] = response(0, {{QStringLiteral("C:"), 3}});
        parameters[18] = response(1, {{QStringLiteral("Gate"), 1}, {QStringLiteral("Yard"), 0}});
        w->updateEquipmentPanel(true, parameters);
        QCOMPARE(at(*w, 6, 0), reusedName);
        QCOMPARE(at(*w, 6, 1), reusedValue);
        QCOMPARE(reusedValue->text(), QStringLiteral("Ошибка"));
        QCOMPARE(reusedValue->styleSheet(), colour(1));
        for (int r : {7, 8})
            for (int c : {0, 1})
                QVERIFY(!at(*w, r, c));
        for (const QPointer<QLabel>& label : gone)
            QVERIFY(label.isNull());
        QCOMPARE(at(*w, 7, 2), cameraRows[0]);
        QCOMPARE(at(*w, 7, 3), cameraRows[1]);
        QCOMPARE(at(*w, 8, 2), cameraRows[2]);
        QCOMPARE(at(*w, 8, 3), cameraRows[3]);
        // This time the record has state 1, so Gate's value 1 shows in alarm colour 1.
        QCOMPARE(at(*w, 7, 3)->styleSheet(), colour(1)); // the same camera, now in alarm

        // A single item without a name is no list; a negative value has no
        // text and the normal colour.
        parameters[16] = response(1, {{QString(), 3}});
        parameters[18] = response(1, {{QStringLiteral("Gate"), -1}});
        w->updateEquipmentPanel(true, parameters);
        // The volume rows go and the anchor itself shows n/a, with n/a as its tool tip, in the
        // normal colour despite the record's state 1.
        QVERIFY(!at(*w, 6, 0) && !at(*w, 6, 1));
        QCOMPARE(A::ui(*w)->lblVolState->text(), QStringLiteral("н/д"));
        QCOMPARE(A::ui(*w)->lblVolState->toolTip(), QStringLiteral("н/д"));
        QCOMPARE(A::ui(*w)->lblVolState->styleSheet(), colour(0));
        QCOMPARE(at(*w, 7, 3)->text(), QString());
        QCOMPARE(at(*w, 7, 3)->styleSheet(), colour(0));
        // Yard's row goes because the camera list now has one item.
        QVERIFY(!at(*w, 8, 2) && !at(*w, 8, 3));

        // No data at all: both anchors "n/a", no item rows.
        w->updateEquipmentPanel(true, TQueryResponses());
        QCOMPARE(A::ui(*w)->lblCamState->text(), QStringLiteral("н/д"));
        QVERIFY(!at(*w, 7, 2) && !at(*w, 7, 3));
        // label_2 keeps its place at the head of the camera column.
        QCOMPARE(at(*w, 6, 2), A::ui(*w)->label_2);
    }

    void stationTexts_data()
    {
        QTest::addColumn<QString>("text");
        windowtest::addMarkupRows();
    }

    // Camera names and the version are texts of the station: the panel shows
    // them as they came, not as the rich text they look like.
    void stationTexts()
    {
        QFETCH(QString, text);
        // Guards the row's premise: each text must look like rich text to Qt, or the test would
        // prove nothing.
        QVERIFY(Qt::mightBeRichText(text));
        auto w = window();
        TQueryResponses parameters;
        // The first camera name lands at row 7, column 2; the version text is checked in its own
        // label.
        parameters[18] = response(0, {{text, 0}, {QStringLiteral("Yard"), 1}});
        parameters[2] = response(0, {{QString(), 0, text}});
        w->updateEquipmentPanel(true, parameters);
        QLabel* camera = at(*w, 7, 2);
        QVERIFY(camera);
        // shownText gives what the label displays, so markup taken as formatting would lose its
        // tags here.
        QCOMPARE(windowtest::shownText(camera), text);
        QCOMPARE(windowtest::shownText(camera->toolTip()), text);
        QCOMPARE(windowtest::shownText(A::ui(*w)->eqOCVersion), text);
    }

    void multiItemTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state"); // 7: left as it was

        QTest::newRow("volume 0") << 16 << 0 << "Неизвестно" << 1;
        QTest::newRow("volume 1") << 16 << 1 << "Нет ошибок" << 0;
        QTest::newRow("volume 2") << 16 << 2 << "Не используется" << 0;
        QTest::newRow("volume 3") << 16 << 3 << "Ошибка" << 1;
        // Value 4 has no text but still counts as state 1.
        QTest::newRow("volume 4") << 16 << 4 << "" << 1;
        // Negative values neither get a text nor touch the state.
        QTest::newRow("volume -1") << 16 << -1 << "" << 7;
        QTest::newRow("camera 0") << 18 << 0 << "<TConnection #CAMERA_NOERROR#>" << 0;
        QTest::newRow("camera 1") << 18 << 1 << "Ошибка" << 1;
        QTest::newRow("camera 2") << 18 << 2 << "Нет сигнала" << 1;
        QTest::newRow("camera 3") << 18 << 3 << "" << 1;
        QTest::newRow("camera -2") << 18 << -2 << "" << 7;
        // Codes other than 16 and 18 give no text and leave the state alone.
        QTest::newRow("another code") << 4 << 1 << "" << 7;
    }

    void multiItemTexts()
    {
        QFETCH(int, code);
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(int, state);
        auto w = window(); // installs the translations
        // The camera's no-error text comes from TConnection::tr, which gives the translation only
        // after window() has installed it.
        if (text == QLatin1String("<TConnection #CAMERA_NOERROR#>"))
            text = TConnection::tr("#CAMERA_NOERROR#");
        // got starts at 7 so the check shows whether multiItemStateText wrote to it.
        int got = 7;
        QCOMPARE(multiItemStateText(code, value, got), text);
        QCOMPARE(got, state);
    }

    // Disabled, the panel is grey and shows no values whatever it is given;
    // a connection event selected does the same and disables the refresh.
    void disabledPanel()
    {
        auto w = window();
        Ui_ListWindow* ui = A::ui(*w);
        TQueryResponses parameters;
        parameters[4] = response(1, {{QString(), 99}});
        parameters[16] = response(1, {{QStringLiteral("C:"), 3}});
        // Enabled, the area is live with a transparent background and shows the given values.
        w->updateEquipmentPanel(true, parameters);
        QVERIFY(ui->scrollArea->isEnabled());
        QCOMPARE(ui->scrollArea->styleSheet(), QStringLiteral("background-color: transparent;"));
        QCOMPARE(ui->eqProcLoadLabel->text(), QStringLiteral("99"));
        // A tool tip set by hand, to see that selecting the connection event clears it.
        ui->compGroupBox->setToolTip(QStringLiteral("Station 5"));

        // An index of -1 puts the row at the top, as confirmButton's order shows, so row 0 is the
        // event just inserted.
        w->insertEventRow(-1, eventRecord(1, CONNECT, 5, 255));
        // Enabled by hand so that its disabling can be seen.
        ui->refreshButton->setEnabled(true);
        const QString title = ui->compGroupBox->title();
        // Selecting a connection event greys the panel, clears the values and item rows, drops the
        // tool tip but keeps the title, and disables refresh.
        selectRows(*w, {0});
        QVERIFY(!ui->refreshButton->isEnabled());
        QVERIFY(!ui->scrollArea->isEnabled());
        const QString grey = QStringLiteral("background-color: rgba(56,56,56,255);");
        QCOMPARE(ui->scrollArea->styleSheet(), grey);
        QCOMPARE(ui->scrollAreaWidgetContents->styleSheet(), grey);
        QCOMPARE(ui->compGroupBox->toolTip(), QString());
        QCOMPARE(ui->compGroupBox->title(), title);
        for (const char* name : valueLabelNames)
            QCOMPARE(w->findChild<QLabel*>(QLatin1String(name))->text(), QStringLiteral("н/д"));
        QCOMPARE(ui->lblVolState->text(), QStringLiteral("н/д"));
        QVERIFY(!at(*w, 6, 0));
        QCOMPARE(ui->scrollAreaWidgetContents->layout()->sizeConstraint(), QLayout::SetFixedSize);

        // An alarm event without a snapshot shows its one value in alarm.
        sEventRecord alarm = eventRecord(2, ALARM, 5, 0);
        // Parameter 6 of this alarm shows in the processor temperature label in alarm colour 1,
        // every other value stays n/a, and the title names the station and the event's date.
        alarm.event_param_fn = 6;
        alarm.event_param_value = 81;
        w->insertEventRow(-1, alarm);
        selectRows(*w, {0});
        QVERIFY(ui->scrollArea->isEnabled());
        QCOMPARE(ui->compGroupBox->title(),
                 QStringLiteral("Оборудование - Station 5 06.05.2024 07:08:09"));
        QCOMPARE(ui->eqProcTempLabel->text(), QStringLiteral("81"));
        QCOMPARE(ui->eqProcTempLabel->styleSheet(), colour(1));
        QCOMPARE(ui->eqProcLoadLabel->text(), QStringLiteral("н/д"));

        // A click runs the same steps as a selection change.
        w->updateEquipmentPanel(false, TQueryResponses());
        QTest::mouseClick(ui->eventTableView->viewport(), Qt::LeftButton, Qt::NoModifier,
                          ui->eventTableView->visualRect(A::eventModel(*w)->index(0, 2)).center());
        QCOMPARE(ui->eqProcTempLabel->text(), QStringLiteral("81"));
    }

    void confirmButton_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("enabled");
        // Rows top to bottom: a system event, an unconfirmed alarm of
        // station 5, a confirmed alarm of station 5, an unconfirmed "alarm"
        // of the monitoring system, a connection event of station 5.
        QTest::newRow("an unconfirmed alarm and a system event") << QList<int>{0, 1} << true;
        QTest::newRow("only the unconfirmed alarm") << QList<int>{1} << true;
        // Row 3 is an alarm with no station (comp_id 0), so it counts as a system event.
        QTest::newRow("only system events") << QList<int>{0, 3} << false;
        QTest::newRow("a confirmed alarm and a connection event") << QList<int>{2, 4} << false;
        QTest::newRow("nothing") << QList<int>{} << false;
    }

    void confirmButton()
    {
        QFETCH(QList<int>, rows);
        QFETCH(bool, enabled);
        auto w = window();
        // Each record goes to the top, so inserting ids 5 down to 1 leaves them top to bottom as
        // the data rows list.
        for (const sEventRecord& r : {eventRecord(5, CONNECT, 5, 255), eventRecord(4, ALARM, 0, 0),
                                      eventRecord(3, ALARM, 5, 1), eventRecord(2, ALARM, 5, 0),
                                      eventRecord(1, SESSION_START, 0, 255)})
            w->insertEventRow(-1, r);
        // Row 3 is selected first so the next selection is always a change, the empty one
        // included.
        selectRows(*w, {3}); // a selection to change from
        // Set to the opposite of the expected state, so the check proves the window set it.
        A::ui(*w)->confirmEventButton->setEnabled(!enabled);
        selectRows(*w, rows);
        QCOMPARE(A::ui(*w)->confirmEventButton->isEnabled(), enabled);
        QModelIndexList indexes;
        for (const int row : rows)
            indexes << A::eventModel(*w)->index(row, 0);
        // hasConfirmableSelection must agree with the button for the same rows.
        QCOMPARE(hasConfirmableSelection(A::eventModel(*w), indexes), enabled);
    }

    void snapshotSelected_data()
    {
        // One data row per backend that TestDatabase offers.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // An event with a state snapshot: the title at once, the stored values
    // once the snapshot arrives from the database gate.
    void snapshotSelected()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        windowtest::useDatabase(db.settings());
        const int stateId = 40;
        // Snapshot stateId of station 5: code 4 with value 33 in state 1, a version text under
        // code 2, and three volumes under code 16 with values 1, 3 and 2 at item indexes 0 to 2.
        QVERIFY(insertSnapshotItem(db, stateId, 5, 4, 0, QString(), 33, 1));
        QVERIFY(insertSnapshotItem(db, stateId, 5, 2, 0, QStringLiteral("7.1.2"), 0, 0));
        QVERIFY(insertSnapshotItem(db, stateId, 5, 16, 0, QStringLiteral("C:"), 1, 1));
        QVERIFY(insertSnapshotItem(db, stateId, 5, 16, 1, QStringLiteral("D:"), 3, 1));
        QVERIFY(insertSnapshotItem(db, stateId, 5, 16, 2, QStringLiteral("E:"), 2, 1));
        EventRow poll;
        poll.type = DIAG_REQUEST;
        poll.compId = 5;
        poll.compName = QStringLiteral("Station 5");
        poll.stateId = stateId;
        poll.date = QDateTime(QDate::currentDate(), QTime(1, 2, 3));
        // The event points at the snapshot through its stateId.
        QVERIFY(insertEvent(db, poll));

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        // The log loads asynchronously, so the test waits for its single row.
        w.reloadEventLog(5, false);
        QTRY_COMPARE_WITH_TIMEOUT(A::eventModel(w)->rowCount(), 1, 20000);
        QCOMPARE(A::eventModel(w)->item(0, 0)->data(StateIdRole).toInt(), stateId);

        Ui_ListWindow* ui = A::ui(w);
        // The panel is disabled and refresh enabled first, so the checks show that the selection
        // changed both.
        w.updateEquipmentPanel(false, TQueryResponses());
        ui->refreshButton->setEnabled(true);
        // signalEquipmentData fires once when the snapshot arrives, with true as its first
        // argument.
        QSignalSpy arrived(&w, &ListWindow::signalEquipmentData);
        selectRows(w, {0});
        // The title is set at selection, before the load returns.
        QCOMPARE(ui->compGroupBox->title(),
                 QStringLiteral("Оборудование - Station 5 ") + poll.date.toString(dateFormat));
        QVERIFY(!ui->refreshButton->isEnabled());
        // The values come later, from the gate; the test waits up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(ui->eqProcLoadLabel->text(), QStringLiteral("33"), 20000);
        QCOMPARE(arrived.count(), 1);
        QCOMPARE(arrived.first().first().toBool(), true);
        QVERIFY(ui->scrollArea->isEnabled());
        QCOMPARE(ui->eqProcLoadLabel->styleSheet(), colour(1));
        QCOMPARE(ui->eqOCVersion->text(), QStringLiteral("7.1.2"));
        QCOMPARE(ui->eqOCVersion->styleSheet(), colour(0));
        QCOMPARE(ui->eqCaseTempLabel->text(), QStringLiteral("н/д"));
        QCOMPARE(at(w, 6, 0)->text(), QStringLiteral("C:"));
        QCOMPARE(at(w, 7, 1)->text(), QStringLiteral("Ошибка"));
        // Volumes of value 3 and 2 show at rows 7 and 8 with their texts from multiItemStateText.
        QCOMPARE(at(w, 8, 1)->text(), QStringLiteral("Не используется"));
        QCOMPARE(ui->lblVolState->text(), QString());
    }

    void lateSnapshot_data()
    {
        QTest::addColumn<bool>("reachable");
        // One process per row (see tests/CMakeLists.txt): tags without blanks.
        QTest::newRow("answering") << true;
        QTest::newRow("unreachable") << false;
    }

    // An event's snapshot still loading when the operator selects a station
    // row: the panel keeps the station, live or grey, when the load returns.
    // The next event selected shows its snapshot again.
    void lateSnapshot()
    {
        QFETCH(bool, reachable);
        PeerFleet fleet;
        if (reachable)
            fleet.addStation(QStringLiteral("Live"))
                ->setPollAnswer(3, PeerAnswer::value(QStringLiteral("12")));
        else
            fleet.addUnreachable(QStringLiteral("Live"));
        // snapshotWindow returns null on any failure, and the QVERIFY below stops there.
        const std::unique_ptr<ListWindow> window = snapshotWindow(fleet);
        QVERIFY(window);
        ListWindow& w = *window;
        // The first connection is Live's, the fleet's only station.
        TConnection* live = A::connections(w)[0];
        // Only a reachable station can be waited for; its first poll must have landed before the
        // panel can show 12.
        if (reachable)
            QTRY_VERIFY_WITH_TIMEOUT(live->isConnected(true) && !live->lastPollTimeText().isEmpty(),
                                     20000);
        Ui_ListWindow* ui = A::ui(w);
        w.insertEventRow(-1, eventRecord(1, DIAG_REQUEST, 5, 255, snapshotId));

        // The snapshot's load waits behind the held gate.
        HeldGate gate;
        QVERIFY(gate.hold());
        // Selecting the event sets its title at once and queues the snapshot load behind the
        // blocker.
        selectRows(w, {0});
        QCOMPARE(ui->compGroupBox->title(),
                 QStringLiteral("Оборудование - Station 5 06.05.2024 07:08:09"));
        // The operator then picks the station row, which retitles the panel with Live.
        ui->tableView->selectRow(0);
        const QString title = ui->compGroupBox->title();
        QVERIFY2(title.startsWith(QStringLiteral("Оборудование - Live")), qPrintable(title));
        QSignalSpy arrived(&w, &ListWindow::signalEquipmentData);
        // The gate is released and drained, so the load has returned before the checks.
        gate.release();
        QVERIFY(drainDatabaseGate());
        // The load did arrive, once; the panel just does not show it.
        QCOMPARE(arrived.count(), 1);

        QCOMPARE(ui->compGroupBox->title(), title);
        // Live's own state wins: enabled with its polled 12 when reachable, grey with n/a when
        // not.
        QCOMPARE(ui->scrollArea->isEnabled(), reachable);
        QCOMPARE(ui->eqProcLoadLabel->text(),
                 reachable ? QStringLiteral("12") : QStringLiteral("н/д"));

        // With nothing else in between, the snapshot is shown.
        ui->tableView->clearSelection();
        w.insertEventRow(-1, eventRecord(2, DIAG_REQUEST, 5, 255, snapshotId));
        selectRows(w, {0});
        // 77 is the value snapshotWindow stores.
        QTRY_COMPARE_WITH_TIMEOUT(ui->eqProcLoadLabel->text(), QStringLiteral("77"), 20000);
        QVERIFY(ui->scrollArea->isEnabled());
    }

    void showAll_data()
    {
        QTest::addColumn<bool>("loading"); // an event's snapshot is still loading
        QTest::newRow("station") << false;
        QTest::newRow("loading") << true;
    }

    // "Show all" clears the selections: the panel then names no station and
    // shows nothing, also when a snapshot load returns afterwards.
    void showAll()
    {
        QFETCH(bool, loading);
        PeerFleet fleet;
        // One unreachable station, so the panel has no live values to show.
        fleet.addUnreachable(QStringLiteral("Gate"));
        const std::unique_ptr<ListWindow> window = snapshotWindow(fleet);
        QVERIFY(window);
        ListWindow& w = *window;
        Ui_ListWindow* ui = A::ui(w);
        // Selecting the station names it in the title and enables the show-all button.
        ui->tableView->selectRow(0);
        QVERIFY(ui->compGroupBox->title().startsWith(QStringLiteral("Оборудование - Gate")));
        QVERIFY(ui->showAllComputers->isEnabled());

        HeldGate gate;
        if (loading) {
            // The gate is drained first so the held blocker is the only thing ahead of the event's
            // load.
            QVERIFY(drainDatabaseGate());
            w.insertEventRow(-1, eventRecord(1, DIAG_REQUEST, 5, 255, snapshotId));
            QVERIFY(gate.hold());
            selectRows(w, {0});
            QVERIFY(
                ui->compGroupBox->title().startsWith(QStringLiteral("Оборудование - Station 5")));
        }
        // Show all is clicked while the load is held and the gate released only afterwards, so the
        // load returns after the selections are cleared.
        QTest::mouseClick(ui->showAllComputers, Qt::LeftButton);
        if (loading)
            gate.release();
        QVERIFY(drainDatabaseGate());

        // The station selection is empty and the panel names nothing, even after the load
        // returned.
        QVERIFY(ui->tableView->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(ui->compGroupBox->title(), QString());
        QCOMPARE(ui->compGroupBox->toolTip(), QString());
        QVERIFY(!ui->scrollArea->isEnabled());
        QCOMPARE(ui->eqProcLoadLabel->text(), QStringLiteral("н/д"));
    }

    // A station selected while its answers arrive: the panel follows each
    // pushed answer of that station and of no other, volumes rows included.
    void liveSelection()
    {
        TestDatabase db(TestDatabase::SQLite);
        windowtest::useDatabase(db.settings());
        PeerFleet fleet;
        // A name that looks like markup shows as typed in the panel's tool tip.
        const QString watchedName = QStringLiteral("Watched <b>gate</b>");
        StationPeer* watched = fleet.addStation(watchedName);
        PeerAnswer volumes;
        // Three volumes, each of value 1, answer poll 15 and fill rows 6 to 8.
        for (const char* name : {"C:", "D:", "E:"}) {
            PeerItem item;
            item.name = QLatin1String(name);
            item.value = QStringLiteral("1");
            volumes.items.append(item);
        }
        watched->setPollAnswer(15, volumes);
        // Poll 3 lands in parameter 4, the processor load label, as the check on parameter(4)
        // below shows.
        watched->setPollAnswer(3, PeerAnswer::value(QStringLiteral("12")));
        StationPeer* other = fleet.addStation(QStringLiteral("Other"));
        other->setPollAnswer(3, PeerAnswer::value(QStringLiteral("13")));
        QString error;
        QVERIFY2(fleet.registerIn(db.settings(), &error), qPrintable(error));

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        // Every station must connect and be polled once before the panel has answers to show.
        for (TConnection* c : A::connections(w))
            QTRY_VERIFY_WITH_TIMEOUT(c->isConnected(true) && !c->lastPollTimeText().isEmpty(),
                                     20000);
        Ui_ListWindow* ui = A::ui(w);
        // Row 0 of the station table is the first station added, the watched one.
        ui->tableView->selectRow(0);
        QVERIFY(ui->scrollArea->isEnabled());
        QCOMPARE(windowtest::shownText(ui->compGroupBox->toolTip()), watchedName);
        QCOMPARE(ui->eqProcLoadLabel->text(), QStringLiteral("12"));
        QCOMPARE(at(w, 8, 0)->text(), QStringLiteral("E:"));

        // The watched station's load changes, then its volumes shrink to one
        // (the peer's later polls answer alike).
        watched->setPollAnswer(3, PeerAnswer::value(QStringLiteral("47")));
        watched->pushAnswer(3, PeerAnswer::value(QStringLiteral("47")));
        QTRY_COMPARE_WITH_TIMEOUT(ui->eqProcLoadLabel->text(), QStringLiteral("47"), 20000);
        QVERIFY(ui->compGroupBox->title().startsWith(QStringLiteral("Оборудование - Watched ")));
        PeerAnswer one;
        PeerItem c;
        c.name = QStringLiteral("C:");
        c.value = QStringLiteral("3");
        one.items.append(c);
        one.alarm = 1;
        watched->setPollAnswer(15, one);
        watched->pushAnswer(15, one);
        // The list shrinks once the pushed answer is taken, so the test waits for row 7 to go.
        QTRY_VERIFY_WITH_TIMEOUT(!at(w, 7, 0), 20000);
        QVERIFY(!at(w, 8, 0) && !at(w, 7, 1) && !at(w, 8, 1));
        QCOMPARE(at(w, 6, 1)->text(), QStringLiteral("Ошибка"));

        // Another station's answer leaves the panel alone.
        other->pushAnswer(3, PeerAnswer::value(QStringLiteral("88")));
        // Waiting until the window's connection holds 88 shows the answer arrived before the panel
        // is checked.
        QTRY_COMPARE_WITH_TIMEOUT(A::connections(w)[1]->parameter(4).items.value(0).value, 88,
                                  20000);
        // Its row's cell shows the answer once the window took it.
        const QString shown =
            TConnection::tr(A::connections(w)[1]->parameter(4).text().toUtf8().constData());
        // The station table's cell showing the answer proves the window processed it, so the
        // unchanged panel below is a real result.
        QTRY_COMPARE_WITH_TIMEOUT(A::stationModel(w)->item(1, 3)->text(), shown, 20000);
        QCOMPARE(ui->eqProcLoadLabel->text(), QStringLiteral("47"));
        QVERIFY(ui->compGroupBox->title().startsWith(QStringLiteral("Оборудование - Watched ")));
    }

    // The copy of a parameter map that the live updates use.
    void copyResponses()
    {
        TQueryResponses source;
        source[4] = response(1, {{QString(), 95}});
        // The hold flag is set on the source to see that it is not copied.
        source[4].hold = true;
        source[16] = response(0, {{QStringLiteral("C:"), 1}, {QStringLiteral("D:"), 2}});
        TQueryResponses target;
        // A key only in the target, to see that the copy replaces the whole map.
        target[8] = response(1, {{QString(), 1}});
        copyQueryResponses(target, source);
        // The target ends with exactly the source's two keys.
        QCOMPARE(target.size(), size_t(2));
        QVERIFY(!target.count(8));
        QCOMPARE(target[4].items.first().value, 95);
        QCOMPARE(target[4].state, 1);
        QVERIFY(target[4].present);
        QCOMPARE(target[16].items.size(), 2);
        QCOMPARE(target[16].items.at(1).text, QStringLiteral("D:"));
        QVERIFY(!target[4].hold); // the hold flag stays with the station's own map
    }
};

// Builds the application and runs every private slot in order, each with its data rows.
QTEST_MAIN(TestEquipmentPanel)
#include "test_equipmentpanel.moc"
