#include "database/eventstatements.h"

#include "connection/responsecodes.h"
#include "database/dbsession.h"
#include "database/eventtype.h"
#include "database/stateids.h"
#include "database/tdbconnection.h"

namespace {

const QString kPollTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

} // namespace

EventStatements::EventStatements(const DbSession& session, StateIds& stateIds)
    : session(session)
    , stateIds(stateIds)
{
}

EventWrite EventStatements::oneEventWrite(int type, const EventStation* station, int parameter,
                                          int* stateId)
{
    EventWrite w;
    w.shape = EventWrite::OneEvent;
    w.type = type;
    w.parameters = {parameter};
    w.at = QDateTime::currentDateTime();
    if (station)
        w.station = *station;
    w.stateId = stateId ? *stateId : 0;
    if (w.stateId == 0 && station && (type == CONNECT || type == DIAG_REQUEST)) {
        w.stateId = stateIds.next();
        w.snapshot = true;
        if (stateId)
            *stateId = w.stateId;
    }
    takeAlarmSnapshotId(w);
    return w;
}

EventWrite EventStatements::eventSetWrite(int type, const EventStation& station,
                                          const std::set<int>& parameters, int* stateId)
{
    EventWrite w;
    w.shape = EventWrite::EventSet;
    w.type = type;
    w.parameters = parameters;
    w.at = QDateTime::currentDateTime();
    w.station = station;
    w.stateId = stateId ? *stateId : 0;
    if (w.stateId == 0) {
        w.stateId = stateIds.next();
        w.snapshot = true;
        if (stateId)
            *stateId = w.stateId;
    }
    takeAlarmSnapshotId(w);
    return w;
}

void EventStatements::takeAlarmSnapshotId(EventWrite& w)
{
    if (w.type != ALARM || w.stateId != 0 || !w.station)
        return;
    for (int n : w.parameters)
        if (n == 16 || n == 18)
            w.alarmSnapshotCodes.insert(n);
    if (!w.alarmSnapshotCodes.empty())
        w.alarmSnapshotId = stateIds.next();
}

QVector<SqlStatement> EventStatements::writeStatements(const EventWrite& w)
{
    if (w.shape == EventWrite::ErrorLog)
        return errorLogRows(*w.station, w.entries, w.at);
    const int stateId = stateIds.resolve(w.stateId);
    QVector<SqlStatement> parts = eventRows(w, stateId, stateIds.resolve(w.alarmSnapshotId));
    parts.last().text += QLatin1Char('\n');
    if (w.snapshot) {
        QVector<SqlStatement> snapshot = snapshotText(*w.station, {}, stateId).statements;
        if (w.shape == EventWrite::OneEvent) {
            // Without rows the snapshot still ends the text with its blank lines.
            if (snapshot.isEmpty())
                snapshot << SqlStatement();
            snapshot.last().text += QLatin1String("\n\n ");
        }
        parts += snapshot;
    }
    return parts;
}

QVector<SqlStatement> EventStatements::eventRows(const EventWrite& w, int stateId,
                                                 int alarmSnapshotId) const
{
    const SqlDialect& d = session.textDialect();
    QVector<SqlStatement> parts;
    const int type = w.type;
    const EventStation* station = w.station ? &*w.station : nullptr;
    const std::set<int>& parameters = w.parameters;

    if (alarmSnapshotId != 0 && station) {
        // The items of the alarm's volume or camera parameters alone.
        parts += snapshotText(*station, w.alarmSnapshotCodes, alarmSnapshotId).statements;
        stateId = alarmSnapshotId;
    }

    const int compId = station ? station->computerId : 0;
    const QString compName = station ? station->name : TDBConnection::tr("#LOG_MONITORING_SYSTEM#");
    const int processed = type == ALARM ? EventAwaitsConfirmation : EventNeedsNoConfirmation;
    MultiRowInsert insert(d, parts, d.eventInsertHead(), SqlDialect::eventRowTemplate(),
                          QLatin1String(", "), QLatin1String("\n"), d.eventInsertTail());
    for (int number : parameters) {
        QString name = QLatin1String("");
        int value = 0;
        const QDateTime date = w.rowDate(number);
        if (station) {
            const auto it = station->parameters.find(number);
            if (it != station->parameters.end() && !it->second.items.isEmpty()) {
                const QVector<sResponseItem>& items = it->second.items;
                if (type == ALARM && isMultiItemCode(number)) {
                    for (const sResponseItem& item : items) {
                        if (!isAlarmValue(number, item.value))
                            continue;
                        if (!name.isEmpty())
                            name += QLatin1String(", ");
                        name += item.text;
                        value = item.value;
                    }
                } else if (number != 0) {
                    value = items.first().value;
                }
            }
        }
        // The record of dropped events: how many, and the end of their
        // span (its start is the row's date).
        if (w.shape == EventWrite::Dropped) {
            name = w.droppedUntil.toString(Qt::ISODateWithMs);
            value = w.dropped;
        }
        insert.addRow({{QLatin1String("event_type_id"), type},
                       {QLatin1String("comp_id"), compId},
                       {QLatin1String("comp_name"), compName},
                       {QLatin1String("state_id"), stateId},
                       {QLatin1String("event_param_fn"), number},
                       {QLatin1String("event_param_name"), name},
                       {QLatin1String("event_param_value"), value},
                       {QLatin1String("event_date"), date},
                       {QLatin1String("event_processed"), processed}});
    }
    insert.finish();

    if (type == ALARM || type == RESET_ALARM)
        parts << d.alarmStateUpdates(type == ALARM ? AlarmActive : AlarmNormal, compId, parameters);
    return parts;
}

EventStatements::SnapshotText EventStatements::snapshotText(const EventStation& station,
                                                            const std::set<int>& codes,
                                                            int stateId) const
{
    const SqlDialect& d = session.textDialect();
    SnapshotText result;
    result.stateId = stateId;
    MultiRowInsert insert(d, result.statements, SqlDialect::snapshotInsertHead(),
                          SqlDialect::snapshotRowTemplate(), QLatin1String(", \n"));
    for (const auto& [code, response] : station.parameters) {
        if (!response.present || (!codes.empty() && !codes.count(code)) || response.items.isEmpty())
            continue;
        for (int i = 0; i < response.items.size(); ++i) {
            const sResponseItem& item = response.items.at(i);
            insert.addRow(
                {{QLatin1String("state_id"), result.stateId},
                 {QLatin1String("comp_id"), station.computerId},
                 {QLatin1String("state_param_fn"), code},
                 {QLatin1String("state_param_number"), i},
                 {QLatin1String("state_param_name"), code == 2 ? item.versionText : item.text},
                 {QLatin1String("state_param_value"), item.value},
                 {QLatin1String("state_param_alarm"), response.state}});
        }
    }
    insert.finish();
    return result;
}

QVector<SqlStatement> EventStatements::errorLogRows(const EventStation& station,
                                                    const sResponse& entries,
                                                    const QDateTime& now) const
{
    const SqlDialect& d = session.textDialect();
    QVector<SqlStatement> inserts;
    MultiRowInsert insert(d, inserts, SqlDialect::errorLogInsertHead(),
                          SqlDialect::errorLogRowTemplate(), QLatin1String(", "));
    for (const sResponseItem& item : entries.items) {
        // Whole seconds; an entry without a readable time is dated now rather
        // than failing the whole batch.
        QDateTime date =
            QDateTime::fromString(item.when.toString(kPollTimeFormat), kPollTimeFormat);
        if (!date.isValid())
            date = QDateTime::fromString(now.toString(kPollTimeFormat), kPollTimeFormat);
        insert.addRow({{QLatin1String("event_type_id"), int(ERROR_LOG)},
                       {QLatin1String("comp_id"), station.computerId},
                       {QLatin1String("comp_name"), station.name},
                       {QLatin1String("state_id"), 0},
                       {QLatin1String("event_param_fn"), 0},
                       {QLatin1String("event_param_name"), item.text},
                       {QLatin1String("event_param_value"), 0},
                       {QLatin1String("event_date"), date},
                       {QLatin1String("event_processed"), int(EventNeedsNoConfirmation)}});
    }
    insert.finish();
    return inserts;
}
