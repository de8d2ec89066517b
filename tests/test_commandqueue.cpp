/*
 * Tests AsyncCommandQueue, a QThread subclass that runs enqueued BaseCommand objects one at a time
 * on its own thread and deletes them. Journal, shared with that thread, records the numbers the
 * commands ran, how many were destroyed and the thread that ran them. BlockingCommand holds the
 * worker on a pair of semaphores, so the test can enqueue while the worker is busy. Tests wait on
 * the deletion count, which rises only after a command is finished with.
 */
#include "connection/asynccommandqueue.h"
#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

// What the commands of one test saw; shared with the queue's thread.
struct Journal
{
    // The mutex guards only ran; deleted and thread are atomics and are read without it.
    QMutex mutex;
    std::vector<int> ran;
    std::atomic<int> deleted{0};
    std::atomic<QThread*> thread{nullptr};

    // Returns a copy taken under the lock, so the caller never reads the vector while the worker
    // appends.
    std::vector<int> order()
    {
        QMutexLocker locker(&mutex);
        return ran;
    }
};

class RecordingCommand : public BaseCommand
{
public:
    RecordingCommand(Journal& journal, int number)
        : journal(journal)
        , number(number)
    {
    }
    // Counting here lets the tests see that the queue disposed of each command, whether it ran or
    // not.
    ~RecordingCommand() override { ++journal.deleted; }
    void execute() override
    {
        journal.thread = QThread::currentThread();
        QMutexLocker locker(&journal.mutex);
        journal.ran.push_back(number);
    }

private:
    Journal& journal;
    int number;
};

// Holds the worker until the test releases it.
class BlockingCommand : public RecordingCommand
{
public:
    BlockingCommand(Journal& journal, QSemaphore& started, QSemaphore& release)
        : RecordingCommand(journal, 0)
        , started(started)
        , release(release)
    {
    }
    // Signals "started" from inside execute, then waits for the test. Its number 0 puts it first
    // in the expected order.
    void execute() override
    {
        started.release();
        release.acquire();
        RecordingCommand::execute();
    }

private:
    QSemaphore& started;
    QSemaphore& release;
};

} // namespace

class TestCommandQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsInOrderOnItsOwnThreadAndDeletes();
    void ignoresNullCommand();
    void stopWhenIdleEndsPromptly();
    void stopFinishesRunningCommandOnly();
    void processWideGatesRun();
};

void TestCommandQueue::runsInOrderOnItsOwnThreadAndDeletes()
{
    Journal journal;
    QSemaphore started, release;
    AsyncCommandQueue queue;
    queue.enqueue(new BlockingCommand(journal, started, release));
    // The worker is now held, so the 50 commands below queue up behind it.
    QVERIFY(started.tryAcquire(1, 5000));
    // Enqueued while the worker is busy: they run afterwards, in order.
    for (int i = 1; i <= 50; ++i)
        queue.enqueue(new RecordingCommand(journal, i));
    release.release();
    QTRY_COMPARE(journal.deleted.load(), 51);
    std::vector<int> expected(51);
    for (int i = 0; i <= 50; ++i)
        expected[size_t(i)] = i;
    QCOMPARE(journal.order(), expected);
    // execute ran on the queue's own thread, and the queue object's affinity is that thread too.
    QCOMPARE(journal.thread.load(), static_cast<QThread*>(&queue));
    QCOMPARE(queue.thread(), static_cast<QThread*>(&queue));
}

void TestCommandQueue::ignoresNullCommand()
{
    Journal journal;
    AsyncCommandQueue queue;
    // A null command is skipped without stopping the worker, and the next command still runs.
    queue.enqueue(nullptr);
    queue.enqueue(new RecordingCommand(journal, 7));
    QTRY_COMPARE(journal.deleted.load(), 1);
    QCOMPARE(journal.order(), std::vector<int>{7});
    QVERIFY(queue.isRunning());
}

void TestCommandQueue::stopWhenIdleEndsPromptly()
{
    AsyncCommandQueue queue;
    QSignalSpy result(&queue, &AsyncCommandQueue::resultReady);
    QVERIFY(queue.isRunning());
    queue.stop();
    QTRY_VERIFY(queue.isFinished());
    // Stopping emits resultReady exactly once, with a null QString rather than merely an empty
    // one.
    QTRY_COMPARE(result.count(), 1);
    QCOMPARE(result.at(0).at(0).toString(), QString());
    QVERIFY(result.at(0).at(0).toString().isNull());
}

void TestCommandQueue::stopFinishesRunningCommandOnly()
{
    Journal journal;
    QSemaphore started, release;
    {
        AsyncCommandQueue queue;
        queue.enqueue(new BlockingCommand(journal, started, release));
        QVERIFY(started.tryAcquire(1, 5000));
        queue.enqueue(new RecordingCommand(journal, 1));
        queue.enqueue(new RecordingCommand(journal, 2));
        // Stop while a command is running: that command finishes, but the queued 1 and 2 never
        // run.
        queue.stop();
        QVERIFY(!queue.isFinished());
        release.release();
        QTRY_VERIFY(queue.isFinished());
        QCOMPARE(journal.order(), std::vector<int>{0});
        QCOMPARE(journal.deleted.load(), 1);
        // A stopped queue takes commands but never runs them.
        queue.enqueue(new RecordingCommand(journal, 3));
    }
    // The destructor frees the commands that never ran.
    QCOMPARE(journal.order(), std::vector<int>{0});
    // 4 = the blocking command plus commands 1, 2 and 3, which were freed unrun.
    QCOMPARE(journal.deleted.load(), 4);
}

void TestCommandQueue::processWideGatesRun()
{
    // Both process-wide gates are already running, each on its own thread.
    QVERIFY(socketDataGate.isRunning());
    QVERIFY(databaseGate.isRunning());
    QVERIFY(static_cast<QThread*>(&socketDataGate) != &databaseGate);

    Journal journal;
    databaseGate.enqueue(new RecordingCommand(journal, 1));
    QTRY_COMPARE(journal.deleted.load(), 1);
    QCOMPARE(journal.thread.load(), static_cast<QThread*>(&databaseGate));
}

QTEST_GUILESS_MAIN(TestCommandQueue)
#include "test_commandqueue.moc"
