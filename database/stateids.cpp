#include "database/stateids.h"

#include <algorithm>

QMutex stateIdMutex;
int stateIdCounter = 0;

int StateIds::next()
{
    QMutexLocker lock(&stateIdMutex);
    const int id = ++stateIdCounter;
    // Before the first load of the counter an id is only a place holder: it
    // is replaced by one above the stored ids when its write is built.
    if (!idsLoaded)
        provisional.emplace(id, 0);
    return id;
}

int StateIds::resolve(int id)
{
    if (id == 0)
        return id;
    QMutexLocker lock(&stateIdMutex);
    if (!idsLoaded)
        return id;
    const auto it = provisional.find(id);
    if (it == provisional.end())
        return id;
    if (it->second == 0)
        it->second = ++stateIdCounter;
    return it->second;
}

void StateIds::loaded(int highest)
{
    // Taken only now, so that next() never waits on a statement.
    QMutexLocker idLock(&stateIdMutex);
    stateIdCounter =
        idsLoaded || !provisional.empty() ? std::max(stateIdCounter, highest) : highest;
    idsLoaded = true;
}
