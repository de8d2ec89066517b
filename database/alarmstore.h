#pragma once

#include "connection/sresponse.h"
#include "database/dbframe.h"

#include <QDateTime>

#include <optional>
#include <set>
#include <vector>

class DbSession;
class TConnection;

// The stored alarm states of the stations, the operator's confirmations, and
// the dates of a station's newest events (TDBConnection's operations of the
// same names).
class AlarmStore
{
public:
    explicit AlarmStore(DbSession& session);

    std::set<int> alarmedParameters(int comp_id, int mode);
    std::vector<sResponseItem> alarmStateSnapshots(int comp_id, int code);
    void loadAlarmState(TConnection* station, bool clearPresent);
    bool confirmComputerAlarms(int comp_id);
    bool confirmEvent(int event_id);
    bool isLastEventAlarm(int comp_id, int code);
    QDateTime lastEventDate(int comp_id);
    QDateTime lastErrorLogDate(int comp_id);
    std::optional<QDateTime> oldestEventDate();

private:
    // The frame of the reads of event dates, which share what they tell.
    static OperationFrame eventDatesFrame();

    DbSession& session;
};
