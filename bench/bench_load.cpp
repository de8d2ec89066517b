// Load of many stations on one console process: the station simulator runs
// N stations on loopback, each pushing a changed value every second, against
// N TConnection objects and the parse gate in this process.
//
// Reported per run: answers handled per second, the delay from the
// simulator's write to readyResponse (median and 99th percentile), the parse
// thread's share of one core, and resident memory per station. The baseline
// beside it reads the same pushes with bare sockets on the same event loop
// and only finds the stamp in the bytes: the floor that loopback and the
// event loop set.

#include "bench/loadsupport.h"
#include "connection/tconnection.h"
#include "util/processutils.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMutex>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace loadbench;

constexpr int WindowSeconds = 10;

struct Samples
{
    QMutex mutex;
    std::vector<qint64> delays;
    qint64 answers = 0;
    bool recording = false;

    void reset(bool on)
    {
        QMutexLocker l(&mutex);
        delays.clear();
        answers = 0;
        recording = on;
    }
};

// Every station pushes a changed value every second, stamped with its sending
// moment.
const QStringList simulatorOptions = {QStringLiteral("--push-interval"), QStringLiteral("1000"),
                                      QStringLiteral("--stamp")};

// The console path's figures per station count, for the baseline's ratios.
std::map<int, std::pair<double, double>> consoleDelays; // median, p99 in ms

void runWindow(Samples& samples, benchmark::State& state, int stations, long rssBefore,
               clockid_t parseClock)
{
    samples.reset(true);
    const qint64 cpu0 = parseClock ? threadCpuNs(parseClock) : 0;
    QElapsedTimer wall;
    wall.start();
    spin(WindowSeconds * 1000);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const qint64 cpu1 = parseClock ? threadCpuNs(parseClock) : 0;
    QMutexLocker l(&samples.mutex);
    samples.recording = false;
    state.counters["answers_per_s"] = double(samples.answers) / seconds;
    const double median = percentile(samples.delays, 0.5) / 1e6;
    const double p99 = percentile(samples.delays, 0.99) / 1e6;
    state.counters["delay_median_ms"] = median;
    state.counters["delay_p90_ms"] = percentile(samples.delays, 0.9) / 1e6;
    state.counters["delay_p99_ms"] = p99;
    if (parseClock) {
        state.counters["parse_cpu_share"] = double(cpu1 - cpu0) / 1e9 / seconds;
        consoleDelays[stations] = {median, p99};
    } else if (consoleDelays.count(stations) && median > 0 && p99 > 0) {
        // How much the console path adds to what loopback and the event loop cost.
        state.counters["console_median_ratio"] = consoleDelays[stations].first / median;
        state.counters["console_p99_ratio"] = consoleDelays[stations].second / p99;
    }
    state.counters["rss_per_station_KB"] =
        double(residentKiB() - rssBefore) * 1024.0 / 1000.0 / stations;
    state.counters["stations"] = stations;
}

void BM_StationLoad(benchmark::State& state)
{
    const int stations = int(state.range(0));
    const clockid_t parseClock = parseThreadClock();

    for (auto _ : state) {
        Simulator simulator;
        if (!simulator.start(stations, simulatorOptions)) {
            state.SkipWithError("the station simulator did not start");
            return;
        }
        const long rssBefore = residentKiB();
        Samples samples;
        std::vector<std::unique_ptr<TConnection>> connections;
        TQueryArguments args;
        args[3] = {90, 30000};
        args[5] = {75};
        args[7] = {1000};
        args[9] = {55};
        args[11] = {500};
        args[15] = {60000};
        args[17] = {60000};
        args[19] = {55};
        args[21] = {QVariant(qulonglong(2048) << 20)};
        args[23] = {QVariant(uint(QDateTime::currentSecsSinceEpoch()))};
        std::atomic<int> batches{0};
        for (int i = 0; i < stations; ++i) {
            auto c = std::make_unique<TConnection>(i);
            c->setNameAndDescription(QStringLiteral("Station %1").arg(i), QString());
            c->setConnectionParams(QStringLiteral("127.0.0.1"), quint16(simulator.firstPort + i),
                                   QStringLiteral("admin"),
                                   QStringLiteral("21232f297a57a5a743894a0e4a801fc3"));
            c->setMonitored(true);
            c->setQueryArguments(args);
            QObject::connect(
                c.get(), &TConnection::readyResponse, c.get(),
                [&samples](int, fnresponse, const sResponse& r) {
                    const qint64 now = steadyNs();
                    QMutexLocker l(&samples.mutex);
                    if (!samples.recording)
                        return;
                    ++samples.answers;
                    if (!r.items.isEmpty() && !r.items.at(0).productText.isEmpty())
                        samples.delays.push_back(now - r.items.at(0).productText.toLongLong());
                },
                Qt::DirectConnection);
            QObject::connect(
                c.get(), &TConnection::readyBatchResponse, c.get(),
                [&samples, &batches](int, const TQueryResponses&, bool complete, TResponseSet) {
                    if (!complete)
                        return;
                    ++batches;
                    QMutexLocker l(&samples.mutex);
                    if (samples.recording)
                        samples.answers += 20;
                },
                Qt::DirectConnection);
            connections.push_back(std::move(c));
        }
        for (auto& c : connections)
            c->connectToStation(false);
        if (!spinUntil([&] { return batches.load() >= stations; }, 120000)) {
            state.SkipWithError("not every station completed its first poll");
            return;
        }
        spin(1500); // every station pushing
        runWindow(samples, state, stations, rssBefore, parseClock);
        connections.clear();
    }
}

// The same pushes read by bare sockets that only look for the stamp.
void BM_StationLoadBaseline(benchmark::State& state)
{
    const int stations = int(state.range(0));
    for (auto _ : state) {
        Simulator simulator;
        if (!simulator.start(stations, simulatorOptions)) {
            state.SkipWithError("the station simulator did not start");
            return;
        }
        const long rssBefore = residentKiB();
        Samples samples;
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        const QByteArray poll = QByteArrayLiteral(
            "<tb>\n\t<fn>3</fn>\n\t<id>poll3_20000101_000000000</id>\n\t<reqdate></reqdate>\n"
            "\t<reqtime></reqtime>\n\t<lmax>90</lmax>\n\t<lparam>30000</lparam>\n</tb>\n");
        for (int i = 0; i < stations; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            QTcpSocket* raw = s.get();
            QObject::connect(raw, &QTcpSocket::connected, raw, [raw, poll] { raw->write(poll); });
            QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw, &samples] {
                const qint64 now = steadyNs();
                const QByteArray bytes = raw->readAll();
                const QString text = QString::fromUtf16(
                    reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
                int at = 0;
                QMutexLocker l(&samples.mutex);
                if (!samples.recording)
                    return;
                while ((at = text.indexOf(QLatin1String("<ocp>"), at)) >= 0) {
                    at += 5;
                    const int end = text.indexOf(QLatin1Char('<'), at);
                    ++samples.answers;
                    samples.delays.push_back(now - text.midRef(at, end - at).toLongLong());
                }
            });
            raw->connectToHost(QStringLiteral("127.0.0.1"), quint16(simulator.firstPort + i));
            sockets.push_back(std::move(s));
        }
        spin(2500);
        runWindow(samples, state, stations, rssBefore, clockid_t{});
        sockets.clear();
    }
}

} // namespace

BENCHMARK(BM_StationLoad)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StationLoadBaseline)->Arg(200)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RaiseOpenFileLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
