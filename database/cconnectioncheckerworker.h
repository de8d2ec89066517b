#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>

class QSqlDatabase;

// Lives in the checker thread of TDBConnection and opens the connection
// whenever it finds it closed: every 250 ms, until stopped. It only opens, tests
// and closes the connection, each under the statement lock.
class CConnectionCheckerWorker : public QObject
{
    Q_OBJECT

public:
    explicit CConnectionCheckerWorker(QSqlDatabase* database);
    ~CConnectionCheckerWorker() override;

    // Ends the checker loop within one pause.
    void stop();

    static constexpr int intervalMs = 250;

signals:
    // An empty text after a successful open, a non-empty one after a failed one.
    void resultReady(QString result);

public slots:
    // The checker loop; the argument is not read.
    void doWork(QString);

private:
    QSqlDatabase* database;
    std::atomic<bool> running{true};
    QMutex pauseMutex;
    QWaitCondition pause;
};
