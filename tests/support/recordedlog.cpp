/*
 * Moves a recorded event log between a monitoring database, a JSON-lines file and a fresh test
 * database. read keeps only stations on the local host and maps their comp_id to a port, save and
 * load write and read one compact object a line, and store inserts the stations first to learn
 * their new comp_ids, then the events through that port map. Ports tie the three forms together,
 * since comp_ids differ from one database to the next.
 */
#include "tests/support/recordedlog.h"

#include "database/eventtype.h"
#include "tests/support/testdatabase.h"
#include "util/fixeddatetime.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>

bool RecordedLog::read(QSqlDatabase db, QString* error)
{
    // Starts empty, so a read that fails midway leaves a partial log rather than the previous one.
    stations.clear();
    events.clear();
    QMap<int, int> portOf; // by comp_id
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select comp_id, comp_name, comp_host, comp_port from computers "
                               "order by comp_id"))) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        const QString host = q.value(2).toString();
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost"))
            continue;
        const int port = q.value(3).toInt();
        // The first computer on a port wins; later rows with the same port get no comp_id mapping,
        // so their events are dropped below.
        if (stations.contains(port))
            continue;
        stations.insert(port, q.value(1).toString());
        portOf.insert(q.value(0).toInt(), port);
    }
    // Ends the first result set before the same query object runs the second statement.
    q.finish();
    if (!q.exec(QStringLiteral("select event_type_id, comp_id, state_id, event_param_fn, "
                               "event_param_name, event_param_value, event_date from event_log "
                               "order by event_id"))) {
        *error = q.lastError().text();
        return false;
    }
    while (q.next()) {
        const int compId = q.value(1).toInt();
        // comp_id 0 holds the monitoring system's own events and is kept as port 0; events of
        // stations that were not kept are skipped.
        if (compId != 0 && !portOf.contains(compId))
            continue;
        RecordedEvent e;
        e.type = q.value(0).toInt();
        e.port = compId == 0 ? 0 : portOf.value(compId);
        e.stateId = q.value(2).toInt();
        e.code = q.value(3).toInt();
        e.name = q.value(4).toString();
        e.value = q.value(5).toInt();
        e.at = localMsOfDateColumn(q.value(6));
        events.push_back(e);
    }
    return true;
}

bool RecordedLog::save(const QString& path, QString* error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file.errorString();
        return false;
    }
    for (auto it = stations.cbegin(); it != stations.cend(); ++it)
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("port"), it.key()},
                                             {QStringLiteral("station"), it.value()}})
                       .toJson(QJsonDocument::Compact) +
                   '\n');
    for (const RecordedEvent& e : events) {
        QJsonObject o{{QStringLiteral("type"), e.type},     {QStringLiteral("port"), e.port},
                      {QStringLiteral("state"), e.stateId}, {QStringLiteral("fn"), e.code},
                      {QStringLiteral("value"), e.value},   {QStringLiteral("t"), double(e.at)}};
        if (!e.name.isEmpty())
            o.insert(QStringLiteral("name"), e.name);
        file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }
    if (!file.flush()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool RecordedLog::load(const QString& path, QString* error)
{
    stations.clear();
    events.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    int n = 0;
    // Lines are counted from 1, blank ones included, so an error names the file's own line.
    for (const QByteArray& line : file.readAll().split('\n')) {
        ++n;
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // A line that is no JSON object, or an empty one, stops the load with the path and line
        // number; what was read before it stays.
        if (o.isEmpty()) {
            *error = QStringLiteral("%1:%2: not a line of a recorded log").arg(path).arg(n);
            return false;
        }
        // A line without "type" is a station; absent keys read as 0 or empty.
        if (!o.contains(QLatin1String("type"))) {
            stations.insert(o.value(QLatin1String("port")).toInt(),
                            o.value(QLatin1String("station")).toString());
            continue;
        }
        RecordedEvent e;
        e.type = o.value(QLatin1String("type")).toInt();
        e.port = o.value(QLatin1String("port")).toInt();
        e.stateId = o.value(QLatin1String("state")).toInt();
        e.code = o.value(QLatin1String("fn")).toInt();
        e.name = o.value(QLatin1String("name")).toString();
        e.value = o.value(QLatin1String("value")).toInt();
        e.at = qint64(o.value(QLatin1String("t")).toDouble());
        events.push_back(e);
    }
    return true;
}

bool RecordedLog::store(TestDatabase& db, QString* error) const
{
    QSqlDatabase c = db.connection();
    // All rows go in one transaction, rolled back on the first failure, so a failed insert leaves
    // the database as it was.
    if (!c.transaction()) {
        *error = c.lastError().text();
        return false;
    }
    QMap<int, int> compIds; // by port
    QSqlQuery q(c);
    for (auto it = stations.cbegin(); it != stations.cend(); ++it) {
        q.prepare(QStringLiteral("insert into computers (comp_name, comp_host, comp_port, "
                                 "comp_configured) values (?, '127.0.0.1', ?, 1)"));
        q.addBindValue(it.value());
        q.addBindValue(it.key());
        // The largest comp_id after the insert is taken as the new station's id.
        if (!q.exec() || !q.exec(QStringLiteral("select max(comp_id) from computers")) ||
            !q.next()) {
            *error = q.lastError().text();
            c.rollback();
            return false;
        }
        compIds.insert(it.key(), q.value(0).toInt());
        q.finish();
    }
    if (!q.prepare(QStringLiteral(
            "insert into event_log (event_type_id, comp_id, comp_name, state_id, event_param_fn, "
            "event_param_name, event_param_value, event_date, event_processed) values (?, ?, ?, "
            "?, ?, ?, ?, ?, ?)"))) {
        *error = q.lastError().text();
        c.rollback();
        return false;
    }
    for (const RecordedEvent& e : events) {
        q.addBindValue(e.type);
        // Port 0 gets comp_id 0 and the monitoring system's fixed name; a port missing from the
        // stations gets comp_id 0 and an empty name, the maps' defaults.
        q.addBindValue(e.port == 0 ? 0 : compIds.value(e.port));
        q.addBindValue(e.port == 0 ? QStringLiteral("Quorvane monitoring system")
                                   : stations.value(e.port));
        q.addBindValue(e.stateId);
        q.addBindValue(e.code);
        q.addBindValue(e.name);
        q.addBindValue(e.value);
        q.addBindValue(QDateTime::fromMSecsSinceEpoch(e.at));
        // Alarms are stored awaiting confirmation, every other type as needing none.
        q.addBindValue(e.type == ALARM ? int(EventAwaitsConfirmation)
                                       : int(EventNeedsNoConfirmation));
        if (!q.exec()) {
            *error = q.lastError().text();
            c.rollback();
            return false;
        }
    }
    if (!c.commit()) {
        *error = c.lastError().text();
        return false;
    }
    return true;
}
