// The availability report: duration arithmetic, and the replay of event
// histories built in real databases (SQLite and PostgreSQL).

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/reportbuilder.h"
#include "database/tdbconnection.h"
#include "tests/support/eventrows.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <random>
#include <thread>

Q_DECLARE_METATYPE(sDuration)

namespace {

// One event of a history: its type, its time in minutes from the period's
// start, the parameter's code and value, and a fixed event_id when given.
// Kind 15 is the system's record of events dropped unwritten (comp_id 0), from
// its time until `until` minutes (0: a row of another writer, without a span).
struct Ev
{
    int type;
    int minutes;
    int code = 0;
    int value = 0;
    int eventId = 0;
    int until = 0;
};

using History = QVector<Ev>;
using Counts = QMap<int, int>;

constexpr int hour = 60;
const QDateTime periodStart(QDate(2024, 6, 10), QTime(0, 0));

sDuration hm(int hours, int minutes = 0)
{
    return {0, hours * 3600 + minutes * 60};
}

const sDuration zero{0, 0};
const sDuration oneDay{1, 0};

// A station added two days before the period, then the events given.
History added(const History& rest)
{
    return History{{1, -48 * hour}} + rest;
}

char* render(const sDuration& d)
{
    return QTest::toString(QStringLiteral("%1 d %2 s").arg(d.days).arg(d.seconds));
}

} // namespace

Q_DECLARE_METATYPE(History)
Q_DECLARE_METATYPE(Counts)

namespace QTest {
template <>
char* toString(const sDuration& d)
{
    return render(d);
}
} // namespace QTest

class TestReport : public QObject
{
    Q_OBJECT

    // One database and connection per backend for the whole replay table;
    // every case empties the log first. (TDBConnection takes the default
    // connection name, so only one exists at a time.)
    struct Fixture
    {
        TestDatabase::Backend backend;
        std::unique_ptr<TestDatabase> db;
        std::unique_ptr<TDBConnection> conn;
    };
    std::unique_ptr<Fixture> shared;

    Fixture* fixture(TestDatabase::Backend backend)
    {
        if (!shared || shared->backend != backend) {
            shared.reset();
            auto f = std::make_unique<Fixture>();
            f->backend = backend;
            f->db = std::make_unique<TestDatabase>(backend);
            if (f->db->skipReason().isEmpty() && f->db->error().isEmpty()) {
                f->conn = std::make_unique<TDBConnection>(f->db->settings());
                f->conn->open();
            }
            shared = std::move(f);
        }
        return shared.get();
    }

private slots:
    void initTestCase() { qRegisterMetaType<QString>(); }
    void cleanupTestCase()
    {
        if (shared)
            shared->conn.reset();
        shared.reset();
    }

    void durationBetween_data()
    {
        QTest::addColumn<QDateTime>("earlier");
        QTest::addColumn<QDateTime>("later");
        QTest::addColumn<sDuration>("expected");
        const QDate d(2024, 1, 10);
        QTest::newRow("same day") << QDateTime(d, QTime(8, 0)) << QDateTime(d, QTime(9, 30, 5))
                                  << sDuration{0, 5405};
        QTest::newRow("milliseconds ignored")
            << QDateTime(d, QTime(8, 0, 0, 900)) << QDateTime(d, QTime(8, 0, 1, 100))
            << sDuration{0, 1};
        QTest::newRow("across midnight")
            << QDateTime(d, QTime(23, 30)) << QDateTime(d.addDays(1), QTime(0, 15))
            << sDuration{0, 2700};
        QTest::newRow("several days, later time of day")
            << QDateTime(d, QTime(10, 0)) << QDateTime(d.addDays(3), QTime(12, 0))
            << sDuration{3, 7200};
        QTest::newRow("several days, earlier time of day")
            << QDateTime(d, QTime(10, 0)) << QDateTime(d.addDays(3), QTime(9, 0))
            << sDuration{2, 82800};
        QTest::newRow("across a month and a leap day")
            << QDateTime(QDate(2024, 2, 28), QTime(12, 0))
            << QDateTime(QDate(2024, 3, 1), QTime(12, 0)) << sDuration{2, 0};
        QTest::newRow("nothing") << QDateTime(d, QTime(10, 0)) << QDateTime(d, QTime(10, 0))
                                 << sDuration{0, 0};
    }
    void durationBetween()
    {
        QFETCH(QDateTime, earlier);
        QFETCH(QDateTime, later);
        QTEST(::durationBetween(later, earlier), "expected");
    }

    // Calendar days and wall-clock times: a night on which the clocks go
    // forward is still one whole day.
    void durationIgnoresClockChange()
    {
        const QDateTime before(QDate(2024, 3, 30), QTime(12, 0));
        const QDateTime after(QDate(2024, 3, 31), QTime(12, 0));
        if (before.offsetFromUtc() == after.offsetFromUtc())
            QSKIP("the local time zone has no clock change on 31 March 2024 (TZ=Europe/Berlin "
                  "has one)");
        QCOMPARE(before.secsTo(after), 23 * 3600);
        QCOMPARE(::durationBetween(after, before), oneDay);
    }

    void durationArithmetic()
    {
        // Subtraction borrows one day once; the report tab shows work minus
        // emergency.
        QCOMPARE(sDuration::difference({1, 0}, {0, 7200}), (sDuration{0, 79200}));
        QCOMPARE(sDuration::difference({3, 100}, {1, 200}), (sDuration{1, 86300}));
        QCOMPARE(sDuration::difference({0, 100}, {0, 200}), (sDuration{-1, 86300}));
        // Addition carries whole days.
        sDuration d{1, 86000};
        d.add({2, 1400});
        QCOMPARE(d, (sDuration{4, 1000}));
        d.add({0, 85400});
        QCOMPARE(d, (sDuration{5, 0}));
        // Days first, then seconds.
        QVERIFY((sDuration{1, 0}).isGreaterThan({0, 86399}));
        QVERIFY(!(sDuration{0, 86399}).isGreaterThan({1, 0}));
        QVERIFY((sDuration{1, 5}).isGreaterThan({1, 4}));
        QVERIFY(!(sDuration{1, 5}).isGreaterThan({1, 5}));
    }

    void recordAdd()
    {
        sReportRecord total;
        total.name = QStringLiteral("Total");
        sReportRecord a;
        a.name = QStringLiteral("a");
        a.work = {1, 80000};
        a.emergency = {0, 3600};
        a.longestRepair = {0, 500};
        a.errors = 3;
        a.counts = {{4, 2}, {55, 1}};
        sReportRecord b;
        b.work = {0, 10000};
        b.longestRepair = {0, 900};
        b.errors = 1;
        b.counts = {{55, 1}};
        total.add(a);
        total.add(b);
        QCOMPARE(total.name, QStringLiteral("Total"));
        QCOMPARE(total.work, (sDuration{2, 3600}));
        QCOMPARE(total.emergency, (sDuration{0, 3600}));
        QCOMPARE(total.longestRepair, (sDuration{0, 900}));
        QCOMPARE(total.errors, 4);
        QCOMPARE(total.counts, (std::map<int, int>{{4, 2}, {55, 2}}));
    }

    void replay_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<History>("history");
        QTest::addColumn<int>("periodHours");
        QTest::addColumn<sDuration>("work");
        QTest::addColumn<sDuration>("emergency");
        QTest::addColumn<sDuration>("longestRepair");
        QTest::addColumn<int>("errors");
        QTest::addColumn<Counts>("counts");

        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "quiet day")
                << added({}) << 24 << oneDay << zero << zero << 0 << Counts{};
            TestDatabase::newRow(b, "alarm, confirmation, reset")
                << added({{5, 1 * hour, 4, 95}, {7, 2 * hour}, {6, 3 * hour, 4}}) << 24 << oneDay
                << hm(2) << hm(1) << 1 << Counts{{4, 1}};
            TestDatabase::newRow(b, "alarm open at the start, reset in the period")
                << added({{5, -5 * hour, 6, 80}, {6, 4 * hour, 6}}) << 24 << oneDay << hm(4) << zero
                << 0 << Counts{};
            TestDatabase::newRow(b, "alarm open at the start, never reset")
                << added({{5, -5 * hour, 6, 80}, {7, 1 * hour}}) << 24 << oneDay << oneDay << hm(23)
                << 0 << Counts{};
            TestDatabase::newRow(b, "disconnection and connection")
                << added({{9, 6 * hour}, {0, 8 * hour}}) << 24 << oneDay << hm(2) << zero << 1
                << Counts{{55, 1}};
            TestDatabase::newRow(b, "overlapping problems")
                << added({{5, 1 * hour, 4, 95}, {9, 2 * hour}, {6, 3 * hour, 4}, {0, 5 * hour}})
                << 24 << oneDay << hm(4) << zero << 2 << Counts{{4, 1}, {55, 1}};
            // Two consoles on one database each write their own copy of
            // every event: a problem already open does not start again.
            TestDatabase::newRow(b, "two consoles' copies of each event")
                << added({{9, 6 * hour},
                          {9, 6 * hour},
                          {0, 8 * hour},
                          {0, 8 * hour},
                          {5, 10 * hour, 4, 95},
                          {5, 10 * hour, 4, 95},
                          {6, 11 * hour, 4},
                          {6, 11 * hour, 4}})
                << 24 << oneDay << hm(3) << zero << 2 << Counts{{4, 1}, {55, 1}};
            TestDatabase::newRow(b, "a camera lost beside one lost already")
                << added({{5, 1 * hour, 18, 2}, {5, 2 * hour, 18, 1}, {6, 3 * hour, 18, 0}}) << 24
                << oneDay << hm(2) << zero << 1 << Counts{{53, 1}};
            TestDatabase::newRow(b, "monitoring disabled with problems open")
                << added({{5, 1 * hour, 4, 95}, {7, 2 * hour}, {8, 4 * hour}}) << 24 << hm(4)
                << hm(3) << hm(2) << 1 << Counts{{4, 1}};
            TestDatabase::newRow(b, "disabled before the period")
                << added({{5, -20 * hour, 4, 95}, {8, -10 * hour}}) << 24 << zero << zero << zero
                << 0 << Counts{};
            TestDatabase::newRow(b, "camera values 2 and 3")
                << added({{5, 1 * hour, 18, 2}, {5, 2 * hour, 18, 3}, {6, 3 * hour, 18, 0}}) << 24
                << oneDay << hm(2) << zero << 2 << Counts{{53, 1}, {18, 1}};
            TestDatabase::newRow(b, "no configuration event, disconnected at the start")
                << History{{0, -3 * hour}, {9, -1 * hour}, {0, 2 * hour}} << 24 << oneDay << hm(2)
                << zero << 0 << Counts{};
            TestDatabase::newRow(b, "no event at all")
                << History{} << 24 << zero << zero << zero << 0 << Counts{};
            // An event at the very start is read by the start-up replay too;
            // it counts once.
            TestDatabase::newRow(b, "alarm exactly at the start")
                << added({{5, 0, 4, 95}, {6, 1 * hour, 4}}) << 24 << oneDay << hm(1) << zero << 1
                << Counts{{4, 1}};
            // Any event of a station out of monitoring brings it back.
            TestDatabase::newRow(b, "monitoring off, then an alarm")
                << added({{8, 2 * hour}, {5, 10 * hour, 4, 95}, {6, 11 * hour, 4}}) << 24 << hm(16)
                << hm(1) << zero << 1 << Counts{{4, 1}};
            // Equal dates come in event_id order (here the alarm, then its
            // reset), not in the order in which the rows were stored.
            TestDatabase::newRow(b, "equal dates in event_id order")
                << added({{6, 2 * hour, 4, 0, 200}, {5, 2 * hour, 4, 95, 100}}) << 24 << oneDay
                << zero << zero << 1 << Counts{{4, 1}};
            // A span whose events were dropped unwritten is of unknown state:
            // neither work nor emergency; what was open stays open.
            TestDatabase::newRow(b, "events dropped for two hours")
                << added({{15, 10 * hour, 0, 0, 0, 12 * hour}}) << 24 << hm(22) << zero << zero << 0
                << Counts{};
            TestDatabase::newRow(b, "alarm open across dropped events")
                << added(
                       {{5, 1 * hour, 4, 95}, {15, 2 * hour, 0, 0, 0, 5 * hour}, {6, 6 * hour, 4}})
                << 24 << hm(21) << hm(2) << zero << 1 << Counts{{4, 1}};
            // The repair, like the emergency, leaves the span out.
            TestDatabase::newRow(b, "repair across dropped events")
                << added({{9, 1 * hour},
                          {7, 1 * hour + 10},
                          {15, 2 * hour, 0, 0, 0, 5 * hour},
                          {0, 6 * hour}})
                << 24 << hm(21) << hm(2) << hm(1, 50) << 1 << Counts{{55, 1}};
            TestDatabase::newRow(b, "dropped events across both ends")
                << added({{15, -1 * hour, 0, 0, 0, 3 * hour}, {15, 20 * hour, 0, 0, 0, 30 * hour}})
                << 24 << hm(17) << zero << zero << 0 << Counts{};
            TestDatabase::newRow(b, "overlapping records of dropped events")
                << added({{15, 2 * hour, 0, 0, 0, 5 * hour}, {15, 4 * hour, 0, 0, 0, 6 * hour}})
                << 24 << hm(20) << zero << zero << 0 << Counts{};
            // A row of kind 15 that carries no span says nothing of the log.
            TestDatabase::newRow(b, "kind 15 without a span")
                << added({{15, 2 * hour}}) << 24 << oneDay << zero << zero << 0 << Counts{};
            // Three days; an alarm from 22:30 to 01:15 the next night,
            // confirmed at 23:00.
            TestDatabase::newRow(b, "across midnight in a three-day period")
                << added({{5, 22 * hour + 30, 10, 60}, {7, 23 * hour}, {6, 25 * hour + 15, 10}})
                << 72 << sDuration{3, 0} << hm(2, 45) << hm(2, 15) << 1 << Counts{{10, 1}};
        }
    }
    void replay()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(History, history);
        QFETCH(int, periodHours);
        Fixture* f = fixture(backend);
        QUORVANE_REQUIRE_DATABASE(*f->db);
        QVERIFY(f->conn && !f->conn->isFailed());
        TestDatabase& db = *f->db;
        QVERIFY(db.exec(QStringLiteral("delete from event_log")));

        for (const Ev& e : history) {
            EventRow row;
            row.type = e.type;
            row.compId = 1;
            row.code = e.code;
            row.value = e.value;
            row.date = periodStart.addSecs(e.minutes * 60);
            row.eventId = e.eventId;
            if (e.type == SESSION_SUSPEND) {
                row.compId = 0;
                if (e.until != 0)
                    row.paramName = periodStart.addSecs(e.until * 60).toString(Qt::ISODateWithMs);
            }
            QVERIFY(insertEvent(db, row));
        }
        // Another station's events never reach this one's line.
        EventRow noise;
        noise.type = 9;
        noise.compId = 2;
        noise.date = periodStart.addSecs(3600);
        QVERIFY(insertEvent(db, noise));

        TConnection station(0);
        station.setComputerId(1);
        station.setNameAndDescription(QStringLiteral("North gate"), QString());
        std::vector<sReportRecord> out;
        QVERIFY(f->conn->loadReport({&station}, periodStart,
                                    periodStart.addSecs(periodHours * 3600), out));
        QCOMPARE(out.size(), std::size_t(1));
        const sReportRecord& r = out[0];
        QCOMPARE(r.name, QStringLiteral("North gate"));
        QTEST(r.work, "work");
        QTEST(r.emergency, "emergency");
        QTEST(r.longestRepair, "longestRepair");
        QTEST(r.errors, "errors");
        QTEST(Counts(r.counts), "counts");
    }

    void builtAsideAsReplayed_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // The report built aside, one station after the other in a thread of
    // its own, gives the records of the replay under one lock, station for
    // station, over a log of several stations with many episodes each
    // (overlapping problems, confirmations, outages, monitoring switched off
    // and on, episodes open across the period's edges); progress is told per
    // station; a cancelled report gives no records.
    void builtAsideAsReplayed()
    {
        QFETCH(TestDatabase::Backend, backend);
        shared.reset();
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        QSignalSpy errors(&conn, &TDBConnection::error);

        constexpr int stationCount = 8;
        std::mt19937 random(20240610);
        const auto pick = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        // Kinds of event, with their parameter codes where they have one.
        const QVector<Ev> kinds = {{5, 0, 4},  {6, 0, 4},  {5, 0, 16}, {6, 0, 16}, {5, 0, 18, 2},
                                   {6, 0, 18}, {7, 0, 4},  {7, 0, 16}, {9, 0},     {0, 0},
                                   {5, 0, 47}, {6, 0, 47}, {8, 0},     {2, 0},     {5, 0, 6}};
        std::vector<std::unique_ptr<TConnection>> owned;
        std::vector<TConnection*> stations;
        int stored = 0;
        for (int id = 1; id <= stationCount; ++id) {
            owned.push_back(std::make_unique<TConnection>(id - 1));
            owned.back()->setComputerId(id);
            owned.back()->setNameAndDescription(QStringLiteral("S%1").arg(id), QString());
            stations.push_back(owned.back().get());
            EventRow e;
            e.compId = id;
            e.type = 1;
            e.date = periodStart.addSecs(-48 * 3600 + id * 60);
            QVERIFY(insertEvent(db, e));
            // From a day before the period to a day after its end.
            for (int minute = -24 * hour + pick(0, 90); minute < 4 * 24 * hour;
                 minute += pick(5, 180)) {
                const Ev& k = kinds.at(pick(0, kinds.size() - 1));
                e.type = k.type;
                e.code = k.code;
                e.value = k.value;
                e.date = periodStart.addSecs(minute * 60 + pick(0, 59));
                QVERIFY(insertEvent(db, e));
                ++stored;
            }
        }
        // A place without a station: an empty record.
        stations.insert(stations.begin() + 3, nullptr);
        QVERIFY(stored > stationCount * 50);

        const QDateTime from = periodStart;
        const QDateTime to = periodStart.addDays(3).addSecs(-1);
        std::vector<sReportRecord> replayed;
        QVERIFY(conn.loadReport(stations, from, to, replayed));
        QCOMPARE(replayed.size(), stations.size());

        std::vector<ReportStation> copies;
        for (const TConnection* station : stations)
            copies.push_back(ReportStation::of(station));
        // In parts of one station each, and in parts of the usual length.
        int errorsCounted = 0;
        for (const int partMs : {0, ReportBuilder::defaultPartMs}) {
            ReportBuilder builder(&conn, copies, from, to);
            builder.setPartMs(partMs);
            QSignalSpy progress(&builder, &ReportBuilder::progress);
            QSignalSpy finished(&builder, &ReportBuilder::finished);
            builder.start();
            QVERIFY(finished.wait(120000));
            QCOMPARE(finished.at(0).at(0).toBool(), true);
            if (partMs == 0)
                QCOMPARE(progress.count(), int(stations.size()));
            QVERIFY(progress.count() >= 1);
            for (int i = 0; i < progress.count(); ++i) {
                QCOMPARE(progress.at(i).at(1).toInt(), int(stations.size()));
                QVERIFY(progress.at(i).at(0).toInt() > (i ? progress.at(i - 1).at(0).toInt() : 0));
            }
            QCOMPARE(progress.last().at(0).toInt(), int(stations.size()));
            const std::vector<sReportRecord> built = builder.takeRecords();
            QCOMPARE(built.size(), replayed.size());
            errorsCounted = 0;
            for (size_t i = 0; i < built.size(); ++i) {
                QCOMPARE(built[i].name, replayed[i].name);
                QCOMPARE(built[i].work, replayed[i].work);
                QCOMPARE(built[i].emergency, replayed[i].emergency);
                QCOMPARE(built[i].longestRepair, replayed[i].longestRepair);
                QCOMPARE(built[i].errors, replayed[i].errors);
                QCOMPARE(Counts(built[i].counts), Counts(replayed[i].counts));
                errorsCounted += built[i].errors;
            }
        }
        // The history is not trivial: every station had problems and
        // repairs in the period.
        QVERIFY(errorsCounted > stationCount * 10);
        for (const sReportRecord& r : replayed)
            QVERIFY(r.name.isEmpty() || r.longestRepair.isGreaterThan(zero));
        QCOMPARE(errors.count(), 0);

        // Cancelled before its first station: nothing is read, no records.
        ReportBuilder cancelled(&conn, copies, from, to);
        QSignalSpy cancelledProgress(&cancelled, &ReportBuilder::progress);
        QSignalSpy cancelledEnd(&cancelled, &ReportBuilder::finished);
        cancelled.cancel();
        cancelled.start();
        QVERIFY(cancelledEnd.wait(60000));
        QCOMPARE(cancelledEnd.at(0).at(0).toBool(), false);
        QCOMPARE(cancelledProgress.count(), 0);
        QVERIFY(cancelled.takeRecords().empty());
        QCOMPARE(errors.count(), 0);
    }

    // A report built aside holds the statement lock for one part at a
    // time: an event written by another thread while the database answers
    // the report's statements slowly is stored before the report ends.
    // (PostgreSQL: SQLite writes no event through the view that slows it.)
    void writesGoOnWhileBuilt()
    {
        shared.reset();
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        std::vector<std::unique_ptr<TConnection>> owned;
        std::vector<ReportStation> stations;
        for (int id = 1; id <= 8; ++id) {
            owned.push_back(std::make_unique<TConnection>(id - 1));
            owned.back()->setComputerId(id);
            owned.back()->setNameAndDescription(QStringLiteral("S%1").arg(id), QString());
            stations.push_back(ReportStation::of(owned.back().get()));
            EventRow e;
            e.type = 1;
            e.compId = id;
            e.date = periodStart.addSecs(-3600 * id);
            QVERIFY(insertEvent(db, e));
        }
        // Every statement on the log waits a quarter of a second on the
        // server; writes go through the view to the table.
        QVERIFY(db.exec(QStringLiteral("alter table event_log rename to event_rows")));
        QVERIFY(db.exec(QStringLiteral("create view event_log as select * from event_rows "
                                       "where (select true from pg_sleep(0.25))")));

        ReportBuilder builder(&conn, stations, periodStart, periodStart.addDays(1));
        QSignalSpy progress(&builder, &ReportBuilder::progress);
        QSignalSpy finished(&builder, &ReportBuilder::finished);
        builder.start();
        QVERIFY(progress.wait(60000));
        std::thread writer([&] {
            conn.logEvent(SESSION_RESUME, static_cast<const EventStation*>(nullptr), 0, nullptr);
        });
        const auto stored = [&db] {
            return db.scalar(QStringLiteral("select count(*) from event_rows where "
                                            "event_type_id = %1")
                                 .arg(int(SESSION_RESUME)))
                       .toInt() == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stored() || !finished.isEmpty(), 120000);
        const bool storedFirst = finished.isEmpty() && stored();
        writer.join();
        QVERIFY2(storedFirst, "the write waited for the whole report");
        QVERIFY(finished.wait(120000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(builder.takeRecords().size(), stations.size());
    }

    void stationsInOrder_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // One record per station in list order; a period that ends before it
    // starts gives zero records without a statement; a statement failing for
    // the second of three stations keeps the first record and reports.
    void stationsInOrder()
    {
        QFETCH(TestDatabase::Backend, backend);
        shared.reset();
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        QSignalSpy errors(&conn, &TDBConnection::error);

        std::vector<std::unique_ptr<TConnection>> owned;
        std::vector<TConnection*> stations;
        for (int id : {1, 2, 3}) {
            owned.push_back(std::make_unique<TConnection>(id - 1));
            owned.back()->setComputerId(id);
            owned.back()->setNameAndDescription(QStringLiteral("S%1").arg(id), QString());
            stations.push_back(owned.back().get());
            EventRow e;
            e.type = 1;
            e.compId = id;
            e.date = periodStart.addSecs(-3600 * id);
            QVERIFY(insertEvent(db, e));
        }
        std::vector<sReportRecord> out;
        QVERIFY(conn.loadReport(stations, periodStart, periodStart.addDays(1), out));
        QCOMPARE(out.size(), std::size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(out[i].name, QStringLiteral("S%1").arg(i + 1));
            QCOMPARE(out[i].work, oneDay);
        }

        // From here on every read of station 2's events fails on the server.
        QVERIFY(db.exec(QStringLiteral("alter table event_log rename to event_rows")));
        QString broken;
        if (backend == TestDatabase::PostgreSQL) {
            QVERIFY(db.exec(QStringLiteral(
                "create function broken_date() returns timestamp language plpgsql volatile as "
                "$$ begin raise exception 'unreadable'; end $$")));
            broken = QStringLiteral("broken_date()");
        } else {
            broken = QStringLiteral("json(comp_name)"); // the name is no JSON: an error
        }
        QVERIFY(db.exec(QStringLiteral("create view event_log as select event_id, event_type_id, "
                                       "comp_id, comp_name, state_id, event_param_fn, "
                                       "event_param_name, event_param_value, case when comp_id = "
                                       "2 then %1 else event_date end as event_date, "
                                       "event_processed from event_rows")
                            .arg(broken)));

        out.clear();
        QVERIFY(conn.loadReport(stations, periodStart, periodStart.addSecs(-1), out));
        QCOMPARE(out.size(), std::size_t(3));
        QCOMPARE(out[1].name, QStringLiteral("S2"));
        QCOMPARE(out[1].work, zero);
        QCOMPARE(errors.count(), 0);

        out.clear();
        QVERIFY(!conn.loadReport(stations, periodStart, periodStart.addDays(1), out));
        QCOMPARE(out.size(), std::size_t(1));
        QCOMPARE(out[0].name, QStringLiteral("S1"));
        QCOMPARE(out[0].work, oneDay);
        QCOMPARE(errors.count(), 1);
        // The statement failed by itself: the connection stays usable. The
        // next report, which the operator asked for, fails the same way and
        // is told again.
        QVERIFY(!conn.isFailed());
        out.clear();
        QVERIFY(!conn.loadReport(stations, periodStart, periodStart.addDays(1), out));
        QCOMPARE(out.size(), std::size_t(1));
        QCOMPARE(out[0].name, QStringLiteral("S1"));
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(1).at(0).toString(), errors.at(0).at(0).toString());
        QVERIFY(errors.at(1).at(0).toString().startsWith(
            TDBConnection::tr("#ERROR_DB_STATEMENT_%1_%2#")
                .arg(TDBConnection::tr("#DB_OP_REPORT#"), QStringLiteral("\x01"))
                .section(QLatin1Char('\x01'), 0, 0)));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
