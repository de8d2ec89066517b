#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

class TestDatabase;

// A console's event log as it was written in a real run, kept as text so
// that a later test can store it again and plant faults into it: the
// stations on 127.0.0.1 by port, and the rows in the order of their ids,
// each naming its station by port (0: the monitoring system). Dates are
// milliseconds since the epoch, so that the log means the same moments in
// any time zone.
struct RecordedEvent
{
    int type = 0;
    int port = 0;
    int stateId = 0;
    int code = 0; // event_param_fn
    QString name; // event_param_name
    int value = 0;
    qint64 at = 0;
};

struct RecordedLog
{
    QMap<int, QString> stations; // name by port
    QVector<RecordedEvent> events;

    // Reads the stations of 127.0.0.1 and their events, and the events of
    // the monitoring system, from a monitoring database.
    bool read(QSqlDatabase db, QString* error);
    // One JSON object a line: first the stations, then the events.
    bool save(const QString& path, QString* error) const;
    bool load(const QString& path, QString* error);
    // Stores the stations and the events, in their order, into a fresh
    // database (new ids, the same order).
    bool store(TestDatabase& db, QString* error) const;
};
