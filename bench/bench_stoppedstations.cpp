// Stations while the console's PostgreSQL server process is stopped: 200
// stations of the scriptable peer that never drop, each answering its polls
// and keepalives and raising and ending an alarm now and then, while the
// server process of the console's session is stopped (SIGSTOP) for a minute.
// The same minute with the server answering comes first. Counters:
// - disconnections: DISCONNECT events logged from the start (must be 0);
// - events_healthy, events_stopped: the stations' events dated inside each
//   minute, as stored once the server answers again, and events_ratio, the
//   second over the first;
// - lag_p50_ms, lag_p99_ms, lag_max_ms: the window's loop lag during the
//   stop, sampled every 20 ms;
// - rss_growth_mb: the growth of the resident memory over the stop.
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
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>

namespace {

using A = ListWindowTestAccess;
using namespace windowbench;

constexpr int Stations = 200;

// Runs the loop for `ms`; every half second ten stations raise or end their
// alarm in turn.
void stir(std::vector<std::unique_ptr<StationPeer>>& peers, qint64 ms, int* round)
{
    QElapsedTimer clock;
    clock.start();
    while (!clock.hasExpired(ms)) {
        processFor(std::min<qint64>(500, ms - clock.elapsed()));
        for (int i = 0; i < 10; ++i) {
            const int n = (*round * 10 + i) % int(peers.size());
            const bool raise = ((*round * 10 + i) / int(peers.size())) % 2 == 0;
            peers[size_t(n)]->pushAnswer(5, raise ? PeerAnswer::value(QStringLiteral("95"), 1)
                                                  : PeerAnswer::value(QStringLiteral("45"), 0));
        }
        ++*round;
    }
}

int eventsBetween(TestDatabase& db, const QDateTime& from, const QDateTime& to)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where comp_id <> 0 and "
                               "event_type_id in (?, ?) and event_date >= ? and event_date < ?"),
                {int(ALARM), int(RESET_ALARM), from, to})
        .toInt();
}

void stoppedServerStations(benchmark::State& state)
{
    const int stopMs = int(state.range(0)) * 1000;
    for (auto _ : state) {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::PostgreSQL);
        if (!db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.error()));
            return;
        }
        std::vector<std::unique_ptr<StationPeer>> peers;
        std::unique_ptr<ListWindow> window;
        if (!startWindow(state, db, Stations, QStringLiteral("S"), &peers, &window))
            return;
        TDBConnection* conn = A::db(*window);
        if (!waitFor(
                [&] {
                    return std::all_of(peers.begin(), peers.end(),
                                       [](const auto& p) { return p->connectionCount() > 0; });
                },
                120000)) {
            state.SkipWithError("the stations did not connect");
            return;
        }
        processFor(5000);
        int round = 0;

        const QDateTime healthyFrom = QDateTime::currentDateTime();
        stir(peers, stopMs, &round);
        const QDateTime healthyTo = QDateTime::currentDateTime();

        const std::vector<pid_t> stopped = consoleServerProcesses(db);
        if (stopped.empty()) {
            state.SkipWithError("no server process of the console found");
            return;
        }
        const qint64 rssBefore = residentBytes();
        for (pid_t pid : stopped)
            ::kill(pid, SIGSTOP);
        const QDateTime stoppedFrom = QDateTime::currentDateTime();
        LagSampler sampler;
        stir(peers, stopMs, &round);
        sampler.stop();
        const QDateTime stoppedTo = QDateTime::currentDateTime();
        const qint64 rssAfter = residentBytes();
        const int kept = conn->keptEvents();
        for (pid_t pid : stopped)
            ::kill(pid, SIGCONT);
        waitFor([&] { return conn->keptEvents() == 0 && !conn->isFailed(); }, 300000);
        processFor(2000);

        const int healthy = eventsBetween(db, healthyFrom, healthyTo);
        const int duringStop = eventsBetween(db, stoppedFrom, stoppedTo);
        state.counters["disconnections"] =
            db.scalar(QStringLiteral("select count(*) from event_log where event_type_id = ?"),
                      {int(DISCONNECT)})
                .toInt();
        state.counters["events_healthy"] = healthy;
        state.counters["events_stopped"] = duringStop;
        state.counters["events_ratio"] = healthy > 0 ? double(duringStop) / healthy : 0.0;
        sampler.report(state, "");
        state.counters["rss_growth_mb"] = double(rssAfter - rssBefore) / (1024.0 * 1024.0);
        state.counters["kept_at_end_of_stop"] = kept;
        for (auto& peer : peers)
            peer->shutdown();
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
    benchmark::RegisterBenchmark("stoppedServerStations", stoppedServerStations)
        ->ArgName("stopSeconds")
        ->Arg(60)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
