// TDBConnection: the availability report, replayed from the event log.

#include "database/dbstatement.h"
#include "database/tdbconnection.h"
#include "util/fixeddatetime.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/logging.h"

#include <QSqlError>

#include <map>

namespace {

bool isMonitoredState(int s)
{
    return s == ADD_COMP || s == CONFIG_COMP;
}

// One event row of a report query.
struct ReportEvent
{
    QDateTime date;
    int type = 0;
    int key = 0;
};

// The problem an event starts or ends: its answer code, a camera error for a
// camera value of 1 or 2, no connection for every connection and
// disconnection.
int problemKey(int type, int code, int value)
{
    if (type == CONNECT || type == DISCONNECT)
        return ProblemNoConnection;
    if (code == CodeCameras && (value == 1 || value == 2))
        return ProblemCameraError;
    return code;
}

// The replay keeps its times as wall-clock values in Qt::UTC form: building and
// comparing them never consults the time zone, which costs a file lookup per
// value on some systems, and durations are counted on the wall clock anyway.
QDateTime wallClock(const QDateTime& local)
{
    return local.isValid() ? QDateTime(local.date(), local.time(), Qt::UTC) : QDateTime();
}

QDateTime localTime(const QDateTime& wall)
{
    return wall.isValid() ? QDateTime(wall.date(), wall.time()) : QDateTime();
}

// A date column as the backend gives it: a date-time of the driver, or text
// of the form "yyyy-MM-ddThh:mm:ss" (or with a blank for the "T") with optional
// milliseconds.
QDateTime readDate(const QVariant& v)
{
    if (v.userType() != QMetaType::QString)
        return wallClock(v.toDateTime());
    const QString s = v.toString();
    const bool blank = s.size() >= 19 && s.at(10) == QLatin1Char(' ');
    const bool withMs = s.size() >= 23 && s.at(19) == QLatin1Char('.');
    FixedDateTimeFields f;
    if (s.size() >= 19 &&
        readFixedLayout(s, 0, QLatin1String(blank ? "yyyy-MM-dd hh:mm:ss" : "yyyy-MM-ddThh:mm:ss"),
                        &f) &&
        (!withMs || readFixedLayout(s, 20, QLatin1String("zzz"), &f))) {
        const QDate date(f.year, f.month, f.day);
        const QTime time(f.hour, f.minute, f.second, f.msec);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return wallClock(QDateTime::fromString(s, Qt::ISODate));
}

ReportEvent readEvent(const QSqlQuery& q)
{
    ReportEvent e;
    e.date = readDate(q.value(0));
    e.type = q.value(1).toInt();
    e.key = problemKey(e.type, q.value(2).toInt(), q.value(3).toInt());
    return e;
}

// The replay of one station's events. Unset times are invalid QDateTimes.
class ReportReplay
{
public:
    ReportReplay(int state, const QDateTime& since)
        : s(state)
        , t(since)
    {
    }

    int state() const { return s; }
    const QDateTime& since() const { return t; }

    // The problems still open at the start of the period, from the events of
    // the current configuration stretch up to from; nothing is counted.
    void openAtStart(const ReportEvent& e)
    {
        if (e.type == ALARM || e.type == DISCONNECT)
            open(e);
        else if (e.type == CONNECT || e.type == RESET_ALARM) {
            close(e.key);
            if (problems.empty())
                emergencyStart = QDateTime();
        }
    }

    // The period starts: the current stretch and an open emergency are
    // counted from here.
    void startPeriod(const QDateTime& from)
    {
        t = from;
        if (emergencyStart.isValid())
            emergencyStart = from;
        repairStart = QDateTime();
    }

    // A span of which the log knows nothing (its events were dropped
    // unwritten) begins or ends: it counts neither as work nor as an
    // emergency; what was open before it stays open after it.
    void unrecordedBegins(const QDateTime& at, sReportRecord& r)
    {
        if (unrecorded)
            return;
        if (isMonitoredState(s) && t < at)
            r.work.add(durationBetween(at, t));
        if (isMonitoredState(s) && !problems.empty() && emergencyStart.isValid() &&
            emergencyStart < at)
            r.emergency.add(durationBetween(at, emergencyStart));
        unrecorded = true;
        skipTo(at);
    }
    void unrecordedEnds(const QDateTime& at)
    {
        skipTo(at);
        unrecorded = false;
    }
    // Inside an unrecorded span time passes uncounted.
    void skipTo(const QDateTime& at)
    {
        if (!unrecorded)
            return;
        t = at;
        if (emergencyStart.isValid())
            emergencyStart = at;
    }

    void periodEvent(const ReportEvent& e, sReportRecord& r)
    {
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
            ++r.counts[e.key];
            ++r.errors;
            open(e);
            break;
        case CONNECT:
        case RESET_ALARM:
            close(e.key);
            if (problems.empty() && emergencyStart.isValid()) {
                r.emergency.add(durationBetween(e.date, emergencyStart));
                endRepair(e.date, r);
                emergencyStart = QDateTime();
            }
            break;
        case CONFIRM_ALARM:
            if (!problems.empty() && !repairStart.isValid())
                repairStart = e.date;
            break;
        default:
            break;
        }
    }

    void endPeriod(const QDateTime& to, sReportRecord& r)
    {
        skipTo(to);
        if (isMonitoredState(s) && t < to)
            r.work.add(durationBetween(to, t));
        if (isMonitoredState(s) && !problems.empty() && emergencyStart.isValid())
            r.emergency.add(durationBetween(to, emergencyStart));
        if (repairStart.isValid() && !problems.empty())
            longest(durationBetween(to, repairStart), r);
    }

private:
    void open(const ReportEvent& e)
    {
        if (problems.empty())
            emergencyStart = e.date;
        problems.insert(e.key);
    }

    void close(int key)
    {
        problems.erase(key);
        // A camera reset also ends a camera error.
        if (key == CodeCameras)
            problems.erase(ProblemCameraError);
    }

    void endRepair(const QDateTime& end, sReportRecord& r)
    {
        if (!repairStart.isValid())
            return;
        longest(durationBetween(end, repairStart), r);
        repairStart = QDateTime();
    }

    static void longest(const sDuration& d, sReportRecord& r)
    {
        if (d.isGreaterThan(r.longestRepair))
            r.longestRepair = d;
    }

    int s;                    // configuration state: 1 or 2 monitored, 8 not
    QDateTime t;              // start of the current stretch of s
    std::set<int> problems;   // open problem keys
    QDateTime emergencyStart; // set while problems is not empty
    QDateTime repairStart;    // first confirmation of the current emergency
    bool unrecorded = false;  // inside a span of which the log knows nothing
};

} // namespace

// Runs a report statement prepared once per operation: only its values
// change from one station to the next.
class ReportStatements
{
public:
    explicit ReportStatements(const QSqlDatabase& db)
        : db(db)
    {
    }

    QSqlQuery& run(const SqlStatement& s)
    {
        auto it = prepared.find(s.text);
        if (it == prepared.end()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.prepare(s.text))
                dbstatement::failed(query, dbSelectFailed);
            it = prepared.emplace(s.text, query).first;
        }
        QSqlQuery& query = it->second;
        for (int i = 0; i < s.values.size(); ++i)
            query.bindValue(i, s.values.at(i));
        StatementWatch::statementStarts(s.values.size());
        if (!query.exec())
            dbstatement::failed(query, dbSelectFailed);
        return query;
    }

    // The spans of which the log knows nothing up to to, merged and in
    // order, as wall-clock values; read once per operation.
    const std::vector<std::pair<QDateTime, QDateTime>>& unrecordedSpans(const SqlDialect& d,
                                                                        const QDateTime& to)
    {
        if (spansRead)
            return spans;
        QSqlQuery& q = run(d.reportUnrecordedSpansText(to));
        while (q.next()) {
            const QDateTime begins = readDate(q.value(0));
            // Kind 15 rows of other writers carry no span: they are left out.
            const QDateTime ends =
                wallClock(QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs));
            if (!begins.isValid() || !ends.isValid() || ends <= begins)
                continue;
            if (!spans.empty() && begins <= spans.back().second)
                spans.back().second = std::max(spans.back().second, ends);
            else
                spans.emplace_back(begins, ends);
        }
        q.finish();
        spansRead = true;
        return spans;
    }

private:
    QSqlDatabase db;
    std::map<QString, QSqlQuery> prepared;
    bool spansRead = false;
    std::vector<std::pair<QDateTime, QDateTime>> spans;
};

ReportStation ReportStation::of(const TConnection* station)
{
    ReportStation s;
    if (station) {
        s.name = station->name();
        s.computerId = station->computerId();
        s.present = true;
    }
    return s;
}

void TDBConnection::replayStation(ReportStatements& statements, const ReportStation& station,
                                  const QDateTime& from, const QDateTime& to, sReportRecord& record)
{
    const SqlDialect& d = textDialect();
    record.name = station.name;
    if (!station.present || to < from)
        return;
    const int compId = station.computerId;
    const QDateTime wallFrom = wallClock(from);

    // Where the station stood at the start of the period.
    int state = NOT_CONFIG_COMP;
    QDateTime since = wallFrom;
    QSqlQuery* q = &statements.run(d.reportStateAtStartText(compId, from));
    if (q->next()) {
        since = readDate(q->value(0));
        state = q->value(1).toInt();
        q->finish();
    } else {
        q->finish();
        q = &statements.run(d.reportFirstActivityText(compId, from));
        if (q->next()) {
            since = readDate(q->value(0));
            state = ADD_COMP;
        }
        q->finish();
    }
    ReportReplay replay(state, since);

    // Problems still open at its start.
    if (isMonitoredState(state)) {
        q = &statements.run(d.reportOpenProblemsText(compId, localTime(since), from));
        while (q->next())
            replay.openAtStart(readEvent(*q));
        q->finish();
    }
    replay.startPeriod(wallFrom);

    // The ends of the spans of which the log knows nothing, within the
    // period, taken in turn with its events.
    const QDateTime wallTo = wallClock(to);
    std::vector<std::pair<QDateTime, bool>> edges; // date, whether a span begins
    for (const auto& [begins, ends] : statements.unrecordedSpans(d, to)) {
        if (ends <= wallFrom || begins > wallTo)
            continue;
        edges.emplace_back(std::max(begins, wallFrom), true);
        if (ends <= wallTo)
            edges.emplace_back(ends, false);
    }
    auto edge = edges.begin();
    const auto edgesUntil = [&](const QDateTime& date) {
        for (; edge != edges.end() && edge->first <= date; ++edge) {
            if (edge->second)
                replay.unrecordedBegins(edge->first, record);
            else
                replay.unrecordedEnds(edge->first);
        }
    };
    edgesUntil(wallFrom);

    q = &statements.run(d.reportPeriodEventsText(compId, from, to));
    while (q->next()) {
        const ReportEvent e = readEvent(*q);
        edgesUntil(e.date);
        replay.periodEvent(e, record);
    }
    q->finish();
    edgesUntil(wallTo);
    replay.endPeriod(wallTo, record);
}

bool TDBConnection::loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                               const QDateTime& to, std::vector<sReportRecord>& out)
{
    Frame frame;
    frame.what = QT_TR_NOOP("#DB_OP_REPORT#");
    frame.operatorAction = true;
    return runOperation<bool>(frame, false, false, [&](QSqlQuery&) {
        ReportStatements statements(session->connection());
        for (TConnection* station : stations) {
            sReportRecord record;
            replayStation(statements, ReportStation::of(station), from, to, record);
            out.push_back(record);
        }
        return true;
    });
}

bool TDBConnection::loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                                   const QDateTime& from, const QDateTime& to, int sliceMs,
                                   const std::atomic<bool>& cancel, std::vector<sReportRecord>& out)
{
    Frame frame;
    frame.what = QT_TR_NOOP("#DB_OP_REPORT#");
    frame.operatorAction = true;
    // The connection was found answering before the report's first part.
    frame.probe = next == 0;
    // One read transaction: every statement of the part sees the log as it
    // stood at its first read.
    frame.transaction = true;
    frame.reads = true;
    return runOperation<bool>(frame, false, false, [&](QSqlQuery& query) {
        const QString consistent = textDialect().consistentReadText();
        if (!consistent.isEmpty())
            exec(query, consistent, dbSelectFailed);
        query.finish();
        ReportStatements statements(session->connection());
        const qint64 end = steadyNowMs() + sliceMs;
        // One station at least, when any is left.
        while (next < stations.size()) {
            sReportRecord record;
            replayStation(statements, stations[next], from, to, record);
            out.push_back(record);
            ++next;
            if (steadyNowMs() >= end || cancel.load())
                break;
        }
        return true;
    });
}
