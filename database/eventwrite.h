#pragma once

#include "connection/sresponse.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class TConnection;

// How a station's event is dated. What a poll's answers bring (the batch's
// own event, the alarms and resets it found) is dated by that poll. Everything
// else (a connection, a refused login, a disconnection, an operator's action,
// an answer outside the poll count) is dated when it is written, even when it
// carries a snapshot. An answer's own event time wins over both.
enum class EventDating
{
    Now,
    ByLastPoll,
};

// The date of an event's row, for the writer, the queue's placement and the
// live view alike: the answer's own event time (its last item's), else when
// the event happened as its caller knows it (when), else the poll of
// pollTimeText for an event with a snapshot (stateId not 0), else at, the
// moment it was handed in. answer and when may be null.
QDateTime eventDate(const sResponse* answer, const QDateTime& when, const QString& pollTimeText,
                    int stateId, const QDateTime& at);

// How far the queue may date a station's event later than its own date, so
// that it is not stored before a newer one already written: one poll
// (TConnection::tickMs * TConnection::tickLimit). Beyond that the event keeps
// its own date, and the readers' order (date, then id) places it.
constexpr qint64 eventRedateBoundMs = 20000;

// What the event writers take from a station, copied once per write.
struct EventStation
{
    int computerId = 0;
    QString name;
    TQueryResponses parameters;
    // "dd.MM.yyyy hh:mm:ss": the poll that dates an event with a snapshot.
    // Empty before the first poll ended, and for an event dated when written.
    QString lastPollTimeText;
    // Set: when the event happened, as its caller knows it (a connection
    // dated by its login); wins over the poll and the clock. An answer's own
    // event time still wins over it.
    QDateTime when;

    static EventStation of(const TConnection& station, EventDating dating);
};

// What the thread that submitted a write learns of it, under the writer's
// lock.
struct WriteResult
{
    enum State
    {
        Pending,
        Written,
        Kept, // refused for a passing reason: written later
        Lost
    } state = Pending;
    std::vector<int> ids;
    // Set once state is no longer Pending, for a submitter that looks
    // without the lock.
    std::atomic<bool> settled{false};
};

// One attempt of a write.
struct WriteAttempt
{
    bool written = false;
    bool passing = false;     // refused for a reason that passes: kept
    qint64 transactionId = 0; // of a COMMIT without an answer
    std::vector<int> ids;
};

// An event write as it happened, from which its batch is built when it
// is written: the station as it was, the moment, the state ids taken.
struct EventWrite
{
    enum Shape
    {
        OneEvent,
        EventSet,
        ErrorLog,
        HistoryCursor, // a station's error-log cursor (cursor), written in turn
        // The system event that records events dropped beyond the queue's
        // bound: how many (dropped), from at until droppedUntil.
        Dropped
    } shape = OneEvent;
    int type = 0;
    std::optional<EventStation> station; // none: the monitoring system
    std::set<int> parameters;
    int stateId = 0;       // what the rows point to
    bool snapshot = false; // a snapshot of all present parameters, id stateId
    // The volume or camera snapshot of an alarm written without one.
    int alarmSnapshotId = 0;
    std::set<int> alarmSnapshotCodes;
    sResponse entries;   // ErrorLog
    QDateTime at;        // when it happened
    unsigned cursor = 0; // HistoryCursor
    int dropped = 0;     // Dropped
    QDateTime droppedUntil;
    quint64 sequence = 0;
    // Counted among the writes held for a deletion not yet settled, not
    // among the kept ones (EventQueue).
    bool held = false;
    // The transaction of an attempt whose COMMIT had no answer (0:
    // none): asked after the reopen whether it was committed.
    qint64 transactionId = 0;
    // Shared with the submitting thread while it waits for the outcome.
    std::shared_ptr<WriteResult> result;
    // The newest date that the writer had taken of the station when the
    // write was kept: a row dated before it, by at most eventRedateBoundMs,
    // is dated at it (EventQueue).
    QDateTime dateFloor;
    // The date of the write's row for parameter (eventDate, and dateFloor).
    QDateTime rowDate(int parameter) const;
    // The earliest and the latest of its rows' dates, by which the queue
    // keeps each station's events in order; set by setOrderDates.
    QDateTime firstDate;
    QDateTime lastDate;
    void setOrderDates();
    // Whether the queue keeps the write in its station's date order: an
    // event of a station. An error-log entry is dated by the station's own
    // log, and the cursor follows the entries it moves past.
    bool dated() const { return station && (shape == OneEvent || shape == EventSet); }
    int events() const;
    qint64 bytes() const;
};
