/*
 * Reads the console's database: the stations and the event log that the audit compares with the
 * journals. The constructor opens a named Qt SQL connection and keeps any failure in `openError`
 * instead of returning it. `stations` maps local ports to their stored computer, and `events`
 * loads the event log in id order.
 */
#include "logreader.h"

#include "database/eventtype.h"
#include "util/fixeddatetime.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace audit {

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

Reader::Reader(const DatabaseSettings& settings)
{
    db = QSqlDatabase::addDatabase(settings.driver, name);
    // For drivers other than SQLite, these ODBC connection attributes limit the wait for the login
    // and the connection to 5.
    if (settings.driver != QLatin1String("QSQLITE"))
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=5;"));
    db.setDatabaseName(settings.databaseName);
    db.setUserName(settings.userName);
    db.setPassword(settings.password);
    // A file that is not there is no database: SQLite would create it.
    if (settings.driver == QLatin1String("QSQLITE") && !QFile::exists(settings.databaseName)) {
        openError = QStringLiteral("no database file %1").arg(settings.databaseName);
        return;
    }
    if (!db.open())
        openError = hideDatabaseSecrets(db.lastError().text(), settings.password);
}

Reader::~Reader()
{
    db.close();
    // Qt removes a connection cleanly only when no handle still refers to it, so `db` is emptied
    // first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

bool Reader::stations(QMap<int, StoredStation>* byPort, QString* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select comp_id, comp_name, comp_host, comp_port from "
                               "computers order by comp_id"))) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        const QString host = q.value(2).toString();
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
            continue;
        const int port = q.value(3).toInt();
        // Rows come in `comp_id` order, so the lowest `comp_id` on a port wins.
        if (!byPort->contains(port))
            byPort->insert(port, {q.value(0).toInt(), q.value(1).toString()});
    }
    return true;
}

bool Reader::events(const QSet<int>& compIds, QVector<LogEvent>* out, QString* error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select event_id, event_type_id, comp_id, state_id, "
                               "event_param_fn, event_param_name, event_param_value, "
                               "event_date from event_log order by event_id"))) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        LogEvent e;
        e.compId = q.value(2).toInt();
        e.type = q.value(1).toInt();
        // Rows of other computers are dropped, except session start, end and suspend rows with
        // `comp_id` 0.
        if (!compIds.contains(e.compId) &&
            !(e.compId == 0 &&
              (e.type == SESSION_START || e.type == SESSION_END || e.type == SESSION_SUSPEND)))
            continue;
        e.id = q.value(0).toInt();
        e.stateId = q.value(3).toInt();
        e.fn = q.value(4).toInt();
        e.name = q.value(5).toString();
        e.value = q.value(6).toInt();
        e.at = localMsOfDateColumn(q.value(7));
        out->push_back(e);
    }
    return true;
}

} // namespace audit
