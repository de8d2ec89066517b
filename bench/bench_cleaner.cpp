// The cleaner's pass on a large SQLite database while a writer stands in for
// the console: an event every 10 ms on a connection and a thread of its own,
// and a page of the event log read every second on another. The file holds
// QUORVANE_BENCH_CLEANER_EVENTS events (6,500,000 unless set: 80 days of 400
// stations, every 20th event with a snapshot of eight values), so that the
// pass removes the oldest down to 5,000,000 and their snapshots, and gives
// the pages back. Counters: the pass's time, the writer's longest stall, the
// largest size of the write-ahead log, the file's size before and after, and
// the longest read of the page. The same rows removed by one DELETE in one
// program, on a copy of the file and with the same writer, are the
// comparison (delete_*).
#include "tests/support/builtpath.h"
#include "tests/support/sqlitewriter.h"
#include "tests/support/testdatabase.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

constexpr qint64 KeptEvents = 5000000;
constexpr int Step = 50000;

qint64 eventsInFile()
{
    bool ok = false;
    const qint64 n = qEnvironmentVariableIntValue("QUORVANE_BENCH_CLEANER_EVENTS", &ok);
    return ok && n > 0 ? n : 6500000;
}

bool exec(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    qWarning("%s\nin: %s", qPrintable(q.lastError().text()), qPrintable(statement));
    return false;
}

// The events and snapshots, built inside SQLite: the log's indexes go while
// it is filled and are made again afterwards, and the load bypasses the
// write-ahead log.
bool fill(TestDatabase& db, qint64 events)
{
    QSqlDatabase c = db.connection();
    QStringList indexes;
    {
        QSqlQuery q(c);
        q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                              "tbl_name = 'event_log' AND sql IS NOT NULL"));
        QStringList names;
        while (q.next()) {
            names << q.value(0).toString();
            indexes << q.value(1).toString();
        }
        for (const QString& name : names)
            if (!exec(c, QStringLiteral("DROP INDEX ") + name))
                return false;
    }
    const qint64 seconds = 80LL * 86400;
    return exec(c, QStringLiteral("PRAGMA journal_mode = DELETE")) &&
           exec(c, QStringLiteral("PRAGMA synchronous = OFF")) &&
           exec(c, QStringLiteral("PRAGMA cache_size = -500000")) &&
           exec(c, QStringLiteral("BEGIN")) &&
           exec(c, QStringLiteral(
                       "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < "
                       "%1) INSERT INTO event_log (event_id, event_type_id, comp_id, comp_name, "
                       "state_id, event_param_fn, event_param_name, event_param_value, "
                       "event_date, event_processed) SELECT i, 1 + i % 7, 1 + i % 400, "
                       "'Station ' || (1 + i % 400), iif(i % 20 = 0, i / 20, 0), i % 13, "
                       "'Camera ' || (i % 16), i % 100, strftime('%Y-%m-%dT%H:%M:%f', "
                       "'2024-01-01', '+' || (i * %2 / %1) || ' seconds'), iif(i % 50 = 0, 0, "
                       "255) FROM g")
                       .arg(events)
                       .arg(seconds)) &&
           exec(c, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                                  "g WHERE i < %1), n(k) AS (SELECT 0 UNION ALL SELECT k + 1 "
                                  "FROM n WHERE k < 7) INSERT INTO state_log (state_id, "
                                  "comp_id, state_param_fn, state_param_number, "
                                  "state_param_name, state_param_value) SELECT i, 1 + (i * 20) "
                                  "% 400, 5, k, 'Volume ' || k, k * 3 FROM g, n")
                       .arg(events / 20)) &&
           [&] {
               for (const QString& index : qAsConst(indexes))
                   if (!exec(c, index))
                       return false;
               return true;
           }() &&
           exec(c, QStringLiteral("COMMIT")) &&
           exec(c, QStringLiteral("PRAGMA journal_mode = WAL"));
}

// Reads the newest page of the event log every second, as the console's
// event page does, and notes the longest read.
class PageReader
{
public:
    explicit PageReader(const QString& file)
        : m_file(file)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~PageReader() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    qint64 longestMs() const { return m_longestMs; }

private:
    void run()
    {
        const QString name = QStringLiteral("page reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_file);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=120000"));
            if (db.open()) {
                while (!m_stop) {
                    QElapsedTimer t;
                    t.start();
                    {
                        QSqlQuery q(db);
                        q.setForwardOnly(true);
                        q.exec(QStringLiteral("SELECT event_id, event_date, comp_name, "
                                              "event_param_name FROM event_log ORDER BY "
                                              "event_date DESC, event_id DESC LIMIT 100"));
                        while (q.next()) {
                        }
                    }
                    m_longestMs = qMax<qint64>(m_longestMs, t.elapsed());
                    QThread::msleep(1000);
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    QString m_file;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_longestMs{0};
};

qint64 fileBytes(const QString& file)
{
    return QFileInfo(file).size();
}

double mb(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void cleanerPass(benchmark::State& state)
{
    const qint64 events = eventsInFile();
    for (auto _ : state) {
        TestDatabase db(TestDatabase::SQLite);
        if (!db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.error()));
            return;
        }
        QElapsedTimer built;
        built.start();
        if (!fill(db, events)) {
            state.SkipWithError("cannot fill the database");
            return;
        }
        db.closeConnection();
        const QString file = db.settings().databaseName;
        const QString copy = file + QStringLiteral(".copy");
        QFile::copy(file, copy);
        std::printf("built %lld events (%.0f MB) in %.0f s\n", qlonglong(events),
                    mb(fileBytes(file)), double(built.elapsed()) / 1000.0);
        std::fflush(stdout);

        // What the cleaner removes: whole steps while more than 5,000,000 are left.
        const qint64 steps = events > KeptEvents ? (events - KeptEvents + Step - 1) / Step : 0;
        const qint64 lastRemoved = qMin(events, steps * Step);

        // The cleaner program, its first pass one second after its start.
        QTemporaryDir channel;
        const qint64 before = fileBytes(file);
        {
            SqliteWriter writer(file, 10);
            PageReader reader(file);
            while (!writer.started())
                QThread::msleep(10);
            QProcess cleaner;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TMPDIR"), channel.path());
            env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), QStringLiteral("QSQLITE"));
            env.insert(QStringLiteral("QUORVANE_DB_NAME"), file);
            env.insert(QStringLiteral("QUORVANE_CLEANER_INTERVAL_MS"), QStringLiteral("1000"));
            // Started for this program, as a console starts it: a console that
            // starts meanwhile on the machine then leaves it alone.
            env.insert(QStringLiteral("QUORVANE_PARENT_PID"),
                       QString::number(QCoreApplication::applicationPid()));
            cleaner.setProcessEnvironment(env);
            cleaner.setProcessChannelMode(QProcess::MergedChannels);
            QElapsedTimer pass;
            pass.start();
            cleaner.start(builtPath(QUORVANE_CLEANER_PATH),
                          QStringList{QStringLiteral("Quorvane")});
            QByteArray output;
            while (!output.contains("DBCleanUp") && cleaner.state() != QProcess::NotRunning &&
                   pass.elapsed() < 4 * 3600 * 1000) {
                cleaner.waitForReadyRead(1000);
                output += cleaner.readAll();
            }
            const double passSeconds = double(pass.elapsed() - 1000) / 1000.0;
            cleaner.kill();
            cleaner.waitForFinished(10000);
            writer.stop();
            reader.stop();
            if (!output.contains("DBCleanUp") || output.contains("Exception")) {
                const QByteArray why = output.isEmpty() ? QByteArray("the cleaner ended") : output;
                state.SkipWithError(why.constData());
                return;
            }
            state.counters["pass_s"] = passSeconds;
            state.counters["longest_stall_ms"] = double(writer.longestStallMs());
            state.counters["largest_wal_mb"] = mb(writer.largestLogBytes());
            state.counters["longest_page_read_ms"] = double(reader.longestMs());
            state.counters["writer_failures"] = double(writer.failed());
        }
        state.counters["file_mb_before"] = mb(before);
        state.counters["file_mb_after"] = mb(fileBytes(file));
        state.counters["events_removed"] = double(lastRemoved);

        // The comparison: the same events and their snapshots in one DELETE each,
        // in one transaction, with the same writer.
        {
            SqliteWriter writer(copy, 10);
            while (!writer.started())
                QThread::msleep(10);
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                       QStringLiteral("plain delete"));
            c.setDatabaseName(copy);
            c.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=120000"));
            QElapsedTimer t;
            t.start();
            const bool ok =
                c.open() && exec(c, QStringLiteral("BEGIN IMMEDIATE")) &&
                exec(c, QStringLiteral("DELETE FROM event_log WHERE event_id <= %1")
                            .arg(lastRemoved)) &&
                exec(c, QStringLiteral("DELETE FROM state_log WHERE NOT EXISTS (SELECT 1 FROM "
                                       "event_log e WHERE e.state_id = state_log.state_id)")) &&
                exec(c, QStringLiteral("COMMIT"));
            const double seconds = double(t.elapsed()) / 1000.0;
            writer.stop();
            c.close();
            c = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("plain delete"));
            if (!ok) {
                state.SkipWithError("the plain delete failed");
                return;
            }
            state.counters["delete_s"] = seconds;
            state.counters["delete_longest_stall_ms"] = double(writer.longestStallMs());
            state.counters["delete_largest_wal_mb"] = mb(writer.largestLogBytes());
            state.counters["delete_file_mb_after"] = mb(fileBytes(copy));
        }
        QFile::remove(copy);
        QFile::remove(copy + QStringLiteral("-wal"));
        QFile::remove(copy + QStringLiteral("-shm"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A private configuration folder keeps a developer's database settings out.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("sqliteCleanerPass", cleanerPass)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
