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

bool reportOutages(const QMap<int, StoredStation>& stations, const QVector<LogEvent>& events,
                   qint64 from, qint64 to, std::map<int, qint64>* out, QString* error)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        *error =
            QStringLiteral("cannot make a folder for the report: %1").arg(folder.errorString());
        return false;
    }
    const QString path = folder.filePath(QStringLiteral("report.sqlite"));
    {
        QFile schemaFile(QStringLiteral(":/log-audit/sqlite.sql"));
        if (!schemaFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("the SQLite schema is not built in");
            return false;
        }
        const QString schema = QString::fromUtf8(schemaFile.readAll());
        const QString connection = QStringLiteral("log-audit-report");
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            ok = db.open();
            QSqlQuery q(db);
            for (const QString& statement : splitSqlScript(schema)) {
                if (ok && !q.exec(statement)) {
                    *error = q.lastError().text();
                    ok = false;
                }
            }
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
                           "event_processed) values (?, ?, '', 0, ?, '', ?, ?, 255)"));
            for (const LogEvent& e : events) {
                if (!ok)
                    break;
                if (e.type != CONNECT && e.type != DISCONNECT && e.type != ADD_COMP &&
                    e.type != CONFIG_COMP && e.type != NOT_CONFIG_COMP)
                    continue;
                q.addBindValue(e.type);
                q.addBindValue(e.compId);
                q.addBindValue(e.fn);
                q.addBindValue(e.value);
                q.addBindValue(QDateTime::fromMSecsSinceEpoch(e.at).toString(
                    QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")));
                ok = q.exec();
            }
            if (ok)
                ok = db.commit();
            if (!ok && error->isEmpty())
                *error =
                    q.lastError().text().isEmpty() ? db.lastError().text() : q.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        if (!ok) {
            *error = QStringLiteral("cannot copy the events for the report: %1").arg(*error);
            return false;
        }
    }

    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = path;
    TDBConnection tdb(settings);
    if (!tdb.open()) {
        *error = QStringLiteral("cannot open the report's copy: %1").arg(tdb.lastOpenError());
        return false;
    }
    std::vector<ReportStation> list;
    for (const StoredStation& s : stations) {
        ReportStation r;
        r.name = s.name;
        r.computerId = s.compId;
        r.present = true;
        list.push_back(r);
    }
    std::vector<sReportRecord> records;
    const std::atomic<bool> cancel{false};
    size_t next = 0;
    const QDateTime fromDate = QDateTime::fromMSecsSinceEpoch(from);
    const QDateTime toDate = QDateTime::fromMSecsSinceEpoch(to);
    while (next < list.size()) {
        if (!tdb.loadReportPart(list, next, fromDate, toDate, 1000, cancel, records)) {
            *error = QStringLiteral("the report failed");
            return false;
        }
    }
    for (size_t i = 0; i < list.size() && i < records.size(); ++i) {
        const sDuration& d = records[i].emergency;
        (*out)[list[i].computerId] = (qint64(d.days) * 86400 + d.seconds) * 1000;
    }
    return true;
}

// One station's checks.

} // namespace audit
