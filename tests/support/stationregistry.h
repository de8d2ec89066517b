#pragma once

#include "connection/responsecodes.h"
#include "util/databasesettings.h"

#include <QList>
#include <QString>
#include <QStringList>

// Stations written into a monitoring database the way the station dialog
// stores them (TDBConnection::saveComputer): for the window tests, the
// screenshot test, the start-up benchmark and the simulator's demo stations.
struct RegisteredStation
{
    QString name;
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    bool monitored = true;
    bool fullRequestOnAlarm = true;
    QString login = QStringLiteral("operator");
    // Stored as the station dialog stores it: the lower-case MD5 digest.
    QString password = QStringLiteral("operator");
    TQueryArguments arguments = defaultArguments();

    // Thresholds and polling periods of a plausible station.
    static TQueryArguments defaultArguments();
};

// Writes the stations; a station whose host and port are stored already is
// left as it is. False, with the reason in *error, when the database cannot
// be opened or a station cannot be stored. Opens and closes its own
// connection, so call it while no TDBConnection of the process exists.
bool registerStations(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                      QString* error = nullptr);

// Moves stored stations to the ports of `stations`, before registerStations:
// a stored station of a station's name and host on none of the new ports
// takes that station's port, with its own login, monitoring and thresholds
// (the station's thresholds when it had none), unless a station is stored
// on that port already. Further stored stations of such a name and host on
// none of the new ports are named in *stale ("name" on host:port), to be
// removed. False, with the reason in *error, when the database cannot be
// opened or a station cannot be stored. Opens and closes its own connection.
bool moveStationsByName(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                        QStringList* stale, QString* error = nullptr);
