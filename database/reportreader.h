#pragma once

#include "database/sreportrecord.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <vector>

class DbSession;
class ReportStatements;
class TConnection;

// A station of a report, copied when the report starts: the station itself
// may be deleted while the report is built.
struct ReportStation
{
    QString name;
    int computerId = 0;
    bool present = false; // false: no station, an empty record

    static ReportStation of(const TConnection* station);
};

// The availability report's reads: each station's events read from the log
// and replayed into its record (ReportReplay); TDBConnection's loadReport and
// loadReportPart.
class ReportReader
{
public:
    explicit ReportReader(DbSession& session);

    bool loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                    const QDateTime& to, std::vector<sReportRecord>& out);
    // The records of stations[next], stations[next + 1], ... over [from, to],
    // the same replay as loadReport's, for a thread that builds a report
    // aside (ReportBuilder): one operation in one read transaction that sees
    // one state of the log, holding the statement lock only while it lasts.
    // Stations are replayed until sliceMs have passed (one at least) or
    // cancel is set; each record is appended to out and next advanced. The
    // connection is asked whether it answers before the first station, as
    // before any operator's action. False, told, as loadReport.
    bool loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                        const QDateTime& from, const QDateTime& to, int sliceMs,
                        const std::atomic<bool>& cancel, std::vector<sReportRecord>& out);

private:
    // The replay of one station's events into record (its name set), the
    // statements run through statements. Throws dberror.
    void replayStation(ReportStatements& statements, const ReportStation& station,
                       const QDateTime& from, const QDateTime& to, sReportRecord& record);

    DbSession& session;
};
