#pragma once

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class CleanerDialect;
class SqliteCleanerDialect;
class QSqlQuery;
class QTimer;
class SingleInstanceGuard;

/// One row of the index list: table, index (null for a heap) and fragmentation in percent.
struct sIndexFragmentation
{
    QString table;
    QString index;
    double fragmentation = 0.0;
};

/// Thrown by a failed statement inside a pass and caught by the pass itself.
enum dbCCerror
{
    dbCCEditionFailed = 0,   ///< the edition (size limit) query failed
    dbCCStatementFailed = 5, ///< a shrink, purge or rebuild statement failed
};

/**
 * Keeps the monitoring database below the size limit of its server: every
 * interval one pass measures the used space and, above a floor, purges old
 * events and state rows through the database's purge procedures, reports the
 * clean-up with "DBCleanUp" on standard output and rebuilds fragmented
 * indexes. Where the dialect has a claim of the database (PostgreSQL), a pass
 * above the floor runs only while it holds it, so that the cleaners of several
 * consoles of one database never work on it at once; a cleaner that finds it
 * held skips its pass. Everything runs on the program's one thread.
 */
class TDBCyclicCleaner : public QObject
{
    Q_OBJECT

public:
    /// Time between two passes in the product.
    static constexpr int PassIntervalMs = 1800000;
    /// Used space below which a pass does nothing.
    static constexpr qint64 SpaceFloorBytes = 123289600;
    static constexpr double PurgeShareOfLimit = 0.75;
    static constexpr quint64 EventPurgeThreshold = 5000000;
    static constexpr int ClearLogBatch = 50000;
    static constexpr int ClearStatesBatch = 100000;
    static constexpr int MaxClearStatesRounds = 1000;
    static constexpr double RebuildFragmentationPercent = 10.0;

    // SQLite, where a writer locks the whole file: the pass works in steps,
    // each its own short transaction, sized so that one holds the write lock
    // for about StepTargetMs, and after each it empties the write-ahead log
    // and leaves the file to the console for at least StepPauseMs.
    static constexpr int StepTargetMs = 250;
    /// A step also writes no more than about this much into the log.
    static constexpr qint64 StepLogBytes = 8 * 1024 * 1024;
    static constexpr int StepPauseMs = 150;
    static constexpr int MinStep = 16;
    /// Most pages given back by one shrink step.
    static constexpr int MaxShrinkStep = 65536;
    /// How long the cleaner's own writes wait for the console's lock.
    static constexpr int WriteWaitMs = 5000;
    /// How long one try to truncate the log waits, holding up the console's writes meanwhile.
    static constexpr int CheckpointWaitMs = 50;
    /// How long the pass waits for the console's readers to let the log be truncated.
    static constexpr int LogWaitMs = 30000;

    /**
     * Builds the cleaner with its connection (not opened before the first
     * pass) and starts its timer. A message on the instance channel ends the
     * event loop with code 0.
     */
    explicit TDBCyclicCleaner(SingleInstanceGuard* instance);
    ~TDBCyclicCleaner() override;

    /// The interval of the timer: PassIntervalMs unless overridden for tests (see the .cpp).
    static int passInterval();

private slots:
    void DBtimerTick();

private:
    bool ensureOpen();
    quint64 usedSpace();
    quint64 sizeLimit();
    quint64 eventCount();
    QList<sIndexFragmentation> fragmentedIndexes();
    void dropLeftoverIndexes();
    bool claimPass();
    void releasePass();
    void purge();
    void shrink();
    void clearLog(int n);
    qint64 afterStep(qint64 heldMs);
    void truncateLog();
    qint64 numberOrThrow(const QString& statement);
    void runOrThrow(const QString& statement);
    void printLastError();

    QSqlDatabase db;
    QSqlQuery* query = nullptr;
    QTimer* timer = nullptr;
    std::unique_ptr<CleanerDialect> dialect;
    /// The dialect when it is SQLite's, whose pass goes in short steps; else null.
    const SqliteCleanerDialect* stepped = nullptr;
    bool statementFailed = false;
    /// A purge call of this pass removed rows (SQLite: a file may be converted then).
    bool removedInPass = false;
    // The failure to open the database was told; cleared by an open.
    bool openFailureTold = false;
    /// Sizes of the next SQLite steps, kept from step to step.
    int clearLogStep = 1000;
    int shrinkStep = 1024;
};
