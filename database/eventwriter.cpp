// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots, and written when it takes writes
// again, before any newer one.
#include "database/eventwriter.h"

#include "database/cconnectioncheckerworker.h"
#include "database/eventtype.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>

int EventWrite::events() const
{
    if (shape == Dropped)
        return 1;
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
    // While the server answers and the close's time lasts: a write that it
    // refuses for a while (a lock) is tried again.
    int left = keptEvents();
    while (connection.usable() && left > 0 && !connection.closeTimeOver()) {
        writeWhileTaken(true);
        const int now = keptEvents();
        if (now >= left && now > 0)
            QThread::msleep(50);
        left = now;
    }
    closedWritten = true;
}

void EventWriter::tellLeftAtClose()
{
    int events = 0;
    int unknown = 0;
    QDateTime first;
    QDateTime last;
    {
        QMutexLocker lock(&mutex);
        for (const EventWrite& w : kept) {
            events += w.events();
            // Its COMMIT had no answer: the server may have stored it.
            if (w.transactionId != 0)
                unknown += w.events();
            const QDateTime date = w.dated() ? w.defaultDate() : w.at;
            if (!first.isValid() || date < first)
                first = date;
            if (!last.isValid() || date > last)
                last = date;
        }
        events += dropped;
        if (dropped > 0) {
            if (!first.isValid() || droppedFrom < first)
                first = droppedFrom;
            if (!last.isValid() || droppedUntil > last)
                last = droppedUntil;
        }
    }
    if (events == 0)
        return;
    const QByteArray from = first.toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray until = last.toString(Qt::ISODateWithMs).toLatin1();
    QByteArray text;
    if (events == 1)
        text = "1 event was not written to the database at the close, dated " + from;
    else
        text = QByteArray::number(events) +
               " events were not written to the database at the close, dated from " + from +
               " to " + until;
    if (unknown > 0 && events == 1)
        text += "; it may have been stored, as its COMMIT had no answer";
    else if (unknown == 1)
        text += "; 1 of them may have been stored, as its COMMIT had no answer";
    else if (unknown > 0)
        text += "; " + QByteArray::number(unknown) +
                " of them may have been stored, as their COMMIT had no answer";
    qCWarning(lcDatabase, "%s", text.constData());
    std::fprintf(stderr, "Quorvane: %s\n", text.constData());
    std::fflush(stderr);
}

int EventWriter::keptEvents() const
{
    QMutexLocker lock(&mutex);
    return keptEventCount;
}

int EventWriter::droppedEvents() const
{
    QMutexLocker lock(&mutex);
    return dropped;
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
    // Behind other writes (a backlog written back, or only the writes of
    // other stations) the answer would come only after theirs, and one held
    // until its station's deletion is settled has nothing to wait for: the
    // submitter goes on at once. Writes held that way are not ahead of it.
    const bool waits = wait && !keptForLocked(-1) && !heldLocked(w);
    // The order of the queue is the order of the dates: both are taken
    // under its lock.
    w.sequence = ++writeSequence;
    w.at = QDateTime::currentDateTime();
    if (!keepLocked(std::move(w)))
        return Outcome::Lost;
    lock.unlock();
    if (connection.usable())
        connection.checker->wake();
    if (waits) {
        const auto until = std::chrono::steady_clock::now() + handOffSpin;
        while (!result->settled.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    lock.relock();
    const qint64 deadline = TDBConnection::steadyNowMs() + (waits ? submitWait : 0);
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
    w.result->settled.store(true, std::memory_order_release);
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
        if (dropped == 0)
            qCWarning(lcDatabase, "%d %s kept for the database: further ones are dropped",
                      keptEventCount, keptEventCount == 1 ? "event" : "events");
        dropped += events;
        const QDateTime date = w.dated() ? w.defaultDate() : w.at;
        if (!droppedFrom.isValid() || date < droppedFrom)
            droppedFrom = date;
        if (!droppedUntil.isValid() || date > droppedUntil)
            droppedUntil = date;
        return false;
    }
    keptEventCount += events;
    keptBytes += bytes;
    if (!w.dated()) {
        kept.push_back(std::move(w));
        return true;
    }
    StationOrder& o = order[w.station->computerId];
    // Taken by the writer already: an older-dated write can only follow it.
    if (o.newestTaken.isValid() && w.defaultDate() < o.newestTaken)
        w.station->when = o.newestTaken;
    const QDateTime date = w.defaultDate();
    const auto at = o.queued > 0 && date < o.newestQueued ? placeLocked(w) : kept.end();
    ++o.queued;
    if (!o.newestQueued.isValid() || date > o.newestQueued)
        o.newestQueued = date;
    kept.insert(at, std::move(w));
    return true;
}

std::deque<EventWrite>::iterator EventWriter::placeLocked(const EventWrite& w)
{
    // The station's waiting writes are in date order: the newer-dated ones
    // are the last of them, seldom far from the tail.
    const int compId = w.station->computerId;
    const QDateTime date = w.defaultDate();
    auto at = kept.end();
    for (auto it = kept.end(); it != kept.begin();) {
        --it;
        if (!it->dated() || it->station->computerId != compId)
            continue;
        if (!(date < it->defaultDate()))
            break;
        at = it;
    }
    return at;
}

EventWrite EventWriter::takeLocked(std::deque<EventWrite>::iterator at)
{
    EventWrite w = std::move(*at);
    kept.erase(at);
    if (w.dated()) {
        const auto it = order.find(w.station->computerId);
        if (it != order.end()) {
            StationOrder& o = it->second;
            const QDateTime date = w.defaultDate();
            if (!o.newestTaken.isValid() || date > o.newestTaken)
                o.newestTaken = date;
            if (--o.queued <= 0) {
                o.queued = 0;
                o.newestQueued = QDateTime();
            }
        }
    }
    return w;
}

void EventWriter::giveBackLocked(EventWrite&& w)
{
    if (w.dated()) {
        StationOrder& o = order[w.station->computerId];
        ++o.queued;
        const QDateTime date = w.defaultDate();
        if (!o.newestQueued.isValid() || date > o.newestQueued)
            o.newestQueued = date;
    }
    kept.push_front(std::move(w));
}

void EventWriter::leftQueueLocked(const EventWrite& w)
{
    releaseKeptLocked(w);
    if (!w.dated())
        return;
    const auto it = order.find(w.station->computerId);
    if (it != order.end() && --it->second.queued <= 0) {
        it->second.queued = 0;
        it->second.newestQueued = QDateTime();
    }
}

void EventWriter::keepDropRecordLocked()
{
    EventWrite w;
    w.shape = EventWrite::Dropped;
    w.type = SESSION_SUSPEND;
    w.parameters = {0};
    w.at = droppedFrom.isValid() ? droppedFrom : QDateTime::currentDateTime();
    w.droppedUntil = droppedUntil.isValid() ? droppedUntil : w.at;
    w.dropped = dropped;
    w.sequence = ++writeSequence;
    dropped = 0;
    droppedFrom = QDateTime();
    droppedUntil = QDateTime();
    keptEventCount += w.events();
    keptBytes += w.bytes();
    kept.push_front(std::move(w));
}

void EventWriter::writeWhileTaken(bool atClose)
{
    bool wrote = false;
    for (;;) {
        if (!connection.usable() || !connection.dialect() || (!atClose && connection.closing) ||
            (atClose && connection.closeTimeOver()))
            return;
        EventWrite w;
        {
            QMutexLocker lock(&mutex);
            // The first write that is not held for a deletion not yet
            // settled; the held ones keep their places.
            const auto next = std::find_if(kept.begin(), kept.end(),
                                           [&](const EventWrite& k) { return !heldLocked(k); });
            // The database takes writes again after events were dropped:
            // the log records how many, and when, before anything newer.
            if (next == kept.end() && !inFlight && dropped > 0) {
                const int count = dropped;
                keepDropRecordLocked();
                lock.unlock();
                connection.tellDropped(count);
                continue;
            }
            if (next == kept.end() || inFlight) {
                // Held writes wait on no statement: they do not keep the
                // queue from being drained.
                const bool drained = next == kept.end() && !inFlight;
                if (drained && wrote && std::exchange(keptHandedBack, false))
                    backPending = true;
                // What was handed back as kept is stored: the views may read
                // it, at most once a second while stations keep handing
                // writes in behind others.
                const qint64 now = TDBConnection::steadyNowMs();
                const bool tell = drained && backPending && now - lastBackMs >= backIntervalMs;
                if (tell) {
                    backPending = false;
                    lastBackMs = now;
                }
                const quint64 seen = writeSequence.load();
                lock.unlock();
                if (tell)
                    emit connection.databaseBack();
                // A thread that hands in writes one after another hands in
                // the next in a moment.
                if (drained && wrote && !atClose) {
                    const auto until = std::chrono::steady_clock::now() + handOffSpin;
                    while (writeSequence.load() == seen && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    if (writeSequence.load() != seen)
                        continue;
                }
                return;
            }
            w = takeLocked(next);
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
            // Back at the head: before the held ones, which are other
            // stations' writes.
            giveBackLocked(std::move(w));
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
            leftQueueLocked(*it);
            it = kept.erase(it);
        } else {
            ++it;
        }
    }
    order.erase(compId);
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
