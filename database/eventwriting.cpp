// The event writers of TDBConnection: events, their state snapshots and the
// alarm-state updates, each write one batch.
#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/eventwriter.h"
#include "database/tdbconnection.h"
#include "util/fixeddatetime.h"

namespace {

const QString kPollTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// A poll time in kPollTimeFormat, which it always has, read directly; any
// other text takes the general way.
QDateTime parsePollTime(const QString& text)
{
    FixedDateTimeFields f;
    if (text.size() == 19 && readFixedLayout(text, 0, QLatin1String("dd.MM.yyyy hh:mm:ss"), &f)) {
        const QDate date(f.year, f.month, f.day);
        const QTime time(f.hour, f.minute, f.second);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    return QDateTime::fromString(text, kPollTimeFormat);
}

} // namespace

QDateTime defaultEventDate(const QString& pollTimeText, int stateId)
{
    return defaultEventDate(pollTimeText, stateId, QDateTime::currentDateTime());
}

QDateTime defaultEventDate(const QString& pollTimeText, int stateId, const QDateTime& now)
{
    if (stateId == 0 || pollTimeText.isEmpty())
        return now;
    const QDateTime d = parsePollTime(pollTimeText);
    return d.isValid() ? d : now;
}

QDateTime EventWrite::defaultDate() const
{
    if (station && station->when.isValid())
        return station->when;
    // The rows of an alarm with a snapshot of its own point to that one.
    const int rowsState = alarmSnapshotId != 0 && station ? alarmSnapshotId : stateId;
    return defaultEventDate(station ? station->lastPollTimeText : QString(), rowsState, at);
}

EventStation EventStation::of(const TConnection& station, EventDating dating)
{
    EventStation s;
    s.computerId = station.computerId();
    s.name = station.name();
    s.parameters = station.parameters();
    if (dating == EventDating::ByLastPoll)
        s.lastPollTimeText = station.lastPollTimeText();
    return s;
}

TDBConnection::SnapshotText TDBConnection::snapshotText(const EventStation& station,
                                                        const std::set<int>& codes,
                                                        int stateId) const
{
    const SqlDialect& d = textDialect();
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

void TDBConnection::takeAlarmSnapshotId(EventWrite& w)
{
    if (w.type != ALARM || w.stateId != 0 || !w.station)
        return;
    for (int n : w.parameters)
        if (n == 16 || n == 18)
            w.alarmSnapshotCodes.insert(n);
    if (!w.alarmSnapshotCodes.empty())
        w.alarmSnapshotId = nextStateId();
}

QVector<SqlStatement> TDBConnection::eventRows(const EventWrite& w, int stateId,
                                               int alarmSnapshotId) const
{
    const SqlDialect& d = textDialect();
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
    const QString compName = station ? station->name : tr("#LOG_MONITORING_SYSTEM#");
    const int processed = type == ALARM ? EventAwaitsConfirmation : EventNeedsNoConfirmation;
    const QDateTime defaultDate = w.defaultDate();
    MultiRowInsert insert(d, parts, d.eventInsertHead(), SqlDialect::eventRowTemplate(),
                          QLatin1String(", "), QLatin1String("\n"), d.eventInsertTail());
    for (int number : parameters) {
        QString name = QLatin1String("");
        int value = 0;
        QDateTime date = defaultDate;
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
                if (items.last().eventTime.isValid())
                    date = items.last().eventTime;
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

int TDBConnection::logEvent(int type, TConnection* station, int parameter, int* stateId,
                            EventDating dating, const QDateTime& when)
{
    if (isStopped())
        return 0;
    if (!station)
        return logEvent(type, static_cast<const EventStation*>(nullptr), parameter, stateId);
    EventStation copy = EventStation::of(*station, dating);
    copy.when = when;
    return logEvent(type, &copy, parameter, stateId);
}

int TDBConnection::logEvent(int type, const EventStation* station, int parameter, int* stateId)
{
    if (isStopped())
        return 0;
    const int passed = stateId ? *stateId : 0;
    if (station && !repeatFilter.shouldLog(type, station->computerId, parameter, passed))
        return 0;
    std::vector<int> ids;
    switch (writer->submit(oneEventWrite(type, station, parameter, stateId), &ids)) {
    case EventWriter::Outcome::Written:
        return ids.empty() ? 0 : ids.back();
    case EventWriter::Outcome::Kept:
        return keptEventId;
    case EventWriter::Outcome::Lost:
        break;
    }
    return 0;
}

EventWrite TDBConnection::oneEventWrite(int type, const EventStation* station, int parameter,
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
        w.stateId = nextStateId();
        w.snapshot = true;
        if (stateId)
            *stateId = w.stateId;
    }
    takeAlarmSnapshotId(w);
    return w;
}

QVector<SqlStatement> TDBConnection::logEventBatch(int type, const EventStation* station,
                                                   int parameter, int* stateId)
{
    return writeStatements(oneEventWrite(type, station, parameter, stateId));
}

std::vector<int> TDBConnection::logEvents(int type, TConnection* station, std::set<int> parameters,
                                          int* stateId, EventDating dating)
{
    if (isStopped() || !station || parameters.empty())
        return {};
    const EventStation copy = EventStation::of(*station, dating);
    return logEvents(type, &copy, parameters, stateId);
}

std::vector<int> TDBConnection::logEvents(int type, const EventStation* station,
                                          const std::set<int>& parameters, int* stateId)
{
    if (isStopped() || !station || parameters.empty())
        return {};
    const int passed = stateId ? *stateId : 0;
    bool any = false;
    for (int number : parameters)
        any = repeatFilter.shouldLog(type, station->computerId, number, passed) || any;
    if (!any)
        return {};
    std::vector<int> ids;
    switch (writer->submit(eventSetWrite(type, *station, parameters, stateId), &ids)) {
    case EventWriter::Outcome::Written:
        return ids;
    case EventWriter::Outcome::Kept:
        // One event each, not stored yet.
        return std::vector<int>(parameters.size(), 0);
    case EventWriter::Outcome::Lost:
        break;
    }
    return {};
}

EventWrite TDBConnection::eventSetWrite(int type, const EventStation& station,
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
        w.stateId = nextStateId();
        w.snapshot = true;
        if (stateId)
            *stateId = w.stateId;
    }
    takeAlarmSnapshotId(w);
    return w;
}

QVector<SqlStatement> TDBConnection::logEventsBatch(int type, const EventStation& station,
                                                    const std::set<int>& parameters, int* stateId)
{
    return writeStatements(eventSetWrite(type, station, parameters, stateId));
}

QVector<SqlStatement> TDBConnection::writeStatements(const EventWrite& w)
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

void TDBConnection::logErrorLogEntries(TConnection* station, const sResponse& entries)
{
    if (isStopped() || !station || entries.items.isEmpty())
        return;
    // Each entry is dated by its own reading time.
    logErrorLogEntries(EventStation::of(*station, EventDating::Now), entries);
}

void TDBConnection::logErrorLogEntries(const EventStation& station, const sResponse& entries)
{
    if (isStopped() || entries.items.isEmpty())
        return;
    EventWrite w;
    w.shape = EventWrite::ErrorLog;
    w.type = ERROR_LOG;
    w.at = QDateTime::currentDateTime();
    w.station = station;
    // The entries carry their own texts; the station's answers are not needed.
    w.station->parameters.clear();
    w.entries = entries;
    std::vector<int> ids;
    writer->submit(std::move(w), &ids);
}

QVector<SqlStatement> TDBConnection::errorLogBatch(const EventStation& station,
                                                   const sResponse& entries) const
{
    return errorLogRows(station, entries, QDateTime::currentDateTime());
}

QVector<SqlStatement> TDBConnection::errorLogRows(const EventStation& station,
                                                  const sResponse& entries,
                                                  const QDateTime& now) const
{
    const SqlDialect& d = textDialect();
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
