#include "connection/asynccommandqueue.h"

#include "connection/basecommand.h"

AsyncCommandQueue::AsyncCommandQueue()
{
    // The queue object lives in its own thread, so that its slot runs there.
    moveToThread(this);
    start(QThread::InheritPriority);
}

AsyncCommandQueue::~AsyncCommandQueue()
{
    if (isRunning()) {
        stop();
        wait();
    }
    QMutexLocker locker(&listMutex);
    qDeleteAll(commands);
    commands.clear();
}

void AsyncCommandQueue::enqueue(BaseCommand* command)
{
    if (!command)
        return;
    {
        QMutexLocker locker(&listMutex);
        commands.enqueue(command);
    }
    // Passing through the wake-up mutex orders this wake-up after the
    // worker's emptiness test: either the worker sees the command or it is
    // asleep when woken. Waking after the unlock spares the worker a second
    // sleep on the mutex.
    wakeMutex.lock();
    wakeMutex.unlock();
    wakeCondition.wakeOne();
}

void AsyncCommandQueue::stop()
{
    stopFlag.store(true);
    QMutexLocker wake(&wakeMutex);
    wakeCondition.wakeAll();
}

bool AsyncCommandQueue::hasCommands()
{
    QMutexLocker locker(&listMutex);
    return !commands.isEmpty();
}

BaseCommand* AsyncCommandQueue::takeFirst()
{
    QMutexLocker locker(&listMutex);
    return commands.isEmpty() ? nullptr : commands.dequeue();
}

void AsyncCommandQueue::doWork()
{
    while (!stopFlag.load()) {
        {
            QMutexLocker wake(&wakeMutex);
            while (!stopFlag.load() && !hasCommands())
                wakeCondition.wait(&wakeMutex);
        }
        if (stopFlag.load())
            break;
        BaseCommand* command = takeFirst();
        if (!command)
            continue;
        command->execute();
        delete command;
    }
}

void AsyncCommandQueue::run()
{
    doWork();
    emit resultReady(QString());
}
