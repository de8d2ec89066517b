#pragma once

// Stations for the window tests: each is registered in the test's database as
// the station dialog stores it and, when it is to be reachable, answered by a
// scriptable peer of its own on 127.0.0.1. Build the fleet, script the peers,
// register it (before any TDBConnection of the process exists), then build the
// window and load its configuration; the stations come up in the order added.

#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"

#include <QTcpServer>

#include <memory>
#include <vector>

class PeerFleet
{
public:
    // A monitored station answered by a new peer; returns the peer.
    StationPeer* addStation(const QString& name)
    {
        auto peer = std::make_unique<StationPeer>();
        peer->listen();
        RegisteredStation station;
        station.name = name;
        station.port = peer->port();
        stations.append(station);
        StationPeer* raw = peer.get();
        peers.push_back(std::move(peer));
        return raw;
    }

    // A monitored station on a port where nobody listens.
    void addUnreachable(const QString& name)
    {
        RegisteredStation station;
        station.name = name;
        station.port = freePort();
        stations.append(station);
    }

    // A station whose monitoring is off: the console never connects to it.
    void addUnmonitored(const QString& name)
    {
        RegisteredStation station;
        station.name = name;
        station.port = freePort();
        station.monitored = false;
        stations.append(station);
    }

    bool registerIn(const DatabaseSettings& settings, QString* error)
    {
        return registerStations(settings, stations, error);
    }

    // A port that was free a moment ago.
    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    QList<RegisteredStation> stations;
    std::vector<std::unique_ptr<StationPeer>> peers;
};
