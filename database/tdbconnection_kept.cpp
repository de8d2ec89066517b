// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots, and written when it takes writes
// again, before any newer one.
#include "database/cconnectioncheckerworker.h"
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

bool TDBConnection::guiThreadMustNotWait() const
{
    // At the close the kept events are worth the wait of a few seconds.
    return writesRefused.load() && !closing.load() && onGuiThread();
}

void TDBConnection::writeKeptAtClose()
{
    if (usable())
        writeKept(closingWriteMs);
    if (const int left = keptEvents())
        qCWarning(lcDatabase, "%d kept events not written at the close", left);
    closedWriteDone = true;
}

bool TDBConnection::takeStatementLock(const Frame& frame)
{
    if (!frame.guarded || !onGuiThread()) {
        dbMutex.lock();
        return true;
    }
    // Another thread may hold the lock while its statement waits for the
    // database; once a write was refused the GUI thread stops waiting.
    while (!dbMutex.tryLock(20)) {
        if (guiThreadMustNotWait() || !usable())
            return false;
    }
    return true;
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
    for (;;) {
        if (!usable() || !dialect() || (limitMs >= 0 && clock.hasExpired(limitMs)) ||
            (limitMs < 0 && closing))
            return;
        EventWrite w;
        {
            QMutexLocker lock(&keptMutex);
            if (kept.empty() || keptInFlight) {
                if (kept.empty() && droppedEvents > 0 && !keptInFlight) {
                    const int dropped = std::exchange(droppedEvents, 0);
                    lock.unlock();
                    emit error(tr("#DB_EVENTS_DROPPED_%1#").arg(dropped));
                }
                return;
            }
            w = std::move(kept.front());
            kept.pop_front();
            keptInFlight = true;
        }
        bool written = false;
        bool passing = false;
        std::vector<int> ids = writeBatch(writeStatements(w), whatOf(w), &written, &passing);
        QMutexLocker lock(&keptMutex);
        keptInFlight = false;
        if (!written && passing) {
            // Still refused: first in line for the next attempt.
            kept.push_front(std::move(w));
            return;
        }
        // Written, or refused for its own content (told, and dropped).
        keptEventCount -= w.events();
        keptBytes = std::max<qint64>(0, keptBytes - w.bytes());
    }
}
