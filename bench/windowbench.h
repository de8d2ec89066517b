#pragma once

// What the benchmarks of the window under a silent database share: the
// loop's own helpers, its lag, the resident memory, a window with stations
// of the scriptable peer on a test database, and the server processes of
// the console's sessions.

#include "gui/listwindow.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace windowbench {

inline void processFor(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The lag of the GUI thread's loop, sampled every 20 ms while it lives.
class LagSampler
{
public:
    LagSampler()
    {
        ticker.setInterval(20);
        QObject::connect(&ticker, &QTimer::timeout,
                         [this] { lags.push_back(sinceTick.restart()); });
        sinceTick.start();
        ticker.start();
    }
    void stop() { ticker.stop(); }
    double at(double q)
    {
        std::sort(lags.begin(), lags.end());
        return lags.empty() ? 0.0 : double(lags[size_t(q * double(lags.size() - 1))]);
    }
    // Its 50th and 99th percentile and worst value as counters.
    void report(benchmark::State& state, const std::string& prefix)
    {
        state.counters[prefix + "lag_p50_ms"] = at(0.5);
        state.counters[prefix + "lag_p99_ms"] = at(0.99);
        state.counters[prefix + "lag_max_ms"] = at(1.0);
    }

private:
    std::vector<qint64> lags;
    QElapsedTimer sinceTick;
    QTimer ticker;
};

// A window on the test database with `count` stations of the peer, stored as
// "<prefix><n>" and answering plausibly; false, with the benchmark skipped,
// when that fails.
inline bool startWindow(benchmark::State& state, TestDatabase& db, int count, const QString& prefix,
                        std::vector<std::unique_ptr<StationPeer>>* peers,
                        std::unique_ptr<ListWindow>* window)
{
    QList<RegisteredStation> stations;
    for (int i = 0; i < count; ++i) {
        peers->push_back(std::make_unique<StationPeer>());
        peers->back()->listen();
        peers->back()->setPlausible(true);
        RegisteredStation s;
        s.name = prefix + QString::number(i);
        s.port = peers->back()->port();
        stations << s;
    }
    if (!registerStations(db.settings(), stations)) {
        state.SkipWithError("cannot register the stations");
        return false;
    }
    windowtest::useDatabase(db.settings());
    *window = std::make_unique<ListWindow>();
    if (!(*window)->connectDatabase()) {
        state.SkipWithError("cannot open the database");
        return false;
    }
    (*window)->loadConfiguration();
    return true;
}

// The PostgreSQL server processes of every session of the test database but
// the test's own: the console's, to be stopped with SIGSTOP.
inline std::vector<pid_t> consoleServerProcesses(TestDatabase& db)
{
    std::vector<pid_t> pids;
    QSqlQuery q(db.connection());
    q.exec(QStringLiteral(
        "select pid from pg_stat_activity where datname = current_database() and pid <> "
        "pg_backend_pid() and backend_type = 'client backend'"));
    while (q.next())
        pids.push_back(pid_t(q.value(0).toInt()));
    return pids;
}

} // namespace windowbench
