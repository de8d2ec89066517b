#include "connection/tconnection.h"

#include "connection/connectioncommandgate.h"
#include "connection/connectionlife.h"
#include "connection/logging.h"
#include "connection/processsocketdata.h"
#include "connection/streamcutter.h"
#include "connection/wireprotocol.h"
#include "util/fixeddatetime.h"

#include <QDomDocument>
#include <QDomNodeList>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <map>

namespace {

// Every state but Idle gives up after this many ticks.
constexpr int TickLimit = TConnection::tickLimit;
constexpr int NoPendingEvent = 19;
constexpr int EventDiagRequest = 4;

std::atomic<int> tickIntervalMs{TConnection::tickMs};
std::atomic<TConnection::PollClock> pollClock{nullptr};

// The polled functions in sending order; their answers make up a batch.
constexpr int polledFunctions[] = {1,  3,  5,  7,  9,  11, 15, 17, 19, 21,
                                   23, 25, 27, 29, 31, 33, 35, 37, 46, 48};
constexpr int BatchSize = int(sizeof(polledFunctions) / sizeof(polledFunctions[0]));

// The functions whose previous requests are withdrawn before a new poll.
constexpr int withdrawnFunctions[] = {3, 5, 7, 9, 11, 15, 17, 19, 21, 23, 46};

// Where each value of the defaults answer goes: function and argument index.
struct DefaultSlot
{
    int fn;
    int index;
};
constexpr DefaultSlot defaultSlots[] = {{3, 0},  {5, 0},  {7, 0}, {9, 0},  {11, 0},
                                        {19, 0}, {21, 0}, {3, 1}, {15, 0}, {17, 0}};

// Error texts quote the received document; a station can send megabytes.
constexpr int MaxQuotedSource = 1024;

const QString stampFormat = QStringLiteral("yyyyMMdd_hhmmsszzz");
const QString displayFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

QDateTime epochStart()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

int firstInt(const QDomNodeList& list)
{
    return list.isEmpty() ? 0 : list.at(0).toElement().text().toInt();
}

// The stamp one millisecond after the given one, counting on its text alone
// (as a time without a zone, so that no clock change moves it).
QString stampAfter(const QString& stamp)
{
    FixedDateTimeFields f;
    if (!readFixedLayout(stamp, 0, QLatin1String("yyyyMMdd_hhmmsszzz"), &f))
        return stamp + QLatin1Char('0'); // not ours; still above it as a text
    const QDateTime next =
        QDateTime(QDate(f.year, f.month, f.day), QTime(f.hour, f.minute, f.second, f.msec), Qt::UTC)
            .addMSecs(1);
    return next.isValid() ? next.toString(stampFormat) : stamp + QLatin1Char('0');
}

// The part of a request id after its first "_"; the whole id without one.
QString stampOfId(const QString& id)
{
    const int sep = id.indexOf(QLatin1Char('_'));
    return sep < 0 ? id : id.mid(sep + 1);
}

} // namespace

TConnection::TConnection(int id)
    : stationId(id)
    , receiveBuffer(std::make_unique<StreamCutter>())
    , life(std::make_shared<ConnectionLife>())
{
    socket = new QTcpSocket(this);
    timer = new QTimer(this);

    // The mirror first, so that the slots below already see the new state.
    connect(socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        socketConnected.store(s == QAbstractSocket::ConnectedState);
    });
    connect(socket, &QAbstractSocket::connected, this, &TConnection::sockConnected);
    connect(socket, &QIODevice::readyRead, this, &TConnection::sockReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &TConnection::sockError);
    connect(socket, &QAbstractSocket::disconnected, this, &TConnection::sockDisconnected,
            Qt::DirectConnection);
    // The parse thread waits for these in handOverAndWait(); queued so that a
    // destroyed connection can release the waiting thread.
    connect(this, &TConnection::fireDisp, this, &TConnection::dispSlot, Qt::QueuedConnection);
    connect(this, &TConnection::signalOnAuthorize, this, &TConnection::slotOnAuthorize,
            Qt::QueuedConnection);

    connect(timer, &QTimer::timeout, this, &TConnection::timerTick);
    timer->setInterval(tickIntervalMs.load());
    timer->start();
}

TConnection::~TConnection()
{
    {
        // Waits for a command of this station that is running now, unless it
        // waits for the GUI thread, which it is released from below.
        std::lock_guard<std::mutex> guard(life->mutex);
        life->alive = false;
        ++life->link; // queued documents are dropped unread
    }
    life->handedOver.notify_all();
    life->queued.retire(life->link.load());

    timer->stop();
    delete timer;
    timer = nullptr;
    socket->disconnect(this);
    closeConnection();
    delete socket;
    socket = nullptr;
}

void TConnection::setTickIntervalForTests(int ms)
{
    tickIntervalMs.store(qMax(1, ms));
}

void TConnection::setPollClockForTests(PollClock clock)
{
    pollClock.store(clock);
}

// --- state machine -------------------------------------------------------------

void TConnection::setStateLocked(ConnectionState state, bool resetTicks)
{
    connectionState = state;
    if (resetTicks)
        ticks = 0;
}

void TConnection::settleLocked()
{
    // Answers that were on their way when the connection closed are still
    // taken in, but do not bring a dropped connection back to life.
    if (connectionState != ReconnectWait)
        setStateLocked(Idle, false);
}

ConnectionState TConnection::state() const
{
    QMutexLocker locker(&mutex);
    return connectionState;
}

void TConnection::connectToStation(bool askForDefaults)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, askForDefaults] { connectToStation(askForDefaults); },
            Qt::QueuedConnection);
        return;
    }
    // A dropped connection may still be closing: requests that a station
    // which stopped reading never took keep the socket waiting to write them.
    // A socket that is not unconnected refuses to connect (an error, and no
    // attempt), so the old connection is given up here at once.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    {
        // A new TCP connection: what is still queued for the earlier one
        // (documents, sends, a login result) is dropped. Under the lock, so
        // that an answer being handled either ran before the pending text
        // was emptied or sees the new connection and stops.
        QMutexLocker locker(&mutex);
        ++life->link;
        inputRefused = false;
        connectionTold = false;
        pendingText.clear();
        receiveBuffer->clear();
        askDefaults = askForDefaults;
        setStateLocked(Connecting, true);
    }
    // The documents the earlier connection left waiting hold no memory.
    life->queued.retire(life->link.load());
    socket->connectToHost(host(), port(), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

quint64 TConnection::workLink() const
{
    // The running command's document's connection, on the parse thread;
    // elsewhere the current one.
    if (life->activeThread.load() == QThread::currentThread())
        return life->activeLink;
    return life->link.load();
}

bool TConnection::isCurrentLink(quint64 link) const
{
    return link == life->link.load();
}

bool TConnection::isOpenLink(quint64 link) const
{
    return isCurrentLink(link) && socket->state() == QAbstractSocket::ConnectedState;
}

void TConnection::closeConnection()
{
    if (QThread::currentThread() != thread()) {
        queueClose();
        return;
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->close();
    else if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    socket->disconnectFromHost();
}

void TConnection::sendPending(int nextState)
{
    if (QThread::currentThread() != thread()) {
        // Only the GUI thread touches the socket. The send belongs to the
        // TCP connection it was decided for: when that one has been closed
        // or replaced meanwhile, it neither sends nor changes the state (a
        // reconnect wait must not turn into a wait for answers). A poll
        // begun over a connection that closed meanwhile (by an answer that
        // arrived before the close and was handled after it) can never be
        // answered: it fails now, so that what it holds is told as of this
        // connection and not dated by a later attempt's poll.
        const quint64 link = workLink();
        QMetaObject::invokeMethod(
            this,
            [this, link, nextState] {
                if (isOpenLink(link))
                    sendPending(nextState);
                else if (isCurrentLink(link))
                    failPendingBatch();
            },
            Qt::QueuedConnection);
        return;
    }
    QByteArray bytes;
    {
        QMutexLocker locker(&mutex);
        bytes = pendingText.toUtf8();
        pendingText.clear();
        setStateLocked(ConnectionState(nextState), true);
    }
    if (!bytes.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(bytes);
        socket->flush();
    }
}

void TConnection::queueSend()
{
    sendPending(AwaitingResponse); // off the GUI thread: queued, tied to its connection
}

void TConnection::queueClose()
{
    // Closes only the TCP connection it was decided for, never a newer one.
    const quint64 link = workLink();
    QMetaObject::invokeMethod(
        this,
        [this, link] {
            if (isCurrentLink(link))
                closeConnection();
        },
        Qt::QueuedConnection);
}

void TConnection::sockConnected()
{
    // Before the poll that goes with the login takes its time: whatever that
    // poll's answers bring is dated no earlier than the connection.
    loginSent = QDateTime::currentDateTime();
    requestAuthorize();
    bool defaults;
    {
        QMutexLocker locker(&mutex);
        defaults = askDefaults;
    }
    if (defaults)
        requestDefaults();
    else
        poll();
    sendPending(AwaitingResponse);
    QMutexLocker locker(&mutex);
    askDefaults = false;
}

void TConnection::sockDisconnected()
{
    const bool told = connectionTold;
    connectionTold = false;
    // Settled before the loss is told: a receiver may look at the state.
    waitToReconnect();
    if (monitored.load() && authorized.load() && told)
        emit disconnected(id());
    authorized.store(false);
}

void TConnection::waitToReconnect()
{
    // A monitored station whose connection is gone tries again after one
    // reconnect wait, whatever it was doing: no keepalive, no wait for
    // answers over a closed socket. An attempt under way ends by its own
    // time-out, and a wait that runs already is not begun anew.
    QMutexLocker locker(&mutex);
    if (monitored.load() && connectionState != Connecting && connectionState != ReconnectWait)
        setStateLocked(ReconnectWait, true);
}

void TConnection::sockReadyRead()
{
    const QByteArray bytes = socket->readAll();
    if (inputRefused)
        return; // the connection is being dropped
    QStringList documents;
    const bool fits = receiveBuffer->append(bytes, documents);
    QString stamp;
    {
        QMutexLocker locker(&mutex);
        stamp = pollStamp;
    }
    const quint64 link = life->link.load();
    for (const QString& document : qAsConst(documents)) {
        // Every station's documents wait on the one parse gate: a station
        // that sends faster than they are handled must not take it over
        // (or the memory) from the others. What earlier connections left
        // there was freed when they were replaced and does not count.
        const ConnectionLife::QueuedInput::Waiting waiting = life->queued.of(link);
        if (waiting.documents >= MaxQueuedDocuments ||
            waiting.bytes + ConnectionLife::QueuedInput::bytesOf(document) > MaxQueuedBytes) {
            refuseInput(QStringLiteral("more than %1 documents or %2 bytes of the station are "
                                       "waiting to be handled")
                            .arg(MaxQueuedDocuments)
                            .arg(MaxQueuedBytes));
            return;
        }
        socketDataGate.enqueue(new ProcessSocketData(this, document, stamp));
    }
    if (!fits) {
        // A station that never ends its document. Nothing of the overflow is
        // parsed.
        refuseInput(QStringLiteral("the answer exceeds %1 bytes without an end")
                        .arg(receiveBuffer->capacity()));
    }
}

void TConnection::refuseInput(const QString& reason)
{
    // Dropped with everything of it still waiting, reported once, and
    // connected anew by the time-outs.
    inputRefused = true;
    receiveBuffer->clear();
    {
        QMutexLocker locker(&mutex);
        ++life->link;
    }
    life->queued.retire(life->link.load());
    // The socket goes before the report: a receiver may show it in a modal
    // box, whose event loop would otherwise let the socket read on into its
    // unbounded buffer, and which may end only after the time-outs opened a
    // newer connection, which a close made then would end.
    socket->abort();
    reportXmlError(QString(), reason, 0, 0);
    // No readyRead is emitted while the handler of one runs: what a newer
    // connection brought in while the report was shown waits unread, and
    // would wait until its time-out ended it.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TConnection::sockReadyRead, Qt::QueuedConnection);
}

void TConnection::failPendingBatch()
{
    if (pendingEvent.load() != NoPendingEvent && monitored.load()) {
        TQueryResponses copy;
        TResponseSet held;
        {
            QMutexLocker locker(&mutex);
            // A failed batch writes nothing of its poll: what the poll's
            // answers changed is forgotten, so that the next poll finds the
            // change again and its batch writes it. A poll that a batch
            // completed (or failed) already is no longer the batch's, and a
            // confirmation is the operator's. An alarm that a pushed answer
            // began, held for the poll that it started, was seen all the
            // same: it is written now, dated by that poll.
            for (auto& entry : responses) {
                sResponse& record = entry.second;
                if (record.hold) {
                    if (record.state == AlarmActive)
                        held.insert(entry.first);
                } else if (pollStamp != lastPollStamp && record.stamp == pollStamp &&
                           record.state != record.previous && record.state != AlarmConfirmed) {
                    record.state = record.previous;
                }
            }
            lastPollStamp = pollStamp;
            lastPollTime = pollTime;
            copy = responses;
        }
        emit readyBatchResponse(id(), copy, false, held);
        QMutexLocker locker(&mutex);
        for (auto& entry : responses)
            entry.second.hold = false;
    }
    pendingEvent.store(NoPendingEvent);
}

void TConnection::sockError(QAbstractSocket::SocketError socketError)
{
    failPendingBatch();
    switch (socketError) {
    case QAbstractSocket::ConnectionRefusedError:
        // A monitored station's attempt ends by the tick time-out, and the
        // reconnect follows. Nobody listens there: a station that is not
        // monitored (the dialog's probe) is told at once, as of a close.
        if (monitored.load())
            break;
        [[fallthrough]];
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError: {
        closeConnection();
        if (monitored.load()) {
            // Also when the socket had closed before it was told.
            waitToReconnect();
        } else {
            // Ended once: a station that is not monitored then rests, so
            // that no tick time-out ends the same attempt again.
            QMutexLocker locker(&mutex);
            setStateLocked(Idle, true);
        }
        emit timerProgress(-1);
        break;
    }
    case QAbstractSocket::HostNotFoundError: {
        closeConnection();
        if (monitored.load()) {
            QMutexLocker locker(&mutex);
            setStateLocked(ReconnectWait, true);
        } else {
            emit error(errorText(tr("#ERROR_HOST_NOT_FOUND#")));
            QMutexLocker locker(&mutex);
            setStateLocked(Idle, false);
        }
        emit timerProgress(-1);
        break;
    }
    default:
        emit error(errorText(tr("#ERROR_CONNECTION_%1#").arg(socket->errorString())));
        break;
    }
}

void TConnection::timerTick()
{
    ConnectionState state;
    int count;
    {
        QMutexLocker locker(&mutex);
        if (connectionState == Idle)
            return;
        state = connectionState;
        count = ++ticks;
    }
    if (state != KeepaliveWait && state != KeepaliveSent)
        emit timerProgress(count * 100 / TickLimit);
    if (count < TickLimit)
        return;

    switch (state) {
    case Connecting:
    case AwaitingResponse:
    case KeepaliveSent: {
        failPendingBatch();
        closeConnection();
        {
            // A monitored station tries again after the wait; one that is not
            // monitored rests until it is asked to connect. Settled before the
            // end is told: a receiver may start the next attempt from it.
            QMutexLocker locker(&mutex);
            setStateLocked(monitored.load() ? ReconnectWait : Idle, true);
        }
        emit timerProgress(-1);
        break;
    }
    case ReconnectWait:
    case KeepaliveWait:
        if (!monitored.load()) {
            // Monitoring was switched off meanwhile: no attempt of its own.
            QMutexLocker locker(&mutex);
            setStateLocked(Idle, true);
        } else if (state == ReconnectWait) {
            pendingEvent.store(0);
            connectToStation(false);
        } else if (socket->state() != QAbstractSocket::ConnectedState) {
            // Closed while quiet (a refused login): the reconnect wait
            // follows, not a keepalive that nobody can answer.
            QMutexLocker locker(&mutex);
            setStateLocked(ReconnectWait, true);
        } else {
            requestKeepalive();
        }
        break;
    case Idle:
        break;
    }
}

// --- login result and hand-overs -----------------------------------------------

void TConnection::slotOnAuthorize(quint32 result)
{
    if (loginResultApplies(life->handOverLink.load(), result))
        applyLoginResult(result);
    finishHandOver();
}

bool TConnection::loginResultApplies(quint64 link, quint32 result) const
{
    // The result of a login over an earlier TCP connection says nothing
    // about this one. An acceptance counts only while its connection is
    // open; a refusal also when the station closed right after sending it.
    return result == 0 ? isOpenLink(link) : isCurrentLink(link);
}

void TConnection::applyLoginResult(quint32 result)
{
    if (result == 0) {
        authorized.store(true);
        {
            QMutexLocker locker(&mutex);
            authFailReported = false;
        }
        if (monitored.load())
            tellConnected(loginSent);
    } else {
        closeConnection();
        if (reportErrors.load())
            emit error(errorText(tr("#ERROR_AUTHORIZATION_FAILED#")));
        bool first;
        {
            QMutexLocker locker(&mutex);
            first = !authFailReported;
            authFailReported = true;
        }
        if (first)
            emit authorizationfail(id());
        {
            QMutexLocker locker(&mutex);
            setStateLocked(Idle, false);
        }
        emit timerProgress(-1);
    }
}

void TConnection::tellConnected(const QDateTime& since)
{
    if (connectionTold)
        return; // a second acceptance over the same connection
    connectionTold = true;
    emit connected(id(), overallState(true), since);
}

void TConnection::dispSlot()
{
    sendEcho(life->handOverLink.load());
    finishHandOver();
}

void TConnection::sendEcho(quint64 link)
{
    // An echo goes back over the connection its document came over, or not
    // at all (a closed socket must not restart a wait either).
    if (!isOpenLink(link))
        return;
    int state;
    {
        QMutexLocker locker(&mutex);
        state = connectionState;
    }
    sendPending(state);
}

void TConnection::finishHandOver()
{
    {
        std::lock_guard<std::mutex> guard(life->mutex);
        life->done = life->posted;
    }
    life->handedOver.notify_all();
}

bool TConnection::handOverAndWait(HandOver kind, quint32 result)
{
    const quint64 link = workLink();
    if (QThread::currentThread() == thread()) {
        // Already on the GUI thread: waiting for it would wait for ourselves,
        // and the life lock may be ours (a command run here), so the work is
        // done directly, without the hand-over's bookkeeping.
        if (kind == HandOver::Send)
            sendEcho(link);
        else if (loginResultApplies(link, result))
            applyLoginResult(result);
        return true;
    }
    const std::shared_ptr<ConnectionLife> keep = life;
    std::unique_lock<std::mutex> own;
    std::unique_lock<std::mutex>* lock =
        keep->activeThread.load() == QThread::currentThread() ? keep->activeLock : nullptr;
    if (!lock) {
        // Called outside a parse command: hold the life lock ourselves.
        own = std::unique_lock<std::mutex>(keep->mutex);
        if (!keep->alive)
            return false;
        lock = &own;
    }
    const quint64 ticket = ++keep->posted;
    keep->handOverLink.store(link);
    if (kind == HandOver::Send)
        emit fireDisp();
    else
        emit signalOnAuthorize(result);
    keep->handedOver.wait(*lock, [&] { return !keep->alive || keep->done >= ticket; });
    return keep->alive;
}

// --- requests --------------------------------------------------------------------

void TConnection::appendRequest(int fn, const QString& requestId, const QVector<QVariant>& args)
{
    QMutexLocker locker(&mutex);
    appendRequestText(pendingText, fn, requestId, args, lastEventTime);
}

void TConnection::requestAuthorize()
{
    QVector<QVariant> args;
    {
        QMutexLocker locker(&mutex);
        args = {loginName, passwordValue};
    }
    appendRequest(FnLogin, authorizeRequestId(), args);
}

void TConnection::requestDefaults()
{
    appendRequest(FnDefaults, defaultsRequestId(), {});
}

void TConnection::requestKeepalive()
{
    appendRequest(FnKeepalive, keepaliveRequestId(), {});
    sendPending(KeepaliveSent);
}

void TConnection::poll()
{
    QMutexLocker locker(&mutex);
    if (!pollStamp.isEmpty())
        for (int fn : withdrawnFunctions)
            appendRequest(FnWithdraw, pollRequestId(fn, pollStamp), {});

    // Stamps must grow as texts: answers are counted by comparing them as
    // text, so two polls in one millisecond, a clock set back, or the hour
    // that the autumn clock change repeats (whose local times read lower
    // than the summer time before it) must not repeat or lower the stamp.
    const PollClock clock = pollClock.load();
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    QString stamp = ::pollStamp(now);
    if (!pollStamp.isEmpty() && stamp <= pollStamp)
        stamp = stampAfter(pollStamp);
    pollStamp = stamp;
    // The poll's time is the clock's, even while its stamp runs ahead of it.
    pollTime = now;

    for (int fn : polledFunctions)
        appendRequest(fn, pollRequestId(fn, pollStamp), arguments.value(fn));
    pendingEvent.store(EventDiagRequest);
    answerCount = 0;
}

void TConnection::echoMessage(const QString& text)
{
    {
        QMutexLocker locker(&mutex);
        if (!isCurrentLink(workLink()))
            return; // its connection is gone: nothing to answer
        pendingText += text;
    }
    handOverAndWait(HandOver::Send);
}

void TConnection::logDropped(int code, const QString& reason, bool wholeAnswer) const
{
    qCWarning(lcConnection, "%s: dropped %s answer %d: %s", qUtf8Printable(name()),
              wholeAnswer ? "the" : "part of", code, qUtf8Printable(reason));
}

QString TConnection::errorText(const QString& message) const
{
    return name() + QLatin1String(": ") + message;
}

void TConnection::reportXmlError(const QString& text, const QString& message, int line, int column)
{
    QString source = text;
    if (source.size() > MaxQuotedSource)
        source = source.left(MaxQuotedSource) + QStringLiteral("...");
    emit error(
        errorText(tr("#ERROR_RESPONSE_INVALID_XML_LINE_%1_COL_%2_MSG_%3_SRC_%4#")
                      .arg(QString::number(line), QString::number(column), message, source)));
}

// --- answers -----------------------------------------------------------------------

void TConnection::processResponse(const QDomDocument& document, const QDomNodeList& fnElements,
                                  const QDomNodeList& idElements)
{
    const int code = firstInt(fnElements);
    const QString answerId = idElements.isEmpty() ? QString() : idElements.at(0).toElement().text();
    TResponseSet heldCodes;

    switch (code) {
    case CodeInvalid:
        emit error(errorText(tr("#ERROR_RESPONSE_INVALID_FN#")));
        break;

    case CodeLoginResult: {
        // Only a number that the station really sent can accept the login: a
        // missing or unreadable result counts as refused, never as 0.
        const QDomNodeList values = document.elementsByTagName(QStringLiteral("lparam"));
        bool readable = false;
        const int read =
            values.isEmpty() ? 0 : values.at(0).toElement().text().trimmed().toInt(&readable);
        const int result = readable ? read : 5;
        if (!handOverAndWait(HandOver::LoginResult, quint32(result)))
            return; // the connection is gone
        break;
    }

    case CodeWithdrawn:
    case CodeWithdrawnToo: {
        if (idElements.isEmpty())
            break;
        QMutexLocker locker(&mutex);
        if (!isCurrentLink(workLink()))
            return; // connected anew meanwhile
        if (answerId.startsWith(QLatin1String("poll"))) {
            const int sep = answerId.indexOf(QLatin1Char('_'));
            const QString stamp = stampOfId(answerId);
            const int fn = answerId.mid(4, sep < 0 ? -1 : sep - 4).toInt();
            const int withdrawnCode = responseFunction(fn);
            if (!isParameterCode(withdrawnCode)) {
                // No poll asks for it: no parameter to keep a record for.
                locker.unlock();
                logDropped(code, QStringLiteral("it names request %1, which no poll makes")
                                     .arg(answerId.mid(4, sep < 0 ? -1 : sep - 4)));
                break;
            }
            sResponse& record = responses[withdrawnCode];
            record.present = false;
            if (record.stamp < stamp && stamp == pollStamp) {
                record.stamp = stamp;
                ++answerCount;
            }
        } else if (connectionState == KeepaliveSent &&
                   answerId.startsWith(QLatin1String("keepalive"))) {
            setStateLocked(Idle, false);
        }
        break;
    }

    case CodeDefaults: {
        bool announce;
        {
            QMutexLocker locker(&mutex);
            if (!isCurrentLink(workLink()))
                return; // connected anew meanwhile
            announce = connectionState == AwaitingResponse;
            settleLocked();
            arguments.clear();
            const QDomNodeList values = document.elementsByTagName(QStringLiteral("lparam"));
            const int count = qMin(values.count(), int(std::size(defaultSlots)));
            for (int i = 0; i < count; ++i)
                arguments[defaultSlots[i].fn].append(values.at(i).toElement().text());
            const qint64 weekAgo = QDateTime::currentSecsSinceEpoch() - 7 * 24 * 3600;
            arguments[FnErrorLog] = {QVariant(uint(weekAgo))};
        }
        if (announce)
            emit timerProgress(101);
        emit gotDefaults();
        break;
    }

    case CodeKeepalive: {
        QMutexLocker locker(&mutex);
        if (isCurrentLink(workLink()) && connectionState == KeepaliveSent)
            setStateLocked(Idle, false);
        break;
    }

    default:
        if (isParameterCode(code))
            processParameterAnswer(document, code, answerId, idElements.isEmpty(), heldCodes);
        else // perhaps a newer station's; nothing here knows what it means
            logDropped(code, QStringLiteral("no parameter has this code"));
        break;
    }

    completeBatchIfDone(heldCodes);
}

void TConnection::keepUntoldEntriesLocked(QVector<sResponseItem>& items, QDateTime& newest)
{
    // Entries are told again only within the moment that a request takes to
    // be answered; a minute of them is remembered, and never more than one
    // answer can bring, whatever dates a station gives them.
    constexpr qint64 rememberedSeconds = 60;
    newest = epochStart();
    QVector<sResponseItem> kept;
    kept.reserve(items.size());
    // How many like entries (second, text) came before in this answer.
    std::map<std::pair<qint64, QString>, int> like;
    for (sResponseItem& item : items) {
        if (!item.when.isValid()) {
            kept.push_back(std::move(item));
            continue;
        }
        const qint64 second = item.when.toSecsSinceEpoch();
        const int nth = ++like[{second, item.text}];
        if (!toldEntries.emplace(second, item.text, nth).second)
            continue;
        if (item.when > newest)
            newest = item.when;
        kept.push_back(std::move(item));
    }
    if (!toldEntries.empty()) {
        const qint64 horizon = std::get<0>(*std::prev(toldEntries.end())) - rememberedSeconds;
        toldEntries.erase(toldEntries.begin(), toldEntries.lower_bound({horizon, QString(), 0}));
    }
    while (toldEntries.size() > size_t(MaxResponseItems))
        toldEntries.erase(toldEntries.begin());
    items = kept;
}

void TConnection::processParameterAnswer(const QDomDocument& document, int code,
                                         const QString& answerId, bool noId,
                                         TResponseSet& heldCodes)
{
    const bool history = !document.elementsByTagName(QStringLiteral("history")).isEmpty();
    const int alarm = firstInt(document.elementsByTagName(QStringLiteral("alarm"))) > 0 ? 1 : 0;
    QVector<sResponseItem> items = parseResponseItems(document, code);
    if (items.size() > MaxResponseItems) {
        // Kept for the station's whole life and copied into every snapshot.
        logDropped(code,
                   QStringLiteral("%1 of its %2 items are beyond the %3 kept")
                       .arg(items.size() - MaxResponseItems)
                       .arg(items.size())
                       .arg(MaxResponseItems),
                   false);
        items = items.mid(0, MaxResponseItems); // a copy, so that the rest is freed
    }
    const QString stamp = noId ? QString() : stampOfId(answerId);

    QDateTime newest = epochStart();
    QDateTime newestEvent = epochStart();
    for (const sResponseItem& item : items) {
        if (item.when.isValid() && item.when > newest)
            newest = item.when;
        if (item.eventTime.isValid() && item.eventTime > newestEvent)
            newestEvent = item.eventTime;
    }

    sResponse fresh(code);
    fresh.present = true;
    fresh.history = history;
    fresh.items = items;

    bool errorLog = false;
    bool respond = false;
    bool send = false;
    bool close = false;
    sResponse responseCopy;
    sResponse errorLogCopy;
    {
        QMutexLocker locker(&mutex);
        if (!isCurrentLink(workLink()))
            return; // connected anew meanwhile
        // Entries asked for again with the cursor as it stood before are
        // left out; an answer of nothing else is an answer all the same.
        if (code == CodeErrorLog && history)
            keepUntoldEntriesLocked(fresh.items, newest);
        sResponse& record = responses[code];

        bool counted = false;
        if (!history && record.stamp < stamp && stamp == pollStamp) {
            record.stamp = stamp;
            ++answerCount;
            counted = true;
            for (const auto& entry : responses)
                if (entry.second.hold)
                    heldCodes.insert(entry.first);
        }
        if (stamp != pollStamp && !history)
            return; // an answer of an older poll

        if (newestEvent > epochStart() && (!lastEventTime.isValid() || newestEvent > lastEventTime))
            lastEventTime = newestEvent;

        if (code == CodeErrorLog) {
            if (newest > epochStart()) {
                QVector<QVariant>& cursor = arguments[FnErrorLog];
                const QVariant next(uint(newest.toSecsSinceEpoch() + 1));
                if (cursor.isEmpty())
                    cursor.append(next);
                else
                    cursor[0] = next;
                std::stable_sort(fresh.items.begin(), fresh.items.end(),
                                 &sResponseItem::lessByTime);
                errorLog = true;
            } else {
                const QVector<QVariant> cursor = arguments.value(FnErrorLog);
                if (!cursor.isEmpty())
                    newest = QDateTime::fromSecsSinceEpoch(cursor.at(0).toLongLong());
            }
        }

        // A change that a counted answer of the running poll made, which its
        // batch has not reported yet: an answer outside the count that leaves
        // the state there reports it instead, so that it is neither lost nor
        // written twice.
        const bool unreported = !counted && !history && !record.hold &&
                                connectionState == AwaitingResponse && record.stamp == pollStamp &&
                                record.previous != record.state;
        const int stateBefore = record.state;
        const int previousBefore = record.previous;

        const bool connectionOk = responses[CodeVideoConnection].state != AlarmActive;
        // Kept until the window takes it: the answers that follow within the
        // same second must not wipe out a fresh alarm before it is seen.
        if (record.update(fresh, newest, connectionOk, alarm, counted))
            alarmRaised.store(true);

        if (!counted || history) {
            lastResponseTime = QDateTime::currentDateTime();
            if (unreported && record.state == stateBefore)
                record.previous = previousBefore;
            // An alarm begins with this answer (from normal, or again after
            // the operator confirmed it); one that goes on starts no poll.
            const bool begins = record.state == AlarmActive && record.previous != AlarmActive;
            if (record.present && !history) {
                if (begins && fullRequestOnAlarm.load()) {
                    poll();
                    record.hold = true;
                    send = true;
                } else if (record.state == AlarmNormal && record.previous != AlarmNormal &&
                           code == CodeVideoConnection) {
                    // The video software is reachable again: ask for everything.
                    poll();
                    send = true;
                }
                if (record.isConfigurationChanged())
                    close = true;
            }
            responseCopy = record;
            respond = true;
            // Reported with this answer: the batch does not take it again. A
            // held parameter's alarm is its poll's to report.
            if (!history && !record.hold)
                record.previous = record.state;
        }
        if (errorLog)
            errorLogCopy = record;
    }

    // Socket work belongs to the GUI thread; handed over with the lock released.
    if (send)
        queueSend();
    if (close)
        queueClose();
    if (errorLog)
        emit readyErrorLogEntry(id(), computerId(), errorLogCopy,
                                uint(newest.toSecsSinceEpoch() + 1));
    if (respond)
        emit readyResponse(id(), code, responseCopy);
}

void TConnection::completeBatchIfDone(const TResponseSet& heldCodes)
{
    TQueryResponses copy;
    {
        QMutexLocker locker(&mutex);
        if (answerCount != BatchSize)
            return;
        settleLocked();
        lastPollStamp = pollStamp;
        lastPollTime = pollTime;
        answerCount = 0;
        copy = responses;
    }
    // Receivers read pendingEventType() during the call: it still holds the
    // batch's event type.
    emit readyBatchResponse(id(), copy, true, heldCodes);
    {
        QMutexLocker locker(&mutex);
        for (auto& entry : responses)
            entry.second.hold = false;
    }
    pendingEvent.store(NoPendingEvent);
}

void TConnection::responseProcessed()
{
    QMutexLocker locker(&mutex);
    if (monitored.load() && connectionState == Idle)
        setStateLocked(KeepaliveWait, false);
}

// --- parameter map -----------------------------------------------------------------

void TConnection::confirmAlarms()
{
    QMutexLocker locker(&mutex);
    for (auto& entry : responses)
        if (entry.second.state == AlarmActive)
            entry.second.state = AlarmConfirmed;
}

void TConnection::clearAlarmStates()
{
    QMutexLocker locker(&mutex);
    for (auto& entry : responses) {
        entry.second.state = AlarmNormal;
        entry.second.previous = AlarmNormal;
    }
}

void TConnection::setParameterItems(int code, const QVector<sResponseItem>& items)
{
    QMutexLocker locker(&mutex);
    responses[code].items = items;
}

void TConnection::setParametersState(const TResponseSet& codes, int state, bool clearPresent)
{
    QMutexLocker locker(&mutex);
    for (int code : codes) {
        sResponse& record = responses[code];
        if (clearPresent)
            record.present = false;
        record.state = state;
    }
}

// --- setters -----------------------------------------------------------------------

void TConnection::setMonitored(bool on)
{
    monitored.store(on);
    // A connection that logged in unmonitored (the station dialog's probe)
    // is the station's connection from now on.
    if (on && QThread::currentThread() == thread() && authorized.load() && socket &&
        socket->state() == QAbstractSocket::ConnectedState)
        tellConnected(QDateTime::currentDateTime());
}

void TConnection::setConnectionParams(const QString& host, quint16 port, const QString& login,
                                      const QString& password)
{
    QMutexLocker locker(&mutex);
    hostName = host;
    hostPort = port;
    loginName = login;
    passwordValue = password;
}

void TConnection::setPendingEventType(int type)
{
    pendingEvent.store(type);
}

void TConnection::setId(int newId)
{
    stationId.store(newId);
}

void TConnection::setComputerId(int newComputerId)
{
    compId.store(newComputerId);
}

void TConnection::setNameAndDescription(const QString& name, const QString& description)
{
    QMutexLocker locker(&mutex);
    stationName = name;
    stationDescription = description;
}

void TConnection::setFullRequestOnAlarm(bool on)
{
    fullRequestOnAlarm.store(on);
}

void TConnection::setQueryArguments(const TQueryArguments& newArguments)
{
    QMutexLocker locker(&mutex);
    arguments = newArguments;
}

void TConnection::setLastEventTime(const QDateTime& time)
{
    QMutexLocker locker(&mutex);
    lastEventTime = time;
}

// --- queries -----------------------------------------------------------------------

int TConnection::overallState(bool requireLogin) const
{
    if (requireLogin && !isConnected(true))
        return AlarmActive;
    QMutexLocker locker(&mutex);
    bool confirmed = false;
    for (const auto& entry : responses) {
        if (!entry.second.present)
            continue;
        if (entry.second.state == AlarmActive)
            return AlarmActive;
        if (entry.second.state == AlarmConfirmed)
            confirmed = true;
    }
    return confirmed ? AlarmConfirmed : AlarmNormal;
}

sResponse TConnection::parameter(int code) const
{
    QMutexLocker locker(&mutex);
    const auto found = responses.find(code);
    return found == responses.end() ? sResponse() : found->second;
}

TQueryResponses TConnection::parameters() const
{
    QMutexLocker locker(&mutex);
    return responses;
}

QString TConnection::lastPollTimeText() const
{
    QMutexLocker locker(&mutex);
    if (lastPollStamp.isEmpty() || !lastPollTime.isValid())
        return QString();
    return lastPollTime.toString(displayFormat);
}

QString TConnection::lastResponseTimeText() const
{
    QMutexLocker locker(&mutex);
    if (lastResponseTime.isNull())
        return lastPollTimeText();
    return lastResponseTime.toString(displayFormat);
}

int TConnection::progressPercent() const
{
    QMutexLocker locker(&mutex);
    return connectionState == AwaitingResponse ? ticks * 100 / TickLimit : -1;
}

bool TConnection::isBusy() const
{
    QMutexLocker locker(&mutex);
    return connectionState != KeepaliveWait && connectionState != KeepaliveSent;
}

bool TConnection::isConnected(bool requireAuthorized) const
{
    return socketConnected.load() && (!requireAuthorized || authorized.load());
}

QString TConnection::name() const
{
    QMutexLocker locker(&mutex);
    return stationName;
}

QString TConnection::description() const
{
    QMutexLocker locker(&mutex);
    return stationDescription;
}

QString TConnection::host() const
{
    QMutexLocker locker(&mutex);
    return hostName;
}

quint16 TConnection::port() const
{
    QMutexLocker locker(&mutex);
    return hostPort;
}

QString TConnection::login() const
{
    QMutexLocker locker(&mutex);
    return loginName;
}

QString TConnection::password() const
{
    QMutexLocker locker(&mutex);
    return passwordValue;
}

TQueryArguments TConnection::queryArguments() const
{
    QMutexLocker locker(&mutex);
    return arguments;
}
