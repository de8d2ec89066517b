// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots, and written when it takes writes
// again, before any newer one.
#include "database/eventwriter.h"

#include "database/cconnectioncheckerworker.h"
#include "database/eventtype.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QElapsedTimer>
#include <QThread>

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

EventWriter::EventWriter(TDBConnection& connection)
    : connection(connection)
    , submitWait(TDBConnection::submitWaitMs)
{
}

bool EventWriter::keptForLocked(int station) const
{
    // The writes held for a deletion not yet settled wait on no statement.
    if (station < 0)
        return inFlight || std::any_of(kept.begin(), kept.end(),
                                       [&](const EventWrite& w) { return !heldLocked(w); });
    if (inFlight && inFlightStation == station)
        return true;
    return std::any_of(kept.begin(), kept.end(), [&](const EventWrite& w) {
        return w.station && w.station->computerId == station;
    });
}

bool EventWriter::writtenFor(int station, qint64 deadline)
{
    QMutexLocker lock(&mutex);
    while (keptForLocked(station)) {
        const qint64 left = deadline - TDBConnection::steadyNowMs();
        if (left <= 0 || !connection.usable())
            return false;
        lock.unlock();
        connection.checker->wake();
        lock.relock();
        changed.wait(&mutex, ulong(std::min<qint64>(left, 50)));
    }
    return true;
}

void EventWriter::writeAtClose()
{
    // While the server answers: a write that it refuses for a while (a lock)
    // is tried again, until nothing has been written for closingStallMs.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    int left = keptEvents();
    while (connection.usable() && left > 0 &&
           !sinceProgress.hasExpired(TDBConnection::closingStallMs)) {
        writeWhileTaken(true);
        const int now = keptEvents();
        if (now < left)
            sinceProgress.restart();
        else if (now > 0)
            QThread::msleep(50);
        left = now;
    }
    if (const int left = keptEvents())
        qCWarning(lcDatabase, "%d kept events not written at the close", left);
    closedWritten = true;
}

int EventWriter::keptEvents() const
{
    QMutexLocker lock(&mutex);
    return keptEventCount;
}

void EventWriter::setKeptLimit(int events)
{
    QMutexLocker lock(&mutex);
    keptLimit = events;
}

EventWriter::Outcome EventWriter::submit(EventWrite&& w, std::vector<int>* ids)
{
    if (connection.stopped)
        return Outcome::Lost;
    // A thread that handles the window or stations waits only for a database
    // that answers, and only a moment; the writer never waits for itself.
    const bool wait = connection.usable() && connection.dialect() &&
                      !connection.writesRefused.load() && !connection.databaseSilent() &&
                      QThread::currentThread() != connection.writerThread;
    const auto result = std::make_shared<WriteResult>();
    w.result = result;
    QMutexLocker lock(&mutex);
    if (ofDeletedStationLocked(w))
        return Outcome::Lost;
    // Held until its station's deletion is settled: nothing to wait for.
    const bool held = heldLocked(w);
    // The order of the queue is the order of the dates: both are taken
    // under its lock.
    w.sequence = ++writeSequence;
    w.at = QDateTime::currentDateTime();
    if (!keepLocked(std::move(w)))
        return Outcome::Lost;
    lock.unlock();
    if (connection.usable())
        connection.checker->wake();
    lock.relock();
    const qint64 deadline = TDBConnection::steadyNowMs() + (wait && !held ? submitWait : 0);
    while (result->state == WriteResult::Pending) {
        const qint64 left = deadline - TDBConnection::steadyNowMs();
        if (left <= 0)
            break;
        changed.wait(&mutex, ulong(left));
    }
    switch (result->state) {
    case WriteResult::Written:
        *ids = std::move(result->ids);
        return Outcome::Written;
    case WriteResult::Lost:
        return Outcome::Lost;
    case WriteResult::Pending:
    case WriteResult::Kept:
        break;
    }
    keptHandedBack = true;
    return Outcome::Kept;
}

void EventWriter::settleLocked(EventWrite& w, WriteResult::State state, std::vector<int> ids)
{
    if (!w.result)
        return;
    w.result->state = state;
    w.result->ids = std::move(ids);
    w.result.reset();
    changed.wakeAll();
}

bool EventWriter::keepLocked(EventWrite&& w)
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

void EventWriter::writeWhileTaken(bool atClose)
{
    bool wrote = false;
    for (;;) {
        if (!connection.usable() || !connection.dialect() || (!atClose && connection.closing))
            return;
        EventWrite w;
        {
            QMutexLocker lock(&mutex);
            // The oldest write that is not held for a deletion not yet
            // settled; the held ones keep their places.
            const auto next = std::find_if(kept.begin(), kept.end(),
                                           [&](const EventWrite& k) { return !heldLocked(k); });
            if (next == kept.end() || inFlight) {
                const bool drained = kept.empty() && !inFlight;
                const int dropped = drained ? std::exchange(droppedEvents, 0) : 0;
                const bool handedBack = drained && wrote && std::exchange(keptHandedBack, false);
                lock.unlock();
                if (dropped > 0)
                    connection.tellDropped(dropped);
                // What was handed back as kept is stored: the views may read
                // it.
                if (handedBack)
                    emit connection.databaseBack();
                return;
            }
            w = std::move(*next);
            kept.erase(next);
            if (ofDeletedStationLocked(w)) {
                releaseKeptLocked(w);
                settleLocked(w, WriteResult::Lost);
                changed.wakeAll();
                continue;
            }
            inFlight = true;
            inFlightStation = w.station ? w.station->computerId : 0;
        }
        WriteAttempt attempt = connection.attemptWrite(w);
        QMutexLocker lock(&mutex);
        inFlight = false;
        inFlightStation = 0;
        changed.wakeAll();
        if (!attempt.written && attempt.passing) {
            // Still refused, or its COMMIT had no answer: first in line for
            // the next attempt, which looks the transaction up first.
            if (attempt.transactionId != 0)
                w.transactionId = attempt.transactionId;
            settleLocked(w, WriteResult::Kept);
            // Back into its place: first of the writes that are not held.
            const auto at = std::upper_bound(kept.begin(), kept.end(), w.sequence,
                                             [](quint64 sequence, const EventWrite& other) {
                                                 return sequence < other.sequence;
                                             });
            kept.insert(at, std::move(w));
            return;
        }
        // Written, or refused for its own content (told, and dropped).
        wrote = true;
        releaseKeptLocked(w);
        settleLocked(w, attempt.written ? WriteResult::Written : WriteResult::Lost,
                     std::move(attempt.ids));
    }
}

void EventWriter::releaseKeptLocked(const EventWrite& w)
{
    keptEventCount -= w.events();
    keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
}

bool EventWriter::ofDeletedStationLocked(const EventWrite& w) const
{
    // A deleted station's late answers are not written; the event of its
    // deletion, which stays in the log, is.
    return w.station && w.type != DEL_COMP && deletedStations.count(w.station->computerId);
}

void EventWriter::markDeleted(int compId)
{
    QMutexLocker lock(&mutex);
    deletedStations.insert(compId);
}

bool EventWriter::isDeleted(int compId) const
{
    QMutexLocker lock(&mutex);
    return deletedStations.count(compId) != 0;
}

bool EventWriter::skips(int compId, int type) const
{
    QMutexLocker lock(&mutex);
    return compId != 0 && type != DEL_COMP && deletedStations.count(compId) != 0;
}

void EventWriter::forgetStation(int compId)
{
    QMutexLocker lock(&mutex);
    deletedStations.insert(compId);
    for (auto it = kept.begin(); it != kept.end();) {
        if (ofDeletedStationLocked(*it)) {
            releaseKeptLocked(*it);
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    changed.wakeAll();
}

void EventWriter::stationStored(int compId)
{
    QMutexLocker lock(&mutex);
    deletedStations.erase(compId);
}

void EventWriter::hold(int compId)
{
    QMutexLocker lock(&mutex);
    // Marked deleted by the deletion's statements: held instead, in one
    // step, so that the writer neither writes nor drops a write between.
    heldStations.insert(compId);
    deletedStations.erase(compId);
}

void EventWriter::settleHeld(int compId, bool deleted)
{
    {
        QMutexLocker lock(&mutex);
        if (!heldStations.erase(compId))
            return;
    }
    if (deleted)
        forgetStation(compId);
    else if (connection.usable())
        connection.checker->wake();
}

bool EventWriter::heldLocked(const EventWrite& w) const
{
    return w.station && w.type != DEL_COMP && heldStations.count(w.station->computerId);
}
