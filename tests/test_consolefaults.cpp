// Faults end to end: the real window on the offscreen platform with stations
// of the scriptable peer on 127.0.0.1, on the private PostgreSQL server. A
// database that goes away for half a minute, stations that misbehave beside
// healthy ones, a station that stops reading, and a cleaner that somebody
// kills. What the window wrote is read back from the database.
//
// Every test function runs in a process of its own (see tests/CMakeLists.txt):
// destroying a window stops the process-wide command queues for good.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/qmessageboxex.h"
#include "tests/support/builtpath.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowscript.h"
#include "tests/support/windowtest.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <csignal>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using A = ListWindowTestAccess;
using windowtest::BoxWatcher;

namespace {

// ms; generous, for a loaded machine (three times that when instrumented: the
// peers beside the window run in this process, as slowly as the console).
#ifdef __SANITIZE_ADDRESS__
constexpr int Long = 180000;
#else
constexpr int Long = 60000;
#endif

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The resident memory of this process, from /proc: the window's, with the
// little that the peers beside it hold (they write as the connections take).
// Under AddressSanitizer, whose shadow memory and quarantine of freed blocks
// are resident too, the heap in use as it counts it.
qint64 residentBytes()
{
#ifdef __SANITIZE_ADDRESS__
    return qint64(__sanitizer_get_current_allocated_bytes());
#endif
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool controlServer(const char* command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(qEnvironmentVariable("QUORVANE_TEST_PG_CTL"), {QLatin1String(command)});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// --- the database, read back --------------------------------------------------

int compId(TestDatabase& db, const QString& name)
{
    return db.scalar(QStringLiteral("select comp_id from computers where comp_name = ?"), {name})
        .toInt();
}

int lastEventId(TestDatabase& db)
{
    return db.scalar(QStringLiteral("select coalesce(max(event_id), 0) from event_log")).toInt();
}

int countEvents(TestDatabase& db, int type, int afterId = 0)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where event_type_id = ? and "
                               "event_id > ?"),
                {type, afterId})
        .toInt();
}

// The events of every station after `afterId`, oldest first, as
// "type/fn" under the station's id; connection events left out.
std::map<int, QStringList> eventsByStation(TestDatabase& db, int afterId, int upToId = INT_MAX)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select comp_id, event_type_id, event_param_fn from event_log "
                             "where event_id > ? and event_id <= ? and event_type_id <> 0 and "
                             "comp_id <> 0 order by event_id"));
    q.addBindValue(afterId);
    q.addBindValue(upToId);
    std::map<int, QStringList> out;
    if (!q.exec())
        return out;
    while (q.next())
        out[q.value(0).toInt()]
            << QStringLiteral("%1/%2").arg(q.value(1).toInt()).arg(q.value(2).toInt());
    return out;
}

// Events of one station, kind, parameter and moment that were stored more
// than once, as "comp type fn date xN".
QStringList storedTwice(TestDatabase& db)
{
    QSqlQuery q(db.connection());
    QStringList out;
    if (!q.exec(QStringLiteral("select comp_id, event_type_id, event_param_fn, event_date, "
                               "count(*) from event_log where comp_id <> 0 group by comp_id, "
                               "event_type_id, event_param_fn, event_date having count(*) > 1")))
        return {QStringLiteral("query failed")};
    while (q.next())
        out << QStringLiteral("%1 %2 %3 %4 x%5")
                   .arg(q.value(0).toInt())
                   .arg(q.value(1).toInt())
                   .arg(q.value(2).toInt())
                   .arg(q.value(3).toDateTime().toString(Qt::ISODateWithMs))
                   .arg(q.value(4).toInt());
    return out;
}

// The events after `afterId` whose date lies more than a second (the
// dating of a poll's own events) before an event stored earlier.
QStringList datesOutOfOrder(TestDatabase& db, int afterId)
{
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("select event_id, event_date from event_log where event_id > ? "
                             "order by event_id"));
    q.addBindValue(afterId);
    QStringList out;
    if (!q.exec())
        return {QStringLiteral("query failed")};
    QDateTime latest;
    while (q.next()) {
        const QDateTime date = q.value(1).toDateTime();
        if (latest.isValid() && date < latest.addSecs(-1))
            out << QStringLiteral("%1 %2").arg(q.value(0).toInt()).arg(date.toString(Qt::ISODate));
        latest = std::max(latest, date);
    }
    return out;
}

// --- stations and the window --------------------------------------------------

// Peers registered as monitored stations under the given names, in order.
struct Fleet
{
    std::vector<std::unique_ptr<StationPeer>> peers;
    QStringList names;

    StationPeer& add(const QString& name)
    {
        peers.push_back(std::make_unique<StationPeer>());
        StationPeer& peer = *peers.back();
        peer.listen();
        peer.setPlausible(true);
        names << name;
        return peer;
    }
    StationPeer& operator[](size_t i) { return *peers[i]; }
    size_t size() const { return peers.size(); }

    bool registerIn(TestDatabase& db, bool fullRequestOnAlarm)
    {
        QList<RegisteredStation> stations;
        for (size_t i = 0; i < peers.size(); ++i) {
            RegisteredStation s;
            s.name = names[int(i)];
            s.port = peers[i]->port();
            s.fullRequestOnAlarm = fullRequestOnAlarm;
            stations << s;
        }
        QString error;
        const bool ok = registerStations(db.settings(), stations, &error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }
};

// Pushes of the version (function 1) whose text carries the moment they were
// sent, "t<steady ns>": a reader of the row sees how long each took.
void pushStampedVersions(StationPeer& peer, int ms)
{
    peer.setPushAnswer(1, [](qint64) {
        PeerAnswer answer;
        answer.alarm = 0;
        PeerItem item;
        item.ocv = QStringLiteral("t%1").arg(steadyNs());
        answer.items << item;
        return answer;
    });
    peer.startPushing(ms);
}

std::unique_ptr<ListWindow> openWindow(TestDatabase& db)
{
    windowtest::useDatabase(db.settings());
    auto w = std::make_unique<ListWindow>();
    if (!w->connectDatabase())
        return nullptr;
    w->loadConfiguration();
    return w;
}

QStandardItemModel* model(ListWindow& w)
{
    return A::stationModel(w);
}

// The row of the named station (the rows are reordered by state).
int rowOf(ListWindow& w, const QString& name)
{
    for (int row = 0; row < model(w)->rowCount(); ++row)
        if (model(w)->index(row, 0).data().toString() == name)
            return row;
    return -1;
}

QString cellOf(ListWindow& w, const QString& name, int column)
{
    const int row = rowOf(w, name);
    return row < 0 ? QString() : model(w)->index(row, column).data().toString();
}

// The version column, where the pushes of function 1 show.
constexpr int VersionColumn = 15;

QString connectedText()
{
    return TConnection::tr("#CONNECTIONSTATUS_CONNECTED#");
}

// The boxes whose text begins with the station's name.
QStringList boxesOf(const BoxWatcher& boxes, const QString& name)
{
    QStringList out;
    for (const QString& text : boxes.texts)
        if (text.startsWith(name + QLatin1String(": ")))
            out << text;
    return out;
}

TConnection* stationNamed(ListWindow& w, const QString& name)
{
    for (TConnection* c : A::connections(w))
        if (c->name() == name)
            return c;
    return nullptr;
}

// Watches the version cells of some stations: for every stamped push that a
// row shows, how long after its sending it showed there.
class RowLatency : public QObject
{
public:
    RowLatency(ListWindow& w, const QStringList& names)
        : window(w)
        , watched(names)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &RowLatency::sample);
        timer.start();
    }

    qint64 worstMs() const { return worstNs / 1000000; }
    int seen(const QString& name) const { return counts.value(name); }

private:
    void sample()
    {
        const qint64 now = steadyNs();
        for (const QString& name : qAsConst(watched)) {
            const QString text = cellOf(window, name, VersionColumn);
            if (!text.startsWith(QLatin1Char('t')) || text == last.value(name))
                continue;
            last.insert(name, text);
            counts[name] += 1;
            worstNs = qMax(worstNs, now - text.mid(1).toLongLong());
        }
    }

    ListWindow& window;
    QStringList watched;
    QHash<QString, QString> last;
    QHash<QString, int> counts;
    qint64 worstNs = 0;
    QTimer timer;
};

} // namespace

class TestConsoleFaults : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;

private slots:
    void initTestCase()
    {
        initWindowTestCase();
        // Time-outs and reconnects within seconds rather than a minute.
        TConnection::setTickIntervalForTests(200);
    }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        QMessageBoxEx::standardButtonTexts.clear();
    }

    void cleanup() { home.reset(); }

    // Fifty stations and the database server gone for thirty seconds: one
    // error box for the outage; the stations are watched on all the while;
    // every event after the server is back is stored, and none twice.
    void databaseOutage()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        if (qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_CTL"))
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        constexpr int Stations = 50;
        Fleet fleet;
        for (int i = 0; i < Stations; ++i)
            fleet.add(QStringLiteral("S%1").arg(i));
        QVERIFY(fleet.registerIn(db, false));
        std::vector<int> comps;
        for (const QString& name : qAsConst(fleet.names))
            comps.push_back(compId(db, name));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), Stations, Long);
        for (size_t i = 0; i < fleet.size(); ++i)
            pushStampedVersions(fleet[i], 250);
        auto versions = [&] {
            QStringList out;
            for (const QString& name : qAsConst(fleet.names))
                out << cellOf(w, name, VersionColumn);
            return out;
        };
        // Every row moves on from what it showed before.
        auto allMovedOn = [&](const QStringList& before) {
            const QStringList now = versions();
            for (int i = 0; i < now.size(); ++i)
                if (!now[i].startsWith(QLatin1Char('t')) || now[i] == before[i])
                    return false;
            return true;
        };
        QStringList before = versions();
        QTRY_VERIFY_WITH_TIMEOUT(allMovedOn(before), Long);
        const int beforeOutage = lastEventId(db);
        const QDateTime outageStart = QDateTime::currentDateTime().addSecs(-1);
        db.closeConnection();

        QVERIFY(controlServer("stop"));
        // An alarm and its end on every tenth station while the server is
        // away: shown, though nothing can be written.
        for (size_t i = 0; i < fleet.size(); i += 10)
            fleet[i].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(A::db(w)->isFailed(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[0], 4), TConnection::tr("#PARAM_ALARM#"),
                                  Long);
        for (size_t i = 0; i < fleet.size(); i += 10)
            fleet[i].pushAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
        // Two stations drop and come back while it is away.
        for (size_t i : {1, 11})
            fleet[i].closeClient();
        for (size_t i : {1, 11})
            QTRY_COMPARE_WITH_TIMEOUT(fleet[i].connectionCount(), 2, Long);
        // Thirty seconds away, and watched on all the while.
        QElapsedTimer outage;
        outage.start();
        int rounds = 0;
        while (!outage.hasExpired(30000)) {
            before = versions();
            QTRY_VERIFY_WITH_TIMEOUT(allMovedOn(before), Long);
            ++rounds;
        }
        QVERIFY(rounds >= 10);
        QVERIFY(A::db(w)->isFailed());
        for (const QString& name : qAsConst(fleet.names))
            QCOMPARE(cellOf(w, name, 1), connectedText());
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.texts.value(0), TDBConnection::tr("#ERROR_DB#"));

        QVERIFY(controlServer("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!A::db(w)->isFailed(), Long);
        // What happened while it was away is written first, in order.
        QTRY_COMPARE_WITH_TIMEOUT(A::db(w)->keptEvents(), 0, Long);
        const int resumed = lastEventId(db);
        const std::map<int, QStringList> outageEvents = eventsByStation(db, beforeOutage, resumed);
        for (size_t i = 0; i < fleet.size(); ++i) {
            const auto it = outageEvents.find(comps[i]);
            const QStringList then = it == outageEvents.end() ? QStringList() : it->second;
            // The drops come first; the poll after a reconnection may add its
            // own event.
            if (i == 1 || i == 11)
                QCOMPARE(then.value(0), QStringLiteral("9/0"));
            else if (i % 10 == 0)
                QCOMPARE(then, (QStringList{QStringLiteral("5/6"), QStringLiteral("6/6")}));
            else
                QCOMPARE(then, QStringList());
        }
        QCOMPARE(countEvents(db, CONNECT, beforeOutage), 2);
        QVERIFY2(datesOutOfOrder(db, beforeOutage).isEmpty(),
                 qPrintable(datesOutOfOrder(db, beforeOutage).join(QLatin1String("; "))));
        {
            std::vector<sReportRecord> report;
            QVERIFY(A::db(w)->loadReport({stationNamed(w, fleet.names[1])}, outageStart,
                                         QDateTime::currentDateTime(), report));
            QVERIFY(!report.empty());
            QVERIFY(report.front().counts[ProblemNoConnection] >= 1);
        }
        // Every station: a case temperature alarm and its end; every fifth
        // one also a processor fan alarm.
        std::map<int, QStringList> expected;
        for (size_t i = 0; i < fleet.size(); ++i) {
            fleet[i].pushAnswer(9, PeerAnswer::value(QStringLiteral("70"), 1));
            fleet[i].pushAnswer(9, PeerAnswer::value(QStringLiteral("40"), 0));
            expected[comps[i]] << QStringLiteral("5/10") << QStringLiteral("6/10");
            if (i % 5 == 0) {
                fleet[i].pushAnswer(7, PeerAnswer::value(QStringLiteral("100"), 1));
                expected[comps[i]] << QStringLiteral("5/8");
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ALARM, resumed), Stations + Stations / 5, Long);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, RESET_ALARM, resumed), Stations, Long);
        QCOMPARE(eventsByStation(db, resumed), expected);
        QVERIFY2(storedTwice(db).isEmpty(), qPrintable(storedTwice(db).join(QLatin1String("; "))));

        // Still the one connection each (two for the stations that dropped),
        // still watched.
        before = versions();
        QTRY_VERIFY_WITH_TIMEOUT(allMovedOn(before), Long);
        for (size_t i = 0; i < fleet.size(); ++i)
            QCOMPARE(fleet[i].connectionCount(), i == 1 || i == 11 ? 2 : 1);
        QCOMPARE(boxes.count(), 1);
    }

    // Another program holds the local database under its write lock for a
    // while, as stations drop, reconnect and raise alarms. After the first
    // write that the lock refuses the window keeps answering; what happened
    // meanwhile is written when the lock ends, in order, and the report over
    // that time counts its disconnections.
    void lockedDatabase()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        constexpr int Stations = 6;
        Fleet fleet;
        for (int i = 0; i < Stations; ++i)
            fleet.add(QStringLiteral("L%1").arg(i));
        QVERIFY(fleet.registerIn(db, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        TDBConnection* conn = A::db(w);
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), Stations, Long);
        for (size_t i = 0; i < fleet.size(); ++i)
            pushStampedVersions(fleet[i], 250);
        const int beforeLock = lastEventId(db);
        const QDateTime lockStart = QDateTime::currentDateTime().addSecs(-1);

        QSqlDatabase locker =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(db.settings().databaseName);
        QVERIFY(locker.open());
        {
            QSqlQuery lock(locker);
            QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        }

        // How long the GUI thread's loop stood still, tick by tick.
        QElapsedTimer sinceTick;
        sinceTick.start();
        bool refused = false;
        std::vector<qint64> lagsMs;
        QTimer lagTimer;
        lagTimer.setInterval(20);
        connect(&lagTimer, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            if (refused)
                lagsMs.push_back(gap);
        });
        lagTimer.start();

        // A drop: the write waits for the lock, which refuses it.
        fleet[0].closeClient();
        QTRY_VERIFY_WITH_TIMEOUT(conn->guiThreadMustNotWait(), Long);
        // Counted from here: the refused write itself waited for the lock.
        refused = true;
        sinceTick.restart();
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[0], 1), connectedText(), Long);
        fleet[1].closeClient();
        fleet[2].closeClient();
        fleet[3].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[3], 4), TConnection::tr("#PARAM_ALARM#"),
                                  Long);
        fleet[3].pushAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[1], 1), connectedText(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[2], 1), connectedText(), Long);
        fleet[1].closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(fleet[1].connectionCount(), 3, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[1], 1), connectedText(), Long);
        QVERIFY(conn->keptEvents() > 0);
        // The rows kept moving all the while.
        QStringList before;
        for (const QString& name : qAsConst(fleet.names))
            before << cellOf(w, name, VersionColumn);
        QTRY_VERIFY_WITH_TIMEOUT(cellOf(w, fleet.names[4], VersionColumn) != before[4], Long);
        lagTimer.stop();
        // Counted so that one slow tick of a loaded machine does not decide:
        // after the refusal the loop never stood still for the busy time-out.
        QVERIFY(!lagsMs.empty());
        const qint64 worst = *std::max_element(lagsMs.begin(), lagsMs.end());
        const auto over =
            std::count_if(lagsMs.begin(), lagsMs.end(), [](qint64 ms) { return ms >= 1000; });
        QVERIFY2(worst < 4000 && over <= 1,
                 qPrintable(
                     QStringLiteral("worst %1 ms, %2 ticks of 1 s or more").arg(worst).arg(over)));

        {
            QSqlQuery end(locker);
            QVERIFY(end.exec(QStringLiteral("ROLLBACK")));
        }
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        QTRY_COMPARE_WITH_TIMEOUT(conn->keptEvents(), 0, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!conn->guiThreadMustNotWait(), Long);

        // Every drop, reconnection, alarm and reset is stored, in order.
        const auto storedEvents = [&] {
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral("select comp_id, event_type_id, event_param_fn, event_date "
                                     "from event_log where event_id > ? order by event_id"));
            q.addBindValue(beforeLock);
            std::map<int, QStringList> stored;
            if (!q.exec())
                return stored;
            QDateTime latest;
            while (q.next()) {
                // Dated when they happened: never more than the second of
                // a poll's own dating before what came before them.
                const QDateTime date = q.value(3).toDateTime();
                if (latest.isValid() && date < latest.addSecs(-1))
                    stored[-1] << date.toString(Qt::ISODateWithMs);
                latest = std::max(latest, date);
                const int type = q.value(1).toInt();
                if (type == CONNECT || type == DISCONNECT || type == ALARM || type == RESET_ALARM)
                    stored[q.value(0).toInt()]
                        << QStringLiteral("%1/%2").arg(type).arg(q.value(2).toInt());
            }
            return stored;
        };
        const auto firstOf = [&](int i, int n) {
            return storedEvents()[compId(db, fleet.names[i])].mid(0, n);
        };
        const QStringList dropped{QStringLiteral("9/0"), QStringLiteral("0/0")};
        QTRY_COMPARE_WITH_TIMEOUT(firstOf(1, 4), dropped + dropped, Long);
        QCOMPARE(firstOf(0, 2), dropped);
        QCOMPARE(firstOf(2, 2), dropped);
        QCOMPARE(firstOf(3, 2), (QStringList{QStringLiteral("5/6"), QStringLiteral("6/6")}));
        QCOMPARE(storedEvents()[-1], QStringList());

        // The report over the lock counts the drops as losses of connection.
        std::vector<sReportRecord> report;
        QVERIFY(
            conn->loadReport(A::connections(w), lockStart, QDateTime::currentDateTime(), report));
        const auto stationLine = [&](const QString& name) {
            for (const sReportRecord& r : report)
                if (r.name == name)
                    return r;
            return sReportRecord();
        };
        QVERIFY(stationLine(fleet.names[1]).counts[ProblemNoConnection] >= 2);
        QVERIFY(stationLine(fleet.names[0]).counts[ProblemNoConnection] >= 1);
    }

    // A PostgreSQL server that holds a statement without refusing it: the
    // server process of the console's session stopped (SIGSTOP), or a lock
    // on event_log held by another session. Stations drop and reconnect
    // meanwhile and the operator confirms a station's alarms. The window's
    // loop never stands still for more than about a second, the action is
    // answered within a few seconds (done, or refused with the box that
    // says the database does not answer), and once the wait ends every
    // event of it is stored, in order, and a confirmation holds.
    // (A function each: a process runs one window.)
    // The console's server process stopped for longer than the stations'
    // time-out, stations answering all the while: their answers, alarms and
    // keepalives go on being handled (none is logged as disconnected), the
    // window shows the alarm as it comes, and the events are stored once
    // the server answers again, dated when they happened, in order.
    void stationsAnsweredWhileServerStopped()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        // Twenty ticks of 250 ms: a station without an answer for 5 s is
        // disconnected.
        constexpr int TickMs = 250;
        constexpr int StationTimeOutMs = 20 * TickMs;
        TConnection::setTickIntervalForTests(TickMs);
        struct RestoreTicks
        {
            ~RestoreTicks() { TConnection::setTickIntervalForTests(1000); }
        } restoreTicks;
        constexpr int Stations = 4;
        Fleet fleet;
        for (int i = 0; i < Stations; ++i)
            fleet.add(QStringLiteral("A%1").arg(i));
        QVERIFY(fleet.registerIn(db, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        TDBConnection* conn = A::db(w);
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), Stations, Long);
        for (size_t i = 0; i < fleet.size(); ++i)
            pushStampedVersions(fleet[i], 250);
        QTRY_COMPARE_WITH_TIMEOUT(conn->keptEvents(), 0, Long);
        const int before = lastEventId(db);
        const int alarmed = compId(db, fleet.names[1]);

        QSqlDatabase control =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("control"));
        control.setDatabaseName(db.settings().databaseName);
        control.setUserName(db.settings().userName);
        control.setPassword(db.settings().password);
        QVERIFY(control.open());
        std::vector<pid_t> stopped;
        const auto continueStopped = [&] {
            for (pid_t pid : stopped)
                ::kill(pid, SIGCONT);
            stopped.clear();
        };
        struct AtExit
        {
            std::function<void()> f;
            ~AtExit() { f(); }
        } continueAtExit{continueStopped};
        {
            QSqlQuery q(control);
            QVERIFY(q.exec(QStringLiteral(
                "select pid from pg_stat_activity where datname = current_database() and "
                "pid <> pg_backend_pid() and backend_type = 'client backend'")));
            while (q.next())
                stopped.push_back(pid_t(q.value(0).toInt()));
        }
        QVERIFY(!stopped.empty());
        for (pid_t pid : stopped)
            QCOMPARE(::kill(pid, SIGSTOP), 0);
        QElapsedTimer stopClock;
        stopClock.start();
        const QDateTime stopBegan = QDateTime::currentDateTime().addSecs(-1);

        // An alarm and its reset during the stop, each shown as it comes.
        const QString alarmText = TConnection::tr("#PARAM_ALARM#");
        fleet[1].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[1], 4), alarmText, Long);
        QTRY_VERIFY_WITH_TIMEOUT(stopClock.elapsed() > StationTimeOutMs, Long);
        fleet[1].pushAnswer(5, PeerAnswer::value(QStringLiteral("10"), 0));
        QTRY_VERIFY_WITH_TIMEOUT(cellOf(w, fleet.names[1], 4) != alarmText, Long);
        // Three time-outs of the stations in all, every station still
        // logged in.
        QTRY_VERIFY_WITH_TIMEOUT(stopClock.elapsed() > 3 * StationTimeOutMs, Long);
        for (const QString& name : fleet.names)
            QCOMPARE(cellOf(w, name, 1), connectedText());
        const QDateTime stopEnded = QDateTime::currentDateTime().addSecs(1);
        continueStopped();
        control.close();
        control = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("control"));

        QTRY_COMPARE_WITH_TIMEOUT(conn->keptEvents(), 0, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!conn->isFailed(), Long);
        QCOMPARE(countEvents(db, DISCONNECT, before), 0);
        for (size_t i = 0; i < fleet.size(); ++i)
            QCOMPARE(fleet[i].connectionCount(), 1);
        QSqlQuery q(db.connection());
        q.prepare(QStringLiteral("select event_type_id, event_date from event_log where comp_id = "
                                 "? and event_id > ? and event_type_id in (?, ?) order by "
                                 "event_id"));
        q.addBindValue(alarmed);
        q.addBindValue(before);
        q.addBindValue(int(ALARM));
        q.addBindValue(int(RESET_ALARM));
        QVERIFY(q.exec());
        QList<int> types;
        QDateTime previous;
        while (q.next()) {
            types << q.value(0).toInt();
            const QDateTime date = q.value(1).toDateTime();
            QVERIFY2(date >= stopBegan && date <= stopEnded, qPrintable(date.toString()));
            QVERIFY(!previous.isValid() || date >= previous);
            previous = date;
        }
        QCOMPARE(types, (QList<int>{ALARM, RESET_ALARM}));
        QCOMPARE(datesOutOfOrder(db, before), QStringList());
        QCOMPARE(storedTwice(db), QStringList());
    }

    void stoppedServerProcess() { silentDatabase(true); }
    void lockHeldByAnotherSession() { silentDatabase(false); }

private:
    void silentDatabase(bool stopBackend)
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        constexpr int Stations = 6;
        Fleet fleet;
        for (int i = 0; i < Stations; ++i)
            fleet.add(QStringLiteral("W%1").arg(i));
        QVERIFY(fleet.registerIn(db, false));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        TDBConnection* conn = A::db(w);
        BoxWatcher boxes;
        QSignalSpy errors(conn, &TDBConnection::error);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), Stations, Long);
        for (size_t i = 0; i < fleet.size(); ++i)
            pushStampedVersions(fleet[i], 250);
        // An alarm of W1 for the operator to confirm.
        fleet[1].pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[1], 4), TConnection::tr("#PARAM_ALARM#"),
                                  Long);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, ALARM), 1, Long);
        const int beforeWait = lastEventId(db);
        const int confirmed = compId(db, fleet.names[1]);

        // The fault, from a session of the test's own.
        QSqlDatabase control =
            QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("control"));
        control.setDatabaseName(db.settings().databaseName);
        control.setUserName(db.settings().userName);
        control.setPassword(db.settings().password);
        QVERIFY(control.open());
        std::vector<pid_t> stopped;
        // Continued also when the test fails on the way, so that the server
        // of the other tests is whole again.
        const auto continueStopped = [&] {
            for (pid_t pid : stopped)
                ::kill(pid, SIGCONT);
        };
        struct AtExit
        {
            std::function<void()> f;
            ~AtExit() { f(); }
        } continueAtExit{continueStopped};
        {
            QSqlQuery q(control);
            if (stopBackend) {
                QVERIFY(q.exec(QStringLiteral(
                    "select pid from pg_stat_activity where datname = current_database() and "
                    "pid <> pg_backend_pid() and backend_type = 'client backend'")));
                while (q.next())
                    stopped.push_back(pid_t(q.value(0).toInt()));
                QVERIFY(!stopped.empty());
                for (pid_t pid : stopped)
                    QCOMPARE(::kill(pid, SIGSTOP), 0);
            } else {
                QVERIFY(control.transaction());
                QVERIFY(q.exec(QStringLiteral("LOCK TABLE event_log IN SHARE MODE")));
            }
        }
        QElapsedTimer waitClock;
        waitClock.start();

        // How long the GUI thread's loop stood still, tick by tick.
        QElapsedTimer sinceTick;
        sinceTick.start();
        std::vector<qint64> lagsMs;
        QTimer lagTimer;
        lagTimer.setInterval(20);
        connect(&lagTimer, &QTimer::timeout, [&] { lagsMs.push_back(sinceTick.restart()); });
        lagTimer.start();

        fleet[0].closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(fleet[0].connectionCount(), 2, Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, fleet.names[0], 1), connectedText(), Long);
        fleet[2].closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(fleet[2].connectionCount(), 2, Long);

        // The operator's action during the wait.
        QElapsedTimer actionClock;
        actionClock.start();
        const bool doneDuring = conn->confirmComputerAlarms(confirmed);
        const qint64 actionMs = actionClock.elapsed();
        QVERIFY2(actionMs < 10000,
                 qPrintable(QStringLiteral("answered after %1 ms").arg(actionMs)));
        if (!doneDuring) {
            QVERIFY(!errors.isEmpty());
            const QString what = TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#");
            QCOMPARE(errors.constLast().constFirst().toString(),
                     TDBConnection::tr("#ERROR_DB_NO_ANSWER_STORED_%1#").arg(what));
        }

        // The wait goes on for eight seconds, the window answering.
        QTRY_VERIFY_WITH_TIMEOUT(waitClock.elapsed() > 8000, Long);
        lagTimer.stop();
        {
            QSqlQuery q(control);
            if (stopBackend) {
                continueStopped();
                stopped.clear();
            } else {
                QVERIFY(control.rollback());
            }
        }
        control.close();
        control = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("control"));

        // The first tick may carry a wait up to the GUI thread's bound, and
        // a loaded machine one slow tick more.
        QVERIFY(!lagsMs.empty());
        std::vector<qint64> sorted = lagsMs;
        std::sort(sorted.begin(), sorted.end());
        const qint64 worst = sorted.back();
        const auto over =
            std::count_if(lagsMs.begin(), lagsMs.end(), [](qint64 ms) { return ms >= 1000; });
        QVERIFY2(worst < 2500 && over <= 2,
                 qPrintable(
                     QStringLiteral("worst %1 ms, %2 ticks of 1 s or more").arg(worst).arg(over)));

        QTRY_COMPARE_WITH_TIMEOUT(conn->keptEvents(), 0, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!conn->guiThreadMustNotWait() && !conn->isFailed(), Long);
        // What was kept meanwhile told nothing, least of all the driver's
        // words: the only box is the action's own.
        for (const QList<QVariant>& told : qAsConst(errors))
            QVERIFY2(told.constFirst().toString() ==
                         TDBConnection::tr("#ERROR_DB_NO_ANSWER_STORED_%1#")
                             .arg(TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#")),
                     qPrintable(told.constFirst().toString()));
        QVERIFY(errors.count() <= 1);
        // The action again right after the wait: done.
        QVERIFY(conn->confirmComputerAlarms(confirmed));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ? and event_processed = 0"),
                           {confirmed, int(ALARM)})
                     .toInt(),
                 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where comp_id = ? "
                                          "and comp_param_alarm = ?"),
                           {confirmed, int(AlarmActive)})
                     .toInt(),
                 0);

        // Each drop and its reconnection is stored once, in order.
        const auto dropsOf = [&](int i) {
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? and "
                                     "event_id > ? and event_type_id in (0, 9) order by "
                                     "event_id"));
            q.addBindValue(compId(db, fleet.names[i]));
            q.addBindValue(beforeWait);
            QStringList out;
            if (q.exec())
                while (q.next())
                    out << q.value(0).toString();
            return out;
        };
        const QStringList dropped{QStringLiteral("9"), QStringLiteral("0")};
        QTRY_COMPARE_WITH_TIMEOUT(dropsOf(0), dropped, Long);
        QTRY_COMPARE_WITH_TIMEOUT(dropsOf(2), dropped, Long);
        QCOMPARE(storedTwice(db), QStringList());
    }

private slots:
    // Hostile stations beside healthy ones: one that never ends its
    // document, one that nests a hundred thousand elements, one that floods
    // pushed changes at ten thousand a second, one that sends invalid
    // UTF-16, one that takes the connection and never reads or answers.
    // The healthy rows keep up, memory stays bounded, and each hostile
    // station gets its errors and reconnects.
    void hostileStations()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        Fleet fleet;
        const QStringList healthy{QStringLiteral("healthy-0"), QStringLiteral("healthy-1"),
                                  QStringLiteral("healthy-2")};
        for (const QString& name : healthy)
            fleet.add(name);
        const QString endlessName = QStringLiteral("endless");
        const QString nestedName = QStringLiteral("nested");
        const QString floodName = QStringLiteral("flood");
        const QString utf16Name = QStringLiteral("utf16");
        const QString muteName = QStringLiteral("mute");
        StationPeer& endless = fleet.add(endlessName);
        StationPeer& nested = fleet.add(nestedName);
        StationPeer& flood = fleet.add(floodName);
        StationPeer& utf16 = fleet.add(utf16Name);
        StationPeer& mute = fleet.add(muteName);
        QVERIFY(fleet.registerIn(db, false));

        // Endless: more than the 16 MiB that an unfinished answer may take,
        // on every connection, once the login is answered; polls unanswered.
        endless.setAnswerPolls(false);
        connect(&endless, &StationPeer::requestReceived, this, [&endless](const PeerRequest& r) {
            if (r.fn == 39)
                QTimer::singleShot(0, &endless, [&endless] { endless.sendEndless(17 << 20); });
        });
        // Nested: one answer nested a hundred thousand levels deep on every
        // connection; otherwise a healthy station.
        const QString deep = QStringLiteral("<tb><fn>4</fn><id>poll3_x</id>") +
                             QStringLiteral("<a>").repeated(100000) +
                             QStringLiteral("</a>").repeated(100000) + QStringLiteral("</tb>");
        connect(&nested, &StationPeer::requestReceived, this,
                [&nested, deep](const PeerRequest& r) {
                    if (r.fn == 39)
                        QTimer::singleShot(0, &nested, [&nested, deep] { nested.send(deep); });
                });
        // Invalid UTF-16: unpaired surrogates in the texts of three pushed
        // answers of every connection, one of them a failed camera.
        connect(&utf16, &StationPeer::requestReceived, this, [&utf16](const PeerRequest& r) {
            if (r.fn != 1)
                return;
            QTimer::singleShot(0, &utf16, [&utf16] {
                const QString high(QChar(0xD800));
                const QString low(QChar(0xDC00));
                PeerAnswer version;
                version.alarm = 0;
                PeerItem item;
                item.name = QStringLiteral("Video") + high + QStringLiteral("server");
                item.ocv = low + QStringLiteral("7.4") + high;
                version.items << item;
                utf16.pushAnswer(1, version);
                PeerAnswer cameras;
                for (int i = 1; i <= 2; ++i) {
                    PeerItem camera;
                    camera.name = QStringLiteral("Camera %1").arg(i) + (i == 2 ? low + high : high);
                    camera.value = i == 2 ? QStringLiteral("1") : QStringLiteral("0");
                    cameras.items << camera;
                }
                cameras.alarm = 1;
                utf16.pushAnswer(17, cameras);
                PeerAnswer load = PeerAnswer::value(QStringLiteral("1") + high);
                utf16.pushAnswer(3, load);
            });
        });
        // Mute: takes the connection and never reads or answers.
        mute.setReading(false);

        const qint64 startRss = residentBytes();
        qint64 peakRss = startRss;
        QTimer rss;
        connect(&rss, &QTimer::timeout, this, [&] { peakRss = qMax(peakRss, residentBytes()); });
        rss.start(50);

        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        for (const QString& name : healthy)
            QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, name, 1), connectedText(), Long);
        QTRY_COMPARE_WITH_TIMEOUT(cellOf(w, floodName, 1), connectedText(), Long);
        RowLatency latency(w, healthy);
        for (size_t i = 0; i < size_t(healthy.size()); ++i)
            pushStampedVersions(fleet[i], 100);
        // Ten thousand pushed changes a second: a hundred every 10 ms.
        flood.setPushBurst(100);
        flood.startPushing(10);

        // Each hostile station has had its errors and has been connected
        // anew (the endless and the mute one by the time-outs, after their
        // connections were dropped).
        QTRY_VERIFY_WITH_TIMEOUT(boxesOf(boxes, endlessName).size() >= 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(endless.connectionCount() >= 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(mute.connectionCount() >= 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(
            nested.connectionCount() >= 1 && !boxesOf(boxes, nestedName).isEmpty(), Long);
        const int utf16Comp = compId(db, utf16Name);
        auto failedCameras = [&] {
            return db
                .scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                       "event_type_id = ? and event_param_fn = 18 and "
                                       "event_param_name like 'Camera 2%'"),
                        {utf16Comp, int(ALARM)})
                .toInt();
        };
        QTRY_COMPARE_WITH_TIMEOUT(failedCameras(), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(
            cellOf(w, utf16Name, VersionColumn).contains(QStringLiteral("7.4")), Long);
        QTRY_VERIFY_WITH_TIMEOUT(flood.pushesSent() > 50000, Long);
        flood.startPushing(0);
        for (size_t i = 0; i < size_t(healthy.size()); ++i)
            fleet[i].startPushing(0);
        rss.stop();

        // The healthy stations were served all the while, none of their
        // pushes later than two seconds on its row.
        for (const QString& name : healthy) {
            QVERIFY2(latency.seen(name) >= 10, qPrintable(name));
            QCOMPARE(boxesOf(boxes, name), QStringList());
            QCOMPARE(cellOf(w, name, 1), connectedText());
        }
        for (size_t i = 0; i < size_t(healthy.size()); ++i)
            QCOMPARE(fleet[i].connectionCount(), 1);
        QVERIFY2(latency.worstMs() < 2000,
                 qPrintable(QStringLiteral("%1 ms").arg(latency.worstMs())));
        QVERIFY2(peakRss - startRss < 100 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MiB").arg((peakRss - startRss) >> 20)));

        // The endless one: one error per connection, the overflow.
        const QStringList endlessBoxes = boxesOf(boxes, endlessName);
        for (const QString& text : endlessBoxes)
            QVERIFY2(text.contains(QStringLiteral("without an end")), qPrintable(text.left(300)));
        QVERIFY(endlessBoxes.size() <= endless.connectionCount());
        // The nested one: one error per document, refused before parsing;
        // the station stays connected.
        const QStringList nestedBoxes = boxesOf(boxes, nestedName);
        for (const QString& text : nestedBoxes)
            QVERIFY2(text.contains(QStringLiteral("nested deeper than")),
                     qPrintable(text.left(300)));
        QCOMPARE(nestedBoxes.size(), nested.connectionCount());
        QCOMPARE(cellOf(w, nestedName, 1), connectedText());
        // The flood: handled, or dropped with one error per connection once
        // more than its share waits on the parse gate.
        const QStringList floodBoxes = boxesOf(boxes, floodName);
        for (const QString& text : floodBoxes)
            QVERIFY2(text.contains(QStringLiteral("waiting to be handled")),
                     qPrintable(text.left(300)));
        QVERIFY(floodBoxes.size() <= flood.connectionCount());
        // Invalid UTF-16: the broken code units are taken as characters that
        // cannot be shown; the answers are handled and stored like any
        // other, without an error and without harm to the database.
        QCOMPARE(boxesOf(boxes, utf16Name), QStringList());
        QCOMPARE(utf16.connectionCount(), 1);
        QCOMPARE(cellOf(w, utf16Name, 1), connectedText());
        QVERIFY(!A::db(w)->isFailed());
        // The mute one: nothing to report, only time-outs.
        QCOMPARE(boxesOf(boxes, muteName), QStringList());
        QVERIFY2(boxes.count() == endlessBoxes.size() + nestedBoxes.size() + floodBoxes.size(),
                 qPrintable(boxes.texts.join(QLatin1Char('\n')).left(2000)));
    }

    // Two stations that send thousands of documents that are not
    // well-formed: never more than one error box open, none inside another,
    // and the console's memory bounded. The stations are watched on while a
    // box is open (an alarm each sends afterwards is stored); each has one
    // box, which counts the errors after it, and the second opens only once
    // the first is answered.
    void malformedFlood()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        constexpr int Documents = 3000;
        Fleet fleet;
        const QStringList names{QStringLiteral("garbled-0"), QStringLiteral("garbled-1")};
        for (const QString& name : names)
            fleet.add(name);
        QVERIFY(fleet.registerIn(db, false));

        // The message boxes on screen, sampled. Should they pile up inside
        // one another, they are closed, so that the test can end.
        auto openBoxes = windowtest::shownMessageBoxes;
        int mostOpen = 0;
        const qint64 startRss = residentBytes();
        qint64 peakRss = startRss;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, [&] {
            peakRss = qMax(peakRss, residentBytes());
            const QList<QMessageBox*> open = openBoxes();
            mostOpen = qMax(mostOpen, open.size());
            if (open.size() > 1)
                for (QMessageBox* box : open)
                    box->reject();
        });
        sampler.start(20);

        const auto window = openWindow(db);
        QVERIFY(window);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), 2, Long);

        // The errors that each station's documents were told as, counted on
        // the parse thread. The flood keeps what waits to be parsed below the
        // console's bound of a station's waiting documents (a station over it
        // is dropped, as it should be), however slowly a loaded machine
        // parses.
        std::vector<std::shared_ptr<std::atomic<int>>> told;
        for (TConnection* c : A::connections(*window)) {
            told.push_back(std::make_shared<std::atomic<int>>(0));
            connect(
                c, &TConnection::error, c, [n = told.back()] { ++*n; }, Qt::DirectConnection);
        }

        // A hundred documents from each station every 10 ms, while the
        // console keeps up.
        int sent = 0;
        QTimer flood;
        connect(&flood, &QTimer::timeout, this, [&] {
            for (const auto& n : told)
                if (sent - n->load() > TConnection::MaxQueuedDocuments / 2)
                    return;
            for (int i = 0; i < 100; ++i)
                for (size_t s = 0; s < fleet.size(); ++s)
                    fleet[s].sendGarbage();
            sent += 100;
            if (sent >= Documents)
                flood.stop();
        });
        flood.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(!flood.isActive(), Long);
        for (size_t s = 0; s < fleet.size(); ++s)
            fleet[s].pushAnswer(5, PeerAnswer::value(QStringLiteral("97"), 1));
        for (const QString& name : names) {
            const int comp = compId(db, name);
            QTRY_VERIFY_WITH_TIMEOUT(
                db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                         "event_type_id = ?"),
                          {comp, int(ALARM)})
                        .toInt() == 1,
                Long);
        }
        QVERIFY2(mostOpen == 1, qPrintable(QString::number(mostOpen)));
        QVERIFY2(peakRss - startRss < 100 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MiB").arg((peakRss - startRss) >> 20)));

        // One box, of one station, that counts what that station sent after
        // it; the other station's waits.
        const QString moreLine = ListWindow::tr("#ERROR_BOX_MORE_%1#").arg(QString());
        auto countedMore = [&](QMessageBox* box) {
            const int at = box->text().lastIndexOf(moreLine);
            return at < 0 ? 0 : box->text().mid(at + moreLine.size()).toInt();
        };
        QStringList answered;
        for (int round = 0; round < 2; ++round) {
            QTRY_COMPARE_WITH_TIMEOUT(openBoxes().size(), 1, Long);
            QMessageBox* box = openBoxes().value(0);
            QCOMPARE(box->windowTitle(), ListWindow::tr("#ERROR#"));
            const QString station = box->text().section(QLatin1String(": "), 0, 0);
            QVERIFY2(names.contains(station) && !answered.contains(station),
                     qPrintable(box->text().left(300)));
            QTRY_COMPARE_WITH_TIMEOUT(countedMore(box), Documents - 1, Long);
            answered << station;
            box->button(QMessageBox::Ok)->click();
            // The next opens from the event loop, after this one closed.
            QCOMPARE(openBoxes().size(), 0);
        }
        // Nothing more to show: the stations are watched on without a box.
        const int keepalives = fleet[0].count(50);
        QTRY_VERIFY_WITH_TIMEOUT(fleet[0].count(50) >= keepalives + 2, Long);
        QCOMPARE(openBoxes().size(), 0);
        QCOMPARE(mostOpen, 1);
        for (const QString& name : names)
            QTRY_COMPARE_WITH_TIMEOUT(cellOf(*window, name, 1), connectedText(), Long);
    }

    // A station that stops reading while the console has plenty to send
    // it: the dropped connection cannot finish closing, and connecting anew
    // must neither wait for it nor raise a connection error.
    void reconnectWhileClosing()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        Fleet fleet;
        StationPeer& peer = fleet.add(QStringLiteral("hanging"));
        QVERIFY(fleet.registerIn(db, true));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), 1, Long);
        TConnection* station = stationNamed(w, QStringLiteral("hanging"));
        QVERIFY(station);
        auto* socket = station->findChild<QTcpSocket*>();
        QVERIFY(socket);

        // The station stops reading and keeps telling of a changed
        // configuration: each time the console sends a full poll, until the
        // buffers between the two are full.
        peer.setReading(false);
        const QDateTime at = QDateTime::currentDateTime().addDays(-1);
        QTimer tell;
        int told = 0;
        connect(&tell, &QTimer::timeout, this, [&] {
            PeerItem entry;
            entry.name = QStringLiteral("Configuration of computers changed");
            const QDateTime when = at.addSecs(++told);
            entry.date = when.toString(QStringLiteral("dd:MM:yyyy"));
            entry.time = when.toString(QStringLiteral("hh:mm:ss"));
            peer.sendHistory({entry});
        });
        tell.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(socket->bytesToWrite() > 0, Long);
        tell.stop();

        // The poll is not answered: dropped by the time-out, while what the
        // console wrote still waits, and connected anew.
        QTRY_VERIFY_WITH_TIMEOUT(peer.connectionCount() == 2, Long);
        peer.setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(countEvents(db, DIAG_REQUEST), 2, Long);
        QTRY_VERIFY_WITH_TIMEOUT(station->isConnected(true), Long);
        QVERIFY2(boxes.count() == 0, qPrintable(boxes.texts.join(QLatin1Char('\n'))));
    }

    // The cleaner killed by somebody while the console runs: the console
    // goes on without clean-ups and does not start it again, and closing
    // the window ends nobody else's processes, not even one of the
    // cleaner's name that it did not start.
    void cleanerKilled()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        // The real cleaner under this process's cleaner name, found through
        // PATH, with a socket folder of its own.
        const QString name = ListWindow::cleanerProgramName();
        QTemporaryDir bin;
        QTemporaryDir other;
        QTemporaryDir tmp;
        auto place = [](const QString& from, const QString& to) {
            return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) ==
                       0 ||
                   QFile::copy(from, to);
        };
        QVERIFY(place(builtPath(QUORVANE_CLEANER_PATH), bin.path() + QLatin1Char('/') + name));
        // Processes that are not the console's: one of the cleaner's name,
        // started after the window, and one of a name that only begins
        // like it.
        const QString sleeper = QStringLiteral("/bin/sleep");
        QVERIFY(place(sleeper, other.path() + QLatin1Char('/') + name));
        QVERIFY(place(sleeper, other.path() + QLatin1Char('/') + name + QStringLiteral("-x")));
        qputenv("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));
        qputenv("TMPDIR", tmp.path().toUtf8());

        Fleet fleet;
        pushStampedVersions(fleet.add(QStringLiteral("S0")), 100);
        QVERIFY(fleet.registerIn(db, false));
        auto window = openWindow(db);
        QVERIFY(window);
        BoxWatcher boxes;
        QProcess* cleaner = A::cleanerProcess(*window);
        QTRY_COMPARE_WITH_TIMEOUT(cleaner->state(), QProcess::Running, Long);
        const qint64 cleanerPid = cleaner->processId();
        QVERIFY(cleanerPid > 0);

        QProcess sameName;
        sameName.start(other.path() + QLatin1Char('/') + name, {QStringLiteral("600")});
        QProcess likeName;
        likeName.start(other.path() + QLatin1Char('/') + name + QStringLiteral("-x"),
                       {QStringLiteral("600")});
        QVERIFY(sameName.waitForStarted() && likeName.waitForStarted());

        QCOMPARE(::kill(pid_t(cleanerPid), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(cleaner->state(), QProcess::NotRunning, Long);

        // Watched on, without a word about it, and not started again.
        const QString shown = cellOf(*window, QStringLiteral("S0"), VersionColumn);
        QTRY_VERIFY_WITH_TIMEOUT(
            cellOf(*window, QStringLiteral("S0"), VersionColumn) != shown &&
                cellOf(*window, QStringLiteral("S0"), VersionColumn).startsWith(QLatin1Char('t')),
            Long);
        QCOMPARE(cleaner->state(), QProcess::NotRunning);
        QCOMPARE(boxes.count(), 0);

        // Closed through its question, and destroyed.
        boxes.answerNext(QMessageBox::Yes);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(A::closeAllowed(*window), Long);
        window.reset();
        QCOMPARE(boxes.count(), 1);

        QVERIFY(!sameName.waitForFinished(500));
        QCOMPARE(sameName.state(), QProcess::Running);
        QCOMPARE(likeName.state(), QProcess::Running);
        sameName.kill();
        likeName.kill();
        sameName.waitForFinished();
        likeName.waitForFinished();
    }
};

QTEST_MAIN(TestConsoleFaults)
#include "test_consolefaults.moc"
