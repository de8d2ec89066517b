#include "tests/support/stationregistry.h"

#include "connection/tconnection.h"
#include "database/tdbconnection.h"

#include <QCryptographicHash>

#include <memory>

TQueryArguments RegisteredStation::defaultArguments()
{
    TQueryArguments arguments;
    arguments[3] = {QVariant(quint64(90)), QVariant(quint64(15000))}; // load %, period ms
    arguments[5] = {QVariant(quint64(75))};                           // processor temperature
    arguments[7] = {QVariant(quint64(1000))};                         // processor fan RPM
    arguments[9] = {QVariant(quint64(55))};                           // case temperature
    arguments[11] = {QVariant(quint64(500))};                         // case fan RPM
    arguments[15] = {QVariant(quint64(60000))};                       // volumes, period ms
    arguments[17] = {QVariant(quint64(60000))};                       // cameras, period ms
    arguments[19] = {QVariant(quint64(55))};                          // drive temperature
    arguments[21] = {QVariant(quint64(1700) << 20)};                  // virtual memory, bytes
    arguments[23] = {QVariant(quint64(0))};                           // error-log cursor
    return arguments;
}

bool registerStations(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                      QString* error)
{
    auto db = std::make_unique<TDBConnection>(settings);
    if (!db->open()) {
        if (error)
            *error = settings.openFailureText(db->lastOpenError());
        return false;
    }
    for (const RegisteredStation& s : stations) {
        if (db->findComputer(s.host, s.port, nullptr) != 0)
            continue;
        TConnection station(0);
        station.setNameAndDescription(s.name, QString());
        station.setConnectionParams(
            s.host, s.port, s.login,
            QString::fromLatin1(
                QCryptographicHash::hash(s.password.toUtf8(), QCryptographicHash::Md5).toHex()));
        station.setMonitored(s.monitored);
        station.setFullRequestOnAlarm(s.fullRequestOnAlarm);
        station.setQueryArguments(s.arguments);
        if (!db->saveComputer(&station)) {
            if (error)
                *error = QStringLiteral("cannot store the station %1").arg(s.name);
            return false;
        }
    }
    return true;
}
