// Event writing against a local server: TDBConnection::logEvent of a connection
// event with the snapshot of a typical station (20 parameters with 40 items in
// all: one item each, six volumes and sixteen cameras), and logEvents of an
// alarm set of three that shares the snapshot of its answer's own event (as the
// main window writes them), on SQLite and (when the test server's variables are
// set, as scripts/test-pg exports them) on PostgreSQL. Beside each, a baseline
// writes the same rows with the same driver in the plainest way: one prepared
// multi-row insert per table in one transaction. Prints events per second and
// the ratio of our time to the baseline's.
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "tests/support/testdatabase.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlQuery>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace {

// The parameters a station answers, by answer code; volumes and cameras carry
// one item each, every other parameter a single item.
constexpr int kCodes[] = {2,  4,  6,  8,  10, 12, 16, 18, 20, 22,
                          24, 26, 28, 30, 32, 34, 36, 38, 47, 49};
constexpr int kVolumes = 6;
constexpr int kCameras = 16;
constexpr int kSnapshotRows = 18 + kVolumes + kCameras;

int itemCount(int code)
{
    return code == CodeVolumes ? kVolumes : code == CodeCameras ? kCameras : 1;
}

// The text that the snapshot stores for an item: the version text for code 2.
const QString& snapshotName(int code, const sResponseItem& item)
{
    return code == CodeVersion ? item.versionText : item.text;
}

EventStation makeStation()
{
    EventStation s;
    s.computerId = 1;
    s.name = QString::fromUtf8("Станция 1");
    s.lastPollTimeText =
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    for (int code : kCodes) {
        sResponse r(code);
        r.present = true;
        for (int i = 0; i < itemCount(code); ++i) {
            sResponseItem item;
            if (code == CodeVolumes)
                item.text = QStringLiteral("%1:").arg(QChar(u'C' + i));
            else if (code == CodeCameras)
                item.text = QString::fromUtf8("Камера %1").arg(i + 1);
            else
                item.text = QStringLiteral("value of %1").arg(code);
            if (code == CodeVersion)
                item.versionText = QStringLiteral("7.4.2.1180");
            item.value = code == CodeVolumes ? 1 : code == CodeCameras ? 0 : 40 + code;
            r.items << item;
        }
        s.parameters[code] = r;
    }
    return s;
}

struct Backend
{
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TDBConnection> conn;
};

// One backend at a time: TDBConnection owns the process's default connection.
std::map<int, Backend>& backends()
{
    static std::map<int, Backend> b;
    return b;
}

TDBConnection* connection(int backend, benchmark::State& state)
{
    if (!backends().count(backend))
        backends().clear();
    Backend& b = backends()[backend];
    if (!b.db) {
        b.db = std::make_unique<TestDatabase>(TestDatabase::Backend(backend));
        if (!b.db->skipReason().isEmpty() || !b.db->error().isEmpty()) {
            state.SkipWithError(qPrintable(b.db->skipReason() + b.db->error()));
            return nullptr;
        }
        b.conn = std::make_unique<TDBConnection>(b.db->settings());
        if (!b.conn->open()) {
            state.SkipWithError("cannot open the database");
            return nullptr;
        }
        // The baseline's connection is set up as the console sets up its own,
        // so that both commit with the same durability.
        for (const QString& text : b.conn->dialect()->connectionSetupTexts())
            b.db->exec(text);
        for (int code : {4, 6, 8})
            b.db->exec(QStringLiteral("insert into computer_alarms (comp_id,comp_param_fn,"
                                      "comp_param_alarm) VALUES (1,?,0)"),
                       {code});
    }
    return b.conn.get();
}

void logEvent(benchmark::State& state)
{
    TDBConnection* conn = connection(int(state.range(0)), state);
    if (!conn)
        return;
    const EventStation station = makeStation();
    {
        // The shape that is measured: one snapshot row per item.
        int stateId = 0;
        conn->logEvent(CONNECT, &station, 0, &stateId);
        const int rows = backends()[int(state.range(0))]
                             .db
                             ->scalar(QStringLiteral("select count(*) from state_log where "
                                                     "state_id=?"),
                                      {stateId})
                             .toInt();
        if (rows != kSnapshotRows) {
            state.SkipWithError("the snapshot does not have the expected rows");
            return;
        }
    }
    for (auto _ : state) {
        int stateId = 0;
        if (conn->logEvent(CONNECT, &station, 0, &stateId) == 0) {
            state.SkipWithError("logEvent wrote nothing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void logEvents(benchmark::State& state)
{
    TDBConnection* conn = connection(int(state.range(0)), state);
    if (!conn)
        return;
    const EventStation station = makeStation();
    int stateId = 0;
    conn->logEvent(CONNECT, &station, 0, &stateId); // the answer's own event and snapshot
    for (auto _ : state) {
        if (conn->logEvents(ALARM, &station, {4, 6, 8}, &stateId).size() != 3) {
            state.SkipWithError("logEvents wrote too little");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 3);
}

// The same rows, prepared and bound directly, in one transaction.
void baseline(benchmark::State& state, int events)
{
    const int backend = int(state.range(0));
    if (!connection(backend, state))
        return;
    QSqlDatabase db = backends()[backend].db->connection();
    const EventStation station = makeStation();
    int stateId = 1000000;
    QString snapshotText = QStringLiteral(
        "insert into state_log (state_id, comp_id, state_param_fn, state_param_number, "
        "state_param_name, state_param_value, state_param_alarm) values ");
    for (int r = 0; r < kSnapshotRows; ++r)
        snapshotText +=
            (r ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, ?, ?, ?, ?, ?, ?)");
    QString eventText = QStringLiteral(
        "insert into event_log (event_type_id, comp_id, comp_name, state_id, event_param_fn, "
        "event_param_name, event_param_value, event_date, event_processed) values ");
    for (int e = 0; e < events; ++e)
        eventText +=
            (e ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    eventText += QStringLiteral(" returning event_id");
    const QString updateText = QStringLiteral("update computer_alarms set comp_param_alarm=? where "
                                              "comp_id=? and comp_param_fn in (?,?,?)");

    for (auto _ : state) {
        ++stateId;
        db.transaction();
        QSqlQuery q(db);
        bool ok = true;
        if (events == 1) {
            q.prepare(snapshotText);
            for (const auto& [code, response] : station.parameters) {
                for (int i = 0; i < response.items.size(); ++i) {
                    q.addBindValue(stateId);
                    q.addBindValue(station.computerId);
                    q.addBindValue(code);
                    q.addBindValue(i);
                    q.addBindValue(snapshotName(code, response.items[i]));
                    q.addBindValue(response.items[i].value);
                    q.addBindValue(response.state);
                }
            }
            ok = q.exec();
        }
        q.prepare(eventText);
        const QDateTime now = QDateTime::currentDateTime();
        for (int e = 0; e < events; ++e) {
            q.addBindValue(events == 1 ? 0 : 5);
            q.addBindValue(station.computerId);
            q.addBindValue(station.name);
            q.addBindValue(stateId);
            q.addBindValue(events == 1 ? 0 : 4 + 2 * e);
            q.addBindValue(QString(QLatin1String("")));
            q.addBindValue(0);
            q.addBindValue(now);
            q.addBindValue(events == 1 ? 255 : 0);
        }
        ok = ok && q.exec();
        while (ok && q.next()) {
        }
        if (events > 1) {
            q.prepare(updateText);
            for (const QVariant& v :
                 {QVariant(1), QVariant(1), QVariant(4), QVariant(6), QVariant(8)})
                q.addBindValue(v);
            ok = ok && q.exec();
        }
        q.finish();
        ok = db.commit() && ok;
        if (!ok) {
            state.SkipWithError("baseline statement failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * events);
}

void baselineOne(benchmark::State& state)
{
    baseline(state, 1);
}
void baselineSet(benchmark::State& state)
{
    baseline(state, 3);
}

void backendArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("backend")->Arg(TestDatabase::SQLite);
    if (!qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_DSN"))
        b->Arg(TestDatabase::PostgreSQL);
    b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

// Keeps the mean real time of every benchmark, to print the ratios at the end;
// with --benchmark_repetitions the median of the repetitions, which a noisy
// machine disturbs least.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> realTime;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            if (r.run_type == Run::RT_Iteration) {
                if (!median.count(name))
                    realTime[name] = r.GetAdjustedRealTime();
            } else if (r.aggregate_name == "median") {
                median.insert(name);
                realTime[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<std::string> median;
};

} // namespace

BENCHMARK(logEvent)->Apply(backendArgs);
BENCHMARK(baselineOne)->Apply(backendArgs);
BENCHMARK(logEvents)->Apply(backendArgs);
BENCHMARK(baselineSet)->Apply(backendArgs);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-12s %-10s %12s %12s %8s\n", "backend", "write", "events/s", "baseline/s",
                "ratio");
    for (int backend : {int(TestDatabase::SQLite), int(TestDatabase::PostgreSQL)}) {
        const std::string arg = "/backend:" + std::to_string(backend);
        const std::pair<const char*, const char*> pairs[] = {{"logEvent", "baselineOne"},
                                                             {"logEvents", "baselineSet"}};
        for (const auto& [ours, base] : pairs) {
            const auto a = reporter.realTime.find(ours + arg);
            const auto b = reporter.realTime.find(base + arg);
            if (a == reporter.realTime.end() || b == reporter.realTime.end())
                continue;
            const double perIteration = std::string(ours) == "logEvents" ? 3.0 : 1.0;
            // Times are in milliseconds per iteration.
            std::printf("%-12s %-10s %12.0f %12.0f %8.2f\n",
                        qPrintable(TestDatabase::backendName(TestDatabase::Backend(backend))), ours,
                        perIteration * 1000.0 / a->second, perIteration * 1000.0 / b->second,
                        a->second / b->second);
        }
    }
    backends().clear();
    return 0;
}
