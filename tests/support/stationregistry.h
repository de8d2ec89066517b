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
// left as it is. With `moveByName`, a stored station of the same name and
// host on a port outside the new ones is moved to the new port instead of
// storing the station again, and further stored stations of that name and
// host outside the new ports are named in *stale ("name" on host:port), to
// be removed. False, with the reason in *error, when the database cannot
// be opened or a station cannot be stored. Opens and closes its own
// connection, so call it while no TDBConnection of the process exists.
bool registerStations(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                      QString* error = nullptr, bool moveByName = false,
                      QStringList* stale = nullptr);
