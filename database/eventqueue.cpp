#include "database/eventqueue.h"

#include "database/eventtype.h"
#include "database/logging.h"
#include "database/steadyclock.h"

#include <algorithm>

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

EventQueue::Admission EventQueue::admit(EventWrite&& w, bool mayWait, RowDates* rowDates)
{
    Admission admission;
    QMutexLocker lock(&mutex);
    if (ofDeletedStationLocked(w))
        return admission;
    // Behind other writes (a backlog written back, or only the writes of
    // other stations) the answer would come only after theirs, and one held
    // until its station's deletion is settled has nothing to wait for: the
    // submitter goes on at once. Writes held that way are not ahead of it.
    admission.nothingAhead = mayWait && !keptForLocked(-1) && !heldLocked(w);
    // The order of the queue is the order of the dates: both are taken
    // under its lock.
    w.sequence = ++writeSequence;
    w.at = QDateTime::currentDateTime();
    admission.kept = keepLocked(std::move(w), rowDates);
    return admission;
}

WriteResult::State EventQueue::awaitResult(WriteResult& result, qint64 deadline,
                                           std::vector<int>* ids)
{
    QMutexLocker lock(&mutex);
    while (result.state == WriteResult::Pending) {
        const qint64 left = deadline - steadyClockMs();
        if (left <= 0)
            break;
        changed.wait(&mutex, ulong(left));
    }
    switch (result.state) {
    case WriteResult::Written:
        *ids = std::move(result.ids);
        return WriteResult::Written;
    case WriteResult::Lost:
        return WriteResult::Lost;
    case WriteResult::Pending:
    case WriteResult::Kept:
        break;
    }
    keptHandedBack = true;
    return WriteResult::Kept;
}

EventQueue::Next EventQueue::takeNext(bool wrote, int mostRows)
{
    Next taken;
    QMutexLocker lock(&mutex);
    // The first write that is not held for a deletion not yet settled; the
    // held ones keep their places.
    const auto next =
        std::find_if(kept.begin(), kept.end(), [](const EventWrite& k) { return !k.held; });
    // The database takes writes again after events were dropped: the log
    // records how many, and when. Drained, the record is first in line;
    // once the writer has written while writes still wait, it goes behind
    // them, so that stations that keep the queue from draining cannot keep
    // the record out of the log.
    if ((next == kept.end() || wrote) && !inFlight && dropped > 0) {
        taken.kind = Next::Dropped;
        taken.droppedCount = dropped;
        keepDropRecordLocked();
        return taken;
    }
    if (next == kept.end() || inFlight) {
        // Held writes wait on no statement: they do not keep the queue from
        // being drained.
        taken.drained = next == kept.end() && !inFlight;
        if (taken.drained && wrote && std::exchange(keptHandedBack, false))
            backPending = true;
        // What was handed back as kept is stored: the views may read it, at
        // most once a second while stations keep handing writes in behind
        // others.
        const qint64 now = steadyClockMs();
        taken.viewsMayRead = taken.drained && backPending && now - lastBackMs >= backIntervalMs;
        if (taken.viewsMayRead) {
            backPending = false;
            lastBackMs = now;
        }
        taken.sequence = writeSequence.load();
        return taken;
    }
    auto at = next;
    EventWrite first = takeLocked(at);
    if (ofDeletedStationLocked(first)) {
        releaseKeptLocked(first);
        settleLocked(first, WriteResult::Lost);
        changed.wakeAll();
        taken.kind = Next::Skipped;
        return taken;
    }
    const auto fly = [&](EventWrite&& w) {
        inFlightStations.push_back(w.station ? w.station->computerId : 0);
        taken.writes.push_back(std::move(w));
    };
    int rows = first.events();
    const qint64 transactionId = first.transactionId;
    // A cursor, and the record of dropped events, go alone: a record
    // refused for a while must hold back no other write.
    const bool batchable = mostRows > 1 && first.shape != EventWrite::HistoryCursor &&
                           first.shape != EventWrite::Dropped;
    fly(std::move(first));
    // The writes that follow it, held ones aside, up to mostRows rows: one
    // whose COMMIT had no answer only with the others of its transaction.
    while (batchable && at != kept.end() && rows < mostRows) {
        if (at->held) {
            ++at;
            continue;
        }
        if (at->shape == EventWrite::HistoryCursor || at->shape == EventWrite::Dropped ||
            at->transactionId != transactionId || rows + at->events() > mostRows)
            break;
        if (ofDeletedStationLocked(*at)) {
            leftQueueLocked(*at);
            settleLocked(*at, WriteResult::Lost);
            at = kept.erase(at);
            continue;
        }
        rows += at->events();
        fly(takeLocked(at));
    }
    inFlight = true;
    taken.kind = Next::Write;
    return taken;
}

void EventQueue::giveBack(EventWrite&& w, qint64 transactionId)
{
    std::vector<EventWrite> ws;
    ws.push_back(std::move(w));
    WriteAttempt kept;
    kept.passing = true;
    kept.transactionId = transactionId;
    std::vector<WriteAttempt> attempts{kept};
    land(std::move(ws), std::move(attempts));
}

void EventQueue::done(EventWrite&& w, bool written, std::vector<int> ids)
{
    std::vector<EventWrite> ws;
    ws.push_back(std::move(w));
    WriteAttempt attempt;
    attempt.written = written;
    attempt.ids = std::move(ids);
    std::vector<WriteAttempt> attempts;
    attempts.push_back(std::move(attempt));
    land(std::move(ws), std::move(attempts));
}

void EventQueue::land(std::vector<EventWrite>&& ws, std::vector<WriteAttempt>&& attempts)
{
    QMutexLocker lock(&mutex);
    inFlight = false;
    inFlightStations.clear();
    changed.wakeAll();
    // Those kept again go back to the head in their order: before the held
    // ones, which are other stations' writes.
    for (std::size_t i = ws.size(); i-- > 0;) {
        EventWrite& w = ws[i];
        WriteAttempt& a = attempts[i];
        if (!a.written && a.passing) {
            if (a.transactionId != 0)
                w.transactionId = a.transactionId;
            settleLocked(w, WriteResult::Kept);
            giveBackLocked(std::move(w));
            continue;
        }
        releaseKeptLocked(w);
        settleLocked(w, a.written ? WriteResult::Written : WriteResult::Lost, std::move(a.ids));
    }
}

int EventQueue::keptEvents() const
{
    QMutexLocker lock(&mutex);
    return keptEventCount;
}

qint64 EventQueue::keptBytesNow() const
{
    QMutexLocker lock(&mutex);
    return keptBytes;
}

int EventQueue::heldEvents() const
{
    QMutexLocker lock(&mutex);
    return heldEventCount;
}

int EventQueue::droppedEvents() const
{
    QMutexLocker lock(&mutex);
    return dropped;
}

void EventQueue::setKeptLimit(int events)
{
    QMutexLocker lock(&mutex);
    keptLimit = events;
}

EventQueue::Left EventQueue::left() const
{
    Left l;
    QMutexLocker lock(&mutex);
    const auto span = [&](const QDateTime& from, const QDateTime& until) {
        if (!l.first.isValid() || from < l.first)
            l.first = from;
        if (!l.last.isValid() || until > l.last)
            l.last = until;
    };
    for (const EventWrite& w : kept) {
        if (w.shape == EventWrite::Dropped) {
            l.events += w.dropped;
            l.dropped += w.dropped;
            span(w.at, w.droppedUntil);
            continue;
        }
        l.events += w.events();
        // Its COMMIT had no answer: the server may have stored it.
        if (w.transactionId != 0)
            l.unknown += w.events();
        if (w.held)
            l.held += w.events();
        if (w.dated())
            span(w.firstDate, w.lastDate);
        else
            span(w.at, w.at);
    }
    l.events += dropped;
    l.dropped += dropped;
    if (dropped > 0)
        span(droppedFrom, droppedUntil);
    return l;
}

bool EventQueue::waitWhileKeptFor(int station, qint64 deadline, const std::function<bool()>& goOn,
                                  const std::function<void()>& wake)
{
    QMutexLocker lock(&mutex);
    while (keptForLocked(station)) {
        const qint64 left = deadline - steadyClockMs();
        if (left <= 0 || !goOn())
            return false;
        lock.unlock();
        wake();
        lock.relock();
        changed.wait(&mutex, ulong(std::min<qint64>(left, 50)));
    }
    return true;
}

bool EventQueue::keptForLocked(int station) const
{
    // The writes held for a deletion not yet settled wait on no statement.
    if (station < 0)
        return inFlight ||
               std::any_of(kept.begin(), kept.end(), [](const EventWrite& w) { return !w.held; });
    if (inFlight && std::find(inFlightStations.begin(), inFlightStations.end(), station) !=
                        inFlightStations.end())
        return true;
    return std::any_of(kept.begin(), kept.end(), [&](const EventWrite& w) {
        return w.station && w.station->computerId == station;
    });
}

void EventQueue::settleLocked(EventWrite& w, WriteResult::State state, std::vector<int> ids)
{
    if (!w.result)
        return;
    w.result->state = state;
    w.result->ids = std::move(ids);
    w.result->settled.store(true, std::memory_order_release);
    w.result.reset();
    changed.wakeAll();
}

void EventQueue::tellRowDates(const EventWrite& w, RowDates* rowDates)
{
    if (!rowDates)
        return;
    rowDates->clear();
    if (w.shape != EventWrite::OneEvent && w.shape != EventWrite::EventSet)
        return;
    for (int parameter : w.parameters)
        rowDates->emplace_back(parameter, w.rowDate(parameter));
}

bool EventQueue::keepLocked(EventWrite&& w, RowDates* rowDates)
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
    if (w.dated())
        w.setOrderDates();
    const qint64 bytes = w.bytes();
    // The writes held for a deletion not yet settled do not fill the bound
    // of the kept ones, nor these theirs.
    w.held = heldLocked(w);
    const int count = w.held ? heldEventCount : keptEventCount;
    const qint64 size = w.held ? heldBytes : keptBytes;
    if (count + events > keptLimit || size + bytes > keptByteLimit) {
        if (dropped == 0)
            qCWarning(lcDatabase, "%d %s kept for the database: further ones are dropped", count,
                      count == 1 ? "event" : "events");
        dropped += events;
        const QDateTime from = w.dated() ? w.firstDate : w.at;
        const QDateTime until = w.dated() ? w.lastDate : w.at;
        if (!droppedFrom.isValid() || from < droppedFrom)
            droppedFrom = from;
        if (!droppedUntil.isValid() || until > droppedUntil)
            droppedUntil = until;
        return false;
    }
    countLocked(w);
    if (!w.dated()) {
        tellRowDates(w, rowDates);
        kept.push_back(std::move(w));
        return true;
    }
    StationOrder& o = order[w.station->computerId];
    // Taken by the writer already: an older-dated write can only follow it,
    // dated at it if it is at most one poll older (EventWrite::rowDate).
    if (o.newestTaken.isValid() && w.firstDate < o.newestTaken) {
        w.dateFloor = o.newestTaken;
        w.setOrderDates();
    }
    tellRowDates(w, rowDates);
    const QDateTime date = w.firstDate;
    const auto at = o.queued > 0 && date < o.newestQueued ? placeLocked(w) : kept.end();
    ++o.queued;
    if (!o.newestQueued.isValid() || w.lastDate > o.newestQueued)
        o.newestQueued = w.lastDate;
    kept.insert(at, std::move(w));
    return true;
}

std::deque<EventWrite>::iterator EventQueue::placeLocked(const EventWrite& w)
{
    // The station's waiting writes are in date order: the newer-dated ones
    // are the last of them, seldom far from the tail.
    const int compId = w.station->computerId;
    const QDateTime date = w.firstDate;
    auto at = kept.end();
    for (auto it = kept.end(); it != kept.begin();) {
        --it;
        if (!it->dated() || it->station->computerId != compId)
            continue;
        if (!(date < it->firstDate))
            break;
        at = it;
    }
    return at;
}

EventWrite EventQueue::takeLocked(std::deque<EventWrite>::iterator& at)
{
    EventWrite w = std::move(*at);
    at = kept.erase(at);
    if (w.dated()) {
        const auto it = order.find(w.station->computerId);
        if (it != order.end()) {
            StationOrder& o = it->second;
            if (!o.newestTaken.isValid() || w.lastDate > o.newestTaken)
                o.newestTaken = w.lastDate;
            if (--o.queued <= 0) {
                o.queued = 0;
                o.newestQueued = QDateTime();
            }
        }
    }
    return w;
}

void EventQueue::giveBackLocked(EventWrite&& w)
{
    // Its station's deletion began while it was being written, and its
    // outcome is not known.
    setHeldLocked(w, heldLocked(w));
    if (w.dated()) {
        StationOrder& o = order[w.station->computerId];
        ++o.queued;
        if (!o.newestQueued.isValid() || w.lastDate > o.newestQueued)
            o.newestQueued = w.lastDate;
    }
    kept.push_front(std::move(w));
}

void EventQueue::leftQueueLocked(const EventWrite& w)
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

void EventQueue::keepDropRecordLocked()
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
    countLocked(w);
    // Written after every kept write (held ones aside, which wait in
    // their places).
    kept.push_back(std::move(w));
}

void EventQueue::countLocked(const EventWrite& w)
{
    if (w.held) {
        heldEventCount += w.events();
        heldBytes += w.bytes();
    } else {
        keptEventCount += w.events();
        keptBytes += w.bytes();
    }
}

void EventQueue::releaseKeptLocked(const EventWrite& w)
{
    if (w.held) {
        heldEventCount -= w.events();
        heldBytes = std::max<qint64>(0, heldBytes - w.bytes());
    } else {
        keptEventCount -= w.events();
        keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
    }
}

void EventQueue::setHeldLocked(EventWrite& w, bool held)
{
    if (w.held == held)
        return;
    releaseKeptLocked(w);
    w.held = held;
    countLocked(w);
}

bool EventQueue::ofDeletedStationLocked(const EventWrite& w) const
{
    // A deleted station's late answers are not written; the event of its
    // deletion, which stays in the log, is.
    return w.station && w.type != DEL_COMP && deletedStations.count(w.station->computerId);
}

bool EventQueue::heldLocked(const EventWrite& w) const
{
    return w.station && w.type != DEL_COMP && heldStations.count(w.station->computerId);
}

void EventQueue::markDeleted(int compId)
{
    QMutexLocker lock(&mutex);
    deletedStations.insert(compId);
}

bool EventQueue::isDeleted(int compId) const
{
    QMutexLocker lock(&mutex);
    return deletedStations.count(compId) != 0;
}

bool EventQueue::skips(int compId, int type) const
{
    QMutexLocker lock(&mutex);
    return compId != 0 && type != DEL_COMP && deletedStations.count(compId) != 0;
}

void EventQueue::forgetStation(int compId)
{
    QMutexLocker lock(&mutex);
    forgetStationLocked(compId);
}

void EventQueue::forgetStationLocked(int compId)
{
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

void EventQueue::stationStored(int compId)
{
    QMutexLocker lock(&mutex);
    deletedStations.erase(compId);
}

void EventQueue::hold(int compId)
{
    QMutexLocker lock(&mutex);
    // Marked deleted by the deletion's statements: held instead, in one
    // step, so that the writer neither writes nor drops a write between.
    heldStations.insert(compId);
    deletedStations.erase(compId);
    for (EventWrite& w : kept)
        setHeldLocked(w, heldLocked(w));
}

bool EventQueue::settleHeld(int compId, bool deleted)
{
    QMutexLocker lock(&mutex);
    if (heldStations.erase(compId) == 0)
        return false;
    if (deleted) {
        forgetStationLocked(compId);
        return true;
    }
    for (EventWrite& w : kept)
        setHeldLocked(w, heldLocked(w));
    changed.wakeAll();
    return true;
}
