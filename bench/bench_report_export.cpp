// The report of 1,000 stations over 30 days in the console's own window, on
// SQLite and, when the test server's variables are set (scripts/bench
// starts one), on PostgreSQL: TDBConnection::loadReport for all stations,
// the report tab's create button (the same computation and the table), and
// the export of that report with every column and the station lines into
// an .xls file (workbook, private temporary file, copy to the chosen name;
// the save-file question itself is left out). Prints the export's time
// beside loadReport's; the export's goal is under one second.

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <map>
#include <memory>

using A = ListWindowTestAccess;

namespace {

// The fixture checks both the stored station count and the report's record count against this.
constexpr int kStations = 1000;
constexpr int kDays = 30;

QDate periodStart()
{
    // With kDays 30 this is 31 days before today; the report ends 29 days later, so the period is
    // the 30 days before yesterday.
    return QDate::currentDate().addDays(-kDays - 1);
}

// One per backend, kept in fixtures(); a non-empty error makes every benchmark on that backend
// skip, and out holds the exported file.
struct Fixture
{
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ListWindow> window;
    QDateTime from, to;
    QTemporaryDir out;
    QString error;
};

// About 22 events per station: added ten days before the period, five
// alarms of the sensor codes with their confirmations and resets, a
// disconnection, a camera error and a lost video software connection.
bool storeEvents(TestDatabase& tdb, QString* error)
{
    QSqlDatabase db = tdb.connection();
    QSqlQuery ids(db);
    if (!ids.exec(QStringLiteral("select comp_id from computers order by comp_id"))) {
        *error = ids.lastError().text();
        return false;
    }
    QList<int> stations;
    while (ids.next())
        stations << ids.value(0).toInt();
    // Events are stored by comp_id, so this stops when the registry did not store exactly
    // kStations computers.
    if (stations.size() != kStations) {
        *error = QStringLiteral("%1 stations stored").arg(stations.size());
        return false;
    }

    QVariantList types, comps, names, codes, values, dates;
    // Collects the rows as parallel column lists, one entry per call; the insert below binds row r
    // from each list.
    const auto add = [&](int type, int comp, const QDateTime& date, int code = 0, int value = 0) {
        types << type;
        comps << comp;
        names << QStringLiteral("station");
        codes << code;
        values << value;
        dates << date;
    };
    const QDateTime start(periodStart(), QTime(0, 0));
    const int sensorCodes[] = {4, 6, 8, 10, 12};
    for (int i = 0; i < stations.size(); ++i) {
        const int comp = stations[i];
        // Type 1 lands ten days before the period, so it stays outside the report's range.
        add(1, comp, start.addDays(-10));
        for (int k = 0; k < 5; ++k) {
            // Spreads the five alarms over days 0 to 28; for station i = 7 and k = 2 the alarm is
            // on day 14 (12 + 7 % 5) at 01:00:07, followed by types 7 and 6 one and two hours
            // later.
            const QDateTime alarm = start.addDays(k * 6 + i % 5).addSecs(3600 + i % 600);
            add(5, comp, alarm, sensorCodes[k]);
            add(7, comp, alarm.addSecs(3600), sensorCodes[k]);
            add(6, comp, alarm.addSecs(7200), sensorCodes[k]);
        }
        // Day 20 plus (i % 7) hours; the type 0 event follows an hour after type 9.
        const QDateTime lost = start.addDays(20).addSecs(3600 * (i % 7));
        add(9, comp, lost);
        add(0, comp, lost.addSecs(3600));
        // Sensor code 18 raised with value 2 on day 25 and back to value 0 half an hour later.
        add(5, comp, start.addDays(25), 18, 2);
        add(6, comp, start.addDays(25).addSecs(1800), 18, 0);
        // Adding i seconds gives each station its own time on day 27.
        add(5, comp, start.addDays(27).addSecs(i), 47);
        add(6, comp, start.addDays(27).addSecs(i + 900), 47);
    }

    // All rows go in one transaction: the first failed insert rolls everything back, and the
    // function returns false.
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "insert into event_log (event_type_id, comp_id, comp_name, event_param_fn, "
        "event_param_value, event_date, event_processed) values (?, ?, ?, ?, ?, ?, 255)"));
    for (int r = 0; r < types.size(); ++r) {
        insert.bindValue(0, types[r]);
        insert.bindValue(1, comps[r]);
        insert.bindValue(2, names[r]);
        insert.bindValue(3, codes[r]);
        insert.bindValue(4, values[r]);
        insert.bindValue(5, dates[r]);
        if (!insert.exec()) {
            *error = insert.lastError().text();
            db.rollback();
            return false;
        }
    }
    // Per station this stores 1 + 15 + 2 + 2 + 2 = 22 rows, 22,000 for 1,000 stations.
    return db.commit();
}

std::map<int, std::unique_ptr<Fixture>>& fixtures()
{
    // A function-local static; main clears it before returning, so the windows are destroyed while
    // the QApplication still exists.
    static std::map<int, std::unique_ptr<Fixture>> all;
    return all;
}

// Stores the stations and their events and opens the window on them.
std::unique_ptr<Fixture> makeFixture(int backend)
{
    auto f = std::make_unique<Fixture>();
    f->db = std::make_unique<TestDatabase>(TestDatabase::Backend(backend));
    // A skip reason (for example, no server configured) and an open error are both reported
    // through error, so the benchmarks skip instead of failing.
    if (!f->db->skipReason().isEmpty() || !f->db->error().isEmpty()) {
        f->error = f->db->skipReason() + f->db->error();
        return f;
    }
    QList<RegisteredStation> stations;
    for (int i = 0; i < kStations; ++i) {
        RegisteredStation s;
        // Zero-padded names, "Station 0001" to "Station 1000".
        s.name = QStringLiteral("Station %1").arg(i + 1, 4, 10, QLatin1Char('0'));
        s.port = quint16(i + 1);
        s.monitored = false;
        stations << s;
    }
    // The callees fill f->error, so the fixture is returned with their message.
    if (!registerStations(f->db->settings(), stations, &f->error) ||
        !storeEvents(*f->db, &f->error))
        return f;
    // The test database's own connection is closed before the window opens the same database
    // through its settings.
    f->db->closeConnection();

    windowtest::useDatabase(f->db->settings());
    f->window = std::make_unique<ListWindow>();
    if (!f->window->connectDatabase()) {
        f->error = QStringLiteral("the window cannot open the database");
        return f;
    }
    f->window->loadConfiguration();
    Ui_ListWindow* ui = A::ui(*f->window);
    ui->fromDateTimeEdit->setDate(periodStart());
    ui->toDateTimeEdit->setDate(periodStart().addDays(kDays - 1));
    ui->eachCompCheckBox->setChecked(true);
    // One report here proves the setup; the later benchmarks repeat it.
    A::createReport(*f->window);
    // Read back from the edits, so loadReport gets exactly the range the window itself uses, times
    // included.
    f->from = ui->fromDateTimeEdit->dateTime();
    f->to = ui->toDateTimeEdit->dateTime();
    if (!ui->exportReportButton->isEnabled() ||
        A::reportRecords(*f->window).size() != size_t(kStations))
        f->error = QStringLiteral("the report failed");
    return f;
}

Fixture* fixture(int backend, benchmark::State& state)
{
    auto it = fixtures().find(backend);
    // A new backend clears the old fixture first; since main registers the three benchmarks of one
    // backend in a row, each backend's fixture is built once.
    if (it == fixtures().end()) {
        // One window at a time: each opens the default database connection.
        fixtures().clear();
        it = fixtures().emplace(backend, makeFixture(backend)).first;
    }
    // A failed fixture stays in the map, so later benchmarks on the same backend skip at once
    // without rebuilding it.
    if (!it->second->error.isEmpty()) {
        state.SkipWithError(qPrintable(it->second->error));
        return nullptr;
    }
    return it->second.get();
}

void loadReport(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    ListWindow& w = *f->window;
    int errors = 0;
    for (auto _ : state) {
        // A fresh vector each time, so every iteration loads the full report.
        std::vector<sReportRecord> out;
        if (!A::db(w)->loadReport(A::connections(w), f->from, f->to, out)) {
            state.SkipWithError("the report failed");
            break;
        }
        // Reset every iteration, so the counter is the sum of one report, not of all iterations.
        errors = 0;
        for (const sReportRecord& r : out)
            errors += r.errors;
    }
    state.counters["errors"] = errors;
}

void createReport(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    Ui_ListWindow* ui = A::ui(*f->window);
    for (auto _ : state) {
        if (!A::createReport(*f->window) || !ui->exportReportButton->isEnabled()) {
            state.SkipWithError("the report failed");
            break;
        }
    }
    // The row count of the last created report.
    state.counters["rows"] = A::reportModel(*f->window)->rowCount();
}

void exportReport(benchmark::State& state)
{
    Fixture* f = fixture(int(state.range(0)), state);
    if (!f)
        return;
    // The same file is overwritten on every iteration; its size after the loop becomes the bytes
    // counter.
    const QString path = f->out.filePath(QStringLiteral("report.xls"));
    for (auto _ : state) {
        if (!A::writeReportWorkbook(*f->window, path)) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    state.counters["bytes"] = double(QFileInfo(path).size());
}

QList<int> backendList()
{
    QList<int> b;
    // PostgreSQL only when its connection variable is set; it is listed first, so it runs before
    // SQLite.
    if (!qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_DSN"))
        b << TestDatabase::PostgreSQL;
    b << TestDatabase::SQLite;
    return b;
}

// Records the median real time of each benchmark, under "name/args", while still printing the
// usual console report.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> realTime;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Only error-free median aggregates are kept; the adjusted time is in the benchmark's
        // unit, milliseconds here.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                realTime[r.run_name.function_name + "/" + r.run_name.args] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Runs without a display unless the caller picked a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initWindowTestCase();
    // The settings below go into this private home rather than the user's own.
    windowtest::PrivateHome home;
    {
        QSettings s;
        s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
        s.setValue(QStringLiteral("GUILanguage"), QStringLiteral("en"));
    }

    benchmark::Initialize(&argc, argv);
    // Each backend gets all three benchmarks, 0.5 s minimum time and three repetitions, with only
    // the aggregates reported.
    for (int backend : backendList())
        for (auto [name, fn] :
             {std::pair<const char*, void (*)(benchmark::State&)>{"loadReport", loadReport},
              {"createReport", createReport},
              {"exportReport", exportReport}})
            benchmark::RegisterBenchmark(name, fn)
                ->ArgName("backend")
                ->Arg(backend)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nReport of %d stations over %d days, every column, station lines (median)\n",
                kStations, kDays);
    std::printf("%-11s %14s %14s %14s %8s\n", "backend", "export ms", "loadReport ms", "create ms",
                "goal");
    for (int backend : backendList()) {
        const std::string args = "backend:" + std::to_string(backend);
        const auto get = [&](const char* name) {
            const auto it = reporter.realTime.find(std::string(name) + "/" + args);
            // -1 marks a benchmark with no median, such as a skipped or filtered one.
            return it == reporter.realTime.end() ? -1.0 : it->second;
        };
        const double exportMs = get("exportReport");
        std::printf("%-11s %14.2f %14.2f %14.2f %8s\n",
                    qPrintable(TestDatabase::backendName(TestDatabase::Backend(backend))), exportMs,
                    get("loadReport"), get("createReport"),
                    exportMs < 0      ? "-"
                    : exportMs < 1000 ? "met"
                                      : "MISSED");
    }
    fixtures().clear();
    return 0;
}
