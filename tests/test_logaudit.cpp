// The log audit (tools/log-audit) as a program: a journal written here and a
// database filled here, as a console and a simulator would have left them,
// with one fault planted at a time. The audit must find each fault, find
// nothing in the sound log, and refuse input it cannot read.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "tests/support/builtpath.h"
#include "tests/support/eventrows.h"
#include "tests/support/testdatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

constexpr qint64 tick = TConnection::tickMs;
constexpr qint64 limit = TConnection::tickLimit * TConnection::tickMs;

constexpr int portA = 24001;
constexpr int portB = 24002;
constexpr int portC = 24003;

// What a console and its simulator leave behind, before they are written:
// the journal's lines and the log's rows, times as offsets from the start.
struct Fixture
{
    QList<QJsonObject> journal;
    struct Row
    {
        int type;
        int port; // 0: the monitoring system
        qint64 at;
        int code = 0;
        QString name;
        int value = 0;
        bool late = false; // stored after all others, whatever its date
    };
    QList<Row> rows;
    bool cutShort = false; // the journal's last line half written

    void line(qint64 at, int port, const char* event, QJsonObject fields = {})
    {
        fields.insert(QStringLiteral("t"), at);
        fields.insert(QStringLiteral("port"), port);
        fields.insert(QStringLiteral("station"), port == portA   ? QStringLiteral("Main gate")
                                                 : port == portB ? QStringLiteral("Reception")
                                                                 : QStringLiteral("Canteen"));
        fields.insert(QStringLiteral("event"), QLatin1String(event));
        journal << fields;
    }
    void session(qint64 at, int port, int id, const char* event, const QString& peer, int peerPort,
                 QJsonObject fields = {})
    {
        fields.insert(QStringLiteral("session"), id);
        fields.insert(QStringLiteral("peer"), peer);
        fields.insert(QStringLiteral("peer_port"), peerPort);
        line(at, port, event, fields);
    }
    // A console's session from its acceptance to its end.
    void loggedIn(int port, int id, qint64 from, qint64 to, const char* by,
                  const QString& peer = QStringLiteral("127.0.0.1"))
    {
        const int peerPort = 50000 + port % 100 * 10 + id;
        session(from, port, id, "session_accepted", peer, peerPort);
        session(from + 100, port, id, "login", peer, peerPort,
                {{QStringLiteral("accepted"), true}});
        session(to, port, id, "session_ended", peer, peerPort,
                {{QStringLiteral("by"), QLatin1String(by)}, {QStringLiteral("detail"), QString()}});
    }
    void incident(int port, const char* kind, int fn, const QString& item, qint64 from, qint64 to,
                  QList<int> crossed)
    {
        QJsonArray sessions;
        for (int s : crossed)
            sessions << s;
        const QJsonValue itemValue = item.isEmpty() ? QJsonValue() : QJsonValue(item);
        line(from, port, "incident_begin",
             {{QStringLiteral("kind"), QLatin1String(kind)},
              {QStringLiteral("fn"), fn},
              {QStringLiteral("item"), itemValue},
              {QStringLiteral("value"), 95},
              {QStringLiteral("crossed"), sessions}});
        line(to, port, "incident_end",
             {{QStringLiteral("kind"), QLatin1String(kind)},
              {QStringLiteral("fn"), fn},
              {QStringLiteral("item"), itemValue},
              {QStringLiteral("value"), 52},
              {QStringLiteral("crossed"), QJsonArray()}});
    }
    void event(int type, int port, qint64 at, int code = 0, const QString& name = QString(),
               int value = 0)
    {
        rows.push_back({type, port, at, code, name, value, false});
    }
    // The nth row (from 0) of that type and parameter.
    Row* find(int type, int port, int code = 0, int nth = 0)
    {
        for (Row& r : rows) {
            if (r.type == type && r.port == port && r.code == code && nth-- == 0)
                return &r;
        }
        return nullptr;
    }
    // Leaves out the journal's line of that kind for the station's session.
    void dropLine(int port, int session, const char* event)
    {
        const auto it = std::remove_if(journal.begin(), journal.end(), [&](const QJsonObject& o) {
            return o.value(QStringLiteral("port")).toInt() == port &&
                   o.value(QStringLiteral("session")).toInt() == session &&
                   o.value(QStringLiteral("event")).toString() == QLatin1String(event);
        });
        journal.erase(it, journal.end());
    }
    void remove(int type, int port, int code = 0)
    {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return r.type == type && r.port == port && r.code == code;
        });
        QVERIFY(it != rows.end());
        rows.erase(it);
    }
};

// Two stations watched by one console for two minutes: station A drops its
// connection once and is reconnected one reconnect wait later, crosses its
// processor temperature threshold for 45 s, loses a camera for 5 s and
// reports an error; station B stays quiet.
Fixture soundRun()
{
    Fixture f;
    f.line(0, portA, "listening");
    f.line(0, portB, "listening");
    f.event(ADD_COMP, portA, -60000);
    f.event(ADD_COMP, portB, -60000);
    f.event(SESSION_START, 0, 900);
    f.loggedIn(portA, 1, 1000, 30000, "station");
    f.loggedIn(portB, 1, 1000, 130000, "console");
    f.event(CONNECT, portA, 1150);
    f.event(CONNECT, portB, 1150);
    f.event(DISCONNECT, portA, 30000 + 100);
    f.loggedIn(portA, 2, 30000 + limit, 130000, "console");
    f.event(CONNECT, portA, 30000 + limit + 150);
    f.incident(portA, "threshold", 5, QString(), 55000, 100000, {2});
    f.event(ALARM, portA, 55500, 6, QString(), 95);
    f.line(70000, portA, "error_log",
           {{QStringLiteral("entry"), 1},
            {QStringLiteral("text"), QStringLiteral("Disk D: read error")}});
    f.event(ERROR_LOG, portA, 70000, 0, QStringLiteral("Disk D: read error"));
    f.incident(portA, "camera", 17, QStringLiteral("Gate"), 80000, 85000, {2});
    f.event(ALARM, portA, 80400, 18, QStringLiteral("Gate"), 2);
    f.event(RESET_ALARM, portA, 85400, 18);
    f.event(RESET_ALARM, portA, 100500, 6);
    f.event(SESSION_END, 0, 130200);
    f.line(140000, portA, "stopped");
    f.line(140000, portB, "stopped");
    return f;
}

using Plant = std::function<void(Fixture&)>;

} // namespace

Q_DECLARE_METATYPE(Plant)

class TestLogAudit : public QObject
{
    Q_OBJECT

private:
    const QDateTime start = QDateTime(QDate(2025, 3, 10), QTime(10, 0));

    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
        QStringList kinds; // of the findings, in their order
    };

    // Writes the fixture into the database and a journal in `folder`, then
    // runs the audit on them.
    Run audit(TestDatabase& db, const Fixture& f, const QString& folder,
              const QStringList& arguments)
    {
        Run run;
        const QString journal = folder + QStringLiteral("/stations.journal");
        QFile file(journal);
        if (!file.open(QIODevice::WriteOnly))
            return run;
        // In the order of their times, as a simulator writes them.
        QList<QJsonObject> lines = f.journal;
        std::stable_sort(lines.begin(), lines.end(),
                         [](const QJsonObject& a, const QJsonObject& b) {
                             return a.value(QStringLiteral("t")).toDouble() <
                                    b.value(QStringLiteral("t")).toDouble();
                         });
        for (const QJsonObject& o : lines) {
            QJsonObject at = o;
            at.insert(QStringLiteral("t"),
                      start.toMSecsSinceEpoch() + qint64(o.value(QStringLiteral("t")).toDouble()));
            file.write(QJsonDocument(at).toJson(QJsonDocument::Compact) + '\n');
        }
        if (f.cutShort)
            file.write("{\"t\": 1, \"port\": ");
        file.close();

        const QMap<int, QString> names{{portA, QStringLiteral("Main gate")},
                                       {portB, QStringLiteral("Reception")}};
        QMap<int, int> compIds;
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            if (!db.exec(QStringLiteral("insert into computers (comp_name, comp_host, comp_port, "
                                        "comp_configured) values (?, '127.0.0.1', ?, 1)"),
                         {it.value(), it.key()}))
                return run;
            compIds.insert(it.key(), db.scalar(QStringLiteral("select max(comp_id) from "
                                                              "computers"))
                                         .toInt());
        }
        QList<Fixture::Row> rows = f.rows;
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Fixture::Row& a, const Fixture::Row& b) {
                             return std::make_pair(a.late, a.at) < std::make_pair(b.late, b.at);
                         });
        int stateId = 0;
        for (const Fixture::Row& r : rows) {
            EventRow e;
            e.type = r.type;
            e.compId = compIds.value(r.port);
            e.compName =
                r.port ? names.value(r.port) : QStringLiteral("Quorvane monitoring system");
            e.code = r.code;
            e.paramName = r.name;
            e.value = r.value;
            e.date = start.addMSecs(r.at);
            e.stateId = r.type == CONNECT ? ++stateId : 0;
            if (!insertEvent(db, e))
                return run;
        }
        db.closeConnection();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.settings().driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.settings().databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.settings().password);
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        process.setProcessEnvironment(env);
        process.start(builtPath(QUORVANE_LOG_AUDIT_PATH), arguments + QStringList{journal});
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        const QRegularExpression finding(QStringLiteral("^finding (\\S+) "),
                                         QRegularExpression::MultilineOption);
        for (auto it = finding.globalMatch(run.out); it.hasNext();)
            run.kinds << it.next().captured(1);
        return run;
    }

    static void plantRow(TestDatabase::Backend backend, const char* name, Plant plant,
                         QStringList kinds, QStringList arguments = {})
    {
        TestDatabase::newRow(backend, name) << plant << kinds << arguments;
    }

private slots:
    void findsPlantedFaults_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<QStringList>("kinds"); // the findings expected, sorted
        QTest::addColumn<QStringList>("arguments");
        const QStringList none;
        for (const auto backend : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            plantRow(
                backend, "sound log", [](Fixture&) {}, none);
            plantRow(
                backend, "journal cut short at its end", [](Fixture& f) { f.cutShort = true; },
                none);
            plantRow(backend, "disconnection while the session went on",
                     [](Fixture& f) {
                         f.event(DISCONNECT, portA, 65000);
                         f.event(CONNECT, portA, 65500);
                     },
                     {QStringLiteral("unexplained-disconnect")});
            // The console closed a session of a station that answered: a
            // false disconnection, and an outage that the station never had.
            plantRow(backend, "console dropped a station that answered",
                     [](Fixture& f) {
                         f.dropLine(portA, 2, "session_ended");
                         f.loggedIn(portA, 3, 110000, 130000, "console");
                         f.session(90000, portA, 2, "session_ended", QStringLiteral("127.0.0.1"),
                                   50012, {{QStringLiteral("by"), QStringLiteral("console")}});
                         f.event(DISCONNECT, portA, 90050);
                         f.event(CONNECT, portA, 110150);
                     },
                     {QStringLiteral("outage-too-long"), QStringLiteral("unexplained-disconnect")});
            // The same close after the station stopped answering is sound.
            plantRow(
                backend, "console gave up a station that stopped answering",
                [](Fixture& f) {
                    f.dropLine(portA, 2, "session_ended");
                    f.line(75000, portA, "pause_begin",
                           {{QStringLiteral("session"), QJsonValue()}});
                    f.session(90000, portA, 2, "session_ended", QStringLiteral("127.0.0.1"), 50012,
                              {{QStringLiteral("by"), QStringLiteral("console")}});
                    f.line(105000, portA, "pause_end", {{QStringLiteral("session"), QJsonValue()}});
                    f.loggedIn(portA, 3, 110000, 130000, "console");
                    f.event(DISCONNECT, portA, 90050);
                    f.event(CONNECT, portA, 110150);
                },
                none);
            plantRow(backend, "drop without disconnection",
                     [](Fixture& f) { f.remove(DISCONNECT, portA); },
                     {QStringLiteral("missing-disconnect")});
            plantRow(backend, "threshold crossed without alarm",
                     [](Fixture& f) { f.remove(ALARM, portA, 6); },
                     {QStringLiteral("missing-alarm")});
            plantRow(backend, "threshold back to normal without reset",
                     [](Fixture& f) { f.remove(RESET_ALARM, portA, 6); },
                     {QStringLiteral("missing-reset")});
            plantRow(backend, "alarm without incident",
                     [](Fixture& f) {
                         f.event(ALARM, portA, 40000, 4, QString(), 99);
                         f.event(RESET_ALARM, portA, 41000, 4);
                     },
                     {QStringLiteral("unexplained-alarm")});
            plantRow(backend, "camera alarm long after the camera came back",
                     [](Fixture& f) { f.find(ALARM, portA, 18)->at = 85000 + limit + 3 * tick; },
                     {QStringLiteral("unexplained-alarm")});
            plantRow(backend, "event stored after later ones",
                     [](Fixture& f) {
                         f.event(DIAG_REQUEST, portA, 20000);
                         f.rows.last().late = true;
                     },
                     {QStringLiteral("out-of-order")});
            plantRow(backend, "alarm stored twice",
                     [](Fixture& f) { f.event(ALARM, portA, 55500, 6, QString(), 95); },
                     {QStringLiteral("duplicate")});
            // Each of two consoles on the database writes what it was told.
            plantRow(
                backend, "error-log entry stored by each of two consoles",
                [](Fixture& f) {
                    f.event(SESSION_START, 0, 950);
                    f.event(ERROR_LOG, portA, 70000, 0, QStringLiteral("Disk D: read error"));
                    f.event(SESSION_END, 0, 130100);
                },
                none);
            plantRow(backend, "connection logged late",
                     [](Fixture& f) { f.find(CONNECT, portA, 0, 1)->at = 80150; },
                     {QStringLiteral("outage-too-long")});
            // The station took no connection for 15 s after its drop; the log
            // has it back after 8 s.
            plantRow(backend, "connection logged while the station was down",
                     [](Fixture& f) {
                         f.line(30000, portA, "down_begin");
                         f.line(45000, portA, "down_end");
                         f.find(CONNECT, portA, 0, 1)->at = 38150;
                     },
                     {QStringLiteral("outage-too-short")});
            plantRow(backend, "error-log entry not stored",
                     [](Fixture& f) { f.remove(ERROR_LOG, portA); },
                     {QStringLiteral("missing-error-log")});
            plantRow(backend, "station of the journal not in the database",
                     [](Fixture& f) { f.loggedIn(portC, 1, 1000, 130000, "console"); },
                     {QStringLiteral("unknown-station")});
            // A second console, at another address, lost station B to a drop
            // that the log does not show: found unless only the first
            // console is followed.
            const Plant secondConsole = [](Fixture& f) {
                f.loggedIn(portB, 2, 1000, 40000, "station", QStringLiteral("127.0.0.2"));
            };
            plantRow(backend, "second console's drop without disconnection", secondConsole,
                     {QStringLiteral("missing-disconnect")});
            plantRow(backend, "second console's drop, first console followed", secondConsole, none,
                     {QStringLiteral("--console"), QStringLiteral("127.0.0.1")});
        }
    }

    void findsPlantedFaults()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(Plant, plant);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, arguments);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        Fixture f = soundRun();
        plant(f);
        QTemporaryDir folder;
        const Run run = audit(db, f, folder.path(), arguments);
        QStringList found = run.kinds;
        found.sort();
        QVERIFY2(found == kinds, qPrintable(run.out + run.err));
        QCOMPARE(run.exitCode, kinds.isEmpty() ? 0 : 1);
        // The table names every station of the journal.
        QVERIFY2(run.out.contains(QStringLiteral("Main gate")), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Reception")), qPrintable(run.out));
    }

    void unreadableInput_data()
    {
        QTest::addColumn<QByteArray>("journal"); // empty: no file
        QTest::addColumn<bool>("database");
        QTest::addColumn<QString>("said");
        const QByteArray sound =
            "{\"t\": 1741600800000, \"port\": 24001, \"station\": \"Main gate\", \"event\": "
            "\"listening\"}\n";
        QTest::newRow("no journal file") << QByteArray() << true << "cannot read the journal";
        QTest::newRow("a line that is no JSON")
            << sound + "not json\n" + sound << true << "stations.journal:2: not a journal line";
        QTest::newRow("a line without its time")
            << QByteArray("{\"port\": 24001, \"event\": \"listening\"}\n") << true
            << "needs \"t\", \"port\" and \"event\"";
        QTest::newRow("no station") << QByteArray("\n") << true << "name no station";
        QTest::newRow("no database") << sound << false << "cannot open the database";
    }

    // Input that it cannot read ends the audit with exit code 2 and a
    // message that says what.
    void unreadableInput()
    {
        QFETCH(QByteArray, journal);
        QFETCH(bool, database);
        QFETCH(QString, said);
        TestDatabase db(TestDatabase::SQLite);
        QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
        db.closeConnection();
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("stations.journal"));
        if (!journal.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(journal);
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), QStringLiteral("QSQLITE"));
        env.insert(QStringLiteral("QUORVANE_DB_NAME"),
                   database ? db.settings().databaseName
                            : folder.filePath(QStringLiteral("none.sqlite")));
        process.setProcessEnvironment(env);
        process.start(builtPath(QUORVANE_LOG_AUDIT_PATH), {path});
        QVERIFY(process.waitForFinished(120000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(err.startsWith(QLatin1String("log-audit: ")) && err.contains(said),
                 qPrintable(err));
        QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("none.sqlite"))));
    }
};

QTEST_GUILESS_MAIN(TestLogAudit)
#include "test_logaudit.moc"
