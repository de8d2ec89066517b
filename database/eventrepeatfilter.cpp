/*
 * Remembers, per station, the last event of a filtered parameter and refuses the same event again
 * under the mutex, so only changes are logged.
 */
#include "database/eventrepeatfilter.h"

bool EventRepeatFilter::isFiltered(int parameter)
{
    switch (parameter) {
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 20:
    case 22:
        return true;
    default:
        return false;
    }
}

bool EventRepeatFilter::shouldLog(int type, int compId, int parameter, int stateId)
{
    if (!isFiltered(parameter))
        return true;
    const Record record{type, compId, parameter, stateId};
    QMutexLocker lock(&mutex);
    auto it = last.find(compId);
    // A station's first filtered event is always logged and becomes its record.
    if (it == last.end()) {
        last.emplace(compId, record);
        return true;
    }
    // Any differing field counts as new, so two parameters of one station that alternate are never
    // refused.
    const bool repeated = it->second == record;
    it->second = record;
    return !repeated;
}

void EventRepeatFilter::clear()
{
    QMutexLocker lock(&mutex);
    last.clear();
}
