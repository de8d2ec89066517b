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

void CConnectionCheckerWorker::doWork(QString)
{
    while (running) {
        bool attempted = false;
        bool opened = false;
        {
            QMutexLocker lock(&dbMutex);
            if (!database->isOpen()) {
                attempted = true;
                opened = TDBConnection::openConnection(*database, nullptr);
            }
        }
        if (attempted)
            emit resultReady(opened ? QString() : tr("#ERROR_DB#"));

        QMutexLocker lock(&pauseMutex);
        if (running)
            pause.wait(&pauseMutex, intervalMs);
    }
    QMutexLocker lock(&dbMutex);
    if (database->isOpen())
        database->close();
}
