/*
 * Appends one compact JSON object per line to an unbuffered, append-only file for events of the
 * station peers it watches. watch stores each peer's name and port in a hash and connects four
 * peer signals to lambdas that build the event's fields and pass them to write. write stamps every
 * line with time, port, station and event. While no file is open, write drops the line, so events
 * before a successful open are lost.
 */
#include "simulatorjournal.h"

#include "tests/support/stationpeer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QJsonObject sessionFields(const PeerSessionInfo& session)
{
    return QJsonObject{{QStringLiteral("session"), session.number},
                       {QStringLiteral("peer"), session.address},
                       {QStringLiteral("peer_port"), int(session.port)}};
}

} // namespace

SimulatorJournal::SimulatorJournal(QObject* parent)
    : QObject(parent)
{
}

bool SimulatorJournal::open(const QString& path, QString* error)
{
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    *error = file.errorString();
    return false;
}

QJsonArray SimulatorJournal::sessionList(const QList<int>& sessions)
{
    QJsonArray list;
    for (int number : sessions)
        list.append(number);
    return list;
}

void SimulatorJournal::write(const StationPeer* peer, const QString& event, QJsonObject fields)
{
    if (!file.isOpen())
        return;
    // fields is a by-value copy, so these inserts never reach the caller; they overwrite any
    // same-named keys the caller supplied.
    fields.insert(QStringLiteral("t"), QJsonValue(QDateTime::currentMSecsSinceEpoch()));
    // An unwatched peer falls back to an empty name and its current port.
    const Station station = stations.value(peer, Station{QString(), int(peer->port())});
    fields.insert(QStringLiteral("port"), station.port);
    fields.insert(QStringLiteral("station"), station.name);
    fields.insert(QStringLiteral("event"), event);
    // One write a line, so that a reader never sees half of one.
    file.write(QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n');
}

void SimulatorJournal::watch(StationPeer* peer, const QString& name)
{
    // Each call adds another set of connections, so watch a peer only once or its events are
    // written twice.
    stations.insert(peer, Station{name, int(peer->port())});
    connect(peer, &StationPeer::sessionAccepted, this, [this, peer](const PeerSessionInfo& s) {
        write(peer, QStringLiteral("session_accepted"), sessionFields(s));
    });
    connect(peer, &StationPeer::loginAnswered, this,
            [this, peer](const PeerSessionInfo& s, bool accepted) {
                QJsonObject fields = sessionFields(s);
                fields.insert(QStringLiteral("accepted"), accepted);
                write(peer, QStringLiteral("login"), fields);
            });
    connect(peer, &StationPeer::sessionEnded, this,
            [this, peer](const PeerSessionInfo& s, const QString& by, const QString& detail) {
                QJsonObject fields = sessionFields(s);
                fields.insert(QStringLiteral("by"), by);
                fields.insert(QStringLiteral("detail"), detail);
                write(peer, QStringLiteral("session_ended"), fields);
            });
    connect(peer, &StationPeer::sessionAlarm, this, [this, peer](const PeerAlarmChange& c) {
        // item and threshold become JSON null rather than being left out, so every alarm_state
        // line carries the same keys.
        write(peer, QStringLiteral("alarm_state"),
              QJsonObject{
                  {QStringLiteral("session"), c.session.number},
                  {QStringLiteral("fn"), c.fn},
                  {QStringLiteral("item"), c.item.isEmpty() ? QJsonValue() : QJsonValue(c.item)},
                  {QStringLiteral("on"), c.on},
                  {QStringLiteral("value"), c.value},
                  {QStringLiteral("threshold"),
                   c.hasThreshold ? QJsonValue(c.threshold) : QJsonValue()},
                  {QStringLiteral("cause"),
                   c.byIncident ? QStringLiteral("incident") : QStringLiteral("threshold")},
              });
    });
}
