/*
 * Builds event writes at the moment they happen and later turns them into statements in the
 * session's text dialect. oneEventWrite and eventSetWrite stamp the time, copy the station and
 * draw state ids from StateIds, which are passed through StateIds::resolve only when statements
 * are built. writeStatements serves a single write. batchStatements merges many writes into shared
 * multi-row inserts, keeping their rows in write order. Both paths use the same add* helpers, so a
 * write yields the same rows either way.
 */
#include "database/eventstatements.h"

#include "connection/responsecodes.h"
#include "database/dbsession.h"
#include "database/eventtype.h"
#include "database/stateids.h"
#include "database/tdbconnection.h"

#include <algorithm>

namespace {

// Formatting and parsing through this pattern drops milliseconds, so error-log dates are whole
// seconds.
const QString kPollTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

} // namespace

// Only references are kept: session and stateIds must outlive this object.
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
    // Only CONNECT and DIAG_REQUEST with a station and no id given take a new full snapshot; the
    // id is written back through stateId, so the caller learns it.
    if (w.stateId == 0 && station && (type == CONNECT || type == DIAG_REQUEST)) {
        w.stateId = stateIds.next();
        w.snapshot = true;
        if (stateId)
            *stateId = w.stateId;
    }
    // Runs after the state id is decided: takeAlarmSnapshotId returns early when stateId is
    // nonzero, so a write that already has a full snapshot gets no alarm snapshot.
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
    // Unlike oneEventWrite, any type takes a snapshot when no id is passed, so takeAlarmSnapshotId
    // then sees the new id instead of 0.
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
    // Only an ALARM with a station and no state id qualifies; of its parameters only codes 16 and
    // 18 are kept, and an id is drawn only if one was found: parameters {5, 16} give codes {16}
    // and one id, {5} gives none.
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
    // Error-log writes produce only their entry rows, with no snapshot and none of the newline
    // separators below.
    if (w.shape == EventWrite::ErrorLog)
        return errorLogRows(*w.station, w.entries, w.at);
    // Ids are resolved here, when the statements are built, not when the write was created.
    const int stateId = stateIds.resolve(w.stateId);
    QVector<SqlStatement> parts = eventRows(w, stateId, stateIds.resolve(w.alarmSnapshotId));
    // A newline closes the event statements before any snapshot text that follows.
    parts.last().text += QLatin1Char('\n');
    if (w.snapshot) {
        QVector<SqlStatement> snapshot = snapshotText(*w.station, {}, stateId).statements;
        if (w.shape == EventWrite::OneEvent) {
            // Without rows the snapshot still ends the text with its blank lines.
            if (snapshot.isEmpty())
                snapshot << SqlStatement();
            // Only single events end with these two newlines and a space after the snapshot; event
            // sets end with the snapshot's own text.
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
    const EventStation* station = w.station ? &*w.station : nullptr;

    // With an alarm snapshot, stateId is replaced, so the event rows point at the alarm snapshot
    // and not at the write's full snapshot.
    if (alarmSnapshotId != 0 && station) {
        // The items of the alarm's volume or camera parameters alone.
        parts += snapshotText(*station, w.alarmSnapshotCodes, alarmSnapshotId).statements;
        stateId = alarmSnapshotId;
    }

    // The insert tail is always added here, unlike batchStatements, which adds it only when a
    // submitter waits for the ids.
    MultiRowInsert insert(d, parts, d.eventInsertHead(), SqlDialect::eventRowTemplate(),
                          QLatin1String(", "), QLatin1String("\n"), d.eventInsertTail());
    addEventRows(w, stateId, insert);
    insert.finish();

    // An alarm and its reset also set the alarm state of each of the write's parameters; comp_id 0
    // is used when there is no station.
    if (w.type == ALARM || w.type == RESET_ALARM)
        parts << d.alarmStateUpdates(w.type == ALARM ? AlarmActive : AlarmNormal,
                                     station ? station->computerId : 0, w.parameters);
    return parts;
}

void EventStatements::addEventRows(const EventWrite& w, int stateId, MultiRowInsert& insert) const
{
    const int type = w.type;
    const EventStation* station = w.station ? &*w.station : nullptr;
    const int compId = station ? station->computerId : 0;
    // Events without a station are stored under comp_id 0 and the translated monitoring-system
    // name.
    const QString compName = station ? station->name : TDBConnection::tr("#LOG_MONITORING_SYSTEM#");
    // Only ALARM rows await confirmation; every other type is stored as needing none.
    const int processed = type == ALARM ? EventAwaitsConfirmation : EventNeedsNoConfirmation;
    for (int number : w.parameters) {
        QString name = QLatin1String("");
        int value = 0;
        // Each row takes the date that rowDate gives its parameter, which need not be w.at.
        const QDateTime date = w.rowDate(number);
        if (station) {
            const auto it = station->parameters.find(number);
            if (it != station->parameters.end() && !it->second.items.isEmpty()) {
                const QVector<sResponseItem>& items = it->second.items;
                // For a multi-item alarm, the name joins the text of every item whose value is an
                // alarm value, and value keeps the last such item's value: items A (alarm), B
                // (normal), C (alarm) give the name "A, C" and C's value.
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
            // The record overrides whatever name and value the station's parameter gave.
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
    addSnapshotRows(station, codes, stateId, insert);
    insert.finish();
    return result;
}

void EventStatements::addSnapshotRows(const EventStation& station, const std::set<int>& codes,
                                      int stateId, MultiRowInsert& insert)
{
    // Parameters that are not present, that have no items, or that are outside a non-empty codes
    // set are skipped; an empty codes set takes every parameter.
    for (const auto& [code, response] : station.parameters) {
        if (!response.present || (!codes.empty() && !codes.count(code)) || response.items.isEmpty())
            continue;
        for (int i = 0; i < response.items.size(); ++i) {
            const sResponseItem& item = response.items.at(i);
            // One row per item, numbered by its position in the response; code 2 stores
            // versionText instead of text, and every row carries the response's state in
            // state_param_alarm.
            insert.addRow(
                {{QLatin1String("state_id"), stateId},
                 {QLatin1String("comp_id"), station.computerId},
                 {QLatin1String("state_param_fn"), code},
                 {QLatin1String("state_param_number"), i},
                 {QLatin1String("state_param_name"), code == 2 ? item.versionText : item.text},
                 {QLatin1String("state_param_value"), item.value},
                 {QLatin1String("state_param_alarm"), response.state}});
        }
    }
}

QVector<SqlStatement> EventStatements::errorLogRows(const EventStation& station,
                                                    const sResponse& entries,
                                                    const QDateTime& now) const
{
    const SqlDialect& d = session.textDialect();
    QVector<SqlStatement> inserts;
    MultiRowInsert insert(d, inserts, SqlDialect::errorLogInsertHead(),
                          SqlDialect::errorLogRowTemplate(), QLatin1String(", "));
    addErrorLogRows(station, entries, now, insert);
    insert.finish();
    return inserts;
}

void EventStatements::addErrorLogRows(const EventStation& station, const sResponse& entries,
                                      const QDateTime& now, MultiRowInsert& insert)
{
    for (const sResponseItem& item : entries.items) {
        // Whole seconds; an entry without a readable time is dated now rather
        // than failing the whole batch.
        QDateTime date =
            QDateTime::fromString(item.when.toString(kPollTimeFormat), kPollTimeFormat);
        // Now is reformatted the same way, so a fallback date is also whole seconds.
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
}

QVector<SqlStatement> EventStatements::batchStatements(const std::vector<EventWrite>& writes)
{
    const SqlDialect& d = session.textDialect();
    QVector<SqlStatement> snapshots;
    // Event rows and error-log rows go to the same table: their inserts
    // follow the order of the writes, so that the ids do too.
    QVector<SqlStatement> rows;
    MultiRowInsert snapshotRows(d, snapshots, SqlDialect::snapshotInsertHead(),
                                SqlDialect::snapshotRowTemplate(), QLatin1String(", \n"));
    // The new ids are read only when a submitter waits for its own.
    const bool idsWanted = std::any_of(writes.begin(), writes.end(), [](const EventWrite& w) {
        // A use_count above 1 means a holder besides this write keeps the result, that is, a
        // submitter waits for its ids.
        return w.result && w.result.use_count() > 1;
    });
    MultiRowInsert eventRows(d, rows, d.eventInsertHead(), SqlDialect::eventRowTemplate(),
                             QLatin1String(", "), QLatin1String("\n"),
                             idsWanted ? d.eventInsertTail() : QString());
    MultiRowInsert entryRows(d, rows, SqlDialect::errorLogInsertHead(),
                             SqlDialect::errorLogRowTemplate(), QLatin1String(", "));
    // All three inserts are switched to literal values, unlike the single-write path.
    for (MultiRowInsert* insert : {&snapshotRows, &eventRows, &entryRows})
        insert->setLiterals(true);
    // The state that the last write gave each alarm row.
    SqlDialect::AlarmStates alarmStates;
    for (const EventWrite& w : writes) {
        if (w.shape == EventWrite::ErrorLog) {
            // Finishing the open event insert before adding entry rows, and the entry insert
            // before adding event rows, closes the current statement at each switch, so the
            // statements in rows keep the order of the writes.
            eventRows.finish();
            addErrorLogRows(*w.station, w.entries, w.at, entryRows);
            continue;
        }
        entryRows.finish();
        // As in eventRows, stateId may be replaced below by the alarm snapshot's id.
        int stateId = stateIds.resolve(w.stateId);
        const int alarmSnapshotId = stateIds.resolve(w.alarmSnapshotId);
        // The snapshots of all writes collect in one insert, placed ahead of all event rows in the
        // result.
        if (w.snapshot)
            addSnapshotRows(*w.station, {}, stateId, snapshotRows);
        if (alarmSnapshotId != 0 && w.station) {
            addSnapshotRows(*w.station, w.alarmSnapshotCodes, alarmSnapshotId, snapshotRows);
            stateId = alarmSnapshotId;
        }
        // The rows of the writes in as few inserts as the backend takes, in
        // the order of the writes: their ids come in that order.
        addEventRows(w, stateId, eventRows);
        // Keyed by station and parameter, a later write overwrites an earlier one: ALARM then
        // RESET_ALARM of the same parameter in one batch leaves only AlarmNormal.
        if (w.type == ALARM || w.type == RESET_ALARM)
            for (int number : w.parameters)
                alarmStates[{w.station ? w.station->computerId : 0, number}] =
                    w.type == ALARM ? AlarmActive : AlarmNormal;
    }
    // Each insert is finished so that its last rows are flushed before the vectors are joined.
    snapshotRows.finish();
    eventRows.finish();
    entryRows.finish();
    // The snapshots come first, ahead of the event rows that carry their state ids.
    return snapshots + rows + d.alarmStateBatch(alarmStates);
}
