/*
 * Reads and changes the stored alarm states of the stations by running dialect-built statements
 * through the session's runOperation, with each statement text built before the operation starts
 * so the lambda only binds values and walks rows. Plain reads run in unreported frames. The two
 * confirmations run in transactional frames marked as operator actions that store. loadAlarmState
 * combines the reads: the active and the confirmed parameter sets, the newest snapshot items of
 * volumes and cameras, and the time after the station's last event, all handed to the TConnection.
 */
#include "database/alarmstore.h"

#include "connection/tconnection.h"
#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/eventtype.h"

AlarmStore::AlarmStore(DbSession& session)
    : session(session)
{
}

std::set<int> AlarmStore::alarmedParameters(int comp_id, int mode)
{
    // The dialect picks the statement by mode; loadAlarmState passes 0 for the active set and 1
    // for the confirmed set.
    const QString text = session.textDialect().alarmedParametersText(mode);
    OperationFrame frame;
    frame.reported = false;
    return session.runOperation<std::set<int>>(frame, {}, {}, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, {comp_id}, dbSelectFailed);
        std::set<int> codes;
        while (q.next())
            codes.insert(q.value(0).toInt());
        q.finish();
        return codes;
    });
}

std::vector<sResponseItem> AlarmStore::alarmStateSnapshots(int comp_id, int code)
{
    const SqlDialect& d = session.textDialect();
    const QString text = d.alarmStateSnapshotsText();
    OperationFrame frame;
    frame.reported = false;
    return session.runOperation<std::vector<sResponseItem>>(frame, {}, {}, [&](QSqlQuery& q) {
        // The statement takes code and comp_id twice, once beside ALARM and once beside
        // RESET_ALARM, in that order.
        dbstatement::exec(q, text, {code, comp_id, int(ALARM), code, comp_id, int(RESET_ALARM)},
                          dbSelectFailed);
        std::vector<sResponseItem> items;
        int newest = 0;
        while (q.next()) {
            // Rows of older snapshots of the same open alarm follow; only the
            // newest one counts.
            const int stateId = q.value(0).toInt();
            // The first row fixes the state id that counts. For example, rows with state ids 12,
            // 12 and 9 give two items, and the loop stops at 9.
            if (items.empty())
                newest = stateId;
            else if (stateId != newest)
                break;
            sResponseItem item;
            item.text = d.textFromStored(q.value(1).toString());
            item.value = q.value(2).toInt();
            items.push_back(item);
        }
        q.finish();
        return items;
    });
}

void AlarmStore::loadAlarmState(TConnection* station, bool clearPresent)
{
    if (!station || !session.isOpen())
        return;
    const int compId = station->computerId();
    const std::set<int> active = alarmedParameters(compId, 0);
    const std::set<int> confirmed = alarmedParameters(compId, 1);
    // The confirmed set goes first and the active set second, so the second call is the last to
    // set a parameter that is in both sets.
    station->setParametersState(confirmed, AlarmConfirmed, clearPresent);
    station->setParametersState(active, AlarmActive, clearPresent);
    // Only volumes and cameras have their items restored, and only when the parameter is in either
    // set.
    for (int code : {int(CodeVolumes), int(CodeCameras)}) {
        if (active.count(code) || confirmed.count(code)) {
            const std::vector<sResponseItem> items = alarmStateSnapshots(compId, code);
            station->setParameterItems(code, QVector<sResponseItem>(items.begin(), items.end()));
        }
    }
    // One second past the newest stored event, or a year back when there is none.
    station->setLastEventTime(lastEventDate(compId));
}

bool AlarmStore::confirmComputerAlarms(int comp_id)
{
    const SqlDialect& d = session.textDialect();
    const QString selectText = d.openUnconfirmedAlarmsText();
    const QString statesText = d.confirmStationAlarmStatesText();
    OperationFrame frame;
    frame.transaction = true;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_CONFIRM_ALARMS#");
    frame.operatorAction = true;
    frame.stores = true;
    frame.station = comp_id;
    return session.runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, selectText, {comp_id, int(ALARM), comp_id, int(RESET_ALARM)},
                          dbSelectFailed);
        QVector<int> ids;
        while (q.next())
            ids << q.value(0).toInt();
        q.finish();
        // With no open, unconfirmed alarm there is nothing to update, and the confirmation still
        // counts as done.
        if (ids.isEmpty())
            return true;
        // The ids are integers read back from the table, never received text.
        dbstatement::exec(q, d.confirmEventsText(ids), dbUpdateFailed);
        q.finish();
        // The arguments are the state to set, the state it replaces and the station.
        dbstatement::exec(q, statesText, {int(AlarmConfirmed), int(AlarmActive), comp_id},
                          dbUpdateFailed);
        q.finish();
        return true;
    });
}

bool AlarmStore::confirmEvent(int event_id)
{
    const SqlDialect& d = session.textDialect();
    const QString eventText = d.eventParameterText(event_id);
    const QString resetText = d.lastResetText();
    const QString episodeText = d.confirmAlarmEpisodeText();
    const QString stateText = d.setParameterAlarmStateText();
    const QString markText = d.markEventProcessedText(event_id);
    OperationFrame frame;
    // All of it or nothing: a confirmation that failed part way must not
    // leave its episode confirmed and the event not.
    frame.transaction = true;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_CONFIRM_ALARMS#");
    frame.operatorAction = true;
    frame.stores = true;
    // The event's station is known only once it is read: the kept events of
    // every station come first.
    frame.station = -1;
    return session.runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, eventText, dbSelectFailed);
        if (!q.next()) {
            // Gone, purged by the cleaner say: nothing to confirm, nothing to
            // report.
            q.finish();
            return false;
        }
        const int comp = q.value(0).toInt();
        const int code = q.value(1).toInt();
        q.finish();

        // lastReset is the newest RESET_ALARM event of the same parameter, or 0 when there is
        // none.
        dbstatement::exec(q, resetText, {comp, int(RESET_ALARM), code}, dbSelectFailed);
        const int lastReset = q.next() ? q.value(0).toInt() : 0;
        q.finish();

        // Only an event newer than the last reset belongs to the open episode. For example, event
        // 40 after reset 35 confirms the episode and the state, while event 30 is only marked as
        // processed.
        if (event_id > lastReset) {
            dbstatement::exec(q, episodeText, {comp, int(ALARM), code, lastReset}, dbUpdateFailed);
            q.finish();
            dbstatement::exec(q, stateText, {int(AlarmConfirmed), comp, code}, dbUpdateFailed);
        }
        q.finish();
        // The event is marked as processed whether or not it was part of an open episode.
        dbstatement::exec(q, markText, dbUpdateFailed);
        q.finish();
        return true;
    });
}

bool AlarmStore::isLastEventAlarm(int comp_id, int code)
{
    const QString text = session.textDialect().newestParameterEventText();
    OperationFrame frame;
    frame.reported = false;
    return session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, {comp_id, code}, dbSelectFailed);
        // A parameter with no stored event reads as not in alarm.
        const bool alarm = q.next() && q.value(0).toInt() == int(ALARM);
        q.finish();
        return alarm;
    });
}

namespace {

// Column 0 of the last row as a date-time; invalid without a row or for NULL.
QDateTime lastDate(QSqlQuery& q)
{
    QDateTime date;
    // Each row overwrites the last, so the value read is the one from the final row the statement
    // returns.
    while (q.next())
        date = q.value(0).toDateTime();
    q.finish();
    return date;
}

} // namespace

OperationFrame AlarmStore::eventDatesFrame()
{
    OperationFrame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_READ_EVENT_DATES#");
    return frame;
}

QDateTime AlarmStore::lastEventDate(int comp_id)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime fallback = now.addYears(-1);
    const QString text = session.textDialect().lastEventDateText(comp_id);
    // With a row, the result is one second after the newest event so that the next fetch skips it;
    // with none, it is a year before now.
    return session.runOperation<QDateTime>(eventDatesFrame(), now, fallback, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, dbSelectFailed);
        const QDateTime date = lastDate(q);
        return date.isValid() ? date.addSecs(1) : fallback;
    });
}

QDateTime AlarmStore::lastErrorLogDate(int comp_id)
{
    const QDateTime now = QDateTime::currentDateTime();
    // A station with no stored error log starts from seven days before now.
    const QDateTime fallback = now.addDays(-7);
    const QString text = session.textDialect().lastErrorLogDateText();
    return session.runOperation<QDateTime>(eventDatesFrame(), now, fallback, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, {int(ERROR_LOG), comp_id}, dbSelectFailed);
        const QDateTime date = lastDate(q);
        return date.isValid() ? date.addSecs(1) : fallback;
    });
}

std::optional<QDateTime> AlarmStore::oldestEventDate()
{
    const QString text = session.textDialect().oldestEventDateText();
    return session.runOperation<std::optional<QDateTime>>(
        eventDatesFrame(), std::nullopt, std::nullopt, [&](QSqlQuery& q) {
            dbstatement::exec(q, text, dbSelectFailed);
            const QDateTime date = lastDate(q);
            // With no row, the result is the current time, so a successful read always yields a
            // date.
            return std::optional<QDateTime>(date.isValid() ? date : QDateTime::currentDateTime());
        });
}
