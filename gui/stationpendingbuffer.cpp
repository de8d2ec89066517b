/*
 * Hands records between threads through two lists, each guarded by its own mutex. A push appends
 * under that list's lock. A take swaps the list with an empty vector under the same lock, so the
 * caller gets everything in push order and works on it after the lock is released.
 */
#include "gui/stationpendingbuffer.h"

#include "connection/tconnection.h"

// A null connection leaves stationId at -1.
StationPendingBuffer::StationPendingBuffer(TConnection* connection)
    : connection(connection)
    , stationId(connection ? connection->id() : -1)
{
}

StationPendingBuffer::~StationPendingBuffer() = default;

void StationPendingBuffer::pushEvent(const sEventRecord& record)
{
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(record);
}

std::vector<sEventRecord> StationPendingBuffer::takeEvents()
{
    std::vector<sEventRecord> taken;
    std::lock_guard<std::mutex> lock(eventsMutex);
    taken.swap(events);
    return taken;
}

void StationPendingBuffer::pushResponse(const PendingResponse& response)
{
    std::lock_guard<std::mutex> lock(responsesMutex);
    responses.push_back(response);
}

std::vector<PendingResponse> StationPendingBuffer::takeResponses()
{
    std::vector<PendingResponse> taken;
    std::lock_guard<std::mutex> lock(responsesMutex);
    taken.swap(responses);
    return taken;
}
