// Reading the event log at scale: an event log of 5,000,000 events of 200
// stations over 90 days, generated on the server, on PostgreSQL (when the test
// server's variables are set, as scripts/test-pg exports them) and on SQLite.
// Measures TDBConnection::loadEventLog for pages of 200 and 1,000 events in
// each filter mode, with and without a station, and TDBConnection::loadReport
// for 200 stations over 30 days. Beside each, a baseline runs the same page with
// a plain SELECT ... ORDER BY ... LIMIT typed by hand (the report: one plain
// query that reads the same rows of every station). Prints the times and the
// ratio of ours to the baseline's.
//
// QUORVANE_BENCH_EVENTS sets another number of events (the default 5000000).

#include "connection/tconnection.h"
#include "database/seventrecord.h"
#include "database/tdbconnection.h"
#include "tests/support/testdatabase.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kStations = 200;
constexpr int kDays = 90;
constexpr int kReportDays = 30;
constexpr int kStation = 77; // the station of the one-station pages

int eventCount()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUORVANE_BENCH_EVENTS", &ok);
    return ok && n > 0 ? n : 5000000;
}

// How the generated events are made, the same on both backends: g runs from 1;
// the station and the kind come from two multiplicative hashes of g, so that
// every station gets every kind; the dates rise with g, one event about every
// 1.6 s (90 days), as a console writes them. Of 1,000 events: 750 answers of a
// requested poll, 200 error-log entries, 15 alarms (one in 50 left
// unconfirmed), 15 resets, 5 confirmations, 5 disconnections, 6 connections,
// 3 configuration changes and 1 monitoring switched off: about 14 alarms or
// connection changes per station and day.
const char* const kStationOf = "(1 + ((g * 48271) % 2147483647) % 200)";
const char* const kKindOf = "(((g * 16807) % 2147483647) % 1000)";
const char* const kKinds = "case when k < 750 then 4 when k < 950 then 10 when k < 965 then 5 "
                           "when k < 980 then 6 when k < 985 then 7 when k < 990 then 9 "
                           "when k < 996 then 0 when k < 999 then 2 else 8 end";

struct Fixture
{
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TDBConnection> conn;
    QDateTime end; // the newest event's date
    std::vector<std::unique_ptr<TConnection>> owned;
    std::vector<TConnection*> stations;
    QString error;
};

bool run(QSqlDatabase& db, const QString& text, const QVariantList& values, QString* error)
{
    QSqlQuery q(db);
    bool ok = q.prepare(text);
    for (const QVariant& v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok)
        *error = q.lastError().text() + QStringLiteral(" in: ") + text;
    return ok;
}

QStringList column(QSqlDatabase& db, const QString& text)
{
    QSqlQuery q(db);
    QStringList result;
    if (q.exec(text))
        while (q.next())
            result << q.value(0).toString();
    return result;
}

// Fills event_log on the server: the indexes are dropped first and built
// again afterwards, as one would load a log of this size.
bool generate(TestDatabase& tdb, QDateTime* end, QString* error)
{
    QSqlDatabase db = tdb.connection();
    const bool pg = tdb.backend() == TestDatabase::PostgreSQL;
    const int n = eventCount();
    const QDateTime last(QDate::currentDate(), QTime(QTime::currentTime().hour(), 0));
    const double step = kDays * 86400.0 / n;
    const QDateTime first = last.addSecs(-qint64(kDays) * 86400);
    *end = first.addMSecs(qint64(n * step * 1000));

    const QStringList indexes =
        pg ? column(db, QStringLiteral("select indexdef from pg_indexes where tablename = "
                                       "'event_log' and indexname <> 'event_log_pkey'"))
           : column(db, QStringLiteral("select sql from sqlite_master where type = 'index' and "
                                       "tbl_name = 'event_log' and sql is not null"));
    const QStringList names =
        pg ? column(db, QStringLiteral("select indexname from pg_indexes where tablename = "
                                       "'event_log' and indexname <> 'event_log_pkey'"))
           : column(db, QStringLiteral("select name from sqlite_master where type = 'index' and "
                                       "tbl_name = 'event_log' and sql is not null"));
    for (const QString& name : names)
        if (!run(db, QStringLiteral("drop index ") + name, {}, error))
            return false;

    QElapsedTimer timer;
    timer.start();
    // The stations are added a day before the log starts.
    const QString added =
        pg ? QStringLiteral("insert into event_log (event_type_id, comp_id, comp_name, "
                            "event_date, event_processed) select 1, s, 'Station ' || s, ?, 255 "
                            "from generate_series(1, 200) s")
           : QStringLiteral("with recursive s(s) as (select 1 union all select s + 1 from s "
                            "where s < 200) insert into event_log (event_type_id, comp_id, "
                            "comp_name, event_date, event_processed) select 1, s, 'Station ' "
                            "|| s, ?, 255 from s");
    if (!run(db, added, {first.addDays(-1)}, error))
        return false;

    const QString select =
        QStringLiteral("select k, %1 as type, comp, 'Station ' || comp as name, g from (select g, "
                       "%2 as comp, %3 as k from %4) t")
            .arg(QLatin1String(kKinds), QLatin1String(kStationOf), QLatin1String(kKindOf),
                 pg ? QStringLiteral("generate_series(1::bigint, %1::bigint) g").arg(n)
                    : QStringLiteral("gen"));
    const QString date =
        pg ? QStringLiteral("(?::timestamp + (g * %1) * interval '1 second')").arg(step, 0, 'f', 6)
           : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%f', ?, '+' || (g * %1) || ' seconds')")
                 .arg(step, 0, 'f', 6);
    const QString insert =
        (pg ? QString()
            : QStringLiteral("with recursive gen(g) as (select 1 union all select g + 1 from gen "
                             "where g < %1) ")
                  .arg(n)) +
        QStringLiteral(
            "insert into event_log (event_type_id, comp_id, comp_name, state_id, event_param_fn, "
            "event_param_name, event_param_value, event_date, event_processed) select type, "
            "comp, name, 0, case when type in (5, 6) then 4 + 2 * ((g / 7) %% 10) else 0 end, "
            "case when type = 10 then 'Disk error on volume D:' else '' end, case when type in "
            "(5, 6) then g %% 4 else 0 end, %1, case when type = 5 then case when g %% 50 = 0 "
            "then 0 else 1 end else 255 end from (%2) e")
            .replace(QLatin1String("%%"), QLatin1String("%"))
            .arg(date, select);
    const QVariant start =
        pg ? QVariant(first) : QVariant(first.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    if (!run(db, insert, {start}, error))
        return false;
    const qint64 inserted = timer.restart();
    for (const QString& index : indexes)
        if (!run(db, index, {}, error))
            return false;
    const qint64 indexed = timer.restart();
    if (!run(db, pg ? QStringLiteral("vacuum analyze event_log") : QStringLiteral("analyze"), {},
             error))
        return false;
    std::printf("%s: %d events generated in %.1f s, indexed in %.1f s, analysed in %.1f s\n",
                qPrintable(TestDatabase::backendName(tdb.backend())), n, inserted / 1000.0,
                indexed / 1000.0, timer.elapsed() / 1000.0);
    std::fflush(stdout);
    return true;
}

// One backend at a time: TDBConnection owns the process's default connection.
std::map<int, Fixture>& fixtures()
{
    static std::map<int, Fixture> f;
    return f;
}

Fixture* fixture(int backend, benchmark::State& state)
{
    if (!fixtures().count(backend))
        fixtures().clear();
    Fixture& f = fixtures()[backend];
    if (!f.db && f.error.isEmpty()) {
        f.db = std::make_unique<TestDatabase>(TestDatabase::Backend(backend));
        f.error = f.db->skipReason() + f.db->error();
        if (f.error.isEmpty() && !generate(*f.db, &f.end, &f.error))
            f.error.prepend(QStringLiteral("generating the log: "));
        if (f.error.isEmpty()) {
            f.conn = std::make_unique<TDBConnection>(f.db->settings());
            if (!f.conn->open())
                f.error = QStringLiteral("cannot open the database");
        }
        for (int id = 1; id <= kStations; ++id) {
            f.owned.push_back(std::make_unique<TConnection>(id - 1));
            f.owned.back()->setComputerId(id);
            f.owned.back()->setNameAndDescription(QStringLiteral("Station %1").arg(id), QString());
            f.stations.push_back(f.owned.back().get());
        }
    }
    if (!f.error.isEmpty()) {
        state.SkipWithError(qPrintable(f.error));
        return nullptr;
    }
    return &f;
}

// Page arguments: backend, filter mode, station (0 all), page size,
// unconfirmed only.
EventLogFilter pageFilter(const Fixture& f, int mode, int size)
{
    EventLogFilter filter;
    filter.mode = mode;
    filter.maxEvents = quint32(size);
    filter.lastDays = 7;
    filter.toDate = f.end.date();
    filter.fromDate = f.end.date().addDays(-30);
    return filter;
}

void page(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    const int mode = int(state.range(1));
    const int compId = int(state.range(2));
    const int size = int(state.range(3));
    const bool unconfirmedOnly = state.range(4) != 0;
    TDBConnection::setLogFilter(pageFilter(*f, mode, size));
    std::size_t rows = 0;
    for (auto _ : state) {
        std::vector<sEventRecord> records;
        f->conn->loadEventLog(&records, !unconfirmedOnly, compId);
        // A station may have no unconfirmed alarm in the range: an empty page
        // is a result too.
        rows = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["rows"] = double(rows);
}

// The same page typed by hand, read into a plain record.
struct PlainEvent
{
    int id, type, comp, stateId, fn, value, processed;
    QString name, paramName;
    QDateTime date;
};

void pageBaseline(benchmark::State& state)
{
    const int backend = int(state.range(0));
    Fixture* f = fixture(backend, state);
    if (!f)
        return;
    const int mode = int(state.range(1));
    const int compId = int(state.range(2));
    const int size = int(state.range(3));
    const bool unconfirmedOnly = state.range(4) != 0;
    const EventLogFilter filter = pageFilter(*f, mode, size);
    QStringList where;
    QVariantList values;
    if (mode == 0 || mode == 1) {
        where << QStringLiteral("event_date < ?") << QStringLiteral("event_date > ?");
        if (mode == 0) {
            values << QDateTime(filter.toDate, QTime(23, 59, 59))
                   << QDateTime(filter.fromDate, QTime(0, 0));
        } else {
            const QDateTime now = QDateTime::currentDateTime();
            const QDateTime s(now.date(),
                              QTime(now.time().hour(), now.time().minute(), now.time().second()));
            values << s << s.addDays(-7);
        }
    }
    if (unconfirmedOnly)
        where << QStringLiteral("event_processed = 0");
    if (compId > 0) {
        where << QStringLiteral("comp_id = ?");
        values << compId;
    }
    const QString text =
        QStringLiteral("select event_id, event_type_id, comp_id, comp_name, state_id, "
                       "event_param_fn, event_param_name, event_param_value, event_date, "
                       "event_processed from event_log %1 order by event_date desc, event_id "
                       "desc limit %2")
            .arg(where.isEmpty() ? QString()
                                 : QStringLiteral("where ") + where.join(QLatin1String(" and ")))
            .arg(size);
    QSqlDatabase db = f->db->connection();
    std::size_t rows = 0;
    for (auto _ : state) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(text);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            state.SkipWithError(qPrintable(q.lastError().text()));
            break;
        }
        std::vector<PlainEvent> records;
        while (q.next())
            records.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(),
                               q.value(4).toInt(), q.value(5).toInt(), q.value(7).toInt(),
                               q.value(9).toInt(), q.value(3).toString(), q.value(6).toString(),
                               q.value(8).toDateTime()});
        rows = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["rows"] = double(rows);
}

void report(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    const QDateTime to = f->end;
    const QDateTime from = to.addDays(-kReportDays);
    int errors = 0;
    for (auto _ : state) {
        std::vector<sReportRecord> out;
        if (!f->conn->loadReport(f->stations, from, to, out) || out.size() != kStations) {
            state.SkipWithError("the report failed");
            break;
        }
        errors = 0;
        for (const sReportRecord& r : out)
            errors += r.errors;
    }
    state.counters["errors"] = errors;
}

// The rows that the report reads, all stations in one plain query.
void reportBaseline(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    const QDateTime to = f->end;
    const QDateTime from = to.addDays(-kReportDays);
    QSqlDatabase db = f->db->connection();
    std::size_t rows = 0;
    for (auto _ : state) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("select comp_id, event_date, event_type_id, event_param_fn, "
                                 "event_param_value from event_log where event_type_id in "
                                 "(1, 0, 9, 5, 6, 7, 2, 8) and event_date between ? and ? "
                                 "order by comp_id, event_date, event_id"));
        q.addBindValue(from);
        q.addBindValue(to);
        if (!q.exec()) {
            state.SkipWithError(qPrintable(q.lastError().text()));
            break;
        }
        rows = 0;
        qint64 sum = 0;
        while (q.next()) {
            sum += q.value(0).toInt() + q.value(2).toInt() + q.value(3).toInt() +
                   q.value(4).toInt() + q.value(1).toDateTime().time().second();
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = double(rows);
}

QList<int> backendList()
{
    QList<int> b;
    if (!qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_DSN"))
        b << TestDatabase::PostgreSQL;
    if (qEnvironmentVariableIsEmpty("QUORVANE_BENCH_NO_SQLITE"))
        b << TestDatabase::SQLite;
    return b;
}

// Keeps the median real time of every benchmark, to print the ratios at the
// end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> realTime;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                realTime[r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Every benchmark of one backend before the next backend (each log is
// generated once), each of ours right beside its baseline.
void registerAll()
{
    for (int backend : backendList()) {
        for (int mode : {0, 1, 2})
            for (int station : {0, kStation})
                for (const auto& [size, unconfirmed] :
                     {std::pair<int, int>{200, 0}, {1000, 0}, {1000, 1}})
                    for (auto [name, fn] :
                         {std::pair<const char*, void (*)(benchmark::State&)>{"page", page},
                          {"pageBaseline", pageBaseline}})
                        benchmark::RegisterBenchmark(name, fn)
                            ->ArgNames({"backend", "mode", "station", "size", "unconfirmed"})
                            ->Args({backend, mode, station, size, unconfirmed})
                            ->Unit(benchmark::kMillisecond)
                            ->MinTime(0.2)
                            ->Repetitions(3)
                            ->ReportAggregatesOnly(true);
        for (auto [name, fn] :
             {std::pair<const char*, void (*)(benchmark::State&)>{"report", report},
              {"reportBaseline", reportBaseline}})
            benchmark::RegisterBenchmark(name, fn)
                ->ArgName("backend")
                ->Arg(backend)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-11s %-36s %10s %10s %7s\n", "backend", "what", "ms", "baseline", "ratio");
    for (const auto& [name, ms] : reporter.realTime) {
        const std::string::size_type slash = name.find('/');
        const std::string function = name.substr(0, slash);
        if (function != "page" && function != "report")
            continue;
        const std::string args = name.substr(slash + 1);
        const auto base = reporter.realTime.find(function + "Baseline/" + args);
        const int backend = args.find("backend:1") == 0 ? 1 : 0;
        std::printf(
            "%-11s %-36s %10.2f %10.2f %7.2f\n",
            qPrintable(TestDatabase::backendName(TestDatabase::Backend(backend))),
            (function + " " +
             args.substr(args.find('/') == std::string::npos ? args.size() : args.find('/') + 1))
                .c_str(),
            ms, base == reporter.realTime.end() ? 0.0 : base->second,
            base == reporter.realTime.end() ? 0.0 : ms / base->second);
    }
    fixtures().clear();
    return 0;
}
