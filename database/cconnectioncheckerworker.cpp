/*
 * Runs the checker loop of a database connection in its own thread. Each round looks at the
 * connection under dbMutex and opens it when closed, then, with no lock held, runs the after-open
 * hook and emits the result, or runs the after-check hook on a connection that was already open.
 * It then sleeps for up to intervalMs on pauseMutex. Once stopped, it runs beforeClose and closes
 * the connection.
 */
#include "database/cconnectioncheckerworker.h"

#include "database/dbsession.h"
#include "database/steadyclock.h"

#include <QSqlDatabase>

CConnectionCheckerWorker::CConnectionCheckerWorker(QSqlDatabase* database)
    : database(database)
{
}

CConnectionCheckerWorker::~CConnectionCheckerWorker() = default;

void CConnectionCheckerWorker::stop()
{
    // running is cleared before the wake; because the loop tests it under pauseMutex, a stop that
    // arrives before the wait is never missed.
    running = false;
    QMutexLocker lock(&pauseMutex);
    pause.wakeAll();
}

void CConnectionCheckerWorker::wake()
{
    QMutexLocker lock(&pauseMutex);
    woken = true;
    pause.wakeAll();
}

void CConnectionCheckerWorker::doWork(QString)
{
    while (running) {
        bool attempted = false;
        bool opened = false;
        bool open = false;
        // The start time is taken before dbMutex, so afterOpen's timing includes the wait for the
        // lock.
        const qint64 startedMs = steadyClockMs();
        {
            QMutexLocker lock(&dbMutex);
            if (!database->isOpen()) {
                attempted = true;
                opened = openConnection ? openConnection()
                                        : DbSession::openConnection(*database, nullptr);
            }
            open = database->isOpen();
        }
        if (attempted) {
            if (afterOpen)
                afterOpen(opened, startedMs);
            emit resultReady(opened ? QString() : tr("#ERROR_DB#"));
        }
        // The next round writes on a connection opened just now.
        else if (open && afterCheck)
            afterCheck();

        QMutexLocker lock(&pauseMutex);
        // A wake that came during the round skips the pause; clearing woken makes each wake end
        // only one pause.
        if (running && !woken)
            pause.wait(&pauseMutex, intervalMs);
        woken = false;
    }
    bool open = false;
    {
        QMutexLocker lock(&dbMutex);
        open = database->isOpen();
    }
    // beforeClose runs without dbMutex; the close after it checks again under the lock.
    if (open && beforeClose)
        beforeClose();
    QMutexLocker lock(&dbMutex);
    if (database->isOpen())
        database->close();
}
