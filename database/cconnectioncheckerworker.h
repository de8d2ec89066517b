#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class QSqlDatabase;

// Lives in the checker thread of DbSession and opens the connection
// whenever it finds it closed: every 250 ms, until stopped. It only opens, tests
// and closes the connection, each under the statement lock; after an attempt
// it runs its after-open work (the new connection taken into use), on an open
// connection its after-check work (the writes kept while the database was
// away).
class CConnectionCheckerWorker : public QObject
{
    Q_OBJECT

public:
    explicit CConnectionCheckerWorker(QSqlDatabase* database);
    ~CConnectionCheckerWorker() override;

    // Ends the checker loop within one pause.
    void stop();
    // Ends the current pause at once (any thread).
    void wake();
    // Opens the connection, under the statement lock; set before the loop
    // starts. Without it the connection is opened as it stands.
    void setOpen(std::function<bool()> f) { openConnection = std::move(f); }
    // Runs in the checker thread after each attempt to open the connection,
    // with no lock held: whether it opened, and when it began (steady ms).
    void setAfterOpen(std::function<void(bool, qint64)> f) { afterOpen = std::move(f); }
    // Runs in the checker thread after each look at an open connection, with
    // no lock held; set before the loop starts.
    void setAfterCheck(std::function<void()> f) { afterCheck = std::move(f); }
    // Runs in the checker thread once the loop has ended, on a connection
    // that is still open, before it is closed; set before the loop starts.
    void setBeforeClose(std::function<void()> f) { beforeClose = std::move(f); }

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
    std::function<bool()> openConnection;
    std::function<void(bool, qint64)> afterOpen;
    std::function<void()> afterCheck;
    std::function<void()> beforeClose;
    QMutex pauseMutex;
    QWaitCondition pause;
    bool woken = false; // under pauseMutex
};
