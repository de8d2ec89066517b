#include "cleaner/cleanerdialect.h"

namespace {

// [name] with every closing bracket doubled, so any catalogue name stays one identifier.
QString bracketed(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char(']'), QLatin1String("]]"));
    return QLatin1Char('[') + escaped + QLatin1Char(']');
}

// "name" with every double quote doubled (standard SQL delimited identifier).
QString quoted(const QString& name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

std::unique_ptr<CleanerDialect> CleanerDialect::create(QSqlDriver::DbmsType backend)
{
    switch (backend) {
    case QSqlDriver::MSSqlServer:
        return std::make_unique<SqlServerCleanerDialect>();
    case QSqlDriver::PostgreSQL:
        return std::make_unique<PostgresCleanerDialect>();
    case QSqlDriver::SQLite:
        return std::make_unique<SqliteCleanerDialect>();
    default:
        return nullptr;
    }
}

// SQL Server ---------------------------------------------------------------

QString SqlServerCleanerDialect::usedSpaceQuery() const
{
    // Used pages of each data file of the PRIMARY filegroup, times 8 KiB.
    return QStringLiteral(
        "SELECT  CAST(FILEPROPERTY(df.name, 'SpaceUsed') AS BIGINT)*1048576/128 AS 'SpaceUsed' "
        "\t\t\t\t\t\t   "
        "\t  FROM sys.database_files df LEFT OUTER JOIN sys.data_spaces ds  "
        "\t\t\t\t\t\t\t\tON df.data_space_id = ds.data_space_id "
        "\t\t\t\t\t\t\t  WHERE ds.name='PRIMARY'");
}

QString SqlServerCleanerDialect::sizeLimitQuery() const
{
    // Express editions are capped (2 GiB for 9.0, 4 GiB for 10.0, 10 GiB later); others are not.
    return QStringLiteral(
        "SELECT CASE WHEN PATINDEX('%Express%',CAST(SERVERPROPERTY('edition')AS VARCHAR(256))) > 0 "
        "\t\t\t\t\t    THEN "
        "\t\t\t\t\t\tCASE WHEN PATINDEX('10.0%',CAST(SERVERPROPERTY('productversion')AS "
        "VARCHAR(32))) > 0 THEN CAST(4294967296 AS BIGINT) "
        "\t\t\t\t\t\tWHEN PATINDEX('9.0%',CAST(SERVERPROPERTY('productversion')AS VARCHAR(32))) "
        "> 0 THEN CAST(2147483648 AS BIGINT) "
        "\t\t\t\t\t\tELSE CAST(10737418240 AS BIGINT) "
        "\t\t\t\t\t\tEND "
        "\t\t\t\t\t\tELSE CAST(0 AS BIGINT) "
        "\t\t\t\t\t\tEND");
}

QString SqlServerCleanerDialect::eventCountQuery() const
{
    return QStringLiteral("SELECT COUNT(event_id) FROM [Quorvane].[dbo].event_log");
}

QString SqlServerCleanerDialect::clearLogQuery(int n) const
{
    return QLatin1String("[dbo].ClearLog ") + QString::number(n);
}

QString SqlServerCleanerDialect::clearStatesQuery(int n) const
{
    return QLatin1String("declare @deletedCount int; exec[Quorvane].[dbo].ClearStates ") +
           QString::number(n) + QLatin1String(", @deletedCount out; select @deletedCount");
}

QString SqlServerCleanerDialect::shrinkQuery() const
{
    // The log file down to 2 MB, then the whole database.
    return QStringLiteral("exec sp_executesql N'DBCC SHRINKFILE (Quorvane_LOG,2)'\n"
                          "\t\t\t\t\t\t\t\t  exec sp_executesql N'DBCC SHRINKDATABASE(Quorvane)'");
}

QString SqlServerCleanerDialect::fragmentedIndexesQuery() const
{
    return QStringLiteral(
        "SELECT dbtables.[name] as 'Table', dbindexes.[name] as 'Index', "
        "indexstats.avg_fragmentation_in_percent as 'Fragmentation' "
        "\t\t\t\t\t\t\tFROM [Quorvane].sys.dm_db_index_physical_stats(DB_ID('Quorvane'), NULL, "
        "NULL, NULL, NULL) AS indexstats "
        "\t\t\t\t\t\t\t\tINNER JOIN [Quorvane].sys.tables dbtables on dbtables.[object_id] = "
        "indexstats.[object_id] "
        "\t\t\t\t\t\t\t\tINNER JOIN [Quorvane].sys.schemas dbschemas on dbtables.[schema_id] = "
        "dbschemas.[schema_id] "
        "\t\t\t\t\t\t\t\tINNER JOIN [Quorvane].sys.indexes AS dbindexes ON dbindexes.[object_id] "
        "= indexstats.[object_id] AND indexstats.index_id = dbindexes.index_id "
        "\t\t\t\t\t\t\tWHERE indexstats.database_id = DB_ID('Quorvane')");
}

QString SqlServerCleanerDialect::rebuildIndexQuery(const QString& table, const QString& index) const
{
    return QLatin1String("ALTER INDEX ") + bracketed(index) +
           QLatin1String(" ON [Quorvane].[dbo].") + bracketed(table) + QLatin1String(" REBUILD");
}

// PostgreSQL ---------------------------------------------------------------

QString PostgresCleanerDialect::usedSpaceQuery() const
{
    return QStringLiteral("SELECT pg_database_size(current_database())");
}

QString PostgresCleanerDialect::sizeLimitQuery() const
{
    // No edition caps the size, so every pass above the floor purges.
    return QStringLiteral("SELECT CAST(0 AS BIGINT)");
}

QString PostgresCleanerDialect::eventCountQuery() const
{
    return QStringLiteral("SELECT COUNT(event_id) FROM event_log");
}

QString PostgresCleanerDialect::clearLogQuery(int n) const
{
    return QLatin1String("SELECT ClearLog(") + QString::number(n) + QLatin1Char(')');
}

QString PostgresCleanerDialect::clearStatesQuery(int n) const
{
    return QLatin1String("SELECT ClearStates(") + QString::number(n) + QLatin1Char(')');
}

QString PostgresCleanerDialect::shrinkQuery() const
{
    // Plain VACUUM of the two purged tables makes the space of removed rows
    // reusable (and gives back empty pages at their ends) without locking out
    // the console's writes, as a full rewrite would.
    return QStringLiteral("VACUUM event_log, state_log");
}

QString PostgresCleanerDialect::fragmentedIndexesQuery() const
{
    // The schema's function reads pgstatindex when the server offers it, and
    // gives no rows otherwise. Only indexes of RebuildFloorPages pages (8 MB
    // with the default block size) or more are listed. Leaf fragmentation
    // (leaf pages that lie before their left neighbour in the file) slows only
    // range scans that read the index from disk; a smaller index stays in the
    // server's cache whole, where the order of its pages costs nothing, while
    // a single page split moves the figure of an index of a few leaf pages far
    // past the rebuild threshold. Its rebuild would gain nothing and still wait
    // for every open transaction on its table. From 1,000 pages on, the
    // threshold means at least 100 pages out of order.
    return QLatin1String(
               "SELECT f.table_name, f.index_name, f.fragmentation FROM IndexFragmentation() f "
               "JOIN pg_class i ON i.relname = f.index_name "
               "AND i.relnamespace = current_schema()::regnamespace "
               "WHERE pg_relation_size(i.oid) >= ") +
           QString::number(RebuildFloorPages) +
           QLatin1String(" * current_setting('block_size')::bigint ORDER BY 1, 2");
}

QString PostgresCleanerDialect::rebuildIndexQuery(const QString& table, const QString& index) const
{
    Q_UNUSED(table) // an index name is unique within its schema
    // A plain REINDEX locks the table against writes for the whole rebuild;
    // CONCURRENTLY builds a new index beside the old one and swaps them, so the
    // console's inserts go on meanwhile. It cannot run inside a transaction
    // block: the cleaner's connection runs every statement on its own.
    return QLatin1String("REINDEX INDEX CONCURRENTLY ") + quoted(index);
}

QString PostgresCleanerDialect::leftoverIndexesQuery() const
{
    // A concurrent rebuild that fails (a lost connection, a cancelled wait)
    // leaves an invalid index named after the one it rebuilt: "<name>_ccnew",
    // with a number appended when that name is taken, or "<name>_ccold" when it
    // failed after the swap. Such an index is never used but may still be kept
    // up to date by every write, and each failure adds one. Only invalid
    // indexes of that form beside a valid index of the base name on the same
    // table count, and only those the login may drop.
    //
    // An index that a build of another session (an administrator's REINDEX,
    // the cleaner of another console) is still making looks the same. Its
    // build shows in pg_stat_progress_create_index with its table: no index of
    // a table under construction counts. The view hides the table of a
    // session of another login (unless ours may read all statistics): while
    // such a build runs in this database, nothing counts. Dropping the index
    // of a running REINDEX CONCURRENTLY would wait for the build's lock, the
    // build would wait for the drop's snapshot, and one of the two would fail
    // with a deadlock.
    return QStringLiteral(
        "SELECT i.relname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
        "WHERE i.relnamespace = current_schema()::regnamespace AND NOT x.indisvalid "
        "AND pg_has_role(i.relowner, 'USAGE') "
        "AND EXISTS (SELECT 1 FROM pg_index y JOIN pg_class v ON v.oid = y.indexrelid "
        "WHERE y.indrelid = x.indrelid AND y.indisvalid "
        "AND starts_with(i.relname::text, v.relname::text) "
        "AND substr(i.relname::text, length(v.relname::text) + 1) ~ '^_cc(new|old)[0-9]*$') "
        "AND NOT EXISTS (SELECT 1 FROM pg_stat_progress_create_index p "
        "WHERE p.datid = (SELECT oid FROM pg_database WHERE datname = current_database()) "
        "AND p.pid <> pg_backend_pid() "
        "AND (p.relid IS NULL OR p.relid = x.indrelid OR p.index_relid = x.indexrelid)) "
        "ORDER BY 1");
}

QString PostgresCleanerDialect::dropLeftoverIndexQuery(const QString& index) const
{
    // CONCURRENTLY, so that the drop does not lock out writes either. IF EXISTS:
    // another session may have dropped it since it was listed.
    return QLatin1String("DROP INDEX CONCURRENTLY IF EXISTS ") + quoted(index);
}

QString PostgresCleanerDialect::sessionSetupQuery() const
{
    // Every wait of the cleaner's statements for another session's lock ends
    // after LockTimeoutMs with an error, which ends the pass as a failed step
    // does; the next pass tries again. That covers the concurrent rebuild's
    // waits for the transactions of other sessions too (for writers, for old
    // snapshots, for readers): each is a wait for that transaction's lock. The
    // bound is well above the console's own transactions, which its writer
    // keeps to a few seconds. A lock_timeout that the administrator set for
    // the database or the login (ALTER DATABASE or ALTER ROLE ... SET) stays.
    return QLatin1String("SELECT set_config('lock_timeout', '") + QString::number(LockTimeoutMs) +
           QLatin1String("ms', false) WHERE current_setting('lock_timeout') = '0'");
}

QString PostgresCleanerDialect::passLockQuery() const
{
    // Session level, so that it holds across the pass's statements (each runs
    // in a transaction of its own); the server gives it back when the session
    // ends, also when the connection is lost. It is a lock of this database:
    // cleaners of other databases of the server do not see it.
    return QLatin1String("SELECT CASE WHEN pg_try_advisory_lock(") + QString::number(PassLockKey) +
           QLatin1String(") THEN 1 ELSE 0 END");
}

QString PostgresCleanerDialect::passUnlockQuery() const
{
    return QLatin1String("SELECT pg_advisory_unlock(") + QString::number(PassLockKey) +
           QLatin1Char(')');
}

// SQLite -------------------------------------------------------------------

QString SqliteCleanerDialect::usedSpaceQuery() const
{
    return QStringLiteral(
        "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
}

QString SqliteCleanerDialect::sizeLimitQuery() const
{
    return QStringLiteral("SELECT 0");
}

QString SqliteCleanerDialect::eventCountQuery() const
{
    return QStringLiteral("SELECT COUNT(event_id) FROM event_log");
}

QString SqliteCleanerDialect::clearLogQuery(int n) const
{
    return QLatin1String("INSERT INTO ClearLog (batch_size) VALUES (") + QString::number(n) +
           QLatin1Char(')');
}

QString SqliteCleanerDialect::clearStatesQuery(int n) const
{
    return QLatin1String("INSERT INTO ClearStates (batch_size) VALUES (") + QString::number(n) +
           QLatin1Char(')');
}

QString SqliteCleanerDialect::clearStatesResultQuery() const
{
    // The purge view's trigger keeps the count of its last call.
    return QStringLiteral("SELECT deletedCount FROM ClearStates");
}

QString SqliteCleanerDialect::shrinkQuery() const
{
    // Not run by the pass, which gives free pages back in steps instead (see
    // shrinkStepQuery); a whole rewrite of the file.
    return QStringLiteral("VACUUM");
}

QString SqliteCleanerDialect::fragmentedIndexesQuery() const
{
    return QString();
}

QString SqliteCleanerDialect::rebuildIndexQuery(const QString& table, const QString& index) const
{
    Q_UNUSED(table)
    return QLatin1String("REINDEX ") + quoted(index);
}

QStringList SqliteCleanerDialect::sessionStatements() const
{
    // A log that this connection restarts is cut back to 4 MiB at its commit,
    // also when a reader kept the truncating checkpoint from its work.
    return {QStringLiteral("PRAGMA journal_size_limit = 4194304")};
}

QString SqliteCleanerDialect::autoVacuumQuery() const
{
    return QStringLiteral("PRAGMA auto_vacuum");
}

QStringList SqliteCleanerDialect::conversionStatements() const
{
    // The mode of a file with tables changes only with a VACUUM.
    return {QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"), QStringLiteral("VACUUM")};
}

QString SqliteCleanerDialect::freePagesQuery() const
{
    return QStringLiteral("PRAGMA freelist_count");
}

QString SqliteCleanerDialect::beginStepQuery() const
{
    return QStringLiteral("BEGIN IMMEDIATE");
}

QString SqliteCleanerDialect::shrinkStepQuery() const
{
    // Without a count it would give back every free page when stepped to its
    // end; it yields an (empty) row after each page, where a driver that
    // steps once stops it.
    return QStringLiteral("PRAGMA incremental_vacuum");
}

QString SqliteCleanerDialect::commitStepQuery() const
{
    return QStringLiteral("COMMIT");
}

QString SqliteCleanerDialect::rollbackStepQuery() const
{
    return QStringLiteral("ROLLBACK");
}

QString SqliteCleanerDialect::logCheckpointQuery() const
{
    return QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)");
}

QString SqliteCleanerDialect::waitQuery(int ms) const
{
    return QStringLiteral("PRAGMA busy_timeout = %1").arg(ms);
}
