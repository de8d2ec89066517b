/*
 * Checks that the database backends build the same schema and that their purge routines remove the
 * right rows. `splitScript` feeds sample scripts to `splitSqlScript` and compares the statements
 * it returns. The backend tests take a row per backend from `TestDatabase`, open a database for
 * it, and compare its tables and columns with those parsed from the SQL Server script. Key
 * assignment and the alarm uniqueness rule are also checked per backend. The purge tests go
 * through `clearLog` and `clearStates`, which hide how each backend invokes the purge. A last
 * SQLite-only test traces how `ClearStates` walks `state_log` in windows across many calls.
 */
#include "tests/support/sqlscript.h"
#include "tests/support/testdatabase.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

// The set of tables that the SQL Server script must create exactly; their columns are compared in
// this order.
const QStringList kTables = {QStringLiteral("computers"), QStringLiteral("computer_parameters"),
                             QStringLiteral("computer_alarms"), QStringLiteral("event_log"),
                             QStringLiteral("state_log")};

// Column names of every table that the SQL Server script creates.
QMap<QString, QStringList> sqlServerColumns()
{
    QMap<QString, QStringList> result;
    // If the script cannot be read the map stays empty, so the table-set comparison in
    // `tablesAndIndexes` fails rather than passing with nothing compared.
    QFile f(TestDatabase::schemaDir() + QStringLiteral("/sqlserver.sql"));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QString script = QString::fromUtf8(f.readAll());
    // The lazy `.*?` with DotMatchesEverything stops each match at the first line that is just
    // `);`, so every table body is captured on its own.
    const QRegularExpression table(QStringLiteral("CREATE TABLE dbo\\.(\\w+) \\((.*?)\\n\\);"),
                                   QRegularExpression::DotMatchesEverythingOption);
    // Only lines that start with whitespace, then a name and one of these three types, count as
    // columns; for example `  comp_id int ...` yields `comp_id`, while other lines in the body are
    // skipped.
    const QRegularExpression column(QStringLiteral("^\\s+(\\w+)\\s+(int|nvarchar|datetime)"),
                                    QRegularExpression::MultilineOption);
    for (auto t = table.globalMatch(script); t.hasNext();) {
        const auto tm = t.next();
        QStringList columns;
        for (auto c = column.globalMatch(tm.captured(2)); c.hasNext();)
            columns << c.next().captured(1);
        // A table named twice in the script keeps only its last column list.
        result.insert(tm.captured(1), columns);
    }
    return result;
}

} // namespace

class TestSchema : public QObject
{
    Q_OBJECT

private:
    // The purge calls in each backend's form.
    static bool clearLog(TestDatabase& db, int n)
    {
        // On SQLite the purge runs by inserting the batch size into `ClearLog`; the other backend
        // calls a function, and any valid result counts as success.
        if (db.backend() == TestDatabase::SQLite)
            return db.exec(QStringLiteral("INSERT INTO ClearLog (batch_size) VALUES (?)"), {n});
        return db.scalar(QStringLiteral("select ClearLog(?)"), {n}).isValid();
    }
    static int clearStates(TestDatabase& db, int n)
    {
        if (db.backend() == TestDatabase::SQLite) {
            // A failed insert gives -1; otherwise the count comes from `deletedCount`, which the
            // SQLite routine can itself set to -1.
            if (!db.exec(QStringLiteral("INSERT INTO ClearStates (batch_size) VALUES (?)"), {n}))
                return -1;
            return db.scalar(QStringLiteral("SELECT deletedCount FROM ClearStates")).toInt();
        }
        // A failed query yields an invalid QVariant, mapped to -1.
        const QVariant v = db.scalar(QStringLiteral("select ClearStates(?)"), {n});
        return v.isValid() ? v.toInt() : -1;
    }
    static bool addEvent(TestDatabase& db, int stateId)
    {
        // `state_id` is what ties an event to a snapshot; the purge keeps the snapshots that some
        // event points to.
        return db.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, comp_name, "
                                      "state_id, event_param_fn, event_param_name, "
                                      "event_param_value, event_date, event_processed) "
                                      "values (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {0, 1, QStringLiteral("st"), stateId, 0, QString(), 0,
                        QDateTime::currentDateTime(), 255});
    }
    // Inserts `rows` rows for one snapshot, numbered 0..rows-1 by `state_param_number`, and stops
    // at the first failed insert.
    static bool addSnapshot(TestDatabase& db, int stateId, int rows)
    {
        for (int i = 0; i < rows; ++i) {
            if (!db.exec(QStringLiteral("insert into state_log (state_id, comp_id, "
                                        "state_param_fn, state_param_number, state_param_name, "
                                        "state_param_value, state_param_alarm) "
                                        "values (?, ?, ?, ?, ?, ?, ?)"),
                         {stateId, 1, 16, i, QStringLiteral("C:"), 0, 0}))
                return false;
        }
        return true;
    }

private slots:
    void splitScript_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("statements");
        // A comment line is dropped even when it holds a semicolon, and each statement loses its
        // closing `;`.
        QTest::newRow("plain")
            << "create table a (x int);\n-- note; here\ninsert into a values (1);"
            << QStringList{QStringLiteral("create table a (x int)"),
                           QStringLiteral("insert into a values (1)")};
        QTest::newRow("semicolon in a text")
            << "insert into a values ('x;y');"
            << QStringList{QStringLiteral("insert into a values ('x;y')")};
        // Semicolons inside a `$$` body must not split the function.
        QTest::newRow("dollar-quoted body")
            << "create function f() returns int language plpgsql as $$ begin return 1; end; $$;"
               "select 1;"
            << QStringList{
                   QStringLiteral(
                       "create function f() returns int language plpgsql as $$ begin return "
                       "1; end; $$"),
                   QStringLiteral("select 1")};
        // Inside BEGIN...END the semicolons stay, and so do the newlines.
        QTest::newRow("trigger body")
            << "CREATE TRIGGER t INSTEAD OF INSERT ON v\nBEGIN\n  DELETE FROM a;\n  UPDATE b SET "
               "c = 1;\nEND;\nselect 2;"
            << QStringList{
                   QStringLiteral(
                       "CREATE TRIGGER t INSTEAD OF INSERT ON v\nBEGIN\n  DELETE FROM a;\n  "
                       "UPDATE b SET c = 1;\nEND"),
                   QStringLiteral("select 2")};
    }
    void splitScript()
    {
        QFETCH(QString, script);
        QTEST(splitSqlScript(script), "statements");
    }

    // Every backend has the tables with the columns of the SQL Server script, and
    // the indexes that the report and the cleaner name.
    void tablesAndIndexes_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void tablesAndIndexes()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);

        const QMap<QString, QStringList> expected = sqlServerColumns();
        // Compared as sets, so the script must define exactly the tables in `kTables`, no more and
        // no fewer.
        QCOMPARE(QSet<QString>(expected.keyBegin(), expected.keyEnd()),
                 QSet<QString>(kTables.begin(), kTables.end()));
        for (const QString& table : kTables) {
            QSqlQuery q(db.connection());
            // `where 1=0` returns no rows, but the record still lists the columns in table order.
            QVERIFY2(q.exec(QStringLiteral("select * from %1 where 1=0").arg(table)),
                     qPrintable(table));
            QStringList columns;
            for (int i = 0; i < q.record().count(); ++i)
                columns << q.record().fieldName(i);
            // A QStringList comparison, so column order must match the SQL Server script as well
            // as the names.
            QCOMPARE(columns, expected.value(table));
        }

        const QStringList indexes = {QStringLiteral("idx_n_report"),
                                     QStringLiteral("pk_alarms_comp_fn"),
                                     QStringLiteral("idx_param_comp_id_fn_num")};
        for (const QString& index : indexes) {
            // SQLite lists its indexes in `sqlite_master`; any other backend is queried through
            // PostgreSQL's `pg_indexes`. Each name must appear exactly once.
            const QString lookup =
                backend == TestDatabase::SQLite
                    ? QStringLiteral("select count(*) from sqlite_master where type='index' and "
                                     "name=?")
                    : QStringLiteral("select count(*) from pg_indexes where indexname=?");
            QCOMPARE(db.scalar(lookup, {index}).toInt(), 1);
        }
    }

    // Keys come from the server, rising, and are not reused after a delete.
    void serverAssignedKeys_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void serverAssignedKeys()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);

        for (int i = 0; i < 3; ++i)
            QVERIFY(addEvent(db, 0));
        // The database is fresh, so the three events get keys 1, 2 and 3.
        QCOMPARE(db.scalar(QStringLiteral("select max(event_id) from event_log")).toInt(), 3);
        QVERIFY(db.exec(QStringLiteral("delete from event_log where event_id=3")));
        QVERIFY(addEvent(db, 0));
        // After key 3 is deleted, the next event gets 4, not 3 again.
        QCOMPARE(db.scalar(QStringLiteral("select max(event_id) from event_log")).toInt(), 4);

        QVERIFY(db.exec(QStringLiteral("insert into computers (comp_name, comp_desc, comp_host, "
                                       "comp_port, comp_login, comp_password, comp_configured, "
                                       "comp_full_request) values (?,?,?,?,?,?,?,?)"),
                        {QStringLiteral("a"), QString(), QStringLiteral("h"), 1, QString(),
                         QString(), true, false}));
        QCOMPARE(db.scalar(QStringLiteral("select max(comp_id) from computers")).toInt(), 1);
        // One alarm row per station and code.
        QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id,comp_param_fn,"
                                       "comp_param_alarm) VALUES (?,?,0)"),
                        {1, 2}));
        // The failing insert is expected to log a TestDatabase warning. Declaring it here keeps
        // that warning from showing as test noise, and the test fails if it is not emitted.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TestDatabase: .*")));
        // A second row with the same (comp_id, comp_param_fn) pair must be refused.
        QVERIFY(!db.exec(QStringLiteral("insert into computer_alarms (comp_id,comp_param_fn,"
                                        "comp_param_alarm) VALUES (?,?,0)"),
                         {1, 2}));
    }

    // The cleaner's purge: the oldest events in batches, then the snapshots that
    // no event points to, reporting how many rows went.
    void purge_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void purge()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);

        // Events 1..6 point to snapshots 1..6 of three rows each.
        for (int s = 1; s <= 6; ++s) {
            QVERIFY(addEvent(db, s));
            QVERIFY(addSnapshot(db, s, 3));
        }
        // Every snapshot still has an event, so nothing is deleted and the call reports 0.
        QCOMPARE(clearStates(db, 100000), 0);

        // A batch of 4 removes the four oldest events, ids 1 to 4, leaving 5 and 6.
        QVERIFY(clearLog(db, 4));
        QCOMPARE(db.scalar(QStringLiteral("select min(event_id) from event_log")).toInt(), 5);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 2);

        // Snapshots 1..4 lost their events: 12 rows, deleted in batches of 5.
        QCOMPARE(clearStates(db, 5), 5);
        QCOMPARE(clearStates(db, 5), 5);
        // 12 orphaned rows in batches of 5 go as 5, 5, then the remaining 2.
        QCOMPARE(clearStates(db, 5), 2);
        QCOMPARE(clearStates(db, 5), 0);
        // Snapshots 5 and 6 are left, three rows each, giving 6.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 6);
        QCOMPARE(db.scalar(QStringLiteral("select min(state_id) from state_log")).toInt(), 5);

        QVERIFY(clearLog(db, 50000));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 0);
    }

    // SQLite's ClearStates looks at 50,000 rows a call, going round state_log
    // in state_id order: -1 for a window without any to delete before the
    // round is over, 0 for a round's last window without any.
    void sqliteStatePurgeGoesRoundInWindows()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        // Single-row snapshots 1..150,000; all but 1..10 and 140,000..140,004 have an event.
        QVERIFY(db.exec(QStringLiteral(
            "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < 150000) "
            "INSERT INTO state_log (state_id, comp_id, state_param_fn, state_param_number) "
            "SELECT i, 1, 2, 0 FROM g")));
        QVERIFY(db.exec(QStringLiteral(
            "INSERT INTO event_log (event_type_id, state_id, event_date) SELECT 5, state_id, "
            "'2024-01-01T00:00:00.000' FROM state_log WHERE state_id > 10 AND state_id NOT "
            "BETWEEN 140000 AND 140004")));
        // -100 marks a failed insert, a value the routine itself never reports.
        const auto call = [&db](int n) {
            if (!db.exec(QStringLiteral("INSERT INTO ClearStates (batch_size) VALUES (?)"), {n}))
                return -100;
            return db.scalar(QStringLiteral("SELECT deletedCount FROM ClearStates")).toInt();
        };
        QList<int> calls;
        // The batch size exceeds the 50,000-row window, so each call clears its whole window.
        // Calls 1 to 3 give 10 (ids 1..10), -1 (no orphans) and 5 (140000..140004), and call 4
        // ends the round with 0. The second round then sees 149,985 rows in windows of 50,000,
        // 50,000 and 49,985: -1, -1, then 0.
        for (int i = 0; i < 7; ++i)
            calls << call(100000);
        // The third window holds the last 50,000 rows exactly: the round ends
        // with the fourth call, whose window is empty.
        QCOMPARE(calls, (QList<int>{10, -1, 5, 0, -1, -1, 0}));
        // 150,000 rows minus the 15 orphans gives 149,985.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 149985);

        // A call that reaches its batch size looks at its window again.
        QVERIFY(db.exec(QStringLiteral("DELETE FROM event_log WHERE state_id IN (20, 21, 22)")));
        calls.clear();
        // With batch size 2, the three new orphans in the first window go as 2, then 1 on a second
        // look at the same window. The third call finds nothing and reports -1.
        for (int i = 0; i < 3; ++i)
            calls << call(2);
        QCOMPARE(calls, (QList<int>{2, 1, -1}));
        // 149,985 rows minus 3 gives 149,982.
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 149982);
    }
};

QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
