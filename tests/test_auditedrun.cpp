// The real console (the tests' copy, quorvane-testhooks, offscreen) against
// the station simulator for a while, with drops, crossed thresholds, lost
// cameras and volumes and error-log entries, ended with SIGTERM; then the log
// audit checks the console's event log against the simulator's journal and
// must find nothing.
//
// scripts/soak runs the same test for longer with the test-only variables
//   QUORVANE_AUDITED_RUN_SECONDS   how long the consoles run (default 120)
//   QUORVANE_AUDITED_RUN_STATIONS  how many stations (default 12)
//   QUORVANE_AUDITED_RUN_CONSOLES  how many consoles share the database (default 1)
//   QUORVANE_AUDITED_RUN_PORT      the first station's port (default: a free run)
//   QUORVANE_AUDITED_RUN_FAULTS    faults of the PostgreSQL server, comma-separated
//                                  KIND@SECOND+SECONDS: "stop" (every server
//                                  process stopped with SIGSTOP), "lock"
//                                  (another session holds event_log exclusively),
//                                  "restart" (the server shut down, started
//                                  again after SECONDS)
//   QUORVANE_AUDITED_RUN_SIMULATOR further options of the simulator, after its own
//                                  (a later option wins), such as
//                                  "--pause-every 300 --down-every 300"
//   QUORVANE_AUDITED_RUN_DIR       keep the journal, the consoles' error output, the
//                                  event log (event_log.jsonl) and a copy of the
//                                  database as an SQLite file (quorvane.sqlite) there

#include "database/eventtype.h"
#include "tests/support/builtpath.h"
#include "tests/support/recordedlog.h"
#include "tests/support/testdatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include <memory>

namespace {

int setting(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// The first of `count` consecutive ports of 127.0.0.1 that are free now,
// below the range of outgoing connections; 0 when none.
quint16 freePorts(int count)
{
    for (int base = 21000 + int(QCoreApplication::applicationPid() % 300) * 20;
         base + count < 32000; base += 20 * 11) {
        bool free = true;
        for (int i = 0; i < count && free; ++i) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (free)
            return quint16(base);
    }
    return 0;
}

// What the journal tells so far: how many of each kind of line, read on
// from where the last look ended.
struct JournalCounts
{
    int logins = 0;
    int drops = 0;
    int thresholds = 0;
    int cameras = 0;
    int volumes = 0;
    int errors = 0;

    void readOn(const QString& path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            return;
        const QByteArray more = f.readAll();
        const int end = more.lastIndexOf('\n');
        if (end < 0)
            return;
        offset += end + 1;
        for (const QByteArray& line : more.left(end).split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            const QString event = o.value(QLatin1String("event")).toString();
            const QString kind = o.value(QLatin1String("kind")).toString();
            if (event == QLatin1String("login") && o.value(QLatin1String("accepted")).toBool())
                ++logins;
            else if (event == QLatin1String("session_ended") &&
                     o.value(QLatin1String("by")).toString() == QLatin1String("station"))
                ++drops;
            else if (event == QLatin1String("incident_end")) {
                thresholds += kind == QLatin1String("threshold");
                cameras += kind == QLatin1String("camera");
                volumes += kind == QLatin1String("volume");
            } else if (event == QLatin1String("error_log")) {
                ++errors;
            }
        }
    }
    bool eachKind() const
    {
        return drops > 0 && thresholds > 0 && cameras > 0 && volumes > 0 && errors > 0;
    }
    QString text() const
    {
        return QStringLiteral("logins %1, drops %2, thresholds %3, cameras %4, volumes %5, "
                              "error-log entries %6")
            .arg(logins)
            .arg(drops)
            .arg(thresholds)
            .arg(cameras)
            .arg(volumes)
            .arg(errors);
    }

private:
    qint64 offset = 0;
};

// The processes of the PostgreSQL server that serves `db`: its postmaster
// and every child of it.
QList<pid_t> serverProcesses(QSqlDatabase db)
{
    QSqlQuery q(db);
    QList<pid_t> pids;
    if (!q.exec(QStringLiteral("select pg_backend_pid()")) || !q.next())
        return pids;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(q.value(0).toInt()));
    if (!stat.open(QIODevice::ReadOnly))
        return pids;
    const QByteArray line = stat.readAll();
    const pid_t postmaster = pid_t(line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toInt());
    pids << postmaster;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(postmaster));
    if (children.open(QIODevice::ReadOnly)) {
        for (const QByteArray& child : children.readAll().split(' '))
            if (!child.trimmed().isEmpty())
                pids << pid_t(child.toInt());
    }
    return pids;
}

struct Fault
{
    QString kind;
    int atSeconds = 0;
    int seconds = 0;
};

QList<Fault> faults()
{
    QList<Fault> list;
    for (const QString& f : qEnvironmentVariable("QUORVANE_AUDITED_RUN_FAULTS")
                                .split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList kindRest = f.split(QLatin1Char('@'));
        const QStringList atLength = kindRest.value(1).split(QLatin1Char('+'));
        list.push_back(
            {kindRest.value(0).trimmed(), atLength.value(0).toInt(), atLength.value(1).toInt()});
    }
    return list;
}

} // namespace

class TestAuditedRun : public QObject
{
    Q_OBJECT

private:
    struct AuditRun
    {
        int exitCode = -1;
        QByteArray said;
    };

    static AuditRun runAudit(const QProcessEnvironment& env, const QString& journal)
    {
        AuditRun run;
        QProcess audit;
        audit.setProcessEnvironment(env);
        audit.start(builtPath(QUORVANE_LOG_AUDIT_PATH), {journal});
        if (audit.waitForFinished(300000) && audit.exitStatus() == QProcess::NormalExit)
            run.exitCode = audit.exitCode();
        run.said = audit.readAllStandardOutput() + audit.readAllStandardError();
        return run;
    }

    // Deletes one copy of each connection event, and every further event of
    // one station, from one of its disconnections to its reconnection (of
    // the copies that several consoles wrote, the first of each kind): what
    // the log holds when one console's events of that outage are lost.
    // Returns what it deleted; empty when the log has no such outage.
    static QString deleteOneConsolesOutage(TestDatabase& db, int consoles)
    {
        QSqlQuery q(db.connection());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("select event_id, comp_id, event_type_id from event_log "
                                   "where comp_id <> 0 order by event_id")))
            return QString();
        struct Row
        {
            int id;
            int type;
        };
        QMap<int, QVector<Row>> byStation;
        while (q.next())
            byStation[q.value(1).toInt()].push_back({q.value(0).toInt(), q.value(2).toInt()});
        q.finish();
        for (auto it = byStation.cbegin(); it != byStation.cend(); ++it) {
            const QVector<Row>& rows = it.value();
            // An outage in the middle of the station's log: its first
            // disconnection after the first quarter of its rows, up to the
            // connection after it.
            int first = -1;
            for (int i = rows.size() / 4; i < rows.size() && first < 0; ++i)
                if (rows[i].type == DISCONNECT)
                    first = i;
            int last = -1;
            for (int i = first + 1; first >= 0 && i < rows.size() && last < 0; ++i)
                if (rows[i].type == CONNECT)
                    last = i;
            if (last < 0)
                continue;
            // Of several consoles' copies of one kind, one console's.
            QMap<int, int> seen;
            QStringList ids;
            for (int i = first; i <= last; ++i) {
                if (seen[rows[i].type]++ % consoles != 0)
                    continue;
                if (!db.exec(QStringLiteral("delete from event_log where event_id = ?"),
                             {rows[i].id}))
                    return QString();
                ids << QStringLiteral("%1 (type %2)").arg(rows[i].id).arg(rows[i].type);
            }
            return QStringLiteral("station %1's events %2").arg(it.key()).arg(ids.join(u','));
        }
        return QString();
    }

    // The environment of one console: a home, settings store, runtime and
    // temporary folder of its own (so that several consoles run beside each
    // other), the database, and a cleaner name that no program has.
    static QProcessEnvironment consoleEnvironment(const QString& home, const DatabaseSettings& db,
                                                  int n)
    {
        for (const char* dir : {"config", "data", "runtime", "tmp"})
            QDir(home).mkpath(QLatin1String(dir));
        QFile::setPermissions(home + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.password);
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        env.insert(QStringLiteral("QUORVANE_TEST_CLEANER_NAME"),
                   QStringLiteral("qv-audited-cleaner-%1-%2").arg(::getpid()).arg(n));
        return env;
    }

    static bool waitForLine(QProcess& p, const QByteArray& prefix, QByteArray* seen, int ms)
    {
        return QTest::qWaitFor(
                   [&] {
                       *seen += p.readAllStandardOutput();
                       return seen->startsWith(prefix) || seen->contains("\n" + prefix) ||
                              p.state() == QProcess::NotRunning;
                   },
                   ms) &&
               (seen->startsWith(prefix) || seen->contains("\n" + prefix));
    }

private slots:
    void auditedRun_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    void auditedRun()
    {
        QFETCH(TestDatabase::Backend, backend);
        const int seconds = setting("QUORVANE_AUDITED_RUN_SECONDS", 120);
        const int stations = setting("QUORVANE_AUDITED_RUN_STATIONS", 12);
        const int consoles = setting("QUORVANE_AUDITED_RUN_CONSOLES", 1);
        const QList<Fault> planned = faults();
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        if (!planned.isEmpty() && backend != TestDatabase::PostgreSQL)
            QSKIP("faults of the database server need PostgreSQL");
        QTemporaryDir temporary;
        const QString keep = qEnvironmentVariable("QUORVANE_AUDITED_RUN_DIR");
        const QString dir = keep.isEmpty() ? temporary.path() : keep;
        QDir().mkpath(dir);
        const QString journal = dir + QStringLiteral("/stations.journal");
        QFile::remove(journal);

        const quint16 port = quint16(setting("QUORVANE_AUDITED_RUN_PORT", freePorts(stations)));
        QVERIFY(port != 0);
        QProcessEnvironment simEnv = QProcessEnvironment::systemEnvironment();
        simEnv.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.settings().driver);
        simEnv.insert(QStringLiteral("QUORVANE_DB_NAME"), db.settings().databaseName);
        simEnv.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.settings().password);
        simEnv.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        QProcess simulator;
        simulator.setProcessEnvironment(simEnv);
        simulator.setStandardErrorFile(dir + QStringLiteral("/simulator.err"));
        // Each station crosses its threshold about once a minute, loses a
        // camera every 90 s, a volume every two minutes, drops its
        // connection once a minute and adds an error-log entry every 30 s;
        // an incident lasts longer than two polls.
        // Options of the run's own follow and win.
        simulator.start(
            builtPath(QUORVANE_SIMULATOR_PATH),
            QStringList{QStringLiteral("--count"), QString::number(stations),
                        QStringLiteral("--port"), QString::number(port),
                        QStringLiteral("--register"), QStringLiteral("--journal"), journal,
                        QStringLiteral("--threshold-every"), QStringLiteral("60"),
                        QStringLiteral("--camera-loss-every"), QStringLiteral("90"),
                        QStringLiteral("--volume-loss-every"), QStringLiteral("120"),
                        QStringLiteral("--drop-every"), QStringLiteral("60"),
                        QStringLiteral("--error-every"), QStringLiteral("30"),
                        QStringLiteral("--incident-length"), QStringLiteral("45")} +
                QProcess::splitCommand(qEnvironmentVariable("QUORVANE_AUDITED_RUN_SIMULATOR")));
        QByteArray simOut;
        QVERIFY2(waitForLine(simulator, "listening on", &simOut, 60000), simOut.constData());

        std::vector<std::unique_ptr<QProcess>> running;
        QTemporaryDir homesDir;
        for (int n = 0; n < consoles; ++n) {
            const QString home = homesDir.filePath(QStringLiteral("console%1").arg(n));
            QDir().mkpath(home);
            // One console per executable: the others run hard links of it.
            QString program = builtPath(QUORVANE_TESTHOOKS_PATH);
            if (n > 0) {
                const QString link = home + QStringLiteral("/Quorvane");
                QVERIFY(::link(QFile::encodeName(program).constData(),
                               QFile::encodeName(link).constData()) == 0 ||
                        QFile::copy(program, link));
                program = link;
            }
            auto console = std::make_unique<QProcess>();
            console->setProcessEnvironment(consoleEnvironment(home, db.settings(), n));
            console->setStandardErrorFile(dir + QStringLiteral("/console%1.err").arg(n));
            console->start(program, QStringList());
            QByteArray out;
            QVERIFY2(waitForLine(*console, "shown", &out, 60000), out.constData());
            running.push_back(std::move(console));
        }

        // The faults of the server, at their moments from now on.
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QSqlDatabase> locker;
        QList<pid_t> stopped;
        auto due = [&](const Fault& f, bool ending) {
            return clock.elapsed() >= qint64(f.atSeconds + (ending ? f.seconds : 0)) * 1000;
        };
        QVector<int> phase(planned.size(), 0); // 0 waits, 1 under way, 2 over
        auto applyFaults = [&] {
            for (int i = 0; i < planned.size(); ++i) {
                const Fault& f = planned.at(i);
                if (phase[i] == 0 && due(f, false)) {
                    phase[i] = 1;
                    std::fprintf(stdout, "fault %s for %d s\n", qPrintable(f.kind), f.seconds);
                    std::fflush(stdout);
                    if (f.kind == QLatin1String("stop")) {
                        stopped = serverProcesses(db.connection());
                        db.closeConnection();
                        for (pid_t pid : stopped)
                            ::kill(pid, SIGSTOP);
                    } else if (f.kind == QLatin1String("lock")) {
                        QSqlDatabase c = db.connection();
                        c.transaction();
                        QSqlQuery(c).exec(
                            QStringLiteral("lock table event_log in access exclusive mode"));
                    } else if (f.kind == QLatin1String("restart")) {
                        db.closeConnection();
                        QProcess::execute(qEnvironmentVariable("QUORVANE_TEST_PG_CTL"),
                                          {QStringLiteral("stop")});
                    }
                } else if (phase[i] == 1 && due(f, true)) {
                    phase[i] = 2;
                    if (f.kind == QLatin1String("stop")) {
                        for (pid_t pid : stopped)
                            ::kill(pid, SIGCONT);
                    } else if (f.kind == QLatin1String("lock")) {
                        db.connection().commit();
                    } else if (f.kind == QLatin1String("restart")) {
                        QProcess::execute(qEnvironmentVariable("QUORVANE_TEST_PG_CTL"),
                                          {QStringLiteral("resume")});
                    }
                }
            }
        };
        struct Continue
        {
            QList<pid_t>* pids;
            ~Continue()
            {
                for (pid_t pid : *pids)
                    ::kill(pid, SIGCONT);
            }
        } continueAtEnd{&stopped};

        // The run lasts its time, and until the journal shows each kind of
        // thing that the log must reflect.
        JournalCounts counts;
        const bool done = QTest::qWaitFor(
            [&] {
                applyFaults();
                counts.readOn(journal);
                bool faultsOver = true;
                for (int p : phase)
                    faultsOver = faultsOver && p == 2;
                return clock.elapsed() >= qint64(seconds) * 1000 && counts.eachKind() && faultsOver;
            },
            (seconds + 600) * 1000);
        QVERIFY2(done, qPrintable(counts.text()));

        for (const auto& console : running) {
            // A console that ended by itself has no process to signal (and
            // kill() with 0 would signal this whole process group).
            QVERIFY2(console->state() == QProcess::Running && console->processId() > 0,
                     qPrintable(QStringLiteral("a console ended by itself, exit code %1")
                                    .arg(console->exitCode())));
            QCOMPARE(::kill(pid_t(console->processId()), SIGTERM), 0);
            QVERIFY(console->waitForFinished(120000));
            QCOMPARE(console->exitStatus(), QProcess::NormalExit);
            QCOMPARE(console->exitCode(), 0);
        }
        QVERIFY2(simulator.state() == QProcess::Running && simulator.processId() > 0,
                 "the simulator ended by itself");
        QCOMPARE(::kill(pid_t(simulator.processId()), SIGTERM), 0);
        QVERIFY(simulator.waitForFinished(60000));

        // A kept run keeps its event log, as text and as an SQLite database,
        // for the audit to be run again and for the audit's own tests.
        if (!keep.isEmpty()) {
            RecordedLog log;
            QString why;
            QVERIFY2(log.read(db.connection(), &why), qPrintable(why));
            QVERIFY2(log.save(dir + QStringLiteral("/event_log.jsonl"), &why), qPrintable(why));
            const QString copy = dir + QStringLiteral("/quorvane.sqlite");
            QFile::remove(copy);
            if (backend == TestDatabase::SQLite) {
                db.closeConnection();
                QVERIFY(QFile::copy(db.settings().databaseName, copy));
            } else {
                TestDatabase sqlite(TestDatabase::SQLite);
                QVERIFY2(sqlite.error().isEmpty(), qPrintable(sqlite.error()));
                QVERIFY2(log.store(sqlite, &why), qPrintable(why));
                sqlite.closeConnection();
                QVERIFY(QFile::copy(sqlite.settings().databaseName, copy));
            }
        }
        const AuditRun clean = runAudit(simEnv, journal);
        std::fputs(clean.said.constData(), stdout);
        std::fflush(stdout);
        QVERIFY2(clean.exitCode == 0, clean.said.constData());

        // The log holds what the run did, so the audit had something to check.
        const auto count = [&](int type) {
            return db
                .scalar(QStringLiteral("select count(*) from event_log where event_type_id=?"),
                        {type})
                .toInt();
        };
        QVERIFY2(count(CONNECT) > stations, qPrintable(counts.text()));
        QVERIFY2(count(DISCONNECT) > 0, qPrintable(counts.text()));
        QVERIFY2(count(ALARM) > 0 && count(RESET_ALARM) > 0, qPrintable(counts.text()));
        QVERIFY2(count(ERROR_LOG) > 0, qPrintable(counts.text()));

        // And the audit finds what it must in it: one console's events of one
        // station over one of its outages deleted.
        const QString deleted = deleteOneConsolesOutage(db, consoles);
        QVERIFY2(!deleted.isEmpty(), "no outage of a station with its reconnection in the log");
        const AuditRun faulty = runAudit(simEnv, journal);
        std::fprintf(stdout, "deleted %s; the audit then says:\n%s", qPrintable(deleted),
                     faulty.said.constData());
        std::fflush(stdout);
        QVERIFY2(faulty.exitCode == 1 && (faulty.said.contains("finding missing-disconnect") ||
                                          faulty.said.contains("finding missing-connect")),
                 faulty.said.constData());
    }
};

QTEST_GUILESS_MAIN(TestAuditedRun)
#include "test_auditedrun.moc"
