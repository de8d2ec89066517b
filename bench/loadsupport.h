#pragma once

// What the load benchmarks share: running the event loop for a while,
// resident memory, thread clocks, percentiles and the station simulator as a
// child process on a free run of loopback ports.

#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"
#include "tests/support/builtpath.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStringList>
#include <QTimer>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifndef STATION_SIMULATOR
#error "STATION_SIMULATOR must name the simulator program"
#endif

namespace loadbench {

// Runs the event loop for a while without the naps that QTest::qWait takes
// between its passes: they would add to every measured delay.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || timer.hasExpired(timeoutMs))
            loop.quit();
    });
    check.start(20);
    loop.exec();
    return done();
}

inline qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline qint64 threadCpuNs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The CPU clock of the parse gate's thread, found by running a command there.
inline clockid_t parseThreadClock()
{
    class ClockProbe : public BaseCommand
    {
    public:
        ClockProbe(clockid_t& clock, QSemaphore& done)
            : clock(clock)
            , done(done)
        {
        }
        void execute() override
        {
            pthread_getcpuclockid(pthread_self(), &clock);
            done.release();
        }

    private:
        clockid_t& clock;
        QSemaphore& done;
    };
    clockid_t clock{};
    QSemaphore probed;
    socketDataGate.enqueue(new ClockProbe(clock, probed));
    probed.acquire();
    return clock;
}

inline clockid_t currentThreadClock()
{
    clockid_t clock{};
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
}

template <typename T>
double percentile(std::vector<T>& v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

// The simulator as a child process on a free run of ports.
class Simulator
{
public:
    bool start(int count, const QStringList& options)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Below the range the system hands out to outgoing connections.
            firstPort = 10000 + int(QRandomGenerator::global()->bounded(22000 - count));
            process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(builtPath(STATION_SIMULATOR),
                           QStringList{QStringLiteral("--count"), QString::number(count),
                                       QStringLiteral("--port"), QString::number(firstPort)} +
                               options);
            if (!process->waitForStarted(5000))
                return false;
            while (process->state() == QProcess::Running && !process->canReadLine())
                process->waitForReadyRead(100);
            if (process->readLine().startsWith("listening"))
                return true;
            process->waitForFinished(1000); // a port was taken: another range
        }
        return false;
    }
    // Sends one line to a simulator started with --commands and returns the
    // first line of its answer that begins with `reply`.
    QByteArray command(const char* line, const char* reply, int timeoutMs = 10000)
    {
        process->write(line);
        process->write("\n");
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(timeoutMs)) {
            while (process->canReadLine()) {
                const QByteArray answer = process->readLine().trimmed();
                if (answer.startsWith(reply))
                    return answer;
            }
            process->waitForReadyRead(100);
        }
        return QByteArray();
    }
    ~Simulator()
    {
        if (process) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    int firstPort = 0;
    std::unique_ptr<QProcess> process;
};

} // namespace loadbench
