// The event writers of TDBConnection: events, their state snapshots and the
// alarm-state updates, each write one batch.
#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "database/eventstatements.h"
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
    // Only a text of exactly the layout's 19 characters takes the fixed-position read; one whose
    // fields read but name no real day or time (a 31st of a 30-day month, hour 25) falls through
    // to the general parse with the same format.
    if (text.size() == 19 && readFixedLayout(text, 0, QLatin1String("dd.MM.yyyy hh:mm:ss"), &f)) {
        const QDate date(f.year, f.month, f.day);
        const QTime time(f.hour, f.minute, f.second);
        if (date.isValid() && time.isValid())
            return QDateTime(date, time);
    }
    return QDateTime::fromString(text, kPollTimeFormat);
}

} // namespace

// The build fails when the re-dating bound and one poll's length (tickMs * tickLimit) drift apart.
static_assert(eventRedateBoundMs == qint64(TConnection::tickMs) * TConnection::tickLimit,
              "the bound of re-dating is one poll");

QDateTime eventDate(const sResponse* answer, const QDateTime& when, const QString& pollTimeText,
                    int stateId, const QDateTime& at)
{
    // Only the answer's last item counts: an answer whose last item has no valid eventTime falls
    // through, even when an earlier item has one.
    if (answer && !answer->items.isEmpty() && answer->items.last().eventTime.isValid())
        return answer->items.last().eventTime;
    if (when.isValid())
        return when;
    // Without a snapshot the poll time is ignored: stateId 0 with a poll time set still gives at.
    // A poll text that does not parse also ends at at.
    if (stateId == 0 || pollTimeText.isEmpty())
        return at;
    const QDateTime d = parsePollTime(pollTimeText);
    return d.isValid() ? d : at;
}

QDateTime EventWrite::rowDate(int parameter) const
{
    // With no station (the monitoring system) the row is dated at, then only the date floor
    // applies.
    const sResponse* answer = nullptr;
    if (station) {
        const auto it = station->parameters.find(parameter);
        if (it != station->parameters.end())
            answer = &it->second;
    }
    // The rows of an alarm with a snapshot of its own point to that one.
    const int rowsState = alarmSnapshotId != 0 && station ? alarmSnapshotId : stateId;
    // An alarm with a snapshot of its own is dated by the poll even when stateId is 0, since
    // alarmSnapshotId stands in the snapshot's place.
    const QDateTime own =
        station ? eventDate(answer, station->when, station->lastPollTimeText, rowsState, at) : at;
    // Floor example: own at 12:00:00.000 and dateFloor at 12:00:15.000 are 15000 ms apart, within
    // 20000, so the row takes the floor; 25 s apart, it keeps its own date and the readers'
    // date-then-id order places it.
    if (dateFloor.isValid() && own < dateFloor && own.msecsTo(dateFloor) <= eventRedateBoundMs)
        return dateFloor;
    return own;
}

void EventWrite::setOrderDates()
{
    // Cleared first so that a second call, after dateFloor is set, recomputes the span instead of
    // widening the old one.
    firstDate = QDateTime();
    lastDate = QDateTime();
    for (int parameter : parameters) {
        const QDateTime d = rowDate(parameter);
        if (!firstDate.isValid() || d < firstDate)
            firstDate = d;
        if (!lastDate.isValid() || d > lastDate)
            lastDate = d;
    }
    // A write with no parameters still gets both order dates, from rowDate(0).
    if (!firstDate.isValid())
        firstDate = lastDate = rowDate(0);
}

EventStation EventStation::of(const TConnection& station, EventDating dating)
{
    EventStation s;
    s.computerId = station.computerId();
    s.name = station.name();
    s.parameters = station.parameters();
    // Only ByLastPoll copies the poll time. With Now it stays empty, so a snapshot event is dated
    // by when or by at.
    if (dating == EventDating::ByLastPoll)
        s.lastPollTimeText = station.lastPollTimeText();
    return s;
}

int TDBConnection::logEvent(int type, TConnection* station, int parameter, int* stateId,
                            EventDating dating, const QDateTime& when)
{
    if (isStopped())
        return 0;
    if (!station)
        return logEvent(type, static_cast<const EventStation*>(nullptr), parameter, stateId);
    EventStation copy = EventStation::of(*station, dating);
    // An invalid when leaves eventDate to the poll or the clock.
    copy.when = when;
    return logEvent(type, &copy, parameter, stateId);
}

int TDBConnection::logEvent(int type, const EventStation* station, int parameter, int* stateId)
{
    if (isStopped())
        return 0;
    // The repeat filter sees the snapshot id as passed in; an event of the monitoring system (no
    // station) is never filtered.
    const int passed = stateId ? *stateId : 0;
    if (station && !repeatFilter.shouldLog(type, station->computerId, parameter, passed))
        return 0;
    std::vector<int> ids;
    switch (writer->submit(statements->oneEventWrite(type, station, parameter, stateId), &ids)) {
    case EventWriter::Outcome::Written:
        // A written event gives its last new id, or 0 when the database returned none; a kept one
        // gives keptEventId, since it has no id yet.
        return ids.empty() ? 0 : ids.back();
    case EventWriter::Outcome::Kept:
        return keptEventId;
    case EventWriter::Outcome::Lost:
        break;
    }
    return 0;
}

QVector<SqlStatement> TDBConnection::logEventBatch(int type, const EventStation* station,
                                                   int parameter, int* stateId)
{
    // The same statements that submit would queue, built without the queue or the repeat filter.
    return statements->writeStatements(
        statements->oneEventWrite(type, station, parameter, stateId));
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
    switch (writer->submit(statements->eventSetWrite(type, *station, parameters, stateId), &ids)) {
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

QVector<SqlStatement> TDBConnection::logEventsBatch(int type, const EventStation& station,
                                                    const std::set<int>& parameters, int* stateId)
{
    return statements->writeStatements(
        statements->eventSetWrite(type, station, parameters, stateId));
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
    // Through the TConnection overload the station is taken with Now, so no poll time is copied.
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
    // Built without the queue, dated at this call.
    return statements->errorLogRows(station, entries, QDateTime::currentDateTime());
}

bool TDBConnection::keptWrittenFor(int station, qint64 deadline)
{
    return writer->writtenFor(station, deadline);
}

int TDBConnection::keptEvents() const
{
    return writer->keptEvents();
}

QDateTime TDBConnection::writtenEventDate(int compId, int parameter)
{
    return EventWriter::lastRowDate(compId, parameter);
}

qint64 TDBConnection::keptBytes() const
{
    return writer->queue().keptBytesNow();
}

int TDBConnection::heldEvents() const
{
    return writer->queue().heldEvents();
}

int TDBConnection::droppedEvents() const
{
    return writer->queue().droppedEvents();
}

void TDBConnection::setKeptLimit(int events)
{
    writer->queue().setKeptLimit(events);
}

void TDBConnection::setSubmitWaitForTests(int ms)
{
    writer->setSubmitWait(ms);
}

void TDBConnection::writeKept()
{
    // The writer's loop outside the close: it stops once the connection is closing.
    writer->writeWhileTaken(false);
}
