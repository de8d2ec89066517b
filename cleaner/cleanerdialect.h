#pragma once

#include <QSqlDriver>
#include <QString>
#include <QStringList>

#include <memory>

/**
 * The cleaner's statement texts for one SQL backend.
 *
 * The cleaning pass is written once; every text it sends comes from here.
 * Identifiers that the pass reads from the server's catalogue (table and
 * index names) are written as delimited identifiers, never spliced raw.
 */
class CleanerDialect
{
public:
    virtual ~CleanerDialect() = default;

    /// The dialect of a backend, or null for a backend the cleaner cannot clean.
    static std::unique_ptr<CleanerDialect> create(QSqlDriver::DbmsType backend);

    /// Bytes used by the data files; one row, the last row read wins.
    virtual QString usedSpaceQuery() const = 0;
    /// The size limit of the server's edition in bytes; 0 for no limit.
    virtual QString sizeLimitQuery() const = 0;
    /// Number of events in the event log.
    virtual QString eventCountQuery() const = 0;
    /// Removes up to n old events.
    virtual QString clearLogQuery(int n) const = 0;
    /**
     * Removes up to n old state rows; its rows (or those of
     * clearStatesResultQuery()) carry the number of rows it removed.
     */
    virtual QString clearStatesQuery(int n) const = 0;
    /// Read after a successful clearStatesQuery() where the call itself gives no rows; else empty.
    virtual QString clearStatesResultQuery() const { return QString(); }
    /// Returns the space of removed rows to the database (one statement).
    virtual QString shrinkQuery() const = 0;
    /// Rows of table name, index name and fragmentation in percent; empty when the backend has
    /// none.
    virtual QString fragmentedIndexesQuery() const = 0;
    /// Rebuilds one index of the list above.
    virtual QString rebuildIndexQuery(const QString& table, const QString& index) const = 0;
    /**
     * Names (one a row) of the indexes that an unfinished rebuild left behind
     * and that the cleaner's login may drop; empty when the backend's rebuild
     * leaves none behind.
     */
    virtual QString leftoverIndexesQuery() const { return QString(); }
    /// Drops one index that leftoverIndexesQuery() named.
    virtual QString dropLeftoverIndexQuery(const QString& index) const
    {
        Q_UNUSED(index)
        return QString();
    }
    /// Run once on every new connection before its first pass; empty for none.
    virtual QString sessionSetupQuery() const { return QString(); }
    /**
     * Claims the pass for this session, without waiting: one row whose first
     * column is 1 when no other session of the database holds the pass, else
     * 0. Empty when the backend keeps no such claim.
     */
    virtual QString passLockQuery() const { return QString(); }
    /// Gives back what passLockQuery() claimed.
    virtual QString passUnlockQuery() const { return QString(); }
};

/// SQL Server: the production texts (T-SQL batches through ODBC).
class SqlServerCleanerDialect : public CleanerDialect
{
public:
    QString usedSpaceQuery() const override;
    QString sizeLimitQuery() const override;
    QString eventCountQuery() const override;
    QString clearLogQuery(int n) const override;
    QString clearStatesQuery(int n) const override;
    QString shrinkQuery() const override;
    QString fragmentedIndexesQuery() const override;
    QString rebuildIndexQuery(const QString& table, const QString& index) const override;
};

/**
 * PostgreSQL: database size, no edition limit, VACUUM, REINDEX CONCURRENTLY
 * (12 or later), which leaves the tables open to writes during a rebuild and
 * drops what a failed one left behind. A session-level advisory lock keeps
 * the passes of several cleaners of one database apart, and every wait of
 * the cleaner's session for another's lock is bounded.
 */
class PostgresCleanerDialect : public CleanerDialect
{
public:
    /// The advisory lock of the pass (bigint form), the same for every cleaner.
    static constexpr qint64 PassLockKey = 0x5156434c45414e; // "QVCLEAN"
    /// Longest wait of the cleaner's session for a lock of another session.
    static constexpr int LockTimeoutMs = 15000;
    /// Indexes smaller than this many pages are never rebuilt.
    static constexpr int RebuildFloorPages = 1000;

    QString usedSpaceQuery() const override;
    QString sizeLimitQuery() const override;
    QString eventCountQuery() const override;
    QString clearLogQuery(int n) const override;
    QString clearStatesQuery(int n) const override;
    QString shrinkQuery() const override;
    QString fragmentedIndexesQuery() const override;
    QString rebuildIndexQuery(const QString& table, const QString& index) const override;
    QString leftoverIndexesQuery() const override;
    QString dropLeftoverIndexQuery(const QString& index) const override;
    QString sessionSetupQuery() const override;
    QString passLockQuery() const override;
    QString passUnlockQuery() const override;
};

/**
 * SQLite: file pages, no edition limit, purge views of the schema, no index
 * list. A writer locks the whole file, so the pass works here in short steps
 * (see TDBCyclicCleaner): the texts below the overrides are for those steps.
 */
class SqliteCleanerDialect : public CleanerDialect
{
public:
    QString usedSpaceQuery() const override;
    QString sizeLimitQuery() const override;
    QString eventCountQuery() const override;
    QString clearLogQuery(int n) const override;
    QString clearStatesQuery(int n) const override;
    QString clearStatesResultQuery() const override;
    QString shrinkQuery() const override;
    QString fragmentedIndexesQuery() const override;
    QString rebuildIndexQuery(const QString& table, const QString& index) const override;

    /// Run once on every new connection of the cleaner.
    QStringList sessionStatements() const;
    /// One row: 2 when the file gives its free pages back in steps (incremental auto-vacuum).
    QString autoVacuumQuery() const;
    /// Converts a file to incremental auto-vacuum: a whole rewrite of the file, once.
    QStringList conversionStatements() const;
    /// One row: the number of free pages of the file.
    QString freePagesQuery() const;
    /// Starts a transaction that holds the write lock from its start.
    QString beginStepQuery() const;
    /// Gives one free page back each time the statement is run (stepped once).
    QString shrinkStepQuery() const;
    /// Ends the transaction of beginStepQuery().
    QString commitStepQuery() const;
    QString rollbackStepQuery() const;
    /// One row (busy, log frames, frames copied): copies the write-ahead log into the file
    /// and truncates it; busy 1 when a writer or a reader of older pages was in the way.
    QString logCheckpointQuery() const;
    /// Sets how long a statement waits for the lock of another connection.
    QString waitQuery(int ms) const;
};
