// The monitoring tab under a full load: the main window with 1,000 stations
// in its table (SQLite, offscreen platform, the window shown).
//
//   rowOrderTick/unchanged      one tick of the 250 ms row order when no
//                               station changed its group (goal: < 5 ms)
//   rowOrderTick/everyRowMoves  one tick in which every row changes its
//                               place: the stations on odd visual rows are
//                               newly alarmed, so they go first and the others
//                               follow (goal: < 25 ms)
//   liveEvent                   one live event added at the top of a full
//                               table of 1,000 event rows, the last one making
//                               room (goal: < 1 ms)
//
// Beside each, a baseline does the same the plain way: the row order moves
// every header section to its place in turn, looking up its visual index,
// with the view told of every move; the live event inserts an empty row and
// then writes its cells one value at a time, each with an icon of its own.
// Painting is left out of every figure (the window repaints once afterwards
// either way). Prints the times, the goals and the ratio to the baseline.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "gui/filterdialog.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

using A = ListWindowTestAccess;

namespace {

constexpr int kStations = 1000;
constexpr int kEventRows = 1000;
constexpr int kStationIndexRole = Qt::UserRole + 1;

struct Fixture
{
    std::unique_ptr<windowtest::PrivateHome> home;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ListWindow> window;
    int nextEventId = 1;
    QString error;
};

Fixture& fixtureStorage()
{
    static Fixture f;
    return f;
}

Fixture& fixture()
{
    Fixture& f = fixtureStorage();
    if (f.window || !f.error.isEmpty())
        return f;
    QElapsedTimer timer;
    timer.start();
    f.home = std::make_unique<windowtest::PrivateHome>();
    windowtest::isolateCleaner();
    f.db = std::make_unique<TestDatabase>(TestDatabase::SQLite);
    if (!f.db->error().isEmpty()) {
        f.error = f.db->error();
        return f;
    }
    QList<RegisteredStation> stations;
    for (int i = 0; i < kStations; ++i) {
        RegisteredStation s;
        s.name = QStringLiteral("Station %1").arg(i, 4, 10, QLatin1Char('0'));
        s.port = quint16(10000 + i);
        s.monitored = false; // nothing connects; the benchmark sets the states
        stations << s;
    }
    if (!registerStations(f.db->settings(), stations, &f.error))
        return f;
    windowtest::useDatabase(f.db->settings());
    f.window = std::make_unique<ListWindow>();
    ListWindow& w = *f.window;
    if (!w.connectDatabase()) {
        f.error = QStringLiteral("the window cannot open the database");
        f.window.reset();
        return f;
    }
    w.loadConfiguration();
    // Monitored but not connected: every station counts as alarmed, and the
    // newly-alarmed flag alone decides between the first two groups.
    for (TConnection* c : A::connections(w)) {
        c->setMonitored(true);
        c->alarmRaised.store(false);
    }

    // A filter of 1,000 events without dates, and a full events table.
    auto* filter = w.findChild<FilterDialog*>();
    filter->findChild<QSpinBox*>(QStringLiteral("eventsNumberSpinBox"))->setValue(kEventRows);
    filter->findChild<QRadioButton*>(QStringLiteral("noLimitsRadioBtn"))->setChecked(true);
    filter->applyFilter();
    w.updateFilterCaption();
    w.show();
    if (!QTest::qWaitForWindowExposed(&w))
        std::printf("the window was not exposed\n");
    // (The session start is in the table already.)
    for (int i = A::eventModel(w)->rowCount(); i < kEventRows; ++i) {
        sEventRecord r;
        r.event_id = f.nextEventId++;
        r.event_type_id = i % 3 == 0 ? ALARM : DIAG_REQUEST;
        r.event_param_fn = 4;
        r.comp_id = 1 + i % kStations;
        r.comp_name = QStringLiteral("Station %1").arg(i % kStations);
        r.event_date = QDateTime::currentDateTime();
        r.event_processed = r.event_type_id == ALARM ? 0 : 255;
        w.insertEventRow(-1, r);
    }
    A::rowOrderTick(w);
    QCoreApplication::processEvents();
    std::printf("fixture: %d stations and %d event rows in %.1f s\n",
                A::stationModel(w)->rowCount(), A::eventModel(w)->rowCount(),
                double(timer.elapsed()) / 1000.0);
    return f;
}

// The plain row order: the same groups, then every section moved to its
// place in turn with the view told of each move.
void literalTick(ListWindow& w)
{
    QHeaderView* header = A::ui(w)->tableView->verticalHeader();
    QStandardItemModel* model = A::stationModel(w);
    std::vector<TConnection*>& connections = A::connections(w);
    std::array<std::vector<int>, 5> groups;
    for (int visual = 0; visual < model->rowCount(); ++visual) {
        const int logical = header->logicalIndex(visual);
        const int index = model->item(logical, 0)->data(kStationIndexRole).toInt();
        if (index < 0 || size_t(index) >= connections.size())
            continue;
        TConnection* c = connections[size_t(index)];
        const bool raised = c->alarmRaised.exchange(false);
        const int state = c->overallState(true);
        const size_t group = !c->isMonitored()         ? 4
                             : state == AlarmActive    ? (raised ? 0 : 1)
                             : state == AlarmConfirmed ? 2
                                                       : 3;
        groups[group].push_back(logical);
    }
    int i = 0;
    for (const std::vector<int>& group : groups)
        for (const int logical : group)
            header->moveSection(header->visualIndex(logical), i++);
}

// Raises the flag of the stations on odd visual rows: the next tick moves
// every row.
void raiseOddRows(ListWindow& w)
{
    QHeaderView* header = A::ui(w)->tableView->verticalHeader();
    QStandardItemModel* model = A::stationModel(w);
    std::vector<TConnection*>& connections = A::connections(w);
    for (int visual = 1; visual < model->rowCount(); visual += 2) {
        const int index =
            model->item(header->logicalIndex(visual), 0)->data(kStationIndexRole).toInt();
        connections[size_t(index)]->alarmRaised.store(true);
    }
}

void rowOrder(benchmark::State& state, bool literal)
{
    Fixture& f = fixture();
    if (!f.window) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    ListWindow& w = *f.window;
    const bool everyRowMoves = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (everyRowMoves)
            raiseOddRows(w);
        QCoreApplication::processEvents(); // the repaint of the tick before
        state.ResumeTiming();
        if (literal)
            literalTick(w);
        else
            A::rowOrderTick(w);
    }
}

void rowOrderTick(benchmark::State& state)
{
    rowOrder(state, false);
}

void rowOrderTickBaseline(benchmark::State& state)
{
    rowOrder(state, true);
}

sEventRecord liveRecord(Fixture& f)
{
    sEventRecord r;
    r.event_id = f.nextEventId++;
    r.event_type_id = ALARM;
    r.event_param_fn = 16;
    r.event_param_name = QStringLiteral("D:");
    r.comp_id = 7;
    r.comp_name = QStringLiteral("Station 0006");
    r.event_date = QDateTime::currentDateTime();
    r.event_processed = 0;
    return r;
}

// The plain live event: an empty row first, then each cell and value.
void literalAdd(ListWindow& w, const sEventRecord& r)
{
    QStandardItemModel* model = A::eventModel(w);
    if (model->rowCount() >= maxEventRows)
        model->removeRow(model->rowCount() - 1);
    if (!FilterDialog::currentFilter().accepts(r))
        return;
    model->insertRow(0);
    QStandardItem* name = ensureItem(model, 0, 0);
    name->setText(r.comp_name);
    name->setData(r.event_id, Qt::UserRole + 1);
    name->setData(r.state_id, Qt::UserRole + 2);
    name->setData(r.comp_id, Qt::UserRole + 3);
    name->setData(r.event_processed, Qt::UserRole + 4);
    name->setData(r.event_param_fn, Qt::UserRole + 5);
    name->setData(r.event_param_value, Qt::UserRole + 6);
    auto* date = new ListWindow::EventDateTimeItem;
    model->setItem(0, 1, date);
    date->setText(r.event_date.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    QStandardItem* message = ensureItem(model, 0, 2);
    message->setIcon(r.icon());
    message->setText(r.text());
    message->setToolTip(r.text());
    auto* processed = new ListWindow::EventProcessedItem;
    model->setItem(0, 3, processed);
    processed->setText(ListWindow::tr("#NO#"));
}

void live(benchmark::State& state, bool literal)
{
    Fixture& f = fixture();
    if (!f.window) {
        state.SkipWithError(qPrintable(f.error));
        return;
    }
    ListWindow& w = *f.window;
    for (auto _ : state) {
        state.PauseTiming();
        const sEventRecord r = liveRecord(f);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        if (literal)
            literalAdd(w, r);
        else
            w.addEventToView(r);
    }
    if (A::eventModel(w)->rowCount() != kEventRows)
        state.SkipWithError("the events table did not stay full");
}

void liveEvent(benchmark::State& state)
{
    live(state, false);
}

void liveEventBaseline(benchmark::State& state)
{
    live(state, true);
}

class GoalReporter : public benchmark::ConsoleReporter
{
public:
    GoalReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }
    std::map<std::string, double> realMs;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate &&
                r.aggregate_name == "median")
                realMs[r.run_name.function_name +
                       (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    Q_INIT_RESOURCE(quorvane);
    benchmark::Initialize(&argc, argv);

    for (const auto& [name, fn] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"rowOrderTick", rowOrderTick},
          {"rowOrderTickBaseline", rowOrderTickBaseline}})
        benchmark::RegisterBenchmark(name, fn)
            ->ArgName("everyRowMoves")
            ->DenseRange(0, 1)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    for (const auto& [name, fn] :
         {std::pair<const char*, void (*)(benchmark::State&)>{"liveEvent", liveEvent},
          {"liveEventBaseline", liveEventBaseline}})
        benchmark::RegisterBenchmark(name, fn)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);

    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const struct
    {
        const char* what;
        const char* ours;
        const char* baseline;
        double goalMs;
    } rows[] = {
        {"row-order tick, nothing changed", "rowOrderTick/everyRowMoves:0",
         "rowOrderTickBaseline/everyRowMoves:0", 5.0},
        {"row-order tick, every row moves", "rowOrderTick/everyRowMoves:1",
         "rowOrderTickBaseline/everyRowMoves:1", 25.0},
        {"live event at the top of 1,000 rows", "liveEvent", "liveEventBaseline", 1.0},
    };
    std::printf("\n%-38s %10s %10s %12s %7s\n", "what (1,000 stations)", "ms", "goal ms",
                "baseline ms", "ratio");
    for (const auto& r : rows) {
        const auto ours = reporter.realMs.find(r.ours);
        const auto base = reporter.realMs.find(r.baseline);
        if (ours == reporter.realMs.end())
            continue;
        const double baseMs = base == reporter.realMs.end() ? 0.0 : base->second;
        std::printf("%-38s %10.3f %10s %12.3f %7.2f  %s\n", r.what, ours->second,
                    qPrintable(QStringLiteral("< %1").arg(r.goalMs)), baseMs,
                    baseMs > 0 ? ours->second / baseMs : 0.0,
                    ours->second < r.goalMs ? "goal met" : "GOAL MISSED");
    }
    // Before Qt's own statics go.
    Fixture& f = fixtureStorage();
    f.window.reset();
    f.db.reset();
    f.home.reset();
    return 0;
}
