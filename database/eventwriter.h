#pragma once

#include "database/eventwrite.h"

#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <vector>

class TDBConnection;

// The queue of event writes and its one writer. Every event write (and a
// station's error-log cursor) joins one queue, and only the writer (the
// connection's checker thread) runs them, from its head. The queue holds the
// order in which they were submitted, except that a station's event goes
// before the newer-dated events of the same station still waiting, so that
// each station's events are stored in date order, by id (an event dated by
// its poll is handed in after events that its poll's answers brought). A
// write that the database cannot take now stays kept, with its date and
// snapshot, and is written in turn when it takes writes again, before any
// newer one. The queue's lock may be taken under the statement lock, never
// the reverse.
class EventWriter
{
public:
    // What became of a submitted write by the time its submitter goes on.
    enum class Outcome
    {
        Written,
        Kept,
        Lost
    };

    explicit EventWriter(TDBConnection& connection);

    // Queues the write for the writer and waits for it a moment: at most
    // submitWait, and only when nothing is ahead of it in the queue and the
    // database answers; the writer never waits for itself. ids: the new
    // event ids when written.
    Outcome submit(EventWrite&& w, std::vector<int>* ids);
    // How long a submitting thread waits for its write.
    void setSubmitWait(int ms) { submitWait = ms; }

    // The events kept, waiting to be written.
    int keptEvents() const;
    // The most events kept (and a bound of their size); beyond it new ones
    // are dropped, and the operator is told once how many when the database
    // takes writes again.
    void setKeptLimit(int events);
    // The events dropped beyond the bound and not yet recorded in the log.
    int droppedEvents() const;

    // The writer: writes the kept writes, oldest first, while the database
    // takes them; atClose: also while the connection is closing.
    void writeWhileTaken(bool atClose);
    // The closing write: what is still kept (the session end among it) is
    // written for as long as the database answers and takes it, within the
    // close's time (TDBConnection::closingMs).
    void writeAtClose();
    // After the close: names what is left unwritten (how many events, the
    // span of their dates, those whose COMMIT had no answer) on standard
    // error and in the trace; nothing when all was written.
    void tellLeftAtClose();
    bool closedWriteDone() const { return closedWritten.load(); }

    // For an operator's action on a station: waits until none of its kept
    // events is left, at most until deadline (steady ms); -1: any station.
    bool writtenFor(int station, qint64 deadline);

    // A station's deletion is under way, under the statement lock: no write
    // of it is made from now on.
    void markDeleted(int compId);
    // Whether the station is deleted (its writes are not made).
    bool isDeleted(int compId) const;
    // Whether a write of this type for the station is not to be made: the
    // station is deleted, and it is not the event of its deletion.
    bool skips(int compId, int type) const;
    // A station is deleted: its kept writes are dropped, and no later write
    // of it is made. Its comp_id stored again (a new station) ends that.
    void forgetStation(int compId);
    void stationStored(int compId);
    // A station's deletion whose outcome is not known yet: its writes are
    // held in the queue, neither written nor dropped, until it is settled
    // (deleted: forgotten; not deleted: written in turn).
    void hold(int compId);
    void settleHeld(int compId, bool deleted);

private:
    // Under mutex: keeps a write in order, unless the bound is reached.
    bool keepLocked(EventWrite&& w);
    // Under mutex: tells the waiting submitter, if any.
    void settleLocked(EventWrite& w, WriteResult::State state, std::vector<int> ids = {});
    // Under mutex: a kept write leaves the counts (written or dropped).
    void releaseKeptLocked(const EventWrite& w);
    // Under mutex: a write of a deleted station (not its deletion event).
    bool ofDeletedStationLocked(const EventWrite& w) const;
    // Under mutex: whether a kept write of the station waits (-1: any).
    bool keptForLocked(int station) const;
    // Under mutex: a write of a station whose deletion is not settled.
    bool heldLocked(const EventWrite& w) const;
    // Under mutex: where a dated write goes in the queue (see the class).
    std::deque<EventWrite>::iterator placeLocked(const EventWrite& w);
    // Under mutex: the writer takes the head of the queue, or gives it
    // back, or a kept write leaves the queue unwritten.
    EventWrite takeLocked(std::deque<EventWrite>::iterator at);
    void giveBackLocked(EventWrite&& w);
    void leftQueueLocked(const EventWrite& w);
    // Under mutex, at the first drain after events were dropped: the system
    // event that records how many were dropped and the span of their dates,
    // first in line.
    void keepDropRecordLocked();

    TDBConnection& connection;
    mutable QMutex mutex;
    // Signalled under mutex whenever a kept write has been written or given
    // up.
    QWaitCondition changed;
    int inFlightStation = 0; // the comp_id of the write in flight
    // Stations deleted in this run: no write of theirs is made any more.
    std::set<int> deletedStations; // under mutex
    // Stations whose deletion's outcome is not known yet (hold).
    std::set<int> heldStations;  // under mutex
    std::deque<EventWrite> kept; // in the order described above
    bool inFlight = false;       // the oldest kept write is being written
    int keptEventCount = 0;
    qint64 keptBytes = 0;
    int keptLimit = 100000;
    static constexpr qint64 keptByteLimit = qint64(256) << 20;
    int dropped = 0;
    QDateTime droppedFrom; // the dates of the first and last dropped events
    QDateTime droppedUntil;
    // The dated writes of each station waiting in the queue, the newest of
    // their dates, and the newest date that the writer has taken of the
    // station: a write dated before it cannot go before it any more, and is
    // dated at it.
    struct StationOrder
    {
        int queued = 0;
        QDateTime newestQueued;
        QDateTime newestTaken;
    };
    std::map<int, StationOrder> order; // under mutex
    // A write was handed back as kept since the queue last drained: the
    // views read the log again when it does (databaseBack).
    bool keptHandedBack = false; // under mutex
    // Stored since: databaseBack is due (under mutex), and when it was last
    // emitted (steady ms).
    bool backPending = false;
    qint64 lastBackMs = 0;
    static constexpr qint64 backIntervalMs = 1000;
    std::atomic<quint64> writeSequence{0};
    // How long a submitter that waits, and the writer after it has written
    // all, look for the answer or for a new write before they sleep: the
    // hand-off of one write then costs no wake-up of either thread.
    static constexpr std::chrono::microseconds handOffSpin{300};
    int submitWait;
    std::atomic<bool> closedWritten{false};
};
