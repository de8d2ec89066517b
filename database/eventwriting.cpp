// The event writers of TDBConnection: events, their state snapshots and the
// alarm-state updates, each write one batch.
#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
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
    if (stateId == 0 || pollTimeText.isEmpty())
        return QDateTime::currentDateTime();
    const QDateTime d = parsePollTime(pollTimeText);
    return d.isValid() ? d : QDateTime::currentDateTime();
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

const SqlDialect& TDBConnection::textDialect() const
{
    if (textDialectOverride)
        return *textDialectOverride;
    const SqlDialect* d = dialect();
    return d ? *d : SqlDialect::sqlServer();
}

TDBConnection::SnapshotText TDBConnection::stateSnapshotText(const EventStation& station,
                                                             const std::set<int>& codes)
{
    const SqlDialect& d = textDialect();
    SnapshotText result;
    result.stateId = nextStateId();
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

QVector<SqlStatement> TDBConnection::eventInsertText(int type, const EventStation* station,
                                                     const std::set<int>& parameters, int stateId)
{
    const SqlDialect& d = textDialect();
    QVector<SqlStatement> parts;

    if (type == ALARM && stateId == 0 && station) {
        std::set<int> multi;
        for (int n : parameters)
            if (n == 16 || n == 18)
                multi.insert(n);
        if (!multi.empty()) {
            SnapshotText snapshot = stateSnapshotText(*station, multi);
            parts += snapshot.statements;
            stateId = snapshot.stateId;
        }
    }

    const int compId = station ? station->computerId : 0;
    const QString compName = station ? station->name : tr("#LOG_MONITORING_SYSTEM#");
    const int processed = type == ALARM ? EventAwaitsConfirmation : EventNeedsNoConfirmation;
    const QDateTime defaultDate =
        station && station->when.isValid()
            ? station->when
            : defaultEventDate(station ? station->lastPollTimeText : QString(), stateId);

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
    if (!usable())
        return 0;
    if (!station)
        return logEvent(type, static_cast<const EventStation*>(nullptr), parameter, stateId);
    EventStation copy = EventStation::of(*station, dating);
    copy.when = when;
    return logEvent(type, &copy, parameter, stateId);
}

int TDBConnection::logEvent(int type, const EventStation* station, int parameter, int* stateId)
{
    if (!usable())
        return 0;
    const int passed = stateId ? *stateId : 0;
    if (station && !repeatFilter.shouldLog(type, station->computerId, parameter, passed))
        return 0;
    const QVector<SqlStatement> parts = logEventBatch(type, station, parameter, stateId);
    bool written = false;
    const std::vector<int> ids = writeBatch(parts, QT_TR_NOOP("#DB_OP_WRITE_EVENTS#"), &written);
    return ids.empty() ? 0 : ids.back();
}

QVector<SqlStatement> TDBConnection::logEventBatch(int type, const EventStation* station,
                                                   int parameter, int* stateId)
{
    int id = stateId ? *stateId : 0;
    bool snapshotTaken = false;
    SnapshotText snapshot;
    if (id == 0 && station && (type == CONNECT || type == DIAG_REQUEST)) {
        snapshot = stateSnapshotText(*station, {});
        snapshotTaken = true;
        id = snapshot.stateId;
        if (stateId)
            *stateId = id;
    }
    QVector<SqlStatement> parts = eventInsertText(type, station, {parameter}, id);
    parts.last().text += QLatin1Char('\n');
    if (snapshotTaken) {
        // Without rows the snapshot still ends the text with its blank lines.
        if (snapshot.statements.isEmpty())
            snapshot.statements << SqlStatement();
        snapshot.statements.last().text += QLatin1String("\n\n ");
        parts += snapshot.statements;
    }
    return parts;
}

std::vector<int> TDBConnection::logEvents(int type, TConnection* station, std::set<int> parameters,
                                          int* stateId, EventDating dating)
{
    if (!usable() || !station || parameters.empty())
        return {};
    const EventStation copy = EventStation::of(*station, dating);
    return logEvents(type, &copy, parameters, stateId);
}

std::vector<int> TDBConnection::logEvents(int type, const EventStation* station,
                                          const std::set<int>& parameters, int* stateId)
{
    if (!usable() || !station || parameters.empty())
        return {};
    const int passed = stateId ? *stateId : 0;
    bool any = false;
    for (int number : parameters)
        any = repeatFilter.shouldLog(type, station->computerId, number, passed) || any;
    if (!any)
        return {};
    const QVector<SqlStatement> parts = logEventsBatch(type, *station, parameters, stateId);
    bool written = false;
    return writeBatch(parts, QT_TR_NOOP("#DB_OP_WRITE_EVENTS#"), &written);
}

QVector<SqlStatement> TDBConnection::logEventsBatch(int type, const EventStation& station,
                                                    const std::set<int>& parameters, int* stateId)
{
    int id = stateId ? *stateId : 0;
    bool snapshotTaken = false;
    SnapshotText snapshot;
    if (id == 0) {
        snapshot = stateSnapshotText(station, {});
        snapshotTaken = true;
        id = snapshot.stateId;
        if (stateId)
            *stateId = id;
    }
    QVector<SqlStatement> parts = eventInsertText(type, &station, parameters, id);
    parts.last().text += QLatin1Char('\n');
    if (snapshotTaken)
        parts += snapshot.statements;
    return parts;
}

void TDBConnection::logErrorLogEntries(TConnection* station, const sResponse& entries)
{
    if (!usable() || !station || entries.items.isEmpty())
        return;
    // Each entry is dated by its own reading time.
    logErrorLogEntries(EventStation::of(*station, EventDating::Now), entries);
}

void TDBConnection::logErrorLogEntries(const EventStation& station, const sResponse& entries)
{
    if (!usable() || entries.items.isEmpty())
        return;
    bool written = false;
    writeBatch(errorLogBatch(station, entries), QT_TR_NOOP("#DB_OP_WRITE_ERROR_LOG#"), &written);
}

QVector<SqlStatement> TDBConnection::errorLogBatch(const EventStation& station,
                                                   const sResponse& entries) const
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
            date = QDateTime::fromString(QDateTime::currentDateTime().toString(kPollTimeFormat),
                                         kPollTimeFormat);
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
