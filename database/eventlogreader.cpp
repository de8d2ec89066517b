/*
 * Reads the event log through DbSession: a page of events as the stored filter limits it, and the
 * parameters of a state snapshot. Each read builds its text with the session's text dialect and
 * runs it as the body of runOperation. A failed statement throws dbSelectFailed out of that body.
 * The rows are appended to the caller's container.
 */
#include "database/eventlogreader.h"

#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/seventrecord.h"
#include "database/tdbconnection.h"

namespace {

// The text of a stored column; most stored texts are ASCII, which every
// backend keeps as it is, so those skip the conversions.
QString storedColumn(const SqlDialect& d, const QVariant& value)
{
    const QString s = value.toString();
    // Only a text with a character at or above 0x80 goes through the dialect, so a name like
    // "PC-01" is returned as read.
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return d.textFromStored(s);
    return s;
}

} // namespace

EventLogReader::EventLogReader(DbSession& session)
    : session(session)
{
}

void EventLogReader::loadEventLog(std::vector<sEventRecord>* records, bool includeProcessed,
                                  int comp_id)
{
    // Leaves records untouched when there is no container or the session cannot be used; otherwise
    // rows are appended, never cleared.
    if (!records || !session.usable())
        return;
    // One copy of the filter gives both the page text and the row bound below, so the two agree.
    const EventLogFilter filter = TDBConnection::logFilter();
    const SqlDialect& d = session.textDialect();
    const SqlStatement page =
        d.eventLogPageText(filter, QDateTime::currentDateTime(), includeProcessed, comp_id);
    OperationFrame frame;
    frame.reported = false;
    session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, page, dbSelectFailed);
        // The server limits the page too; this bounds it whatever it sends.
        quint32 read = 0;
        // The reservation is capped at 4096, so a maxEvents of 100000 reserves only 4096 more.
        records->reserve(records->size() + qMin<quint32>(filter.maxEvents, 4096));
        // With maxEvents 0 no row is read.
        while (read < filter.maxEvents && q.next()) {
            sEventRecord r;
            // The columns are read by position and must follow the order the dialect's page text
            // selects them in.
            r.event_id = q.value(0).toInt();
            r.event_type_id = q.value(1).toInt();
            r.comp_id = q.value(2).toInt();
            r.comp_name = storedColumn(d, q.value(3));
            r.state_id = q.value(4).toInt();
            r.event_param_fn = q.value(5).toInt();
            r.setParamName(storedColumn(d, q.value(6)));
            r.event_param_value = q.value(7).toInt();
            r.event_date = q.value(8).toDateTime();
            r.event_processed = q.value(9).toInt();
            records->push_back(std::move(r));
            ++read;
        }
        q.finish();
        return true;
    });
}

void EventLogReader::loadStateParameters(int state_id, TQueryResponses* parameters)
{
    if (!parameters)
        return;
    const SqlDialect& d = session.textDialect();
    const QString text = d.stateParametersText(state_id);
    OperationFrame frame;
    frame.reported = false;
    session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, dbSelectFailed);
        while (q.next()) {
            const int code = q.value(0).toInt();
            sResponseItem item;
            // The version parameter keeps its text as the version.
            if (code == CodeVersion)
                item.versionText = d.textFromStored(q.value(1).toString());
            else
                item.text = d.textFromStored(q.value(1).toString());
            item.value = q.value(2).toInt();
            // Rows with the same code add items to one response; its state is the last such row's.
            sResponse& response = (*parameters)[code];
            response.state = q.value(3).toInt();
            response.present = true;
            response.items.append(item);
        }
        q.finish();
        return true;
    });
}
