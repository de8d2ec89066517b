// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots, and written when it takes writes
// again, before any newer one.
#include "database/cconnectioncheckerworker.h"
#include "database/eventtype.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

int EventWrite::events() const
{
    return shape == ErrorLog ? entries.items.size() : int(parameters.size());
}

qint64 EventWrite::bytes() const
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
    // While the server answers: a write that it refuses for a while (a lock)
    // is tried again, until nothing has been written for closingStallMs.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int left = keptEvents();
    while (usable() && left > 0 && !sinceProgress.hasExpired(closingStallMs)) {
        writeKeptWhileTaken(true);
        const int now = keptEvents();
        if (now < left)
            sinceProgress.restart();
        else if (now > 0)
            QThread::msleep(50);
        left = now;
    }
    if (const int left = keptEvents())
        qCWarning(lcDatabase, "%d kept events not written at the close", left);
    closedWriteDone = true;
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
    // A thread that handles the window or stations waits only for a database
    // that answers, and only a moment; the writer never waits for itself.
    const bool wait = usable() && dialect() && !writesRefused.load() && !databaseSilent() &&
                      QThread::currentThread() != writerThread;
    const auto result = std::make_shared<WriteResult>();
    w.result = result;
    QMutexLocker lock(&keptMutex);
    if (ofDeletedStationLocked(w))
        return WriteOutcome::Lost;
    // The order of the queue is the order of the dates: both are taken
    // under its lock.
    w.sequence = ++writeSequence;
    w.at = QDateTime::currentDateTime();
    if (!keepLocked(std::move(w)))
        return WriteOutcome::Lost;
    lock.unlock();
    if (usable())
        checker->wake();
    lock.relock();
    const qint64 deadline = steadyNowMs() + (wait ? submitWait : 0);
    while (result->state == WriteResult::Pending) {
        const qint64 left = deadline - steadyNowMs();
        if (left <= 0)
            break;
        keptChanged.wait(&keptMutex, ulong(left));
    }
    switch (result->state) {
    case WriteResult::Written:
        *ids = std::move(result->ids);
        return WriteOutcome::Written;
    case WriteResult::Lost:
        return WriteOutcome::Lost;
    case WriteResult::Pending:
    case WriteResult::Kept:
        break;
    }
    keptHandedBack = true;
    return WriteOutcome::Kept;
}

void TDBConnection::settleLocked(EventWrite& w, WriteResult::State state, std::vector<int> ids)
{
    if (!w.result)
        return;
    w.result->state = state;
    w.result->ids = std::move(ids);
    w.result.reset();
    keptChanged.wakeAll();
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

void TDBConnection::writeKept()
{
    writeKeptWhileTaken(false);
}

void TDBConnection::writeKeptWhileTaken(bool atClose)
{
    bool wrote = false;
    for (;;) {
        if (!usable() || !dialect() || (!atClose && closing))
            return;
        EventWrite w;
        {
            QMutexLocker lock(&keptMutex);
            if (kept.empty() || keptInFlight) {
                const bool drained = kept.empty() && !keptInFlight;
                const int dropped = drained ? std::exchange(droppedEvents, 0) : 0;
                const bool handedBack = drained && wrote && std::exchange(keptHandedBack, false);
                lock.unlock();
                if (dropped > 0) {
                    qCWarning(lcDatabase, "%d events were dropped while the database was away",
                              dropped);
                    emit error(tr("#DB_EVENTS_DROPPED_%1#").arg(dropped));
                }
                // What was handed back as kept is stored: the views may read
                // it.
                if (handedBack)
                    emit databaseBack();
                return;
            }
            w = std::move(kept.front());
            kept.pop_front();
            if (ofDeletedStationLocked(w)) {
                releaseKeptLocked(w);
                settleLocked(w, WriteResult::Lost);
                keptChanged.wakeAll();
                continue;
            }
            keptInFlight = true;
            keptInFlightStation = w.station ? w.station->computerId : 0;
        }
        WriteAttempt attempt = attemptWrite(w);
        QMutexLocker lock(&keptMutex);
        keptInFlight = false;
        keptInFlightStation = 0;
        keptChanged.wakeAll();
        if (!attempt.written && attempt.passing) {
            // Still refused, or its COMMIT had no answer: first in line for
            // the next attempt, which looks the transaction up first.
            if (attempt.transactionId != 0)
                w.transactionId = attempt.transactionId;
            settleLocked(w, WriteResult::Kept);
            kept.push_front(std::move(w));
            return;
        }
        // Written, or refused for its own content (told, and dropped).
        wrote = true;
        releaseKeptLocked(w);
        settleLocked(w, attempt.written ? WriteResult::Written : WriteResult::Lost,
                     std::move(attempt.ids));
    }
}

WriteAttempt TDBConnection::attemptWrite(const EventWrite& w)
{
    if (w.transactionId != 0) {
        switch (committedTransaction(w.transactionId)) {
        case 1: {
            // Stored by the attempt whose COMMIT had no answer.
            qCInfo(lcDatabase, "a write whose commit had no answer was committed");
            WriteAttempt done;
            done.written = true;
            return done;
        }
        case 0:
            qCInfo(lcDatabase, "a write whose commit had no answer was not committed");
            break;
        default: {
            // Still running on the server (a process that was stopped), or
            // the question failed: asked again on the next round.
            WriteAttempt later;
            later.passing = true;
            later.transactionId = w.transactionId;
            return later;
        }
        }
    }
    if (w.shape == EventWrite::HistoryCursor) {
        WriteAttempt attempt;
        attempt.written = storeHistoryCursor(w.station->computerId, w.cursor, &attempt.passing);
        return attempt;
    }
    return writeBatch(writeStatements(w), whatOf(w), w.station ? w.station->computerId : 0, w.type);
}

int TDBConnection::committedTransaction(qint64 id)
{
    Frame frame;
    frame.reported = false;
    frame.what = QT_TR_NOOP("#DB_OP_WRITE_EVENTS#");
    const SqlDialect* d = dialect();
    if (!d || d->transactionStatusText().isEmpty())
        return -1;
    const QString text = d->transactionStatusText();
    return runOperation<int>(frame, -1, -1, [&](QSqlQuery& q) {
        exec(q, text, {id}, dbSelectFailed);
        const QString status = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (status == QLatin1String("committed"))
            return 1;
        // Aborted, or too old to be known (NULL): a transaction that ran
        // this recently would still be known, so it never committed.
        if (status == QLatin1String("in progress"))
            return -1;
        return 0;
    });
}

void TDBConnection::releaseKeptLocked(const EventWrite& w)
{
    keptEventCount -= w.events();
    keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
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
            releaseKeptLocked(*it);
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
