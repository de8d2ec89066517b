#pragma once

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class BaseCommand;

// A thread that runs commands one after another, in the order in which they
// were enqueued, and deletes each one after it ran. The thread starts with the
// object and runs until stop(); a stopped queue is never restarted.
class AsyncCommandQueue : public QThread
{
    Q_OBJECT

public:
    AsyncCommandQueue();
    // Stops a queue that is still running and waits for its thread; commands
    // that never ran are deleted unrun.
    ~AsyncCommandQueue() override;

    // Appends a command and wakes the worker; takes ownership. A null pointer
    // is ignored. Callable from any thread.
    void enqueue(BaseCommand* command);

    // Asks the worker to end after the command that is running now; returns
    // at once. isFinished() tells when the thread has ended.
    void stop();

signals:
    // Emitted once, with an empty text, when the worker has ended.
    void resultReady(const QString& result);

public slots:
    // The worker loop.
    void doWork();

protected:
    void run() override;

private:
    BaseCommand* takeFirst();
    bool hasCommands();

    QQueue<BaseCommand*> commands;
    QMutex listMutex;
    QMutex wakeMutex;
    QWaitCondition wakeCondition;
    std::atomic<bool> stopFlag{false};
};
