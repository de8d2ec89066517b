// The window's loop while the database holds the console's statements
// without refusing them. Built twice from this file:
// - bench_lockeddatabase: another program holds the local SQLite database
//   under its write lock for a minute; the lag is sampled from the first
//   write that the lock refuses.
// - bench_stoppedserver (QUORVANE_BENCH_STOPPED_SERVER): the PostgreSQL
//   server process of the console's session is stopped (SIGSTOP) for twenty
//   seconds; the lag is sampled from one second after the stop. The same
//   loop sampled for as long before the stop, with the server answering, is
//   the baseline (healthy_lag_*).
// Twenty stations of the scriptable peer push a change four times a second
// each, and every few seconds one of them drops and comes back or raises and
// ends an alarm. The lag of the GUI thread's loop is sampled every 20 ms; the
// counters give its 50th, 99th percentile and worst value in ms, and how many
// events were kept meanwhile.
#include "bench/windowbench.h"
#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>

namespace {

using A = ListWindowTestAccess;
using namespace windowbench;

#ifdef QUORVANE_BENCH_STOPPED_SERVER
constexpr TestDatabase::Backend backend = TestDatabase::PostgreSQL;
constexpr int faultSeconds = 20;
#else
constexpr TestDatabase::Backend backend = TestDatabase::SQLite;
constexpr int faultSeconds = 60;
#endif

// Runs the loop for `ms` while, every three seconds, a station drops and
// comes back or raises and ends an alarm.
void stir(std::vector<std::unique_ptr<StationPeer>>& peers, qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    int round = 0;
    while (!clock.hasExpired(ms)) {
        processFor(std::min<qint64>(3000, ms - clock.elapsed()));
        StationPeer& peer = *peers[size_t(1 + round % int(peers.size() - 1))];
        if (round % 2 == 0) {
            peer.closeClient();
        } else {
            peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
            peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
        }
        ++round;
    }
}

void silentDatabaseLoopLag(benchmark::State& state)
{
    const int faultMs = int(state.range(0)) * 1000;
    constexpr int Stations = 20;
    for (auto _ : state) {
        windowtest::PrivateHome home;
        TestDatabase db(backend);
        if (!db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.error()));
            return;
        }
        std::vector<std::unique_ptr<StationPeer>> peers;
        std::unique_ptr<ListWindow> window;
        if (!startWindow(state, db, Stations, QStringLiteral("B"), &peers, &window))
            return;
        TDBConnection* conn = A::db(*window);
        if (!waitFor([&] { return peers.back()->connectionCount() > 0; }, 60000)) {
            state.SkipWithError("the stations did not connect");
            return;
        }
        for (auto& peer : peers) {
            peer->setPushAnswer(1, [](qint64 n) {
                PeerAnswer answer;
                PeerItem item;
                item.ocv = QStringLiteral("v%1").arg(n);
                answer.items << item;
                return answer;
            });
            peer->startPushing(250);
        }
        processFor(2000);

#ifdef QUORVANE_BENCH_STOPPED_SERVER
        {
            LagSampler healthy;
            stir(peers, faultMs - 1000);
            healthy.stop();
            healthy.report(state, "healthy_");
        }
        const std::vector<pid_t> stopped = consoleServerProcesses(db);
        if (stopped.empty()) {
            state.SkipWithError("no server process of the console found");
            return;
        }
        for (pid_t pid : stopped)
            ::kill(pid, SIGSTOP);
        peers[0]->closeClient();
        // Sampled after the first second.
        processFor(1000);
        LagSampler sampler;
        stir(peers, faultMs - 1000);
        sampler.stop();
        const int kept = conn->keptEvents();
        for (pid_t pid : stopped)
            ::kill(pid, SIGCONT);
#else
        QSqlDatabase locker =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(db.settings().databaseName);
        locker.open();
        QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        peers[0]->closeClient();
        if (!waitFor([&] { return conn->guiThreadMustNotWait(); }, 60000)) {
            state.SkipWithError("no write was refused");
            return;
        }
        LagSampler sampler;
        stir(peers, faultMs);
        sampler.stop();
        const int kept = conn->keptEvents();
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
#endif
        waitFor([&] { return conn->keptEvents() == 0; }, 60000);

        sampler.report(state, "");
        state.counters["kept_events"] = kept;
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
    TConnection::setTickIntervalForTests(200);
    benchmark::Initialize(&argc, argv);
#ifdef QUORVANE_BENCH_STOPPED_SERVER
    const char* name = "stoppedServerProcessLoopLag";
    const char* arg = "stopSeconds";
#else
    const char* name = "lockedDatabaseLoopLag";
    const char* arg = "lockSeconds";
#endif
    benchmark::RegisterBenchmark(name, silentDatabaseLoopLag)
        ->ArgName(arg)
        ->Arg(faultSeconds)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
