#pragma once

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include <memory>

class CleanerDialect;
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
    void runOrThrow(const QString& statement);
    void printLastError();

    QSqlDatabase db;
    QSqlQuery* query = nullptr;
    QTimer* timer = nullptr;
    std::unique_ptr<CleanerDialect> dialect;
    bool statementFailed = false;
};
