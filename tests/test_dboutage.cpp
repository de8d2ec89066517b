#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/testdatabase.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Stops the private PostgreSQL server in the middle of a run and starts it
// again. Runs alone (RUN_SERIAL): every other test of the run shares the server.
// The answer code of the processor load.
constexpr int CpuLoadCode = FnProcessorLoad + 1;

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
        // order, and the same outage is not told again.
        QVERIFY(control("resume"));
        QVERIFY(control("stop"));
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.isFailed());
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
