// Start-up of the console with a large fleet: 1,000 monitored stations in an
// SQLite database, all served by one station simulator process. Each run
// starts the tests' copy of the console (quorvane-testhooks: the product's
// main() with hooks that report when the window is shown and when every row
// shows the connected state) and measures, from the process start:
//   - the window shown (goal: within 3 s),
//   - all 1,000 rows "connected" (goal: within 10 s),
//   - the console's resident memory then (goal: under 200 MB).
// The baseline beside it starts the same console on an empty database: the
// floor that process start, the window and the database open set.

#include "tests/support/builtpath.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "util/processutils.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#ifndef STATION_SIMULATOR
#error "STATION_SIMULATOR must name the simulator program"
#endif
#ifndef QUORVANE_TESTHOOKS_PATH
#error "QUORVANE_TESTHOOKS_PATH must name the tests' copy of the console"
#endif

namespace {

constexpr int Stations = 1000;
constexpr double ShownGoalSeconds = 3.0;
constexpr double ConnectedGoalSeconds = 10.0;
constexpr double MemoryGoalMB = 200.0;
constexpr int RunTimeoutMs = 120000;

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The simulator with its stations in the database, set up once.
struct Fleet
{
    QProcess simulator;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TestDatabase> emptyDb;
    bool ready = false;
    QString error;

    Fleet()
    {
        db = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        emptyDb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        simulator.setProcessChannelMode(QProcess::MergedChannels);
        quint16 firstPort = 0;
        for (int attempt = 0; attempt < 10 && !firstPort; ++attempt) {
            const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(40000));
            simulator.start(builtPath(STATION_SIMULATOR),
                            {QStringLiteral("--count"), QString::number(Stations),
                             QStringLiteral("--port"), QString::number(port),
                             QStringLiteral("--push-interval"), QStringLiteral("0")});
            if (!simulator.waitForStarted(10000))
                break;
            QByteArray line;
            while (line.isEmpty() && simulator.state() == QProcess::Running) {
                simulator.waitForReadyRead(30000);
                line = simulator.readLine();
            }
            if (line.startsWith("listening"))
                firstPort = port;
            else
                simulator.waitForFinished();
        }
        if (!firstPort) {
            error = QStringLiteral("the station simulator did not start");
            return;
        }
        QList<RegisteredStation> stations;
        for (int i = 0; i < Stations; ++i) {
            RegisteredStation s;
            s.name = QStringLiteral("Station %1").arg(i + 1, 4, 10, QLatin1Char('0'));
            s.port = quint16(firstPort + i);
            stations << s;
        }
        ready = registerStations(db->settings(), stations, &error);
    }
    ~Fleet()
    {
        simulator.kill();
        simulator.waitForFinished();
    }
};

Fleet& fleet()
{
    static Fleet f;
    return f;
}

// One start of the console; the figures in seconds and megabytes.
struct Figures
{
    double shown = 0;
    double connected = 0;
    double residentMB = 0;
    double longestLagMs = 0; // longest wait of a 20 ms GUI timer while connecting
    QString error;
};

Figures startConsole(const DatabaseSettings& db, int waitForConnected)
{
    Figures figures;
    QTemporaryDir home;
    for (const char* dir : {"config", "data", "runtime", "tmp"})
        QDir(home.path()).mkpath(QLatin1String(dir));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TMPDIR"), home.path() + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
    env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
    env.insert(QStringLiteral("QUORVANE_TEST_CLEANER_NAME"),
               QStringLiteral("qv-bench-cleaner-%1").arg(::getpid()));
    env.insert(QStringLiteral("QUORVANE_TEST_CONNECTED"), QString::number(waitForConnected));
    // The console would ask before closing; the hook quits it once counted.

    QProcess console;
    console.setProcessEnvironment(env);
    console.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 start = monotonicNs();
    console.start(builtPath(QUORVANE_TESTHOOKS_PATH), QStringList());
    QElapsedTimer timer;
    timer.start();
    bool done = false;
    while (!done && !timer.hasExpired(RunTimeoutMs)) {
        if (!console.canReadLine() && !console.waitForReadyRead(1000)) {
            if (console.state() == QProcess::NotRunning)
                break;
            continue;
        }
        while (console.canReadLine()) {
            const QList<QByteArray> words = console.readLine().trimmed().split(' ');
            if (words.value(0) == "shown")
                figures.shown = double(words.value(1).toLongLong() - start) / 1e9;
            else if (words.value(0) == "connected") {
                figures.connected = double(words.value(2).toLongLong() - start) / 1e9;
                figures.residentMB = double(words.value(4).toLongLong()) / 1024.0;
                figures.longestLagMs = words.value(6).toDouble();
                done = true;
            }
        }
    }
    if (!done)
        figures.error = QStringLiteral("the console did not report %1 connected rows: %2")
                            .arg(waitForConnected)
                            .arg(QString::fromUtf8(console.readAllStandardError().right(2000)));
    if (!console.waitForFinished(30000)) {
        console.kill();
        console.waitForFinished();
    }
    return figures;
}

Figures last;
Figures lastBaseline;

void BM_StartupThousandStations(benchmark::State& state)
{
    Fleet& f = fleet();
    if (!f.ready) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    for (auto _ : state) {
        const Figures figures = startConsole(f.db->settings(), Stations);
        if (!figures.error.isEmpty()) {
            state.SkipWithError(qPrintable(figures.error));
            return;
        }
        state.SetIterationTime(figures.connected);
        last = figures;
    }
    state.counters["shown_s"] = last.shown;
    state.counters["connected_s"] = last.connected;
    state.counters["rss_MB"] = last.residentMB;
    state.counters["gui_lag_ms"] = last.longestLagMs;
}
BENCHMARK(BM_StartupThousandStations)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

// The baseline: the same console on an empty database, up to its window.
void BM_StartupBaselineNoStations(benchmark::State& state)
{
    Fleet& f = fleet();
    for (auto _ : state) {
        const Figures figures = startConsole(f.emptyDb->settings(), 0);
        if (!figures.error.isEmpty()) {
            state.SkipWithError(qPrintable(figures.error));
            return;
        }
        state.SetIterationTime(figures.shown);
        lastBaseline = figures;
    }
    state.counters["shown_s"] = lastBaseline.shown;
    state.counters["rss_MB"] = lastBaseline.residentMB;
}
BENCHMARK(BM_StartupBaselineNoStations)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void printGoals()
{
    if (last.connected <= 0)
        return;
    auto line = [](const char* what, double value, const char* unit, double goal, bool below) {
        std::printf("%-40s %8.2f %s   goal: %s %.0f %s   %s\n", what, value, unit,
                    below ? "under" : "within", goal, unit, value < goal ? "met" : "MISSED");
    };
    std::printf("\nStart-up with %d monitored stations (last run):\n", Stations);
    line("window shown after", last.shown, "s", ShownGoalSeconds, false);
    line("all rows connected after", last.connected, "s", ConnectedGoalSeconds, false);
    line("resident memory then", last.residentMB, "MB", MemoryGoalMB, true);
    std::printf("%-40s %8.0f ms  (context: how long the window did not react)\n",
                "longest GUI pause while connecting", last.longestLagMs);
    if (lastBaseline.shown > 0)
        std::printf("%-40s %8.2f s   (window shown %.1fx the empty database's)\n",
                    "baseline: empty database, window shown", lastBaseline.shown,
                    last.shown / lastBaseline.shown);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A thousand listening and accepted sockets in the simulator, a thousand
    // in the console: both raise their own limits, the database fixture here
    // needs none.
    RaiseOpenFileLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printGoals();
    benchmark::Shutdown();
    return 0;
}
