#pragma once

#include <QMutex>

#include <map>

// Keeps identical successive events of the single-threshold parameters out of
// the log: per station the last event of such a parameter is remembered, and
// the same event again (type, station, parameter and state id all equal) is
// refused. One record per station, not per parameter. Thread-safe.
class EventRepeatFilter
{
public:
    // Whether the event is to be written; records it as the station's last one
    // when its parameter is filtered.
    bool shouldLog(int type, int compId, int parameter, int stateId);
    // Forgets every station's record.
    void clear();

    // Processor load and temperature, processor cooler, case temperature and
    // cooler, drive temperature, virtual memory.
    static bool isFiltered(int parameter);

private:
    struct Record
    {
        int type;
        int compId;
        int parameter;
        int stateId;
        bool operator==(const Record& o) const
        {
            return type == o.type && compId == o.compId && parameter == o.parameter &&
                   stateId == o.stateId;
        }
    };
    QMutex mutex;
    std::map<int, Record> last;
};
