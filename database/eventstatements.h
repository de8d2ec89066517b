#pragma once

#include "database/eventwrite.h"
#include "database/sqldialect.h"

#include <QDateTime>
#include <QVector>

#include <set>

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
    // The rows of error-log entries; an entry without a readable time is
    // dated now.
    QVector<SqlStatement> errorLogRows(const EventStation& station, const sResponse& entries,
                                       const QDateTime& now) const;

private:
    QVector<SqlStatement> eventRows(const EventWrite& w, int stateId, int alarmSnapshotId) const;
    SnapshotText snapshotText(const EventStation& station, const std::set<int>& codes,
                              int stateId) const;
    // The volume or camera snapshot of an alarm written without one.
    void takeAlarmSnapshotId(EventWrite& w);

    const DbSession& session;
    StateIds& stateIds;
};
