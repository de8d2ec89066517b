#pragma once

#include "connection/sresponse.h"

#include <vector>

class DbSession;
struct sEventRecord;

// The reads of the event log: its pages as the stored filter limits them, and
// the state snapshot of an event (TDBConnection's operations of the same
// names).
class EventLogReader
{
public:
    explicit EventLogReader(DbSession& session);

    void loadEventLog(std::vector<sEventRecord>* records, bool includeProcessed, int comp_id);
    void loadStateParameters(int state_id, TQueryResponses* parameters);

private:
    DbSession& session;
};
