// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots, and written when it takes writes
// again, before any newer one.
#include "database/cconnectioncheckerworker.h"
#include "database/eventtype.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

int TDBConnection::EventWrite::events() const
{
    return shape == ErrorLog ? entries.items.size() : int(parameters.size());
}

qint64 TDBConnection::EventWrite::bytes() const
{
    qint64 n = qint64(sizeof(EventWrite));
    const auto textBytes = [](const sResponseItem& item) {
        return qint64(sizeof(sResponseItem)) + 2 * (item.text.size() + item.versionText.size());
    };
    if (station) {
        n += 2 * station->name.size();
        for (const auto& entry : station->parameters) {
            n += qint64(sizeof(sResponse));
            for (const sResponseItem& item : entry.second.items)
                n += textBytes(item);
        }
    }
    for (const sResponseItem& item : entries.items)
        n += textBytes(item);
    return n;
}

const char* TDBConnection::whatOf(const EventWrite& w)
{
    return w.shape == EventWrite::ErrorLog ? QT_TR_NOOP("#DB_OP_WRITE_ERROR_LOG#")
                                           : QT_TR_NOOP("#DB_OP_WRITE_EVENTS#");
}

bool TDBConnection::guiThreadMustNotWait() const
{
    // At the close the kept events are worth the wait of a few seconds.
    return (writesRefused.load() || databaseSilent()) && !closing.load() && onGuiThread();
}

bool TDBConnection::databaseSilent() const
{
    const qint64 since = statementSince.load();
    return since != 0 && steadyNowMs() - since > guiWaitMs;
}

TDBConnection::Refusal TDBConnection::refusalNow(const Frame& frame) const
{
    if (!usable())
        return Refusal::Away;
    if (onGuiThread() && !closing.load()) {
        if (writesRefused.load())
            return Refusal::NoAnswer;
        // An operator's action may wait for a statement under way, up to its
        // own bound.
        if (!frame.operatorAction && databaseSilent())
            return Refusal::NoAnswer;
    }
    return Refusal::None;
}

int TDBConnection::waitBoundFor(const Frame& frame) const
{
    if (!onGuiThread() || closing.load())
        return backgroundWaitMs;
    return frame.operatorAction ? actionWaitMs - 1000 : guiWaitMs;
}

void TDBConnection::setWaitBoundLocked(QSqlQuery& query, int ms)
{
    // In the open backend's own words, whatever texts are being checked.
    const SqlDialect* open = dialect();
    if (ms == sessionWaitMs || !db.isOpen() || !open)
        return;
    exec(query, open->waitBoundText(ms), dbSelectFailed);
    query.finish();
    sessionWaitMs = ms;
}

bool TDBConnection::openLocked(QString* error)
{
    const std::map<int, std::uint64_t> before = socketwatch::openSockets();
    socketFd = -1;
    socketInode = 0;
    sessionWaitMs = -1;
    watchdogBroke = false;
    if (!openConnection(db, error))
        return false;
    lastAnswerMs = steadyNowMs();
    const SqlDialect* dialect = SqlDialect::forDbmsType(db.driver()->dbmsType());
    if (db.driverName() == QLatin1String("QSQLITE") || !dialect)
        return true;
    // The connection's socket is the one its open added. Other threads may
    // have opened sockets meanwhile (stations): the port the server sees
    // tells them apart.
    const std::vector<socketwatch::SocketRef> added =
        socketwatch::newStreamSockets(before, socketwatch::openSockets());
    socketwatch::SocketRef chosen;
    if (added.size() == 1) {
        chosen = added.front();
    } else if (added.size() > 1 && !dialect->clientPortText().isEmpty()) {
        QSqlQuery query(db);
        if (query.exec(dialect->clientPortText()) && query.next() && !query.isNull(0)) {
            const int port = query.value(0).toInt();
            for (const socketwatch::SocketRef& s : added)
                if (socketwatch::localPort(s.fd) == port)
                    chosen = s;
        }
    }
    if (chosen.valid()) {
        socketInode = chosen.inode;
        socketFd = chosen.fd;
    } else {
        qCInfo(lcDatabase, "the socket of the database connection is not known (%d new)",
               int(added.size()));
    }
    return true;
}

bool TDBConnection::reopenForAction(qint64 deadline)
{
    if (stopped || !dbFailed || !checkerStarted)
        return false;
    if (!dbMutex.tryLock(int(std::max<qint64>(0, deadline - steadyNowMs()))))
        return false;
    const bool open = db.isOpen() || openLocked(nullptr);
    dbMutex.unlock();
    return open && connectionRestored(true);
}

bool TDBConnection::ensureAnsweringLocked()
{
    // One light statement per action, which the operator starts by hand:
    // the server may have dropped the connection a moment ago.
    if (connectionAnswersLocked()) {
        lastAnswerMs = steadyNowMs();
        return true;
    }
    // The server dropped the connection (a restart, say): a new one is
    // opened at once rather than the action refused while the server is up.
    qCInfo(lcDatabase, "the database connection no longer answers; opening it again");
    db.close();
    if (!watchdogBroke.load() && openLocked(nullptr))
        return true;
    markFailedLocked();
    return false;
}

void TDBConnection::probeIfIdle()
{
    // A local file is not dropped by a server.
    if (!usable() || !dialect() || dialect()->backend() == SqlDialect::SQLite ||
        steadyNowMs() - lastAnswerMs.load() < idleProbeMs)
        return;
    Frame frame;
    frame.what = QT_TR_NOOP("#DB_OP_CHECK_CONNECTION#");
    runOperation<bool>(frame, false, false, [&](QSqlQuery&) {
        selectMax(QStringLiteral("state_log"), QStringLiteral("state_id"), false);
        return true;
    });
}

void TDBConnection::beginWatchLocked(const Frame& frame)
{
    statementStallMs = !onGuiThread() || closing.load() ? backgroundStallMs
                       : frame.operatorAction           ? actionStallMs
                                                        : guiStallMs;
    statementAllowanceMs = 0;
    statementSince = steadyNowMs();
    watchedConnection = this;
}

void TDBConnection::endWatchLocked()
{
    watchedConnection = nullptr;
    statementSince = 0;
}

void TDBConnection::statementStarts(int boundValues)
{
    if (TDBConnection* c = watchedConnection.load()) {
        c->statementAllowanceMs = boundValues;
        c->statementSince = steadyNowMs();
    }
}

void TDBConnection::watchdogLoop()
{
    std::unique_lock<std::mutex> lock(watchdogMutex);
    while (!watchdogStop) {
        watchdogWake.wait_for(lock, std::chrono::milliseconds(100));
        const qint64 since = statementSince.load();
        if (watchdogStop || since == 0 || watchdogBroke.load() ||
            steadyNowMs() - since < statementStallMs.load() + statementAllowanceMs.load())
            continue;
        // The statement waits on a server that does not answer: a stopped
        // server process, a lost network. Shutting the socket down ends the
        // wait with an error; the connection is then closed and opened again.
        const socketwatch::SocketRef socket{socketFd.load(), socketInode.load()};
        if (socketwatch::shutDown(socket)) {
            watchdogBroke = true;
            qCWarning(lcDatabase,
                      "the database did not answer a statement for %lld ms; its "
                      "connection is given up",
                      steadyNowMs() - since);
        }
    }
}

bool TDBConnection::keptForLocked(int station) const
{
    if (station < 0)
        return !kept.empty() || keptInFlight;
    if (keptInFlight && keptInFlightStation == station)
        return true;
    return std::any_of(kept.begin(), kept.end(), [&](const EventWrite& w) {
        return w.station && w.station->computerId == station;
    });
}

bool TDBConnection::keptWrittenFor(int station, qint64 deadline)
{
    QMutexLocker lock(&keptMutex);
    while (keptForLocked(station)) {
        const qint64 left = deadline - steadyNowMs();
        if (left <= 0 || !usable())
            return false;
        lock.unlock();
        checker->wake();
        lock.relock();
        keptChanged.wait(&keptMutex, ulong(std::min<qint64>(left, 50)));
    }
    return true;
}

void TDBConnection::writeKeptAtClose()
{
    if (usable())
        writeKept(closingWriteMs);
    if (const int left = keptEvents())
        qCWarning(lcDatabase, "%d kept events not written at the close", left);
    closedWriteDone = true;
}

TDBConnection::Refusal TDBConnection::takeStatementLock(const Frame& frame, qint64 deadline)
{
    if (!frame.guarded || !onGuiThread()) {
        dbMutex.lock();
        return Refusal::None;
    }
    // Another thread may hold the lock while its statement waits for the
    // database; the GUI thread waits only up to its bound.
    while (!dbMutex.tryLock(20)) {
        if (const Refusal why = refusalNow(frame); why != Refusal::None)
            return why;
        if (steadyNowMs() >= deadline)
            return Refusal::NoAnswer;
    }
    return Refusal::None;
}

int TDBConnection::keptEvents() const
{
    QMutexLocker lock(&keptMutex);
    return keptEventCount;
}

void TDBConnection::setKeptLimit(int events)
{
    QMutexLocker lock(&keptMutex);
    keptLimit = events;
}

TDBConnection::WriteOutcome TDBConnection::submitWrite(EventWrite&& w, std::vector<int>* ids)
{
    if (stopped)
        return WriteOutcome::Lost;
    w.sequence = ++writeSequence;
    {
        QMutexLocker lock(&keptMutex);
        if (ofDeletedStationLocked(w))
            return WriteOutcome::Lost;
        // Older writes are waiting, or the database cannot take this one now
        // (or the GUI thread must not wait for it): it joins them.
        if (!kept.empty() || keptInFlight || !usable() || !dialect() || guiThreadMustNotWait()) {
            const bool keptNow = keepLocked(std::move(w));
            lock.unlock();
            if (usable())
                checker->wake();
            return keptNow ? WriteOutcome::Kept : WriteOutcome::Lost;
        }
    }
    bool written = false;
    bool passing = false;
    *ids = writeBatch(writeStatements(w), whatOf(w), &written, &passing);
    if (written)
        return WriteOutcome::Written;
    if (!passing)
        return WriteOutcome::Lost; // told, as a write refused for its content
    QMutexLocker lock(&keptMutex);
    const bool keptNow = keepLocked(std::move(w));
    lock.unlock();
    if (usable())
        checker->wake();
    return keptNow ? WriteOutcome::Kept : WriteOutcome::Lost;
}

bool TDBConnection::keepLocked(EventWrite&& w)
{
    const int events = w.events();
    // A snapshot is written only with a write that takes one: the other
    // answers of the station are not kept.
    if (w.station && !w.snapshot && w.shape != EventWrite::ErrorLog) {
        TQueryResponses needed;
        for (int code : w.parameters) {
            const auto it = w.station->parameters.find(code);
            if (it != w.station->parameters.end())
                needed.emplace(code, it->second);
        }
        w.station->parameters.swap(needed);
    }
    const qint64 bytes = w.bytes();
    if (keptEventCount + events > keptLimit || keptBytes + bytes > keptByteLimit) {
        if (droppedEvents == 0)
            qCWarning(lcDatabase, "%d events kept for the database: further ones are dropped",
                      keptEventCount);
        droppedEvents += events;
        return false;
    }
    keptEventCount += events;
    keptBytes += bytes;
    const auto at = std::upper_bound(
        kept.begin(), kept.end(), w.sequence,
        [](quint64 sequence, const EventWrite& other) { return sequence < other.sequence; });
    kept.insert(at, std::move(w));
    return true;
}

void TDBConnection::writeKept(int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    bool wrote = false;
    for (;;) {
        if (!usable() || !dialect() || (limitMs >= 0 && clock.hasExpired(limitMs)) ||
            (limitMs < 0 && closing))
            return;
        EventWrite w;
        {
            QMutexLocker lock(&keptMutex);
            if (kept.empty() || keptInFlight) {
                const bool drained = kept.empty() && !keptInFlight;
                const int dropped = drained ? std::exchange(droppedEvents, 0) : 0;
                lock.unlock();
                if (dropped > 0)
                    emit error(tr("#DB_EVENTS_DROPPED_%1#").arg(dropped));
                // What the outage kept is stored: the views may read it.
                if (drained && wrote)
                    emit databaseBack();
                return;
            }
            w = std::move(kept.front());
            kept.pop_front();
            if (ofDeletedStationLocked(w)) {
                keptEventCount -= w.events();
                keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
                keptChanged.wakeAll();
                continue;
            }
            keptInFlight = true;
            keptInFlightStation = w.station ? w.station->computerId : 0;
        }
        bool written = false;
        bool passing = false;
        std::vector<int> ids = writeBatch(writeStatements(w), whatOf(w), &written, &passing);
        QMutexLocker lock(&keptMutex);
        keptInFlight = false;
        keptInFlightStation = 0;
        keptChanged.wakeAll();
        if (!written && passing) {
            // Still refused: first in line for the next attempt.
            kept.push_front(std::move(w));
            return;
        }
        // Written, or refused for its own content (told, and dropped).
        wrote = true;
        keptEventCount -= w.events();
        keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
    }
}

bool TDBConnection::ofDeletedStationLocked(const EventWrite& w) const
{
    // A deleted station's late answers are not written; the event of its
    // deletion, which stays in the log, is.
    return w.station && w.type != DEL_COMP && deletedStations.count(w.station->computerId);
}

void TDBConnection::forgetStation(int compId)
{
    QMutexLocker lock(&keptMutex);
    deletedStations.insert(compId);
    for (auto it = kept.begin(); it != kept.end();) {
        if (ofDeletedStationLocked(*it)) {
            keptEventCount -= it->events();
            keptBytes = std::max<qint64>(0, keptBytes - it->bytes());
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    keptChanged.wakeAll();
}

void TDBConnection::stationStored(int compId)
{
    QMutexLocker lock(&keptMutex);
    deletedStations.erase(compId);
}
