// The write-back of a full queue of kept events: 200 busy stations of the
// scriptable peer (each raising or ending an alarm about three times a
// second, on a thread of their own, so that the window's thread is the
// console's alone) while the PostgreSQL server (its postmaster and the
// console's server process) is stopped (SIGSTOP) until the queue's bound is
// reached, then continued. The bound is the benchmark's argument (the
// console's own is 100,000 events). Counters:
// - disconnections: DISCONNECT events logged from the stop on (must be 0);
// - inversions: events of a station stored with a higher id than a newer
//   event of the same station (must be 0);
// - kept_at_bound, rss_at_bound_mb, rss_growth_mb: the queue and the
//   resident memory when the bound (of the events or of their size) is
//   reached, and its growth over the stop; rss_per_kept_kb, that growth per
//   kept event, and reckoned_per_kept_kb, the queue's own reckoning of a
//   kept event's size (EventWrite::bytes);
// - writeback_s, writeback_per_s: how long the write-back took and the rows
//   written meanwhile per second; baseline_per_s: the same server's rate of
//   a plain batched insert (500 rows a statement, one commit each), and
//   writeback_ratio, the first over the second;
// - snapshot_rows_per_event, writeback_all_rows_per_s: the state_log rows
//   (the events' snapshots) written meanwhile per event row, and the rows of
//   both tables written per second: a backlog's alarms carry their stations'
//   snapshots, which the plain insert of the baseline does not;
// - lag_p50_ms, lag_p99_ms, lag_max_ms: the window's loop lag during the
//   write-back, sampled every 20 ms;
// - dated_in_stop, dropped_logged: the stations' events stored with a date
//   inside the stop, and the count that the log's record of dropped events
//   gives.
#include "bench/windowbench.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>

#include <memory>
#include <vector>

#include <csignal>

namespace {

using A = ListWindowTestAccess;
using namespace windowbench;

constexpr int Stations = 200;
constexpr int PushMs = 330;

// The stations' peers, on a thread of their own.
class PeerThread
{
public:
    PeerThread()
    {
        thread.start();
        context.moveToThread(&thread);
    }
    ~PeerThread()
    {
        run([this] { peers.clear(); });
        QMetaObject::invokeMethod(
            &context, [this] { context.moveToThread(QCoreApplication::instance()->thread()); },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void run(const std::function<void()>& f)
    {
        QMetaObject::invokeMethod(&context, f, Qt::BlockingQueuedConnection);
    }
    std::vector<std::unique_ptr<StationPeer>> peers; // used on the thread

private:
    QThread thread;
    QObject context;
};

// The parent of a server process: the postmaster.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : 0;
}

int scalar(TestDatabase& db, const QString& text, const QVariantList& values = {})
{
    return db.scalar(text, values).toInt();
}

// Rows per second of a plain batched insert into a copy of event_log.
double baselineRate(TestDatabase& db)
{
    QSqlDatabase c = db.connection();
    QSqlQuery q(c);
    q.exec(QStringLiteral("create temporary table baseline_log (like event_log)"));
    QString text = QStringLiteral(
        "insert into baseline_log (event_id, event_type_id, comp_id, comp_name, state_id, "
        "event_param_fn, event_param_name, event_param_value, event_date, event_processed) "
        "values ");
    const int rows = 500;
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("%1(?, 5, 7, 'S7', 0, 5, '', 1, ?, 0)")
                    .arg(i ? QStringLiteral(", ") : QString());
    q.prepare(text);
    QElapsedTimer clock;
    clock.start();
    int written = 0;
    for (int batch = 0; batch < 40; ++batch) {
        c.transaction();
        for (int i = 0; i < rows; ++i) {
            q.addBindValue(batch * rows + i + 1);
            q.addBindValue(QDateTime::currentDateTime());
        }
        if (!q.exec())
            break;
        c.commit();
        written += rows;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    q.exec(QStringLiteral("drop table baseline_log"));
    return seconds > 0 ? written / seconds : 0.0;
}

void writeBack(benchmark::State& state)
{
    const int bound = int(state.range(0));
    for (auto _ : state) {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::PostgreSQL);
        if (!db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.error()));
            return;
        }
        PeerThread peerThread;
        QList<RegisteredStation> stations;
        peerThread.run([&] {
            for (int i = 0; i < Stations; ++i) {
                auto peer = std::make_unique<StationPeer>();
                peer->listen();
                peer->setPlausible(true);
                // The peers run in the console's process: what they received
                // is not kept, so that the memory measured is the console's.
                peer->setRequestLogLimit(0);
                peer->setPushAnswer(5, [](qint64 n) {
                    return n % 2 == 0 ? PeerAnswer::value(QStringLiteral("95"), 1)
                                      : PeerAnswer::value(QStringLiteral("45"), 0);
                });
                RegisteredStation s;
                s.name = QStringLiteral("W") + QString::number(i);
                s.port = peer->port();
                stations << s;
                peerThread.peers.push_back(std::move(peer));
            }
        });
        if (!registerStations(db.settings(), stations)) {
            state.SkipWithError("cannot register the stations");
            return;
        }
        windowtest::useDatabase(db.settings());
        auto window = std::make_unique<ListWindow>();
        if (!window->connectDatabase()) {
            state.SkipWithError("cannot open the database");
            return;
        }
        window->loadConfiguration();
        TDBConnection* conn = A::db(*window);
        conn->setKeptLimit(bound);
        const auto connected = [&] {
            int n = 0;
            peerThread.run([&] {
                for (const auto& p : peerThread.peers)
                    n += p->connectionCount() > 0 ? 1 : 0;
            });
            return n == Stations;
        };
        if (!waitFor(connected, 120000)) {
            state.SkipWithError("the stations did not connect");
            return;
        }
        peerThread.run([&] {
            for (size_t i = 0; i < peerThread.peers.size(); ++i)
                peerThread.peers[i]->startPushing(PushMs, int(i * PushMs / Stations));
        });
        processFor(5000);
        const double baseline = baselineRate(db);

        std::vector<pid_t> stopped = consoleServerProcesses(db);
        if (!stopped.empty())
            stopped.insert(stopped.begin(), parentOf(stopped.front()));
        if (stopped.size() < 2 || stopped.front() <= 1) {
            state.SkipWithError("no server process of the console found");
            return;
        }
        const int lastIdBefore = scalar(db, QStringLiteral("select max(event_id) from event_log"));
        const int stateRowsBefore = scalar(db, QStringLiteral("select count(*) from state_log"));
        const qint64 rssBefore = residentBytes();
        for (pid_t pid : stopped)
            ::kill(pid, SIGSTOP);
        const QDateTime stoppedFrom = QDateTime::currentDateTime();
        // The bound (of the events or of their size) is reached when events
        // begin to be dropped.
        const bool reached = waitFor([&] { return conn->droppedEvents() > 0; }, 900000);
        const int kept = conn->keptEvents();
        const qint64 reckoned = conn->keptBytes();
        const qint64 rss = residentBytes();
        for (auto pid = stopped.rbegin(); pid != stopped.rend(); ++pid)
            ::kill(*pid, SIGCONT);
        const QDateTime stoppedTo = QDateTime::currentDateTime();
        LagSampler sampler;
        QElapsedTimer writing;
        writing.start();
        const bool drained =
            waitFor([&] { return conn->keptEvents() == 0 && !conn->isFailed(); }, 900000);
        const double seconds = double(writing.nsecsElapsed()) / 1e9;
        sampler.stop();
        const int writtenBack =
            scalar(db, QStringLiteral("select count(*) from event_log where event_id > ?"),
                   {lastIdBefore});
        const int stateRowsWritten =
            scalar(db, QStringLiteral("select count(*) from state_log")) - stateRowsBefore;
        peerThread.run([&] {
            for (const auto& p : peerThread.peers)
                p->startPushing(0);
        });
        processFor(3000);

        state.counters["reached_bound"] = reached ? 1 : 0;
        state.counters["drained"] = drained ? 1 : 0;
        state.counters["disconnections"] =
            scalar(db,
                   QStringLiteral("select count(*) from event_log where event_type_id = ? and "
                                  "event_id > ?"),
                   {int(DISCONNECT), lastIdBefore});
        state.counters["inversions"] =
            scalar(db,
                   QStringLiteral("select count(*) from (select event_date, lag(event_date) over "
                                  "(partition by comp_id order by event_id) as previous from "
                                  "event_log where comp_id <> 0 and event_type_id <> ?) t where "
                                  "previous > event_date"),
                   {int(ERROR_LOG)});
        state.counters["kept_at_bound"] = kept;
        state.counters["rss_at_bound_mb"] = double(rss) / (1024.0 * 1024.0);
        state.counters["rss_growth_mb"] = double(rss - rssBefore) / (1024.0 * 1024.0);
        state.counters["rss_per_kept_kb"] =
            kept > 0 ? double(rss - rssBefore) / kept / 1024.0 : 0.0;
        state.counters["reckoned_per_kept_kb"] = kept > 0 ? double(reckoned) / kept / 1024.0 : 0.0;
        state.counters["writeback_s"] = seconds;
        state.counters["writeback_per_s"] = seconds > 0 ? writtenBack / seconds : 0.0;
        state.counters["baseline_per_s"] = baseline;
        state.counters["writeback_ratio"] =
            baseline > 0 && seconds > 0 ? writtenBack / seconds / baseline : 0.0;
        state.counters["snapshot_rows_per_event"] =
            writtenBack > 0 ? double(stateRowsWritten) / writtenBack : 0.0;
        state.counters["writeback_all_rows_per_s"] =
            seconds > 0 ? (writtenBack + stateRowsWritten) / seconds : 0.0;
        sampler.report(state, "");
        state.counters["dated_in_stop"] =
            scalar(db,
                   QStringLiteral("select count(*) from event_log where comp_id <> 0 and "
                                  "event_date >= ? and event_date < ?"),
                   {stoppedFrom, stoppedTo});
        state.counters["dropped_logged"] =
            scalar(db,
                   QStringLiteral("select coalesce(sum(event_param_value), 0) from event_log where "
                                  "comp_id = 0 and event_type_id = ?"),
                   {int(SESSION_SUSPEND)});
        peerThread.run([&] {
            for (auto& peer : peerThread.peers)
                peer->shutdown();
        });
        window.reset();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initWindowTestCase();
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("writeBack", writeBack)
        ->ArgName("bound")
        ->Arg(100000)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
