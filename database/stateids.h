#pragma once

#include <QMutex>

#include <map>
#include <optional>

// Guards stateIdCounter. May be held while dbMutex is taken, never the reverse.
extern QMutex stateIdMutex;
// The last state id handed out. Loaded at the first open from the highest
// state_id of state_log and event_log; a reopen only ever raises it.
extern int stateIdCounter;

// The state ids that snapshots take: handed out without a statement, from
// stateIdCounter under stateIdMutex. An id handed out before the counter was
// first loaded is a place holder, replaced by one above the stored ids when
// its write is built.
class StateIds
{
public:
    // The next state id: stateIdCounter plus one.
    int next();
    // The id of a write as stored: a place holder becomes a new id above the
    // stored ones (the same for every write that shares it).
    int resolve(int id);
    // The highest stored id, read after an open: the counter continues above
    // it. After a reopen the counter never goes back: ids handed out for
    // writes that failed or are still waiting for the lock stay taken; at the
    // first load it stays above the place holders handed out.
    void loaded(int highest);

private:
    bool idsLoaded = false; // under stateIdMutex
    // The place holders handed out before the counter was first loaded, and
    // the ids they became (0 until their first write is built); under
    // stateIdMutex. The first load keeps the counter above them, so that no
    // later id equals one.
    std::map<int, int> provisional;
};
