#pragma once

#include "util/databasesettings.h"

#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

// The console's event log as the audit reads it: the stations of 127.0.0.1
// and their events, in the order of their ids.
namespace audit {

// Events dated by a poll keep whole seconds, the others milliseconds; an
// event is dated when it is handed over, which may lag its cause by a tick.
constexpr qint64 datingMs = 1000;

struct LogEvent
{
    int id = 0;
    int type = 0;
    int compId = 0;
    int stateId = 0;
    int fn = 0;
    QString name;
    int value = 0;
    qint64 at = 0;
    QString dateText; // as the backend gave it, for the report's copy
};

struct StoredStation
{
    int compId = 0;
    QString name;
};

QString timeText(qint64 ms);

// Reads the database that the programs' settings name.
class Reader
{
public:
    explicit Reader(const DatabaseSettings& settings);
    ~Reader();

    QString openError;

    bool stations(QMap<int, StoredStation>* byPort, QString* error);
    // Every event of the stations, the consoles' session events and the
    // records of events that the consoles dropped unwritten.
    bool events(const QSet<int>& compIds, QVector<LogEvent>* out, QString* error);

private:
    const QString name = QStringLiteral("log-audit");
    QSqlDatabase db;
};

} // namespace audit
