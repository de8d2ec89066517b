// The console under the load of a fleet: the real main window (offscreen)
// with 1,000 stations of the station simulator on loopback, on PostgreSQL.
// Every station pushes a changed processor load every second; now and then
// one of them runs too hot for a while: an alarm, which the console answers
// with a full poll of the station, and later its reset.
//
// Measured over one minute and printed beside the goals:
//  - the GUI thread's busy share of one core (goal: under 25 %);
//  - the event loop's lag, the lateness of a 10 ms timer, at the median and
//    the 99th percentile (goal: p99 under 50 ms);
//  - the parse thread's busy share of one core;
//  - events stored per second and the console's resident memory;
//  - nothing lost: every alarm that the simulator sent is in the database.
//
// Needs the private PostgreSQL server of scripts/bench; skips without it.

#include "bench/loadsupport.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"
#include "util/processutils.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlQuery>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using namespace loadbench;
using A = ListWindowTestAccess;

// QUORVANE_BENCH_STATIONS and QUORVANE_BENCH_SECONDS shorten a run for
// diagnosis; the figures with their goals are those of the defaults.
const int Stations = qEnvironmentVariableIsSet("QUORVANE_BENCH_STATIONS")
                         ? qEnvironmentVariableIntValue("QUORVANE_BENCH_STATIONS")
                         : 1000;
const int MeasureSeconds = qEnvironmentVariableIsSet("QUORVANE_BENCH_SECONDS")
                               ? qEnvironmentVariableIntValue("QUORVANE_BENCH_SECONDS")
                               : 60;
constexpr int LagTimerMs = 10;
constexpr double GuiGoal = 0.25;  // share of one core
constexpr double LagP99Goal = 50; // ms

// The simulator's stations: registered in the console's database, pushing
// every second; each one runs too hot on average every two minutes, for 20 s.
const QStringList simulatorOptions = {
    QStringLiteral("--register"), QStringLiteral("--push-interval"),
    QStringLiteral("1000"),       QStringLiteral("--threshold-every"),
    QStringLiteral("120"),        QStringLiteral("--incident-length"),
    QStringLiteral("20"),         QStringLiteral("--commands")};

// Closes every message box that comes up and counts them: an error box
// would stop nothing (it runs its own event loop) but must be seen.
class BoxCloser : public QObject
{
public:
    BoxCloser()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            ++count;
            std::fprintf(stderr, "box: %s\n", qPrintable(box->text()));
            box->reject();
        });
        timer.start(100);
    }
    int count = 0;

private:
    QTimer timer;
};

// The lateness of a 10 ms timer, armed anew at every shot.
class LagProbe : public QObject
{
public:
    LagProbe()
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 now = steadyNs();
            lags.push_back(qMax(0.0, double(now - armed) / 1e6 - LagTimerMs));
            arm();
        });
        arm();
    }
    std::vector<double> lags;

private:
    void arm()
    {
        armed = steadyNs();
        timer.start(LagTimerMs);
    }
    QTimer timer;
    qint64 armed = 0;
};

// The machine's one-minute load average, which the figures depend on.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readLine()).section(QLatin1Char(' '), 0, 0);
}

int scalar(TestDatabase& db, const char* sql)
{
    return db.scalar(QLatin1String(sql)).toInt();
}

int countOf(const QByteArray& line, const char* key)
{
    const QRegularExpression re(QLatin1String(key) + QStringLiteral("=([0-9]+)"));
    return re.match(QString::fromLatin1(line)).captured(1).toInt();
}

// Where alarms went missing: the stations whose alarm events and resets of
// the processor temperature do not alternate, beginning with an alarm.
void reportLostAlarms(TestDatabase& db)
{
    QSqlQuery q(db.connection());
    if (!q.exec(QStringLiteral("select comp_id, event_type_id, event_date from event_log where "
                               "event_param_fn = 6 and event_type_id in (5, 6) order by comp_id, "
                               "event_id")))
        return;
    int station = -1;
    QString sequence;
    bool broken = false;
    auto flush = [&] {
        if (!broken)
            return;
        std::printf("  station %d: %s\n", station, qPrintable(sequence));
        // Its whole log, for the reason.
        QSqlQuery log(db.connection());
        log.prepare(QStringLiteral("select event_type_id, event_param_fn, state_id, event_date "
                                   "from event_log where comp_id = ? order by event_id"));
        log.addBindValue(station);
        if (log.exec())
            while (log.next())
                std::printf(
                    "    %2d fn %2d state %6d %s\n", log.value(0).toInt(), log.value(1).toInt(),
                    log.value(2).toInt(),
                    qPrintable(log.value(3).toDateTime().toString(QStringLiteral("hh:mm:ss.zzz"))));
    };
    while (q.next()) {
        const int comp = q.value(0).toInt();
        if (comp != station) {
            flush();
            station = comp;
            sequence.clear();
            broken = false;
        }
        const QChar kind = q.value(1).toInt() == 5 ? QLatin1Char('A') : QLatin1Char('r');
        const QChar expected = sequence.size() % 2 == 0 ? QLatin1Char('A') : QLatin1Char('r');
        broken = broken || kind != expected;
        sequence += kind;
    }
    flush();
}

void BM_ConsoleLoad(benchmark::State& state)
{
    for (auto _ : state) {
        TestDatabase db(TestDatabase::PostgreSQL);
        if (!db.skipReason().isEmpty() || !db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.skipReason() + db.error()));
            return;
        }
        windowtest::PrivateHome home;
        windowtest::useDatabase(db.settings());

        // The simulator writes its stations into the database before it says
        // it listens.
        Simulator simulator;
        if (!simulator.start(Stations, simulatorOptions)) {
            state.SkipWithError("the station simulator did not start");
            return;
        }
        const long rssBefore = residentKiB();
        auto window = std::make_unique<ListWindow>();
        if (!window->connectDatabase()) {
            state.SkipWithError("the console cannot open the database");
            return;
        }
        window->loadConfiguration();
        window->reloadEventLog(0, true);
        window->restoreLayout();
        window->show();
        BoxCloser boxes;

        ListWindow& w = *window;
        auto polledCount = [&] {
            int polled = 0;
            for (TConnection* c : A::connections(w))
                if (c->isConnected(true) && !c->lastPollTimeText().isEmpty())
                    ++polled;
            return polled;
        };
        QElapsedTimer startUp;
        startUp.start();
        if (!spinUntil([&] { return polledCount() == Stations; }, 300000)) {
            const QByteArray reason = QStringLiteral("%1 of %2 stations completed their first poll "
                                                     "within 300 s (load average %3)")
                                          .arg(polledCount())
                                          .arg(Stations)
                                          .arg(loadAverage())
                                          .toUtf8();
            state.SkipWithError(reason.constData());
            return;
        }
        const double startSeconds = double(startUp.elapsed()) / 1000;
        spin(5000); // every station pushing

        const clockid_t guiClock = currentThreadClock();
        const clockid_t parseClock = parseThreadClock();
        const int events0 = scalar(db, "select count(*) from event_log");
        const qint64 gui0 = threadCpuNs(guiClock);
        const qint64 parse0 = threadCpuNs(parseClock);
        QElapsedTimer wall;
        wall.start();
        double seconds;
        std::vector<double> lags;
        {
            LagProbe probe;
            spin(MeasureSeconds * 1000);
            seconds = double(wall.nsecsElapsed()) / 1e9;
            lags = probe.lags;
        }
        const double guiShare = double(threadCpuNs(guiClock) - gui0) / 1e9 / seconds;
        const double parseShare = double(threadCpuNs(parseClock) - parse0) / 1e9 / seconds;
        const double eventsPerSecond =
            double(scalar(db, "select count(*) from event_log") - events0) / seconds;
        const double rssMiB = double(residentKiB()) / 1024;
        const double lag50 = percentile(lags, 0.5);
        const double lag99 = percentile(lags, 0.99);

        // Nothing lost: every alarm sent since the start is stored, once the
        // console has taken in what is still on its way.
        simulator.command("stop", "stopped");
        const QByteArray counts = simulator.command("counts", "counts");
        const int alarmsSent = countOf(counts, "thresholds");
        const char* storedAlarms =
            "select count(*) from event_log where event_type_id = 5 and event_param_fn = 6";
        spinUntil([&] { return scalar(db, storedAlarms) >= alarmsSent; }, 120000);
        spin(3000); // and no more than that
        const int alarmsStored = scalar(db, storedAlarms);
        const int reconnects =
            scalar(db, "select count(*) from event_log where event_type_id = 0") - Stations;
        if (alarmsStored < alarmsSent)
            reportLostAlarms(db);

        state.counters["gui_busy_share"] = guiShare;
        state.counters["lag_p50_ms"] = lag50;
        state.counters["lag_p99_ms"] = lag99;
        state.counters["parse_busy_share"] = parseShare;
        state.counters["events_per_s"] = eventsPerSecond;
        state.counters["rss_MiB"] = rssMiB;
        state.counters["alarms_sent"] = alarmsSent;
        state.counters["alarms_stored"] = alarmsStored;
        state.counters["error_boxes"] = boxes.count;
        state.counters["relogins"] = reconnects;

        std::printf("console load: %d stations on PostgreSQL, %.0f s measured (start-up to the "
                    "last first poll %.1f s), load average %s\n",
                    Stations, seconds, startSeconds, qPrintable(loadAverage()));
        std::printf("  GUI thread busy       %6.1f %% of one core   goal: under %.0f %%  %s\n",
                    guiShare * 100, GuiGoal * 100, guiShare < GuiGoal ? "met" : "MISSED");
        std::printf("  event-loop lag p50    %6.2f ms\n", lag50);
        std::printf("  event-loop lag p99    %6.2f ms             goal: under %.0f ms  %s\n", lag99,
                    LagP99Goal, lag99 < LagP99Goal ? "met" : "MISSED");
        std::printf("  parse thread busy     %6.1f %% of one core\n", parseShare * 100);
        std::printf("  events stored         %6.1f per second\n", eventsPerSecond);
        std::printf("  resident memory       %6.0f MiB (%.0f MiB before the window)\n", rssMiB,
                    double(rssBefore) / 1024);
        std::printf("  alarms sent / stored  %d / %d         goal: none lost  %s\n", alarmsSent,
                    alarmsStored, alarmsStored >= alarmsSent ? "met" : "MISSED");
        std::printf("  error boxes           %d\n", boxes.count);
        std::printf("  logins after the first %d\n", reconnects);
        std::fflush(stdout);

        window.reset();
    }
}

} // namespace

BENCHMARK(BM_ConsoleLoad)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    // As the console's own main: without TZ, glibc re-reads the zone file for
    // every local date, which would be measured as the window's cost.
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        tzset();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    Q_INIT_RESOURCE(quorvane);
    windowtest::isolateCleaner();
    RaiseOpenFileLimit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
