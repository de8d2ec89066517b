// Live stations end to end: the real window on the offscreen platform with
// stations of the scriptable peer on 127.0.0.1, on SQLite and on the private
// PostgreSQL server. What the window wrote is read back from the database.
//
// Every test function (and every data row) runs in a process of its own (see
// tests/CMakeLists.txt): destroying a window stops the process-wide command
// queues for good.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"
#include "gui/qmessageboxex.h"
#include "gui/stationpendingbuffer.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowscript.h"
#include "tests/support/windowtest.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using A = ListWindowTestAccess;
using windowtest::BoxWatcher;
using windowtest::Script;

namespace {

constexpr int Long = 60000; // ms; generous, for a loaded machine

QString connectedText()
{
    return TConnection::tr("#CONNECTIONSTATUS_CONNECTED#");
}

QString disconnectedText()
{
    return TConnection::tr("#CONNECTIONSTATUS_DISCONNECTED#");
}

// --- the database, read back --------------------------------------------------

int compId(TestDatabase& db, const QString& name)
{
    return db.scalar(QStringLiteral("select comp_id from computers where comp_name = ?"), {name})
        .toInt();
}

int countEvents(TestDatabase& db, int type, int comp = -1, int fn = -1)
{
    QString sql = QStringLiteral("select count(*) from event_log where event_type_id = ?");
    QVariantList values{type};
    if (comp >= 0) {
        sql += QStringLiteral(" and comp_id = ?");
        values << comp;
    }
    if (fn >= 0) {
        sql += QStringLiteral(" and event_param_fn = ?");
        values << fn;
    }
    return db.scalar(sql, values).toInt();
}

// The events of a station after `afterId`, oldest first, as "type/fn/state".
QStringList eventsOf(TestDatabase& db, int comp, int afterId = 0)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select event_type_id, event_param_fn, state_id from event_log "
                             "where comp_id = ? and event_id > ? order by event_id"));
    q.addBindValue(comp);
    q.addBindValue(afterId);
    QStringList out;
    if (!q.exec())
        return {QStringLiteral("query failed")};
    while (q.next())
        out << QStringLiteral("%1/%2/%3")
                   .arg(q.value(0).toInt())
                   .arg(q.value(1).toInt())
                   .arg(q.value(2).toInt());
    return out;
}

// Takes the connection events (type 0) out of the list and counts them: the
// GUI thread writes them while the parse thread writes the poll's events.
int connectEvents(QStringList& events)
{
    const int before = events.size();
    events.erase(
        std::remove_if(events.begin(), events.end(),
                       [](const QString& e) { return e.startsWith(QLatin1String("0/0/")); }),
        events.end());
    return before - events.size();
}

int lastEventId(TestDatabase& db)
{
    return db.scalar(QStringLiteral("select coalesce(max(event_id), 0) from event_log")).toInt();
}

// The first event of the type of a station after `afterId`, 0 for none.
int eventIdOf(TestDatabase& db, int type, int comp, int afterId = 0)
{
    return db
        .scalar(QStringLiteral("select coalesce(min(event_id), 0) from event_log where "
                               "event_type_id = ? and comp_id = ? and event_id > ?"),
                {type, comp, afterId})
        .toInt();
}

QDateTime eventDate(TestDatabase& db, int eventId)
{
    return db
        .scalar(QStringLiteral("select event_date from event_log where event_id = ?"), {eventId})
        .toDateTime();
}

// The station's connection events (0 connected, 9 disconnected) by event_id.
QList<int> connectionEventsOf(TestDatabase& db, int comp)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? and "
                             "event_type_id in (0, 9) order by event_id"));
    q.addBindValue(comp);
    QList<int> out;
    if (!q.exec())
        return {-1};
    while (q.next())
        out << q.value(0).toInt();
    return out;
}

// Empty when the connection events alternate; else the list, to be shown.
QString repeatedConnectionEvent(const QList<int>& events)
{
    for (int i = 1; i < events.size(); ++i) {
        if (events[i] == events[i - 1]) {
            QStringList all;
            for (int e : events)
                all << QString::number(e);
            return all.join(QLatin1Char(' '));
        }
    }
    return QString();
}

qint64 secondsOf(const sDuration& d)
{
    return qint64(d.days) * 86400 + d.seconds;
}

// A port on 127.0.0.1 where nobody listens.
quint16 deadPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

int alarmState(TestDatabase& db, int comp, int code)
{
    return db
        .scalar(QStringLiteral("select comp_param_alarm from computer_alarms where comp_id = ? and "
                               "comp_param_fn = ?"),
                {comp, code})
        .toInt();
}

// The alarms (5) and resets (6) of one parameter of a station, oldest first,
// as "5 6 5": what the report counts the emergency time from.
QString pairsOf(TestDatabase& db, int comp, int fn)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? and "
                             "event_param_fn = ? and event_type_id in (5, 6) order by event_id"));
    q.addBindValue(comp);
    q.addBindValue(fn);
    if (!q.exec())
        return QStringLiteral("query failed");
    QStringList out;
    while (q.next())
        out << q.value(0).toString();
    return out.join(QLatin1Char(' '));
}

// --- stations -----------------------------------------------------------------

struct Peers
{
    std::vector<std::unique_ptr<StationPeer>> peers;

    StationPeer& add()
    {
        peers.push_back(std::make_unique<StationPeer>());
        StationPeer& peer = *peers.back();
        peer.listen();
        peer.setPlausible(true);
        return peer;
    }
    StationPeer& operator[](size_t i) { return *peers[i]; }
    size_t size() const { return peers.size(); }
};

// Stores the peers as stations "S0", "S1", ... in the database.
bool registerPeers(TestDatabase& db, Peers& peers, bool fullRequestOnAlarm)
{
    QList<RegisteredStation> stations;
    for (size_t i = 0; i < peers.size(); ++i) {
        RegisteredStation s;
        s.name = QStringLiteral("S%1").arg(i);
        s.port = peers[i].port();
        s.fullRequestOnAlarm = fullRequestOnAlarm;
        stations << s;
    }
    QString error;
    const bool ok = registerStations(db.settings(), stations, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

// --- the window ---------------------------------------------------------------

QStandardItemModel* model(ListWindow& w)
{
    return A::stationModel(w);
}

QString cell(ListWindow& w, int row, int column)
{
    return model(w)->data(model(w)->index(row, column)).toString();
}

QColor cellColor(ListWindow& w, int row, int column)
{
    return model(w)->data(model(w)->index(row, column), Qt::ForegroundRole).value<QBrush>().color();
}

int rowIndex(ListWindow& w, int row)
{
    return model(w)->data(model(w)->index(row, 0), Qt::UserRole + 1).toInt();
}

// Every row names the station of its list index, whose id is the row, and
// the two lists are parallel.
QString inconsistency(ListWindow& w)
{
    auto& connections = A::connections(w);
    auto& buffers = A::pendingBuffers(w);
    if (connections.size() != buffers.size() || int(connections.size()) != model(w)->rowCount())
        return QStringLiteral("%1 connections, %2 buffers, %3 rows")
            .arg(connections.size())
            .arg(buffers.size())
            .arg(model(w)->rowCount());
    for (int row = 0; row < model(w)->rowCount(); ++row) {
        const int index = rowIndex(w, row);
        if (index < 0 || size_t(index) >= connections.size())
            return QStringLiteral("row %1: index %2").arg(row).arg(index);
        TConnection* c = connections[size_t(index)];
        if (c->id() != row || c->name() != cell(w, row, 0) ||
            buffers[size_t(index)]->connection != c)
            return QStringLiteral("row %1: id %2, name %3").arg(row).arg(c->id()).arg(c->name());
    }
    return QString();
}

TConnection* stationOfRow(ListWindow& w, int row)
{
    return A::connections(w)[size_t(rowIndex(w, row))];
}

// The window on the test's database, opened and loaded as main does it.
std::unique_ptr<ListWindow> openWindow(TestDatabase& db)
{
    windowtest::useDatabase(db.settings());
    auto w = std::make_unique<ListWindow>();
    if (!w->connectDatabase())
        return nullptr;
    w->loadConfiguration();
    return w;
}

template <typename T = QWidget>
T* dialogChild(AddCompDialog* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

AddCompDialog* openDialog()
{
    auto* dialog = qobject_cast<AddCompDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

QDialogButtonBox* buttons(AddCompDialog* dialog)
{
    return dialogChild<QDialogButtonBox>(dialog, "buttonBox");
}

// "Edit connection", which leads from page 2 back to page 1.
QAbstractButton* editConnectionButton(AddCompDialog* dialog)
{
    auto* box = dialogChild<QDialogButtonBox>(dialog, "auxbuttonBox");
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::ActionRole)
            return b;
    return nullptr;
}

QAbstractButton* applyRoleButton(AddCompDialog* dialog)
{
    for (QAbstractButton* b : buttons(dialog)->buttons())
        if (buttons(dialog)->buttonRole(b) == QDialogButtonBox::ApplyRole)
            return b;
    return nullptr;
}

// Types the connection parameters of a new station into page 1.
void typeConnection(AddCompDialog* dialog, const QString& name, const QString& host, quint16 port)
{
    QTest::keyClicks(dialogChild<QLineEdit>(dialog, "compNameEdit"), name);
    QTest::keyClicks(dialogChild<QLineEdit>(dialog, "hostEdit"), host);
    QTest::keyClicks(dialogChild<QLineEdit>(dialog, "portEdit"), QString::number(port));
    QTest::keyClicks(dialogChild<QLineEdit>(dialog, "loginEdit"), QStringLiteral("operator"));
    QTest::keyClicks(dialogChild<QLineEdit>(dialog, "passwordEdit"), QStringLiteral("secret"));
}

// A step of a dialog script: types a new station's connection parameters
// into page 1 and starts the probe.
std::function<bool()> probeFromPageOne(const QString& name, const QString& host, quint16 port)
{
    return [=] {
        AddCompDialog* d = openDialog();
        if (!d)
            return false;
        typeConnection(d, name, host, port);
        buttons(d)->button(QDialogButtonBox::Ok)->click();
        return true;
    };
}

bool onParametersPage(AddCompDialog* dialog)
{
    return dialog && dialogChild<QGroupBox>(dialog, "paramsGroupBox")->isVisible() &&
           buttons(dialog)->isEnabled();
}

// A station whose peer takes a while for one of its answers never completes
// a poll within its time-out: the poll stays under way.
const QSet<int> neverAnswered{48};

// The peer's cameras with the one named `failing` without a signal (none for
// an empty name), as the station simulator's incidents answer them.
PeerAnswer camerasWith(const QString& failing)
{
    PeerAnswer answer;
    answer.alarm = 0;
    for (const QString& name : StationPeer::cameraNames()) {
        PeerItem item;
        item.name = name;
        item.value = name == failing ? QStringLiteral("2") : QStringLiteral("0");
        answer.items.append(item);
    }
    return answer;
}

PeerAnswer hotProcessor()
{
    return PeerAnswer::value(QStringLiteral("88"), 1);
}

// The courses of alarms of alarmPairs.
enum AlarmCourse
{
    ResetBesideAlarm,
    PollDuringCameraAlarm,
    ConfirmedThenNormal,
    SecondCamera,
    ResetAnsweredTwice,
    HeldPollFails,
};

} // namespace

class TestLiveStations : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;

    static void backendRows()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        Q_INIT_RESOURCE(quorvane);
        // Reconnects within seconds rather than a minute.
        TConnection::setTickIntervalForTests(200);
    }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        QMessageBoxEx::standardButtonTexts.clear();
    }

    void cleanup() { home.reset(); }

    void addThroughDialog_data() { backendRows(); }

    // A station added through the dialog: the probe, the station's proposed
    // thresholds on page 2, stored with them; event 1, a poll at once, its
    // row; events 4 and 5 of that poll; 9 and 0 around the next login; 4 and
    // 6 of the poll after it.
    void addThroughDialog()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        peer.setDefaults({QStringLiteral("90"), QStringLiteral("75"), QStringLiteral("1000"),
                          QStringLiteral("55"), QStringLiteral("500"), QStringLiteral("55"),
                          QStringLiteral("2147483648"), QStringLiteral("30000"),
                          QStringLiteral("60000"), QStringLiteral("45000")});
        // The first polls find the processor too hot.
        peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;

        QString pageTwo;
        Script script;
        script.add("page 1 shows", probeFromPageOne(QStringLiteral("North gate"),
                                                    QStringLiteral("127.0.0.1"), peer.port()));
        script.add("page 2 with the station's thresholds", [&] {
            AddCompDialog* d = openDialog();
            if (!onParametersPage(d))
                return false;
            QStringList values;
            for (const char* box :
                 {"defProcLoadEdit", "defProcLoadTimeEdit", "defProcTempEdit",
                  "defProcCoolerRPMEdit", "defCaseTempEdit", "defCaseCoolerRPMEdit",
                  "defVolStateTimeEdit", "defCamStateTimeEdit", "defVirtMemEdit"})
                values << QString::number(dialogChild<QSpinBox>(d, box)->value());
            pageTwo = values.join(QLatin1Char(' '));
            buttons(d)->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        script.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(script.done(), qPrintable(script.failure()));
        QCOMPARE(pageTwo, QStringLiteral("90 30 75 1000 55 500 60 45 2048"));
        QCOMPARE(boxes.count(), 0);

        // Stored with the thresholds of page 2.
        const int comp = compId(db, QStringLiteral("North gate"));
        QVERIFY(comp > 0);
        QCOMPARE(db.scalar(QStringLiteral("select comp_configured from computers where comp_id=?"),
                           {comp})
                     .toInt(),
                 1);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_param_fn, comp_param_number, comp_param_value "
                                      "from computer_parameters where comp_id = %1 and "
                                      "comp_param_fn <> 23 order by comp_param_fn, "
                                      "comp_param_number")
                           .arg(comp)));
        QStringList stored;
        while (q.next())
            stored << QStringLiteral("%1.%2=%3")
                          .arg(q.value(0).toInt())
                          .arg(q.value(1).toInt())
                          .arg(q.value(2).toLongLong());
        QCOMPARE(stored.join(QLatin1Char(' ')),
                 QStringLiteral("3.0=90 3.1=30000 5.0=75 7.0=1000 9.0=55 11.0=500 15.0=60000 "
                                "17.0=45000 19.0=55 21.0=2048"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_parameters where "
                                          "comp_id = ? and comp_param_fn = 23"),
                           {comp})
                     .toInt(),
                 1);

        // Its row; event 1; the poll was asked for at once.
        QCOMPARE(model(w)->rowCount(), 1);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("North gate"));
        QCOMPARE(rowIndex(w, 0), 0);
        QCOMPARE(inconsistency(w), QString());
        QCOMPARE(eventsOf(db, comp).value(0), QStringLiteral("1/0/0"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.count(1), 1, Long);

        // The poll: the pending type (4) and the new alarm (5) with one state id.
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, comp).size(), 3, Long);
        QStringList events = eventsOf(db, comp);
        const QString stateId = events[1].section(QLatin1Char('/'), 2);
        QVERIFY(stateId.toInt() > 0);
        QCOMPARE(events[1], QStringLiteral("4/0/") + stateId);
        QCOMPARE(events[2], QStringLiteral("5/6/") + stateId);
        QCOMPARE(alarmState(db, comp, 6), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(255, 62, 26), Long);

        // The next login: the station drops the connection and is normal again.
        peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
        int before = lastEventId(db);
        peer.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, comp, before).value(0), QStringLiteral("9/0/0"),
                                  Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), disconnectedText(), Long);
        QTRY_VERIFY_WITH_TIMEOUT(eventsOf(db, comp, before).size() >= 4, Long);
        events = eventsOf(db, comp, before);
        QCOMPARE(events.size(), 4);
        // The login's event and the poll's, which another thread writes.
        QCOMPARE(connectEvents(events), 1);
        const QString pollState = events[1].section(QLatin1Char('/'), 2);
        QCOMPARE(events.mid(1), QStringList({QStringLiteral("4/0/") + pollState,
                                             QStringLiteral("6/6/") + pollState}));
        QCOMPARE(alarmState(db, comp, 6), 0);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(200, 200, 200), Long);
        QCOMPARE(boxes.count(), 0);
    }

    void addUnmonitoredAndCancel_data() { backendRows(); }

    // "Do not configure" stores the station without monitoring (events 1
    // and 8); a cancelled add leaves no trace.
    void addUnmonitoredAndCancel()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;

        Script cancel;
        cancel.add("page 1 shows", [&] {
            AddCompDialog* d = openDialog();
            if (!d)
                return false;
            typeConnection(d, QStringLiteral("Never"), QStringLiteral("127.0.0.1"), peer.port());
            buttons(d)->button(QDialogButtonBox::Cancel)->click();
            return true;
        });
        cancel.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(cancel.done(), qPrintable(cancel.failure()));
        QCOMPARE(model(w)->rowCount(), 0);
        QCOMPARE(A::connections(w).size(), size_t(0));
        QCOMPARE(A::pendingBuffers(w).size(), size_t(0));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 0);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id <> 0")).toInt(),
            0);

        Script unmonitored;
        unmonitored.add("page 1 shows", [&] {
            AddCompDialog* d = openDialog();
            if (!d)
                return false;
            typeConnection(d, QStringLiteral("Storage room"), QStringLiteral("127.0.0.1"),
                           peer.port());
            applyRoleButton(d)->click();
            return true;
        });
        unmonitored.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(unmonitored.done(), qPrintable(unmonitored.failure()));

        const int comp = compId(db, QStringLiteral("Storage room"));
        QVERIFY(comp > 0);
        QCOMPARE(eventsOf(db, comp),
                 QStringList({QStringLiteral("1/0/0"), QStringLiteral("8/0/0")}));
        QCOMPARE(db.scalar(QStringLiteral("select comp_configured from computers where comp_id=?"),
                           {comp})
                     .toInt(),
                 0);
        QCOMPARE(
            db.scalar(QStringLiteral("select comp_password from computers where comp_id=?"), {comp})
                .toString(),
            AddCompDialog::passwordDigest(QStringLiteral("secret")));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_parameters where "
                                          "comp_id = ?"),
                           {comp})
                     .toInt(),
                 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where comp_id = ?"),
                           {comp})
                     .toInt(),
                 20);
        QCOMPARE(model(w)->rowCount(), 1);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("Storage room"));
        QCOMPARE(cell(w, 0, 1), ListWindow::tr("#N/A#"));
        QCOMPARE(inconsistency(w), QString());
        // No poll was asked for.
        QCOMPARE(peer.count(1), 0);
    }

    void pushedAlarm_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("fullRequest");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            const QString name = TestDatabase::backendName(b);
            QTest::addRow("%s-polls", qPrintable(name)) << b << true;
            QTest::addRow("%s-alone", qPrintable(name)) << b << false;
        }
    }

    // A pushed alarm, with and without a full poll on an alarm; confirming
    // the station's alarms; a pushed answer in the confirmed state changes
    // only its cell.
    void pushedAlarm()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, fullRequest);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, fullRequest));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(200, 200, 200), Long);
        QCOMPARE(peer.count(1), 1);

        int before = lastEventId(db);
        peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ALARM, comp, 6), 1, Long);
        const QStringList events = eventsOf(db, comp, before);
        QCOMPARE(events.size(), 1);
        if (fullRequest) {
            // Written with the poll that the alarm started, with its snapshot.
            QCOMPARE(peer.count(1), 2);
            QVERIFY(events[0].startsWith(QStringLiteral("5/6/")));
            QVERIFY(events[0].section(QLatin1Char('/'), 2).toInt() > 0);
        } else {
            QCOMPARE(events[0], QStringLiteral("5/6/0"));
            QCOMPARE(peer.count(1), 1);
        }
        QCOMPARE(countEvents(db, DIAG_REQUEST, comp), 1);
        QCOMPARE(alarmState(db, comp, 6), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(255, 62, 26), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 4), TConnection::tr("#PARAM_ALARM#"), Long);

        // The pushed reset, and the alarm once more.
        before = lastEventId(db);
        peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("50"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, comp, before), QStringList{QStringLiteral("6/6/0")},
                                  Long);
        QCOMPARE(alarmState(db, comp, 6), 0);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(200, 200, 200), Long);
        QCOMPARE(peer.count(1), fullRequest ? 2 : 1);
        peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("98"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ALARM, comp, 6), 2, Long);
        QCOMPARE(peer.count(1), fullRequest ? 3 : 1);
        QCOMPARE(alarmState(db, comp, 6), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(255, 62, 26), Long);
        // The end of the poll has been handed to the GUI thread once the
        // station waits between polls: let it repaint the row first.
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        QCoreApplication::processEvents();

        // Confirm the station's alarms: the open one is confirmed.
        A::ui(w)->tableView->selectRow(0);
        before = lastEventId(db);
        w.on_actionConfirmComp_triggered();
        QCOMPARE(eventsOf(db, comp, before), QStringList{QStringLiteral("7/0/0")});
        QCOMPARE(alarmState(db, comp, 6), 2);
        QCOMPARE(db.scalar(QStringLiteral("select event_processed from event_log where comp_id=? "
                                          "and event_type_id=5 order by event_id desc"),
                           {comp})
                     .toInt(),
                 1);
        QCOMPARE(cellColor(w, 0, 0), QColor(255, 171, 17));
        QCOMPARE(cellColor(w, 0, 4), QColor(255, 171, 17));

        // A pushed answer that keeps the alarm confirmed: only its cell.
        QStandardItem* temperature = model(w)->item(0, 4);
        temperature->setText(QStringLiteral("marked"));
        temperature->setForeground(Qt::blue);
        model(w)->item(0, 0)->setForeground(Qt::blue);
        const QString load = cell(w, 0, 3);
        before = lastEventId(db);
        peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("99"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 4), TConnection::tr("#PARAM_ALARM#"), Long);
        QCOMPARE(cellColor(w, 0, 4), QColor(255, 171, 17));
        QCOMPARE(cellColor(w, 0, 0), QColor(Qt::blue));
        QCOMPARE(cell(w, 0, 3), load);
        QCOMPARE(eventsOf(db, comp, before), QStringList());
        QCOMPARE(peer.count(1), fullRequest ? 3 : 1);
        QCOMPARE(alarmState(db, comp, 6), 2);
        QCOMPARE(boxes.count(), 0);
    }

    void alarmPairs_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("fullRequest");
        QTest::addColumn<int>("course");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL})
            QTest::addRow("%s-reset-beside-alarm", qPrintable(TestDatabase::backendName(b)))
                << b << true << int(ResetBesideAlarm);
        QTest::addRow("sqlite-poll-during-camera-alarm-polls")
            << TestDatabase::SQLite << true << int(PollDuringCameraAlarm);
        QTest::addRow("sqlite-poll-during-camera-alarm-alone")
            << TestDatabase::SQLite << false << int(PollDuringCameraAlarm);
        QTest::addRow("sqlite-confirmed-polls")
            << TestDatabase::SQLite << true << int(ConfirmedThenNormal);
        QTest::addRow("sqlite-confirmed-alone")
            << TestDatabase::SQLite << false << int(ConfirmedThenNormal);
        QTest::addRow("sqlite-second-camera-polls")
            << TestDatabase::SQLite << true << int(SecondCamera);
        QTest::addRow("sqlite-second-camera-alone")
            << TestDatabase::SQLite << false << int(SecondCamera);
        QTest::addRow("sqlite-reset-answered-twice-polls")
            << TestDatabase::SQLite << true << int(ResetAnsweredTwice);
        QTest::addRow("sqlite-reset-answered-twice-alone")
            << TestDatabase::SQLite << false << int(ResetAnsweredTwice);
        QTest::addRow("sqlite-held-poll-fails")
            << TestDatabase::SQLite << true << int(HeldPollFails);
    }

    // Every alarm of a parameter in the log is followed by its reset before
    // the next alarm of it: when another alarm's full poll brings a camera's
    // return (its pushed answer, sent under the poll before, is not taken),
    // when a poll comes while a camera stays lost, when a confirmed alarm is
    // polled and ends, when a second camera is lost beside the first, and
    // when a camera's return is answered twice within one poll.
    void alarmPairs()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, fullRequest);
        QFETCH(int, course);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, fullRequest));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
        TConnection* station = stationOfRow(w, 0);
        const auto idle = [&] { return QTest::qWaitFor([&] { return !station->isBusy(); }, Long); };
        QVERIFY(idle());
        A::ui(w)->tableView->selectRow(0);
        const QString yard = QStringLiteral("Yard");

        switch (course) {
        case ResetBesideAlarm:
            peer.setPollAnswer(17, camerasWith(yard));
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5"), Long);
            QVERIFY(idle());
            // In one moment, as the simulator's incidents come: the processor
            // overheats and Yard is back. The processor's alarm starts a full
            // poll before Yard's answer is read, which then belongs to the
            // poll before; the full poll brings Yard's return.
            peer.setPollAnswer(5, hotProcessor());
            peer.clearPollAnswer(17);
            peer.pushAnswer(5, hotProcessor());
            peer.pushAnswer(17, camerasWith(QString()));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 6), QStringLiteral("5"), Long);
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5 6"), Long);
            QVERIFY(idle());
            // Yard lost once more: a new alarm after its reset.
            peer.setPollAnswer(17, camerasWith(yard));
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5 6 5"), Long);
            QCOMPARE(alarmState(db, comp, 18), 1);
            break;
        case PollDuringCameraAlarm:
            peer.setPollAnswer(17, camerasWith(yard));
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5"), Long);
            QVERIFY(idle());
            // The operator's poll while Yard is still lost, then Yard back.
            w.on_refreshButton_clicked();
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
            QVERIFY(idle());
            peer.clearPollAnswer(17);
            peer.pushAnswer(17, camerasWith(QString()));
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, RESET_ALARM, comp, 18), 1, Long);
            QCOMPARE(pairsOf(db, comp, 18), QStringLiteral("5 6"));
            QCOMPARE(alarmState(db, comp, 18), 0);
            break;
        case ConfirmedThenNormal:
            peer.setPollAnswer(5, hotProcessor());
            peer.pushAnswer(5, hotProcessor());
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 6), QStringLiteral("5"), Long);
            QVERIFY(idle());
            w.on_actionConfirmComp_triggered();
            QCOMPARE(countEvents(db, CONFIRM_ALARM, comp), 1);
            QCOMPARE(alarmState(db, comp, 6), 2);
            // A poll while it is still hot, then the processor cools down.
            w.on_refreshButton_clicked();
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
            QVERIFY(idle());
            peer.clearPollAnswer(5);
            peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("50"), 0));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 6), QStringLiteral("5 6"), Long);
            QCOMPARE(alarmState(db, comp, 6), 0);
            break;
        case SecondCamera: {
            peer.setPollAnswer(17, camerasWith(yard));
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5"), Long);
            QVERIFY(idle());
            // The entrance camera is lost too while Yard still is, then both
            // come back.
            PeerAnswer both = camerasWith(yard);
            both.items[0].value = QStringLiteral("2");
            QCOMPARE(both.items[0].name, QStringLiteral("Entrance"));
            peer.setPollAnswer(17, both);
            peer.pushAnswer(17, both);
            QTRY_COMPARE_WITH_TIMEOUT(station->parameter(18).items.value(0).value, 2, Long);
            QVERIFY(idle());
            peer.clearPollAnswer(17);
            peer.pushAnswer(17, camerasWith(QString()));
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, RESET_ALARM, comp, 18), 1, Long);
            QCOMPARE(pairsOf(db, comp, 18), QStringLiteral("5 6"));
            QCOMPARE(alarmState(db, comp, 18), 0);
            break;
        }
        case ResetAnsweredTwice: {
            peer.setPollAnswer(17, camerasWith(yard));
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5"), Long);
            QVERIFY(idle());
            // Yard comes back while the operator's poll is answered: the
            // station pushes it under the new poll before its answers to the
            // poll, so the push is the poll's answer and the poll's own
            // answer comes outside the count.
            peer.clearPollAnswer(17);
            peer.setHoldingAnswers(true);
            const QString before = peer.currentStamp();
            w.on_refreshButton_clicked();
            QTRY_VERIFY_WITH_TIMEOUT(peer.currentStamp() != before, Long);
            peer.pushAnswer(17, camerasWith(QString()));
            peer.setHoldingAnswers(false);
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
            QVERIFY(idle());
            // Anything later of the station comes after the poll's events.
            peer.pushAnswer(5, hotProcessor());
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 6), QStringLiteral("5"), Long);
            QCOMPARE(pairsOf(db, comp, 18), QStringLiteral("5 6"));
            QCOMPARE(alarmState(db, comp, 18), 0);
            break;
        }
        case HeldPollFails:
            // Yard is lost, and the station answers nothing more: the poll
            // that the alarm started fails, and the alarm is written then.
            peer.setSilent(true);
            peer.pushAnswer(17, camerasWith(yard));
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5"), Long);
            QCOMPARE(db.scalar(QStringLiteral("select event_param_name from event_log where "
                                              "comp_id = ? and event_type_id = 5"),
                               {comp})
                         .toString(),
                     yard);
            QCOMPARE(countEvents(db, CONNECT, comp), 1);
            // Back, Yard found again: the login's poll writes the reset.
            peer.setPollAnswer(17, camerasWith(QString()));
            peer.setSilent(false);
            QTRY_COMPARE_WITH_TIMEOUT(pairsOf(db, comp, 18), QStringLiteral("5 6"), Long);
            QCOMPARE(alarmState(db, comp, 18), 0);
            break;
        default:
            QFAIL("unknown course");
        }
        QCOMPARE(boxes.count(), 0);
    }

    void pollResults_data() { backendRows(); }

    // A completed poll with alarms newly on and others newly off: one event
    // of the pending type, one 5 per new alarm, one 6 per reset, one state
    // id. A failed poll writes nothing but repaints the row.
    void pollResults()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        peer.setPollAnswer(3, PeerAnswer::value(QStringLiteral("99"), 1));
        peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));

        // The first poll: 4, then the alarms of codes 4 and 6, in code order.
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, comp).size(), 4, Long);
        QStringList events = eventsOf(db, comp);
        QCOMPARE(connectEvents(events), 1);
        const QString first = events.value(0).section(QLatin1Char('/'), 2);
        QCOMPARE(events,
                 QStringList({QStringLiteral("4/0/") + first, QStringLiteral("5/4/") + first,
                              QStringLiteral("5/6/") + first}));

        // Load normal again, temperature still hot, the processor fan newly
        // too slow; asked for by the operator.
        peer.setPollAnswer(3, PeerAnswer::value(QStringLiteral("20"), 0));
        peer.setPollAnswer(7, PeerAnswer::value(QStringLiteral("300"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        A::ui(w)->tableView->selectRow(0);
        int before = lastEventId(db);
        w.on_refreshButton_clicked();
        QVERIFY(!A::ui(w)->refreshButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, comp, before).size(), 3, Long);
        events = eventsOf(db, comp, before);
        QCOMPARE(connectEvents(events), 0);
        const QString second = events[0].section(QLatin1Char('/'), 2);
        QVERIFY(second != first);
        QCOMPARE(events,
                 QStringList({QStringLiteral("4/0/") + second, QStringLiteral("5/8/") + second,
                              QStringLiteral("6/4/") + second}));
        QVERIFY(db.scalar(QStringLiteral("select count(*) from state_log where state_id = ?"),
                          {second.toInt()})
                    .toInt() > 0);
        QCOMPARE(alarmState(db, comp, 4), 0);
        QCOMPARE(alarmState(db, comp, 6), 1);
        QCOMPARE(alarmState(db, comp, 8), 1);

        // A poll that is never completed fails with the time-out: nothing is
        // written for it, the row is repainted as the station is dropped.
        peer.setUnanswered(neverAnswered);
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        w.on_refreshButton_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), disconnectedText(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 4), ListWindow::tr("#N/A#"), Long);
        QCOMPARE(countEvents(db, DIAG_REQUEST, comp), 2);
        QCOMPARE(countEvents(db, DISCONNECT, comp), 1);

        // A completed batch after its time-out has no event type left: only
        // its alarm changes are written.
        stationOfRow(w, 0)->setPendingEventType(19);
        TQueryResponses params;
        params[10].present = true;
        params[10].state = AlarmActive;
        w.connectionBatchResponse(0, params, true, TResponseSet());
        QCOMPARE(countEvents(db, ALARM, comp, 10), 1);
        QCOMPARE(countEvents(db, 19), 0);
        QCOMPARE(countEvents(db, DIAG_REQUEST, comp), 2);
        QCOMPARE(boxes.count(), 0);
    }

    void reconnectionAfterDrop_data() { backendRows(); }

    // A station polled well before it drops (the polls' clock runs ten
    // minutes behind): its reconnection carries the snapshot of that poll,
    // yet is dated when it happens, after the disconnection, in the database
    // and in the live view alike; the report counts the station as up again
    // from the reconnection on.
    void reconnectionAfterDrop()
    {
        QFETCH(TestDatabase::Backend, backend);
        TConnection::setPollClockForTests(
            [] { return QDateTime::currentDateTime().addSecs(-600); });
        struct Restore
        {
            ~Restore() { TConnection::setPollClockForTests(nullptr); }
        } restore;
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const QDateTime start =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        const QDateTime polled = QDateTime::fromString(stationOfRow(w, 0)->lastPollTimeText(),
                                                       QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY2(polled < start, qPrintable(polled.toString(Qt::ISODate)));
        // Stored after the station's connection, the poll's event keeps the
        // poll's date: that is more than a poll before the connection, too far
        // to date it at the connection (the readers order by date, then id).
        QCOMPARE(eventDate(db, eventIdOf(db, DIAG_REQUEST, comp)), polled);

        // The station's own ticks from the drop to its next attempt, which the
        // peer sees after the tick that makes it.
        QTimer* clock = stationOfRow(w, 0)->findChild<QTimer*>();
        QVERIFY(clock);
        int ticks = 0;
        int attemptTick = -1;
        QObject::connect(clock, &QTimer::timeout, [&ticks] { ++ticks; });
        QObject::connect(&peer, &StationPeer::clientConnected, [&] {
            if (attemptTick < 0)
                attemptTick = ticks;
        });
        const int before = lastEventId(db);
        peer.closeClient();
        QTRY_VERIFY_WITH_TIMEOUT(eventIdOf(db, CONNECT, comp, before) != 0, Long);
        // One reconnect wait from the drop on, and the drop logged once.
        QVERIFY2(attemptTick >= 20 && attemptTick <= 21, qPrintable(QString::number(attemptTick)));
        QCOMPARE(countEvents(db, DISCONNECT, comp), 1);
        const int drop = eventIdOf(db, DISCONNECT, comp, before);
        const int back = eventIdOf(db, CONNECT, comp, before);
        QVERIFY(drop != 0 && back > drop);
        QVERIFY(
            db.scalar(QStringLiteral("select state_id from event_log where event_id = ?"), {back})
                .toInt() != 0);
        const QDateTime dropDate = eventDate(db, drop);
        const QDateTime backDate = eventDate(db, back);
        QVERIFY2(backDate >= dropDate,
                 qPrintable(backDate.toString(Qt::ISODate) + QLatin1String(" before ") +
                            dropDate.toString(Qt::ISODate)));

        // The live view's rows (or the page's, should it be reloaded) agree.
        auto viewDate = [&](int eventId) {
            QStandardItemModel* events = A::eventModel(w);
            for (int row = 0; row < events->rowCount(); ++row)
                if (events->item(row, 0)->data(Qt::UserRole + 1).toInt() == eventId)
                    return QDateTime::fromString(events->item(row, 1)->text(),
                                                 QStringLiteral("dd.MM.yyyy hh:mm:ss"));
            return QDateTime();
        };
        QTRY_VERIFY_WITH_TIMEOUT(viewDate(back).isValid() && viewDate(drop).isValid(), Long);
        QVERIFY(viewDate(back) >= viewDate(drop));
        // Taken from the same clock a little later than the stored date.
        QVERIFY(viewDate(back) >= backDate);

        // An hour on from the reconnection: down only between the two events.
        const QDateTime firstConnect = eventDate(db, eventIdOf(db, CONNECT, comp));
        const QDateTime end = backDate.addSecs(3600);
        std::vector<sReportRecord> report;
        QVERIFY(A::db(w)->loadReport({stationOfRow(w, 0)}, start, end, report));
        QCOMPARE(report.size(), std::size_t(1));
        QCOMPARE(report[0].errors, 1);
        QCOMPARE(report[0].counts, (std::map<int, int>{{ProblemNoConnection, 1}}));
        auto seconds = [](const sDuration& d) { return qint64(d.days) * 86400 + d.seconds; };
        QCOMPARE(seconds(report[0].emergency), seconds(durationBetween(backDate, dropDate)));
        QCOMPARE(seconds(report[0].work), seconds(durationBetween(end, firstConnect)));
        QCOMPARE(boxes.count(), 0);
    }

    void connectionBeforeItsPoll_data() { backendRows(); }

    // A reconnection whose answers the station holds back until the clock
    // has left the second of its login: the connection is logged before the
    // poll's results and dated no later than them, and after the drop it
    // follows; the report counts the station down between the two.
    void connectionBeforeItsPoll()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const QDateTime start =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);

        const int before = lastEventId(db);
        const int polls = peer.count(48);
        peer.setHoldingAnswers(true);
        peer.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(peer.count(48), polls + 1, Long);
        const QDateTime asked =
            QDateTime::fromString(peer.currentStamp(), QStringLiteral("yyyyMMdd_hhmmsszzz"));
        QVERIFY(asked.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > asked.toSecsSinceEpoch(),
                                 5000);
        peer.setHoldingAnswers(false);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);

        const QStringList events = eventsOf(db, comp, before);
        QStringList types;
        for (const QString& e : events)
            types << e.section(QLatin1Char('/'), 0, 0);
        QCOMPARE(types.mid(0, 3),
                 QStringList({QStringLiteral("9"), QStringLiteral("0"), QStringLiteral("4")}));
        const QDateTime dropDate = eventDate(db, eventIdOf(db, DISCONNECT, comp, before));
        const QDateTime backDate = eventDate(db, eventIdOf(db, CONNECT, comp, before));
        const QDateTime pollDate = eventDate(db, eventIdOf(db, DIAG_REQUEST, comp, before));
        QVERIFY2(dropDate <= backDate && backDate <= pollDate,
                 qPrintable(QStringLiteral("dropped %1, connected %2, polled %3")
                                .arg(dropDate.toString(Qt::ISODate), backDate.toString(Qt::ISODate),
                                     pollDate.toString(Qt::ISODate))));
        QCOMPARE(repeatedConnectionEvent(connectionEventsOf(db, comp)), QString());

        std::vector<sReportRecord> report;
        QVERIFY(A::db(w)->loadReport({stationOfRow(w, 0)}, start, backDate.addSecs(3600), report));
        QCOMPARE(report.size(), std::size_t(1));
        QCOMPARE(report[0].counts, (std::map<int, int>{{ProblemNoConnection, 1}}));
        QCOMPARE(secondsOf(report[0].emergency), secondsOf(durationBetween(backDate, dropDate)));
        QCOMPARE(boxes.count(), 0);
    }

    void closedAsItsLoginIsAccepted_data() { backendRows(); }

    // A reconnection closed from a direct receiver of its login's signal,
    // before any queued receiver could run: its connection and then its
    // disconnection are logged, in that order, and the station, which
    // answers no login after that, is counted down from that disconnection.
    void closedAsItsLoginIsAccepted()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const QDateTime start =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);

        TConnection* station = stationOfRow(w, 0);
        bool armed = true;
        QObject::connect(
            station, &TConnection::connected, station,
            [&] {
                if (!armed)
                    return;
                armed = false;
                peer.setLoginResult(-1);
                station->closeConnection();
            },
            Qt::DirectConnection);
        const int before = lastEventId(db);
        const int attempts = peer.connectionCount();
        peer.closeClient();
        QTRY_VERIFY_WITH_TIMEOUT(!armed, Long);
        // The attempt after that close: whatever the login left queued ran.
        QTRY_COMPARE_WITH_TIMEOUT(peer.connectionCount(), attempts + 2, Long);
        QCoreApplication::processEvents();
        QVERIFY(!station->isConnected(true));

        const QList<int> connection = connectionEventsOf(db, comp);
        QCOMPARE(repeatedConnectionEvent(connection), QString());
        QCOMPARE(connection.mid(connection.size() - 3),
                 QList<int>({DISCONNECT, CONNECT, DISCONNECT}));
        const int firstDrop = eventIdOf(db, DISCONNECT, comp, before);
        const int back = eventIdOf(db, CONNECT, comp, before);
        const int secondDrop = eventIdOf(db, DISCONNECT, comp, back);
        QVERIFY(firstDrop < back && back < secondDrop);
        const QDateTime backDate = eventDate(db, back);
        const QDateTime dropDate = eventDate(db, secondDrop);
        QVERIFY(eventDate(db, firstDrop) <= backDate && backDate <= dropDate);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), disconnectedText(), Long);

        const QDateTime end = dropDate.addSecs(3600);
        std::vector<sReportRecord> report;
        QVERIFY(A::db(w)->loadReport({station}, start, end, report));
        QCOMPARE(report.size(), std::size_t(1));
        QCOMPARE(report[0].counts, (std::map<int, int>{{ProblemNoConnection, 2}}));
        QCOMPARE(secondsOf(report[0].emergency),
                 secondsOf(durationBetween(backDate, eventDate(db, firstDrop))) +
                     secondsOf(durationBetween(end, dropDate)));
        QCOMPARE(boxes.count(), 0);
    }

    // A refused login logs 14 once per run of refusals; stations that cannot
    // be reached show no error box, until the dialog's probe asks for errors.
    void refusedLoginAndUnreachable()
    {
        TConnection::setTickIntervalForTests(100);
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        StationPeer& refusing = peers.add();
        refusing.setLoginResult(5);
        StationPeer& gone = peers.add();
        QVERIFY(registerPeers(db, peers, true));
        gone.shutdown(); // nobody listens there any more
        QVERIFY(registerStations(db.settings(), {[] {
                                     RegisteredStation s;
                                     s.name = QStringLiteral("Nowhere");
                                     s.host = QStringLiteral("no-such-station.invalid");
                                     s.port = 4000;
                                     return s;
                                 }()}));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));

        QTRY_VERIFY_WITH_TIMEOUT(refusing.connectionCount() >= 3, Long);
        QCOMPARE(countEvents(db, AUTH_FAIL, comp), 1);
        QCOMPARE(countEvents(db, AUTH_FAIL), 1);
        QCOMPARE(countEvents(db, CONNECT, comp), 0);

        // Accepted once, then refused again: a new run of refusals.
        refusing.setLoginResult(0);
        QTRY_VERIFY_WITH_TIMEOUT(countEvents(db, CONNECT, comp) >= 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp) >= 1, Long);
        refusing.setLoginResult(5);
        const int connections = refusing.connectionCount();
        refusing.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, AUTH_FAIL, comp), 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(refusing.connectionCount() >= connections + 2, Long);
        QCOMPARE(countEvents(db, AUTH_FAIL, comp), 2);
        QVERIFY(countEvents(db, DISCONNECT, comp) >= 1);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(countEvents(db, CONNECT, compId(db, QStringLiteral("S1"))), 0);
        QCOMPARE(countEvents(db, CONNECT, compId(db, QStringLiteral("Nowhere"))), 0);

        // The dialog's probe reports the refusal, and a host that is not found.
        StationPeer& unknown = peers.add();
        unknown.setLoginResult(5);
        const struct
        {
            QString host;
            quint16 port;
            QString message;
        } probes[] = {
            {QStringLiteral("127.0.0.1"), unknown.port(),
             TConnection::tr("#ERROR_AUTHORIZATION_FAILED#")},
            {QStringLiteral("no-such-station.invalid"), 4001,
             TConnection::tr("#ERROR_HOST_NOT_FOUND#")},
        };
        for (const auto& probe : probes) {
            const int seen = boxes.count();
            Script script;
            script.add("page 1 shows",
                       probeFromPageOne(QStringLiteral("Probe"), probe.host, probe.port));
            script.add("the error box", [&] { return boxes.count() > seen; });
            script.add("back on page 1", [&] {
                AddCompDialog* d = openDialog();
                if (!d || !buttons(d)->button(QDialogButtonBox::Ok)->isEnabled())
                    return false;
                d->reject();
                return true;
            });
            script.start();
            w.on_actionAddComp_triggered();
            QVERIFY2(script.done(), qPrintable(script.failure()));
            QCOMPARE(boxes.count(), seen + 1);
            QCOMPARE(boxes.titles.last(), ListWindow::tr("#ERROR#"));
            QCOMPARE(boxes.texts.last(), QStringLiteral("Probe: ") + probe.message);
        }
        QCOMPARE(model(w)->rowCount(), 3);
        QCOMPARE(A::connections(w).size(), size_t(3));
    }

    // An error box that the operator leaves open holds no station up: while
    // the box of a probe's refused login is open, another station's pushed
    // alarm is stored, and its keepalives are answered for longer than a
    // poll's time-out without its connection being dropped.
    void errorBoxHoldsNoStation()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        StationPeer& watched = peers.add();
        QVERIFY(registerPeers(db, peers, false));
        StationPeer& refusing = peers.add(); // the probe's station, not stored
        refusing.setLoginResult(5);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);

        QPointer<QMessageBox> box;
        int keepalives = 0;
        Script script;
        script.add("page 1 shows", probeFromPageOne(QStringLiteral("Probe"),
                                                    QStringLiteral("127.0.0.1"), refusing.port()));
        script.add("the error box opens", [&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return false;
            keepalives = watched.count(50);
            watched.pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
            return true;
        });
        script.add("the push is stored while the box is open",
                   [&] { return box && countEvents(db, ALARM, comp, 6) == 1; });
        script.add("two keepalives while the box is open",
                   [&] { return box && watched.count(50) >= keepalives + 2; });
        script.add("the box is closed", [&] {
            if (!box)
                return false;
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        script.add("back on page 1", [&] {
            AddCompDialog* d = openDialog();
            if (!d || !buttons(d)->button(QDialogButtonBox::Ok)->isEnabled())
                return false;
            d->reject();
            return true;
        });
        // A failed step closes only the box: the dialog is closed here then.
        QTimer rescue;
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            if (!script.failure().isEmpty())
                if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                    modal->reject();
        });
        rescue.start(100);
        script.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(script.done(), qPrintable(script.failure()));
        QCOMPARE(countEvents(db, DISCONNECT, comp), 0);
        QVERIFY(stationOfRow(w, 0)->isConnected(true));
    }

    // A station being added is none of the console's stations before it is
    // saved: what it reports while the dialog probes it and shows page 2 (a
    // refused login, pushed answers, error-log entries) writes no event,
    // paints no row and is not counted. After a cancel, the next add lands
    // on the row below the stored stations.
    void unsavedStationStaysOut()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        peers.add();
        peers.add();
        QVERIFY(registerPeers(db, peers, false));
        StationPeer& added = peers.add(); // the station being added, not stored
        added.setLoginResult(5);
        const QStringList defaults{QStringLiteral("90"),         QStringLiteral("75"),
                                   QStringLiteral("1000"),       QStringLiteral("55"),
                                   QStringLiteral("500"),        QStringLiteral("55"),
                                   QStringLiteral("2147483648"), QStringLiteral("30000"),
                                   QStringLiteral("60000"),      QStringLiteral("45000")};
        // While the probe waits for the defaults: an alarm and an error-log entry.
        connect(&added, &StationPeer::requestReceived, this, [&](const PeerRequest& r) {
            if (r.fn != 44)
                return;
            added.pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
            PeerItem entry;
            entry.name = QStringLiteral("Disk D: read error");
            const QDateTime when = QDateTime::currentDateTime().addSecs(-60);
            entry.date = when.toString(QStringLiteral("dd:MM:yyyy"));
            entry.time = when.toString(QStringLiteral("hh:mm:ss"));
            added.sendHistory({entry});
        });
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        for (const char* name : {"S0", "S1"})
            QTRY_COMPARE_WITH_TIMEOUT(
                countEvents(db, DIAG_REQUEST, compId(db, QLatin1String(name))), 1, Long);
        auto statistics = [&] {
            w.OnlineStatsTimerTick();
            Ui_ListWindow* ui = A::ui(w);
            QStringList texts;
            for (QLabel* label :
                 {ui->statsAllCompsLbl, ui->statsNotConfigLbl, ui->statsNotConnectedLbl,
                  ui->statsCompsOkLbl, ui->statsCompsAlarmLbl, ui->statsConfirmedLbl})
                texts << label->text();
            return texts.join(QLatin1Char(' '));
        };
        QTRY_COMPARE_WITH_TIMEOUT(statistics(), QStringLiteral("2 0 0 2 0 0"), Long);
        const QStringList systemEvents = eventsOf(db, 0);

        QString countedOnPageTwo;
        Script cancelled;
        cancelled.add("page 1 shows", probeFromPageOne(QStringLiteral("Added"),
                                                       QStringLiteral("127.0.0.1"), added.port()));
        cancelled.add("the refusal's box", [&] { return boxes.count() == 1; });
        cancelled.add("back on page 1, probed again", [&] {
            AddCompDialog* d = openDialog();
            if (!d || !buttons(d)->button(QDialogButtonBox::Ok)->isEnabled() || onParametersPage(d))
                return false;
            added.setLoginResult(0);
            added.setDefaults(defaults);
            buttons(d)->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        cancelled.add("page 2; a push", [&] {
            if (!onParametersPage(openDialog()))
                return false;
            added.pushAnswer(7, PeerAnswer::value(QStringLiteral("300"), 1));
            return true;
        });
        cancelled.add("every push taken in by the station", [&] {
            const TConnection* station = A::connections(w).back();
            if (station->parameter(6).state != AlarmActive ||
                station->parameter(8).state != AlarmActive)
                return false;
            countedOnPageTwo = statistics();
            return true;
        });
        cancelled.add("cancelled on page 2", [&] {
            buttons(openDialog())->button(QDialogButtonBox::Cancel)->click();
            return true;
        });
        cancelled.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(cancelled.done(), qPrintable(cancelled.failure()));
        QCoreApplication::processEvents();

        QCOMPARE(countedOnPageTwo, QStringLiteral("2 0 0 2 0 0"));
        QCOMPARE(eventsOf(db, 0), systemEvents);
        QCOMPARE(model(w)->rowCount(), 2);
        QCOMPARE(inconsistency(w), QString());
        QCOMPARE(boxes.count(), 1);

        // Added for real: the row below the two stored stations.
        Script saved;
        saved.add("page 1 shows", probeFromPageOne(QStringLiteral("Added"),
                                                   QStringLiteral("127.0.0.1"), added.port()));
        saved.add("page 2", [&] {
            AddCompDialog* d = openDialog();
            if (!onParametersPage(d))
                return false;
            buttons(d)->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        saved.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(saved.done(), qPrintable(saved.failure()));
        QCOMPARE(model(w)->rowCount(), 3);
        QCOMPARE(cell(w, 2, 0), QStringLiteral("Added"));
        QCOMPARE(inconsistency(w), QString());
        const int comp = compId(db, QStringLiteral("Added"));
        QVERIFY(comp > 0);
        QCOMPARE(eventsOf(db, comp).value(0), QStringLiteral("1/0/0"));
        QCOMPARE(eventsOf(db, 0), systemEvents);
        QCOMPARE(boxes.count(), 1);
    }

    // An alarm that begins while a new station's page 2 shows is logged
    // nowhere then; once the station is saved it is news: the first poll
    // logs it under the new key, once, while the station goes on reporting it.
    void alarmOnPageTwoLoggedOnSave()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        StationPeer& added = peers.add(); // the station being added
        added.setDefaults({QStringLiteral("90"), QStringLiteral("75"), QStringLiteral("1000"),
                           QStringLiteral("55"), QStringLiteral("500"), QStringLiteral("55"),
                           QStringLiteral("2147483648"), QStringLiteral("30000"),
                           QStringLiteral("60000"), QStringLiteral("45000")});
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;

        Script script;
        script.add("page 1 shows", probeFromPageOne(QStringLiteral("Added"),
                                                    QStringLiteral("127.0.0.1"), added.port()));
        script.add("page 2; the processor overheats", [&] {
            if (!onParametersPage(openDialog()))
                return false;
            added.setPollAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
            added.pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
            return true;
        });
        script.add("the station took the alarm in; saved", [&] {
            if (A::connections(w).back()->parameter(6).state != AlarmActive)
                return false;
            buttons(openDialog())->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        script.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(script.done(), qPrintable(script.failure()));
        const int comp = compId(db, QStringLiteral("Added"));
        QVERIFY(comp > 0);

        // The poll that follows the save: its event (4) and the alarm (5),
        // with one state id.
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_COMPARE(countEvents(db, ALARM, comp, 6), 1);
        const QStringList events = eventsOf(db, comp);
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0], QStringLiteral("1/0/0"));
        const QString stateId = events[1].section(QLatin1Char('/'), 2);
        QCOMPARE(events.mid(1),
                 QStringList({QStringLiteral("4/0/") + stateId, QStringLiteral("5/6/") + stateId}));
        QCOMPARE(alarmState(db, comp, 6), 1);
        QCOMPARE(countEvents(db, ALARM), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 0, 0), QColor(255, 62, 26), Long);
        QCOMPARE(boxes.count(), 0);
    }

    void deleteWhilePushing_data() { backendRows(); }

    // Deleting a middle row while every station keeps pushing: the ids, the
    // list indexes in role 257 and the two lists stay consistent, and every
    // remaining station's answers keep landing on its own row.
    void deleteWhilePushing()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        for (int i = 0; i < 5; ++i) {
            StationPeer& peer = peers.add();
            const QString name = QStringLiteral("S%1").arg(i);
            // The version column shows the pushing station's name.
            peer.setPushAnswer(1, [name](qint64 n) {
                PeerAnswer answer;
                answer.alarm = 0;
                PeerItem item;
                item.ocv = name + QLatin1Char('#') + QString::number(n);
                answer.items << item;
                return answer;
            });
        }
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        for (int i = 0; i < 5; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(
                countEvents(db, DIAG_REQUEST, compId(db, QStringLiteral("S%1").arg(i))), 1, Long);
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i].startPushing(5);

        // Watches every row as the answers land.
        QStringList misplaced;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            for (int row = 0; row < model(w)->rowCount(); ++row) {
                const QString version = cell(w, row, 15);
                if (version.contains(QLatin1Char('#')) &&
                    version.section(QLatin1Char('#'), 0, 0) != cell(w, row, 0))
                    misplaced
                        << QStringLiteral("row %1 (%2): %3").arg(row).arg(cell(w, row, 0), version);
            }
        });
        sampler.start(2);
        auto pushedTo = [&](int row) {
            return cell(w, row, 15).section(QLatin1Char('#'), 1).toLongLong();
        };
        for (int row = 0; row < 5; ++row)
            QTRY_VERIFY_WITH_TIMEOUT(pushedTo(row) > 0, Long);

        // No keeps everything.
        A::ui(w)->tableView->selectRow(2);
        boxes.answerNext(QMessageBox::No);
        w.on_actionDelComp_triggered();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.texts.last(),
                 ListWindow::tr("#CONFIRM_DELETE_COMPUTER_%1#").arg(QStringLiteral("S2")));
        QCOMPARE(model(w)->rowCount(), 5);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 5);

        // Yes deletes the middle row.
        const int doomed = compId(db, QStringLiteral("S2"));
        A::ui(w)->tableView->selectRow(2);
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(inconsistency(w), QString());
        QStringList names;
        for (int row = 0; row < model(w)->rowCount(); ++row)
            names << cell(w, row, 0) + QLatin1Char('@') + QString::number(rowIndex(w, row));
        // The last station took the freed list index.
        QCOMPARE(names, QStringList({QStringLiteral("S0@0"), QStringLiteral("S1@1"),
                                     QStringLiteral("S3@3"), QStringLiteral("S4@2")}));
        // The row that took the deleted row's place is selected.
        QCOMPARE(A::ui(w)->tableView->selectionModel()->selectedRows(0).value(0).row(), 2);

        // Everything of the deleted station is gone but its deletion event.
        for (const char* table :
             {"computers", "computer_alarms", "computer_parameters", "state_log"})
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from %1 where comp_id = ?")
                                   .arg(QLatin1String(table)),
                               {doomed})
                         .toInt(),
                     0);
        QCOMPARE(eventsOf(db, doomed), QStringList{QStringLiteral("3/0/0")});

        // The remaining stations keep landing on their own rows.
        std::vector<qint64> seen;
        for (int row = 0; row < 4; ++row)
            seen.push_back(pushedTo(row));
        for (int row = 0; row < 4; ++row)
            QTRY_VERIFY_WITH_TIMEOUT(pushedTo(row) > seen[size_t(row)] + 20, Long);

        // An alarm of the station that moved is written for it and colours
        // its own row alone.
        const int moved = compId(db, QStringLiteral("S4"));
        peers[4].pushAnswer(5, PeerAnswer::value(QStringLiteral("96"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ALARM, moved, 6), 1, Long);
        QCOMPARE(countEvents(db, ALARM), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cellColor(w, 3, 0), QColor(255, 62, 26), Long);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(cellColor(w, row, 0), QColor(200, 200, 200));

        // Deleting the last row needs no renumbering.
        A::ui(w)->tableView->selectRow(3);
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        QCOMPARE(inconsistency(w), QString());
        QCOMPARE(model(w)->rowCount(), 3);
        for (int row = 0; row < 3; ++row)
            seen[size_t(row)] = pushedTo(row);
        for (int row = 0; row < 3; ++row)
            QTRY_VERIFY_WITH_TIMEOUT(pushedTo(row) > seen[size_t(row)] + 20, Long);

        sampler.stop();
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.mid(0, 5).join(QLatin1String("; "))));
        QCOMPARE(boxes.count(), 3);
    }

    // An answer whose station was renumbered by a deletion after the parse
    // thread had looked it up under its old id still reaches the station's
    // own row at once, not with the station's next answer.
    void answerAcrossRenumbering()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        for (int i = 0; i < 3; ++i)
            peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(
                countEvents(db, DIAG_REQUEST, compId(db, QStringLiteral("S%1").arg(i))), 1, Long);
        TConnection* moved = stationOfRow(w, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!moved->isBusy(), Long);
        QCoreApplication::processEvents();
        StationPendingBuffer* buffer = A::pendingBuffers(w)[size_t(rowIndex(w, 2))];
        QCOMPARE(buffer->connection, moved);

        A::ui(w)->tableView->selectRow(0);
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        QCOMPARE(inconsistency(w), QString());
        QCOMPARE(moved->id(), 1);

        sResponse alarm(6);
        alarm.present = true;
        alarm.state = AlarmActive;
        alarm.setText(QStringLiteral("#PARAM_ALARM#"));
        QVERIFY(cell(w, 1, 4) != TConnection::tr("#PARAM_ALARM#"));
        A::stationResponse(w, buffer, 2, 6, alarm);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 1, 4), TConnection::tr("#PARAM_ALARM#"), Long);
        QCOMPARE(cellColor(w, 1, 0), QColor(255, 62, 26));
        QCOMPARE(countEvents(db, ALARM, compId(db, QStringLiteral("S2")), 6), 1);
    }

    // The live view dates a station's event as its row is stored, also when
    // the window shows it in a later second than the one it was written in.
    void liveEventDatedAsStored()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const int comp = compId(db, QStringLiteral("S0"));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        TConnection* station = stationOfRow(w, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!station->isBusy(), Long);
        QCoreApplication::processEvents();
        StationPendingBuffer* buffer = A::pendingBuffers(w)[size_t(rowIndex(w, 0))];
        const int before = lastEventId(db);

        sResponse alarm(6);
        alarm.present = true;
        alarm.state = AlarmActive;
        alarm.setText(QStringLiteral("#PARAM_ALARM#"));
        A::stationResponse(w, buffer, station->id(), 6, alarm);
        // The window shows it once its loop runs: here in the next second.
        const QTime written = QTime::currentTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(1050 - written.msec()));
        QTRY_VERIFY_WITH_TIMEOUT(eventIdOf(db, ALARM, comp, before) > 0, Long);
        const int id = eventIdOf(db, ALARM, comp, before);
        QStandardItemModel* events = A::eventModel(w);
        const auto shown = [&]() -> QString {
            for (int row = 0; row < events->rowCount(); ++row) {
                const QStandardItem* first = events->item(row, 0);
                // Shown without an id while it was kept.
                const int rowId = first ? first->data(Qt::UserRole + 1).toInt() : -1;
                if (first && (rowId == id || rowId == 0) && first->text() == station->name() &&
                    events->item(row, 1))
                    return events->item(row, 1)->text();
            }
            return QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!shown().isEmpty(), Long);
        QCOMPARE(shown(), eventDate(db, id).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    }

    // The database lost for a while: one error box for the outage, the
    // stations are watched on, and what happens after the server is back is
    // stored.
    void databaseOutage()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        const QString ctl = qEnvironmentVariable("QUORVANE_TEST_PG_CTL");
        if (ctl.isEmpty())
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        auto control = [&](const char* command) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(ctl, {QLatin1String(command)});
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
                   p.exitCode() == 0;
        };
        Peers peers;
        for (int i = 0; i < 2; ++i) {
            StationPeer& peer = peers.add();
            peer.setPushAnswer(1, [](qint64 n) {
                PeerAnswer answer;
                answer.alarm = 0;
                PeerItem item;
                item.ocv = QStringLiteral("v%1").arg(n);
                answer.items << item;
                return answer;
            });
        }
        QVERIFY(registerPeers(db, peers, false));
        const int s0 = compId(db, QStringLiteral("S0"));
        const int s1 = compId(db, QStringLiteral("S1"));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, s0), 1, Long);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, s1), 1, Long);
        for (size_t i = 0; i < peers.size(); ++i)
            peers[i].startPushing(50);
        const int atStop = lastEventId(db);
        db.closeConnection();

        QVERIFY(control("stop"));
        // Alarms and resets while the server is away.
        peers[0].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(A::db(w)->isFailed(), Long);
        for (int i = 0; i < 3; ++i) {
            peers[0].pushAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
            peers[1].pushAnswer(7, PeerAnswer::value(QStringLiteral("100"), 1));
            peers[0].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
            peers[1].pushAnswer(7, PeerAnswer::value(QStringLiteral("2000"), 0));
        }
        // Taken in and shown, though nothing could be written.
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 4), TConnection::tr("#PARAM_ALARM#"), Long);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, Long);
        QCOMPARE(boxes.texts.value(0), TDBConnection::tr("#ERROR_DB#"));
        // Watched on: the pushes keep reaching the rows.
        const qint64 during = cell(w, 1, 15).mid(1).toLongLong();
        QTRY_VERIFY_WITH_TIMEOUT(cell(w, 1, 15).mid(1).toLongLong() > during + 10, Long);
        QCOMPARE(cell(w, 0, 1), connectedText());

        QVERIFY(control("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!A::db(w)->isFailed(), Long);
        // Kept while it was away, and written first, in order.
        QTRY_COMPARE_WITH_TIMEOUT(A::db(w)->keptEvents(), 0, Long);
        const QString alarm = QStringLiteral("5/6/0");
        const QString reset = QStringLiteral("6/6/0");
        QCOMPARE(eventsOf(db, s0, atStop),
                 (QStringList{alarm, reset, alarm, reset, alarm, reset, alarm}));
        const QString fan = QStringLiteral("5/8/0");
        const QString fanEnd = QStringLiteral("6/8/0");
        QCOMPARE(eventsOf(db, s1, atStop), (QStringList{fan, fanEnd, fan, fanEnd, fan, fanEnd}));
        const int before = lastEventId(db);
        peers[0].pushAnswer(5, PeerAnswer::value(QStringLiteral("44"), 0));
        peers[0].pushAnswer(5, PeerAnswer::value(QStringLiteral("96"), 1));
        peers[1].pushAnswer(9, PeerAnswer::value(QStringLiteral("70"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, s0, before),
                                  QStringList({QStringLiteral("6/6/0"), QStringLiteral("5/6/0")}),
                                  Long);
        QTRY_COMPARE_WITH_TIMEOUT(eventsOf(db, s1, before), QStringList{QStringLiteral("5/10/0")},
                                  Long);
        QCOMPARE(alarmState(db, s0, 6), 1);
        QCOMPARE(boxes.count(), 1);
    }

    // The status bar lists the logged-in stations whose poll is under way;
    // the about box.
    void statusBarAndAbout()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        peers.add();                              // S0 answers everything
        peers.add().setUnanswered(neverAnswered); // S1
        peers.add().setUnanswered(neverAnswered); // S2
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        QStatusBar* bar = w.statusBar();

        const QString awaiting = QRegularExpression::escape(ListWindow::tr("#AWAITING_RESPONSE#"));
        const QRegularExpression both(QStringLiteral("^") + awaiting +
                                      QStringLiteral("S1 - [0-9]{1,2}%; S2 - [0-9]{1,2}%$"));
        QTRY_VERIFY2_WITH_TIMEOUT(both.match(bar->currentMessage()).hasMatch(),
                                  qPrintable(bar->currentMessage()), Long);
        // Above 100 clears it.
        w.connectionTimerProgress(101);
        QCOMPARE(bar->currentMessage(), QString());

        // Once every poll is done, nothing is awaited.
        peers[1].setUnanswered({});
        peers[2].setUnanswered({});
        QTRY_VERIFY_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST) == 3, Long);
        QTRY_COMPARE_WITH_TIMEOUT(bar->currentMessage(), QString(), Long);
        QCOMPARE(boxes.count(), 0);

        w.on_actionAbout_triggered();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.titles.last(), QStringLiteral("О программе"));
        QVERIFY2(boxes.texts.last().contains(QStringLiteral("Quorvane Oculane")),
                 qPrintable(boxes.texts.last()));
        QVERIFY2(boxes.texts.last().endsWith(QStringLiteral("1.1.0.7129")),
                 qPrintable(boxes.texts.last()));
    }

    void errorLog_data() { backendRows(); }

    // Error-log entries become events 10, move the stored history cursor and,
    // for a changed configuration, make the window ask for a full poll.
    void errorLog()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, true));
        const auto window = openWindow(db);
        QVERIFY(window);
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        auto cursor = [&] {
            return db
                .scalar(QStringLiteral("select comp_param_value from computer_parameters where "
                                       "comp_id = ? and comp_param_fn = 23 and "
                                       "comp_param_number = 0"),
                        {comp})
                .toLongLong();
        };

        const QDateTime at(QDate::currentDate().addDays(-1), QTime(10, 0, 0));
        auto entry = [](const QString& text, const QDateTime& when) {
            PeerItem item;
            item.name = text;
            item.date = when.toString(QStringLiteral("dd:MM:yyyy"));
            item.time = when.toString(QStringLiteral("hh:mm:ss"));
            return item;
        };
        peer.sendHistory({entry(QStringLiteral("Disk D: read error"), at.addSecs(-60)),
                          entry(QStringLiteral("Camera 3 lost"), at),
                          entry(QStringLiteral("Archive restarted"), at.addSecs(-120))});
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ERROR_LOG, comp), 3, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), at.toSecsSinceEpoch() + 1, Long);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = 10 and event_param_name = ?"),
                           {comp, QStringLiteral("Camera 3 lost")})
                     .toInt(),
                 1);
        QCOMPARE(peer.count(1), 1);

        // A changed configuration: a full poll.
        peer.sendHistory(
            {entry(QStringLiteral("Configuration of computers changed"), at.addSecs(30))});
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ERROR_LOG, comp), 4, Long);
        QTRY_COMPARE_WITH_TIMEOUT(peer.count(1), 2, Long);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
        QCOMPARE(cursor(), at.toSecsSinceEpoch() + 31);

        // The same line twice in one second, and once more in it after the
        // answer: the next answer brings the second whole. All three are
        // stored, once each.
        const PeerItem line = entry(QStringLiteral("Disk E: read error"), at.addSecs(40));
        peer.sendHistory({line, line});
        peer.sendHistory({line, line, line});
        const auto lines = [&] {
            return db
                .scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                       "event_type_id = 10 and event_param_name = ?"),
                        {comp, QStringLiteral("Disk E: read error")})
                .toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(lines(), 3, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), at.toSecsSinceEpoch() + 41, Long);
        // Nothing more comes of a repeat.
        peer.sendHistory(
            {line, line, line, entry(QStringLiteral("Archive restarted"), at.addSecs(50))});
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), at.toSecsSinceEpoch() + 51, Long);
        QCOMPARE(lines(), 3);
        QCOMPARE(countEvents(db, ERROR_LOG, comp), 8);

        // An answer of repeats alone is still an answer of the error log:
        // its parameter's event is written, and no entry again.
        const auto answered = [&] {
            return countEvents(db, ALARM, comp, CodeErrorLog) +
                   countEvents(db, RESET_ALARM, comp, CodeErrorLog);
        };
        const int before = answered();
        peer.sendHistory({line, line, line});
        QTRY_COMPARE_WITH_TIMEOUT(answered(), before + 1, Long);
        QCOMPARE(lines(), 3);
        QCOMPARE(countEvents(db, ERROR_LOG, comp), 8);
    }

    // Signals and calls for a station id that names no station: every slot
    // ends without effect, on the GUI thread and on another one, and the
    // queued ones reach the event loop without an exception.
    void goneStation()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        QCoreApplication::processEvents();

        QString thrown;
        try {
            w.pendingBufferById(7);
        } catch (const std::invalid_argument& e) {
            thrown = QString::fromLatin1(e.what());
        }
        QCOMPARE(thrown, QStringLiteral("Computer not found."));
        QVERIFY(w.pendingBufferById(0)->connection == stationOfRow(w, 0));

        sResponse alarm(6);
        alarm.present = true;
        alarm.state = AlarmActive;
        TQueryResponses params;
        params[6] = alarm;
        sResponse entry(24);
        sResponseItem item;
        item.text = QStringLiteral("Configuration of computers changed");
        item.when = QDateTime::currentDateTime();
        entry.items << item;
        const QStringList row = [&] {
            QStringList cells;
            for (int c = 0; c < model(w)->columnCount(); ++c)
                cells << cell(w, 0, c);
            return cells;
        }();
        const int before = lastEventId(db);
        const int requests = peers[0].count(1);

        auto parseThreadSlots = [&](int id) {
            w.connectionResponse(id, 6, alarm);
            w.connectionBatchResponse(id, params, true, TResponseSet());
            w.connectionBatchResponse(id, params, true, TResponseSet{6});
            w.connectionErrorLogEntry(id, comp, entry, 1000);
            w.connectionClosed(id);
        };
        bool escaped = false;
        std::thread parseThread([&] {
            try {
                parseThreadSlots(7);
            } catch (...) {
                escaped = true;
            }
        });
        parseThread.join();
        QVERIFY(!escaped);
        parseThreadSlots(-1);
        w.connectionEstablished(7, 1);
        w.authorizationFailure(7);
        w.connectionBatchResponseGui(7, true, false);
        w.connectionResponseUI(7);
        emit w.connectionResponseCompleted(7);
        emit w.signalConnectionBatchResponseGui(7, true, false);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();

        QCOMPARE(lastEventId(db), before);
        // The history cursor was not moved.
        QVERIFY(db.scalar(QStringLiteral("select comp_param_value from computer_parameters "
                                         "where comp_id = ? and comp_param_fn = 23"),
                          {comp})
                    .toLongLong() != 1000);
        QStringList after;
        for (int c = 0; c < model(w)->columnCount(); ++c)
            after << cell(w, 0, c);
        QCOMPARE(after, row);
        QCOMPARE(peers[0].count(1), requests);
        QCOMPARE(boxes.count(), 0);
    }

    // A disconnect and a full poll caused off the GUI thread (as the parse
    // thread causes them): the row, the event view and the socket change on
    // the GUI thread only.
    void parseThreadHandOver()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        StationPeer& peer = peers.add();
        QVERIFY(registerPeers(db, peers, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        QCoreApplication::processEvents();

        // Every change of the two models, and Qt's own complaints about
        // objects used from a foreign thread, are watched.
        QThread* gui = QThread::currentThread();
        std::atomic<int> foreignChanges{0};
        bool shownDisconnected = false;
        auto watch = [&](QAbstractItemModel* m) {
            connect(
                m, &QAbstractItemModel::dataChanged, this,
                [&, m](const QModelIndex& from, const QModelIndex&) {
                    if (QThread::currentThread() != gui)
                        ++foreignChanges;
                    else if (m == model(w) && from.row() == 0 &&
                             cell(w, 0, 1) == disconnectedText())
                        shownDisconnected = true;
                },
                Qt::DirectConnection);
            connect(
                m, &QAbstractItemModel::rowsInserted, this,
                [&] {
                    if (QThread::currentThread() != gui)
                        ++foreignChanges;
                },
                Qt::DirectConnection);
        };
        watch(model(w));
        watch(A::eventModel(w));
        static std::atomic<int> threadWarnings;
        threadWarnings = 0;
        static QtMessageHandler previous;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (text.contains(QLatin1String("thread")))
                    ++threadWarnings;
                previous(type, context, text);
            });

        sResponse entry(24);
        sResponseItem item;
        item.text = QStringLiteral("Configuration of computers changed");
        item.when = QDateTime::currentDateTime().addSecs(-60);
        entry.items << item;
        const int polls = peer.count(1);
        std::thread parseThread([&] {
            w.connectionClosed(0);
            w.connectionErrorLogEntry(0, comp, entry, 1000);
        });
        parseThread.join();

        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DISCONNECT, comp), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(shownDisconnected, Long);
        QCOMPARE(countEvents(db, ERROR_LOG, comp), 1);
        // The full poll went out over the station's socket.
        QTRY_COMPARE_WITH_TIMEOUT(peer.count(1), polls + 1, Long);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
        qInstallMessageHandler(previous);
        QCOMPARE(foreignChanges.load(), 0);
        QCOMPARE(threadWarnings.load(), 0);
        QCOMPARE(boxes.count(), 0);
    }

    // The selected station's panel: a pushed alarm titles it with the
    // (cut) name and the current time and shows the value; a completed poll
    // titles it with the poll's time and enables the refresh button again.
    void selectedStationPanel()
    {
        TestDatabase db(TestDatabase::SQLite);
        Peers peers;
        StationPeer& peer = peers.add();
        RegisteredStation s;
        s.name = QStringLiteral("North gate loading dock camera1"); // 31 characters
        s.port = peer.port();
        s.fullRequestOnAlarm = false;
        QVERIFY(registerStations(db.settings(), {s}));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        Ui_ListWindow* ui = A::ui(w);
        const int comp = compId(db, s.name);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        QCoreApplication::processEvents();
        ui->tableView->selectRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(ui->refreshButton->isEnabled(), Long);

        const QString cut = QStringLiteral("North gate loading dock cam...");
        const QString timePattern =
            QStringLiteral("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
        const QRegularExpression liveTitle(
            QStringLiteral("^") +
            QRegularExpression::escape(
                ListWindow::tr("#EQUIPMENT_%1_%2#").arg(cut, QStringLiteral("T")))
                .replace(QStringLiteral("T"), timePattern) +
            QStringLiteral("$"));
        QVERIFY(liveTitle.isValid());
        ui->compGroupBox->setTitle(QString());
        const QDateTime pushed = QDateTime::currentDateTime();
        peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
        QTRY_VERIFY2_WITH_TIMEOUT(liveTitle.match(ui->compGroupBox->title()).hasMatch(),
                                  qPrintable(ui->compGroupBox->title()), Long);
        const QDateTime shown = QDateTime::fromString(ui->compGroupBox->title().right(19),
                                                      QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        QVERIFY(qAbs(shown.secsTo(pushed)) < 120);
        QTRY_COMPARE_WITH_TIMEOUT(ui->eqProcTempLabel->text(), QStringLiteral("97"), Long);
        QCOMPARE(countEvents(db, ALARM, comp, 6), 1);

        // Fresh data: the button is off until the poll is done.
        w.on_refreshButton_clicked();
        QVERIFY(!ui->refreshButton->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(ui->refreshButton->isEnabled(), Long);
        QCOMPARE(
            ui->compGroupBox->title(),
            ListWindow::tr("#EQUIPMENT_%1_%2#").arg(cut, stationOfRow(w, 0)->lastPollTimeText()));
        QCOMPARE(boxes.count(), 0);
    }

    void configureStation_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("wasMonitored");
        QTest::addColumn<bool>("stopMonitoring"); // page 2's Stop monitoring, else its OK
        QTest::addColumn<QStringList>("events");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            const QString name = TestDatabase::backendName(b);
            QTest::addRow("%s-monitored", qPrintable(name))
                << b << true << false << QStringList{QStringLiteral("2/0/0")};
            QTest::addRow("%s-enabled", qPrintable(name))
                << b << false << false
                << QStringList({QStringLiteral("11/0/0"), QStringLiteral("2/0/0")});
            QTest::addRow("%s-stopped", qPrintable(name))
                << b << true << true << QStringList{QStringLiteral("8/0/0")};
        }
    }

    // Configuring a station through the dialog: renamed and stored, the
    // events of its change of monitoring, its row rewritten, and a poll at
    // once while it is monitored.
    void configureStation()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, wasMonitored);
        QFETCH(bool, stopMonitoring);
        QFETCH(QStringList, events);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        peer.setDefaults({QStringLiteral("90"), QStringLiteral("75"), QStringLiteral("1000"),
                          QStringLiteral("55"), QStringLiteral("500"), QStringLiteral("55"),
                          QStringLiteral("2147483648"), QStringLiteral("30000"),
                          QStringLiteral("60000"), QStringLiteral("45000")});
        RegisteredStation s;
        s.name = QStringLiteral("S0");
        s.port = peer.port();
        s.monitored = wasMonitored;
        QVERIFY(registerStations(db.settings(), {s}));
        const int comp = compId(db, QStringLiteral("S0"));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        if (wasMonitored) {
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
            QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isBusy(), Long);
        }
        const bool monitoredNow = !stopMonitoring;
        const int before = lastEventId(db);

        Script script;
        if (!wasMonitored)
            script.add("page 1, probed", [&] {
                AddCompDialog* d = openDialog();
                if (!d || onParametersPage(d))
                    return false;
                buttons(d)->button(QDialogButtonBox::Ok)->click();
                return true;
            });
        script.add("page 2", [&] {
            AddCompDialog* d = openDialog();
            if (!onParametersPage(d))
                return false;
            auto* name = dialogChild<QLineEdit>(d, "compNameEdit");
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("Renamed"));
            if (stopMonitoring)
                applyRoleButton(d)->click();
            else
                buttons(d)->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        script.start();
        A::ui(w)->tableView->selectRow(0);
        const int polls = peer.count(1);
        w.on_actionConfigComp_triggered();
        QVERIFY2(script.done(), qPrintable(script.failure()));

        // The connection's own events (the poll's 0, a 9 of the closed
        // probe or connection) come from its signals; the action's are these.
        QStringList written = eventsOf(db, comp, before);
        written.erase(std::remove_if(written.begin(), written.end(),
                                     [](const QString& e) {
                                         return e.startsWith(QLatin1String("0/")) ||
                                                e.startsWith(QLatin1String("9/"));
                                     }),
                      written.end());
        QCOMPARE(written.mid(0, events.size()), events);
        QCOMPARE(
            db.scalar(QStringLiteral("select comp_name from computers where comp_id = ?"), {comp})
                .toString(),
            QStringLiteral("Renamed"));
        QCOMPARE(db.scalar(QStringLiteral("select comp_configured from computers where comp_id=?"),
                           {comp})
                     .toInt(),
                 monitoredNow ? 1 : 0);
        QCOMPARE(cell(w, 0, 0), QStringLiteral("Renamed"));
        QCOMPARE(inconsistency(w), QString());
        if (monitoredNow) {
            QTRY_COMPARE_WITH_TIMEOUT(peer.count(1), polls + 1, Long);
            QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!stationOfRow(w, 0)->isConnected(false), Long);
            QCOMPARE(cell(w, 0, 1), ListWindow::tr("#N/A#"));
            QCOMPARE(peer.count(1), polls);
        }
        QCOMPARE(boxes.count(), 0);
    }

    void editConnection_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<QString>("way");
        for (const auto& b : {std::make_pair(TestDatabase::SQLite, "sqlite"),
                              std::make_pair(TestDatabase::PostgreSQL, "postgresql")}) {
            for (const char* way : {"ok", "cancel", "failed-probe", "station-gone"})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1-%2").arg(QLatin1String(b.second), QLatin1String(way))))
                    << b.first << QString::fromLatin1(way);
        }
    }

    // "Edit connection" on a monitored station closes its connection (a
    // disconnection), then the dialog ends: saved after a new probe (ok),
    // cancelled on page 2 after it (cancel), cancelled after a probe of a
    // port where nobody listens (failed-probe), or cancelled after a probe
    // of a station that has gone meanwhile (station-gone). Each time the
    // log ends as the station is, its connection events alternate, and the
    // report counts the station up or down from the last of them.
    void editConnection()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(QString, way);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Peers peers;
        StationPeer& peer = peers.add();
        peer.setDefaults({QStringLiteral("90"), QStringLiteral("75"), QStringLiteral("1000"),
                          QStringLiteral("55"), QStringLiteral("500"), QStringLiteral("55"),
                          QStringLiteral("2147483648"), QStringLiteral("30000"),
                          QStringLiteral("60000"), QStringLiteral("45000")});
        QVERIFY(registerPeers(db, peers, false));
        const QDateTime start =
            QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 1);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        const int comp = compId(db, QStringLiteral("S0"));
        TConnection* station = stationOfRow(w, 0);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!station->isBusy(), Long);
        const int before = lastEventId(db);
        const bool failing = way == QLatin1String("failed-probe");
        const bool gone = way == QLatin1String("station-gone");

        Script script;
        script.add("page 2: edit connection", [&] {
            AddCompDialog* d = openDialog();
            if (!onParametersPage(d))
                return false;
            editConnectionButton(d)->click();
            return true;
        });
        script.add("page 1: probe", [&] {
            AddCompDialog* d = openDialog();
            if (!d || onParametersPage(d) || station->isConnected(false))
                return false;
            if (failing) {
                auto* port = dialogChild<QLineEdit>(d, "portEdit");
                port->selectAll();
                QTest::keyClicks(port, QString::number(deadPort()));
            }
            if (gone)
                peer.shutdown();
            buttons(d)->button(QDialogButtonBox::Ok)->click();
            return true;
        });
        if (failing || gone) {
            script.add("the probe failed: cancel", [&] {
                AddCompDialog* d = openDialog();
                if (!d || boxes.count() == 0 || !buttons(d)->isEnabled() || onParametersPage(d))
                    return false;
                buttons(d)->button(QDialogButtonBox::Cancel)->click();
                return true;
            });
        } else {
            script.add("page 2 again", [&] {
                AddCompDialog* d = openDialog();
                if (!onParametersPage(d))
                    return false;
                buttons(d)
                    ->button(way == QLatin1String("ok") ? QDialogButtonBox::Ok
                                                        : QDialogButtonBox::Cancel)
                    ->click();
                return true;
            });
        }
        script.start();
        A::ui(w)->tableView->selectRow(0);
        w.on_actionConfigComp_triggered();
        QVERIFY2(script.done(), qPrintable(script.failure()));
        QVERIFY(station->isMonitored());

        const int drop = eventIdOf(db, DISCONNECT, comp, before);
        QVERIFY(drop != 0);
        QDateTime end;
        if (gone) {
            // Down, and tried again in vain.
            QTRY_COMPARE_WITH_TIMEOUT(station->state(), ReconnectWait, Long);
            QVERIFY(!station->isConnected(false));
            QCOMPARE(connectionEventsOf(db, comp).last(), int(DISCONNECT));
            end = eventDate(db, drop).addSecs(3600);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(station->isConnected(true), Long);
            QTRY_VERIFY_WITH_TIMEOUT(eventIdOf(db, CONNECT, comp, drop) != 0, Long);
            QTRY_COMPARE_WITH_TIMEOUT(cell(w, 0, 1), connectedText(), Long);
            end = eventDate(db, eventIdOf(db, CONNECT, comp, drop)).addSecs(3600);
        }
        // Whatever the station does next is done: one poll after the save or
        // the reconnection.
        if (!gone)
            QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST, comp), 2, Long);
        const QList<int> connection = connectionEventsOf(db, comp);
        QCOMPARE(repeatedConnectionEvent(connection), QString());
        QCOMPARE(connection.last(), gone ? int(DISCONNECT) : int(CONNECT));

        std::vector<sReportRecord> report;
        QVERIFY(A::db(w)->loadReport({station}, start, end, report));
        QCOMPARE(report.size(), std::size_t(1));
        QCOMPARE(report[0].counts, (std::map<int, int>{{ProblemNoConnection, 1}}));
        const QDateTime dropDate = eventDate(db, drop);
        const qint64 down =
            gone ? secondsOf(durationBetween(end, dropDate))
                 : secondsOf(durationBetween(eventDate(db, eventIdOf(db, CONNECT, comp, drop)),
                                             dropDate));
        QCOMPARE(secondsOf(report[0].emergency), down);
        QCOMPARE(boxes.count(), failing || gone ? 1 : 0);
    }
};

QTEST_MAIN(TestLiveStations)
#include "test_livestations.moc"
