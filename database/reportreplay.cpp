/*
 * Replays one station's events in date order into a report record, counting monitored time,
 * emergency time, problem counts and the longest repair. The reader drives it in a fixed order:
 * the constructor takes the state at the start, openAtStart rebuilds the problems already open,
 * startPeriod turns the unrecorded spans into ordered edges, periodEvent interleaves those edges
 * with each event, and endPeriod closes what is still running. The set of open problem keys drives
 * the emergency clock, and a confirmation starts the repair clock. Inside an unrecorded span every
 * running clock is pushed forward instead of counted.
 */
#include "database/reportreplay.h"

#include "connection/responsecodes.h"
#include "database/eventtype.h"

#include <algorithm>

bool isMonitoredState(int s)
{
    return s == ADD_COMP || s == CONFIG_COMP;
}

int problemKey(int type, int code, int value)
{
    // Both connection kinds map to one key, so a connect closes what a disconnection opened,
    // whatever code and value the row carried.
    if (type == CONNECT || type == DISCONNECT)
        return ProblemNoConnection;
    // Only camera values 1 and 2 get the camera-error key; other camera values keep the plain
    // code, and close() clears that code together with the error.
    if (code == CodeCameras && (value == 1 || value == 2))
        return ProblemCameraError;
    return code;
}

ReportReplay::ReportReplay(int state, const QDateTime& since)
    : s(state)
    , t(since)
{
}

void ReportReplay::openAtStart(const ReportEvent& e)
{
    if (e.type == ALARM || e.type == DISCONNECT)
        open(e);
    else if (e.type == CONNECT || e.type == RESET_ALARM) {
        // Nothing is counted before the period; an emptied set only clears the emergency start,
        // which startPeriod would otherwise move to from.
        close(e.key);
        if (problems.empty())
            emergencyStart = QDateTime();
    }
}

void ReportReplay::startPeriod(const QDateTime& from, const QDateTime& to,
                               const UnrecordedSpans& spans, sReportRecord& r)
{
    t = from;
    // An emergency already open is counted from the period's first moment, not from when it began.
    if (emergencyStart.isValid())
        emergencyStart = from;
    repairStart = QDateTime();
    repairBefore = sDuration();
    // The ends of the spans of which the log knows nothing, within the
    // period, taken in turn with its events.
    edges.clear();
    nextEdge = 0;
    for (const auto& [begins, ends] : spans) {
        // A span that begins before from is clipped to from. A span running past to gets no end
        // edge, so endPeriod's skipTo moves the clocks to to and nothing after its start is
        // counted.
        if (ends <= from || begins > to)
            continue;
        edges.emplace_back(std::max(begins, from), true);
        if (ends <= to)
            edges.emplace_back(ends, false);
    }
    // Edges at from itself are taken at once, so a span covering the start stops counting from the
    // first moment.
    edgesUntil(from, r);
}

void ReportReplay::periodEvent(const ReportEvent& e, sReportRecord& r)
{
    edgesUntil(e.date, r);
    event(e, r);
}

void ReportReplay::edgesUntil(const QDateTime& date, sReportRecord& r)
{
    // An edge at the event's own date is taken before the event: a span ending at 10:00 resumes
    // the clocks, then the 10:00 event applies.
    for (; nextEdge < edges.size() && edges[nextEdge].first <= date; ++nextEdge) {
        if (edges[nextEdge].second)
            unrecordedBegins(edges[nextEdge].first, r);
        else
            unrecordedEnds(edges[nextEdge].first);
    }
}

void ReportReplay::unrecordedBegins(const QDateTime& at, sReportRecord& r)
{
    // A begin while already inside a span is ignored, so its time is not counted twice.
    if (unrecorded)
        return;
    // Example: the stretch starts at 08:00 and a span begins at 09:30, so 1 h 30 min of work is
    // added.
    if (isMonitoredState(s) && t < at)
        r.work.add(durationBetween(at, t));
    if (isMonitoredState(s) && !problems.empty() && emergencyStart.isValid() && emergencyStart < at)
        r.emergency.add(durationBetween(at, emergencyStart));
    // So does the repair under way: what it lasted up to here is kept.
    if (!problems.empty() && repairStart.isValid() && repairStart < at)
        repairBefore.add(durationBetween(at, repairStart));
    unrecorded = true;
    skipTo(at);
}

void ReportReplay::unrecordedEnds(const QDateTime& at)
{
    skipTo(at);
    unrecorded = false;
}

void ReportReplay::skipTo(const QDateTime& at)
{
    if (!unrecorded)
        return;
    t = at;
    if (emergencyStart.isValid())
        emergencyStart = at;
    if (repairStart.isValid())
        repairStart = at;
}

void ReportReplay::event(const ReportEvent& e, sReportRecord& r)
{
    // Inside a span the clocks jump to the event's date first, so the time before it stays
    // uncounted.
    skipTo(e.date);
    // Any event of a station that was not under monitoring shows that it
    // is monitored again.
    if (s == NOT_CONFIG_COMP && e.type != ADD_COMP) {
        s = ADD_COMP;
        t = e.date;
    }
    switch (e.type) {
    case ADD_COMP:
    case CONFIG_COMP:
        if (isMonitoredState(s))
            r.work.add(durationBetween(e.date, t));
        t = e.date;
        s = e.type;
        break;
    case NOT_CONFIG_COMP:
        if (isMonitoredState(s))
            r.work.add(durationBetween(e.date, t));
        if (!problems.empty() && emergencyStart.isValid())
            r.emergency.add(durationBetween(e.date, emergencyStart));
        endRepair(e.date, r);
        emergencyStart = QDateTime();
        problems.clear();
        t = e.date;
        s = NOT_CONFIG_COMP;
        break;
    case ALARM:
    case DISCONNECT:
        // A problem already open does not start again: another console's
        // copy of the event, or a camera lost beside one lost already,
        // counts no new one.
        if (problems.count(e.key) == 0) {
            ++r.counts[e.key];
            ++r.errors;
        }
        open(e);
        break;
    case CONNECT:
    case RESET_ALARM:
        close(e.key);
        // The emergency ends only when the last open problem closes; with two open, closing one
        // leaves the emergency and repair running.
        if (problems.empty() && emergencyStart.isValid()) {
            r.emergency.add(durationBetween(e.date, emergencyStart));
            endRepair(e.date, r);
            emergencyStart = QDateTime();
        }
        break;
    case CONFIRM_ALARM:
        // Only the first confirmation starts the repair; later ones keep its start.
        if (!problems.empty() && !repairStart.isValid())
            repairStart = e.date;
        break;
    default:
        break;
    }
}

void ReportReplay::endPeriod(const QDateTime& to, sReportRecord& r)
{
    edgesUntil(to, r);
    skipTo(to);
    if (isMonitoredState(s) && t < to)
        r.work.add(durationBetween(to, t));
    if (isMonitoredState(s) && !problems.empty() && emergencyStart.isValid())
        r.emergency.add(durationBetween(to, emergencyStart));
    // A repair still running at the end is measured up to to and may become the longest.
    if (repairStart.isValid() && !problems.empty())
        longest(repairUntil(to), r);
}

void ReportReplay::open(const ReportEvent& e)
{
    // The emergency starts with the first problem; problems opened later keep that start.
    if (problems.empty())
        emergencyStart = e.date;
    problems.insert(e.key);
}

void ReportReplay::close(int key)
{
    problems.erase(key);
    // A camera reset also ends a camera error.
    if (key == CodeCameras)
        problems.erase(ProblemCameraError);
}

void ReportReplay::endRepair(const QDateTime& end, sReportRecord& r)
{
    if (!repairStart.isValid())
        return;
    longest(repairUntil(end), r);
    repairStart = QDateTime();
    repairBefore = sDuration();
}

sDuration ReportReplay::repairUntil(const QDateTime& end) const
{
    // Example: 20 min of repair before a span, then repairStart moved to the span's end and end 15
    // min later, gives 35 min.
    sDuration d = repairBefore;
    d.add(durationBetween(end, repairStart));
    return d;
}

void ReportReplay::longest(const sDuration& d, sReportRecord& r)
{
    if (d.isGreaterThan(r.longestRepair))
        r.longestRepair = d;
}
