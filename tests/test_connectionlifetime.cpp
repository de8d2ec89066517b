// A station deleted while the parse gate still holds its documents: queued,
// running, or waiting for the GUI thread; and a document handled on the
// station's own thread. Built with AddressSanitizer, so any touch of the
// freed connection fails the run.

#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"
#include "connection/processsocketdata.h"
#include "connection/tconnection.h"
#include "tests/support/stationpeer.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Keeps the parse gate busy until released.
class GateBlocker : public BaseCommand
{
public:
    GateBlocker(QSemaphore& started, QSemaphore& release)
        : started(started)
        , release(release)
    {
    }
    void execute() override
    {
        started.release();
        release.acquire();
    }

private:
    QSemaphore& started;
    QSemaphore& release;
};

// Tells when the gate has reached it.
class Marker : public BaseCommand
{
public:
    explicit Marker(std::atomic<int>& ran)
        : ran(ran)
    {
    }
    void execute() override { ++ran; }

private:
    std::atomic<int>& ran;
};

QString answer(int code, int value)
{
    // No id: before any poll such an answer is a pushed change.
    return QStringLiteral("<tb><fn>%1</fn><alarm>0</alarm><lparam>%2</lparam></tb>")
        .arg(code)
        .arg(value);
}

// Waits without running the GUI thread's event loop, so that hand-overs to
// it stay pending.
bool spinUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

// Turns a hang of the calling thread into a failed run.
class Watchdog
{
public:
    explicit Watchdog(int ms)
        : thread([this, ms] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!disarmed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; }))
                qFatal("the command hung on the connection's own thread");
        })
    {
    }
    ~Watchdog() { disarm(); }
    void disarm()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        disarmed.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable disarmed;
    bool done = false;
    std::thread thread;
};

bool drainGate()
{
    std::atomic<int> ran{0};
    socketDataGate.enqueue(new Marker(ran));
    return spinUntil([&] { return ran.load() == 1; });
}

} // namespace

class TestConnectionLifetime : public QObject
{
    Q_OBJECT

private slots:
    void deletedWhileAnswersQueued();
    void deletedWhileWaitingForGuiThread_data();
    void deletedWhileWaitingForGuiThread();
    void handOverOnTheConnectionsOwnThread_data();
    void handOverOnTheConnectionsOwnThread();
};

void TestConnectionLifetime::deletedWhileAnswersQueued()
{
    QSemaphore started, release;
    auto* doomed = new TConnection(1);
    TConnection survivor(2);
    std::atomic<int> survivorAnswers{0};
    connect(
        &survivor, &TConnection::readyResponse, &survivor, [&] { ++survivorAnswers; },
        Qt::DirectConnection);
    std::atomic<int> doomedAnswers{0};
    connect(
        doomed, &TConnection::readyResponse, doomed, [&] { ++doomedAnswers; },
        Qt::DirectConnection);

    socketDataGate.enqueue(new GateBlocker(started, release));
    QVERIFY(started.tryAcquire(1, 5000));
    for (int i = 0; i < 2000; ++i) {
        socketDataGate.enqueue(new ProcessSocketData(doomed, answer(6, i), QString()));
        if (i % 100 == 0)
            socketDataGate.enqueue(new ProcessSocketData(&survivor, answer(8, i), QString()));
    }
    delete doomed;
    release.release();

    QVERIFY(drainGate());
    QCOMPARE(doomedAnswers.load(), 0);
    QCOMPARE(survivorAnswers.load(), 20);
}

void TestConnectionLifetime::deletedWhileWaitingForGuiThread_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("echo") << QStringLiteral("<tb><msg>ping</msg></tb>");
    QTest::newRow("login result") << QStringLiteral("<tb><fn>40</fn><lparam>0</lparam></tb>");
}

void TestConnectionLifetime::deletedWhileWaitingForGuiThread()
{
    QFETCH(QString, document);
    auto* doomed = new TConnection(1);
    std::atomic<int> handOvers{0};
    // Counted on the parse thread as it hands over; the GUI thread's event
    // loop does not run meanwhile, so the hand-over stays pending.
    connect(
        doomed, &TConnection::fireDisp, doomed, [&] { ++handOvers; }, Qt::DirectConnection);
    connect(
        doomed, &TConnection::signalOnAuthorize, doomed, [&] { ++handOvers; },
        Qt::DirectConnection);
    std::atomic<int> after{0};
    connect(
        doomed, &TConnection::readyResponse, doomed, [&] { ++after; }, Qt::DirectConnection);

    socketDataGate.enqueue(new ProcessSocketData(doomed, document, QString()));
    for (int i = 0; i < 100; ++i)
        socketDataGate.enqueue(new ProcessSocketData(doomed, answer(6, i), QString()));
    QVERIFY(spinUntil([&] { return handOvers.load() == 1; }));

    delete doomed; // releases the waiting parse thread
    QVERIFY(drainGate());
    QCOMPARE(after.load(), 0);
    // The dropped hand-over never runs later.
    QCoreApplication::processEvents();
}

void TestConnectionLifetime::handOverOnTheConnectionsOwnThread_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("login");
    QTest::newRow("echo") << QStringLiteral("<tb><msg>ping</msg></tb>") << false;
    QTest::newRow("login result") << QStringLiteral("<tb><fn>40</fn><lparam>0</lparam></tb>")
                                  << true;
}

// A document handled on the connection's own thread (not the parse gate's)
// does what it would do there, without waiting for itself.
void TestConnectionLifetime::handOverOnTheConnectionsOwnThread()
{
    QFETCH(QString, document);
    QFETCH(bool, login);
    StationPeer peer;
    QVERIFY(peer.listen());
    peer.setLoginResult(-1);
    peer.setAnswerPolls(false);
    TConnection connection(1);
    connection.setConnectionParams(QStringLiteral("127.0.0.1"), peer.port(),
                                   QStringLiteral("admin"), QStringLiteral("x"));
    connection.setMonitored(true);
    QSignalSpy connected(&connection, &TConnection::connected);
    connection.connectToStation(false);
    QTRY_COMPARE(peer.count(39), 1);

    {
        Watchdog watchdog(10000);
        ProcessSocketData command(&connection, document, QString());
        command.execute();
    }
    if (login) {
        QCOMPARE(connected.count(), 1);
        QVERIFY(connection.isConnected(true));
    } else {
        QTRY_COMPARE(peer.count(-1), 1);
        QCOMPARE(peer.requests().last().text, document);
    }
}

QTEST_GUILESS_MAIN(TestConnectionLifetime)
#include "test_connectionlifetime.moc"
