#pragma once

#include "database/eventwrite.h"

#include <QDateTime>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

// The queue of event writes, with no database in it: the writes kept in the
// order in which they were submitted, except that a station's event goes
// before the newer-dated events of the same station still waiting, so that
// each station's events are stored in date order, by id (an event dated by
// its poll is handed in after events that its poll's answers brought; an
// answer's own event time dates it too). It
// bounds what it keeps, counts and dates what it drops beyond the bound, holds
// the writes of a station whose deletion is not settled, and leaves out those
// of a deleted one. One writer takes its writes from the head. Its lock may be
// taken under the statement lock, never the reverse.
class EventQueue
{
public:
    // A write handed in: whether it was kept (not dropped beyond the bound,
    // nor of a deleted station), and whether nothing is ahead of it, so that
    // its submitter may wait for it a moment.
    struct Admission
    {
        bool kept = false;
        bool nothingAhead = false;
    };
    // The dates of a kept write's rows, by parameter, as they are stored.
    using RowDates = std::vector<std::pair<int, QDateTime>>;
    // Keeps the write in order, stamped with its sequence and the moment it
    // happened (both taken under the queue's lock), and gives its rows'
    // dates (rowDates, unless null). mayWait: the submitter would wait for a
    // database that answers.
    Admission admit(EventWrite&& w, bool mayWait, RowDates* rowDates = nullptr);
    // Waits until the write of result is settled, at most until deadline
    // (steady ms); its state then. A write still kept is noted as handed back
    // kept (viewsMayRead).
    WriteResult::State awaitResult(WriteResult& result, qint64 deadline, std::vector<int>* ids);

    // What the writer takes next.
    struct Next
    {
        enum Kind
        {
            Write,   // writes: the oldest write not held, and those that follow
                     // it in one batch
            Dropped, // events were dropped: their record is first in line now
            Skipped, // a deleted station's write left the queue unwritten
            None     // nothing to write now
        } kind = None;
        std::vector<EventWrite> writes;
        int droppedCount = 0; // Dropped
        // None: the queue is drained (held writes aside), and whether what
        // was handed back as kept is stored now, for the views to read
        // (at most once a second); the sequence seen.
        bool drained = false;
        bool viewsMayRead = false;
        quint64 sequence = 0;
    };
    // wrote: the writer has written since it last found nothing to write.
    // mostRows: the most event rows of one batch; the writes of a COMMIT
    // without an answer are taken together again, and a cursor alone.
    Next takeNext(bool wrote, int mostRows = 1);
    // The writer's attempt of what it took: kept again (refused for a
    // passing reason, or its COMMIT had no answer: first in line again,
    // transactionId looked up on the next attempt), or done (written, or
    // refused for its own content). land: each write of a batch as its
    // attempt says (passing and not written: kept again, in its order).
    void giveBack(EventWrite&& w, qint64 transactionId);
    void done(EventWrite&& w, bool written, std::vector<int> ids);
    void land(std::vector<EventWrite>&& ws, std::vector<WriteAttempt>&& attempts);
    // The sequence of the newest write handed in.
    quint64 sequence() const { return writeSequence.load(); }

    // The events kept, waiting to be written; the held ones are not among
    // them.
    int keptEvents() const;
    // The events held for a deletion not yet settled.
    int heldEvents() const;
    // The size of the kept writes by EventWrite::bytes.
    qint64 keptBytesNow() const;
    // The most events kept (and a bound of their size); beyond it new ones
    // are dropped, and recorded when the writer drains the queue. The held
    // writes have a bound of their own, as large.
    void setKeptLimit(int events);
    // The events dropped beyond the bound and not yet recorded in the log.
    int droppedEvents() const;

    // What is left unwritten: how many events, the span of their dates,
    // those whose COMMIT had no answer, those held for a deletion not yet
    // settled, and those dropped beyond the bound (a record of dropped events
    // not yet written counts as the events it stands for).
    struct Left
    {
        int events = 0;
        int unknown = 0;
        int held = 0;
        int dropped = 0;
        QDateTime first;
        QDateTime last;
    };
    Left left() const;

    // Waits while a kept write of the station (-1: any station, held writes
    // aside) is left, at most until deadline (steady ms), while goOn() holds;
    // wake() is called before each pause. True when none is left.
    bool waitWhileKeptFor(int station, qint64 deadline, const std::function<bool()>& goOn,
                          const std::function<void()>& wake);

    // A station's deletion is under way, under the statement lock: no write
    // of it is made from now on.
    void markDeleted(int compId);
    bool isDeleted(int compId) const;
    // Whether a write of this type for the station is not to be made: the
    // station is deleted, and it is not the event of its deletion.
    bool skips(int compId, int type) const;
    // A station is deleted: its kept writes are dropped, and no later write
    // of it is made. Its comp_id stored again (a new station) ends that.
    void forgetStation(int compId);
    void stationStored(int compId);
    // A station's deletion whose outcome is not known yet: its writes are
    // held, neither written nor dropped (hold). Once it is known (settleHeld):
    // deleted, they are dropped and no later write of it is made; not
    // deleted, they are written in turn. False when the station was not held.
    void hold(int compId);
    bool settleHeld(int compId, bool deleted);

private:
    // Under mutex: tells the waiting submitter, if any.
    void settleLocked(EventWrite& w, WriteResult::State state, std::vector<int> ids = {});
    // Under mutex: keeps a write in order, unless the bound is reached.
    bool keepLocked(EventWrite&& w, RowDates* rowDates);
    static void tellRowDates(const EventWrite& w, RowDates* rowDates);
    // Under mutex: a write joins the counts of the kept or of the held
    // writes (as w.held says), or leaves them (written or dropped).
    void countLocked(const EventWrite& w);
    void releaseKeptLocked(const EventWrite& w);
    // Under mutex: a write of a station held or no longer held moves between
    // the counts.
    void setHeldLocked(EventWrite& w, bool held);
    // Under mutex: forgetStation.
    void forgetStationLocked(int compId);
    // Under mutex: a write of a deleted station (not its deletion event).
    bool ofDeletedStationLocked(const EventWrite& w) const;
    // Under mutex: whether a kept write of the station waits (-1: any).
    bool keptForLocked(int station) const;
    // Under mutex: a write of a station whose deletion is not settled.
    bool heldLocked(const EventWrite& w) const;
    // Under mutex: where a dated write goes in the queue (see the class).
    std::deque<EventWrite>::iterator placeLocked(const EventWrite& w);
    // Under mutex: the writer takes a write, or gives it back, or a kept
    // write leaves the queue unwritten.
    // takeLocked leaves at at the write that followed.
    EventWrite takeLocked(std::deque<EventWrite>::iterator& at);
    void giveBackLocked(EventWrite&& w);
    void leftQueueLocked(const EventWrite& w);
    // Under mutex, once the database takes writes again after events were
    // dropped: the system event that records how many were dropped and the
    // span of their dates, behind the writes that wait.
    void keepDropRecordLocked();

    mutable QMutex mutex;
    // Signalled under mutex whenever a kept write has been written or given
    // up.
    QWaitCondition changed;
    std::vector<int> inFlightStations; // the comp_ids of the writes in flight
    // Stations deleted in this run: no write of theirs is made any more.
    std::set<int> deletedStations;
    // Stations whose deletion's outcome is not known yet (hold).
    std::set<int> heldStations;
    std::deque<EventWrite> kept; // in the order described above
    bool inFlight = false;       // the oldest kept writes are being written
    int keptEventCount = 0;      // the held writes aside
    qint64 keptBytes = 0;
    int heldEventCount = 0;
    qint64 heldBytes = 0;
    int keptLimit = 100000;
    static constexpr qint64 keptByteLimit = qint64(256) << 20;
    int dropped = 0;
    QDateTime droppedFrom; // the dates of the first and last dropped events
    QDateTime droppedUntil;
    // The dated writes of each station waiting in the queue, the newest of
    // their dates, and the newest date that the writer has taken of the
    // station: a write dated before it cannot go before it any more, and is
    // dated at it when that is at most one poll later (a clock set back
    // further leaves it its own date).
    struct StationOrder
    {
        int queued = 0;
        QDateTime newestQueued;
        QDateTime newestTaken;
    };
    std::map<int, StationOrder> order;
    // A write was handed back as kept since the queue last drained: the
    // views read the log again when it does.
    bool keptHandedBack = false;
    // Stored since: the views' reading is due, and when it was last told
    // (steady ms).
    bool backPending = false;
    qint64 lastBackMs = 0;
    static constexpr qint64 backIntervalMs = 1000;
    std::atomic<quint64> writeSequence{0};
};
