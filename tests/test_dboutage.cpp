#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/testdatabase.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// Stops the private PostgreSQL server in the middle of a run and starts it
// again. Runs alone (RUN_SERIAL): every other test of the run shares the server.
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

private slots:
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

        QVERIFY(control("stop"));
        // The first write finds the server gone: reported once, however many
        // writes follow while it is away; each is kept.
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.isFailed());
        for (int i = 0; i < 5; ++i)
            QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(errors.count(), 1);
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
        QCOMPARE(errors.count(), 2);
        QVERIFY(control("resume"));
        QTRY_VERIFY_WITH_TIMEOUT(!conn.isFailed(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, 20000);
        QVERIFY(conn.logEvent(DISCONNECT, &s, 0, nullptr) > 0);
    }
};

QTEST_GUILESS_MAIN(TestDbOutage)
#include "test_dboutage.moc"
