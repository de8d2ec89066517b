#pragma once

#include "connection/sresponse.h"
#include "database/seventrecord.h"

#include <mutex>
#include <vector>

class TConnection;

// One parameter answer on its way from the parse thread to the GUI thread.
struct PendingResponse
{
    TQueryResponses params; // all parameters of the station, only with refreshPanel
    TConnection* connection = nullptr;
    int stationId = 0;         // the connection's id (its row in the station table)
    fnresponse code = 0;       // the answer code
    sResponse response;        // copy of the answer's record
    bool refreshPanel = false; // the panel is to show params if the station is selected
    int overallState = -1;     // colour of the station name; -1 leaves it unchanged
    int eventId = -1;          // id of the event written for this answer; -1 for none
    int eventType = 0;         // 5 (alarm) or 6 (alarm reset), with an eventId only
    QDateTime eventDate;       // of the event's row as written, with an eventId only
};

// A station's hand-over of written events and parameter results from the
// slots that run on the parse thread to the slots of the GUI thread. Each list
// has its own lock, held only while records go in or come out.
class StationPendingBuffer
{
public:
    explicit StationPendingBuffer(TConnection* connection);
    ~StationPendingBuffer();
    StationPendingBuffer(const StationPendingBuffer&) = delete;
    StationPendingBuffer& operator=(const StationPendingBuffer&) = delete;

    void pushEvent(const sEventRecord& record);
    // Everything pushed so far, in order; the buffer is empty afterwards.
    std::vector<sEventRecord> takeEvents();
    void pushResponse(const PendingResponse& response);
    std::vector<PendingResponse> takeResponses();

    TConnection* connection;
    int stationId; // the connection's id when the buffer was made; not read

private:
    std::vector<sEventRecord> events;
    std::mutex eventsMutex;
    std::vector<PendingResponse> responses;
    std::mutex responsesMutex;
};
