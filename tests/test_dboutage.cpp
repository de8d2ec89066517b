#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "database/cconnectioncheckerworker.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/databasewarnings.h"
#include "tests/support/testdatabase.h"
#include "tests/support/waits.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Stops the private PostgreSQL server in the middle of a run and starts it
// again, on a server of its own (OWN_SERVER in tests/CMakeLists.txt).
// The answer code of the processor load.
constexpr int CpuLoadCode = FnProcessorLoad + 1;

namespace {

// A TCP proxy on 127.0.0.1 to a port of the same host that can stop
// forwarding without closing anything, as a network black hole does: what is
// sent waits in the buffers, no answer comes, a new connection is not taken.
// A process of its own (the system's Python), so that the console's socket
// is the only one its open adds to this process.
class BlackHole
{
public:
    explicit BlackHole(quint16 target)
    {
        static const char* const script = R"(
import os, select, socket, sys, threading, time
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
forwarding = threading.Event()
forwarding.set()
# Set by the loop once it has seen that forwarding stopped: from then on
# nothing more passes, and 'stop' is answered.
paused = threading.Event()
def control():
    for line in sys.stdin:
        word = line.strip()
        if word == 'stop':
            forwarding.clear()
            paused.wait()
            print('stopped', flush=True)
        elif word == 'go':
            paused.clear()
            forwarding.set()
            print('going', flush=True)
        elif word == 'waiting':
            ready = select.select([listener], [], [], 0)[0]
            print('yes' if ready else 'no', flush=True)
    os._exit(0)
threading.Thread(target=control, daemon=True).start()
peers = {}
def drop(s):
    for x in (s, peers.get(s)):
        if x is not None:
            peers.pop(x, None)
            x.close()
while True:
    if not forwarding.is_set():
        paused.set()
        time.sleep(0.02)
        continue
    ready = select.select([listener] + list(peers), [], [], 0.02)[0]
    if not forwarding.is_set():
        continue
    for s in ready:
        if s is listener:
            client = listener.accept()[0]
            server = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
            peers[client] = server
            peers[server] = client
        elif s in peers:
            try:
                data = s.recv(65536)
                if data:
                    peers[s].sendall(data)
                    continue
            except OSError:
                pass
            drop(s)
)";
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(script), QString::number(target)});
        if (process.waitForStarted())
            listenPort = quint16(answer().toUInt());
    }
    ~BlackHole()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
    quint16 port() const { return listenPort; }
    // Returns once the proxy has taken the change: after a stop nothing more
    // passes, also what was under way.
    bool setForwarding(bool on)
    {
        process.write(on ? "go\n" : "stop\n");
        process.waitForBytesWritten();
        return answer() == (on ? "going" : "stopped");
    }
    // Whether a new connection waits to be taken.
    bool connectionWaiting()
    {
        process.write("waiting\n");
        process.waitForBytesWritten();
        return answer() == "yes";
    }

private:
    // The proxy's next line, whole: a line may come in more than one read.
    QByteArray answer()
    {
        QDeadlineTimer deadline(30000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed();
    }

    QProcess process;
    quint16 listenPort = 0;
};

} // namespace

class TestDbOutage : public QObject
{
    Q_OBJECT

private:
    static bool control(const char* command)
    {
        const QString ctl = qEnvironmentVariable("QUORVANE_TEST_PG_CTL");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(ctl, {QLatin1String(command)});
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    // Starts the server again when a test ends while it is stopped, so that
    // a failure does not take the next tests' server with it.
    struct ServerBack
    {
        ~ServerBack() { control("resume"); }
    };

    static bool serverControl() { return !qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_CTL"); }

    // The longest pause of this thread's event loop between ticks of 20 ms
    // since the last reset: what the window's loop would stand still.
    struct LoopLag
    {
        QTimer tick;
        QElapsedTimer sinceTick;
        qint64 worst = 0;
        LoopLag()
        {
            tick.setInterval(20);
            QObject::connect(&tick, &QTimer::timeout,
                             [this] { worst = std::max(worst, sinceTick.restart()); });
            sinceTick.start();
            tick.start();
        }
        void reset()
        {
            worst = 0;
            sinceTick.restart();
        }
    };

    // Runs f at the end of the scope, also when the test fails on the way.
    struct AtExit
    {
        std::function<void()> f;
        ~AtExit() { f(); }
    };

    // The text of an operator's action refused for want of an answer.
    static QString noAnswer(const char* what)
    {
        return TDBConnection::tr("#ERROR_DB_NO_ANSWER_STORED_%1#").arg(TDBConnection::tr(what));
    }

    // The seconds that a "did not answer for N s" box names; -1 for another
    // text.
    static int silentSeconds(const QString& text)
    {
        const QStringList around = TDBConnection::tr("#ERROR_DB_SILENT_%1#")
                                       .arg(QStringLiteral("\x01"))
                                       .split(QStringLiteral("\x01"));
        if (!text.startsWith(around.at(0)) || !text.endsWith(around.at(1)))
            return -1;
        bool number = false;
        const int seconds =
            text.mid(around.at(0).size(), text.size() - around.at(0).size() - around.at(1).size())
                .toInt(&number);
        return number ? seconds : -1;
    }

    // A stored station with its alarm row of the CPU load, and a station
    // object to write its events with.
    static EventStation storedStation(TestDatabase& db, int id, const QString& name)
    {
        db.exec(QStringLiteral("insert into computers (comp_id, comp_name, comp_desc, comp_host, "
                               "comp_port, comp_login, comp_password, comp_configured, "
                               "comp_full_request) values (?, ?, '', '127.0.0.1', 1, 'u', 'p', 1, "
                               "0)"),
                {id, name});
        db.exec(QStringLiteral("insert into computer_alarms (comp_id, comp_param_fn, "
                               "comp_param_alarm) values (?, ?, 0)"),
                {id, int(CpuLoadCode)});
        EventStation s;
        s.computerId = id;
        s.name = name;
        sResponse load;
        load.code = CpuLoadCode;
        load.present = true;
        load.state = AlarmActive;
        sResponseItem item;
        item.text = QStringLiteral("load");
        item.value = 95;
        load.items << item;
        s.parameters[CpuLoadCode] = load;
        return s;
    }

private slots:
    // An operator's action on a station while the events that an outage
    // kept are being written: it takes effect after the kept events of the
    // station, which are older, or is refused with the box while they wait;
    // a deleted station gets none of them written afterwards.
    void actionsWhileKeptEventsAreWritten_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("confirm the station's alarms") << QStringLiteral("station");
        QTest::newRow("confirm one event") << QStringLiteral("event");
        QTest::newRow("delete the station") << QStringLiteral("delete");
    }
    void actionsWhileKeptEventsAreWritten()
    {
        QFETCH(QString, action);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        if (!serverControl())
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        EventStation y = storedStation(db, 2, QStringLiteral("Y"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms")).toInt(), 2);
        db.closeConnection();

        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        // An alarm stored before the outage: the episode that the kept one
        // continues.
        int stateId = 0;
        const int storedAlarm = conn.logEvent(ALARM, &x, CpuLoadCode, &stateId);
        QVERIFY(storedAlarm > 0);

        ServerBack back;
        QVERIFY(control("stop"));
        QCOMPARE(conn.logEvent(DISCONNECT, &y, 0, nullptr), TDBConnection::keptEventId);
        for (int i = 1; i < 3000; ++i)
            conn.logEvent(DISCONNECT, &y, 0, nullptr);
        // Last in line: an alarm of X, dated before the action (the same
        // alarm again, as after a reconnection).
        conn.repeatFilter.clear();
        stateId = 0;
        QCOMPARE(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId), TDBConnection::keptEventId);
        QCOMPARE(conn.keptEvents(), 3001);
        QVERIFY(control("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QVERIFY(conn.keptEvents() > 0);

        const int toldBefore = errors.count();
        const auto act = [&] {
            if (action == QLatin1String("station"))
                return conn.confirmComputerAlarms(x.computerId);
            if (action == QLatin1String("event"))
                return conn.confirmEvent(storedAlarm);
            TConnection station(0);
            station.setComputerId(x.computerId);
            return conn.deleteComputer(&station);
        };
        bool done = act();
        if (!done) {
            // Refused while the kept events wait, and said so.
            QCOMPARE(errors.count(), toldBefore + 1);
            const QString what = action == QLatin1String("delete")
                                     ? TDBConnection::tr("#DB_OP_DELETE_STATION#")
                                     : TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#");
            QCOMPARE(errors.constLast().constFirst().toString(),
                     TDBConnection::tr("#ERROR_DB_KEPT_EVENTS_%1#").arg(what));
            QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 60000);
            done = act();
        }
        QVERIFY(done);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 60000);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                           {y.computerId})
                     .toInt(),
                 3000);
        if (action == QLatin1String("delete")) {
            // A late answer of X is not written; its deletion's event is.
            QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), 0);
            QVERIFY(conn.logEvent(DEL_COMP, &x, 0, nullptr) > 0);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? "
                                              "and event_type_id <> ?"),
                               {x.computerId, int(DEL_COMP)})
                         .toInt(),
                     0);
            // Nothing of X is written after its deletion.
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                               {x.computerId})
                         .toInt(),
                     1);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where comp_id "
                                              "= ?"),
                               {x.computerId})
                         .toInt(),
                     0);
            return;
        }
        // Both alarms of the episode are confirmed, and so is the station's
        // alarm row.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ? and event_processed = 0"),
                           {x.computerId, int(ALARM)})
                     .toInt(),
                 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ?"),
                           {x.computerId, int(ALARM)})
                     .toInt(),
                 2);
        QCOMPARE(db.scalar(QStringLiteral("select comp_param_alarm from computer_alarms where "
                                          "comp_id = ? and comp_param_fn = ?"),
                           {x.computerId, int(CpuLoadCode)})
                     .toInt(),
                 int(AlarmConfirmed));
    }

    // An operator's confirmation whose COMMIT gets no answer (a deferred
    // trigger sleeps at COMMIT until the watchdog gives the connection up):
    // the operator hears that the outcome is not known yet, and once the
    // console is connected again what became of it: done when the server
    // committed it after all, not done when its session was ended first.
    void actionCommitWithoutAnswer_data()
    {
        QTest::addColumn<bool>("endTheSession");
        QTest::newRow("committed after all") << false;
        QTest::newRow("session ended before it committed") << true;
    }
    void actionCommitWithoutAnswer()
    {
        QFETCH(bool, endTheSession);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(60000);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QSignalSpy back(&conn, &TDBConnection::databaseBack);
        QSignalSpy doneAfterAll(&conn, &TDBConnection::changeDoneAfterAll);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);
        // The confirmation's COMMIT, and only it, sleeps.
        QVERIFY(db.exec(QStringLiteral("create sequence commit_attempts")));
        QVERIFY(db.exec(
            QStringLiteral(
                "create function slow_commit() returns trigger language plpgsql as $$ begin if "
                "nextval('commit_attempts') = 1 then perform pg_sleep(%1); end if; return null; "
                "end "
                "$$")
                .arg(endTheSession ? 60 : 6)));
        QVERIFY(db.exec(QStringLiteral("create constraint trigger slow_commit after update on "
                                       "computer_alarms deferrable initially deferred for each "
                                       "row execute function slow_commit()")));
        const QString what = TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#");

        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constLast().constFirst().toString(),
                 TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(what));
        if (endTheSession) {
            QTRY_COMPARE_WITH_TIMEOUT(
                db.scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                         "current_database() and wait_event = 'PgSleep'"))
                    .toInt(),
                1, 60000);
            QVERIFY(db.exec(QStringLiteral(
                "select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                "current_database() and wait_event = 'PgSleep'")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, 60000);
        QCOMPARE(errors.constLast().constFirst().toString(),
                 endTheSession ? TDBConnection::tr("#DB_OUTCOME_NOT_DONE_%1#").arg(what)
                               : TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what));
        const int confirmed = endTheSession ? 0 : 1;
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ? and event_processed <> 0"),
                           {x.computerId, int(ALARM)})
                     .toInt(),
                 confirmed);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where comp_id = ? "
                                          "and comp_param_alarm = ?"),
                           {x.computerId, int(AlarmConfirmed)})
                     .toInt(),
                 confirmed);
        // The views read what it stored, and the window learns which
        // station's confirmation it was, to log and show it.
        if (!endTheSession) {
            QVERIFY(!back.isEmpty());
            QCOMPARE(doneAfterAll.count(), 1);
            QCOMPARE(doneAfterAll.constFirst().at(0).toByteArray(),
                     QByteArray("#DB_OP_CONFIRM_ALARMS#"));
            QCOMPARE(doneAfterAll.constFirst().at(1).toInt(), x.computerId);
        } else {
            QCOMPARE(doneAfterAll.count(), 0);
        }
    }

    // A station's deletion whose COMMIT gets no answer: while its outcome is
    // not known the station's events are held, neither written nor dropped;
    // done after all, none of them is written (the station is gone); not
    // done, all of them are, and the station stays.
    void deletionOutcomeHoldsTheStationsEvents_data()
    {
        QTest::addColumn<bool>("endTheSession");
        QTest::newRow("deleted after all") << false;
        QTest::newRow("session ended before it committed") << true;
    }
    void deletionOutcomeHoldsTheStationsEvents()
    {
        QFETCH(bool, endTheSession);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        EventStation y = storedStation(db, 2, QStringLiteral("Y"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QSignalSpy doneAfterAll(&conn, &TDBConnection::changeDoneAfterAll);
        QVERIFY(conn.open());
        QVERIFY(conn.logEvent(CONNECT, &x, 0, nullptr) > 0);
        QVERIFY(db.exec(QStringLiteral("create sequence commit_attempts")));
        QVERIFY(db.exec(
            QStringLiteral(
                "create function slow_commit() returns trigger language plpgsql as $$ begin if "
                "nextval('commit_attempts') = 1 then perform pg_sleep(%1); end if; return null; "
                "end $$")
                .arg(endTheSession ? 60 : 6)));
        QVERIFY(db.exec(QStringLiteral("create constraint trigger slow_commit after delete on "
                                       "computers deferrable initially deferred for each row "
                                       "execute function slow_commit()")));
        const QString what = TDBConnection::tr("#DB_OP_DELETE_STATION#");
        // The operator is told what became of it while it is still pending:
        // whoever finds it no longer pending finds the operator told.
        std::atomic<int> pendingWhenTold{-1};
        QObject::connect(&conn, &TDBConnection::error, [&](const QString& text) {
            if (text == TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what) ||
                text == TDBConnection::tr("#DB_OUTCOME_NOT_DONE_%1#").arg(what))
                pendingWhenTold = conn.changeOutcomePending(x.computerId) ? 1 : 0;
        });

        TConnection station(0);
        station.setComputerId(x.computerId);
        QVERIFY(!conn.deleteComputer(&station));
        QCOMPARE(errors.constLast().constFirst().toString(),
                 TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(what));
        QVERIFY(conn.changeOutcomePending(x.computerId));
        // The station's answers meanwhile, and another station's.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(conn.logEvent(DISCONNECT, &x, 0, nullptr) != 0);
            QVERIFY(conn.logEvent(CONNECT, &x, 0, nullptr) != 0);
        }
        QVERIFY(conn.logEvent(DISCONNECT, &y, 0, nullptr) != 0);
        // The other station's event does not wait for the outcome.
        QTRY_COMPARE_WITH_TIMEOUT(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                      {y.computerId})
                .toInt(),
            1, 30000);
        if (endTheSession) {
            // Nor does its next one go behind the held ones: it is written
            // at once and its caller gets its id.
            conn.setSubmitWaitForTests(60000);
            QVERIFY(conn.logEvent(CONNECT, &y, 0, nullptr) > 0);
            conn.setSubmitWaitForTests(TDBConnection::submitWaitMs);
            QVERIFY(conn.changeOutcomePending(x.computerId));
            QTRY_COMPARE_WITH_TIMEOUT(
                db.scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                         "current_database() and wait_event = 'PgSleep'"))
                    .toInt(),
                1, 60000);
            QVERIFY(db.exec(QStringLiteral(
                "select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                "current_database() and wait_event = 'PgSleep'")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!conn.changeOutcomePending(x.computerId), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 30000);
        QCOMPARE(errors.constLast().constFirst().toString(),
                 endTheSession ? TDBConnection::tr("#DB_OUTCOME_NOT_DONE_%1#").arg(what)
                               : TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what));
        QCOMPARE(doneAfterAll.count(), endTheSession ? 0 : 1);
        QCOMPARE(pendingWhenTold.load(), 1);
        const int events =
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                      {x.computerId})
                .toInt();
        const int rows = db.scalar(QStringLiteral("select count(*) from computers where comp_id "
                                                  "= ?"),
                                   {x.computerId})
                             .toInt();
        if (endTheSession) {
            // Not deleted: its first event and the six held ones, in order.
            QCOMPARE(rows, 1);
            QCOMPARE(events, 7);
        } else {
            QCOMPARE(rows, 0);
            QCOMPARE(events, 0);
            // Nor later: the station is gone, but for its deletion's event.
            QCOMPARE(conn.logEvent(CONNECT, &x, 0, nullptr), 0);
            QVERIFY(conn.logEvent(DEL_COMP, &x, 0, nullptr) > 0);
            QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                               {x.computerId})
                         .toInt(),
                     1);
        }
    }

    // A deferred trigger of the station's deletion that waits at COMMIT
    // until the test lets it go on (letDeletionCommit): the watchdog gives
    // the COMMIT up, and the server commits when the test says so. (A lock
    // that the test held would be given up at the console's lock time-out.)
    static bool deletionWaitsAtCommit(TestDatabase& db)
    {
        return db.exec(QStringLiteral("create table go_on (x integer)")) &&
               db.exec(QStringLiteral(
                   "create function held_commit() returns trigger language plpgsql as $$ begin "
                   "while not exists (select 1 from go_on) loop perform pg_sleep(0.02); end "
                   "loop; return null; end $$")) &&
               db.exec(QStringLiteral("create constraint trigger held_commit after delete on "
                                      "computers deferrable initially deferred for each row "
                                      "execute function held_commit()"));
    }
    static bool letDeletionCommit(TestDatabase& db)
    {
        return db.exec(QStringLiteral("insert into go_on values (1)"));
    }

    // The checker settles a deletion's unknown outcome (done after all) at
    // the moment the operator is told that it is not known, before the
    // operator's thread has gone on: the station's later events are dropped
    // all the same, none is kept or held for the rest of the run, and the
    // close does not wait for them.
    void deletionSettledAsItIsRecorded()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        auto conn = std::make_unique<TDBConnection>(db.settings());
        QSignalSpy errors(conn.get(), &TDBConnection::error);
        QVERIFY(conn->open());
        QVERIFY(conn->logEvent(CONNECT, &x, 0, nullptr) > 0);
        QVERIFY(deletionWaitsAtCommit(db));
        const QString what = TDBConnection::tr("#DB_OP_DELETE_STATION#");
        const QString unknown = TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(what);
        const QString doneText = TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what);

        // Told that the outcome is not known, the operator's thread lets the
        // COMMIT go on and stands still until the checker has told that it
        // was done.
        std::mutex m;
        std::condition_variable told;
        bool done = false;
        bool stoodStill = false;
        const QMetaObject::Connection watch =
            QObject::connect(conn.get(), &TDBConnection::error, [&](const QString& text) {
                if (text == unknown) {
                    letDeletionCommit(db);
                    std::unique_lock<std::mutex> lock(m);
                    stoodStill =
                        told.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
                } else if (text == doneText) {
                    std::lock_guard<std::mutex> lock(m);
                    done = true;
                    told.notify_all();
                }
            });
        AtExit disconnect{[&] { QObject::disconnect(watch); }};
        TConnection station(0);
        station.setComputerId(x.computerId);
        QVERIFY(!conn->deleteComputer(&station));
        QVERIFY(stoodStill);
        QCOMPARE(errors.constLast().constFirst().toString(), doneText);
        // Told first, then no longer pending.
        QTRY_VERIFY(!conn->changeOutcomePending(x.computerId));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers where comp_id = ?"),
                           {x.computerId})
                     .toInt(),
                 0);
        // The station is gone: its late answers are not written, nor kept.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), 0);
        QCOMPARE(conn->keptEvents(), 0);
        QElapsedTimer closing;
        closing.start();
        conn.reset();
        QVERIFY2(closing.elapsed() < TDBConnection::closingMs / 2,
                 qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                           {x.computerId})
                     .toInt(),
                 0);
    }

    // While a deletion's outcome is not known, the station's held events
    // are counted apart from the kept ones: they do not fill the bound of the
    // kept events, other stations' events are written, and the close does
    // not wait for them but names them.
    void heldEventsAreCountedApart()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        EventStation y = storedStation(db, 2, QStringLiteral("Y"));
        auto conn = std::make_unique<TDBConnection>(db.settings());
        QSignalSpy errors(conn.get(), &TDBConnection::error);
        QVERIFY(conn->open());
        QVERIFY(conn->logEvent(CONNECT, &x, 0, nullptr) > 0);
        QVERIFY(deletionWaitsAtCommit(db));
        // The server's session that waits commits the deletion when the test
        // has ended.
        AtExit commitAtLast{[&] { letDeletionCommit(db); }};
        TConnection station(0);
        station.setComputerId(x.computerId);
        QVERIFY(!conn->deleteComputer(&station));
        QCOMPARE(errors.constLast().constFirst().toString(),
                 TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#")
                     .arg(TDBConnection::tr("#DB_OP_DELETE_STATION#")));
        QVERIFY(conn->changeOutcomePending(x.computerId));
        conn->setKeptLimit(3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(conn->keptEvents(), 0);
        QCOMPARE(conn->heldEvents(), 3);
        // The other station's events are neither behind them nor dropped for
        // them.
        for (int i = 0; i < 3; ++i)
            QVERIFY(conn->logEvent(DISCONNECT, &y, 0, nullptr) != 0);
        QCOMPARE(conn->droppedEvents(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                      {y.computerId})
                .toInt(),
            3, 30000);
        QCOMPARE(conn->keptEvents(), 0);
        QVERIFY(conn->changeOutcomePending(x.computerId));

        DatabaseWarnings warnings;
        QElapsedTimer closing;
        closing.start();
        conn.reset();
        QVERIFY2(closing.elapsed() < TDBConnection::closingMs / 2,
                 qPrintable(QString::number(closing.elapsed())));
        warnings.stop();
        const QStringList left = warnings.texts().filter(QStringLiteral("not written"));
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.constFirst().startsWith(QLatin1String("3 events were not written")),
                 qPrintable(left.constFirst()));
        QVERIFY2(left.constFirst().contains(QLatin1String(
                     "3 of them held for a station whose deletion's outcome was not known")),
                 qPrintable(left.constFirst()));
    }

    // Events dropped beyond the bound while the database refused the
    // writes, and their record then refused: for a while (a deadlock), it is
    // kept and tried again like any write, and the close names the dropped
    // events it stands for; for its content, the trace says that the log has
    // no record of them, and the writes behind it go on.
    void dropRecordIsNeverLost_data()
    {
        QTest::addColumn<bool>("passing");
        QTest::newRow("refused for a while") << true;
        QTest::newRow("refused for its content") << false;
    }
    void dropRecordIsNeverLost()
    {
        QFETCH(bool, passing);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        QVERIFY(db.exec(QStringLiteral("create table refuse_all (x integer)")));
        QVERIFY(db.exec(QStringLiteral("insert into refuse_all values (1)")));
        QVERIFY(db.exec(
            QStringLiteral(
                "create function refuse() returns trigger language plpgsql as $$ begin if exists "
                "(select 1 from refuse_all) then raise exception 'deadlock detected' using "
                "errcode = '40P01'; end if; if new.event_type_id = %1 then raise exception "
                "'refused' using errcode = '%2'; end if; return new; end $$")
                .arg(int(SESSION_SUSPEND))
                .arg(passing ? QStringLiteral("40P01") : QStringLiteral("22023"))));
        QVERIFY(db.exec(QStringLiteral("create trigger refuse before insert on event_log for "
                                       "each row execute function refuse()")));
        auto conn = std::make_unique<TDBConnection>(db.settings());
        QVERIFY(conn->open());
        conn->setKeptLimit(3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), 0);
        QCOMPARE(conn->droppedEvents(), 5);

        DatabaseWarnings warnings;
        // The kept events are written; then their record is made and
        // refused.
        QVERIFY(db.exec(QStringLiteral("delete from refuse_all")));
        QTRY_COMPARE_WITH_TIMEOUT(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                      {x.computerId})
                .toInt(),
            3, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(conn->droppedEvents(), 0, 30000);
        if (passing) {
            QTRY_VERIFY_WITH_TIMEOUT(conn->guiThreadMustNotWait(), 30000);
            // An event queued behind the record.
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
            QCOMPARE(conn->keptEvents(), 2);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(
                warnings.texts().filter(QStringLiteral("the record of")).size(), 1, 30000);
            const QString text =
                warnings.texts().filter(QStringLiteral("the record of")).constFirst();
            QVERIFY2(text.startsWith(QLatin1String("the record of 5 events dropped")) &&
                         text.endsWith(QLatin1String("the log has no record of them")),
                     qPrintable(text));
            conn->setSubmitWaitForTests(60000);
            QVERIFY(conn->logEvent(DISCONNECT, &x, 0, nullptr) > 0);
            QCOMPARE(conn->keptEvents(), 0);
        }
        conn.reset();
        warnings.stop();
        const QStringList left = warnings.texts().filter(QStringLiteral("not written"));
        if (!passing) {
            QCOMPARE(left.size(), 0);
            return;
        }
        // The five dropped events and the one behind their record.
        QCOMPARE(left.size(), 1);
        QVERIFY2(left.constFirst().startsWith(QLatin1String("6 events were not written")),
                 qPrintable(left.constFirst()));
        QVERIFY2(left.constFirst().contains(
                     QLatin1String("; 5 of them dropped beyond the bound of the kept events")),
                 qPrintable(left.constFirst()));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where event_type_id = ?"),
                           {int(SESSION_SUSPEND)})
                     .toInt(),
                 0);
    }

    // Events dropped beyond the bound are recorded as soon as the database
    // takes writes again, not once the queue has drained: stations that
    // hand in events as fast as a backlog drains kept the record out of the
    // log for good. Here the backlog's second batch waits on a lock that the
    // test holds, so the queue cannot drain while the record must be made.
    void dropRecordWhileTheBacklogWaits()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        EventStation y = storedStation(db, 2, QStringLiteral("Y"));
        QVERIFY(db.exec(QStringLiteral("create table refuse_all (x integer)")));
        QVERIFY(db.exec(QStringLiteral("insert into refuse_all values (1)")));
        QVERIFY(db.exec(
            QStringLiteral(
                "create function refuse() returns trigger language plpgsql as $$ begin if exists "
                "(select 1 from refuse_all) then raise exception 'deadlock detected' using "
                "errcode = '40P01'; end if; if new.comp_id = %1 then perform "
                "pg_advisory_xact_lock_shared(4242); end if; return new; end $$")
                .arg(y.computerId)));
        QVERIFY(db.exec(QStringLiteral("create trigger refuse before insert on event_log for "
                                       "each row execute function refuse()")));
        auto conn = std::make_unique<TDBConnection>(db.settings());
        QVERIFY(conn->open());
        // One batch of the write-back (500 rows) of X's events, then Y's.
        const int each = 500;
        conn->setKeptLimit(2 * each);
        for (EventStation* s : {&x, &y})
            for (int i = 0; i < each; ++i)
                QCOMPARE(conn->logEvent(DISCONNECT, s, 0, nullptr), TDBConnection::keptEventId);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), 0);

        QVERIFY(db.exec(QStringLiteral("select pg_advisory_lock(4242)")));
        QVERIFY(db.exec(QStringLiteral("delete from refuse_all")));
        const auto rows = [&](const EventStation& s) {
            return db
                .scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                        {s.computerId})
                .toInt();
        };
        // Whatever the writer wrote first, Y's rows wait; the record is made
        // all the same, behind them.
        QTRY_COMPARE_WITH_TIMEOUT(conn->droppedEvents(), 0, SlowEventWaitMs);
        QCOMPARE(rows(y), 0);
        QVERIFY(db.exec(QStringLiteral("select pg_advisory_unlock(4242)")));
        QTRY_COMPARE_WITH_TIMEOUT(conn->keptEvents(), 0, SlowEventWaitMs);
        QCOMPARE(rows(x), each);
        QCOMPARE(rows(y), each);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where event_type_id = ? "
                                          "and event_param_value = 5"),
                           {int(SESSION_SUSPEND)})
                     .toInt(),
                 1);
    }

    // The database answers an operator's change at once with a refusal that
    // passes (a serialization failure): the box says that it refused, for a
    // while, not that it does not answer; so does an action refused at once
    // while the database refuses the writes that way.
    void refusalIsToldAsRefusal_data()
    {
        QTest::addColumn<bool>("writesRefused");
        QTest::newRow("the action's COMMIT refused") << false;
        QTest::newRow("the writes refused meanwhile") << true;
    }
    void refusalIsToldAsRefusal()
    {
        QFETCH(bool, writesRefused);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);
        QVERIFY(db.exec(QStringLiteral(
            "create function refuse() returns trigger language plpgsql as $$ begin raise "
            "exception 'could not serialize access' using errcode = '40001'; end $$")));
        if (writesRefused) {
            QVERIFY(db.exec(QStringLiteral("create trigger refuse before insert on event_log for "
                                           "each row execute function refuse()")));
            QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
            QTRY_VERIFY(conn.guiThreadMustNotWait());
        } else {
            QVERIFY(db.exec(QStringLiteral("create constraint trigger refuse after update on "
                                           "computer_alarms deferrable initially deferred for "
                                           "each row execute function refuse()")));
        }
        QElapsedTimer action;
        action.start();
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QVERIFY2(action.elapsed() < TDBConnection::actionWaitMs,
                 qPrintable(QString::number(action.elapsed())));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constFirst().constFirst().toString(),
                 TDBConnection::tr("#ERROR_DB_REFUSED_STORED_%1#")
                     .arg(TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#")));
        QVERIFY(!conn.isFailed());
        QVERIFY(db.exec(QStringLiteral("drop function refuse() cascade")));
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 30000);
        QVERIFY(conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(errors.count(), 1);
    }

    // A write that stalls inside its transaction until the watchdog gives
    // its connection up (a trigger that does not return): the connection is
    // opened again at the first try, and the box says how long the database
    // did not answer, counted from the stalled statement, not from the
    // rollback after it.
    void stallInsideATransactionIsTold()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);
        // Beyond the box's 5 s, short of the test's patience.
        const int stallMs = 7000;
        conn.setBackgroundStallForTests(stallMs);
        QVERIFY(db.exec(QStringLiteral("create sequence insert_attempts")));
        QVERIFY(db.exec(QStringLiteral(
            "create function stall() returns trigger language plpgsql as $$ begin if "
            "nextval('insert_attempts') = 1 then perform pg_sleep(120); end if; return new; end "
            "$$")));
        QVERIFY(db.exec(QStringLiteral("create trigger stall before insert on event_log for each "
                                       "row execute function stall()")));
        // A connection with its snapshot: several statements in one
        // transaction.
        stateId = 0;
        QCOMPARE(conn.logEvent(CONNECT, &x, 0, &stateId), TDBConnection::keptEventId);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, stallMs + 30000);
        const QString text = errors.constFirst().constFirst().toString();
        QVERIFY2(silentSeconds(text) >= stallMs / 1000, qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 30000);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ?"),
                           {x.computerId, int(CONNECT)})
                     .toInt(),
                 1);
        QVERIFY(db.exec(
            QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                           "current_database() and wait_event = 'PgSleep'")));
    }

    // A server restarted while the console is idle: the connection it had
    // is dead, yet the operator's first action is done, and the views are
    // told that the database is back.
    void actionAfterARestart()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        if (!serverControl())
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms")).toInt(), 1);
        db.closeConnection();

        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QSignalSpy back(&conn, &TDBConnection::databaseBack);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);
        ServerBack serverBack;
        QVERIFY(control("stop"));
        QVERIFY(control("resume"));
        const bool confirmed = conn.confirmComputerAlarms(x.computerId);
        QVERIFY2(confirmed, errors.isEmpty()
                                ? "refused silently"
                                : qPrintable(errors.constLast().constFirst().toString()));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select comp_param_alarm from computer_alarms where "
                                          "comp_id = ? and comp_param_fn = ?"),
                           {x.computerId, int(CpuLoadCode)})
                     .toInt(),
                 int(AlarmConfirmed));

        // A restart with events kept meanwhile: once they are written the
        // views are told, so that they read their page again.
        back.clear();
        QVERIFY(control("stop"));
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(control("resume"));
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!back.isEmpty(), 20000);
    }

    // The console's session is ended while another session holds a table
    // that the reopen reads: the checker waits for the lock, within the new
    // session's bound, never the window's loop; an operator's action asked
    // meanwhile is answered within its bound, as not done for want of an
    // answer; once the lock is gone the kept event is stored.
    void reopenUnderAnotherSessionsLock_data()
    {
        QTest::addColumn<QString>("tables");
        QTest::newRow("state_log") << QStringLiteral("state_log");
        QTest::newRow("event_log") << QStringLiteral("event_log");
    }
    void reopenUnderAnotherSessionsLock()
    {
        QFETCH(QString, tables);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);

        // The test's own session holds the lock (the server ends it after
        // 20 s, should the test stand still) and ends the console's.
        QVERIFY(db.exec(QStringLiteral("set idle_in_transaction_session_timeout = 20000")));
        QVERIFY(db.connection().transaction());
        QVERIFY(db.exec(QStringLiteral("lock table %1 in access exclusive mode").arg(tables)));
        QVERIFY(db.loseConnections());
        QVERIFY(db.restoreConnections());
        AtExit unlock{[&] { db.connection().rollback(); }};

        LoopLag lag;
        // The write finds the session ended: kept, and the checker opens a
        // new one, whose reading of the state ids waits for the lock.
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.isFailed());
        // Longer than the session's bound: the checker tries more than once.
        QTest::qWait(TDBConnection::backgroundWaitMs + 2000);
        QVERIFY2(lag.worst < 1000, qPrintable(QString::number(lag.worst)));
        QVERIFY(conn.isFailed());

        QElapsedTimer action;
        action.start();
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QVERIFY2(action.elapsed() < TDBConnection::actionWaitMs + 1000,
                 qPrintable(QString::number(action.elapsed())));
        QCOMPARE(errors.constLast().constFirst().toString(), noAnswer("#DB_OP_CONFIRM_ALARMS#"));
        lag.reset();

        QVERIFY(db.connection().commit());
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY2(lag.worst < 1000, qPrintable(QString::number(lag.worst)));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ?"),
                           {x.computerId, int(DISCONNECT)})
                     .toInt(),
                 1);
        QVERIFY(conn.confirmComputerAlarms(x.computerId));
    }

    // What the operator is told of writes that are kept and of a lost
    // session: nothing of a write kept while another session locks the
    // log (an action asked meanwhile has its own box), nothing of a
    // session opened again at the first try, one box of an outage whose
    // reopen is refused.
    void keptWritesAndShortOutagesTellNothing()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);

        QVERIFY(db.connection().transaction());
        QVERIFY(db.exec(QStringLiteral("lock table event_log in access exclusive mode")));
        AtExit unlock{[&] { db.connection().rollback(); }};
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(conn.logEvent(CONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constFirst().constFirst().toString(), noAnswer("#DB_OP_CONFIRM_ALARMS#"));
        // The checker's attempts meet the lock too, silently.
        QTest::qWait(TDBConnection::backgroundWaitMs + 1000);
        QVERIFY(db.connection().commit());
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QCOMPARE(errors.count(), 1);

        // Ended, and opened again at once: the kept write is stored, nobody
        // is told.
        errors.clear();
        QVERIFY(db.loseConnections());
        QVERIFY(db.restoreConnections());
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY(conn.logEvent(CONNECT, &x, 0, nullptr) > 0);
        QCOMPARE(errors.count(), 0);

        // Ended, and no new session taken: told once that the database
        // cannot be reached.
        QVERIFY(db.loseConnections());
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 20000);
        QCOMPARE(errors.constFirst().constFirst().toString(), TDBConnection::tr("#ERROR_DB#"));
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(db.restoreConnections());
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"),
                           {x.computerId})
                     .toInt(),
                 7);

        // Ended while the operator acts: the action's own box names the
        // cause, and no second box follows it.
        QVERIFY(conn.logEvent(CONNECT, &x, 0, nullptr) > 0);
        errors.clear();
        QVERIFY(db.loseConnections());
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QTest::qWait(2 * CConnectionCheckerWorker::intervalMs);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constFirst().constFirst().toString(),
                 TDBConnection::tr("#ERROR_DB_NOT_STORED_%1#")
                     .arg(TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#")));
        QVERIFY(db.restoreConnections());
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QVERIFY(conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(errors.count(), 1);
    }

    // The server process of the console's session stopped (SIGSTOP) while
    // the server takes new sessions: an action that waits for its
    // station's kept events is told that the database does not answer, not
    // that they are being written; the connection that the watchdog gives
    // up is opened again at once, and the box says how long the database
    // did not answer, not that it cannot be reached.
    void stoppedServerProcessDoesNotAnswer()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);

        std::vector<pid_t> stopped;
        AtExit continueThem{[&] {
            for (pid_t pid : stopped)
                ::kill(pid, SIGCONT);
        }};
        {
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral(
                "select pid from pg_stat_activity where datname = current_database() and "
                "pid <> pg_backend_pid() and backend_type = 'client backend'")));
            while (q.next())
                stopped.push_back(pid_t(q.value(0).toInt()));
        }
        QCOMPARE(int(stopped.size()), 1);
        QCOMPARE(::kill(stopped.front(), SIGSTOP), 0);
        // The checker's look at the idle connection gets no answer.
        QTRY_VERIFY_WITH_TIMEOUT(conn.databaseSilent(), 20000);
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QElapsedTimer action;
        action.start();
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QVERIFY2(action.elapsed() < TDBConnection::actionWaitMs + 1000,
                 qPrintable(QString::number(action.elapsed())));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constFirst().constFirst().toString(), noAnswer("#DB_OP_CONFIRM_ALARMS#"));

        // The watchdog gives the checker's statement up; the new session
        // is opened at the first try.
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 2, TDBConnection::backgroundStallMs + 30000);
        const QString text = errors.at(1).constFirst().toString();
        QVERIFY2(silentSeconds(text) >= TDBConnection::backgroundStallMs / 1000, qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY(conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(errors.count(), 2);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ?"),
                           {x.computerId, int(DISCONNECT)})
                     .toInt(),
                 1);
    }

    void closeWhileServerProcessStopped_data()
    {
        QTest::addColumn<bool>("disconnection"); // a station's disconnection before the end
        QTest::newRow("the session's end") << false;
        QTest::newRow("a disconnection and the session's end") << true;
    }

    // The console closes while its server process is stopped and the
    // writer's statement waits for it with its long bound: the close ends
    // within its own time all the same, and names what it could not write
    // (how many events, as a person counts them, and the span of their
    // dates) in the trace; none of it is stored after the server goes on.
    void closeWhileServerProcessStopped()
    {
        QFETCH(bool, disconnection);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        auto conn = std::make_unique<TDBConnection>(db.settings());
        QVERIFY(conn->open());
        int stateId = 0;
        QVERIFY(conn->logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);

        std::vector<pid_t> stopped;
        AtExit continueThem{[&] {
            for (pid_t pid : stopped)
                ::kill(pid, SIGCONT);
        }};
        {
            QSqlQuery q(db.connection());
            QVERIFY(q.exec(QStringLiteral(
                "select pid from pg_stat_activity where datname = current_database() and "
                "pid <> pg_backend_pid() and backend_type = 'client backend'")));
            while (q.next())
                stopped.push_back(pid_t(q.value(0).toInt()));
        }
        QCOMPARE(int(stopped.size()), 1);
        QCOMPARE(::kill(stopped.front(), SIGSTOP), 0);
        const QDateTime before = QDateTime::currentDateTime();
        if (disconnection)
            QCOMPARE(conn->logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(conn->logEvent(SESSION_END, nullptr, 0, nullptr), TDBConnection::keptEventId);
        const QDateTime after = QDateTime::currentDateTime();
        QTRY_VERIFY_WITH_TIMEOUT(conn->databaseSilent(), 20000);

        DatabaseWarnings warnings;
        QElapsedTimer closing;
        closing.start();
        conn.reset();
        // Far below the writer's own bound on a statement without an answer.
        QVERIFY2(closing.elapsed() < TDBConnection::backgroundStallMs / 2,
                 qPrintable(QString::number(closing.elapsed())));
        warnings.stop();
        const QStringList told = warnings.texts().filter(QStringLiteral("not written"));
        QCOMPARE(told.size(), 1);
        const QString text = told.constFirst();
        QVERIFY2(text.startsWith(QLatin1String(disconnection ? "2 events were not written"
                                                             : "1 event was not written")),
                 qPrintable(text));
        const QRegularExpression span(disconnection ? QStringLiteral("dated from (\\S+) to (\\S+)$")
                                                    : QStringLiteral("dated (\\S+)()$"));
        const QRegularExpressionMatch m = span.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QDateTime first = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs);
        const QDateTime last =
            disconnection ? QDateTime::fromString(m.captured(2), Qt::ISODateWithMs) : first;
        QVERIFY2(first >= before && first <= last && last <= after, qPrintable(text));

        for (pid_t pid : stopped)
            ::kill(pid, SIGCONT);
        stopped.clear();
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where event_type_id in "
                                          "(?, ?)"),
                           {int(DISCONNECT), int(SESSION_END)})
                     .toInt(),
                 0);
    }

    // The network to the server becomes a black hole (a proxy that stops
    // forwarding without closing): an operator's action on the silent
    // connection is answered at its deadline, and one asked while the
    // checker's login waits in the hole waits for the checker up to its
    // own bound, never for that login; the window's loop goes on.
    void networkBlackHole()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        EventStation x = storedStation(db, 1, QStringLiteral("X"));
        BlackHole hole(quint16(qEnvironmentVariableIntValue("QUORVANE_TEST_PG_PORT")));
        QVERIFY(hole.port() != 0);
        DatabaseSettings settings = db.settings();
        settings.databaseName += QStringLiteral(";Port=%1").arg(hole.port());
        TDBConnection conn(settings);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        int stateId = 0;
        QVERIFY(conn.logEvent(ALARM, &x, CpuLoadCode, &stateId) > 0);

        QVERIFY(hole.setForwarding(false));
        AtExit back{[&] { hole.setForwarding(true); }};
        QElapsedTimer action;
        action.start();
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QVERIFY2(action.elapsed() < TDBConnection::actionWaitMs + 1000,
                 qPrintable(QString::number(action.elapsed())));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.constLast().constFirst().toString(), noAnswer("#DB_OP_CONFIRM_ALARMS#"));
        QVERIFY(conn.isFailed());

        // The checker's login waits for its time-out.
        QTRY_VERIFY_WITH_TIMEOUT(hole.connectionWaiting(), 20000);
        action.restart();
        QVERIFY(!conn.confirmComputerAlarms(x.computerId));
        QVERIFY2(action.elapsed() < TDBConnection::actionWaitMs + 1000,
                 qPrintable(QString::number(action.elapsed())));
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.constLast().constFirst().toString(), noAnswer("#DB_OP_CONFIRM_ALARMS#"));

        LoopLag lag;
        QCOMPARE(conn.logEvent(DISCONNECT, &x, 0, nullptr), TDBConnection::keptEventId);
        // Longer than the checker's login time-out.
        QTest::qWait(6000);
        QVERIFY2(lag.worst < 1000, qPrintable(QString::number(lag.worst)));

        QVERIFY(hole.setForwarding(true));
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY(conn.confirmComputerAlarms(x.computerId));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                                          "event_type_id = ?"),
                           {x.computerId, int(DISCONNECT)})
                     .toInt(),
                 1);
    }

    void eventsAfterTheServerReturnAreStored()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        if (qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_CTL"))
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        db.closeConnection();

        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        EventStation s;
        s.computerId = 1;
        s.name = QStringLiteral("S1");
        QVERIFY(conn.logEvent(DISCONNECT, &s, 0, nullptr) > 0);

        ServerBack back;
        QVERIFY(control("stop"));
        // The first write finds the server gone: reported once, however many
        // writes follow while it is away; each is kept.
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.isFailed());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        // Told by the checker, whose attempt to open it again is refused.
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.constFirst().constFirst().toString(), TDBConnection::tr("#ERROR_DB#"));
        QCOMPARE(conn.keptEvents(), 6);

        // Gone again right after it came back: what is kept stays kept, in
        // order, and the same outage is not told again. The write goes behind
        // the kept ones without waiting, so whether the writer has found the
        // server gone again by then depends on how far the checker got.
        QVERIFY(control("resume"));
        QVERIFY(control("stop"));
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(control("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);

        int stateId = 0;
        const int after = conn.logEvent(CONNECT, &s, 0, &stateId);
        QVERIFY(after > 0);
        QCOMPARE(stateId, 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 9);
        QCOMPARE(db.scalar(QStringLiteral("select max(event_id) from event_log where "
                                          "event_type_id = ?"),
                           {int(DISCONNECT)})
                         .toInt() < after,
                 true);
        QCOMPARE(errors.count(), 1);

        // After that success, a new outage is told again.
        QVERIFY(control("stop"));
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.isFailed());
        QTRY_COMPARE(errors.count(), 2);
        QVERIFY(control("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY(conn.logEvent(DISCONNECT, &s, 0, nullptr) > 0);
    }
};

QTEST_GUILESS_MAIN(TestDbOutage)
#include "test_dboutage.moc"
