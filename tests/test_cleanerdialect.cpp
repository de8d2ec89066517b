/*
 * Checks the texts that the cleaner's database dialects produce by comparing them as exact
 * strings. Data functions build rows of actual and expected text, and each paired test function
 * runs once per row, fetching both columns and comparing them. One set pins every SQL Server
 * statement. Another shows that table and index names stay a single quoted identifier on SQL
 * Server and PostgreSQL. Two plain tests cover the leftover-index query and which drivers
 * CleanerDialect::create serves.
 */
#include "cleaner/cleanerdialect.h"

#include <QTest>

// The T-SQL texts cannot run here; this comparison is their only check, so
// every statement of the SQL Server dialect has a row.
class TestCleanerDialect : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each *_data slot before the test slot of the same name, which then runs once for
    // every row the data slot adds.
    void sqlServerTexts_data();
    void sqlServerTexts();
    void rebuildKeepsNameOneIdentifier_data();
    void rebuildKeepsNameOneIdentifier();
    void leftoversOnlyOnPostgres();
    void backendsWithoutDialect();
};

void TestCleanerDialect::sqlServerTexts_data()
{
    // Both columns are QString, so a row's actual text is computed when the row is built and only
    // compared later.
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // The dialect is const, so every text method called on it here must be a const member.
    const SqlServerCleanerDialect d;
    // Expected strings keep their runs of tabs and spaces verbatim; QCOMPARE is exact, so any
    // change to the whitespace in the dialect breaks the row.
    QTest::newRow("used space")
        << d.usedSpaceQuery()
        << QStringLiteral("SELECT  CAST(FILEPROPERTY(df.name, 'SpaceUsed') AS BIGINT)*1048576/128 "
                          "AS 'SpaceUsed' \t\t\t\t\t\t   \t  FROM sys.database_files df LEFT OUTER "
                          "JOIN sys.data_spaces ds  \t\t\t\t\t\t\t\tON df.data_space_id = "
                          "ds.data_space_id \t\t\t\t\t\t\t  WHERE ds.name='PRIMARY'");
    QTest::newRow("size limit")
        << d.sizeLimitQuery()
        << QStringLiteral(
               "SELECT CASE WHEN PATINDEX('%Express%',CAST(SERVERPROPERTY('edition')AS "
               "VARCHAR(256))) > 0 \t\t\t\t\t    THEN \t\t\t\t\t\tCASE WHEN "
               "PATINDEX('10.0%',CAST(SERVERPROPERTY('productversion')AS VARCHAR(32))) > 0 THEN "
               "CAST(4294967296 AS BIGINT) \t\t\t\t\t\tWHEN "
               "PATINDEX('9.0%',CAST(SERVERPROPERTY('productversion')AS VARCHAR(32))) > 0 THEN "
               "CAST(2147483648 AS BIGINT) \t\t\t\t\t\tELSE CAST(10737418240 AS BIGINT) "
               "\t\t\t\t\t\tEND \t\t\t\t\t\tELSE CAST(0 AS BIGINT) \t\t\t\t\t\tEND");
    QTest::newRow("event count") << d.eventCountQuery()
                                 << QStringLiteral(
                                        "SELECT COUNT(event_id) FROM [Quorvane].[dbo].event_log");
    // The count argument is written straight after the procedure name; the rows with 7 and 12
    // below show it is inserted, not fixed text.
    QTest::newRow("clear log 50000")
        << d.clearLogQuery(50000) << QStringLiteral("[dbo].ClearLog 50000");
    // The batch declares an output variable, passes it to the procedure and selects it, so this
    // one statement returns the deleted count.
    QTest::newRow("clear states 100000")
        << d.clearStatesQuery(100000)
        << QStringLiteral("declare @deletedCount int; exec[Quorvane].[dbo].ClearStates 100000, "
                          "@deletedCount out; select @deletedCount");
    QTest::newRow("shrink")
        << d.shrinkQuery()
        << QStringLiteral(
               "exec sp_executesql N'DBCC SHRINKFILE (Quorvane_LOG,2)'\n\t\t\t\t\t\t\t\t  exec "
               "sp_executesql N'DBCC SHRINKDATABASE(Quorvane)'");
    QTest::newRow("fragmented indexes")
        << d.fragmentedIndexesQuery()
        << QStringLiteral(
               "SELECT dbtables.[name] as 'Table', dbindexes.[name] as 'Index', "
               "indexstats.avg_fragmentation_in_percent as 'Fragmentation' \t\t\t\t\t\t\tFROM "
               "[Quorvane].sys.dm_db_index_physical_stats(DB_ID('Quorvane'), NULL, NULL, NULL, "
               "NULL) AS indexstats \t\t\t\t\t\t\t\tINNER JOIN [Quorvane].sys.tables dbtables on "
               "dbtables.[object_id] = indexstats.[object_id] \t\t\t\t\t\t\t\tINNER JOIN "
               "[Quorvane].sys.schemas dbschemas on dbtables.[schema_id] = dbschemas.[schema_id] "
               "\t\t\t\t\t\t\t\tINNER JOIN [Quorvane].sys.indexes AS dbindexes ON "
               "dbindexes.[object_id] = indexstats.[object_id] AND indexstats.index_id = "
               "dbindexes.index_id \t\t\t\t\t\t\tWHERE indexstats.database_id = DB_ID('Quorvane')");
    QTest::newRow("clear log other count")
        << d.clearLogQuery(7) << QStringLiteral("[dbo].ClearLog 7");
    QTest::newRow("clear states other count")
        << d.clearStatesQuery(12)
        << QStringLiteral("declare @deletedCount int; exec[Quorvane].[dbo].ClearStates 12, "
                          "@deletedCount out; select @deletedCount");
    // Because the clear-states text already selects its own count, the SQL Server dialect sends no
    // separate result statement and this method gives an empty QString.
    QTest::newRow("clear states gives its own rows") << d.clearStatesResultQuery() << QString();
}

void TestCleanerDialect::sqlServerTexts()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    // On a mismatch QCOMPARE reports both strings and ends only the current row; the remaining
    // rows still run.
    QCOMPARE(actual, expected);
}

void TestCleanerDialect::rebuildKeepsNameOneIdentifier_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    const SqlServerCleanerDialect mssql;
    const PostgresCleanerDialect pg;
    // SQL Server wraps both names in square brackets and places the table under the fixed database
    // and the dbo schema.
    QTest::newRow("sql server plain")
        << mssql.rebuildIndexQuery(QStringLiteral("event_log"), QStringLiteral("idx_n_report"))
        << QStringLiteral("ALTER INDEX [idx_n_report] ON [Quorvane].[dbo].[event_log] REBUILD");
    // Each closing bracket in a name is doubled, so "t]a" becomes [t]]a] and "ix]]" becomes
    // [ix]]]]; the semicolon and comment marker then stay inside the identifier.
    QTest::newRow("sql server closing brackets")
        << mssql.rebuildIndexQuery(QStringLiteral("t]a"), QStringLiteral("ix]]; DROP TABLE x; --"))
        << QStringLiteral(
               "ALTER INDEX [ix]]]]; DROP TABLE x; --] ON [Quorvane].[dbo].[t]]a] REBUILD");
    // An opening bracket and blanks need no escaping inside brackets, so "[ix" simply becomes
    // [[ix].
    QTest::newRow("sql server opening bracket and blanks")
        << mssql.rebuildIndexQuery(QStringLiteral("my table"), QStringLiteral("[ix"))
        << QStringLiteral("ALTER INDEX [[ix] ON [Quorvane].[dbo].[my table] REBUILD");
    // PostgreSQL ignores the table name, rebuilds only the named index concurrently, and wraps the
    // name in double quotes.
    QTest::newRow("postgres plain")
        << pg.rebuildIndexQuery(QStringLiteral("event_log"), QStringLiteral("idx_n_report"))
        << QStringLiteral("REINDEX INDEX CONCURRENTLY \"idx_n_report\"");
    // Embedded double quotes are doubled and the capital letter is kept, since a quoted identifier
    // keeps its case in PostgreSQL.
    QTest::newRow("postgres quotes and case")
        << pg.rebuildIndexQuery(QStringLiteral("t"), QStringLiteral("Ix\"; DROP TABLE x; --"))
        << QStringLiteral("REINDEX INDEX CONCURRENTLY \"Ix\"\"; DROP TABLE x; --\"");
    // The leftover drop uses the same quoting plus IF EXISTS, so a leftover that is already gone
    // causes no error.
    QTest::newRow("postgres leftover drop")
        << pg.dropLeftoverIndexQuery(QStringLiteral("idx_n_report_ccnew1"))
        << QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS \"idx_n_report_ccnew1\"");
    QTest::newRow("postgres leftover drop quotes")
        << pg.dropLeftoverIndexQuery(QStringLiteral("Ix\"; DROP TABLE x; --_ccnew"))
        << QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS \"Ix\"\"; DROP TABLE x; --_ccnew\"");
}

void TestCleanerDialect::rebuildKeepsNameOneIdentifier()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestCleanerDialect::leftoversOnlyOnPostgres()
{
    // Only PostgreSQL's rebuild leaves anything behind to drop; the others send
    // no statement for it.
    QVERIFY(!PostgresCleanerDialect().leftoverIndexesQuery().isEmpty());
    QVERIFY(SqlServerCleanerDialect().leftoverIndexesQuery().isEmpty());
    QVERIFY(SqliteCleanerDialect().leftoverIndexesQuery().isEmpty());
}

void TestCleanerDialect::backendsWithoutDialect()
{
    // The three supported drivers give a result that tests true; MySQL and unknown backends give
    // an empty one, so a caller has to check what create returns.
    QVERIFY(CleanerDialect::create(QSqlDriver::MSSqlServer));
    QVERIFY(CleanerDialect::create(QSqlDriver::PostgreSQL));
    QVERIFY(CleanerDialect::create(QSqlDriver::SQLite));
    QVERIFY(!CleanerDialect::create(QSqlDriver::MySqlServer));
    QVERIFY(!CleanerDialect::create(QSqlDriver::UnknownDbms));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCleanerDialect)
#include "test_cleanerdialect.moc"
