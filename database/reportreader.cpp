#include "database/reportreader.h"

#include "connection/tconnection.h"
#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/eventtype.h"
#include "database/reportreplay.h"
#include "util/fixeddatetime.h"

#include <QSqlQuery>

#include <algorithm>
#include <map>

namespace {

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
    const UnrecordedSpans& unrecordedSpans(const SqlDialect& d, const QDateTime& to)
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
    UnrecordedSpans spans;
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

ReportReader::ReportReader(DbSession& session)
    : session(session)
{
}

void ReportReader::replayStation(ReportStatements& statements, const ReportStation& station,
                                 const QDateTime& from, const QDateTime& to, sReportRecord& record)
{
    const SqlDialect& d = session.textDialect();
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
        // An event of the period's first moment is read again with the
        // period's events and counted there: only what came before it is
        // the state at the start.
        while (q->next()) {
            const ReportEvent e = readEvent(*q);
            if (e.date < wallFrom)
                replay.openAtStart(e);
        }
        q->finish();
    }
    replay.startPeriod(wallFrom, wallClock(to), statements.unrecordedSpans(d, to), record);

    q = &statements.run(d.reportPeriodEventsText(compId, from, to));
    while (q->next())
        replay.periodEvent(readEvent(*q), record);
    q->finish();
    replay.endPeriod(wallClock(to), record);
}

bool ReportReader::loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                              const QDateTime& to, std::vector<sReportRecord>& out)
{
    OperationFrame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_REPORT#");
    frame.operatorAction = true;
    return session.runOperation<bool>(frame, false, false, [&](QSqlQuery&) {
        ReportStatements statements(session.connection());
        for (TConnection* station : stations) {
            sReportRecord record;
            replayStation(statements, ReportStation::of(station), from, to, record);
            out.push_back(record);
        }
        return true;
    });
}

bool ReportReader::loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                                  const QDateTime& from, const QDateTime& to, int sliceMs,
                                  const std::atomic<bool>& cancel, std::vector<sReportRecord>& out)
{
    OperationFrame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_REPORT#");
    frame.operatorAction = true;
    // The connection was found answering before the report's first part.
    frame.probe = next == 0;
    // One read transaction: every statement of the part sees the log as it
    // stood at its first read.
    frame.transaction = true;
    frame.reads = true;
    return session.runOperation<bool>(frame, false, false, [&](QSqlQuery& query) {
        const QString consistent = session.textDialect().consistentReadText();
        if (!consistent.isEmpty())
            dbstatement::exec(query, consistent, dbSelectFailed);
        query.finish();
        ReportStatements statements(session.connection());
        const qint64 end = DbSession::steadyNowMs() + sliceMs;
        // One station at least, when any is left.
        while (next < stations.size()) {
            sReportRecord record;
            replayStation(statements, stations[next], from, to, record);
            out.push_back(record);
            ++next;
            if (DbSession::steadyNowMs() >= end || cancel.load())
                break;
        }
        return true;
    });
}
