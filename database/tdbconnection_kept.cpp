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
                releaseKeptLocked(w);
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
        releaseKeptLocked(w);
    }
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
