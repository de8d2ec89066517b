// A station connection against the scriptable station over real loopback
// sockets, with its documents parsed on the real parse gate.

#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"
#include "connection/tconnection.h"
#include "tests/support/builtpath.h"
#include "tests/support/stationpeer.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// AddressSanitizer's count of the heap in use (the test runs under it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

constexpr int TickMs = 40;
// The longest wait for an event of a connection: a ceiling for a loaded
// machine under the sanitizers, not a pause.
constexpr int WaitCeilingMs = 60000;

// Everything a connection reports, recorded on whichever thread it is
// emitted (the record signals come from the parse thread).
class Recorder
{
public:
    struct Batch
    {
        bool complete;
        TResponseSet codes;
        TQueryResponses map;
        int pendingType;
        QString pollTime; // the connection's last poll time as the batch was told
    };
    struct Response
    {
        int code;
        sResponse record;
    };
    struct ErrorLog
    {
        sResponse entries;
        uint cursor;
    };

    explicit Recorder(TConnection* c)
        : connection(c)
    {
        QObject::connect(
            c, &TConnection::readyResponse, c,
            [this](int, fnresponse code, const sResponse& r) {
                QMutexLocker l(&mutex);
                responses.append({code, r});
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::readyBatchResponse, c,
            [this](int, const TQueryResponses& map, bool complete, TResponseSet codes) {
                const int type = connection->pendingEventType();
                const QString pollTime = connection->lastPollTimeText();
                QMutexLocker l(&mutex);
                batches.append({complete, codes, map, type, pollTime});
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::readyErrorLogEntry, c,
            [this](int, int, const sResponse& entries, uint cursor) {
                QMutexLocker l(&mutex);
                errorLogs.append({entries, cursor});
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::error, c,
            [this](const QString& text) {
                QMutexLocker l(&mutex);
                errors.append(text);
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::timerProgress, c,
            [this](int p) {
                QMutexLocker l(&mutex);
                progress.append(p);
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::gotDefaults, c,
            [this] {
                QMutexLocker l(&mutex);
                ++defaults;
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::connected, c,
            [this](int, int overall, const QDateTime& since) {
                QMutexLocker l(&mutex);
                connects.append(overall);
                connectedSince.append(since);
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::disconnected, c,
            [this](int) {
                QMutexLocker l(&mutex);
                ++disconnects;
            },
            Qt::DirectConnection);
        QObject::connect(
            c, &TConnection::authorizationfail, c,
            [this](int) {
                QMutexLocker l(&mutex);
                ++authFails;
            },
            Qt::DirectConnection);
    }

    template <typename T>
    T get(T Recorder::*field)
    {
        QMutexLocker l(&mutex);
        return this->*field;
    }
    int batchCount() { return get(&Recorder::batches).size(); }
    int responseCount() { return get(&Recorder::responses).size(); }
    int errorCount() { return get(&Recorder::errors).size(); }
    Batch lastBatch() { return get(&Recorder::batches).last(); }
    Response lastResponse() { return get(&Recorder::responses).last(); }

    TConnection* connection;
    QMutex mutex;
    QList<Batch> batches;
    QList<Response> responses;
    QList<ErrorLog> errorLogs;
    QStringList errors;
    QList<int> progress;
    int defaults = 0;
    QList<int> connects;
    QList<QDateTime> connectedSince;
    int disconnects = 0;
    int authFails = 0;
};

TQueryArguments thresholds()
{
    TQueryArguments args;
    args[3] = {90, 30000};
    args[5] = {70};
    args[7] = {1000};
    args[9] = {60};
    args[11] = {500};
    args[15] = {60000};
    args[17] = {60000};
    args[19] = {55};
    args[21] = {QVariant(qulonglong(2048) << 20)};
    args[23] = {QVariant(uint(QDateTime::currentSecsSinceEpoch() - 3600))};
    return args;
}

const int polled[] = {1, 3, 5, 7, 9, 11, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 46, 48};
const int withdrawn[] = {3, 5, 7, 9, 11, 15, 17, 19, 21, 23, 46};

// A monitored station with its peer.
struct Station
{
    explicit Station(bool monitor = true, int tickMs = TickMs)
    {
        TConnection::setTickIntervalForTests(tickMs);
        connection = std::make_unique<TConnection>(0);
        recorder = std::make_unique<Recorder>(connection.get());
        peer.listen();
        connection->setNameAndDescription(QStringLiteral("Station A"), QString());
        connection->setConnectionParams(QStringLiteral("127.0.0.1"), peer.port(),
                                        QStringLiteral("admin"),
                                        QStringLiteral("21232f297a57a5a743894a0e4a801fc3"));
        connection->setMonitored(monitor);
        connection->setQueryArguments(thresholds());
    }
    ~Station()
    {
        // The connection first: its destructor waits for a document of it that
        // the parse thread is handling, whose signals reach the recorder.
        connection.reset();
        TConnection::setTickIntervalForTests(1000);
    }

    // Connects and waits until the first poll's batch is complete.
    bool start()
    {
        connection->connectToStation(false);
        return QTest::qWaitFor([this] { return recorder->batchCount() == 1; }, WaitCeilingMs) &&
               QTest::qWaitFor([this] { return connection->state() == KeepaliveWait; },
                               WaitCeilingMs);
    }

    // Stops monitoring and polls once more, so that the connection ends the
    // batch Idle and stays there: no time-out runs until it is monitored
    // and an answer is handled.
    bool idleUnmonitored()
    {
        connection->setMonitored(false);
        const int batches = recorder->batchCount();
        connection->poll();
        connection->sendPending(AwaitingResponse);
        return QTest::qWaitFor([&] { return recorder->batchCount() == batches + 1; },
                               WaitCeilingMs) &&
               QTest::qWaitFor([this] { return connection->state() == Idle; }, WaitCeilingMs);
    }

    // Requests the peer saw with function fn, in order.
    QList<PeerRequest> requests(int fn) const
    {
        QList<PeerRequest> out;
        for (const PeerRequest& r : peer.requests())
            if (r.fn == fn)
                out.append(r);
        return out;
    }

    StationPeer peer;
    std::unique_ptr<TConnection> connection;
    std::unique_ptr<Recorder> recorder;
};

PeerItem logEntry(const QString& text, const QDateTime& when)
{
    PeerItem item;
    item.name = text;
    item.date = when.toString(QStringLiteral("dd:MM:yyyy"));
    item.time = when.toString(QStringLiteral("hh:mm:ss"));
    return item;
}

// The item with which a station says that its configuration was changed.
PeerItem configurationChange()
{
    return logEntry(QStringLiteral("Configuration of computers was changed by operator"),
                    QDateTime::currentDateTime());
}

// Holds the parse gate (shared by every station) until released or
// destroyed, so that documents stay queued behind it.
class GateHold
{
public:
    GateHold()
        : started(std::make_shared<QSemaphore>())
        , gate(std::make_shared<QSemaphore>())
    {
        socketDataGate.enqueue(new Blocker(started, gate));
        started->acquire();
    }
    ~GateHold() { release(); }
    void release()
    {
        if (!released)
            gate->release();
        released = true;
    }

private:
    class Blocker : public BaseCommand
    {
    public:
        Blocker(std::shared_ptr<QSemaphore> started, std::shared_ptr<QSemaphore> gate)
            : started(std::move(started))
            , gate(std::move(gate))
        {
        }
        void execute() override
        {
            started->release();
            gate->acquire();
        }

    private:
        std::shared_ptr<QSemaphore> started, gate;
    };
    std::shared_ptr<QSemaphore> started, gate;
    bool released = false;
};

// Waits, running the event loop, until the parse gate has handled
// everything queued before this call.
bool drainGate()
{
    class Marker : public BaseCommand
    {
    public:
        explicit Marker(std::shared_ptr<std::atomic<bool>> ran)
            : ran(std::move(ran))
        {
        }
        void execute() override { ran->store(true); }

    private:
        std::shared_ptr<std::atomic<bool>> ran;
    };
    auto ran = std::make_shared<std::atomic<bool>>(false);
    socketDataGate.enqueue(new Marker(ran));
    return QTest::qWaitFor([&] { return ran->load(); }, 60000);
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The console's socket of a station, to see when a read has been handled.
QTcpSocket* socketOf(TConnection* connection)
{
    return connection->findChild<QTcpSocket*>();
}

// Heap bytes in use, as AddressSanitizer counts them (freed blocks that it
// keeps in quarantine are not counted).
qint64 heapInUse()
{
    return qint64(__sanitizer_get_current_allocated_bytes());
}

// A clock for the poll stamps that reads out a list of moments, one per poll.
QList<QDateTime> clockReadings;
int clockReads = 0;
QDateTime fakeClock()
{
    const QDateTime now = clockReadings.value(qMin(clockReads, clockReadings.size() - 1));
    ++clockReads;
    return now;
}

// The answer codes of the polled functions: the parameters a station has.
const QList<int> parameterCodes{2,  4,  6,  8,  10, 12, 16, 18, 20, 22,
                                24, 26, 28, 30, 32, 34, 36, 38, 47, 49};

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void normalLife();
    void silentStationTimesOutAndRetries();
    void hostNotFound_data();
    void hostNotFound();
    void attemptEndsOnceUnlessMonitored_data();
    void attemptEndsOnceUnlessMonitored();
    void refusedLogins_data();
    void refusedLogins();
    void unreadableLoginResult_data();
    void unreadableLoginResult();
    void secondPollWithdrawsFirst();
    void pollStampsAlwaysGrow_data();
    void pollStampsAlwaysGrow();
    void withdrawalAnswersCount();
    void pushedAlarmStartsFullPollAndHolds();
    void changeOfFailedBatchReportedByNext_data();
    void changeOfFailedBatchReportedByNext();
    void failedAttemptKeepsWhatWasReported();
    void heldAlarmOfFailedPollHandedOn();
    void alarmPushedBeforeDropHandedOnAtOnce();
    void videoConnectionBackStartsPoll();
    void configurationChangeCloses();
    void defaultsFillArguments();
    void historyCursor();
    void repeatedHistoryDropped();
    void sameLineTwiceInOneSecond();
    void olderPollAnswersDropped();
    void malformedDocumentReportedOnce();
    void documentWithoutFnEchoed();
    void brokenStreamAroundAnswers();
    void overflowDropsConnection();
    void reconnectWhileClosing();
    void deepNestingRefused_data();
    void deepNestingRefused();
    void floodOfDocumentsDropsOnlyThatStation();
    void refusedStationDroppedBeforeItsErrorIsShown_data();
    void refusedStationDroppedBeforeItsErrorIsShown();
    void earlierConnectionsDoNotCountAgainstTheBound();
    void earlierConnectionsHoldNoMemory();
    void loginAnswerOfAnEarlierConnectionIgnored();
    void connectedOncePerConnection();
    void probeEndsOnlyItsOwnSession();
    void sendAfterTheSocketClosedKeepsTheReconnect();
    void lostConnectionRetriesAfterOneWait_data();
    void lostConnectionRetriesAfterOneWait();
    void unknownCodesAndHugeAnswersKeepNoState();
    void simulatedStationsCompleteTheirPolls();
};

void TestConnection::normalLife()
{
    Station s;
    QVERIFY(s.start());

    // Login and the whole first poll left in one write, login first.
    const QList<PeerRequest> first = s.peer.requests();
    QCOMPARE(first.size(), 21);
    QCOMPARE(first.at(0).fn, 39);
    QCOMPARE(first.at(0).id, QStringLiteral("authorize"));
    // The login travels as a digest, the password as its stored digest.
    const QString loginDigest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("ADMIN"), QCryptographicHash::Md5).toHex());
    QCOMPARE(first.at(0).args,
             (QStringList{loginDigest, QStringLiteral("21232f297a57a5a743894a0e4a801fc3")}));
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(first.at(i + 1).fn, polled[i]);
        QCOMPARE(first.at(i + 1).read, first.at(0).read);
    }
    QVERIFY(s.requests(41).isEmpty()); // nothing to withdraw before the first poll

    Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QVERIFY(batch.codes.empty());
    QCOMPARE(batch.pendingType, 4);
    int present = 0;
    for (const auto& entry : batch.map)
        present += entry.second.present ? 1 : 0;
    QCOMPARE(present, 20);
    QCOMPARE(s.recorder->responseCount(), 0); // every answer was counted
    QCOMPARE(s.connection->pendingEventType(), 19);
    QVERIFY(!s.connection->lastPollTimeText().isEmpty());
    QCOMPARE(s.recorder->get(&Recorder::connects), QList<int>{0});
    QVERIFY(s.connection->isConnected(true));
    QCOMPARE(s.connection->overallState(true), 0);
    QVERIFY(!s.connection->isBusy());
    QCOMPARE(s.connection->progressPercent(), -1);

    // 20 ticks after the last send a keepalive goes out; its answer returns
    // the connection to KeepaliveWait.
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.count(50), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.count(50), 2, 5000);
    QCOMPARE(s.peer.connectionCount(), 1);
    QCOMPARE(s.recorder->batchCount(), 1);
    QCOMPARE(s.recorder->errorCount(), 0);
}

void TestConnection::silentStationTimesOutAndRetries()
{
    Station s;
    s.peer.setSilent(true);
    s.connection->connectToStation(false);
    // Connected but not logged in counts as alarmed when the login matters.
    QTRY_VERIFY(s.connection->isConnected(false));
    QVERIFY(!s.connection->isConnected(true));
    QCOMPARE(s.connection->overallState(true), 1);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, 10000);

    const QList<int> progress = s.recorder->get(&Recorder::progress);
    QVERIFY(progress.size() >= 41);
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(progress.at(i), (i + 1) * 5);      // AwaitingResponse
        QCOMPARE(progress.at(21 + i), (i + 1) * 5); // ReconnectWait
    }
    QCOMPARE(progress.at(20), -1);
    const QList<Recorder::Batch> batches = s.recorder->get(&Recorder::batches);
    QCOMPARE(batches.size(), 1);
    QVERIFY(!batches.at(0).complete);
    QVERIFY(batches.at(0).codes.empty());
    QCOMPARE(s.recorder->errorCount(), 0);
    QVERIFY(!s.connection->lastPollTimeText().isEmpty());
}

void TestConnection::hostNotFound_data()
{
    QTest::addColumn<bool>("monitored");
    QTest::newRow("not monitored") << false;
    QTest::newRow("monitored") << true;
}

void TestConnection::hostNotFound()
{
    QFETCH(bool, monitored);
    Station s(monitored);
    // A name that the resolver refuses without asking any server.
    s.connection->setConnectionParams(QStringLiteral("no such host"), 1, QString(), QString());
    s.connection->connectToStation(false);
    QTRY_VERIFY(s.recorder->get(&Recorder::progress).contains(-1));

    if (!monitored) {
        QCOMPARE(s.recorder->get(&Recorder::errors),
                 QStringList{QStringLiteral("Station A: #ERROR_HOST_NOT_FOUND#")});
        QCOMPARE(s.connection->state(), Idle);
    } else {
        QCOMPARE(s.connection->state(), ReconnectWait);
        // 20 ticks later it tries again, and fails again without a word.
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->get(&Recorder::progress).count(-1), 2, 5000);
        // The wait between the two attempts is the 20 reconnect ticks (a
        // tick may come before a failure on a slow resolver).
        const QList<int> progress = s.recorder->get(&Recorder::progress);
        const int first = progress.indexOf(-1);
        const int second = progress.indexOf(-1, first + 1);
        QVERIFY(second - first >= 21);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(progress.at(first + 1 + i), (i + 1) * 5);
        QCOMPARE(s.recorder->errorCount(), 0);
    }
}

// A monitored station reconnects after every failed attempt, a refused one
// included, which ends by its time-out. One that is not monitored (the
// station dialog's probe) ends each attempt once, at once when nobody
// listens or the station closes, and then rests: over two time-outs no
// attempt, no second end.
void TestConnection::attemptEndsOnceUnlessMonitored_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("monitored");
    QTest::addColumn<bool>("timedOut"); // the first attempt ended by its time-out
    QTest::newRow("nobody listening, monitored: the time-out, then again")
        << "closedPort" << true << true;
    QTest::newRow("nobody listening: at once, then rests") << "closedPort" << false << false;
    QTest::newRow("no answer: the time-out, then rests") << "silent" << false << true;
    QTest::newRow("closed by the station: at once, then rests") << "hangsUp" << false << false;
    QTest::newRow("monitoring off while waiting to reconnect: rests")
        << "switchedOff" << true << true;
}

void TestConnection::attemptEndsOnceUnlessMonitored()
{
    QFETCH(QString, station);
    QFETCH(bool, monitored);
    QFETCH(bool, timedOut);
    Station s(monitored);
    if (station == QLatin1String("closedPort"))
        s.peer.shutdown();
    else
        s.peer.setSilent(true);
    auto ends = [&s] { return s.recorder->get(&Recorder::progress).count(-1); };
    s.connection->connectToStation(false);
    if (station == QLatin1String("hangsUp")) {
        QTRY_VERIFY(s.peer.hasClient());
        s.peer.closeClient();
    }
    QTRY_COMPARE_WITH_TIMEOUT(ends(), 1, 5000);
    const QList<int> progress = s.recorder->get(&Recorder::progress);
    QCOMPARE(progress.mid(0, progress.indexOf(-1)).contains(100), timedOut);
    QCOMPARE(s.connection->state(), monitored ? ReconnectWait : Idle);
    if (monitored && station == QLatin1String("closedPort")) {
        QTRY_COMPARE_WITH_TIMEOUT(ends(), 2, 5000);
        QCOMPARE(s.recorder->errorCount(), 0);
        return;
    }
    if (station == QLatin1String("switchedOff"))
        s.connection->setMonitored(false);

    // Two time-outs, counted in ticks of the connection's length.
    int ticks = 0;
    QTimer clock;
    clock.setInterval(TickMs);
    QObject::connect(&clock, &QTimer::timeout, [&ticks] { ++ticks; });
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 45, 10000);
    QCOMPARE(ends(), 1);
    QCOMPARE(s.connection->state(), Idle);
    QCOMPARE(s.peer.connectionCount(), station == QLatin1String("closedPort") ? 0 : 1);
    QCOMPARE(s.recorder->errorCount(), 0);
}

void TestConnection::refusedLogins_data()
{
    QTest::addColumn<bool>("reportErrors");
    QTest::newRow("errors off") << false;
    QTest::newRow("errors reported") << true;
}

void TestConnection::refusedLogins()
{
    QFETCH(bool, reportErrors);
    Station s;
    s.connection->reportErrors = reportErrors;
    s.peer.setLoginResult(3);
    auto attempt = [&s](int n) {
        s.connection->closeConnection();
        s.connection->connectToStation(false);
        return QTest::qWaitFor([&] { return s.peer.count(39) == n; }, 5000);
    };

    QVERIFY(attempt(1));
    QTRY_COMPARE(s.recorder->get(&Recorder::authFails), 1);
    // Refused: socket closed, Idle, then KeepaliveWait once the answer is done.
    QTRY_VERIFY(!s.peer.hasClient());
    QTRY_COMPARE(s.connection->state(), KeepaliveWait);
    QVERIFY(!s.connection->isConnected(true));

    QVERIFY(attempt(2)); // a second refusal in a row says nothing new
    QTRY_COMPARE(s.recorder->get(&Recorder::progress).count(-1), 2);
    QCOMPARE(s.recorder->get(&Recorder::authFails), 1);

    s.peer.setLoginResult(0);
    QVERIFY(attempt(3));
    QTRY_COMPARE(s.recorder->get(&Recorder::connects).size(), 1);

    s.peer.setLoginResult(1);
    QVERIFY(attempt(4)); // after an accepted login a refusal is news again
    QTRY_COMPARE(s.recorder->get(&Recorder::authFails), 2);

    QStringList expected;
    if (reportErrors)
        for (int i = 0; i < 3; ++i)
            expected << QStringLiteral("Station A: #ERROR_AUTHORIZATION_FAILED#");
    QTRY_COMPARE(s.recorder->get(&Recorder::progress).count(-1), 3);
    QCOMPARE(s.recorder->get(&Recorder::errors), expected);
}

void TestConnection::unreadableLoginResult_data()
{
    QTest::addColumn<QString>("result");
    QTest::newRow("no number") << QStringLiteral("ok");
    QTest::newRow("empty") << QString();
    QTest::newRow("beyond int") << QStringLiteral("99999999999");
    QTest::newRow("trailing text") << QStringLiteral("0 or 1");
}

// A station whose login result cannot be read is refused, not let in.
void TestConnection::unreadableLoginResult()
{
    QFETCH(QString, result);
    Station s;
    s.peer.setLoginResult(-1);
    s.connection->connectToStation(false);
    QTRY_COMPARE(s.peer.count(39), 1);
    s.peer.send(
        StationPeer::answerDocument(40, QStringLiteral("authorize"), PeerAnswer::value(result)));
    QTRY_COMPARE(s.recorder->get(&Recorder::authFails), 1);
    QVERIFY(!s.connection->isConnected(true));
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 0);
}

void TestConnection::secondPollWithdrawsFirst()
{
    Station s;
    QVERIFY(s.start());
    const QString firstStamp = s.peer.currentStamp();
    s.peer.clearRequests();

    s.connection->setPendingEventType(4);
    s.connection->poll();
    s.connection->sendPending(AwaitingResponse);
    QTRY_COMPARE(s.recorder->batchCount(), 2);

    const QList<PeerRequest> sent = s.peer.requests();
    QCOMPARE(sent.size(), 31);
    for (int i = 0; i < 11; ++i) {
        QCOMPARE(sent.at(i).fn, 41);
        QCOMPARE(sent.at(i).id, QStringLiteral("poll%1_%2").arg(withdrawn[i]).arg(firstStamp));
    }
    const QString secondStamp = s.peer.currentStamp();
    QVERIFY(secondStamp > firstStamp);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(sent.at(11 + i).id, QStringLiteral("poll%1_%2").arg(polled[i]).arg(secondStamp));
}

void TestConnection::pollStampsAlwaysGrow_data()
{
    // The clock's reading at each poll, the first one the login's poll, and
    // the stamps the polls must carry, and the time each poll reports when
    // it has ended (the clock's, whatever the stamp). Local times of
    // Europe/Berlin.
    QTest::addColumn<QList<QDateTime>>("readings");
    QTest::addColumn<QStringList>("stamps");
    QTest::addColumn<QStringList>("times");

    auto utc = [](int month, int day, int h, int m, int s, int ms) {
        return QDateTime(QDate(2026, month, day), QTime(h, m, s, ms), Qt::UTC).toLocalTime();
    };
    const QDateTime t = utc(3, 5, 8, 7, 3, 250); // 09:07:03.250 winter time
    QTest::newRow("three polls in one millisecond")
        << QList<QDateTime>{t, t, t}
        << QStringList{QStringLiteral("20260305_090703250"), QStringLiteral("20260305_090703251"),
                       QStringLiteral("20260305_090703252")}
        << QStringList{QStringLiteral("05.03.2026 09:07:03"), QStringLiteral("05.03.2026 09:07:03"),
                       QStringLiteral("05.03.2026 09:07:03")};
    QTest::newRow("clock set back an hour")
        << QList<QDateTime>{t, t.addSecs(-3600), t.addSecs(60)}
        << QStringList{QStringLiteral("20260305_090703250"), QStringLiteral("20260305_090703251"),
                       QStringLiteral("20260305_090803250")}
        << QStringList{QStringLiteral("05.03.2026 09:07:03"), QStringLiteral("05.03.2026 08:07:03"),
                       QStringLiteral("05.03.2026 09:08:03")};
    // 02:30 summer time, then 02:10 winter time: later as a moment, lower as
    // a text. The stamp keeps growing as a text until the clock passes it.
    QTest::newRow("autumn clock change")
        << QList<QDateTime>{utc(10, 25, 0, 30, 0, 0), utc(10, 25, 1, 10, 0, 0),
                            utc(10, 25, 1, 20, 0, 0), utc(10, 25, 1, 40, 0, 0)}
        << QStringList{QStringLiteral("20261025_023000000"), QStringLiteral("20261025_023000001"),
                       QStringLiteral("20261025_023000002"), QStringLiteral("20261025_024000000")}
        << QStringList{QStringLiteral("25.10.2026 02:30:00"), QStringLiteral("25.10.2026 02:10:00"),
                       QStringLiteral("25.10.2026 02:20:00"),
                       QStringLiteral("25.10.2026 02:40:00")};
    QTest::newRow("spring clock change")
        << QList<QDateTime>{utc(3, 29, 0, 59, 59, 999), utc(3, 29, 1, 0, 0, 0)}
        << QStringList{QStringLiteral("20260329_015959999"), QStringLiteral("20260329_030000000")}
        << QStringList{QStringLiteral("29.03.2026 01:59:59"),
                       QStringLiteral("29.03.2026 03:00:00")};
}

// Answers are matched to a poll by the text of its stamp, so the text must
// grow from poll to poll, whatever the clock does; every poll's batch then
// completes. The time a poll reports (which dates its events) stays the
// clock's.
void TestConnection::pollStampsAlwaysGrow()
{
    QFETCH(QList<QDateTime>, readings);
    QFETCH(QStringList, stamps);
    QFETCH(QStringList, times);
    QCOMPARE(QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC)
                 .toLocalTime()
                 .toString(QStringLiteral("hh:mm t")),
             QStringLiteral("02:30 CEST")); // runs in Europe/Berlin

    clockReadings = readings;
    clockReads = 0;
    TConnection::setPollClockForTests(&fakeClock);
    struct Restore
    {
        ~Restore() { TConnection::setPollClockForTests(nullptr); }
    } restore;

    Station s;
    QVERIFY(s.start());
    QStringList ended{s.connection->lastPollTimeText()};
    for (int i = 1; i < readings.size(); ++i) {
        s.connection->poll();
        s.connection->sendPending(AwaitingResponse);
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), i + 1, 5000);
        QVERIFY(s.recorder->lastBatch().complete);
        ended << s.connection->lastPollTimeText();
    }
    QStringList sent;
    for (const PeerRequest& r : s.requests(48))
        sent << r.stamp();
    QCOMPARE(sent, stamps);
    QCOMPARE(ended, times);
    // Each poll withdraws the one before it.
    const QList<PeerRequest> withdrawals = s.requests(41);
    QCOMPARE(withdrawals.size(), 11 * (stamps.size() - 1));
    for (int i = 1; i < stamps.size(); ++i)
        QCOMPARE(withdrawals.at(11 * (i - 1)).stamp(), stamps.at(i - 1));
}

void TestConnection::withdrawalAnswersCount()
{
    Station s;
    s.peer.setUnanswered({21});
    s.connection->connectToStation(false);
    QTRY_COMPARE(s.peer.count(48), 1);
    const QString stamp = s.peer.currentStamp();
    QTRY_COMPARE(s.connection->parameters().size(), size_t(19));
    QCOMPARE(s.recorder->batchCount(), 0);

    // A withdrawal answer of an older poll clears the present flag only.
    s.peer.send(
        StationPeer::answerDocument(42, QStringLiteral("poll5_20000101_000000000"), PeerAnswer()));
    QTRY_VERIFY(!s.connection->parameter(6).present);
    QCOMPARE(s.recorder->batchCount(), 0);

    // Withdrawals of requests that no poll makes name no parameter: no
    // record, no count.
    for (const char* fn : {"13", "99", "x", "2147483647"})
        s.peer.send(StationPeer::answerDocument(
            42, QStringLiteral("poll%1_").arg(QLatin1String(fn)) + stamp, PeerAnswer()));
    s.peer.send(
        StationPeer::answerDocument(42, QStringLiteral("poll7_20000101_000000000"), PeerAnswer()));
    QTRY_VERIFY(!s.connection->parameter(8).present);
    QCOMPARE(s.recorder->batchCount(), 0);
    QCOMPARE(s.connection->parameters().size(), size_t(19));

    // The current poll's code 22 withdrawn: counted, the batch is complete.
    s.peer.send(StationPeer::answerDocument(42, QStringLiteral("poll21_") + stamp, PeerAnswer()));
    QTRY_COMPARE(s.recorder->batchCount(), 1);
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QVERIFY(batch.codes.empty());
    QVERIFY(!batch.map.at(22).present);
    QCOMPARE(batch.map.at(22).stamp, stamp);

    // A keepalive named in an answer 42 ends the keepalive wait.
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.count(50), 1, 5000);
    s.peer.setAnswerKeepalive(false);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.count(50), 2, 5000);
    QTRY_COMPARE(s.connection->state(), KeepaliveSent);
    s.peer.send(StationPeer::answerDocument(42, QStringLiteral("keepalive"), PeerAnswer()));
    QTRY_COMPARE(s.connection->state(), KeepaliveWait);
}

void TestConnection::changeOfFailedBatchReportedByNext_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("time-out") << false;
    QTest::newRow("dropped by the station") << true;
}

// A batch that fails writes nothing, so what its answers changed is not in
// the log: the next complete batch still takes it for a change. A camera
// lost (and then found again) that a poll's answer told just before the
// connection was lost, or before a login that never completed, is logged
// with the next login's poll.
void TestConnection::changeOfFailedBatchReportedByNext()
{
    QFETCH(bool, dropped);
    Station s;
    QVERIFY(s.start());
    QCOMPARE(s.connection->parameter(18).state, AlarmNormal);

    auto camera = [](const char* value) {
        PeerAnswer answer;
        answer.alarm = QByteArray(value) == "0" ? 0 : 1;
        PeerItem item;
        item.name = QStringLiteral("Gate");
        item.value = QLatin1String(value);
        answer.items.append(item);
        return answer;
    };
    for (const int state : {AlarmActive, AlarmNormal}) {
        const int batches = s.recorder->batchCount();
        s.peer.setPollAnswer(17, camera(state == AlarmActive ? "1" : "0"));
        s.peer.setUnanswered({21});
        s.connection->poll();
        s.connection->sendPending(AwaitingResponse);
        QTRY_COMPARE_WITH_TIMEOUT(s.connection->parameter(18).state, state, WaitCeilingMs);
        if (dropped)
            s.peer.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), batches + 1, WaitCeilingMs);
        QVERIFY(!s.recorder->lastBatch().complete);
        s.peer.setUnanswered({});

        // Connected again, the login's poll completes.
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), batches + 2, WaitCeilingMs);
        const Recorder::Batch batch = s.recorder->lastBatch();
        QVERIFY(batch.complete);
        QCOMPARE(batch.map.at(18).state, state);
        QCOMPARE(batch.map.at(18).previous, state == AlarmActive ? AlarmNormal : AlarmActive);
        QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, WaitCeilingMs);
    }
}

// A failed attempt to connect again fails no poll: what the last complete
// batch reported stays, so that the login's poll after it reports the
// alarm's end.
void TestConnection::failedAttemptKeepsWhatWasReported()
{
    Station s;
    QVERIFY(s.start());
    s.peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
    s.connection->poll();
    s.connection->sendPending(AwaitingResponse);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 2, WaitCeilingMs);
    QVERIFY(s.recorder->lastBatch().complete);
    QCOMPARE(s.recorder->lastBatch().map.at(6).state, AlarmActive);
    QCOMPARE(s.recorder->lastBatch().map.at(6).previous, AlarmNormal);
    QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, WaitCeilingMs);

    // The station goes away and refuses the next attempt.
    s.peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("50"), 0));
    QVERIFY(s.peer.setListening(false));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 3, WaitCeilingMs);
    QVERIFY(!s.recorder->lastBatch().complete);
    QVERIFY(s.peer.setListening(true));

    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 4, WaitCeilingMs);
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QCOMPARE(batch.map.at(6).state, AlarmNormal);
    QCOMPARE(batch.map.at(6).previous, AlarmActive);
}

// An alarm that a pushed answer began, held for the poll that it started,
// is handed on with that poll's failure, and no longer held: the next
// login's poll reports its end.
void TestConnection::heldAlarmOfFailedPollHandedOn()
{
    Station s;
    s.connection->setFullRequestOnAlarm(true);
    QVERIFY(s.start());
    s.peer.setSilent(true);
    s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 2, WaitCeilingMs);
    QVERIFY(!s.recorder->lastBatch().complete);
    QCOMPARE(s.recorder->lastBatch().codes, TResponseSet{6});
    QCOMPARE(s.recorder->lastBatch().map.at(6).state, AlarmActive);

    s.peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("50"), 0));
    s.peer.setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 3, WaitCeilingMs);
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QVERIFY(batch.codes.empty());
    QCOMPARE(batch.map.at(6).state, AlarmNormal);
    QCOMPARE(batch.map.at(6).previous, AlarmActive);
}

// An alarm that the station pushed just before it ended the connection, and
// that is handled only after the loss: the poll that it starts can not be
// sent, so it fails at once and hands the alarm on dated by that poll, not
// by the poll of a later attempt (here one that the station ends before the
// login).
void TestConnection::alarmPushedBeforeDropHandedOnAtOnce()
{
    const QDateTime base(QDate(2026, 3, 2), QTime(10, 0));
    clockReadings = {base, base.addSecs(3600), base.addSecs(7200)};
    clockReads = 0;
    TConnection::setPollClockForTests(&fakeClock);
    struct Restore
    {
        ~Restore() { TConnection::setPollClockForTests(nullptr); }
    } restore;

    Station s;
    s.connection->setFullRequestOnAlarm(true);
    QVERIFY(s.start());
    int accepted = 0;
    QObject::connect(&s.peer, &StationPeer::sessionAccepted, &s.peer,
                     [&](const PeerSessionInfo& session) {
                         ++accepted;
                         s.peer.closeSession(session.number);
                     });
    {
        GateHold hold;
        QSignalSpy read(socketOf(s.connection.get()), &QIODevice::readyRead);
        s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
        QTRY_VERIFY_WITH_TIMEOUT(read.count() > 0, WaitCeilingMs);
        s.peer.closeClient();
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->get(&Recorder::disconnects), 1, WaitCeilingMs);
    }
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 2, WaitCeilingMs);
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(!batch.complete);
    QCOMPARE(batch.codes, TResponseSet{6});
    QCOMPARE(batch.map.at(6).state, AlarmActive);
    QCOMPARE(batch.pollTime, base.addSecs(3600).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));

    // The attempts that follow fail with nothing held: the alarm is told once.
    QTRY_VERIFY_WITH_TIMEOUT(accepted >= 2 && s.recorder->batchCount() >= 4, WaitCeilingMs);
    const QList<Recorder::Batch> batches = s.recorder->get(&Recorder::batches);
    for (int i = 2; i < batches.size(); ++i) {
        QVERIFY(!batches.at(i).complete);
        QVERIFY(batches.at(i).codes.empty());
    }
}

void TestConnection::pushedAlarmStartsFullPollAndHolds()
{
    Station s;
    s.connection->setFullRequestOnAlarm(true);
    QVERIFY(s.start());
    const QString firstStamp = s.peer.currentStamp();
    s.peer.clearRequests();
    s.connection->alarmRaised = false;

    // The processor temperature crosses its threshold.
    s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
    QTRY_COMPARE(s.recorder->responseCount(), 1);
    const Recorder::Response pushed = s.recorder->lastResponse();
    QCOMPARE(pushed.code, 6);
    QCOMPARE(pushed.record.state, 1);
    QVERIFY(s.connection->alarmRaised.exchange(false));

    // A new poll at once: 11 withdrawals of the old stamp, 20 requests.
    QTRY_COMPARE(s.recorder->batchCount(), 2);
    QCOMPARE(s.requests(41).size(), 11);
    QCOMPARE(s.requests(41).first().stamp(), firstStamp);
    QCOMPARE(s.requests(5).size(), 1);
    QVERIFY(s.requests(5).first().stamp() > firstStamp);

    // The poll answered 5 with a normal value, but the alarm was held.
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QCOMPARE(batch.codes, TResponseSet{6});
    QCOMPARE(batch.map.at(6).state, 1);
    QCOMPARE(s.recorder->responseCount(), 1);

    // The hold ends with the batch: the next pushed normal value counts.
    s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("50"), 0));
    QTRY_COMPARE(s.recorder->responseCount(), 2);
    QCOMPARE(s.recorder->lastResponse().record.state, 0);
    QCOMPARE(s.recorder->batchCount(), 2);
}

void TestConnection::videoConnectionBackStartsPoll()
{
    Station s;
    QVERIFY(s.start());
    s.peer.clearRequests();

    s.peer.pushAnswer(46, PeerAnswer::value(QStringLiteral("1"), 1));
    QTRY_COMPARE(s.recorder->responseCount(), 1);
    QCOMPARE(s.recorder->lastResponse().record.state, 1);
    QCOMPARE(s.peer.requests().size(), 0); // no full requests asked for

    s.peer.pushAnswer(46, PeerAnswer::value(QStringLiteral("0"), 0));
    QTRY_COMPARE(s.recorder->responseCount(), 2);
    QCOMPARE(s.recorder->lastResponse().record.state, 0);
    QTRY_COMPARE(s.recorder->batchCount(), 2);
    QCOMPARE(s.requests(41).size(), 11);
    QCOMPARE(s.requests(46).size(), 1);
}

void TestConnection::configurationChangeCloses()
{
    Station s;
    QVERIFY(s.start());
    PeerAnswer answer;
    const PeerItem item = configurationChange();
    answer.items.append(item);
    s.peer.pushAnswer(23, answer);
    QTRY_COMPARE(s.recorder->responseCount(), 1);
    QTRY_VERIFY(!s.peer.hasClient());
    QTRY_COMPARE(s.recorder->get(&Recorder::disconnects), 1);
    QVERIFY(!s.connection->isConnected(false));

    // A history answer with the same text does not close.
    Station h;
    QVERIFY(h.start());
    h.peer.sendHistory({logEntry(item.name, QDateTime::currentDateTime())});
    QTRY_COMPARE(h.recorder->responseCount(), 1);
    QVERIFY(h.recorder->lastResponse().record.history);
    h.peer.pushAnswer(25, PeerAnswer::value(QStringLiteral("0")));
    QTRY_COMPARE(h.recorder->responseCount(), 2);
    QVERIFY(h.peer.hasClient());
}

void TestConnection::defaultsFillArguments()
{
    Station s;
    s.connection->setQueryArguments(TQueryArguments());
    s.peer.setDefaults({QStringLiteral("90"), QStringLiteral("70"), QStringLiteral("1000"),
                        QStringLiteral("60"), QStringLiteral("500"), QStringLiteral("55"),
                        QStringLiteral("2048"), QStringLiteral("30"), QStringLiteral("10"),
                        QStringLiteral("20")});
    s.connection->connectToStation(true);
    QTRY_COMPARE(s.recorder->get(&Recorder::defaults), 1);
    QTRY_COMPARE(s.connection->state(), KeepaliveWait);

    QCOMPARE(s.peer.count(44), 1);
    QCOMPARE(s.peer.count(1), 0); // asked for defaults instead of polling
    QVERIFY(s.recorder->get(&Recorder::progress).contains(101));

    const TQueryArguments args = s.connection->queryArguments();
    auto texts = [&args](int fn) {
        QStringList out;
        for (const QVariant& v : args.value(fn))
            out << v.toString();
        return out;
    };
    QCOMPARE(texts(3), (QStringList{QStringLiteral("90"), QStringLiteral("30")}));
    QCOMPARE(texts(5), QStringList{QStringLiteral("70")});
    QCOMPARE(texts(7), QStringList{QStringLiteral("1000")});
    QCOMPARE(texts(9), QStringList{QStringLiteral("60")});
    QCOMPARE(texts(11), QStringList{QStringLiteral("500")});
    QCOMPARE(texts(19), QStringList{QStringLiteral("55")});
    QCOMPARE(texts(21), QStringList{QStringLiteral("2048")});
    QCOMPARE(texts(15), QStringList{QStringLiteral("10")});
    QCOMPARE(texts(17), QStringList{QStringLiteral("20")});
    const qint64 weekAgo = QDateTime::currentSecsSinceEpoch() - 7 * 24 * 3600;
    QVERIFY(qAbs(args.value(23).value(0).toLongLong() - weekAgo) < 60);
    QCOMPARE(args.size(), 10);
}

void TestConnection::historyCursor()
{
    Station s;
    QVERIFY(s.start());
    const QDate today = QDate::currentDate();
    const QDateTime ten(today, QTime(10, 0, 0));
    s.peer.sendHistory({logEntry(QStringLiteral("disk D: lost"), ten),
                        logEntry(QStringLiteral("service restarted"), ten.addSecs(-3600))});
    QTRY_COMPARE(s.recorder->get(&Recorder::errorLogs).size(), 1);
    const Recorder::ErrorLog log = s.recorder->get(&Recorder::errorLogs).first();
    QCOMPARE(log.cursor, uint(ten.toSecsSinceEpoch() + 1));
    QCOMPARE(log.entries.items.size(), 2);
    QCOMPARE(log.entries.items.at(0).text, QStringLiteral("service restarted"));
    QCOMPARE(log.entries.items.at(1).text, QStringLiteral("disk D: lost"));
    QTRY_COMPARE(s.recorder->responseCount(), 1);
    QCOMPARE(s.connection->queryArguments().value(23).value(0).toLongLong(),
             ten.toSecsSinceEpoch() + 1);

    // Entries without a time leave the cursor alone and raise no error-log signal.
    PeerItem undated;
    undated.name = QStringLiteral("no time");
    s.peer.sendHistory({undated});
    QTRY_COMPARE(s.recorder->responseCount(), 2);
    QCOMPARE(s.recorder->get(&Recorder::errorLogs).size(), 1);
    QCOMPARE(s.connection->queryArguments().value(23).value(0).toLongLong(),
             ten.toSecsSinceEpoch() + 1);
}

// A poll that an alarm starts carries the error-log cursor as it stood, so
// the station answers entries again that it has just pushed: they are told
// once, and an entry new in the same second still is.
void TestConnection::repeatedHistoryDropped()
{
    Station s;
    QVERIFY(s.start());
    const QDateTime ten(QDate::currentDate(), QTime(10, 0, 0));
    const QList<PeerItem> first = {logEntry(QStringLiteral("disk D: lost"), ten),
                                   logEntry(QStringLiteral("service restarted"), ten.addSecs(-60))};
    s.peer.sendHistory(first);
    QTRY_COMPARE(s.recorder->get(&Recorder::errorLogs).size(), 1);
    QTRY_COMPARE(s.recorder->responseCount(), 1);

    s.peer.sendHistory(first);
    s.peer.sendHistory(first + QList<PeerItem>{logEntry(QStringLiteral("camera 2 lost"), ten)});
    QTRY_COMPARE(s.recorder->get(&Recorder::errorLogs).size(), 2);
    const Recorder::ErrorLog log = s.recorder->get(&Recorder::errorLogs).last();
    QCOMPARE(log.entries.items.size(), 1);
    QCOMPARE(log.entries.items.at(0).text, QStringLiteral("camera 2 lost"));
    QCOMPARE(log.cursor, uint(ten.toSecsSinceEpoch() + 1));
    // The repeat alone told no entry, but it is an answer like any other.
    QTRY_COMPARE(s.recorder->responseCount(), 3);
    QCOMPARE(s.recorder->get(&Recorder::errorLogs).size(), 2);
}

// A station logs the same line twice in one second, and once more in that
// second after its answer: the next answer, from the same second on, brings
// all three. Each is told once; an answer of repeats alone still answers.
void TestConnection::sameLineTwiceInOneSecond()
{
    Station s;
    QVERIFY(s.start());
    const QDateTime ten(QDate::currentDate(), QTime(10, 0, 0));
    const PeerItem line = logEntry(QStringLiteral("disk D: lost"), ten);
    s.peer.sendHistory({line, line});
    QTRY_COMPARE(s.recorder->get(&Recorder::errorLogs).size(), 1);
    QCOMPARE(s.recorder->get(&Recorder::errorLogs).first().entries.items.size(), 2);
    s.peer.sendHistory({line, line, line});
    QTRY_COMPARE(s.recorder->get(&Recorder::errorLogs).size(), 2);
    const Recorder::ErrorLog third = s.recorder->get(&Recorder::errorLogs).last();
    QCOMPARE(third.entries.items.size(), 1);
    QCOMPARE(third.entries.items.at(0).text, QStringLiteral("disk D: lost"));
    QCOMPARE(third.cursor, uint(ten.toSecsSinceEpoch() + 1));
    QTRY_COMPARE(s.recorder->responseCount(), 2);
    s.peer.sendHistory({line, line, line});
    QTRY_COMPARE(s.recorder->responseCount(), 3);
    QCOMPARE(s.recorder->get(&Recorder::errorLogs).size(), 2);
    QCOMPARE(s.connection->queryArguments().value(23).value(0).toLongLong(),
             ten.toSecsSinceEpoch() + 1);
}

void TestConnection::olderPollAnswersDropped()
{
    Station s;
    QVERIFY(s.start());
    const QString firstStamp = s.peer.currentStamp();
    s.connection->poll();
    s.connection->sendPending(AwaitingResponse);
    QTRY_COMPARE(s.recorder->batchCount(), 2);
    const sResponse before = s.connection->parameter(6);

    s.peer.send(StationPeer::answerDocument(6, QStringLiteral("poll5_") + firstStamp,
                                            PeerAnswer::value(QStringLiteral("99"), 1)));
    // A marker answer behind it shows that the first one was handled.
    s.peer.pushAnswer(25, PeerAnswer::value(QStringLiteral("0")));
    QTRY_COMPARE(s.recorder->responseCount(), 1);
    QCOMPARE(s.recorder->lastResponse().code, 26);
    QCOMPARE(s.connection->parameter(6).state, before.state);
    QCOMPARE(s.connection->parameter(6).items.at(0).value, before.items.at(0).value);
    QVERIFY(!s.connection->alarmRaised);
}

void TestConnection::malformedDocumentReportedOnce()
{
    // Time-outs of 20 s: the poll that leaves the connection idle is not
    // ended by one on a loaded machine.
    Station s(true, 1000);
    QVERIFY(s.start());
    // Idle and not monitored, so that responseProcessed would show.
    QVERIFY(s.idleUnmonitored());
    s.connection->setMonitored(true);

    s.peer.sendGarbage();
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->errorCount(), 1, WaitCeilingMs);
    const QString text = s.recorder->get(&Recorder::errors).first();
    // The untranslated key with its four fields filled in.
    QVERIFY2(text.startsWith(QStringLiteral("Station A: #ERROR_RESPONSE_INVALID_XML_LINE_1_COL_")),
             qPrintable(text));
    QVERIFY2(
        text.endsWith(QStringLiteral("_SRC_<tb><fn>4</fn><id>poll3_x</id><lparam>1</lparm></tb>#")),
        qPrintable(text));
    QCOMPARE(s.connection->state(), Idle); // no responseProcessed for it

    s.peer.pushAnswer(25, PeerAnswer::value(QStringLiteral("0")));
    QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, WaitCeilingMs);
    QCOMPARE(s.recorder->errorCount(), 1);
}

void TestConnection::documentWithoutFnEchoed()
{
    Station s;
    QVERIFY(s.start());
    const QString message = QStringLiteral("<tb><msg>ping \u0416</msg><seq>7</seq></tb>");
    s.peer.send(message);
    QTRY_VERIFY(!s.requests(-1).isEmpty());
    QCOMPARE(s.requests(-1).first().text, message);
    QCOMPARE(s.recorder->errorCount(), 0);
}

void TestConnection::brokenStreamAroundAnswers()
{
    Station s;
    QVERIFY(s.start());
    // A zero code unit between answers, an answer over three reads, and the
    // remains of a broken document in front of a whole one.
    s.peer.pushAnswer(25, PeerAnswer::value(QStringLiteral("1")));
    s.peer.sendZeroCodeUnit();
    s.peer.sendSplit(StationPeer::answerDocument(28,
                                                 QStringLiteral("poll27_") + s.peer.currentStamp(),
                                                 PeerAnswer::value(QStringLiteral("2"))),
                     3);
    QTRY_COMPARE(s.recorder->responseCount(), 2);
    s.peer.send(QStringLiteral("<tb><fn>38</fn><lpa") +
                StationPeer::answerDocument(38, QStringLiteral("poll37_") + s.peer.currentStamp(),
                                            PeerAnswer::value(QStringLiteral("3"))));
    QTRY_COMPARE(s.recorder->responseCount(), 3);
    const QList<Recorder::Response> got = s.recorder->get(&Recorder::responses);
    QCOMPARE(got.at(0).code, 26);
    QCOMPARE(got.at(1).code, 28);
    QCOMPARE(got.at(2).code, 38);
    QCOMPARE(got.at(2).record.items.at(0).value, 3);
    QCOMPARE(s.recorder->errorCount(), 0);
}

void TestConnection::overflowDropsConnection()
{
    // Not monitored while the 16 MiB arrive (Idle, so no time-out races
    // them: a keepalive's answer would wait behind them).
    Station s;
    QVERIFY(s.start());
    QVERIFY(s.idleUnmonitored());

    s.peer.sendEndless(17 * 1024 * 1024);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->errorCount(), 1, 60000);
    QVERIFY2(s.recorder->get(&Recorder::errors).first().contains(QStringLiteral("without an end")),
             qPrintable(s.recorder->get(&Recorder::errors).first()));
    QTRY_VERIFY(!s.peer.hasClient());
    QCOMPARE(s.recorder->responseCount(), 0);

    // The next connection starts afresh.
    s.connection->setMonitored(true);
    s.connection->connectToStation(false);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 3, 5000);
    QVERIFY(s.recorder->lastBatch().complete);
    QCOMPARE(s.recorder->errorCount(), 1);
}

// A station that stopped reading while much was still to be sent to it: the
// dropped socket cannot finish closing, and connecting anew gives it up
// instead of failing with a connection error.
void TestConnection::reconnectWhileClosing()
{
    Station s;
    QVERIFY(s.start());
    s.peer.setReading(false);
    // More than the buffers of the two systems take.
    for (int i = 0; i < 200; ++i)
        s.connection->appendRequest(50, QString(100000, QLatin1Char('k')), {});
    s.connection->sendPending(KeepaliveWait);
    auto* socket = s.connection->findChild<QTcpSocket*>();
    QVERIFY(socket);
    QVERIFY(socket->bytesToWrite() > 0);
    s.connection->closeConnection();
    QCOMPARE(socket->state(), QAbstractSocket::ClosingState);

    s.connection->connectToStation(false);
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, 5000);
    s.peer.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 2, 5000);
    QVERIFY(s.recorder->lastBatch().complete);
    QCOMPARE(s.recorder->errorCount(), 0);
}

void TestConnection::deepNestingRefused_data()
{
    // The document, and whether it is refused (an error) or handled (an answer).
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("refused");

    auto repeat = [](const char* text, int times) {
        return QString::fromLatin1(text).repeated(times);
    };
    // "@ID@" stands for the id of the current poll's request 25.
    const QString answer =
        QStringLiteral("<fn>26</fn><id>@ID@</id><alarm>0</alarm><lparam>7</lparam>");
    QTest::newRow("nested a hundred thousand levels")
        << QStringLiteral("<tb>") + answer + repeat("<a>", 100000) + repeat("</a>", 100000) +
               QStringLiteral("</tb>")
        << true;
    // The end tags inside the entity's value must not pay for the nesting
    // that follows (the root is written "<tb >", so the cutter keeps the
    // declaration in front of it).
    QTest::newRow("nesting paid for by end tags in a declared entity")
        << QStringLiteral("<!DOCTYPE tb [<!ENTITY e \"") + repeat("</x>", 40002) +
               QStringLiteral("\">]><tb >") + answer + repeat("<a>", 40000) +
               repeat("</a>", 40000) + QStringLiteral("</tb>")
        << true;
    QTest::newRow("nesting paid for by stray end tags")
        << repeat("</x>", 40002) + QStringLiteral("<tb >") + answer + repeat("<a>", 40000) +
               repeat("</a>", 40000) + QStringLiteral("</tb>")
        << true;
    QTest::newRow("a document type declaration")
        << QStringLiteral("<!DOCTYPE tb><tb >") + answer + QStringLiteral("</tb>") << true;
    // What may stand in an answer: comments and character data that hold
    // markup, a processing instruction, nesting within the limit.
    QTest::newRow("end tags in a comment and in character data")
        << QStringLiteral("<?xml version=\"1.0\"?><tb><!-- ") + repeat("</x>", 1000) +
               QStringLiteral(" -->") + answer + QStringLiteral("<name><![CDATA[") +
               repeat("</x>", 1000) + QStringLiteral("]]></name>") + repeat("<a>", 200) +
               repeat("</a>", 200) + QStringLiteral("</tb>")
        << false;
}

// Every station's documents are parsed on one thread: a document that would
// take its stack is refused before the parser sees it, and the other
// stations go on being served.
void TestConnection::deepNestingRefused()
{
    QFETCH(QString, document);
    QFETCH(bool, refused);
    Station bad;
    Station good;
    QVERIFY(bad.start());
    QVERIFY(good.start());

    bad.peer.send(QString(document).replace(QStringLiteral("@ID@"),
                                            QStringLiteral("poll25_") + bad.peer.currentStamp()));
    good.peer.pushAnswer(25, PeerAnswer::value(QStringLiteral("0")));
    QTRY_COMPARE(good.recorder->responseCount(), 1);
    if (refused) {
        QTRY_COMPARE(bad.recorder->errorCount(), 1);
        QVERIFY2(bad.recorder->get(&Recorder::errors)
                     .first()
                     .contains(QStringLiteral("#ERROR_RESPONSE_INVALID_XML_LINE_")),
                 qPrintable(bad.recorder->get(&Recorder::errors).first().left(200)));
        QCOMPARE(bad.recorder->responseCount(), 0);
    } else {
        QTRY_COMPARE(bad.recorder->responseCount(), 1);
        QCOMPARE(bad.recorder->lastResponse().code, 26);
        QCOMPARE(bad.recorder->errorCount(), 0);
    }
    QVERIFY(bad.peer.hasClient());
}

// A station that floods the console with small documents (each one a command
// on the parse gate that every station shares, each one echoed back) is
// dropped with one error once what it has waiting there passes the bound,
// and connected anew by the time-outs; the other stations' answers are
// handled promptly all the while, and memory stays bounded.
void TestConnection::floodOfDocumentsDropsOnlyThatStation()
{
    // Ticks that leave the other station's keepalive two seconds on a
    // loaded machine.
    Station bad(true, 100);
    Station good(true, 100);
    QVERIFY(bad.start());
    QVERIFY(good.start());

    // The good station pushes a value every 100 ms, stamped with its sending
    // moment.
    std::atomic<qint64> worstDelayNs{0};
    std::atomic<int> goodAnswers{0};
    QObject::connect(
        good.connection.get(), &TConnection::readyResponse, good.connection.get(),
        [&](int, fnresponse, const sResponse& r) {
            if (r.items.isEmpty() || r.items.at(0).productText.isEmpty())
                return;
            const qint64 delay = steadyNs() - r.items.at(0).productText.toLongLong();
            qint64 seen = worstDelayNs.load();
            while (delay > seen && !worstDelayNs.compare_exchange_weak(seen, delay)) {
            }
            ++goodAnswers;
        },
        Qt::DirectConnection);
    good.peer.setStampPushes(true);
    good.peer.startPushing(100);

    // Three seconds of "<tb></tb>", as fast as the console takes them in.
    const qint64 heapBefore = heapInUse();
    qint64 heapPeak = heapBefore;
    const QByteArray burst = StationPeer::encode(QStringLiteral("<tb></tb>").repeated(4096));
    qint64 flooded = 0;
    QTimer flood;
    QObject::connect(&flood, &QTimer::timeout, [&] {
        while (bad.peer.hasClient() && bad.peer.unsentBytes() < 4 * 1024 * 1024) {
            bad.peer.sendBytes(burst);
            flooded += burst.size();
        }
        heapPeak = qMax(heapPeak, heapInUse());
    });
    flood.start(1);
    QElapsedTimer window;
    window.start();
    QVERIFY(QTest::qWaitFor([&] { return window.hasExpired(3000); }, 10000));
    flood.stop();
    good.peer.startPushing(0);

    QVERIFY2(flooded > 4 * 1024 * 1024, qPrintable(QString::number(flooded)));
    // The other station kept pushing (its peer shares this busy thread, so
    // fewer than the nominal 30 on a loaded machine), and every push was
    // handled, none later than two seconds after it left.
    const qint64 pushed = good.peer.pushesSent();
    QVERIFY2(pushed >= 5, qPrintable(QString::number(pushed)));
    QTRY_COMPARE_WITH_TIMEOUT(qint64(goodAnswers.load()), pushed, 2000);
    QVERIFY2(worstDelayNs.load() < 2000000000LL,
             qPrintable(QStringLiteral("%1 ms").arg(worstDelayNs.load() / 1000000)));
    QVERIFY2(heapPeak - heapBefore < 64 * 1024 * 1024,
             qPrintable(QStringLiteral("%1 MiB").arg((heapPeak - heapBefore) >> 20)));
    QCOMPARE(good.recorder->errorCount(), 0);
    QCOMPARE(good.peer.connectionCount(), 1);

    // One error per flooded connection, and each was dropped.
    const QStringList errors = bad.recorder->get(&Recorder::errors);
    QVERIFY(!errors.isEmpty());
    QVERIFY(errors.size() <= bad.peer.connectionCount());
    for (const QString& e : errors)
        QVERIFY2(e.contains(QStringLiteral("waiting to be handled")), qPrintable(e));
    QVERIFY(bad.recorder->get(&Recorder::disconnects) >= 1);

    // Left alone, the station is connected anew and polled as usual.
    const int batches = bad.recorder->batchCount();
    QTRY_VERIFY_WITH_TIMEOUT(
        bad.recorder->batchCount() > batches && bad.recorder->lastBatch().complete, 20000);
    QCOMPARE(bad.recorder->errorCount(), errors.size());
}

void TestConnection::refusedStationDroppedBeforeItsErrorIsShown_data()
{
    QTest::addColumn<bool>("endless"); // one answer that never ends, or many small documents
    QTest::newRow("more documents than the bound") << false;
    QTest::newRow("an answer that never ends") << true;
}

// The console shows a refused station's error in a modal box, whose event
// loop runs inside the socket's read handler for as long as the box is open.
// The station's socket is dropped before the error is reported: while the
// box is open nothing more of the flood is taken in, and the box, closed
// only after the time-outs connected the station anew, leaves the newer
// connection alone.
void TestConnection::refusedStationDroppedBeforeItsErrorIsShown()
{
    QFETCH(bool, endless);
    // Ticks that leave the newer connection, opened while the box is shown,
    // two seconds to complete its poll once the box is closed.
    Station s(true, 100);
    QVERIFY(s.start());
    const int flooded = s.peer.connectionCount();
    const qint64 heapBefore = heapInUse();
    qint64 heapPeak = heapBefore;
    // Far more than the bound, but not without end when the console goes
    // on reading.
    constexpr qint64 Cap = 256 * 1024 * 1024;

    int boxes = 0;
    bool newerConnected = false;
    std::unique_ptr<GateHold> hold;
    QObject::connect(
        s.connection.get(), &TConnection::error, s.connection.get(),
        [&](const QString&) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                return;
            ++boxes;
            hold.reset();
            // The box: open for some seconds, and until the time-outs have
            // connected the station anew and its answers to the login and
            // the poll have come in (they are not read while the box is
            // open: no readyRead is sent from inside the handler of one).
            QElapsedTimer open;
            open.start();
            QEventLoop box;
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                heapPeak = qMax(heapPeak, heapInUse());
                newerConnected = s.peer.connectionCount() > flooded &&
                                 s.connection->isConnected(false) &&
                                 socketOf(s.connection.get())->bytesAvailable() > 0;
                if ((open.hasExpired(3000) && newerConnected) || open.hasExpired(30000))
                    box.quit();
            });
            watch.start(5);
            box.exec();
        },
        Qt::DirectConnection);

    QTimer feed;
    const QByteArray burst = StationPeer::encode(QStringLiteral("<tb></tb>").repeated(4096));
    if (endless) {
        s.peer.sendEndless(Cap);
    } else {
        // Held, so that the documents wait on the gate until the bound is
        // passed; let go when the box opens.
        hold = std::make_unique<GateHold>();
        QObject::connect(&feed, &QTimer::timeout, [&] {
            while (s.peer.connectionCount() == flooded && s.peer.hasClient() &&
                   s.peer.unsentBytes() < 4 * 1024 * 1024 && heapInUse() - heapBefore < Cap)
                s.peer.sendBytes(burst);
            heapPeak = qMax(heapPeak, heapInUse());
        });
        feed.start(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes, 1, 30000);
    feed.stop();

    // Nothing more was taken in while the box was open.
    QVERIFY2(heapPeak - heapBefore < TConnection::MaxQueuedBytes,
             qPrintable(QStringLiteral("%1 MiB").arg((heapPeak - heapBefore) >> 20)));
    // The box was closed with the newer connection up, which it kept, and
    // which is logged in and polled.
    QVERIFY(newerConnected);
    QVERIFY(s.connection->isConnected(false));
    const QStringList errors = s.recorder->get(&Recorder::errors);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(endless ? QStringLiteral("without an end")
                                             : QStringLiteral("waiting to be handled")),
             qPrintable(errors.first()));
    const int batches = s.recorder->batchCount();
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder->batchCount() > batches && s.recorder->lastBatch().complete,
                             10000);
    QVERIFY(s.connection->isConnected(true));
    QCOMPARE(s.peer.connectionCount(), flooded + 1);
    QCOMPARE(s.recorder->errorCount(), 1);
}

// What the gate holds of a station's earlier connections is dropped unread,
// so it does not count against the bound of the connection that replaced it:
// while the gate is held (as through a long database stall), a station that
// the time-outs connect anew again and again, each connection well within
// the bound, is never refused.
void TestConnection::earlierConnectionsDoNotCountAgainstTheBound()
{
    Station s;
    GateHold hold;
    // Each connection brings 700 documents besides its answers: three of
    // them together pass the bound.
    const QByteArray burst = StationPeer::encode(QStringLiteral("<tb></tb>").repeated(700));
    QObject::connect(&s.peer, &StationPeer::clientConnected, &s.peer,
                     [&] { s.peer.sendBytes(burst); });
    s.connection->connectToStation(false);
    QTRY_VERIFY_WITH_TIMEOUT(s.peer.connectionCount() >= 5, 60000);
    QCOMPARE(s.recorder->errorCount(), 0);

    // Let go, the station goes on as usual.
    hold.release();
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder->batchCount() > 0 && s.recorder->lastBatch().complete,
                             20000);
    QCOMPARE(s.recorder->errorCount(), 0);
}

// What a station's earlier connections left waiting on the parse gate is
// freed when the station is connected anew, not when the gate reaches it:
// while the gate is held (as through a long database stall), a station that
// the time-outs connect anew again and again, each connection bringing
// almost as much as the bound allows, keeps about one connection's worth.
void TestConnection::earlierConnectionsHoldNoMemory()
{
    constexpr qint64 PerConnection = 24 * 1024 * 1024;
    constexpr int Reconnects = 30;
    // Far more than one connection's worth; the feed stops there, so that a
    // console that keeps everything fails early.
    constexpr qint64 Cap = 8 * PerConnection;
    Station s;
    const QByteArray document = StationPeer::encode(
        QStringLiteral("<tb><msg>%1</msg></tb>").arg(QString(32 * 1024, QLatin1Char('x'))));
    std::unique_ptr<GateHold> hold = std::make_unique<GateHold>();
    const qint64 heapBefore = heapInUse();
    qint64 heapPeak = heapBefore;

    // The first connection and the reconnects each get their share, fed as
    // the console takes it in; the one after them gets none. A connection
    // that the console's time-out ended before its share arrived (a loaded
    // machine) does not count: the feed goes on until that many connections
    // had theirs.
    qint64 sent = 0;
    QList<qint64> sentPerConnection;
    QObject::connect(&s.peer, &StationPeer::clientConnected, &s.peer, [&] {
        if (s.peer.connectionCount() > 1 && sent >= PerConnection)
            sentPerConnection.append(sent);
        sent = 0;
    });
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        while (sentPerConnection.size() <= Reconnects && s.peer.hasClient() &&
               sent < PerConnection && s.peer.unsentBytes() < 4 * 1024 * 1024 &&
               heapInUse() - heapBefore < Cap) {
            s.peer.sendBytes(document);
            sent += document.size();
        }
        heapPeak = qMax(heapPeak, heapInUse());
    });
    feed.start(1);
    s.connection->connectToStation(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        sentPerConnection.size() > Reconnects || heapInUse() - heapBefore >= Cap, 240000);
    hold.reset();
    feed.stop();

    QVERIFY2(heapPeak - heapBefore < 2 * PerConnection,
             qPrintable(QStringLiteral("%1 MiB after %2 connections")
                            .arg((heapPeak - heapBefore) >> 20)
                            .arg(s.peer.connectionCount())));
    // That many connections were each sent their share while they lasted.
    QCOMPARE(sentPerConnection.size(), Reconnects + 1);
    for (qint64 bytes : qAsConst(sentPerConnection))
        QVERIFY2(bytes >= PerConnection, qPrintable(QString::number(bytes)));
    QCOMPARE(s.recorder->errorCount(), 0);

    // Let go, the newest connection's answers, which waited behind the
    // hold, log it in and complete its poll.
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder->batchCount() > 0 && s.recorder->lastBatch().complete,
                             20000);
    QVERIFY(s.connection->isConnected(true));
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 1);
    QVERIFY(drainGate());
    QCOMPARE(s.recorder->errorCount(), 0);
    const qint64 kept = heapInUse() - heapBefore;
    QVERIFY2(kept < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(kept >> 10)));
}

// The acceptance of a login that is still waiting on the parse gate when the
// station is connected anew belongs to the connection it came over: it does
// not log the new connection in.
void TestConnection::loginAnswerOfAnEarlierConnectionIgnored()
{
    Station s;
    s.peer.setLoginResult(-1); // the test answers the logins
    s.connection->connectToStation(false);
    QTRY_COMPARE(s.peer.count(39), 1);
    {
        GateHold hold;
        QSignalSpy read(socketOf(s.connection.get()), &QIODevice::readyRead);
        s.peer.send(StationPeer::answerDocument(40, QStringLiteral("authorize"),
                                                PeerAnswer::value(QStringLiteral("0"))));
        QTRY_VERIFY(read.count() > 0); // queued behind the hold

        // Connected anew (as the station dialog does); this login is not
        // answered yet.
        s.connection->closeConnection();
        s.connection->connectToStation(false);
        QTRY_COMPARE(s.peer.count(39), 2);
        QTRY_VERIFY(s.connection->isConnected(false));
    }
    QVERIFY(drainGate());
    QCoreApplication::processEvents();
    QVERIFY(!s.connection->isConnected(true));
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 0);

    // The new connection's own answer counts.
    s.peer.send(StationPeer::answerDocument(40, QStringLiteral("authorize"),
                                            PeerAnswer::value(QStringLiteral("0"))));
    QTRY_COMPARE(s.recorder->get(&Recorder::connects).size(), 1);
    QVERIFY(s.connection->isConnected(true));

    // A refusal that the station follows with a close at once still counts:
    // it came over the connection that is still the current one.
    Station r;
    r.peer.setLoginResult(-1);
    r.connection->connectToStation(false);
    QTRY_COMPARE(r.peer.count(39), 1);
    {
        GateHold hold;
        r.peer.send(StationPeer::answerDocument(40, QStringLiteral("authorize"),
                                                PeerAnswer::value(QStringLiteral("3"))));
        r.peer.closeClient();
        QTRY_VERIFY(!r.connection->isConnected(false));
    }
    QTRY_COMPARE(r.recorder->get(&Recorder::authFails), 1);
    QCOMPARE(r.recorder->get(&Recorder::connects).size(), 0);
}

// connected() is told once per TCP connection, as soon as it is both logged
// in and monitored, and dated when that began; disconnected() follows only a
// connection that told it, so that the two alternate.
void TestConnection::connectedOncePerConnection()
{
    Station s(false);
    s.connection->connectToStation(false);
    QTRY_VERIFY(s.connection->isConnected(true));
    QVERIFY(drainGate());
    QCoreApplication::processEvents();
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 0);

    // Monitoring switched on for the logged-in connection (the station
    // dialog's probe that is saved): told now, once.
    const QDateTime switched = QDateTime::currentDateTime();
    s.connection->setMonitored(true);
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 1);
    const QDateTime since = s.recorder->get(&Recorder::connectedSince).last();
    QVERIFY(since >= switched && since <= QDateTime::currentDateTime());
    s.connection->setMonitored(true);
    // A second acceptance over the same connection.
    QSignalSpy read(socketOf(s.connection.get()), &QIODevice::readyRead);
    s.peer.send(StationPeer::answerDocument(40, QStringLiteral("authorize"),
                                            PeerAnswer::value(QStringLiteral("0"))));
    QTRY_VERIFY(read.count() > 0);
    QVERIFY(drainGate());
    QCoreApplication::processEvents();
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 1);
    s.peer.closeClient();
    QTRY_COMPARE(s.recorder->get(&Recorder::disconnects), 1);

    // A monitored login is dated when the login left, which its poll's
    // stamp does not precede.
    s.connection->connectToStation(false);
    QTRY_COMPARE(s.recorder->get(&Recorder::connects).size(), 2);
    const QDateTime login = s.recorder->get(&Recorder::connectedSince).last();
    const QDateTime stamp =
        QDateTime::fromString(s.peer.currentStamp(), QStringLiteral("yyyyMMdd_hhmmsszzz"));
    QVERIFY2(login.isValid() && login <= stamp,
             qPrintable(login.toString(Qt::ISODateWithMs) + QLatin1String(" after ") +
                        stamp.toString(Qt::ISODateWithMs)));
    s.connection->closeConnection();
    QTRY_COMPARE(s.recorder->get(&Recorder::disconnects), 2);

    // Logged in unmonitored, monitoring switched on off the GUI thread (no
    // signal can be told there), then lost: neither is told.
    s.connection->setMonitored(false);
    s.connection->connectToStation(false);
    QTRY_VERIFY(s.connection->isConnected(true));
    std::thread other([&] { s.connection->setMonitored(true); });
    other.join();
    s.connection->closeConnection();
    QTRY_VERIFY(!s.connection->isConnected(false));
    QCoreApplication::processEvents();
    QCOMPARE(s.recorder->get(&Recorder::connects).size(), 2);
    QCOMPARE(s.recorder->get(&Recorder::disconnects), 2);
}

// A full poll that a pushed alarm starts is sent only over the connection
// whose answer started it, and only while it is open: a send left waiting
// while the connection timed out leaves the reconnect wait alone.
// A second client of the station, such as a port probe, is a session of its
// own: its connect and close leave the console's connection as it was.
void TestConnection::probeEndsOnlyItsOwnSession()
{
    Station s;
    QVERIFY(s.start());
    QSignalSpy ends(&s.peer, &StationPeer::clientDisconnected);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, s.peer.port());
    QVERIFY(probe.waitForConnected(WaitCeilingMs));
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, WaitCeilingMs);
    probe.disconnectFromHost();
    QTRY_COMPARE_WITH_TIMEOUT(ends.count(), 1, WaitCeilingMs);

    s.connection->poll();
    s.connection->sendPending(AwaitingResponse);
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 2, WaitCeilingMs);
    QVERIFY(s.recorder->lastBatch().complete);
    QVERIFY(s.connection->isConnected(true));
    QVERIFY(s.peer.hasClient());
    QCOMPARE(s.recorder->get(&Recorder::disconnects), 0);
    QCOMPARE(s.peer.connectionCount(), 2);
}

void TestConnection::sendAfterTheSocketClosedKeepsTheReconnect()
{
    // Slow ticks: the held alarm is let go well within the reconnect wait.
    Station s(true, 100);
    s.connection->setFullRequestOnAlarm(true);
    QVERIFY(s.start());
    s.peer.setAnswerKeepalive(false);
    const int endedBefore = s.recorder->get(&Recorder::progress).count(-1);
    {
        GateHold hold;
        QSignalSpy read(socketOf(s.connection.get()), &QIODevice::readyRead);
        s.peer.setPollAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
        s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("85"), 1));
        QTRY_VERIFY(read.count() > 0); // queued behind the hold
        // The unanswered keepalive times out: closed, waiting to reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), ReconnectWait, 10000);
        QVERIFY(!s.peer.hasClient() || !s.connection->isConnected(false));
    }
    QVERIFY(drainGate());
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->responseCount(), 1, 5000);
    QCOMPARE(s.recorder->lastResponse().record.state, 1);

    // Reconnected after the one wait: no second attempt ended in between.
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, 10000);
    QCOMPARE(s.recorder->get(&Recorder::progress).count(-1), endedBefore + 1);
    // The poll that the alarm started failed with the send that could not
    // go: the alarm went with it, and the login's poll, which finds it
    // still there, tells it no more.
    QTRY_COMPARE_WITH_TIMEOUT(s.recorder->batchCount(), 3, 5000);
    const QList<Recorder::Batch> batches = s.recorder->get(&Recorder::batches);
    QVERIFY(!batches.at(1).complete);
    QCOMPARE(batches.at(1).codes, TResponseSet{6});
    QVERIFY(batches.at(2).complete);
    QVERIFY(batches.at(2).codes.empty());
    QCOMPARE(batches.at(2).map.at(6).state, AlarmActive);
    QCOMPARE(batches.at(2).map.at(6).previous, AlarmActive);
}

void TestConnection::lostConnectionRetriesAfterOneWait_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("closed by the station while quiet") << "quiet" << true;
    QTest::newRow("closed while its keepalive waits for an answer") << "keepalive" << true;
    QTest::newRow("closed during a poll") << "poll" << true;
    QTest::newRow("closed with its poll's answers still to be handled") << "late" << true;
    QTest::newRow("reset by the station") << "reset" << true;
    QTest::newRow("closed by the console: configuration changed") << "configuration" << true;
    QTest::newRow("closed by the console: login refused") << "refused" << false;
}

// However a monitored station's connection is lost, the next attempt starts
// with the 20th tick of one reconnect wait that begins at the loss: no
// keepalive goes into the closed socket, and no wait for answers that cannot
// come runs first. The ticks are counted through the progress that the
// reconnect wait reports, so that a slow machine stretches nothing.
void TestConnection::lostConnectionRetriesAfterOneWait()
{
    QFETCH(QString, loss);
    QFETCH(bool, loggedIn);
    // Slower ticks where the answers held back must come in before the wait
    // ends, or they belong to a connection given up and are dropped unread.
    Station s(true, loss == QLatin1String("late") ? 200 : TickMs);
    std::unique_ptr<GateHold> hold;
    QTcpSocket* socket = socketOf(s.connection.get());
    QVERIFY(socket);
    // The connection's own ticks, counted after its own handler of each.
    QTimer* clock = s.connection->findChild<QTimer*>();
    QVERIFY(clock);
    int ticks = 0;
    QObject::connect(clock, &QTimer::timeout, [&ticks] { ++ticks; });
    // Where the progress list and the ticks stand when the console's socket
    // closes, and when it starts the next attempt.
    int closedAt = -1;
    int attemptAt = -1;
    int closedTick = -1;
    int attemptTick = -1;
    QObject::connect(socket, &QAbstractSocket::stateChanged, [&](QAbstractSocket::SocketState st) {
        const int at = s.recorder->get(&Recorder::progress).size();
        if (st == QAbstractSocket::UnconnectedState && closedAt < 0) {
            closedAt = at;
            closedTick = ticks;
        } else if (st == QAbstractSocket::HostLookupState && closedAt >= 0 && attemptAt < 0) {
            attemptAt = at;
            attemptTick = ticks;
        }
    });

    if (loss == QLatin1String("refused")) {
        s.peer.setLoginResult(3);
        s.connection->connectToStation(false);
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->get(&Recorder::authFails), 1, WaitCeilingMs);
    } else {
        QVERIFY(s.start());
        if (loss == QLatin1String("keepalive")) {
            s.peer.setAnswerKeepalive(false);
            QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveSent, WaitCeilingMs);
        } else if (loss == QLatin1String("poll") || loss == QLatin1String("late")) {
            const bool late = loss == QLatin1String("late");
            if (late)
                s.peer.setHoldingAnswers(true);
            else
                s.peer.setAnswerPolls(false);
            s.connection->setPendingEventType(4);
            s.connection->poll();
            s.connection->sendPending(AwaitingResponse);
            QTRY_VERIFY_WITH_TIMEOUT(s.peer.count(48) == 2, WaitCeilingMs);
            if (late) {
                // The answers reach the parse gate only after the close.
                hold = std::make_unique<GateHold>();
                s.peer.setHoldingAnswers(false);
            }
        }
        QVERIFY(closedAt < 0);
        if (loss == QLatin1String("reset")) {
            s.peer.resetClient();
        } else if (loss == QLatin1String("configuration")) {
            PeerAnswer answer;
            answer.items.append(configurationChange());
            s.peer.pushAnswer(23, answer);
        } else {
            s.peer.closeClient();
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(closedAt >= 0, WaitCeilingMs);
    s.peer.setAnswerPolls(true); // the reconnection's poll is answered
    if (loss == QLatin1String("refused"))
        QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, WaitCeilingMs);
    else
        QCOMPARE(s.connection->state(), ReconnectWait);
    if (hold) {
        // The batch ends after the close: a lost connection stays lost.
        hold.reset();
        QTRY_VERIFY_WITH_TIMEOUT(s.recorder->batchCount() == 3 || attemptAt >= 0, WaitCeilingMs);
        if (attemptAt < 0) {
            QVERIFY(s.recorder->lastBatch().complete);
            QCOMPARE(s.connection->state(), ReconnectWait);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(attemptAt >= 0, WaitCeilingMs);

    // What the connection reported from the loss to the next attempt: the
    // end of the lost attempt, once, then the 20 ticks of one reconnect wait.
    QList<int> between = s.recorder->get(&Recorder::progress).mid(closedAt, attemptAt - closedAt);
    if (!between.isEmpty() && between.first() == -1)
        between.removeFirst();
    QList<int> wait;
    for (int tick = 1; tick <= 20; ++tick)
        wait << tick * 5;
    QCOMPARE(between, wait);
    // The attempt is made by a tick, before it is counted here. A refused
    // login waits out the keepalive wait since the login, then this one.
    const int ticksToAttempt = attemptTick + 1 - closedTick;
    if (loss == QLatin1String("refused"))
        QVERIFY2(ticksToAttempt <= 40, qPrintable(QString::number(ticksToAttempt)));
    else
        QCOMPARE(ticksToAttempt, 20);

    // The loss is told once; the failed poll is reported once, at the loss.
    QTRY_COMPARE_WITH_TIMEOUT(s.peer.connectionCount(), 2, WaitCeilingMs);
    QCOMPARE(s.recorder->get(&Recorder::disconnects), loggedIn ? 1 : 0);
    int failed = 0;
    for (const Recorder::Batch& batch : s.recorder->get(&Recorder::batches))
        failed += batch.complete ? 0 : 1;
    QCOMPARE(failed, loss == QLatin1String("poll") || loss == QLatin1String("late") ? 1 : 0);
    if (loggedIn) {
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder->get(&Recorder::connects).size(), 2, WaitCeilingMs);
        QTRY_COMPARE_WITH_TIMEOUT(s.connection->state(), KeepaliveWait, WaitCeilingMs);
    }
    QCOMPARE(s.recorder->errorCount(), 0);
}

namespace {
std::atomic<int> droppedLines{0};
QtMessageHandler previousHandler = nullptr;
void countDroppedLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (qstrcmp(context.category, "quorvane.connection") == 0 &&
        message.contains(QLatin1String("dropped"))) {
        ++droppedLines;
        return;
    }
    previousHandler(type, context, message);
}
} // namespace

// A station keeps state only under the codes of its parameters, and at most
// a bounded number of items under each: answers under any other code, and
// the items beyond the bound, are dropped after reading with a line in the
// connection's log (never an error box).
void TestConnection::unknownCodesAndHugeAnswersKeepNoState()
{
    // Not monitored while the parse gate works through the 15 MB below
    // (Idle, so no keepalive time-out races them).
    Station s;
    QVERIFY(s.start());
    QVERIFY(s.idleUnmonitored());
    const QString stamp = s.peer.currentStamp();

    droppedLines = 0;
    QLoggingCategory::setFilterRules(QStringLiteral("quorvane.connection.warning=true"));
    previousHandler = qInstallMessageHandler(countDroppedLines);
    struct Restore
    {
        ~Restore()
        {
            qInstallMessageHandler(previousHandler);
            QLoggingCategory::setFilterRules(QString());
        }
    } restore;

    const qint64 heapBefore = heapInUse();

    {
        // 1,000 answers under codes that name no parameter, 150 alarming
        // items each, under the ids of the current poll.
        QList<int> unknownCodes{1, 3, 5, 13, 14, 39, 41, 44, 46, 48, 50};
        for (int code = 52; unknownCodes.size() < 1000; ++code)
            unknownCodes.append(code);
        PeerAnswer unknown;
        unknown.alarm = 1;
        for (int i = 0; i < 150; ++i) {
            PeerItem item;
            item.value = QStringLiteral("1");
            unknown.items.append(item);
        }
        for (int code : unknownCodes)
            s.peer.send(
                StationPeer::answerDocument(code, QStringLiteral("poll3_") + stamp, unknown));

        // One camera answer of 50,000 alarming cameras.
        PeerAnswer cameras;
        cameras.alarm = 1;
        for (int i = 0; i < 50000; ++i) {
            PeerItem item;
            item.name = QStringLiteral("Camera %1").arg(i + 1);
            item.value = QStringLiteral("1");
            cameras.items.append(item);
        }
        s.peer.pushAnswer(17, cameras);
    }

    // A parameter of the station still updates (and shows that everything
    // before it has been handled).
    s.peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("63")));
    QTRY_VERIFY_WITH_TIMEOUT(s.recorder->responseCount() == 2, 60000);
    QCOMPARE(s.recorder->lastResponse().code, 6);
    QCOMPARE(s.connection->parameter(6).items.value(0).value, 63);
    const sResponse camerasKept = s.connection->parameter(18);
    QCOMPARE(camerasKept.items.size(), 10000);
    QCOMPARE(camerasKept.items.last().text, QStringLiteral("Camera 10000"));
    QCOMPARE(camerasKept.state, 1);

    const qint64 kept = heapInUse() - heapBefore;
    // 10,000 cameras take about 1 MiB.
    QVERIFY2(kept < 4 * 1024 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(kept >> 10)));
    QCOMPARE(droppedLines.load(), 1001);
    QCOMPARE(s.recorder->errorCount(), 0);
    QCOMPARE(s.recorder->batchCount(), 2); // the unknown answers counted into no poll

    // The station's parameters, and so its snapshots, hold defined codes only.
    for (const auto& entry : s.connection->parameters())
        QVERIFY2(parameterCodes.contains(entry.first), qPrintable(QString::number(entry.first)));
    s.connection->poll();
    s.connection->sendPending(AwaitingResponse);
    QTRY_COMPARE(s.recorder->batchCount(), 3);
    const Recorder::Batch batch = s.recorder->lastBatch();
    QVERIFY(batch.complete);
    QCOMPARE(batch.map.size(), size_t(20));
    for (const auto& entry : batch.map)
        QVERIFY2(parameterCodes.contains(entry.first), qPrintable(QString::number(entry.first)));
}

void TestConnection::simulatedStationsCompleteTheirPolls()
{
    // The simulator's plausible readings make a complete, normal batch, and
    // its pushed changes arrive as answers outside the count.
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quint16 firstPort = 0;
    for (int attempt = 0; attempt < 10 && !firstPort; ++attempt) {
        const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
        simulator.start(builtPath(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--push-interval"),
                         QStringLiteral("200")});
        QVERIFY(simulator.waitForStarted());
        // Instrumented, on a loaded machine, the simulator takes seconds to start.
        QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine() || simulator.state() != QProcess::Running,
                                 30000);
        if (simulator.readLine().startsWith("listening"))
            firstPort = port;
        else
            simulator.waitForFinished();
    }
    QVERIFY(firstPort);

    TConnection::setTickIntervalForTests(TickMs);
    std::vector<std::unique_ptr<TConnection>> stations;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < 3; ++i) {
        stations.push_back(std::make_unique<TConnection>(i));
        recorders.push_back(std::make_unique<Recorder>(stations.back().get()));
        stations.back()->setConnectionParams(QStringLiteral("127.0.0.1"), quint16(firstPort + i),
                                             QStringLiteral("admin"), QString());
        stations.back()->setMonitored(true);
        stations.back()->setQueryArguments(thresholds());
        stations.back()->connectToStation(false);
    }
    for (int i = 0; i < 3; ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(recorders[size_t(i)]->batchCount(), 1, 5000);
        QVERIFY(recorders[size_t(i)]->lastBatch().complete);
        QCOMPARE(stations[size_t(i)]->overallState(true), 0);
        QTRY_VERIFY(recorders[size_t(i)]->responseCount() >= 2);
        QCOMPARE(recorders[size_t(i)]->lastResponse().code, 4);
    }
    stations.clear();
    TConnection::setTickIntervalForTests(1000);
    simulator.kill();
    simulator.waitForFinished();
}

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
