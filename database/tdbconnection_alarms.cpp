// TDBConnection: stored alarm states, confirmations and the event cursors.

#include "database/tdbconnection.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"

std::set<int> TDBConnection::alarmedParameters(int comp_id, int mode)
{
    // Duplicate codes among the rows collapse in the set, and both default results given to
    // runOperation are empty, so any outcome other than the body's own yields no codes.
    const QString text = textDialect().alarmedParametersText(mode);
    Frame frame;
    frame.reported = false;
    return runOperation<std::set<int>>(frame, {}, {}, [&](QSqlQuery& q) {
        exec(q, text, {comp_id}, dbSelectFailed);
        std::set<int> codes;
        while (q.next())
            codes.insert(q.value(0).toInt());
        q.finish();
        return codes;
    });
}

std::vector<sResponseItem> TDBConnection::alarmStateSnapshots(int comp_id, int code)
{
    const SqlDialect& d = textDialect();
    const QString text = d.alarmStateSnapshotsText();
    Frame frame;
    frame.reported = false;
    return runOperation<std::vector<sResponseItem>>(frame, {}, {}, [&](QSqlQuery& q) {
        // The station and code are bound twice, once with ALARM and once with RESET_ALARM, in the
        // order the dialect's text expects.
        exec(q, text, {code, comp_id, int(ALARM), code, comp_id, int(RESET_ALARM)}, dbSelectFailed);
        std::vector<sResponseItem> items;
        int newest = 0;
        while (q.next()) {
            // Rows of older snapshots of the same open alarm follow; only the
            // newest one counts.
            const int stateId = q.value(0).toInt();
            // The first row fixes the newest state id, and the loop stops at the first row with a
            // different id, so that snapshot's rows must come together; for ids 7, 7, 5 the result
            // holds two items.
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

void TDBConnection::loadAlarmState(TConnection* station, bool clearPresent)
{
    // With no station or a closed session the station is left exactly as it was.
    if (!station || !session->isOpen())
        return;
    const int compId = station->computerId();
    const std::set<int> active = alarmedParameters(compId, 0);
    const std::set<int> confirmed = alarmedParameters(compId, 1);
    // Confirmed codes are applied before active ones, so for a code in both sets the AlarmActive
    // call comes last.
    station->setParametersState(confirmed, AlarmConfirmed, clearPresent);
    station->setParametersState(active, AlarmActive, clearPresent);
    for (int code : {int(CodeVolumes), int(CodeCameras)}) {
        // Items are fetched only for volumes and cameras, and only when that code is active or
        // confirmed; other codes' items are left untouched.
        if (active.count(code) || confirmed.count(code)) {
            const std::vector<sResponseItem> items = alarmStateSnapshots(compId, code);
            station->setParameterItems(code, QVector<sResponseItem>(items.begin(), items.end()));
        }
    }
    station->setLastEventTime(lastEventDate(compId));
}

bool TDBConnection::confirmComputerAlarms(int comp_id)
{
    const SqlDialect& d = textDialect();
    const QString selectText = d.openUnconfirmedAlarmsText();
    const QString statesText = d.confirmStationAlarmStatesText();
    Frame frame;
    frame.transaction = true;
    frame.what = QT_TR_NOOP("#DB_OP_CONFIRM_ALARMS#");
    frame.operatorAction = true;
    frame.stores = true;
    frame.station = comp_id;
    return runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        exec(q, selectText, {comp_id, int(ALARM), comp_id, int(RESET_ALARM)}, dbSelectFailed);
        QVector<int> ids;
        while (q.next())
            ids << q.value(0).toInt();
        q.finish();
        // With no open unconfirmed alarm, neither update statement runs and the call still reports
        // success.
        if (ids.isEmpty())
            return true;
        // The ids are integers read back from the table, never received text.
        exec(q, d.confirmEventsText(ids), dbUpdateFailed);
        q.finish();
        // The values bound here are AlarmConfirmed, AlarmActive and the station, in that order.
        exec(q, statesText, {int(AlarmConfirmed), int(AlarmActive), comp_id}, dbUpdateFailed);
        q.finish();
        return true;
    });
}

bool TDBConnection::confirmEvent(int event_id)
{
    const SqlDialect& d = textDialect();
    const QString eventText = d.eventParameterText(event_id);
    const QString resetText = d.lastResetText();
    const QString episodeText = d.confirmAlarmEpisodeText();
    const QString stateText = d.setParameterAlarmStateText();
    const QString markText = d.markEventProcessedText(event_id);
    Frame frame;
    // All of it or nothing: a confirmation that failed part way must not
    // leave its episode confirmed and the event not.
    frame.transaction = true;
    frame.what = QT_TR_NOOP("#DB_OP_CONFIRM_ALARMS#");
    frame.operatorAction = true;
    frame.stores = true;
    // The event's station is known only once it is read: the kept events of
    // every station come first.
    frame.station = -1;
    return runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        exec(q, eventText, dbSelectFailed);
        if (!q.next()) {
            // Gone, purged by the cleaner say: nothing to confirm, nothing to
            // report.
            q.finish();
            return false;
        }
        const int comp = q.value(0).toInt();
        const int code = q.value(1).toInt();
        q.finish();

        // The station and code read from the event select that parameter's last RESET_ALARM;
        // without such a row lastReset stays 0, so every event id is taken to be above it.
        exec(q, resetText, {comp, int(RESET_ALARM), code}, dbSelectFailed);
        const int lastReset = q.next() ? q.value(0).toInt() : 0;
        q.finish();

        // Only an event newer than the last reset belongs to the open episode. With lastReset 40,
        // event 52 confirms the episode and sets the parameter's state, while event 35 is only
        // marked processed.
        if (event_id > lastReset) {
            exec(q, episodeText, {comp, int(ALARM), code, lastReset}, dbUpdateFailed);
            q.finish();
            exec(q, stateText, {int(AlarmConfirmed), comp, code}, dbUpdateFailed);
        }
        q.finish();
        exec(q, markText, dbUpdateFailed);
        q.finish();
        return true;
    });
}

bool TDBConnection::isLastEventAlarm(int comp_id, int code)
{
    const QString text = textDialect().newestParameterEventText();
    Frame frame;
    frame.reported = false;
    return runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        exec(q, text, {comp_id, code}, dbSelectFailed);
        // False both when the parameter has no event and when its newest event is of any other
        // type.
        const bool alarm = q.next() && q.value(0).toInt() == int(ALARM);
        q.finish();
        return alarm;
    });
}

namespace {

// Column 0 of the last row as a date-time; invalid without a row or for NULL.
QDateTime lastDate(QSqlQuery& q)
{
    // Every row is read and the last one's value kept; a NULL in that row gives an invalid date,
    // as having no row does.
    QDateTime date;
    while (q.next())
        date = q.value(0).toDateTime();
    q.finish();
    return date;
}

} // namespace

TDBConnection::Frame TDBConnection::eventDatesFrame()
{
    // The three event-date readers share this frame, which sets only the operation's name.
    Frame frame;
    frame.what = QT_TR_NOOP("#DB_OP_READ_EVENT_DATES#");
    return frame;
}

QDateTime TDBConnection::lastEventDate(int comp_id)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime fallback = now.addYears(-1);
    const QString text = textDialect().lastEventDateText(comp_id);
    // A found date is moved one second later; with no date the result is a year before now. The
    // two values passed to runOperation are now and that fallback.
    return runOperation<QDateTime>(eventDatesFrame(), now, fallback, [&](QSqlQuery& q) {
        exec(q, text, dbSelectFailed);
        const QDateTime date = lastDate(q);
        return date.isValid() ? date.addSecs(1) : fallback;
    });
}

QDateTime TDBConnection::lastErrorLogDate(int comp_id)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Here the fallback without a stored error log is seven days before now.
    const QDateTime fallback = now.addDays(-7);
    const QString text = textDialect().lastErrorLogDateText();
    return runOperation<QDateTime>(eventDatesFrame(), now, fallback, [&](QSqlQuery& q) {
        // ERROR_LOG comes before the station in the bound values, matching the dialect's text.
        exec(q, text, {int(ERROR_LOG), comp_id}, dbSelectFailed);
        const QDateTime date = lastDate(q);
        return date.isValid() ? date.addSecs(1) : fallback;
    });
}

std::optional<QDateTime> TDBConnection::oldestEventDate()
{
    const QString text = textDialect().oldestEventDateText();
    return runOperation<std::optional<QDateTime>>(
        eventDatesFrame(), std::nullopt, std::nullopt, [&](QSqlQuery& q) {
            exec(q, text, dbSelectFailed);
            const QDateTime date = lastDate(q);
            // Within the body a result is always present: the stored date, or the current time
            // when there is none. std::nullopt comes only from runOperation's own defaults.
            return std::optional<QDateTime>(date.isValid() ? date : QDateTime::currentDateTime());
        });
}
