#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

class ChangeOutcomes;
class DbSession;
class EventRepeatFilter;
class TConnection;

// The stored stations: the station list with its request arguments and alarm
// rows, saving and deleting a station, its error-log cursor, and the look-ups
// of a station (TDBConnection's operations of the same names).
class StationStore
{
public:
    StationStore(DbSession& session, ChangeOutcomes& outcomes, EventRepeatFilter& repeatFilter);

    void loadComputers(std::vector<TConnection*>* stations);
    // Stores a station with its arguments in one transaction: an update when
    // it has a comp_id, else an insert with its 20 alarm rows, after which the
    // station holds its new comp_id (0 again when the insert failed; kept
    // when its COMMIT had no answer, to name the change by).
    bool saveComputer(TConnection* station);
    bool deleteComputer(TConnection* station);
    int findComputer(const QString& host, quint64 port, QString* name);
    bool compConfigured(int comp_id);
    // The error-log cursor's statements, written in turn by the event
    // writer; false when they failed (*passing: for a reason that passes).
    bool storeHistoryCursor(int compId, unsigned value, bool* passing);

private:
    DbSession& session;
    ChangeOutcomes& outcomes;
    EventRepeatFilter& repeatFilter;
};
