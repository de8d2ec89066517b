#pragma once

#include "database/sreportrecord.h"

#include <QDateTime>

#include <set>
#include <utility>
#include <vector>

// One event row of a report query: its date (a wall-clock value), its type
// and the problem it starts or ends.
struct ReportEvent
{
    QDateTime date;
    int type = 0;
    int key = 0;
};

// The problem an event starts or ends: its answer code, a camera error for a
// camera value of 1 or 2, no connection for every connection and
// disconnection.
int problemKey(int type, int code, int value);

// Whether a configuration state is one under monitoring (added, changed).
bool isMonitoredState(int s);

// The spans of which the log knows nothing (their events were dropped
// unwritten), merged and in order, as wall-clock values.
using UnrecordedSpans = std::vector<std::pair<QDateTime, QDateTime>>;

// The replay of one station's events into its report record, with no
// database in it: fed with the station's state at the start, the events that
// left problems open then, the spans of which the log knows nothing, and the
// events of the period, in order. Times are wall-clock values; unset times
// are invalid QDateTimes.
class ReportReplay
{
public:
    ReportReplay(int state, const QDateTime& since);

    int state() const { return s; }
    const QDateTime& since() const { return t; }

    // The problems still open at the start of the period, from the events of
    // the current configuration stretch up to from; nothing is counted.
    void openAtStart(const ReportEvent& e);
    // The period [from, to] starts: the current stretch and an open
    // emergency are counted from here; the spans that reach into it are
    // taken in turn with its events.
    void startPeriod(const QDateTime& from, const QDateTime& to, const UnrecordedSpans& spans,
                     sReportRecord& r);
    // An event of the period, in date order.
    void periodEvent(const ReportEvent& e, sReportRecord& r);
    void endPeriod(const QDateTime& to, sReportRecord& r);

private:
    // A span of which the log knows nothing begins or ends: it counts
    // neither as work nor as an emergency; what was open before it stays
    // open after it.
    void unrecordedBegins(const QDateTime& at, sReportRecord& r);
    void unrecordedEnds(const QDateTime& at);
    // Inside an unrecorded span time passes uncounted.
    void skipTo(const QDateTime& at);
    // The ends of the spans up to date.
    void edgesUntil(const QDateTime& date, sReportRecord& r);
    void event(const ReportEvent& e, sReportRecord& r);
    void open(const ReportEvent& e);
    void close(int key);
    void endRepair(const QDateTime& end, sReportRecord& r);
    // The repair under way up to end, the unrecorded spans within it left
    // out.
    sDuration repairUntil(const QDateTime& end) const;
    static void longest(const sDuration& d, sReportRecord& r);

    int s;                    // configuration state: 1 or 2 monitored, 8 not
    QDateTime t;              // start of the current stretch of s
    std::set<int> problems;   // open problem keys
    QDateTime emergencyStart; // set while problems is not empty
    QDateTime repairStart;    // first confirmation of the current emergency,
                              // or the end of the last unrecorded span since
    sDuration repairBefore;   // the repair's time before that span
    bool unrecorded = false;  // inside a span of which the log knows nothing
    // The ends of the spans within the period, in order: date, whether a
    // span begins; and the next one to take.
    std::vector<std::pair<QDateTime, bool>> edges;
    std::size_t nextEdge = 0;
};
