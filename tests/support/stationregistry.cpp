/*
 * Writes test stations into a monitoring database through TDBConnection, each function opening its
 * own connection from the given settings and stopping at the first station that cannot be saved.
 * registerStations adds only the stations whose host and port are not stored yet.
 * moveStationsByName, run before it, first moves earlier stored stations of the same host and name
 * onto the new ports, so that registerStations then skips those ports and keeps the moved rows as
 * they are.
 */
#include "tests/support/stationregistry.h"

#include "connection/tconnection.h"
#include "database/tdbconnection.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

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
    // Shifting by 20 multiplies by 1,048,576, so 1700 << 20 is 1,782,579,200 bytes, that is 1700
    // MiB.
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
        // A non-zero result means a station is already stored at this host and port, so a repeated
        // entry in `stations` or a station from an earlier run is skipped, not written twice.
        if (db->findComputer(s.host, s.port, nullptr) != 0)
            continue;
        TConnection station(0);
        station.setNameAndDescription(s.name, QString());
        // QByteArray::toHex gives the 32 lower-case hex digits of the MD5 of the password's UTF-8
        // bytes.
        station.setConnectionParams(
            s.host, s.port, s.login,
            QString::fromLatin1(
                QCryptographicHash::hash(s.password.toUtf8(), QCryptographicHash::Md5).toHex()));
        station.setMonitored(s.monitored);
        station.setFullRequestOnAlarm(s.fullRequestOnAlarm);
        station.setQueryArguments(s.arguments);
        // A failed save returns at once, so the stations before it in the list stay stored and the
        // ones after it are not written.
        if (!db->saveComputer(&station)) {
            if (error)
                *error = QStringLiteral("cannot store the station %1").arg(s.name);
            return false;
        }
    }
    return true;
}

bool moveStationsByName(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                        QStringList* stale, QString* error)
{
    auto db = std::make_unique<TDBConnection>(settings);
    if (!db->open()) {
        if (error)
            *error = settings.openFailureText(db->lastOpenError());
        return false;
    }
    auto place = [](const QString& host, quint16 port) -> QString {
        return host + QLatin1Char(':') + QString::number(port);
    };
    QSet<QString> newPlaces;
    for (const RegisteredStation& s : stations)
        newPlaces.insert(place(s.host, s.port));
    // The stored stations that may move: those on none of the new ports.
    std::vector<std::unique_ptr<TConnection>> stored;
    std::vector<TConnection*> loaded;
    db->loadComputers(&loaded);
    for (TConnection* c : loaded) {
        // Each loaded TConnection goes into a unique_ptr at once: one already on a new port is
        // freed at the end of this iteration, and the rest are owned by `stored` until the
        // function returns.
        std::unique_ptr<TConnection> owned(c);
        if (!newPlaces.contains(place(c->host(), c->port())))
            stored.push_back(std::move(owned));
    }
    QSet<QString> names;
    for (const RegisteredStation& s : stations) {
        // The host/name key is recorded even for stations skipped below, so stored leftovers of
        // that name and host are still reported as stale.
        names.insert(s.host + QLatin1Char('/') + s.name);
        if (db->findComputer(s.host, s.port, nullptr) != 0)
            continue;
        const auto earlier = std::find_if(stored.begin(), stored.end(), [&](const auto& c) {
            return c && c->name() == s.name && c->host() == s.host;
        });
        if (earlier == stored.end())
            continue;
        TConnection* station = earlier->get();
        // Only the port changes; the stored login and password digest are passed back as they are.
        station->setConnectionParams(s.host, s.port, station->login(), station->password());
        if (station->queryArguments().empty())
            station->setQueryArguments(s.arguments);
        if (!db->saveComputer(station)) {
            if (error)
                *error = QStringLiteral("cannot store the station %1").arg(s.name);
            return false;
        }
        // Resetting frees the moved station and leaves a null slot, which both find_if and the
        // stale loop skip. So one stored station never takes two ports, and a moved one is never
        // reported as stale.
        earlier->reset();
    }
    // *stale is appended to without a null check, so callers must pass a list.
    for (const auto& c : stored)
        if (c && names.contains(c->host() + QLatin1Char('/') + c->name()))
            stale->append(
                QStringLiteral("\"%1\" on %2").arg(c->name(), place(c->host(), c->port())));
    return true;
}
