#pragma once

#include "obligations.h"

#include "database/sreportrecord.h"

#include <QVector>

#include <map>

// The checks of one station's log against its journal, one concern each.
namespace audit {

// The answers of a session's first poll come within this of its login;
// what comes later is a change.
constexpr qint64 firstPollMs = 500;

class StationAudit;

// Every CONNECT answers the login of a session and every DISCONNECT its end,
// one each; a session that the console took the login of has both. Returns
// what the log must or may hold, for the report's counts.
QVector<Obligation> checkConnections(StationAudit& a);

// Every ALARM and RESET answers a change of an alarm that a session was told
// (or found at its login), one each, with the cameras or volumes it names;
// each change that a console saw has its row.
QVector<Obligation> checkAlarms(StationAudit& a);

// Every error-log entry that a console was told of is in the log once per
// console, and every ERROR_LOG row is an entry of the station's log.
void checkErrorLog(StationAudit& a);

// Each console's rows are in date order: the station's rows by id split into
// at most as many runs in date order as there were consoles.
void checkOrder(StationAudit& a);

// No event is stored more often than there were consoles to write it.
void checkDuplicates(StationAudit& a);

// The spans in which the journals show the station unreachable, outage by
// outage, each with the least and the most time without connection that
// the report may count for it: the span from `begin` to `end` holds it.
struct OutageWindow
{
    qint64 begin = 0;
    qint64 end = 0;
    int outages = 0;   // the journals' outages in it
    qint64 downMs = 0; // the time the station was unreachable in them
    qint64 lowerMs = 0;
    qint64 upperMs = 0;
    QString what; // the outages, for a finding
};
QVector<OutageWindow> outageWindows(StationAudit& a, const QVector<Obligation>& connections);
// The report's time without connection in each window, against its bounds.
void compareOutages(StationAudit& a, const QVector<OutageWindow>& windows,
                    const QVector<qint64>& reportMs);

// The report's problems of each kind against what the obligations allow:
// at least as many as the owed rows start, at most as many as every row
// that the log may hold would start.
void compareReportCounts(StationAudit& a, const QVector<Obligation>& connections,
                         const QVector<Obligation>& alarms, const sReportRecord& record);

} // namespace audit
