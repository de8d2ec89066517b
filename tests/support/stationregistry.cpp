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
    arguments[21] = {QVariant(quint64(1700) << 20)};                  // virtual memory, bytes
    arguments[23] = {QVariant(quint64(0))};                           // error-log cursor
    return arguments;
}

bool registerStations(const DatabaseSettings& settings, const QList<RegisteredStation>& stations,
                      QString* error, bool moveByName, QStringList* stale)
{
    auto db = std::make_unique<TDBConnection>(settings);
    if (!db->open()) {
        if (error)
            *error = settings.openFailureText(db->lastOpenError());
        return false;
    }
    // The stored stations that may be moved: those of the same name and
    // host on none of the new ports.
    std::vector<std::unique_ptr<TConnection>> stored;
    QSet<QString> newPlaces;
    for (const RegisteredStation& s : stations)
        newPlaces.insert(s.host + QLatin1Char(':') + QString::number(s.port));
    if (moveByName) {
        std::vector<TConnection*> loaded;
        db->loadComputers(&loaded);
        for (TConnection* c : loaded) {
            std::unique_ptr<TConnection> owned(c);
            if (!newPlaces.contains(c->host() + QLatin1Char(':') + QString::number(c->port())))
                stored.push_back(std::move(owned));
        }
    }
    QSet<QString> names;
    for (const RegisteredStation& s : stations) {
        names.insert(s.host + QLatin1Char('/') + s.name);
        if (db->findComputer(s.host, s.port, nullptr) != 0)
            continue;
        auto earlier = std::find_if(stored.begin(), stored.end(), [&](const auto& c) {
            return c && c->name() == s.name && c->host() == s.host;
        });
        TConnection station(0);
        TConnection* target = &station;
        if (earlier != stored.end()) {
            // Moved with what the operator gave it; thresholds only when it
            // had none.
            target = earlier->get();
            target->setConnectionParams(s.host, s.port, target->login(), target->password());
            if (target->queryArguments().empty())
                target->setQueryArguments(s.arguments);
        } else {
            station.setNameAndDescription(s.name, QString());
            station.setConnectionParams(
                s.host, s.port, s.login,
                QString::fromLatin1(
                    QCryptographicHash::hash(s.password.toUtf8(), QCryptographicHash::Md5)
                        .toHex()));
            station.setMonitored(s.monitored);
            station.setFullRequestOnAlarm(s.fullRequestOnAlarm);
            station.setQueryArguments(s.arguments);
        }
        if (!db->saveComputer(target)) {
            if (error)
                *error = QStringLiteral("cannot store the station %1").arg(s.name);
            return false;
        }
        if (earlier != stored.end())
            earlier->reset();
    }
    if (stale) {
        for (const auto& c : stored)
            if (c && names.contains(c->host() + QLatin1Char('/') + c->name()))
                stale->append(
                    QStringLiteral("\"%1\" on %2:%3").arg(c->name(), c->host()).arg(c->port()));
    }
    return true;
}
