// TDBConnection's operations on the stored stations, the alarm states, the
// event log and the report, each delegated to its store or reader.
#include "database/alarmstore.h"
#include "database/changeoutcomes.h"
#include "database/eventlogreader.h"
#include "database/eventwriter.h"
#include "database/reportreader.h"
#include "database/stationstore.h"
#include "database/tdbconnection.h"

// The station calls, like loadComputers here, pass their arguments unchanged to stationStore and
// return its result, with no check by the connection itself.
void TDBConnection::loadComputers(std::vector<TConnection*>* stations)
{
    stationStore->loadComputers(stations);
}

bool TDBConnection::saveComputer(TConnection* station)
{
    return stationStore->saveComputer(station);
}

// Unlike storeHistoryCursor, which writes through the station store and returns its answer, this
// queues the cursor for the writer and returns at once.
void TDBConnection::setComputerParameter(int comp_id, unsigned value)
{
    // Once the connection is stopped the value is dropped, never queued.
    if (isStopped())
        return;
    // Written in turn by the writer, after the entries it follows, so that
    // the station's thread does not wait on the database.
    EventWrite w;
    // Only the HistoryCursor shape, the station's computerId and the cursor are filled in; the
    // entry's other fields keep their defaults.
    w.shape = EventWrite::HistoryCursor;
    w.station.emplace();
    w.station->computerId = comp_id;
    w.cursor = value;
    // The ids that submit fills are never read, so the caller learns nothing of whether the cursor
    // is written.
    std::vector<int> ids;
    writer->submit(std::move(w), &ids);
}

bool TDBConnection::storeHistoryCursor(int compId, unsigned value, bool* passing)
{
    return stationStore->storeHistoryCursor(compId, value, passing);
}

bool TDBConnection::deleteComputer(TConnection* station)
{
    return stationStore->deleteComputer(station);
}

int TDBConnection::findComputer(const QString& host, quint64 port, QString* name)
{
    return stationStore->findComputer(host, port, name);
}

bool TDBConnection::compConfigured(int comp_id)
{
    return stationStore->compConfigured(comp_id);
}

// Answered by the outcomes tracker rather than by one of the stores, and const, unlike the calls
// around it.
bool TDBConnection::changeOutcomePending(int comp_id) const
{
    return outcomes->pending(comp_id);
}

std::set<int> TDBConnection::alarmedParameters(int comp_id, int mode)
{
    return alarmStore->alarmedParameters(comp_id, mode);
}

std::vector<sResponseItem> TDBConnection::alarmStateSnapshots(int comp_id, int code)
{
    return alarmStore->alarmStateSnapshots(comp_id, code);
}

void TDBConnection::loadAlarmState(TConnection* station, bool clearPresent)
{
    alarmStore->loadAlarmState(station, clearPresent);
}

bool TDBConnection::confirmComputerAlarms(int comp_id)
{
    return alarmStore->confirmComputerAlarms(comp_id);
}

bool TDBConnection::confirmEvent(int event_id)
{
    return alarmStore->confirmEvent(event_id);
}

bool TDBConnection::isLastEventAlarm(int comp_id, int code)
{
    return alarmStore->isLastEventAlarm(comp_id, code);
}

QDateTime TDBConnection::lastEventDate(int comp_id)
{
    return alarmStore->lastEventDate(comp_id);
}

QDateTime TDBConnection::lastErrorLogDate(int comp_id)
{
    return alarmStore->lastErrorLogDate(comp_id);
}

// The result may hold no date, so a caller must test it before reading one.
std::optional<QDateTime> TDBConnection::oldestEventDate()
{
    return alarmStore->oldestEventDate();
}

// Which records are loaded is left wholly to the event-log reader; includeProcessed and comp_id
// reach it unchanged.
void TDBConnection::loadEventLog(std::vector<sEventRecord>* records, bool includeProcessed,
                                 int comp_id)
{
    eventLogReader->loadEventLog(records, includeProcessed, comp_id);
}

void TDBConnection::loadStateParameters(int state_id, TQueryResponses* parameters)
{
    eventLogReader->loadStateParameters(state_id, parameters);
}

bool TDBConnection::loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                               const QDateTime& to, std::vector<sReportRecord>& out)
{
    return reportReader->loadReport(stations, from, to, out);
}

// Here next is a non-const reference the reader may move on, and cancel an atomic that another
// thread can set while a part is read.
bool TDBConnection::loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                                   const QDateTime& from, const QDateTime& to, int sliceMs,
                                   const std::atomic<bool>& cancel, std::vector<sReportRecord>& out)
{
    return reportReader->loadReportPart(stations, next, from, to, sliceMs, cancel, out);
}
