#pragma once

#include "connection/basecommand.h"

#include <QString>

#include <memory>

class TConnection;
struct ConnectionLife;

// One document received from a station, parsed and handed to its connection
// on socketDataGate's thread. The connection may be destroyed while the
// command waits in the queue; the command then does nothing. It belongs to
// the TCP connection that was current when it was made: once the station is
// connected anew (or its input was refused), it is dropped unread. While it
// waits, the document itself is kept by the connection, which frees it as
// soon as it is dropped; the command holds its ticket.
class ProcessSocketData : public BaseCommand
{
public:
    // Documents nested deeper than this are refused as invalid: the XML
    // parser takes time and stack in proportion to the depth, and no station
    // answer comes near it. So are documents with a declaration (a document
    // type, entities), which no station answer carries.
    static constexpr int MaxNesting = 256;

    ProcessSocketData(TConnection* owner, QString text, QString stamp);
    ~ProcessSocketData() override;

    void execute() override;

private:
    TConnection* owner;
    std::shared_ptr<ConnectionLife> life;
    quint64 link;       // the station's TCP connection the document came over
    quint64 ticket = 0; // the document's among the connection's waiting ones
    qint64 bytes = 0;   // what it counts against the station's bound
};
