#pragma once

#include "logreader.h"

#include "database/sreportrecord.h"

#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <memory>

class TDBConnection;

namespace audit {

// The console's own availability report, computed over SQLite copies of the
// stations' events: one of the connection and configuration events alone,
// whose emergency time is then the time without connection, and one of
// every event that the report reads, for its counts of problems.
class ReportCopy
{
public:
    ReportCopy();
    ~ReportCopy();

    bool build(const QMap<int, StoredStation>& stations, const QVector<LogEvent>& events,
               QString* error);
    // Opens one of the copies (the console's database connection is one per
    // process): the connection events alone, or every event.
    bool open(bool connectionsOnly, QString* error);
    // The time without connection that the report counts from `from` to
    // `to`, over the connection events.
    bool outage(const StoredStation& station, qint64 from, qint64 to, qint64* ms, QString* error);
    // The report's record, over every event.
    bool record(const StoredStation& station, qint64 from, qint64 to, sReportRecord* out,
                QString* error);

private:
    bool copy(const QString& path, const QMap<int, StoredStation>& stations,
              const QVector<LogEvent>& events, bool connectionsOnly, QString* error);
    bool report(const StoredStation& station, qint64 from, qint64 to, sReportRecord* out,
                QString* error);
    QString path(bool connectionsOnly) const;

    QTemporaryDir folder;
    std::unique_ptr<TDBConnection> tdb;
};

} // namespace audit
