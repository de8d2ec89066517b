#pragma once

#include "database/eventwrite.h"
#include "database/sqldialect.h"

#include <QDateTime>
#include <QVector>

#include <set>
#include <vector>

class DbSession;
class StateIds;

// The statements of the event writes: an event write as it happened (the
// station as it was, the moment, the state ids it took) and, when it is
// written, its batch in the session's dialect: the event rows, their state
// snapshot and alarm-state updates, or the rows of error-log entries.
class EventStatements
{
public:
    EventStatements(const DbSession& session, StateIds& stateIds);

    // A new snapshot: its inserts (none when no row was written) and its id.
    struct SnapshotText
    {
        QVector<SqlStatement> statements;
        int stateId = 0;
    };

    // The write of one event; *stateId 0 asks for a new snapshot where the
    // type calls for one (types 0 and 4) and then receives its id.
    EventWrite oneEventWrite(int type, const EventStation* station, int parameter, int* stateId);
    // The write of one event per parameter number; *stateId 0 asks for a new
    // snapshot of all present parameters, whatever the type.
    EventWrite eventSetWrite(int type, const EventStation& station, const std::set<int>& parameters,
                             int* stateId);
    // The batch of a write, before the dialect composes it.
    QVector<SqlStatement> writeStatements(const EventWrite& w);
    // One batch of several writes (event sets, single events, error-log
    // entries; no cursor), before the dialect composes it: their snapshots,
    // then their event and error-log rows in multi-row inserts (split as the
    // backend needs) in the order of the writes, so that the ids come in
    // that order (read only when a submitter waits for its own), then their
    // alarm-state updates, the last state of each alarm row alone.
    QVector<SqlStatement> batchStatements(const std::vector<EventWrite>& writes);
    // The rows of error-log entries; an entry without a readable time is
    // dated now.
    QVector<SqlStatement> errorLogRows(const EventStation& station, const sResponse& entries,
                                       const QDateTime& now) const;

private:
    QVector<SqlStatement> eventRows(const EventWrite& w, int stateId, int alarmSnapshotId) const;
    SnapshotText snapshotText(const EventStation& station, const std::set<int>& codes,
                              int stateId) const;
    // The rows of a write, of a snapshot and of error-log entries, added to
    // an insert.
    void addEventRows(const EventWrite& w, int stateId, MultiRowInsert& insert) const;
    static void addSnapshotRows(const EventStation& station, const std::set<int>& codes,
                                int stateId, MultiRowInsert& insert);
    static void addErrorLogRows(const EventStation& station, const sResponse& entries,
                                const QDateTime& now, MultiRowInsert& insert);
    // The volume or camera snapshot of an alarm written without one.
    void takeAlarmSnapshotId(EventWrite& w);

    const DbSession& session;
    StateIds& stateIds;
};
