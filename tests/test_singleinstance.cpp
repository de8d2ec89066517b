/*
 * Exercises SingleInstanceGuard, which lets one process claim a per-user name derived from an id
 * while later instances detect that claim and send the holder a text message. Each test uses a
 * fresh random id so that claims from other tests never interfere. initTestCase redirects the
 * temporary folder, so every socket file lands in a private directory. Messages are sent from
 * helper threads while the test thread pumps its event loop, because the holder serves connections
 * on the test thread. The cases cover claiming, name derivation, delivery and the size limit,
 * takeover after a holder ends or crashes, misbehaving peers and racing claims.
 */
#include "util/singleinstanceguard.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <QtEndian>

#include <atomic>
#include <memory>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString freshId()
{
    // A new UUID per call gives each test its own server name, so a claim left by an earlier test
    // cannot be seen by a later one.
    return QStringLiteral("/opt/test/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Sends from a thread of its own: the holder answers from this thread's event
// loop, so a blocking send on the test thread would only time out.
bool sendFromThread(const QString& id, const QString& message, int timeoutMs = 5000)
{
    // Atomic because the sender thread writes it and the test thread reads it after the join.
    std::atomic<bool> delivered{false};
    // The guard is built and destroyed entirely inside the lambda, so the sender's connection is
    // gone by the time wait() succeeds.
    std::unique_ptr<QThread> sender(QThread::create([&] {
        SingleInstanceGuard guard(id);
        delivered = guard.sendMessage(message, timeoutMs);
    }));
    sender->start();
    // Polls the join every 10 ms and processes the test thread's events in between. That is what
    // lets the holder accept and read the connection; a plain wait() would block until the send
    // timed out.
    while (!sender->wait(10))
        QCoreApplication::processEvents();
    // Read only after the thread has finished, so the value is final.
    return delivered;
}

// What a crashed holder leaves behind: a socket file nobody listens on.
bool leaveStaleSocket(const QString& path)
{
    // encodeName gives the file name's local 8-bit bytes, which is what bind() expects in
    // sun_path.
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zero-initialised addr supplies the terminating zero only if the path is shorter than
    // sun_path, so a longer path reports failure instead of being truncated.
    if (native.size() >= int(sizeof(addr.sun_path)))
        return false;
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Binding creates the socket file; closing it without listen() or unlink() leaves the file on
    // disk with no listener, so connects to it fail.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    // Succeeds only when the bind worked and the file is still there, which is the starting state
    // the stale-socket test needs.
    return bound && QFile::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstClaimsSecondSeesIt();
    void serverNameDependsOnId();
    void messageReachesHolder_data();
    void messageReachesHolder();
    void oversizedMessageIsRefused();
    void sendWithoutHolderClaims();
    void channelFreedWhenHolderEnds();
    void staleNameAfterCrashIsTakenOver();
    void hostilePeersDoNotBlockChannel();
    void simultaneousClaimsGiveOneHolder();

private:
    // Lives for the whole run; its destructor removes the folder and anything the tests left in
    // it.
    QTemporaryDir m_tmp;
};

void TestSingleInstance::initTestCase()
{
    // Socket names and lock files go to the temporary folder; keep them private.
    QVERIFY(m_tmp.isValid());
    // On Unix, QDir::tempPath reads TMPDIR, so from here on every server name resolves inside
    // m_tmp. The comparison confirms the redirect took effect before any test relies on it.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    QCOMPARE(QDir::tempPath(), QDir(m_tmp.path()).canonicalPath());
}

void TestSingleInstance::firstClaimsSecondSeesIt()
{
    const QString id = freshId();
    // isHeld only queries; it does not claim the id.
    QVERIFY(!SingleInstanceGuard::isHeld(id));
    SingleInstanceGuard first(id);
    // Constructing a guard claims nothing. isPrimary stays false until the first isRunning call
    // finds no holder and takes the claim.
    QVERIFY(!first.isPrimary());
    QVERIFY(!first.isRunning());
    QVERIFY(first.isPrimary());
    QVERIFY(!first.isRunning()); // asking again keeps the claim
    QVERIFY(SingleInstanceGuard::isHeld(id));

    SingleInstanceGuard second(id);
    // The second guard sees the claim and therefore stays non-primary, while the first keeps it.
    QVERIFY(second.isRunning());
    QVERIFY(!second.isPrimary());
    QVERIFY(first.isPrimary());

    // A guard with a different id is unaffected by the held claim.
    SingleInstanceGuard other(freshId());
    QVERIFY(!other.isRunning());
}

void TestSingleInstance::serverNameDependsOnId()
{
    // The name must be deterministic per id and differ between ids. It must carry the numeric user
    // id so users do not share a channel, and contain no '/' so it works as one file name in the
    // temp folder.
    const QString a = SingleInstanceGuard::serverNameFor(QStringLiteral("/usr/bin/a"));
    QCOMPARE(SingleInstanceGuard::serverNameFor(QStringLiteral("/usr/bin/a")), a);
    QVERIFY(SingleInstanceGuard::serverNameFor(QStringLiteral("/usr/bin/b")) != a);
    QVERIFY(a.contains(QString::number(::getuid())));
    QVERIFY(!a.contains(QLatin1Char('/')));
}

void TestSingleInstance::messageReachesHolder_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("wake up") << QStringLiteral("Wake up!");
    QTest::newRow("empty") << QString();
    QTest::newRow("cyrillic") << QString::fromUtf8("Проснись!");
    // Exactly MaxMessageBytes characters must still get through; one more is refused in
    // oversizedMessageIsRefused.
    QTest::newRow("largest accepted")
        << QString(SingleInstanceGuard::MaxMessageBytes, QLatin1Char('x'));
}

void TestSingleInstance::messageReachesHolder()
{
    QFETCH(QString, message);
    const QString id = freshId();
    SingleInstanceGuard holder(id);
    QVERIFY(!holder.isRunning());
    QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);

    // QTRY_COMPARE is needed because the signal arrives through the test thread's event loop,
    // possibly after the sender has already returned.
    QVERIFY(sendFromThread(id, message));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), message);

    // The channel serves later senders too.
    QVERIFY(sendFromThread(id, QStringLiteral("again")));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("again"));
}

void TestSingleInstance::oversizedMessageIsRefused()
{
    const QString id = freshId();
    SingleInstanceGuard holder(id);
    QVERIFY(!holder.isRunning());
    QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);

    // One character over the limit must fail at the sender without a signal. The following small
    // send shows the channel still works and that the single signal is the small one.
    QVERIFY(
        !sendFromThread(id, QString(SingleInstanceGuard::MaxMessageBytes + 1, QLatin1Char('x'))));
    QVERIFY(sendFromThread(id, QStringLiteral("small")));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("small"));
}

void TestSingleInstance::sendWithoutHolderClaims()
{
    const QString id = freshId();
    SingleInstanceGuard lone(id);
    QElapsedTimer clock;
    clock.start();
    // With no holder, the send fails at once and the sender takes the claim itself. The clock
    // check proves it did not wait out the 5000 ms.
    QVERIFY(!lone.sendMessage(QStringLiteral("Wake up!"), 5000));
    QVERIFY2(clock.elapsed() < 4000, "a send without holder must not wait for its time-out");
    QVERIFY(lone.isPrimary());

    SingleInstanceGuard later(id);
    QVERIFY(later.isRunning());
}

void TestSingleInstance::channelFreedWhenHolderEnds()
{
    const QString id = freshId();
    auto holder = std::make_unique<SingleInstanceGuard>(id);
    QVERIFY(!holder->isRunning());
    // Destroying the holder must release the name so that a new guard can claim it.
    holder.reset();

    SingleInstanceGuard next(id);
    QVERIFY(!next.isRunning());
    QVERIFY(next.isPrimary());
}

void TestSingleInstance::staleNameAfterCrashIsTakenOver()
{
    const QString id = freshId();
    const QString path = QDir(QDir::tempPath()).filePath(SingleInstanceGuard::serverNameFor(id));
    // The stale file is placed at exactly the path the guard derives for this id.
    QVERIFY(leaveStaleSocket(path));

    // The guard must take over the dead name instead of reporting it as running; the send that
    // follows proves it really listens.
    SingleInstanceGuard holder(id);
    QVERIFY(!holder.isRunning());
    QVERIFY(holder.isPrimary());

    QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);
    QVERIFY(sendFromThread(id, QStringLiteral("after crash")));
    QTRY_COMPARE(received.count(), 1);
}

void TestSingleInstance::hostilePeersDoNotBlockChannel()
{
    const QString id = freshId();
    SingleInstanceGuard holder(id);
    QVERIFY(!holder.isRunning());
    QSignalSpy received(&holder, &SingleInstanceGuard::messageReceived);

    // One peer stays silent, one announces an endless message, one sends half
    // a message and stops.
    QLocalSocket silent;
    silent.connectToServer(holder.serverName());
    QVERIFY(silent.waitForConnected(1000));

    QLocalSocket endless;
    endless.connectToServer(holder.serverName());
    QVERIFY(endless.waitForConnected(1000));
    // A big-endian length header of 0xFFFFFFFF announces a message far over MaxMessageBytes, and
    // the holder is expected to drop this peer promptly.
    endless.write(QByteArray("\xff\xff\xff\xff", 4));
    QVERIFY(endless.waitForBytesWritten(1000));

    QLocalSocket partial;
    partial.connectToServer(holder.serverName());
    QVERIFY(partial.waitForConnected(1000));
    char header[4];
    // Announces 100 bytes but sends only 3, leaving the holder waiting for the rest.
    qToBigEndian<quint32>(100, header);
    partial.write(header, 4);
    partial.write("abc");
    QVERIFY(partial.waitForBytesWritten(1000));

    // Once the oversized peer is dropped, a real sender must still get through while the silent
    // and partial peers are connected.
    QTRY_COMPARE(endless.state(), QLocalSocket::UnconnectedState);
    QVERIFY(sendFromThread(id, QStringLiteral("still here")));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("still here"));

    // Idle peers are dropped after a while instead of being kept for good.
    QTRY_COMPARE_WITH_TIMEOUT(partial.state(), QLocalSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(received.count(), 1);
}

void TestSingleInstance::simultaneousClaimsGiveOneHolder()
{
    // Six racing guards, repeated over five rounds with fresh ids to give the race several chances
    // to go wrong.
    constexpr int Instances = 6;
    for (int round = 0; round < 5; ++round) {
        const QString id = freshId();
        // ready: every guard is constructed; go: all claim together; claimed: all have answered;
        // release: the guards may now be destroyed.
        QSemaphore ready, go, claimed, release;
        std::atomic<int> holders{0};
        std::atomic<int> running{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < Instances; ++i) {
            threads.emplace_back(QThread::create([&] {
                SingleInstanceGuard guard(id);
                ready.release();
                go.acquire();
                // isRunning comes first because it is the call that makes the claim; isPrimary
                // then reports its outcome.
                if (guard.isRunning())
                    ++running;
                if (guard.isPrimary())
                    ++holders;
                claimed.release();
                release.acquire(); // keep every guard alive until all have claimed
            }));
            threads.back()->start();
        }
        ready.acquire(Instances);
        go.release(Instances);
        claimed.acquire(Instances);
        // Snapshots the counts while every guard is still alive, before the threads are released.
        const int holderCount = holders, runningCount = running;
        release.release(Instances);
        for (auto& t : threads)
            QVERIFY(t->wait(5000));
        // Exactly one of the six may hold the claim, and each of the other five must see it as
        // running.
        QCOMPARE(holderCount, 1);
        QCOMPARE(runningCount, Instances - 1);
    }
}

// Creates a QCoreApplication without a GUI, which the event processing in these tests needs.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
