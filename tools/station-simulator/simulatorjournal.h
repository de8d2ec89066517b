#pragma once

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class StationPeer;

// The simulator's journal: one JSON object a line, appended and flushed as it
// happens, for everything of its stations that the log of a console should
// reflect (sessions, logins, incidents, error-log entries, pauses). Every line
// carries "t" (milliseconds since the epoch), "port", "station" and "event";
// the README describes the kinds and their fields. Without an open file it
// writes nothing.
class SimulatorJournal : public QObject
{
public:
    explicit SimulatorJournal(QObject* parent = nullptr);

    // Opens `path` for appending; false with the system's reason.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return file.isOpen(); }

    // Writes the session lines of this station from now on.
    void watch(StationPeer* peer, const QString& name);
    // One line of the station's.
    void write(const StationPeer* peer, const QString& event, QJsonObject fields = QJsonObject());

    static QJsonArray sessionList(const QList<int>& sessions);

private:
    QFile file;
    struct Station
    {
        QString name;
        int port;
    };
    QHash<const StationPeer*, Station> stations; // the port stays after the station stops
};
