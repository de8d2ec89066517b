#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/odbcfaults.h"
#include "tests/support/testdatabase.h"

#include <QDir>
#include <QSignalSpy>
#include <QSqlError>
#include <QTcpServer>
#include <QTest>

#include <atomic>

namespace {

// Runs single statements through the operation frame.
class Probe : public TDBConnection
{
public:
    using TDBConnection::TDBConnection;

    // The first column of the statement's first row as a reported (or silent)
    // operation: -1 offline, -2 failed.
    int value(const QString& statement, bool reported = true)
    {
        Frame frame;
        frame.reported = reported;
        return runOperation<int>(frame, -1, -2, [&](QSqlQuery& q) {
            exec(q, statement, dbSelectFailed);
            return q.next() ? q.value(0).toInt() : 0;
        });
    }

    // Both statements in one transaction.
    bool both(const QString& first, const QString& second)
    {
        Frame frame;
        frame.transaction = true;
        return runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
            exec(q, first, dbInsertFailed);
            exec(q, second, dbInsertFailed);
            return true;
        });
    }
};

// Statements that ended (their cursor closed or their handle freed) while no
// thread held the statement lock.
std::atomic<int> statementEndsOutsideLock{0};

void checkStatementEnd()
{
    // Free means held by no thread, this one included.
    if (dbMutex.tryLock()) {
        dbMutex.unlock();
        ++statementEndsOutsideLock;
    }
}

// The clock by which told causes age, moved by the tests.
qint64 causeClockMs = 0;
qint64 causeClock()
{
    return causeClockMs;
}

const char* const kInsertSnapshotRow =
    "insert into state_log (state_id, comp_id, state_param_fn, state_param_number, "
    "state_param_name, state_param_value, state_param_alarm) values (?, 1, 2, 0, 'v', 0, 0)";

} // namespace

class TestTDBConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QString>();
        TDBConnection::setClockForTests(&causeClock);
    }
    void cleanupTestCase() { TDBConnection::setClockForTests(nullptr); }

    // The state-id counter continues the highest id in state_log, or the
    // higher id of an event whose snapshot has no rows.
    void openReloadsStateIds_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<int>("snapshots"); // the highest state_id of state_log
        QTest::addColumn<int>("event");     // the state_id of an event, 0 for none
        QTest::addColumn<int>("highest");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "empty log") << 0 << 0 << 0;
            TestDatabase::newRow(b, "ids up to 41") << 41 << 0 << 41;
            TestDatabase::newRow(b, "event of a stored snapshot") << 41 << 41 << 41;
            TestDatabase::newRow(b, "event of a snapshot without rows") << 41 << 45 << 45;
        }
    }
    void openReloadsStateIds()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(int, snapshots);
        QFETCH(int, event);
        QFETCH(int, highest);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        if (snapshots > 0) {
            QVERIFY(db.exec(QLatin1String(kInsertSnapshotRow), {7}));
            QVERIFY(db.exec(QLatin1String(kInsertSnapshotRow), {snapshots}));
        }
        if (event > 0)
            QVERIFY(db.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, "
                                           "state_id, event_date) values (0, 1, ?, ?)"),
                            {event, QDateTime::currentDateTime()}));

        Probe conn(db.settings());
        QVERIFY(conn.isFailed());
        QCOMPARE(conn.value(QStringLiteral("select 1")), -1); // not open yet: offline
        QVERIFY2(conn.open(), qPrintable(conn.lastOpenError()));
        QVERIFY(!conn.isFailed());
        QVERIFY(conn.dialect());
        QCOMPARE(int(conn.dialect()->backend()), backend == TestDatabase::SQLite
                                                     ? int(SqlDialect::SQLite)
                                                     : int(SqlDialect::PostgreSQL));
        QCOMPARE(stateIdCounter, highest);
        QCOMPARE(conn.nextStateId(), highest + 1);
        QCOMPARE(conn.nextStateId(), highest + 2);
        QCOMPARE(conn.value(QStringLiteral("select count(*) from state_log")),
                 snapshots > 0 ? 2 : 0);
    }

    // A reopen reloads the counter but never sets it back: the ids handed out
    // before stay taken, also those that no row of the database holds (a
    // connection event's snapshot without rows, writes that failed or still
    // wait for the lock).
    void reopenKeepsStateIds_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void reopenKeepsStateIds()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QLatin1String(kInsertSnapshotRow), {3}));
        Probe conn(db.settings());
        QVERIFY(conn.open());
        QCOMPARE(stateIdCounter, 3);
        // A station that has not answered yet connects: snapshot 4, no rows.
        EventStation quiet;
        quiet.computerId = 1;
        int quietState = 0;
        QVERIFY(conn.logEvent(CONNECT, &quiet, 0, &quietState) > 0);
        QCOMPARE(quietState, 4);
        QCOMPARE(conn.nextStateId(), 5);

        // Lost and opened again.
        QVERIFY(db.loseConnections());
        QCOMPARE(conn.value(QStringLiteral("select count(*) from state_log")), -2);
        QVERIFY(conn.isFailed());
        QVERIFY(db.restoreConnections());
        QTRY_VERIFY(!conn.isFailed());
        EventStation answered;
        answered.computerId = 2;
        sResponse load(4);
        load.present = true;
        load.items << sResponseItem();
        answered.parameters[4] = load;
        int answeredState = 0;
        QVERIFY(conn.logEvent(CONNECT, &answered, 0, &answeredState) > 0);
        QCOMPARE(answeredState, 6);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where state_id=4")).toInt(),
            1);
    }

    // A statement that fails while the connection still answers fails by
    // itself: the connection stays open, and each cause (the operation, the
    // kind of statement, the database's reason) is told once, with what
    // failed and why, until it has stopped: a success of the operation does
    // not end it, ten minutes without a failure of it do. A lost
    // connection is told as an outage, closed, and opened again by the
    // checker without any call; after that reopen, a statement failing by
    // itself is told again.
    void failedStatementRecovers_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void failedStatementRecovers()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        // The text of a statement's own failure, around the database's reason.
        const QStringList around =
            TDBConnection::tr("#ERROR_DB_STATEMENT_%1_%2#")
                .arg(TDBConnection::tr("#DB_OP_STATEMENT#"), QStringLiteral("\x01"))
                .split(QLatin1Char('\x01'));
        const auto told = [&](int i, const char* reason) {
            const QString text = errors.at(i).at(0).toString();
            return text.startsWith(around.at(0)) && text.endsWith(around.at(1)) &&
                   text.contains(QLatin1String(reason));
        };

        for (int i = 0; i < 3; ++i) {
            QCOMPARE(conn.value(QStringLiteral("select no_such_column from event_log")), -2);
            QVERIFY(!conn.isFailed());
        }
        QCOMPARE(errors.count(), 1);
        QVERIFY2(told(0, "no_such_column"), qPrintable(errors.at(0).at(0).toString()));
        QCOMPARE(conn.value(QStringLiteral("select * from no_such_table")), -2);
        QCOMPARE(errors.count(), 2);
        QVERIFY2(told(1, "no_such_table"), qPrintable(errors.at(1).at(0).toString()));
        QCOMPARE(conn.value(QStringLiteral("select * from no_such_table")), -2);
        QCOMPARE(errors.count(), 2);
        QCOMPARE(conn.value(QStringLiteral("select 5")), 5);
        QCOMPARE(conn.value(QStringLiteral("select no_such_column from event_log")), -2);
        QCOMPARE(errors.count(), 2);
        // Failing again within ten minutes keeps it told; ten minutes after
        // its last failure it is news again.
        causeClockMs += 9 * 60 * 1000;
        QCOMPARE(conn.value(QStringLiteral("select no_such_column from event_log")), -2);
        causeClockMs += 9 * 60 * 1000;
        QCOMPARE(conn.value(QStringLiteral("select no_such_column from event_log")), -2);
        QCOMPARE(errors.count(), 2);
        causeClockMs += 10 * 60 * 1000;
        QCOMPARE(conn.value(QStringLiteral("select no_such_column from event_log")), -2);
        QCOMPARE(errors.count(), 3);
        QVERIFY(told(2, "no_such_column"));

        QVERIFY(db.loseConnections());
        QCOMPARE(conn.value(QStringLiteral("select count(*) from state_log")), -2);
        QVERIFY(conn.isFailed());
        // Told by the checker, whose attempt to open it again is refused.
        QTRY_COMPARE(errors.count(), 4);
        QCOMPARE(errors.at(3).at(0).toString(), TDBConnection::tr("#ERROR_DB#"));
        // Until the checker has reopened: offline, no statement, no new report.
        QCOMPARE(conn.value(QStringLiteral("select 1")), -1);
        QVERIFY(db.restoreConnections());
        QTRY_VERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 4);
        QCOMPARE(conn.value(QStringLiteral("select 5")), 5);

        QCOMPARE(conn.value(QStringLiteral("select * from no_such_table")), -2);
        QVERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 5);
        QVERIFY(told(4, "no_such_table"));
    }

    // A kept connection is made clean after each failed statement before
    // anything else runs on it: on SQL Server a batch that the server ended
    // outside its TRY/CATCH leaves its transaction open, which the dialect's
    // statement ends right after the failure, before the check and the next
    // statement. Seen through the driver calls on PostgreSQL, with the SQL
    // Server texts (their own failure there is only logged) and with its own.
    void failedStatementCleansConnection_data()
    {
        QTest::addColumn<bool>("sqlServer");
        QTest::addColumn<QStringList>("expected");
        const QString failing = QStringLiteral("select no_such_column from event_log");
        const QString check = QStringLiteral("select max(state_id) from state_log");
        const QString next = QStringLiteral("select 5");
        // The session's bound on lock waits of the GUI thread, set once, in
        // the open backend's words.
        const QString bound = QStringLiteral("SET lock_timeout = %1").arg(TDBConnection::guiWaitMs);
        QTest::newRow("SQL Server")
            << true
            << QStringList{bound, failing,
                           QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"), check, next};
        QTest::newRow("PostgreSQL") << false << QStringList{bound, failing, check, next};
    }
    void failedStatementCleansConnection()
    {
        QFETCH(bool, sqlServer);
        QFETCH(QStringList, expected);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QVERIFY(conn.open());
        if (sqlServer)
            conn.setTextDialect(&SqlDialect::sqlServer());
        OdbcFaults::recordStatements(true);
        QCOMPARE(conn.value(expected.at(1)), -2); // after the bound
        QCOMPARE(conn.value(expected.constLast()), 5);
        OdbcFaults::recordStatements(false);
        QStringList sent;
        for (const std::string& text : OdbcFaults::recordedStatements())
            sent << QString::fromStdString(text);
        QCOMPARE(sent, expected);
        QVERIFY(!conn.isFailed());
    }

    // The local file runs with write-ahead logging and synchronous=NORMAL, on
    // every open of the connection, the checker's reopen included.
    void sqliteWriteAheadLog()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QVERIFY(conn.open());
        const QString walMode = QStringLiteral("select count(*) from pragma_journal_mode() where "
                                               "journal_mode='wal'");
        const QString synchronous = QStringLiteral("select synchronous from pragma_synchronous()");
        QCOMPARE(conn.value(walMode), 1);
        QCOMPARE(conn.value(synchronous), 1); // NORMAL
        // The mode is the file's: another connection of it sees it too.
        QCOMPARE(db.scalar(QStringLiteral("pragma journal_mode")).toString(),
                 QStringLiteral("wal"));

        QVERIFY(db.loseConnections());
        QCOMPARE(conn.value(QStringLiteral("select count(*) from state_log")), -2);
        QVERIFY(conn.isFailed());
        QVERIFY(db.restoreConnections());
        QTRY_VERIFY(!conn.isFailed());
        QCOMPARE(conn.value(synchronous), 1);
        QCOMPARE(conn.value(walMode), 1);
    }

    void silentFailureLeavesFlags_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void silentFailureLeavesFlags()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        QCOMPARE(conn.value(QStringLiteral("select * from no_such_table"), false), -2);
        QVERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 0);
        QCOMPARE(conn.value(QStringLiteral("select 3")), 3);
    }

    void failedTransactionLeavesNothing_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void failedTransactionLeavesNothing()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QVERIFY(conn.open());
        const QString insert = QStringLiteral("insert into computer_alarms (comp_id, "
                                              "comp_param_fn, comp_param_alarm) values (9, 2, 0)");
        QVERIFY(!conn.both(insert, QStringLiteral("insert into no_such_table values (1)")));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms")).toInt(), 0);
        QTRY_VERIFY(!conn.isFailed());
        QVERIFY(conn.both(insert, QStringLiteral("update computer_alarms set comp_param_alarm=1")));
        QCOMPARE(
            db.scalar(QStringLiteral("select sum(comp_param_alarm) from computer_alarms")).toInt(),
            1);
    }

    // The database is not there at start: open fails, the checker keeps trying
    // and makes the connection usable once it appears.
    void databaseAppearsLater_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void databaseAppearsLater()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        DatabaseSettings settings = db.settings();
        QDir folder;
        if (backend == TestDatabase::SQLite) {
            // A file in a folder that does not exist yet cannot be opened.
            const QFileInfo file(settings.databaseName);
            folder.setPath(file.absolutePath() + QStringLiteral("/later"));
            settings.databaseName = folder.filePath(QStringLiteral("quorvane.db"));
        } else {
            // A database of that name does not exist yet.
            db.closeConnection();
            settings.databaseName.replace(db.postgresName(),
                                          db.postgresName() + QStringLiteral("_later"));
        }
        Probe conn(settings);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(!conn.open());
        QVERIFY(!conn.lastOpenError().isEmpty());
        QVERIFY(conn.isFailed());
        QCOMPARE(conn.value(QStringLiteral("select 1")), -1);

        if (backend == TestDatabase::SQLite) {
            // The file is put together in a folder beside it and the folder
            // renamed into place: a retry of the connection that came first
            // would create an empty database of that name, and the copy onto
            // it would fail.
            db.closeConnection();
            QDir ready(folder.path() + QStringLiteral(".ready"));
            QVERIFY(ready.mkpath(QStringLiteral(".")));
            QVERIFY(QFile::copy(db.settings().databaseName,
                                ready.filePath(QStringLiteral("quorvane.db"))));
            QVERIFY(QDir().rename(ready.path(), folder.path()));
        } else {
            QVERIFY(db.renamePostgres(db.postgresName() + QStringLiteral("_later")));
        }
        QTRY_VERIFY(!conn.isFailed());
        QCOMPARE(conn.value(QStringLiteral("select 7")), 7);
        QCOMPARE(errors.count(), 0);
    }

    void stopSwitchesOff_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void stopSwitchesOff()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Probe conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        conn.stop();
        QVERIFY(conn.isStopped());
        QCOMPARE(conn.value(QStringLiteral("select * from no_such_table")), -1);
        QCOMPARE(errors.count(), 0);
    }

    // A server that accepts the connection and never answers: the login
    // time-out ends the open.
    void silentServerTimesOut()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        DatabaseSettings settings = db.settings();
        // One attempt only (no second try without encryption).
        settings.databaseName +=
            QStringLiteral(";Port=%1;SSLmode=disable").arg(silent.serverPort());
        Probe conn(settings);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!conn.open());
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        // Resets the connections still waiting, the checker's attempt among them.
        silent.close();
        conn.stop();
    }

    // Every query of an operation ends while the statement lock is held, also
    // one whose last read found no row and one of a failed statement, so that
    // no other thread's statement finds the connection busy with its cursor
    // and none outlives a close. Seen at the ODBC calls of Qt's driver.
    void statementsEndUnderTheLock()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QStringLiteral("insert into computers (comp_name, comp_host, comp_port) "
                                       "values ('x', 'h', 1)")));
        db.closeConnection();
        Probe conn(db.settings());
        QVERIFY(conn.open());

        statementEndsOutsideLock = 0;
        OdbcFaults::setStatementEndHook(&checkStatementEnd);
        QString name;
        const int id = conn.findComputer(QStringLiteral("h"), 1, &name);
        QCOMPARE(conn.findComputer(QStringLiteral("h"), 2, &name), 0);
        const int highest =
            conn.selectMax(QStringLiteral("computers"), QStringLiteral("comp_id"), true);
        const int four = conn.value(QStringLiteral("select 4"));
        const int failed = conn.value(QStringLiteral("select no_such_column from computers"));
        OdbcFaults::setStatementEndHook(nullptr);

        QVERIFY(id > 0);
        QCOMPARE(name, QStringLiteral("x"));
        QCOMPARE(highest, id);
        QCOMPARE(four, 4);
        QCOMPARE(failed, -2);
        QCOMPARE(statementEndsOutsideLock.load(), 0);
    }

    void logFilterIsCopiedWhole()
    {
        EventLogFilter f;
        f.mode = 1;
        f.lastDays = 3;
        f.maxEvents = 200;
        f.fromDate = QDate(2023, 12, 1);
        f.toDate = QDate(2023, 12, 31);
        f.includesToday = true;
        TDBConnection::setLogFilter(f);
        const EventLogFilter copy = TDBConnection::logFilter();
        QCOMPARE(copy.mode, 1);
        QCOMPARE(copy.lastDays, 3u);
        QCOMPARE(copy.maxEvents, 200u);
        QCOMPARE(copy.toDate, QDate(2023, 12, 31));
        QVERIFY(copy.includesToday);
    }
};

QTEST_GUILESS_MAIN(TestTDBConnection)
#include "test_tdbconnection.moc"
