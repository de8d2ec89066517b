// Reading the event log: pages under each filter mode, the record fields and
// the state snapshot of an event, on SQLite and on PostgreSQL.

#include "database/seventrecord.h"
#include "database/tdbconnection.h"
#include "tests/support/eventrows.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Each event of the fixture carries its own number as event_param_value.
struct Stored
{
    // Copied into event_param_value, which numbers() reads back to identify rows.
    int number;
    QDateTime date;
    int compId;
    // 0 means unconfirmed; per the expected rows, 1 and 255 both count as processed.
    int processed;
};

QDateTime dec(int day, int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2023, 12, day), QTime(h, m, s, ms));
}

// Keeps page order, so each row checks the sort order as well as which events are included.
QList<int> numbers(const std::vector<sEventRecord>& records)
{
    QList<int> n;
    for (const sEventRecord& r : records)
        n << r.event_param_value;
    return n;
}

} // namespace

class TestEventLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QString>(); }

    void pages_data()
    {
        // Every case row below is generated once per backend.
        TestDatabase::addBackendColumn();
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("lastDays");
        QTest::addColumn<int>("maxEvents");
        QTest::addColumn<bool>("includeProcessed");
        QTest::addColumn<int>("compId");
        QTest::addColumn<QList<int>>("expected");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            // Both ends of the range are excluded: 1 December 00:00:00 and
            // 31 December 23:59:59.500 are not listed. 5 and 4 share a date.
            TestDatabase::newRow(b, "december, everything")
                << 0 << 0 << 100 << true << 0 << QList<int>{7, 6, 5, 4, 3};
            // Of station 5, only 4 and 7 have processed 0; 6 (processed 1) is dropped.
            TestDatabase::newRow(b, "december, unconfirmed of station 5")
                << 0 << 0 << 100 << false << 5 << QList<int>{7, 4};
            TestDatabase::newRow(b, "december, station 5")
                << 0 << 0 << 100 << true << 5 << QList<int>{7, 6, 4};
            // Mode 1 counts back from now: 21 and 22 (three days minus a minute) fall inside, 23
            // (a minute older) does not, and the future event 20 is left out.
            TestDatabase::newRow(b, "last three days")
                << 1 << 3 << 100 << true << 0 << QList<int>{21, 22};
            // With no date limit the newest come first, including 20, which is ahead of the clock.
            TestDatabase::newRow(b, "no limit, newest three")
                << 2 << 0 << 3 << true << 0 << QList<int>{20, 21, 22};
            // Mode 2 ignores the date range, so November's 9 is listed; results are newest first,
            // 7, 4, 9.
            TestDatabase::newRow(b, "no limit, unconfirmed")
                << 2 << 0 << 100 << false << 0 << QList<int>{7, 4, 9};
            // A maxEvents of 0 gives an empty page, not an unlimited one.
            TestDatabase::newRow(b, "no limit, empty page")
                << 2 << 0 << 0 << true << 0 << QList<int>{};
        }
    }
    void pages()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(int, mode);
        QFETCH(int, lastDays);
        QFETCH(int, maxEvents);
        QFETCH(bool, includeProcessed);
        QFETCH(int, compId);
        QUORVANE_OPEN_DATABASE(db, conn);

        // Read once so the relative dates of 20–23 stay consistent with each other.
        const QDateTime now = QDateTime::currentDateTime();
        const QList<Stored> events = {
            {1, dec(1, 0, 0, 0), 6, 255},
            {2, dec(31, 23, 59, 59, 500), 6, 255},
            {3, dec(1, 0, 0, 1), 6, 255},
            {4, dec(15, 12, 0, 0), 5, 0},
            {5, dec(15, 12, 0, 0), 6, 255},
            {6, dec(20, 8, 0, 0), 5, 1},
            {7, dec(31, 23, 59, 58), 5, 0},
            {8, QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 5, 255},
            {9, QDateTime(QDate(2023, 11, 30), QTime(23, 59, 59)), 6, 0},
            {20, now.addSecs(3600), 6, 255}, // ahead of the clock
            {21, now.addSecs(-3600), 6, 255},
            {22, now.addDays(-3).addSecs(60), 6, 255},
            {23, now.addDays(-3).addSecs(-60), 6, 255},
        };
        for (const Stored& s : events) {
            EventRow e;
            // Unconfirmed rows are stored as type 5, all others as type 0.
            e.type = s.processed == 0 ? 5 : 0;
            e.compId = s.compId;
            e.value = s.number;
            e.date = s.date;
            e.processed = s.processed;
            QVERIFY(insertEvent(db, e));
        }

        EventLogFilter filter;
        filter.mode = mode;
        filter.lastDays = quint32(lastDays);
        filter.maxEvents = quint32(maxEvents);
        // Only the mode 0 rows keep to these dates; the mode 1 and 2 expectations list events
        // outside them.
        filter.fromDate = QDate(2023, 12, 1);
        filter.toDate = QDate(2023, 12, 31);
        // The filter is set through a static call, so every row must set its own before loading.
        TDBConnection::setLogFilter(filter);
        std::vector<sEventRecord> page;
        // compId 0 lists all stations.
        conn.loadEventLog(&page, includeProcessed, compId);
        QTEST(numbers(page), "expected");
    }

    void recordFields_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void recordFields()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        EventRow e;
        e.type = 10;
        e.compId = 4;
        // The Cyrillic letters and the apostrophe check that the name survives quoting and
        // encoding on both backends.
        e.compName = QString::fromUtf8("Пост И'1");
        e.paramName = QStringLiteral("Configuration of computers changed");
        // The 789 milliseconds must survive the round trip.
        e.date = dec(3, 4, 5, 6, 789);
        e.stateId = 17;
        e.code = 0;
        e.value = 0;
        // processed is left at EventRow's default, which reads back as 255.
        const int first = insertEvent(db, e);
        // This is the lower-case form of the phrase, so this row must not become a
        // configuration-change record.
        e.paramName = QStringLiteral("configuration of computers changed");
        e.type = 5;
        e.code = 16;
        e.value = 3;
        e.processed = 0;
        e.date = dec(3, 4, 5, 7);
        const int second = insertEvent(db, e);

        EventLogFilter filter;
        filter.mode = 2;
        filter.maxEvents = 10;
        TDBConnection::setLogFilter(filter);
        std::vector<sEventRecord> page;
        conn.loadEventLog(&page, true, 0);
        QCOMPARE(page.size(), std::size_t(2));
        // Newest first: the earlier first insert lands at index 1.
        const sEventRecord& a = page[1];
        QCOMPARE(a.event_id, first);
        QCOMPARE(a.event_type_id, 10);
        QCOMPARE(a.comp_id, 4);
        QCOMPARE(a.comp_name, QString::fromUtf8("Пост И'1"));
        QCOMPARE(a.state_id, 17);
        QCOMPARE(a.event_date, dec(3, 4, 5, 6, 789));
        QCOMPARE(a.event_processed, 255);
        QVERIFY(a.configurationText);
        QVERIFY(!a.fromHistory);
        const sEventRecord& b = page[0];
        QCOMPARE(b.event_id, second);
        QCOMPARE(b.event_param_fn, 16);
        QCOMPARE(b.event_param_value, 3);
        QCOMPARE(b.event_processed, 0);
        QCOMPARE(b.event_param_name, QStringLiteral("configuration of computers changed"));
        QVERIFY(!b.configurationText);
    }

    void snapshot_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // Three volumes and the version: two entries, the volumes in index order,
    // the version's text as its version.
    void snapshot()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        // Rows are inserted out of index order (2, 0, 1) so the read must sort them; the state 41
        // row below must not leak into state 40.
        QVERIFY(insertSnapshotItem(db, 40, 1, 16, 2, QStringLiteral("E:"), 3, 1));
        QVERIFY(insertSnapshotItem(db, 40, 1, 16, 0, QString::fromUtf8("Диск И"), 0, 1));
        QVERIFY(insertSnapshotItem(db, 40, 1, 2, 0, QStringLiteral("7.2.1"), 0, 0));
        QVERIFY(insertSnapshotItem(db, 40, 1, 16, 1, QStringLiteral("D:"), 1, 1));
        QVERIFY(insertSnapshotItem(db, 41, 1, 16, 0, QStringLiteral("other"), 0, 0));

        TQueryResponses map;
        // The map is keyed by parameter code (2 and 16 here), with one entry per code.
        conn.loadStateParameters(40, &map);
        QCOMPARE(map.size(), std::size_t(2));
        const sResponse& version = map.at(2);
        QVERIFY(version.present);
        QCOMPARE(version.items.size(), 1);
        QCOMPARE(version.items[0].versionText, QStringLiteral("7.2.1"));
        // Version items carry their text in versionText and leave text empty.
        QVERIFY(version.items[0].text.isEmpty());
        QCOMPARE(version.state, 0);
        const sResponse& volumes = map.at(16);
        QVERIFY(volumes.present);
        QCOMPARE(volumes.state, 1);
        QCOMPARE(volumes.items.size(), 3);
        QCOMPARE(volumes.items[0].text, QString::fromUtf8("Диск И"));
        QCOMPARE(volumes.items[1].text, QStringLiteral("D:"));
        QCOMPARE(volumes.items[2].text, QStringLiteral("E:"));
        QCOMPARE(volumes.items[2].value, 3);
        // No time was stored for this item, so when stays invalid.
        QVERIFY(!volumes.items[2].when.isValid());
    }

    // Both reads fail silently: nothing read, flags untouched, no report.
    void failuresAreSilent_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void failuresAreSilent()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        // Dropping both tables makes both reads below fail on either backend.
        QVERIFY(db.exec(QStringLiteral("drop table event_log")));
        QVERIFY(db.exec(QStringLiteral("drop table state_log")));
        EventLogFilter filter;
        filter.mode = 2;
        filter.maxEvents = 10;
        TDBConnection::setLogFilter(filter);
        std::vector<sEventRecord> page;
        conn.loadEventLog(&page, true, 0);
        TQueryResponses map;
        conn.loadStateParameters(1, &map);
        QVERIFY(page.empty());
        QVERIFY(map.empty());
        // A failed read leaves the connection's failed flag clear and emits no error signal.
        QVERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 0);
    }
};

// The GUI-less main is enough here because no pixmaps are drawn.
QTEST_GUILESS_MAIN(TestEventLog)
#include "test_eventlog.moc"
