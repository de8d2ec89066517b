// Statement texts of the station configuration, the alarm state, the event log
// and the availability report, for every backend.

#include "database/sqldialect.h"

namespace {

// Formats an id for the statements that write it into their text instead of binding it.
QString number(int n)
{
    return QString::number(n);
}

// Dates that SQL Server reads as text in the report's period query.
QString isoText(const QDateTime& when)
{
    // Milliseconds are dropped, matching the whole-second dates the other backend binds.
    return when.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

// Keeps the date and time spec but drops milliseconds, so 10:15:30.750 becomes 10:15:30; an
// invalid value comes back unchanged.
QDateTime toWholeSeconds(const QDateTime& when)
{
    if (!when.isValid())
        return when;
    const QTime t = when.time();
    return QDateTime(when.date(), QTime(t.hour(), t.minute(), t.second()), when.timeSpec());
}

// The ten columns both backends' event log pages select; pageOrder starts with a space so it can
// follow the condition, or the table name when there is no condition.
const QLatin1String pageColumns("event_id,event_type_id,comp_id,comp_name,state_id,event_param_fn,"
                                "event_param_name,event_param_value,event_date,event_processed");
const QLatin1String pageOrder(" order by event_date desc, event_id desc");

} // namespace

// ---------------------------------------------------------------------------
// Shared by every backend

QString SqlDialect::selectComputersText() const
{
    // The base list has no order; the PostgreSQL and SQLite dialect appends "order by comp_id" to
    // it.
    return QStringLiteral("select comp_id,comp_name,comp_desc,comp_host,comp_port,comp_login,"
                          "comp_password,comp_configured,comp_full_request from computers");
}

QString SqlDialect::selectComputerParametersText() const
{
    return QStringLiteral("select comp_param_fn,comp_param_value from computer_parameters where "
                          "comp_id=? order by comp_param_fn,comp_param_number asc");
}

QString SqlDialect::updateComputerText() const
{
    // Nine binds: the eight settable columns in the listed order, then the comp_id of the row to
    // change.
    return QStringLiteral("update computers set comp_name=?,comp_desc=?,comp_host=?,comp_port=?,"
                          "comp_login=?,comp_password=?,comp_configured=?,comp_full_request=? "
                          "where comp_id=?");
}

QString SqlDialect::insertComputerText() const
{
    // comp_id is not listed, so the new row's id is left to the database.
    return QStringLiteral("insert into computers (comp_name,comp_desc,comp_host,comp_port,"
                          "comp_login,comp_password,comp_configured,comp_full_request) VALUES "
                          "(?,?,?,?,?,?,?,?)");
}

QString SqlDialect::insertComputerAlarmText() const
{
    // A new parameter's alarm row starts at comp_param_alarm 0, the value
    // alarmedParametersText(-1) excludes; the binds are comp_id, then comp_param_fn.
    return QStringLiteral(
        "insert into computer_alarms (comp_id,comp_param_fn,comp_param_alarm) VALUES (?,?,0)");
}

QString SqlDialect::deleteComputerParametersText(int compId) const
{
    // The id is written into the text, so the statement binds no values; deleteComputerTexts
    // reuses it.
    return QStringLiteral("delete from computer_parameters where comp_id=") + number(compId);
}

QString SqlDialect::insertComputerParameterText() const
{
    return QStringLiteral("insert into computer_parameters (comp_id,comp_param_fn,"
                          "comp_param_number,comp_param_value) values (?,?,?,?)");
}

QString SqlDialect::updateComputerParameterText() const
{
    return QStringLiteral("update computer_parameters set comp_param_value=? where comp_id=? and "
                          "comp_param_fn=? and comp_param_number=?");
}

QStringList SqlDialect::deleteComputerTexts(int compId) const
{
    const QString n = number(compId);
    // The computers row is removed only after the event log, state log, parameters and alarms with
    // the same comp_id.
    return {QStringLiteral("delete from event_log where comp_id=") + n,
            QStringLiteral("delete from state_log where comp_id=") + n,
            deleteComputerParametersText(compId),
            QStringLiteral("delete from computer_alarms where comp_id=") + n,
            QStringLiteral("delete from computers where comp_id=") + n};
}

QString SqlDialect::findComputerText() const
{
    // Looks a station up by host and port; they are bound in that order.
    return QStringLiteral("select comp_id,comp_name from computers where comp_host=? and "
                          "comp_port=?");
}

QString SqlDialect::compConfiguredText() const
{
    return QStringLiteral("select comp_configured from computers where comp_id=?");
}

QVariant SqlDialect::flagValue(bool on) const
{
    return QVariant(on);
}

QString SqlDialect::alarmedParametersText(int mode) const
{
    // The trailing space lets the mode's condition follow directly.
    QString text = QStringLiteral("select comp_param_fn from computer_alarms where comp_id=? ");
    // Mode 0 keeps rows with comp_param_alarm 1, mode 1 keeps rows with 2, and -1 keeps any
    // nonzero value; any other mode adds nothing, so every alarm row of the station is returned.
    switch (mode) {
    case 0:
        text += QStringLiteral("and comp_param_alarm=") + number(1);
        break;
    case 1:
        text += QStringLiteral("and comp_param_alarm=") + number(2);
        break;
    case -1:
        text += QStringLiteral("and comp_param_alarm!=") + number(0);
        break;
    default:
        break;
    }
    return text;
}

QString SqlDialect::alarmStateSnapshotsText() const
{
    // Six binds in order: state_param_fn, comp_id, event_type_id and event_param_fn, then comp_id
    // and event_type_id again for the subquery. An event log1 is kept only if no event of that
    // station and type with a higher event_id exists for the same parameter. Each parameter
    // therefore yields the snapshot of its newest such event, newest state first and its rows by
    // state_param_number.
    return QStringLiteral(
        "select st.state_id,st.state_param_name,st.state_param_value from state_log st inner join "
        "event_log log1 on st.state_id=log1.state_id "
        "where st.state_param_fn=? and log1.comp_id=? and log1.event_type_id=? and "
        "log1.event_param_fn=? "
        "and not exists(select * from event_log log2 where log2.comp_id=? and "
        "log2.event_type_id=? and log2.event_param_fn=log1.event_param_fn and "
        "log2.event_id>log1.event_id) "
        "order by st.state_id desc,st.state_param_number asc");
}

QString SqlDialect::openUnconfirmedAlarmsText() const
{
    // Four binds: comp_id and event_type_id for log1, then the same pair for log2. Returns
    // unprocessed events that are still the newest of their type for their parameter; an older
    // unprocessed event with a later one after it is left out.
    return QStringLiteral(
        "select event_id from event_log log1 where log1.comp_id=? and log1.event_type_id=? and "
        "event_processed=0 and not exists(select * from event_log log2 where log2.comp_id=? and "
        "log2.event_type_id=? and log2.event_param_fn=log1.event_param_fn and "
        "log2.event_id>log1.event_id)");
}

QString SqlDialect::confirmEventsText(const QVector<int>& eventIds) const
{
    // Joins the ids with commas, so {4, 9} gives "where event_id in (4,9)"; the ids are written as
    // numbers and no values are bound.
    QString list;
    for (int id : eventIds) {
        if (!list.isEmpty())
            list += QLatin1Char(',');
        list += number(id);
    }
    return QStringLiteral("update event_log set event_processed=1 where event_id in (") + list +
           QLatin1Char(')');
}

QString SqlDialect::confirmStationAlarmStatesText() const
{
    // Binds the new comp_param_alarm, the value to replace, then comp_id; every alarm row of the
    // station in the old state moves to the new one in a single statement.
    return QStringLiteral(
        "update computer_alarms set comp_param_alarm=? where comp_param_alarm=? and comp_id=?");
}

QString SqlDialect::eventParameterText(int eventId) const
{
    return QStringLiteral("select comp_id,event_param_fn from event_log where event_id=") +
           number(eventId);
}

QString SqlDialect::lastResetText() const
{
    // Returns the highest event_id for the given station, type and parameter, or null when no row
    // matches, since max over no rows is null.
    return QStringLiteral("select max(event_id) from event_log where comp_id=? and "
                          "event_type_id=? and event_param_fn=?");
}

QString SqlDialect::confirmAlarmEpisodeText() const
{
    // The last bind is an event_id: only events strictly above it are marked processed, and the
    // event with that id itself is left as it is.
    return QStringLiteral("update event_log set event_processed=1 where comp_id=? and "
                          "event_type_id=? and event_param_fn=? and event_id>?");
}

QString SqlDialect::setParameterAlarmStateText() const
{
    return QStringLiteral(
        "update computer_alarms set comp_param_alarm=? where comp_id=? and comp_param_fn=?");
}

QString SqlDialect::markEventProcessedText(int eventId) const
{
    return QStringLiteral("update event_log set event_processed=1 where event_id=") +
           number(eventId);
}

QString SqlDialect::newestParameterEventText() const
{
    // Newest first by event_id; on SQL Server every matching row comes back, while the PostgreSQL
    // and SQLite override appends limit 1.
    return QStringLiteral("select event_type_id from event_log where comp_id=? and "
                          "event_param_fn=? order by event_id desc");
}

QString SqlDialect::stateParametersText(int stateId) const
{
    // Writes stateId into the text; rows come grouped by state_param_fn and, within each group, in
    // state_param_number order.
    return QStringLiteral("select state_param_fn,state_param_name,state_param_value, "
                          "state_param_alarm from state_log where state_id=") +
           number(stateId) + QStringLiteral(" order by state_param_fn,state_param_number asc");
}

void SqlDialect::appendEventLogCondition(SqlStatement& out, const EventLogFilter& filter,
                                         const QDateTime& now, bool includeProcessed,
                                         int compId) const
{
    // The condition is built apart from out so that "where " is written only when at least one
    // part exists; c also gathers the dates that the PostgreSQL and SQLite dialect binds.
    SqlStatement c;
    if (filter.mode == 0 || filter.mode == 1) {
        QDateTime upper;
        QDateTime lower;
        // Mode 0 spans whole calendar days, from fromDate 00:00:00 to toDate 23:59:59. Mode 1
        // covers the last lastDays days up to now: for example, lastDays 7 at 10:15:30.400 runs
        // from 10:15:30 seven days earlier to 10:15:30 now. Any other mode adds no date range.
        if (filter.mode == 0) {
            upper = QDateTime(filter.toDate, QTime(23, 59, 59));
            lower = QDateTime(filter.fromDate, QTime(0, 0, 0));
        } else {
            upper = toWholeSeconds(now);
            lower = upper.addDays(-qint64(filter.lastDays));
        }
        // Both bounds are strict, so an event stamped exactly at either end falls outside the
        // range.
        c.text += QLatin1String("event_date < ");
        appendPageDate(c, upper);
        c.text += pageRangeJoin() + QLatin1String("event_date > ");
        appendPageDate(c, lower);
    }
    // Without includeProcessed only unprocessed events qualify; the joining "and" is written only
    // when a date range came first.
    if (!includeProcessed)
        c.text += c.isEmpty() ? QLatin1String("event_processed=0")
                              : QLatin1String(" and event_processed=0");
    // A compId of 0 or below leaves the page covering all stations.
    if (compId > 0) {
        if (!c.isEmpty())
            c.text += QLatin1String(" and ");
        c.text += QStringLiteral("comp_id=%1").arg(compId);
    }
    if (!c.isEmpty()) {
        out.text += QLatin1String("where ");
        out.append(c);
    }
}

// ---------------------------------------------------------------------------
// SQL Server

QString SqlServerDialect::lastEventDateText(int compId) const
{
    // The station id is written into the text; top 1 with the descending order yields the newest
    // event date.
    return QStringLiteral("select top 1 event_date from event_log where comp_id=") +
           number(compId) + QStringLiteral(" order by event_date desc");
}

QString SqlServerDialect::lastErrorLogDateText() const
{
    // Binds event_type_id, then comp_id; the row chosen is the newest by event_id, not by
    // event_date.
    return QStringLiteral("select top 1 event_date from event_log where event_type_id=? and "
                          "comp_id=?  order by event_id desc");
}

QString SqlServerDialect::oldestEventDateText() const
{
    return QStringLiteral("select top 1 event_date from event_log  order by event_date asc");
}

void SqlServerDialect::appendPageDate(SqlStatement& out, const QDateTime& when) const
{
    // Style 103 reads the day first.
    out.text += QLatin1String("convert(datetime,'") +
                when.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")) + QLatin1String("',103)");
}

SqlStatement SqlServerDialect::eventLogPageText(const EventLogFilter& filter, const QDateTime& now,
                                                bool includeProcessed, int compId) const
{
    SqlStatement s;
    // SQL Server caps the page with top(n) ahead of the columns, where the other backends put
    // limit at the end; with pageOrder this yields the newest maxEvents events, with ties on date
    // broken by the higher event_id.
    s.text = QLatin1String("select top(") + QString::number(filter.maxEvents) +
             QLatin1String(") ") + pageColumns + QLatin1String(" from event_log ");
    appendEventLogCondition(s, filter, now, includeProcessed, compId);
    s.text += pageOrder;
    return s;
}

SqlStatement SqlServerDialect::reportStateAtStartText(int compId, const QDateTime& from) const
{
    // The event type codes are bound as values here, four binds in all; the row returned is the
    // latest of those types at or before from.
    return {QStringLiteral("select top (1) event_date,event_type_id from event_log where "
                           "comp_id=? and event_type_id in (?,?,?) and event_date <= ? order by "
                           "event_date desc"),
            {compId, 1, 2, 8, from}};
}

SqlStatement SqlServerDialect::reportFirstActivityText(int compId, const QDateTime& from) const
{
    // The ascending order with event_date <= from picks the earliest matching event at or before
    // from.
    return {QStringLiteral("select top (1) event_date,event_type_id,event_param_fn,"
                           "event_param_value from event_log where comp_id=? and event_type_id "
                           "in (?,?,?,?,?) and event_date <= ? order by event_date asc"),
            {compId, 0, 9, 5, 6, 7, from}};
}

SqlStatement SqlServerDialect::reportOpenProblemsText(int compId, const QDateTime& since,
                                                      const QDateTime& from) const
{
    // Seven binds; returns every matching event from since through from, inclusive at both ends,
    // oldest first.
    return {QStringLiteral("select event_date,event_type_id,event_param_fn,event_param_value "
                           "from event_log where comp_id=? and event_type_id in (?,?,?,?,?) and "
                           "event_date between ? and ? order by event_date asc"),
            {compId, 0, 9, 5, 6, 7, since, from}};
}

SqlStatement SqlServerDialect::reportPeriodEventsText(int compId, const QDateTime& from,
                                                      const QDateTime& to) const
{
    // The period's ends are bound as text from isoText, without milliseconds, and the table hint
    // names idx_n_report; there are eleven binds, the eight type codes among them.
    return {QStringLiteral("select event_date,event_type_id,event_param_fn,event_param_value "
                           "from event_log With (INDEX(idx_n_report))  where comp_id=? and "
                           "event_type_id in (?,?,?,?,?,?,?,?) and event_date between ? and ? "
                           "order by event_date asc"),
            {compId, 1, 0, 9, 5, 6, 7, 2, 8, isoText(from), isoText(to)}};
}

SqlStatement SqlServerDialect::reportUnrecordedSpansText(const QDateTime& to) const
{
    // comp_id is bound as 0 and event_type_id as 15; the rows returned are those of that id and
    // type up to to, oldest first.
    return {QStringLiteral("select event_date,event_param_name from event_log where comp_id=? "
                           "and event_type_id=? and event_date <= ? order by event_date asc"),
            {0, 15, isoText(to)}};
}

// ---------------------------------------------------------------------------
// PostgreSQL and SQLite

QString PortableSqlDialect::selectComputersText() const
{
    // Appends to the base text, so the columns stay the same across backends while these rows come
    // in comp_id order.
    return SqlDialect::selectComputersText() + QLatin1String(" order by comp_id");
}

QVariant PortableSqlDialect::flagValue(bool on) const
{
    // Integer columns; a bound boolean is no integer on every driver.
    return QVariant(on ? 1 : 0);
}

QString PortableSqlDialect::newestParameterEventText() const
{
    return SqlDialect::newestParameterEventText() + QLatin1String(" limit 1");
}

QString PortableSqlDialect::lastEventDateText(int compId) const
{
    // limit 1 takes the place of SQL Server's top 1, with the same newest-first order.
    return QStringLiteral("select event_date from event_log where comp_id=") + number(compId) +
           QStringLiteral(" order by event_date desc limit 1");
}

QString PortableSqlDialect::lastErrorLogDateText() const
{
    return QStringLiteral("select event_date from event_log where event_type_id=? and comp_id=? "
                          "order by event_id desc limit 1");
}

QString PortableSqlDialect::oldestEventDateText() const
{
    return QStringLiteral("select event_date from event_log order by event_date asc limit 1");
}

void PortableSqlDialect::appendPageDate(SqlStatement& out, const QDateTime& when) const
{
    // Unlike SQL Server's inline literal, the date is bound to a placeholder, cut to whole seconds
    // so both backends compare at the same precision.
    out.text += QLatin1Char('?');
    out.values << toWholeSeconds(when);
}

SqlStatement PortableSqlDialect::eventLogPageText(const EventLogFilter& filter,
                                                  const QDateTime& now, bool includeProcessed,
                                                  int compId) const
{
    SqlStatement s;
    // The row cap goes after pageOrder as "limit n", so the newest maxEvents events are returned.
    s.text = QLatin1String("select ") + pageColumns + QLatin1String(" from event_log ");
    appendEventLogCondition(s, filter, now, includeProcessed, compId);
    s.text += pageOrder + QLatin1String(" limit ") + QString::number(filter.maxEvents);
    return s;
}

// The event kinds of a report query written as literals (our own constants):
// a plan prepared once for all stations then still knows how rare they are.
QString PortableSqlDialect::reportQuery(const char* kinds, const char* rest) const
{
    // Produces "select <date column>,event_type_id,event_param_fn,event_param_value from event_log
    // where comp_id=? and event_type_id in (<kinds>) and <rest>"; only comp_id and the
    // placeholders in rest are bound, so reportStateAtStartText needs just {compId, from}.
    return QStringLiteral("select ") + reportDateColumn() +
           QLatin1String(",event_type_id,event_param_fn,event_param_value from event_log where "
                         "comp_id=? and event_type_id in (") +
           QLatin1String(kinds) + QLatin1String(") and ") + QLatin1String(rest);
}

SqlStatement PortableSqlDialect::reportStateAtStartText(int compId, const QDateTime& from) const
{
    // event_id desc breaks ties between events with the same event_date, so the same row is chosen
    // every time.
    return {reportQuery("1,2,8", "event_date <= ? order by event_date desc, event_id desc limit 1"),
            {compId, from}};
}

SqlStatement PortableSqlDialect::reportFirstActivityText(int compId, const QDateTime& from) const
{
    return {
        reportQuery("0,9,5,6,7", "event_date <= ? order by event_date asc, event_id asc limit 1"),
        {compId, from}};
}

SqlStatement PortableSqlDialect::reportOpenProblemsText(int compId, const QDateTime& since,
                                                        const QDateTime& from) const
{
    return {reportQuery("0,9,5,6,7",
                        "event_date between ? and ? order by event_date asc, event_id asc"),
            {compId, since, from}};
}

SqlStatement PortableSqlDialect::reportPeriodEventsText(int compId, const QDateTime& from,
                                                        const QDateTime& to) const
{
    // The period's ends to the second, as the other backend reads them.
    return {reportQuery("1,0,9,5,6,7,2,8",
                        "event_date between ? and ? order by event_date asc, event_id asc"),
            {compId, toWholeSeconds(from), toWholeSeconds(to)}};
}

SqlStatement PortableSqlDialect::reportUnrecordedSpansText(const QDateTime& to) const
{
    // The same comp_id 0 and type 15 binds as the SQL Server form, with the date column taken from
    // reportDateColumn and ties broken by event_id.
    return {QStringLiteral("select ") + reportDateColumn() +
                QLatin1String(",event_param_name from event_log where comp_id=? and "
                              "event_type_id=? and event_date <= ? order by event_date asc, "
                              "event_id asc"),
            {0, 15, toWholeSeconds(to)}};
}

QString PostgresDialect::reportDateColumn() const
{
    // Returns event_date as ISO text; the quoted T is a literal in to_char, and MS keeps the
    // milliseconds, so 14:07:09.250 stays 14:07:09.250.
    return QStringLiteral("to_char(event_date, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS')");
}
