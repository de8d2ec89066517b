/*
 * Writes the audit's events into SQLite files and runs the program's own report over them, so that
 * the report's figures can be compared with the journals. build makes two copies in the member
 * folder, one with connection events only and one with alarm events too. open connects a
 * TDBConnection to one of them, and report, outage and record query it for one station and span.
 * open must follow build, and report fails while no connection is open.
 */
#include "reportcopy.h"

#include "database/eventtype.h"
#include "database/reportbuilder.h"
#include "database/sreportrecord.h"
#include "database/tdbconnection.h"
#include "tests/support/sqlscript.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <vector>

namespace audit {

ReportCopy::ReportCopy() = default;
ReportCopy::~ReportCopy() = default;

bool ReportCopy::copy(const QString& path, const QMap<int, StoredStation>& stations,
                      const QVector<LogEvent>& events, bool connectionsOnly, QString* error)
{
    // The schema is a Qt resource compiled into the program; without it no copy can be made.
    QFile schemaFile(QStringLiteral(":/log-audit/sqlite.sql"));
    if (!schemaFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the SQLite schema is not built in");
        return false;
    }
    const QString schema = QString::fromUtf8(schemaFile.readAll());
    const QString connection = QStringLiteral("log-audit-report");
    bool ok = true;
    {
        // The inner block destroys db and q before removeDatabase, which otherwise warns that the
        // connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        // Once a statement fails, the rest are skipped, and the first one's error is kept.
        for (const QString& statement : splitSqlScript(schema)) {
            if (ok && !q.exec(statement)) {
                *error = q.lastError().text();
                ok = false;
            }
        }
        // All inserts go into one transaction that is committed only if every one succeeds.
        ok = ok && db.transaction();
        ok = ok && q.prepare(QStringLiteral(
                       "insert into computers (comp_id, comp_name, comp_host, comp_port, "
                       "comp_configured) values (?, ?, '127.0.0.1', ?, 1)"));
        for (auto it = stations.cbegin(); ok && it != stations.cend(); ++it) {
            q.addBindValue(it->compId);
            q.addBindValue(it->name);
            q.addBindValue(it.key());
            ok = q.exec();
        }
        ok = ok && q.prepare(QStringLiteral(
                       "insert into event_log (event_type_id, comp_id, comp_name, state_id, "
                       "event_param_fn, event_param_name, event_param_value, event_date, "
                       "event_processed) values (?, ?, '', 0, ?, ?, ?, ?, 255)"));
        for (const LogEvent& e : events) {
            if (!ok)
                break;
            // The records of dropped events carry their span.
            const bool dropped = e.compId == 0 && e.type == SESSION_SUSPEND;
            const bool connection = e.type == CONNECT || e.type == DISCONNECT ||
                                    e.type == ADD_COMP || e.type == CONFIG_COMP ||
                                    e.type == NOT_CONFIG_COMP;
            const bool alarm = e.type == ALARM || e.type == RESET_ALARM || e.type == CONFIRM_ALARM;
            // Dropped-event records and connection events go into both copies, alarm events only
            // into the full one, and every other type into neither.
            if (!dropped && !connection && (connectionsOnly || !alarm))
                continue;
            q.addBindValue(e.type);
            q.addBindValue(e.compId);
            q.addBindValue(e.fn);
            // Only the dropped-event records keep their name, the one that carries their span.
            q.addBindValue(dropped ? e.name : QString());
            q.addBindValue(e.value);
            // Dates are written as local ISO text with milliseconds.
            q.addBindValue(QDateTime::fromMSecsSinceEpoch(e.at).toString(
                QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
            ok = q.exec();
        }
        if (ok)
            ok = db.commit();
        // The first error that was set is kept; otherwise the query's error is used, or the
        // database's if the query has none.
        if (!ok && error->isEmpty())
            *error = q.lastError().text().isEmpty() ? db.lastError().text() : q.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        *error = QStringLiteral("cannot copy the events for the report: %1").arg(*error);
    return ok;
}

QString ReportCopy::path(bool connectionsOnly) const
{
    return folder.filePath(connectionsOnly ? QStringLiteral("connections.sqlite")
                                           : QStringLiteral("events.sqlite"));
}

bool ReportCopy::build(const QMap<int, StoredStation>& stations, const QVector<LogEvent>& events,
                       QString* error)
{
    if (!folder.isValid()) {
        *error =
            QStringLiteral("cannot make a folder for the report: %1").arg(folder.errorString());
        return false;
    }
    // The connections-only copy is built first, and if it fails the full copy is not attempted.
    return copy(path(true), stations, events, true, error) &&
           copy(path(false), stations, events, false, error);
}

bool ReportCopy::open(bool connectionsOnly, QString* error)
{
    // Any earlier connection is released first, so only one copy is open at a time.
    tdb.reset();
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = path(connectionsOnly);
    tdb = std::make_unique<TDBConnection>(settings);
    if (!tdb->open()) {
        *error = QStringLiteral("cannot open the report's copy: %1").arg(tdb->lastOpenError());
        return false;
    }
    return true;
}

bool ReportCopy::report(const StoredStation& station, qint64 from, qint64 to, sReportRecord* out,
                        QString* error)
{
    ReportStation r;
    r.name = station.name;
    r.computerId = station.compId;
    r.present = true;
    const std::vector<ReportStation> list{r};
    std::vector<sReportRecord> records;
    const std::atomic<bool> cancel{false};
    size_t next = 0;
    // The report is asked for the one station over the span; anything other than exactly one
    // record counts as a failure.
    if (!tdb ||
        !tdb->loadReportPart(list, next, QDateTime::fromMSecsSinceEpoch(from),
                             QDateTime::fromMSecsSinceEpoch(to), 1000, cancel, records) ||
        records.size() != 1) {
        *error = QStringLiteral("the report failed");
        return false;
    }
    *out = records.front();
    return true;
}

bool ReportCopy::outage(const StoredStation& station, qint64 from, qint64 to, qint64* ms,
                        QString* error)
{
    sReportRecord r;
    if (!report(station, from, to, &r, error))
        return false;
    *ms = (qint64(r.emergency.days) * 86400 + r.emergency.seconds) * 1000;
    return true;
}

bool ReportCopy::record(const StoredStation& station, qint64 from, qint64 to, sReportRecord* out,
                        QString* error)
{
    // Returns the whole record instead of the one field that outage takes from it.
    return report(station, from, to, out, error);
}

} // namespace audit
