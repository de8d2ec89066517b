#include "database/cconnectioncheckerworker.h"

#include "database/tdbconnection.h"

#include <QSqlDatabase>

CConnectionCheckerWorker::CConnectionCheckerWorker(QSqlDatabase* database)
    : database(database)
{
}

CConnectionCheckerWorker::~CConnectionCheckerWorker() = default;

void CConnectionCheckerWorker::stop()
{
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
        {
            QMutexLocker lock(&dbMutex);
            if (!database->isOpen()) {
                attempted = true;
                opened = openConnection ? openConnection()
                                        : TDBConnection::openConnection(*database, nullptr);
            }
            open = database->isOpen();
        }
        if (attempted)
            emit resultReady(opened ? QString() : tr("#ERROR_DB#"));
        // A connection opened just now is usable only once the GUI thread has
        // taken the result; the next round finds it so.
        else if (open && afterCheck)
            afterCheck();

        QMutexLocker lock(&pauseMutex);
        if (running && !woken)
            pause.wait(&pauseMutex, intervalMs);
        woken = false;
    }
    bool open = false;
    {
        QMutexLocker lock(&dbMutex);
        open = database->isOpen();
    }
    if (open && beforeClose)
        beforeClose();
    QMutexLocker lock(&dbMutex);
    if (database->isOpen())
        database->close();
}
