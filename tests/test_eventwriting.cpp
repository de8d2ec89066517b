#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/seventrecord.h"
#include "database/tdbconnection.h"
#include "tests/support/databasewarnings.h"
#include "tests/support/odbcfaults.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/waits.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// How long a test waits for its own write, which the writer thread runs: the
// ids are read back, also on a loaded machine.
constexpr int OwnWriteWaitMs = SlowEventWaitMs;

sResponseItem item(const QString& text, int value, const QDateTime& eventTime = QDateTime())
{
    sResponseItem i;
    i.text = text;
    i.value = value;
    i.eventTime = eventTime;
    return i;
}

sResponse parameter(int code, const QVector<sResponseItem>& items, int state = AlarmNormal)
{
    sResponse r(code);
    r.present = true;
    r.items = items;
    r.state = state;
    return r;
}

EventStation station(int id, const QString& name)
{
    EventStation s;
    s.computerId = id;
    s.name = name;
    return s;
}

void setStateIds(int last)
{
    QMutexLocker lock(&stateIdMutex);
    stateIdCounter = last;
}

// Holds the statement lock from a thread of its own, so that the writer
// waits, until released (at the latest after a minute).
class StatementLockHolder
{
public:
    StatementLockHolder()
        : thread([this] {
            QMutexLocker lock(&dbMutex);
            locked = true;
            std::unique_lock<std::mutex> wait(mutex);
            released.wait_for(wait, std::chrono::seconds(60), [this] { return done; });
        })
    {
        while (!locked)
            std::this_thread::yield();
    }
    ~StatementLockHolder() { release(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        released.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::atomic<bool> locked{false};
    std::thread thread;
};

// The exact T-SQL texts, written out here on their own.
const QString kBegin = QStringLiteral(" use Quorvane;\n\n  Begin TRY\n      BEGIN TRANSACTION;\n ");
const QString kEventHead = QStringLiteral(
    " insert into event_log (event_type_id, comp_id, comp_name, state_id, event_param_fn, "
    "event_param_name, event_param_value, event_date, event_processed) OUTPUT inserted.event_id "
    "VALUES ");
const QString kSnapshotHead =
    QStringLiteral(" insert into state_log (state_id, comp_id, state_param_fn, state_param_number, "
                   "state_param_name, state_param_value, state_param_alarm) VALUES ");
const QString kErrorLogHead = QStringLiteral(
    " insert into event_log (event_type_id, comp_id, comp_name, state_id, event_param_fn, "
    "event_param_name, event_param_value, event_date, event_processed) VALUES  ");

const QDateTime t0(QDate(2024, 1, 31), QTime(10, 0, 0));

// The clock by which told causes age, moved by the tests.
qint64 causeClockMs = 0;
qint64 causeClock()
{
    return causeClockMs;
}

} // namespace

class TestEventWriting : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // A connection that is never opened, building SQL Server texts.
    std::unique_ptr<TDBConnection> sqlServerTexts()
    {
        DatabaseSettings s;
        s.driver = QStringLiteral("QSQLITE");
        s.databaseName = m_dir.filePath(QStringLiteral("unused.db"));
        auto conn = std::make_unique<TDBConnection>(s);
        conn->setTextDialect(&SqlDialect::sqlServer());
        return conn;
    }
    static SqlStatement composed(const QVector<SqlStatement>& parts)
    {
        const QVector<SqlStatement> batch = SqlDialect::sqlServer().composeBatch(parts);
        return batch.value(0);
    }

    struct Opened
    {
        std::unique_ptr<TestDatabase> db;
        std::unique_ptr<TDBConnection> conn;
    };

private slots:
    void initTestCase() { TDBConnection::setClockForTests(&causeClock); }
    void cleanupTestCase() { TDBConnection::setClockForTests(nullptr); }

    void sqlServerConnectionEvent()
    {
        auto conn = sqlServerTexts();
        setStateIds(10);
        EventStation s = station(7, QStringLiteral("St'7"));
        s.lastPollTimeText = QStringLiteral("31.01.2024 10:00:00");
        sResponse version = parameter(2, {item(QString(), 0)});
        version.items[0].versionText = QStringLiteral("1.2");
        s.parameters[2] = version;
        s.parameters[4] = parameter(4, {item(QStringLiteral("load"), 55)}, AlarmActive);
        s.parameters[6] = parameter(6, {item(QStringLiteral("t"), 40)});
        s.parameters[6].present = false; // not current: not in the snapshot

        int stateId = 0;
        const SqlStatement batch = composed(conn->logEventBatch(CONNECT, &s, 0, &stateId));
        QCOMPARE(stateId, 11);
        QCOMPARE(
            batch.text,
            kBegin + kEventHead +
                QStringLiteral("('0', '7', ?, '11', '0', ?, '0', '2024-01-31T10:00:00', "
                               "'255')\n\n") +
                kSnapshotHead +
                QStringLiteral("('11', '7', '2', '0', ?, '0', '0'), \n('11', '7', '4', '0', ?, "
                               "'55', '1')\n\n ") +
                SqlDialect::sqlServer().batchEnd());
        QCOMPARE(batch.values, (QVariantList{QStringLiteral("St'7"), QStringLiteral(""),
                                             QStringLiteral("1.2"), QStringLiteral("load")}));
    }

    void sqlServerVolumeAlarm()
    {
        auto conn = sqlServerTexts();
        setStateIds(20);
        EventStation s = station(3, QStringLiteral("S"));
        s.parameters[16] = parameter(16,
                                     {item(QStringLiteral("C:"), 0), item(QStringLiteral("D:"), 3),
                                      item(QStringLiteral("E:"), 4, t0)},
                                     AlarmActive);
        int stateId = 0;
        const SqlStatement batch = composed(conn->logEventBatch(ALARM, &s, 16, &stateId));
        QCOMPARE(stateId, 0); // the alarm's own snapshot is not the caller's
        QCOMPARE(batch.text,
                 kBegin + kSnapshotHead +
                     QStringLiteral("('21', '3', '16', '0', ?, '0', '1'), \n('21', '3', '16', '1', "
                                    "?, '3', '1'), \n('21', '3', '16', '2', ?, '4', '1')") +
                     kEventHead +
                     QStringLiteral("('5', '3', ?, '21', '16', ?, '4', '2024-01-31T10:00:00', "
                                    "'0')\n update computer_alarms set comp_param_alarm='1' where "
                                    "comp_id='3' and comp_param_fn='16'\n\n") +
                     SqlDialect::sqlServer().batchEnd());
        QCOMPARE(batch.values.value(4).toString(), QStringLiteral("D:, E:"));
    }

    void sqlServerResetSetAndErrorLog()
    {
        auto conn = sqlServerTexts();
        setStateIds(0);
        EventStation s = station(9, QStringLiteral("S9"));
        s.lastPollTimeText = QStringLiteral("31.01.2024 10:00:00");
        s.parameters[4] = parameter(4, {item(QStringLiteral("x"), 12)});
        int stateId = 5;
        SqlStatement batch = composed(conn->logEventsBatch(RESET_ALARM, s, {6, 4}, &stateId));
        QCOMPARE(batch.text,
                 kBegin + kEventHead +
                     QStringLiteral(
                         "('6', '9', ?, '5', '4', ?, '12', '2024-01-31T10:00:00', '255')\n, "
                         "('6', '9', ?, '5', '6', ?, '0', '2024-01-31T10:00:00', '255')\n"
                         " update computer_alarms set comp_param_alarm='0' where comp_id='9' and "
                         "comp_param_fn='4'\n"
                         " update computer_alarms set comp_param_alarm='0' where comp_id='9' and "
                         "comp_param_fn='6'\n\n") +
                     SqlDialect::sqlServer().batchEnd());

        sResponse entries;
        sResponseItem a = item(QStringLiteral("disk failed"), 0);
        a.when = QDateTime(QDate(2024, 2, 1), QTime(8, 30, 15, 999));
        sResponseItem b = item(QStringLiteral("fan"), 0);
        b.when = t0;
        entries.items = {a, b};
        batch = composed(conn->errorLogBatch(s, entries));
        QCOMPARE(batch.text,
                 kBegin + kErrorLogHead +
                     QStringLiteral("('10', '9', ?, '0', '0', ?, '0', '2024-02-01T08:30:15', "
                                    "'255') , ('10', '9', ?, '0', '0', ?, '0', "
                                    "'2024-01-31T10:00:00', '255') ") +
                     SqlDialect::sqlServer().batchEnd());
        QCOMPARE(batch.values.size(), 4);
    }

    // A write of more rows than SQL Server takes in one VALUES list (1,000)
    // has several inserts; one of more values than one request takes (2,100
    // parameters, of which 2,000 are used) is sent as several framed texts,
    // split between two inserts.
    void sqlServerLargeWrites()
    {
        auto conn = sqlServerTexts();
        const SqlDialect& d = SqlDialect::sqlServer();
        EventStation s = station(9, QStringLiteral("S9"));
        s.lastPollTimeText = QStringLiteral("31.01.2024 10:00:00");
        auto entries = [](int n) {
            sResponse e;
            for (int i = 0; i < n; ++i) {
                e.items << item(QStringLiteral("entry"), 0);
                e.items.last().when = t0;
            }
            return e;
        };
        auto errorInsert = [](int rows) -> QString {
            QStringList r;
            for (int i = 0; i < rows; ++i)
                r << QStringLiteral("('10', '9', ?, '0', '0', ?, '0', '2024-01-31T10:00:00', "
                                    "'255') ");
            return kErrorLogHead + r.join(QStringLiteral(", "));
        };
        QVector<SqlStatement> texts = d.composeBatch(conn->errorLogBatch(s, entries(1000)));
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts[0].text, kBegin + errorInsert(1000) + d.batchEnd());
        QCOMPARE(texts[0].values.size(), 2000);
        texts = d.composeBatch(conn->errorLogBatch(s, entries(1001)));
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0].text, kBegin + errorInsert(1000) + d.batchEnd());
        QCOMPARE(texts[1].text, kBegin + errorInsert(1) + d.batchEnd());
        QCOMPARE(texts[1].values.size(), 2);

        auto snapshotInsert = [](int stateId, int from, int to) -> QString {
            QStringList r;
            for (int i = from; i < to; ++i)
                r << QStringLiteral("('%1', '9', '18', '%2', ?, '5', '1')").arg(stateId).arg(i);
            return kSnapshotHead + r.join(QStringLiteral(", \n"));
        };
        auto cameras = [](int n) {
            QVector<sResponseItem> items;
            for (int i = 0; i < n; ++i)
                items << item(QStringLiteral("camera"), 5);
            return parameter(18, items, AlarmActive);
        };
        // A connection event with a snapshot of 1,500 cameras: one text.
        setStateIds(10);
        s.parameters[18] = cameras(1500);
        int stateId = 0;
        texts = d.composeBatch(conn->logEventBatch(CONNECT, &s, 0, &stateId));
        QCOMPARE(stateId, 11);
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts[0].text,
                 kBegin + kEventHead +
                     QStringLiteral("('0', '9', ?, '11', '0', ?, '0', '2024-01-31T10:00:00', "
                                    "'255')\n\n") +
                     snapshotInsert(11, 0, 1000) + snapshotInsert(11, 1000, 1500) +
                     QStringLiteral("\n\n ") + d.batchEnd());
        QCOMPARE(texts[0].values.size(), 1502);

        // An alarm of 2,500 failed cameras: its own snapshot in three inserts,
        // the event after the third, in two texts.
        s.parameters[18] = cameras(2500);
        stateId = 0;
        texts = d.composeBatch(conn->logEventBatch(ALARM, &s, 18, &stateId));
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0].text, kBegin + snapshotInsert(12, 0, 1000) +
                                    snapshotInsert(12, 1000, 2000) + d.batchEnd());
        QCOMPARE(texts[0].values.size(), 2000);
        QCOMPARE(texts[1].text,
                 kBegin + snapshotInsert(12, 2000, 2500) + kEventHead +
                     QStringLiteral("('5', '9', ?, '12', '18', ?, '5', '2024-01-31T10:00:00', "
                                    "'0')\n update computer_alarms set comp_param_alarm='1' "
                                    "where comp_id='9' and comp_param_fn='18'\n\n") +
                     d.batchEnd());
        QCOMPARE(texts[1].values.size(), 502);
    }

    // Each write is as few statements as the backend runs in one execution:
    // one text on PostgreSQL, one statement per table on SQLite.
    void portableStatementCount_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("sqlite");
        QTest::newRow("connection event with its snapshot") << "connect" << 2;
        QTest::newRow("alarm set on its answer's snapshot") << "alarm set" << 2;
        QTest::newRow("reset set") << "reset set" << 2;
        QTest::newRow("volume alarm with its own snapshot") << "volume alarm" << 3;
        QTest::newRow("error-log entries") << "error log" << 1;
    }
    void portableStatementCount()
    {
        QFETCH(QString, write);
        QFETCH(int, sqlite);
        auto conn = sqlServerTexts();
        EventStation s = station(3, QStringLiteral("S"));
        s.parameters[4] = parameter(4, {item(QStringLiteral("cpu"), 95)});
        s.parameters[16] =
            parameter(16, {item(QStringLiteral("C:"), 0), item(QStringLiteral("D:"), 3)});
        sResponse entries;
        entries.items = {item(QStringLiteral("a"), 0), item(QStringLiteral("b"), 0)};
        for (const SqlDialect* d : {&SqlDialect::sqlite(), &SqlDialect::postgres()}) {
            conn->setTextDialect(d);
            int stateId = write == QLatin1String("connect") ? 0 : 5;
            QVector<SqlStatement> parts;
            if (write == QLatin1String("connect"))
                parts = conn->logEventBatch(CONNECT, &s, 0, &stateId);
            else if (write == QLatin1String("alarm set"))
                parts = conn->logEventsBatch(ALARM, s, {4, 6, 8}, &stateId);
            else if (write == QLatin1String("reset set"))
                parts = conn->logEventsBatch(RESET_ALARM, s, {4, 6}, &stateId);
            else if (write == QLatin1String("volume alarm")) {
                stateId = 0;
                parts = conn->logEventBatch(ALARM, &s, 16, &stateId);
            } else
                parts = conn->errorLogBatch(s, entries);
            const int expected = d == &SqlDialect::sqlite() ? sqlite : 1;
            QCOMPARE(d->composeBatch(parts).size(), expected);
        }
    }

    void repeatFilter()
    {
        EventRepeatFilter f;
        QVERIFY(f.shouldLog(ALARM, 1, 4, 0));
        QVERIFY(!f.shouldLog(ALARM, 1, 4, 0)); // the same again
        QVERIFY(f.shouldLog(ALARM, 2, 4, 0));  // another station
        QVERIFY(f.shouldLog(ALARM, 1, 16, 0)); // not filtered, record unchanged
        QVERIFY(!f.shouldLog(ALARM, 1, 4, 0));
        QVERIFY(f.shouldLog(RESET_ALARM, 1, 4, 0));
        QVERIFY(f.shouldLog(ALARM, 1, 4, 0)); // after the reset
        QVERIFY(f.shouldLog(ALARM, 1, 6, 0)); // one record per station
        QVERIFY(f.shouldLog(ALARM, 1, 4, 0));
        f.clear();
        QVERIFY(f.shouldLog(ALARM, 1, 4, 0));
    }

    // --- on both backends ---------------------------------------------------

    void connectionEvents_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void connectionEvents()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());

        // A station that has not answered yet: a snapshot id without rows.
        EventStation quiet = station(4, QStringLiteral("quiet"));
        int stateId = 0;
        const int first = conn.logEvent(CONNECT, &quiet, 0, &stateId);
        QVERIFY(first > 0);
        QCOMPARE(stateId, 1);
        QCOMPARE(
            db.scalar(QStringLiteral("select state_id from event_log where event_id=?"), {first})
                .toInt(),
            1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 0);

        // A polled answer: snapshot of the present parameters, dated by the poll.
        EventStation busy = station(5, QString::fromUtf8("Станция И'5"));
        busy.lastPollTimeText = QStringLiteral("31.01.2024 10:00:00");
        busy.parameters[4] = parameter(4, {item(QStringLiteral("cpu"), 77)}, AlarmActive);
        busy.parameters[16] =
            parameter(16, {item(QStringLiteral("C:"), 0), item(QStringLiteral("D:"), 1)});
        stateId = 0;
        const int second = conn.logEvent(DIAG_REQUEST, &busy, 0, &stateId);
        QVERIFY(second > first);
        QCOMPARE(stateId, 2);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_id, comp_name, state_id, event_date, "
                                      "event_processed from event_log where event_id=%1")
                           .arg(second)));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 5);
        QCOMPARE(q.value(1).toString(), busy.name);
        QCOMPARE(q.value(2).toInt(), 2);
        QCOMPARE(q.value(3).toDateTime(), t0);
        QCOMPARE(q.value(4).toInt(), 255);
        q.finish();
        QVERIFY(q.exec(QStringLiteral("select state_param_fn, state_param_number, "
                                      "state_param_name, state_param_value, state_param_alarm "
                                      "from state_log where state_id=2 order by state_param_fn, "
                                      "state_param_number")));
        QStringList rows;
        while (q.next())
            rows << QStringLiteral("%1/%2/%3/%4/%5")
                        .arg(q.value(0).toInt())
                        .arg(q.value(1).toInt())
                        .arg(q.value(2).toString())
                        .arg(q.value(3).toInt())
                        .arg(q.value(4).toInt());
        q.finish();
        QCOMPARE(rows, (QStringList{QStringLiteral("4/0/cpu/77/1"), QStringLiteral("16/0/C:/0/0"),
                                    QStringLiteral("16/1/D:/1/0")}));

        // A system event: no station, the monitoring system's name, no snapshot.
        const int system =
            conn.logEvent(SESSION_START, static_cast<const EventStation*>(nullptr), 0, nullptr);
        QVERIFY(system > second);
        QCOMPARE(
            db.scalar(QStringLiteral("select comp_name from event_log where event_id=?"), {system})
                .toString(),
            QStringLiteral("#LOG_MONITORING_SYSTEM#"));
        QCOMPARE(
            db.scalar(QStringLiteral("select comp_id + state_id from event_log where event_id=?"),
                      {system})
                .toInt(),
            0);
    }

    void alarms_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void alarms()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        for (int code : {4, 6, 16})
            QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id,comp_param_fn,"
                                           "comp_param_alarm) VALUES (?,?,0)"),
                            {3, code}));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        EventStation s = station(3, QStringLiteral("S3"));
        s.parameters[4] = parameter(4, {item(QStringLiteral("cpu"), 95)}, AlarmActive);
        s.parameters[16] = parameter(16,
                                     {item(QStringLiteral("C:"), 0), item(QStringLiteral("D:"), 3),
                                      item(QStringLiteral("E:"), 4)},
                                     AlarmActive);
        auto alarmOf = [&](int code) {
            return db
                .scalar(QStringLiteral("select comp_param_alarm from computer_alarms where "
                                       "comp_id=3 and comp_param_fn=?"),
                        {code})
                .toInt();
        };

        // Volume alarm: its own snapshot of the volumes, the failing ones named.
        int stateId = 0;
        const int volume = conn.logEvent(ALARM, &s, 16, &stateId);
        QVERIFY(volume > 0);
        QCOMPARE(stateId, 0);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select state_id, event_param_name, event_param_value, "
                                      "event_processed from event_log where event_id=%1")
                           .arg(volume)));
        QVERIFY(q.next());
        const int snapshot = q.value(0).toInt();
        QVERIFY(snapshot > 0);
        QCOMPARE(q.value(1).toString(), QStringLiteral("D:, E:"));
        QCOMPARE(q.value(2).toInt(), 4);
        QCOMPARE(q.value(3).toInt(), 0);
        q.finish(); // an open statement would keep SQLite's reader on an old snapshot
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log where state_id=? and "
                                          "state_param_fn=16"),
                           {snapshot})
                     .toInt(),
                 3);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 3);
        QCOMPARE(alarmOf(16), 1);

        // Processor load: no snapshot, repeated alarms filtered until a reset.
        const int load = conn.logEvent(ALARM, &s, 4, &stateId);
        QVERIFY(load > volume);
        QCOMPARE(
            db.scalar(QStringLiteral("select state_id from event_log where event_id=?"), {load})
                .toInt(),
            0);
        QCOMPARE(conn.logEvent(ALARM, &s, 4, &stateId), 0);
        QCOMPARE(alarmOf(4), 1);
        QVERIFY(conn.logEvent(RESET_ALARM, &s, 4, &stateId) > load);
        QCOMPARE(alarmOf(4), 0);
        QVERIFY(conn.logEvent(ALARM, &s, 4, &stateId) > 0);

        // A set: ids in the order of the numbers; twice in a row both written.
        for (int round = 0; round < 2; ++round) {
            int setState = 0;
            const std::vector<int> ids = conn.logEvents(ALARM, &s, {6, 4}, &setState);
            QCOMPARE(int(ids.size()), 2);
            QVERIFY(setState > 0);
            QCOMPARE(db.scalar(QStringLiteral("select event_param_fn from event_log where "
                                              "event_id=?"),
                               {ids[0]})
                         .toInt(),
                     4);
            QCOMPARE(db.scalar(QStringLiteral("select event_param_fn from event_log where "
                                              "event_id=?"),
                               {ids[1]})
                         .toInt(),
                     6);
            QCOMPARE(db.scalar(QStringLiteral("select count(distinct state_id) from event_log "
                                              "where event_id in (?, ?)"),
                               {ids[0], ids[1]})
                         .toInt(),
                     1);
        }
        QCOMPARE(alarmOf(6), 1);
        // Types other than alarm and reset leave the alarm states alone.
        QVERIFY(!conn.logEvents(CONFIRM_ALARM, &s, {6}, &stateId).empty());
        QCOMPARE(alarmOf(6), 1);
    }

    // An alarm or reset set changes the alarm state of exactly its numbers of
    // its station.
    void alarmStateOfSet_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<int>("type");
        QTest::addColumn<QVector<int>>("numbers");
        QTest::addColumn<QString>("states"); // 3:4 3:6 3:8 3:10 4:4 4:6 afterwards
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            // Before: station 3 has 4 and 10 active, station 4 has 6 active.
            TestDatabase::newRow(b, "alarm of one") << int(ALARM) << QVector<int>{6} << "110101";
            TestDatabase::newRow(b, "alarm set") << int(ALARM) << QVector<int>{4, 6, 8} << "111101";
            TestDatabase::newRow(b, "reset set")
                << int(RESET_ALARM) << QVector<int>{10, 4} << "000001";
            TestDatabase::newRow(b, "confirmation leaves them")
                << int(CONFIRM_ALARM) << QVector<int>{4, 6} << "100101";
        }
    }
    void alarmStateOfSet()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(int, type);
        QFETCH(QVector<int>, numbers);
        QFETCH(QString, states);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        const QVector<QPair<int, int>> rows = {{3, 4}, {3, 6}, {3, 8}, {3, 10}, {4, 4}, {4, 6}};
        const QString before = QStringLiteral("100101");
        for (int i = 0; i < rows.size(); ++i)
            QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id,comp_param_fn,"
                                           "comp_param_alarm) VALUES (?,?,?)"),
                            {rows[i].first, rows[i].second, before.mid(i, 1).toInt()}));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        const EventStation s = station(3, QStringLiteral("S3"));
        int stateId = 1;
        const std::set<int> set(numbers.begin(), numbers.end());
        QCOMPARE(int(conn.logEvents(type, &s, set, &stateId).size()), numbers.size());
        QString after;
        for (const auto& [comp, fn] : rows)
            after += db.scalar(QStringLiteral("select comp_param_alarm from computer_alarms "
                                              "where comp_id=? and comp_param_fn=?"),
                               {comp, fn})
                         .toString();
        QCOMPARE(after, states);
    }

    void errorLog_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void errorLog()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        EventStation s = station(2, QStringLiteral("S2"));
        sResponse entries;
        conn.logErrorLogEntries(s, entries); // nothing to write
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 0);
        for (int i = 0; i < 3; ++i) {
            sResponseItem e = item(QStringLiteral("entry %1").arg(i), 0);
            e.when = t0.addSecs(i).addMSecs(400);
            entries.items << e;
        }
        entries.items << item(QStringLiteral("undated"), 0); // dated now
        conn.logErrorLogEntries(s, entries);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where event_type_id=10 "
                                          "and comp_id=2 and state_id=0"))
                     .toInt(),
                 4);
        QCOMPARE(db.scalar(QStringLiteral("select event_date from event_log where "
                                          "event_param_name='entry 2'"))
                     .toDateTime(),
                 t0.addSecs(2));
    }

    // A batch that fails leaves none of its rows behind and is reported once:
    // one that the server rejects, and one whose driver reports the error of a
    // later statement only when the next result is asked for, after the new
    // event ids were read (SQL Server's driver does so for a statement of the
    // batch that fails after the insert, a deadlock say).
    void failedBatchLeavesNothing_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<bool>("driverError");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL})
            TestDatabase::newRow(b, "rejected statement") << false;
        // Through Qt's ODBC driver, which PostgreSQL is reached by.
        TestDatabase::newRow(TestDatabase::PostgreSQL, "error after the ids") << true;
    }
    void failedBatchLeavesNothing()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, driverError);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        if (driverError)
            OdbcFaults::failMoreResults(1);
        else // the alarm-state update, the last statement of the batch, fails
            QVERIFY(db.exec(QStringLiteral("drop table computer_alarms")));
        EventStation s = station(3, QStringLiteral("S3"));
        s.parameters[4] = parameter(4, {item(QStringLiteral("cpu"), 95)});
        int stateId = 0;
        QCOMPARE(conn.logEvent(ALARM, &s, 4, &stateId), 0);
        QCOMPARE(OdbcFaults::pendingMoreResultsFailures(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 0);
        QCOMPARE(errors.count(), 1);
        // The connection still answers, so the next write is made: it fails
        // again where the server still rejects it, without a second report.
        const std::vector<int> ids = conn.logEvents(ALARM, &s, {6, 8}, &stateId);
        QCOMPARE(ids.size(), driverError ? size_t(2) : size_t(0));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(),
                 driverError ? 2 : 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(),
                 driverError ? 1 : 0);
        QCOMPARE(errors.count(), 1);
    }

    // Writes of more rows than one insert takes (SQL Server: 1,000 in one
    // VALUES list) are split into several inserts, and into several
    // executions where the values would not fit one; written all or nothing.
    void largeWrites_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<QString>("write");
        QTest::addColumn<int>("rows");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "error log of 2,500 entries") << "error log" << 2500;
            TestDatabase::newRow(b, "snapshot of 2,500 cameras") << "snapshot" << 2500;
            TestDatabase::newRow(b, "alarm of 2,500 cameras") << "alarm" << 2500;
        }
        // More values than ODBC can number in one statement (65,535).
        TestDatabase::newRow(TestDatabase::PostgreSQL, "error log of 8,000 entries")
            << "error log" << 8000;
    }
    void largeWrites()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(QString, write);
        QFETCH(int, rows);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        EventStation s = station(8, QStringLiteral("S8"));
        QVector<sResponseItem> items;
        for (int i = 0; i < rows; ++i) {
            items << item(QStringLiteral("item %1").arg(i), i % 2);
            items.last().when = t0.addSecs(i);
        }
        int events = 1;
        int snapshotRows = 0;
        if (write == QLatin1String("error log")) {
            sResponse entries;
            entries.items = items;
            conn.logErrorLogEntries(s, entries);
            events = rows;
        } else {
            s.parameters[18] = parameter(18, items, AlarmActive);
            int stateId = 0;
            // Its id, or kept while the writer is still at it.
            const int id =
                conn.logEvent(write == QLatin1String("alarm") ? ALARM : CONNECT, &s, 18, &stateId);
            QVERIFY(id > 0 || id == TDBConnection::keptEventId);
            snapshotRows = rows;
        }
        // The writer is never given up on a slow but working server.
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), events);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), snapshotRows);
        QCOMPARE(db.scalar(QStringLiteral("select count(distinct event_param_name) from event_log"))
                     .toInt(),
                 events);
    }

    // A write that fails by itself every time (here a text over a column's
    // limit), between the other stations' writes, which succeed, as they go
    // on in the console: it is told once, and the connection stays open, so
    // that none of the other writes is lost, neither right after the failure
    // nor once a reopen would have come.
    void alwaysFailingWrite_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void alwaysFailingWrite()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(backend == TestDatabase::PostgreSQL
                            ? QStringLiteral("alter table event_log add constraint short_names "
                                             "check (length(event_param_name) < 100)")
                            : QStringLiteral("create trigger short_names before insert on "
                                             "event_log when length(new.event_param_name) >= 100 "
                                             "begin select raise(abort, 'too long'); end")));
        db.closeConnection();
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        const EventStation s = station(4, QStringLiteral("S4"));
        const EventStation other = station(5, QStringLiteral("S5"));
        sResponse entries;
        entries.items << item(QString(200, QLatin1Char('x')), 0);
        entries.items[0].when = t0;

        for (int round = 0; round < 5; ++round) {
            conn.logErrorLogEntries(s, entries);
            QVERIFY(!conn.isFailed());
            QVERIFY(conn.logEvent(DISCONNECT, &other, 0, nullptr) > 0);
            QTRY_VERIFY(!conn.isFailed());
            QVERIFY(conn.logEvent(CONNECT, &other, 0, nullptr) > 0);
        }
        QCOMPARE(errors.count(), 1);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=5")).toInt(),
            10);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=4")).toInt(), 0);
    }

    // Failures of different causes are each told once, with what failed and
    // the database's reason: an error-log entry refused for its length, then
    // every insert into the event log refused by something else, as a full
    // disk would, while the connection still answers. Fifty such writes tell
    // that second cause once; an event written in between does not end it,
    // ten minutes without its failure do.
    void eachCauseToldOnce_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void eachCauseToldOnce()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        const bool pg = backend == TestDatabase::PostgreSQL;
        QVERIFY(db.exec(pg ? QStringLiteral("alter table event_log add constraint short_names "
                                            "check (length(event_param_name) < 100)")
                           : QStringLiteral("create trigger short_names before insert on "
                                            "event_log when length(new.event_param_name) >= 100 "
                                            "begin select raise(abort, 'too long'); end")));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        // Whether error i tells of what failed, with the database's reason.
        const auto toldOf = [&](int i, const char* what, const char* reason) {
            const QStringList around = TDBConnection::tr("#ERROR_DB_STATEMENT_%1_%2#")
                                           .arg(TDBConnection::tr(what), QStringLiteral("\x01"))
                                           .split(QLatin1Char('\x01'));
            const QString text = errors.at(i).at(0).toString();
            return text.startsWith(around.at(0)) && text.endsWith(around.at(1)) &&
                   text.contains(QLatin1String(reason));
        };

        const EventStation s = station(4, QStringLiteral("S4"));
        const EventStation other = station(5, QStringLiteral("S5"));
        sResponse entries;
        entries.items << item(QString(200, QLatin1Char('x')), 0);
        entries.items[0].when = t0;
        conn.logErrorLogEntries(s, entries);
        QCOMPARE(errors.count(), 1);
        QVERIFY2(toldOf(0, "#DB_OP_WRITE_ERROR_LOG#", pg ? "short_names" : "too long"),
                 qPrintable(errors.at(0).at(0).toString()));

        // Every insert into the event log refused, with another reason.
        const QString refuseEvents =
            pg ? QStringLiteral("create trigger refuse_events before insert on event_log for "
                                "each row execute function refuse_events()")
               : QStringLiteral("create trigger refuse_events before insert on event_log begin "
                                "select raise(abort, 'no space left on device'); end");
        if (pg)
            QVERIFY(db.exec(QStringLiteral("create function refuse_events() returns trigger "
                                           "language plpgsql as $$ begin raise exception 'no "
                                           "space left on device'; end $$")));
        QVERIFY(db.exec(refuseEvents));
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(conn.logEvent(i % 2 ? CONNECT : DISCONNECT, &other, 0, nullptr), 0);
            QVERIFY(!conn.isFailed());
        }
        QCOMPARE(errors.count(), 2);
        QVERIFY2(toldOf(1, "#DB_OP_WRITE_EVENTS#", "no space left on device"),
                 qPrintable(errors.at(1).at(0).toString()));
        // An error-log entry of a fitting length now fails for the new cause
        // as well: a cause of its own, told.
        sResponse shortEntries = entries;
        shortEntries.items[0].text = QStringLiteral("short");
        conn.logErrorLogEntries(s, shortEntries);
        QCOMPARE(errors.count(), 3);
        QVERIFY(toldOf(2, "#DB_OP_WRITE_ERROR_LOG#", "no space left on device"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 0);

        // The space is back for a moment: an event is written, and the
        // same failure right after is still the cause told.
        QVERIFY(db.exec(QStringLiteral("drop trigger refuse_events") +
                        (pg ? QStringLiteral(" on event_log") : QString())));
        QVERIFY(conn.logEvent(DISCONNECT, &other, 0, nullptr) > 0);
        QVERIFY(db.exec(refuseEvents));
        QCOMPARE(conn.logEvent(CONNECT, &other, 0, nullptr), 0);
        QCOMPARE(errors.count(), 3);
        // Ten minutes after its last failure it is news again, once.
        causeClockMs += 10 * 60 * 1000;
        QCOMPARE(conn.logEvent(CONNECT, &other, 0, nullptr), 0);
        QCOMPARE(conn.logEvent(DISCONNECT, &other, 0, nullptr), 0);
        QCOMPARE(errors.count(), 4);
        QVERIFY(toldOf(3, "#DB_OP_WRITE_EVENTS#", "no space left on device"));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 1);
    }

    // One station's events refused for good by the database (a trigger),
    // with a reason that is the same for every row or one that names the
    // row, while another station's events are written between them: the
    // cause is told once in twenty writes, and every event of the other
    // station is stored. It is told again once it has not failed for ten
    // minutes, whatever was written meanwhile.
    void lastingCauseAmongSuccesses_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<bool>("namesRow");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "same reason") << false;
            TestDatabase::newRow(b, "reason names the row") << true;
        }
    }
    void lastingCauseAmongSuccesses()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, namesRow);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        if (backend == TestDatabase::PostgreSQL) {
            QVERIFY(db.exec(
                QStringLiteral("create function refuse_station() returns trigger language "
                               "plpgsql as $$ begin if new.comp_id = 4 then raise exception %1; "
                               "end if; return new; end $$")
                    .arg(namesRow ? QStringLiteral("'event % of station 4 refused', new.event_id")
                                  : QStringLiteral("'events of station 4 refused'"))));
            QVERIFY(db.exec(QStringLiteral("create trigger refuse_station before insert on "
                                           "event_log for each row execute function "
                                           "refuse_station()")));
        } else {
            // SQLite's raise takes a literal only: one per kind of event.
            QVERIFY(db.exec(
                namesRow ? QStringLiteral("create trigger refuse_station before insert on "
                                          "event_log when new.comp_id = 4 begin select case "
                                          "new.event_type_id when 0 then raise(abort, 'event "
                                          "of type 0 of station 4 refused') else raise(abort, "
                                          "'event of type 9 of station 4 refused') end; end")
                         : QStringLiteral("create trigger refuse_station before insert on "
                                          "event_log when new.comp_id = 4 begin select "
                                          "raise(abort, 'events of station 4 refused'); end")));
        }
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        const EventStation refused = station(4, QStringLiteral("S4"));
        const EventStation written = station(5, QStringLiteral("S5"));
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(conn.logEvent(i % 2 ? CONNECT : DISCONNECT, &refused, 0, nullptr), 0);
            QVERIFY(!conn.isFailed());
            QVERIFY(conn.logEvent(i % 2 ? CONNECT : DISCONNECT, &written, 0, nullptr) > 0);
            causeClockMs += 20 * 1000;
        }
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.at(0).at(0).toString().contains(QLatin1String("station 4 refused")),
                 qPrintable(errors.at(0).at(0).toString()));
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=5")).toInt(),
            20);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=4")).toInt(), 0);

        causeClockMs += 10 * 60 * 1000;
        QVERIFY(conn.logEvent(CONNECT, &written, 0, nullptr) > 0);
        QCOMPARE(conn.logEvent(CONNECT, &refused, 0, nullptr), 0);
        QCOMPARE(conn.logEvent(DISCONNECT, &refused, 0, nullptr), 0);
        QCOMPARE(errors.count(), 2);
    }

    // Texts from a station are stored and read back as they are, by the
    // console and by plain SQL alike; none of them changes a statement.
    void hostileTexts_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<bool>("batched");
        const QString cyrillic = QString::fromUtf8("Станция И'5");
        // U+2018 and U+2019: their UTF-8 forms hold the bytes 0x98 and 0x99.
        const QString typographic = QString::fromUtf8("Камера ‘Вход’");
        const QString quotes = QStringLiteral("it's '' \"x\" ]] [a]");
        const QString injection = QStringLiteral("'); delete from event_log; --");
        const QString backslashes = QStringLiteral("C:\\dir\\ \\' \\\\ %s %1 :state_id ?");
        const QString longText = QString(10000, QChar(0x0416)); // Ж, two bytes each
        const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        const QString surrogate = QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y");
        // Each also written back in one batch of the kept writes, whose texts
        // a backend may write otherwise.
        for (const bool batched : {false, true}) {
            const QString in = batched ? QStringLiteral(", in a batch") : QString();
            const auto row = [&](TestDatabase::Backend b, const char* name) -> QTestData& {
                return TestDatabase::newRow(b, qPrintable(QLatin1String(name) + in));
            };
            for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
                row(b, "Cyrillic") << cyrillic << cyrillic << batched;
                row(b, "typographic quotes") << typographic << typographic << batched;
                row(b, "quotes and brackets") << quotes << quotes << batched;
                row(b, "injection") << injection << injection << batched;
                row(b, "backslashes and markers") << backslashes << backslashes << batched;
                row(b, "10000 characters") << longText << longText << batched;
                // A NUL comes back as a replacement, never cuts the text.
                row(b, "NUL") << nul << QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b")
                              << batched;
                // What UTF-8 can carry of a lone surrogate.
                row(b, "invalid UTF-16")
                    << surrogate << QString::fromUtf8(surrogate.toUtf8()) << batched;
            }
        }
    }
    void hostileTexts()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(QString, text);
        QFETCH(QString, readBack);
        QFETCH(bool, batched);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(batched ? 0 : OwnWriteWaitMs);
        QVERIFY(conn.open());

        EventStation s = station(6, text);
        s.parameters[16] = parameter(16, {item(text, 3)});
        int stateId = 0;
        {
            std::optional<StatementLockHolder> holder;
            if (batched) {
                // The writer waits with a write of its own; the three
                // follow it in one batch.
                holder.emplace();
                const EventStation other = station(7, QStringLiteral("other"));
                conn.logEvent(DISCONNECT, &other, 0, nullptr);
            }
            QVERIFY(conn.logEvent(DIAG_REQUEST, &s, 16, &stateId) != 0);
            QVERIFY(conn.logEvent(ALARM, &s, 16, nullptr) != 0);
            sResponse entries;
            entries.items << item(text, 0);
            entries.items[0].when = t0;
            conn.logErrorLogEntries(s, entries);
        }
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        QVERIFY(!conn.isFailed());

        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_name, event_param_name, event_type_id from "
                                      "event_log where comp_id = 6 order by event_id")));
        QStringList kinds;
        while (q.next()) {
            QCOMPARE(q.value(0).toString(), readBack);
            if (q.value(2).toInt() != DIAG_REQUEST)
                QCOMPARE(q.value(1).toString(), readBack);
            kinds << q.value(2).toString();
        }
        q.finish();
        QCOMPARE(kinds,
                 (QStringList{QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("10")}));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 2);
        QCOMPARE(db.scalar(QStringLiteral("select state_param_name from state_log where "
                                          "state_id=?"),
                           {stateId})
                     .toString(),
                 readBack);

        EventLogFilter everything;
        everything.mode = 2;
        everything.maxEvents = 10;
        TDBConnection::setLogFilter(everything);
        std::vector<sEventRecord> page;
        conn.loadEventLog(&page, true, 6);
        QCOMPARE(page.size(), std::size_t(3));
        for (const sEventRecord& r : page) {
            QCOMPARE(r.comp_name, readBack);
            if (r.event_type_id != DIAG_REQUEST)
                QCOMPARE(r.event_param_name, readBack);
        }
        TQueryResponses snapshot;
        conn.loadStateParameters(stateId, &snapshot);
        QCOMPARE(snapshot[16].items.value(0).text, readBack);
    }

    // The writers on a real station object take its id, name and parameters.
    void fromStationObject_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void fromStationObject()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        TConnection st(0);
        st.setComputerId(12);
        st.setNameAndDescription(QStringLiteral("Object"), QString());
        st.setParameterItems(4, {item(QStringLiteral("cpu"), 33)});
        int stateId = 0;
        const int id = conn.logEvent(DISCONNECT, &st, 4, &stateId, EventDating::Now);
        QVERIFY(id > 0);
        QCOMPARE(db.scalar(QStringLiteral("select comp_name from event_log where comp_id=12 and "
                                          "event_param_value=33"))
                     .toString(),
                 QStringLiteral("Object"));
        QCOMPARE(conn.logEvents(ALARM, static_cast<TConnection*>(nullptr), {4}, &stateId,
                                EventDating::Now)
                     .size(),
                 size_t(0));
    }

    // An event that a poll's answers bring is dated with that poll, by the
    // clock: in the hour that the autumn clock change repeats the poll's
    // stamp runs ahead of the clock (stamps only grow), the event's date
    // does not. Runs in Europe/Berlin.
    void eventDateInTheRepeatedHour_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void eventDateInTheRepeatedHour()
    {
        QFETCH(TestDatabase::Backend, backend);
        auto utc = [](int h, int m, int sec) {
            return QDateTime(QDate(2026, 10, 25), QTime(h, m, sec), Qt::UTC).toLocalTime();
        };
        QCOMPARE(utc(0, 30, 0).toString(QStringLiteral("hh:mm t")), QStringLiteral("02:30 CEST"));
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());

        // The login's poll at 02:59:59 summer time, the next one 40 minutes
        // after the clocks went back, at 02:40 winter time.
        static QList<QDateTime> readings;
        static int reads;
        readings = {utc(0, 59, 59), utc(1, 40, 0)};
        reads = 0;
        TConnection::setPollClockForTests(
            [] { return readings.value(qMin(reads++, readings.size() - 1)); });
        struct Restore
        {
            ~Restore() { TConnection::setPollClockForTests(nullptr); }
        } restore;

        StationPeer peer;
        QVERIFY(peer.listen());
        std::atomic<int> batches{0};
        TConnection st(0);
        st.setComputerId(7);
        st.setNameAndDescription(QStringLiteral("S7"), QString());
        st.setConnectionParams(QStringLiteral("127.0.0.1"), peer.port(), QStringLiteral("admin"),
                               QString());
        st.setMonitored(true);
        st.setQueryArguments(RegisteredStation::defaultArguments());
        QObject::connect(
            &st, &TConnection::readyBatchResponse, &st,
            [&](int, const TQueryResponses&, bool complete, TResponseSet) {
                if (complete)
                    ++batches;
            },
            Qt::DirectConnection);
        st.connectToStation(false);
        QTRY_COMPARE_WITH_TIMEOUT(batches.load(), 1, 10000);
        st.poll();
        st.sendPending(AwaitingResponse);
        QTRY_COMPARE_WITH_TIMEOUT(batches.load(), 2, 10000);
        QCOMPARE(peer.currentStamp(), QStringLiteral("20261025_025959001"));

        int stateId = 0;
        const int id = conn.logEvent(DIAG_REQUEST, &st, 0, &stateId, EventDating::ByLastPoll);
        QVERIFY(id > 0);
        QVERIFY(stateId > 0);
        QCOMPARE(
            db.scalar(QStringLiteral("select event_date from event_log where event_id=?"), {id})
                .toDateTime()
                .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
            QStringLiteral("25.10.2026 02:40:00"));

        // A connection of the same station carries the same kind of snapshot
        // but is dated when it is written.
        stateId = 0;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const int connect = conn.logEvent(CONNECT, &st, 0, &stateId, EventDating::Now);
        QVERIFY(connect > id);
        QVERIFY(stateId > 0);
        const QDateTime connected =
            db.scalar(QStringLiteral("select event_date from event_log where event_id=?"),
                      {connect})
                .toDateTime();
        QVERIFY2(connected >= before && connected <= QDateTime::currentDateTime(),
                 qPrintable(connected.toString(Qt::ISODate)));
    }

    // A database that is not there from the start: the events are kept with
    // their moments and snapshots, and written in the backend's own form once
    // it opens, after what it holds (state ids above the stored ones). A
    // stopped database keeps nothing.
    void keptUntilOpened()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QStringLiteral(
            "insert into state_log (state_id, comp_id, state_param_fn, state_param_number, "
            "state_param_name, state_param_value, state_param_alarm) values (7, 1, 4, 0, 'x', 1, "
            "0)")));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        EventStation s = station(1, QStringLiteral("S"));
        s.parameters[4] = parameter(4, {item(QStringLiteral("load"), 95)}, AlarmActive);
        s.parameters[6] = parameter(6, {item(QStringLiteral("t"), 80)}, AlarmActive);
        int stateId = 0;
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QCOMPARE(conn.logEvent(CONNECT, &s, 0, &stateId), TDBConnection::keptEventId);
        QVERIFY(stateId != 0);
        QCOMPARE(conn.logEvents(ALARM, &s, {4, 6}, &stateId), (std::vector<int>{0, 0}));
        EventStation other = station(2, QStringLiteral("T"));
        QCOMPARE(conn.logEvent(DISCONNECT, &other, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(conn.keptEvents(), 4);
        // Written later than they happened: their dates are their moments.
        const QDateTime happened = QDateTime::currentDateTime();
        QVERIFY(conn.open());
        QTRY_COMPARE(conn.keptEvents(), 0);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select event_type_id, event_param_fn, state_id, comp_id, "
                                      "event_date from event_log order by event_id")));
        QStringList rows;
        std::set<int> stateIds;
        while (q.next()) {
            rows << QStringLiteral("%1/%2/%3")
                        .arg(q.value(0).toInt())
                        .arg(q.value(1).toInt())
                        .arg(q.value(3).toInt());
            const QDateTime date = q.value(4).toDateTime();
            QVERIFY2(date >= before && date <= happened, qPrintable(date.toString(Qt::ISODate)));
            if (q.value(0).toInt() != DISCONNECT)
                stateIds.insert(q.value(2).toInt());
        }
        QCOMPARE(rows, (QStringList{QStringLiteral("0/0/1"), QStringLiteral("5/4/1"),
                                    QStringLiteral("5/6/1"), QStringLiteral("9/0/2")}));
        // One snapshot shared by the connection and its alarms, above the
        // stored one, with the station's answers of that moment.
        QCOMPARE(int(stateIds.size()), 1);
        const int snapshot = *stateIds.begin();
        QVERIFY(snapshot > 7);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log where state_id = ?"),
                           {snapshot})
                     .toInt(),
                 2);

        conn.stop();
        stateId = 0;
        QCOMPARE(conn.logEvent(CONNECT, &s, 0, &stateId), 0);
        QVERIFY(conn.logEvents(ALARM, &s, {4}, &stateId).empty());
        QCOMPARE(conn.keptEvents(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 4);
    }

    // A write that PostgreSQL refuses for a reason that passes (its SQLSTATE:
    // a serialization failure, a deadlock, a full disk, an operator's
    // cancel, a connection class) is kept and written once the refusal has
    // ended, in order and dated when it happened; one refused for its own
    // content is told and dropped.
    void refusedBySqlState_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("kept");
        QTest::newRow("serialization failure") << QStringLiteral("40001") << true;
        QTest::newRow("deadlock") << QStringLiteral("40P01") << true;
        QTest::newRow("disk full") << QStringLiteral("53100") << true;
        QTest::newRow("cancelled by the operator") << QStringLiteral("57014") << true;
        QTest::newRow("connection failure") << QStringLiteral("08006") << true;
        QTest::newRow("check violation") << QStringLiteral("23514") << false;
        QTest::newRow("raised by a trigger") << QStringLiteral("P0001") << false;
        QTest::newRow("value too long") << QStringLiteral("22001") << false;
    }
    void refusedBySqlState()
    {
        QFETCH(QString, state);
        QFETCH(bool, kept);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QStringLiteral("create function refuse_events() returns trigger language "
                                       "plpgsql as $$ begin raise exception 'refused' using "
                                       "errcode = '%1'; end $$")
                            .arg(state)));
        QVERIFY(db.exec(QStringLiteral("create trigger refuse_events before insert on event_log "
                                       "for each row execute function refuse_events()")));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        const EventStation s = station(3, QStringLiteral("S3"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const int expected = kept ? TDBConnection::keptEventId : 0;
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), expected);
        QCOMPARE(conn.logEvent(CONNECT, &s, 0, nullptr), expected);
        QCOMPARE(conn.keptEvents(), kept ? 2 : 0);
        QVERIFY(!conn.isFailed());
        // A refusal of the write's content is told once; a kept write tells
        // nothing: it is written later.
        QCOMPARE(errors.count(), kept ? 0 : 1);
        const QDateTime happened = QDateTime::currentDateTime();

        // The checker writes what is kept once the database takes it.
        QVERIFY(db.exec(QStringLiteral("drop trigger refuse_events on event_log")));
        QTRY_COMPARE(conn.keptEvents(), 0);
        QVERIFY(conn.logEvent(DISCONNECT, &s, 0, nullptr) > 0);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select event_type_id, event_date from event_log "
                                      "order by event_id")));
        QList<int> types;
        while (q.next()) {
            types << q.value(0).toInt();
            if (types.size() < 3 && kept) {
                const QDateTime date = q.value(1).toDateTime();
                QVERIFY2(date >= before && date <= happened, qPrintable(date.toString()));
            }
        }
        QCOMPARE(types,
                 kept ? (QList<int>{DISCONNECT, CONNECT, DISCONNECT}) : (QList<int>{DISCONNECT}));
        QCOMPARE(errors.count(), kept ? 0 : 1);
    }

    // A COMMIT that the server refuses (a deferred trigger raising a
    // serialization failure at every second COMMIT) is a failed write that
    // passes: each event is written again, once, in order.
    void refusedCommit()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QStringLiteral("create sequence commit_attempts")));
        QVERIFY(db.exec(QStringLiteral(
            "create function refuse_commit() returns trigger language plpgsql as $$ begin if "
            "nextval('commit_attempts') % 2 = 1 then raise exception 'refused' using errcode = "
            "'40001'; end if; return null; end $$")));
        QVERIFY(db.exec(QStringLiteral("create constraint trigger refuse_commit after insert on "
                                       "event_log deferrable initially deferred for each row "
                                       "execute function refuse_commit()")));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        const EventStation s = station(3, QStringLiteral("S3"));
        const QList<int> types{DISCONNECT, CONNECT, DISCONNECT, CONNECT};
        for (int type : types) {
            const int id = conn.logEvent(type, &s, 0, nullptr);
            QVERIFY2(id == TDBConnection::keptEventId, qPrintable(QString::number(id)));
            QTRY_COMPARE(conn.keptEvents(), 0);
        }
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select event_type_id from event_log order by event_id")));
        QList<int> stored;
        while (q.next())
            stored << q.value(0).toInt();
        QCOMPARE(stored, types);
    }

    // A COMMIT without an answer (a deferred trigger that sleeps at COMMIT
    // until the watchdog gives the connection up) is looked up on the next
    // connection: committed by the server meanwhile, it is not written
    // again; ended by the server, it is. A batch of the write-back is looked
    // up as one. Every event is stored once.
    void commitWithoutAnswer_data()
    {
        QTest::addColumn<bool>("endTheSession");
        QTest::addColumn<bool>("batch");
        QTest::newRow("committed after all") << false << false;
        QTest::newRow("session ended before it committed") << true << false;
        QTest::newRow("batch committed after all") << false << true;
        QTest::newRow("batch's session ended before it committed") << true << true;
    }
    void commitWithoutAnswer()
    {
        QFETCH(bool, endTheSession);
        QFETCH(bool, batch);
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        QVERIFY(db.exec(QStringLiteral("create sequence commit_attempts")));
        // With a batch, the second row committed is the batch's first.
        QVERIFY(db.exec(
            QStringLiteral(
                "create function slow_commit() returns trigger language plpgsql as $$ begin if "
                "nextval('commit_attempts') = %2 then perform pg_sleep(%1); end if; return null; "
                "end $$")
                .arg(endTheSession ? 60 : 4)
                .arg(batch ? 2 : 1)));
        QVERIFY(db.exec(QStringLiteral("create constraint trigger slow_commit after insert on "
                                       "event_log deferrable initially deferred for each row "
                                       "execute function slow_commit()")));
        TDBConnection conn(db.settings());
        conn.setBackgroundStallForTests(1000);
        QVERIFY(conn.open());
        const EventStation s = station(3, QStringLiteral("S3"));
        int events = 1;
        if (batch) {
            conn.setSubmitWaitForTests(0);
            events = 20;
            StatementLockHolder holder;
            for (int i = 0; i < events; ++i)
                conn.logEvent(DISCONNECT, &s, 0, nullptr);
        } else {
            QCOMPARE(conn.logEvent(ALARM, &s, 4, nullptr), TDBConnection::keptEventId);
        }
        const auto sessions = [&](const char* where) {
            return db
                .scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                       "current_database() and pid <> pg_backend_pid() and %1")
                            .arg(QLatin1String(where)))
                .toInt();
        };
        // Given up and opened again while the first session still sleeps.
        QTRY_VERIFY_WITH_TIMEOUT(sessions("wait_event = 'PgSleep'") == 1 &&
                                     sessions("backend_type = 'client backend'") >= 2,
                                 OwnWriteWaitMs);
        if (endTheSession)
            QVERIFY(db.exec(QStringLiteral(
                "select pg_terminate_backend(pid) from pg_stat_activity where datname = "
                "current_database() and wait_event = 'PgSleep'")));
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(sessions("wait_event = 'PgSleep'"), 0, OwnWriteWaitMs);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), events);
    }

    // A station deleted while its thread goes on writing its events, the
    // writer busy with them: once the deletion is done nothing of the
    // station is written but its deletion's event, not even a write that
    // was on its way to the statement lock when the deletion ran.
    void deletionWhileItsStationWrites_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void deletionWhileItsStationWrites()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        for (int round = 0; round < 8; ++round) {
            const int compId = 100 + round;
            const EventStation doomed = station(compId, QStringLiteral("D%1").arg(round));
            std::atomic<bool> go{true};
            std::atomic<int> submitted{0};
            std::thread writer([&] {
                for (int n = 0; go; ++n) {
                    conn.logEvent(n % 2 ? CONNECT : DISCONNECT, &doomed, 0, nullptr);
                    ++submitted;
                }
            });
            struct Join
            {
                std::atomic<bool>& go;
                std::thread& t;
                ~Join()
                {
                    go = false;
                    t.join();
                }
            } join{go, writer};
            QTRY_VERIFY_WITH_TIMEOUT(submitted > 5, OwnWriteWaitMs);
            TConnection gone(0);
            gone.setComputerId(compId);
            // Refused while its kept events wait; done in a gap between them.
            QTRY_VERIFY_WITH_TIMEOUT(conn.deleteComputer(&gone), OwnWriteWaitMs);
            conn.logEvent(DEL_COMP, &doomed, 0, nullptr);
            const int after = submitted;
            QTRY_VERIFY_WITH_TIMEOUT(submitted > after + 5, OwnWriteWaitMs);
            go = false;
            QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? "
                                     "order by event_id"));
            q.addBindValue(compId);
            QVERIFY(q.exec());
            QList<int> stored;
            while (q.next())
                stored << q.value(0).toInt();
            QCOMPARE(stored, QList<int>{DEL_COMP});
        }
    }

    // After a passing refusal the GUI thread stops waiting on the database;
    // a later refusal of a write's own content shows the database answering
    // again, and the GUI thread waits on it as usual, though nothing is
    // written.
    void contentRefusalEndsTheWait()
    {
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        const auto refuseWith = [&](const char* state) {
            return db.exec(QStringLiteral("create or replace function refuse_events() returns "
                                          "trigger language plpgsql as $$ begin raise exception "
                                          "'refused' using errcode = '%1'; end $$")
                               .arg(QLatin1String(state)));
        };
        QVERIFY(refuseWith("40P01"));
        QVERIFY(db.exec(QStringLiteral("create trigger refuse_events before insert on event_log "
                                       "for each row execute function refuse_events()")));
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        const EventStation s = station(1, QStringLiteral("S"));
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        QVERIFY(conn.guiThreadMustNotWait());
        // The checker's next attempt is refused for the write itself: dropped.
        QVERIFY(refuseWith("P0001"));
        QTRY_COMPARE(conn.keptEvents(), 0);
        QVERIFY(!conn.guiThreadMustNotWait());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 0);
    }

    // Events still kept when the connection closes (the console's end) are
    // written before it closes, while the database takes them: kept before
    // the first open, or after a write that the database refused for a
    // while (when the GUI thread no longer waits for it).
    void keptWrittenAtClose_data()
    {
        QTest::addColumn<bool>("refusedFirst");
        QTest::newRow("kept before the open") << false;
        QTest::newRow("kept after a refused write") << true;
    }
    void keptWrittenAtClose()
    {
        QFETCH(bool, refusedFirst);
        TestDatabase db(refusedFirst ? TestDatabase::PostgreSQL : TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        {
            TDBConnection conn(db.settings());
            conn.setSubmitWaitForTests(OwnWriteWaitMs);
            const EventStation s = station(1, QStringLiteral("S"));
            if (refusedFirst) {
                QVERIFY(conn.open());
                QVERIFY(db.exec(QStringLiteral(
                    "create function refuse_events() returns trigger language plpgsql as $$ "
                    "begin raise exception 'refused' using errcode = '40P01'; end $$")));
                QVERIFY(db.exec(QStringLiteral("create trigger refuse_events before insert on "
                                               "event_log for each row execute function "
                                               "refuse_events()")));
            }
            QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
            QCOMPARE(conn.logEvent(SESSION_END, nullptr, 0, nullptr), TDBConnection::keptEventId);
            if (refusedFirst) {
                QVERIFY(conn.guiThreadMustNotWait());
                QVERIFY(db.exec(QStringLiteral("drop trigger refuse_events on event_log")));
            } else {
                QVERIFY(conn.open());
            }
            // Closed at once: the checker has had no round to write them.
        }
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 2);
    }

    // A thread that hands in a write while another write is ahead of it (a
    // backlog written back, or another station's write under way) goes on
    // at once: its write is kept and written in turn, and the views read the
    // log again once it is stored. Only a write with nothing ahead of it is
    // waited for. The writer is held up here by the statement lock.
    void noWaitBehindOtherWrites_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void noWaitBehindOtherWrites()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        QSignalSpy back(&conn, &TDBConnection::databaseBack);
        StatementLockHolder holder;
        const EventStation first = station(1, QStringLiteral("A"));
        const EventStation second = station(2, QStringLiteral("B"));
        std::atomic<int> firstId{0};
        std::thread ahead([&] { firstId = conn.logEvent(CONNECT, &first, 0, nullptr); });
        struct Join
        {
            StatementLockHolder& holder;
            std::thread& t;
            ~Join()
            {
                holder.release();
                if (t.joinable())
                    t.join();
            }
        } join{holder, ahead};
        QTRY_COMPARE(conn.keptEvents(), 1);
        // Waiting for its write here would last until the lock is given up.
        QCOMPARE(conn.logEvent(DISCONNECT, &second, 0, nullptr), TDBConnection::keptEventId);
        QCOMPARE(conn.logEvents(ALARM, &second, {4, 6}, nullptr), (std::vector<int>{0, 0}));
        holder.release();
        ahead.join();
        QVERIFY(firstId > 0);
        QTRY_COMPARE(conn.keptEvents(), 0);
        QTRY_VERIFY(back.count() >= 1);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = 2")).toInt(),
            3);
    }

    // Each station's events are stored in date order by id, also an event
    // dated by its poll that is handed in after a newer one of the same
    // station: one still waiting in the queue is passed (other stations'
    // writes keep their order); behind one already written it is dated at
    // that one's date, never before it.
    void stationOrderByDate_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("newerWritten");
        for (const bool written : {false, true}) {
            TestDatabase::newRow(TestDatabase::SQLite,
                                 written ? "newer one written" : "newer one waiting")
                << written;
            TestDatabase::newRow(TestDatabase::PostgreSQL,
                                 written ? "newer one written" : "newer one waiting")
                << written;
        }
    }
    void stationOrderByDate()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, newerWritten);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        // Within a poll of the newer one, as a poll's answers are.
        const QDateTime poll = QDateTime::currentDateTime().addSecs(-10);
        EventStation polled = station(1, QStringLiteral("S"));
        polled.lastPollTimeText = poll.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        polled.parameters[4] = parameter(4, {item(QStringLiteral("load"), 95)}, AlarmActive);
        polled.parameters[6] = parameter(6, {item(QStringLiteral("t"), 80)}, AlarmActive);
        const EventStation now = station(1, QStringLiteral("S"));
        const EventStation other = station(2, QStringLiteral("T"));
        std::optional<StatementLockHolder> holder;
        if (!newerWritten) {
            // Nothing waits for a writer that cannot write.
            conn.setSubmitWaitForTests(0);
            holder.emplace();
        }
        // An answer outside the poll count, dated when it arrives.
        const int newer = conn.logEvent(DISCONNECT, &now, 0, nullptr);
        QCOMPARE(newer > 0, newerWritten);
        conn.logEvent(DISCONNECT, &other, 0, nullptr);
        // The poll's alarms, with its snapshot: dated by the poll.
        int stateId = 0;
        conn.logEvents(ALARM, &polled, {4, 6}, &stateId);
        QVERIFY(stateId != 0);
        holder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);

        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_id, event_type_id, event_date from event_log "
                                      "order by event_id")));
        QStringList station1;
        QList<int> stations;
        QDateTime last;
        while (q.next()) {
            stations << q.value(0).toInt();
            if (q.value(0).toInt() != 1)
                continue;
            const QDateTime date = q.value(2).toDateTime();
            QVERIFY2(!last.isValid() || date >= last,
                     qPrintable(date.toString(Qt::ISODateWithMs) + QLatin1String(" after ") +
                                last.toString(Qt::ISODateWithMs)));
            last = date;
            station1 << QString::number(q.value(1).toInt());
        }
        q.finish();
        if (newerWritten) {
            QCOMPARE(station1,
                     (QStringList{QStringLiteral("9"), QStringLiteral("5"), QStringLiteral("5")}));
            QCOMPARE(stations, (QList<int>{1, 2, 1, 1}));
        } else {
            // The poll's alarms keep their own date.
            QCOMPARE(station1,
                     (QStringList{QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("9")}));
            QCOMPARE(stations, (QList<int>{1, 1, 1, 2}));
            QCOMPARE(db.scalar(QStringLiteral("select min(event_date) from event_log"))
                         .toDateTime()
                         .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                     polled.lastPollTimeText);
        }
    }

    // The dates of a station's rows in the order of their ids, in whole
    // seconds as they are stored; and the types in the readers' order (date,
    // then id).
    static QStringList datesById(TestDatabase& db, int compId)
    {
        QStringList dates;
        QSqlQuery q(db.connection());
        q.prepare(QStringLiteral("select event_date from event_log where comp_id = ? order by "
                                 "event_id"));
        q.addBindValue(compId);
        if (!q.exec())
            return {QStringLiteral("failed")};
        while (q.next())
            dates << q.value(0).toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return dates;
    }
    static QString second(const QDateTime& d)
    {
        return d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    static QList<int> typesByDate(TestDatabase& db, int compId)
    {
        QList<int> types;
        QSqlQuery q(db.connection());
        q.prepare(QStringLiteral("select event_type_id from event_log where comp_id = ? order by "
                                 "event_date, event_id"));
        q.addBindValue(compId);
        if (q.exec())
            while (q.next())
                types << q.value(0).toInt();
        return types;
    }

    // After a newer event of its station was written, an event is dated at
    // that one's date only when it is at most one poll older (its poll's
    // answers handed in late); one that is older still (the clock was set
    // back) keeps its own date, and the readers' order places it.
    void redatingWithinOnePoll_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void redatingWithinOnePoll()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        const QDateTime now = QDateTime::currentDateTime();
        const auto at = [](const QDateTime& when) {
            EventStation s = station(1, QStringLiteral("S"));
            s.when = when;
            return s;
        };
        // The station's newest event, two minutes ahead.
        const EventStation ahead = at(now.addSecs(120));
        QVERIFY(conn.logEvent(DISCONNECT, &ahead, 0, nullptr) > 0);
        // Three events 1.1 s apart after the clock went back.
        for (int i = 0; i < 3; ++i) {
            const EventStation later = at(now.addMSecs(1100 * i));
            QVERIFY(conn.logEvent(CONNECT, &later, 0, nullptr) > 0);
        }
        // One 10 s older than the newest.
        const EventStation late = at(now.addSecs(110));
        QVERIFY(conn.logEvent(AUTH_FAIL, &late, 0, nullptr) > 0);
        QCOMPARE(datesById(db, 1),
                 (QStringList{second(now.addSecs(120)), second(now), second(now.addMSecs(1100)),
                              second(now.addMSecs(2200)), second(now.addSecs(120))}));
        QCOMPARE(typesByDate(db, 1),
                 (QList<int>{CONNECT, CONNECT, CONNECT, DISCONNECT, AUTH_FAIL}));
    }

    // An answer's own event time places its event in the queue as it dates
    // its row: before the station's newer-dated events still waiting, and,
    // behind a newer one already written, at that one's date.
    void answerTimePlacesTheEvent_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("newerWritten");
        for (const bool written : {false, true}) {
            TestDatabase::newRow(TestDatabase::SQLite,
                                 written ? "newer one written" : "newer one waiting")
                << written;
            TestDatabase::newRow(TestDatabase::PostgreSQL,
                                 written ? "newer one written" : "newer one waiting")
                << written;
        }
    }
    void answerTimePlacesTheEvent()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, newerWritten);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QVERIFY(conn.open());
        const QDateTime now = QDateTime::currentDateTime();
        EventStation answered = station(1, QStringLiteral("S"));
        answered.parameters[4] =
            parameter(4, {item(QStringLiteral("load"), 95, now.addSecs(-5))}, AlarmActive);
        const EventStation plain = station(1, QStringLiteral("S"));
        std::optional<StatementLockHolder> holder;
        if (!newerWritten) {
            conn.setSubmitWaitForTests(0);
            holder.emplace();
        }
        QCOMPARE(conn.logEvent(DISCONNECT, &plain, 0, nullptr) > 0, newerWritten);
        int stateId = 0;
        conn.logEvent(ALARM, &answered, 4, &stateId);
        holder.reset();
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        const QStringList dates = datesById(db, 1);
        QCOMPARE(dates.size(), 2);
        QVERIFY2(dates.at(0) <= dates.at(1), qPrintable(dates.join(QLatin1String(", "))));
        if (newerWritten) {
            QCOMPARE(typesByDate(db, 1), (QList<int>{DISCONNECT, ALARM}));
        } else {
            QCOMPARE(typesByDate(db, 1), (QList<int>{ALARM, DISCONNECT}));
            QCOMPARE(dates.at(0), second(now.addSecs(-5)));
        }
    }

    // A backlog of kept writes of several stations (single events, alarms
    // with their alarm rows, sets with snapshots, error-log entries) is
    // written in batches, far fewer transactions than writes (PostgreSQL:
    // counted by a trigger), and stored as written one by one: each
    // station's events in order, every snapshot and alarm row in place.
    void backlogWrittenInBatches_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void backlogWrittenInBatches()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        const bool postgres = backend == TestDatabase::PostgreSQL;
        if (postgres) {
            QVERIFY(db.exec(QStringLiteral("create table write_txids (txid bigint)")));
            QVERIFY(db.exec(QStringLiteral(
                "create function note_txid() returns trigger language plpgsql as $$ begin insert "
                "into write_txids values (txid_current()); return null; end $$")));
            QVERIFY(db.exec(QStringLiteral("create trigger note_txid after insert on event_log "
                                           "for each row execute function note_txid()")));
        }
        for (int id = 1; id <= 3; ++id)
            QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id, comp_param_fn, "
                                           "comp_param_alarm) values (?, 4, 0)"),
                            {id}));
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        conn.setSubmitWaitForTests(0);
        int writes = 0;
        {
            StatementLockHolder holder;
            for (int round = 0; round < 40; ++round) {
                for (int id = 1; id <= 3; ++id) {
                    EventStation s = station(id, QStringLiteral("S%1").arg(id));
                    s.parameters[4] = parameter(4, {item(QStringLiteral("load"), 95)},
                                                round % 2 == 0 ? AlarmActive : AlarmNormal);
                    conn.logEvent(DISCONNECT, &s, 0, nullptr);
                    int stateId = 0;
                    conn.logEvent(round % 2 == 0 ? ALARM : RESET_ALARM, &s, 4, &stateId);
                    stateId = 0;
                    conn.logEvents(DIAG_REQUEST, &s, {4}, &stateId);
                    sResponse entries =
                        parameter(CodeErrorLog, {item(QStringLiteral("line %1").arg(round), 0)});
                    entries.items.first().when = QDateTime::currentDateTime();
                    conn.logErrorLogEntries(s, entries);
                    writes += 4;
                }
            }
            QVERIFY(conn.keptEvents() >= writes - 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), writes);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from state_log")).toInt(), 3 * 40);
        for (int id = 1; id <= 3; ++id) {
            // In the order in which they were handed in.
            QSqlQuery q(db.connection());
            q.prepare(QStringLiteral(
                "select event_type_id from event_log where comp_id = ? order by event_id"));
            q.addBindValue(id);
            QVERIFY(q.exec());
            QList<int> types;
            while (q.next())
                types << q.value(0).toInt();
            QCOMPARE(types.size(), 4 * 40);
            for (int round = 0; round < 40; ++round)
                QCOMPARE(types.mid(4 * round, 4),
                         (QList<int>{DISCONNECT, round % 2 == 0 ? ALARM : RESET_ALARM, DIAG_REQUEST,
                                     ERROR_LOG}));
            // The last alarm row is the last write's: a reset.
            QCOMPARE(db.scalar(QStringLiteral("select comp_param_alarm from computer_alarms where "
                                              "comp_id = ? and comp_param_fn = 4"),
                               {id})
                         .toInt(),
                     int(AlarmNormal));
        }
        if (postgres) {
            const int transactions =
                db.scalar(QStringLiteral("select count(distinct txid) from write_txids")).toInt();
            QVERIFY2(transactions <= 4, qPrintable(QString::number(transactions)));
        }
    }

    // A batch of the write-back in which the database refuses one write:
    // for its content, the others are written one by one and it alone is
    // lost; for a passing reason, the batch is kept whole (none of it is
    // written meanwhile) and written later, every event once and in order.
    void batchRefusedForOneWrite_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<bool>("passing");
        TestDatabase::newRow(TestDatabase::SQLite, "for its content") << false;
        TestDatabase::newRow(TestDatabase::PostgreSQL, "for its content") << false;
        TestDatabase::newRow(TestDatabase::PostgreSQL, "for a passing reason") << true;
    }
    void batchRefusedForOneWrite()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, passing);
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        if (backend == TestDatabase::SQLite) {
            QVERIFY(db.exec(QStringLiteral("create trigger refuse_bad before insert on event_log "
                                           "when new.comp_name = 'BAD' begin select "
                                           "raise(abort, 'bad'); end")));
        } else {
            // Refused while the table refuse holds a row; each refusal counted.
            QVERIFY(db.exec(QStringLiteral("create table refuse (x integer)")));
            QVERIFY(db.exec(QStringLiteral("insert into refuse values (1)")));
            QVERIFY(db.exec(QStringLiteral("create sequence refusals")));
            QVERIFY(db.exec(
                QStringLiteral(
                    "create function refuse_bad() returns trigger language plpgsql as $$ begin if "
                    "new.comp_name = 'BAD' and exists (select 1 from refuse) then perform "
                    "nextval('refusals'); raise exception 'bad' using errcode = '%1'; end if; "
                    "return new; end $$")
                    .arg(passing ? QStringLiteral("40001") : QStringLiteral("22023"))));
            QVERIFY(db.exec(QStringLiteral("create trigger refuse_bad before insert on event_log "
                                           "for each row execute function refuse_bad()")));
        }
        TDBConnection conn(db.settings());
        QVERIFY(conn.open());
        conn.setSubmitWaitForTests(0);
        const EventStation good = station(1, QStringLiteral("GOOD"));
        const EventStation bad = station(2, QStringLiteral("BAD"));
        {
            StatementLockHolder holder;
            for (int i = 0; i < 20; ++i)
                conn.logEvent(DISCONNECT, i == 10 ? &bad : &good, 0, nullptr);
        }
        const auto written = [&] {
            return db.scalar(QStringLiteral("select count(*) from event_log")).toInt();
        };
        if (passing) {
            QTRY_VERIFY_WITH_TIMEOUT(
                db.scalar(QStringLiteral("select last_value from refusals")).toInt() >= 2,
                OwnWriteWaitMs);
            // The writer may have taken the first write alone before the
            // others came; of the batch nothing is written.
            QVERIFY2(written() <= 1, qPrintable(QString::number(written())));
            QVERIFY(conn.keptEvents() >= 19);
            QVERIFY(db.exec(QStringLiteral("delete from refuse")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(conn.keptEvents(), 0, OwnWriteWaitMs);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_id from event_log order by event_id")));
        QList<int> stations;
        while (q.next())
            stations << q.value(0).toInt();
        QList<int> expected;
        for (int i = 0; i < 20; ++i)
            if (passing || i != 10)
                expected << (i == 10 ? 2 : 1);
        QCOMPARE(stations, expected);
        // Written after all: not dropped as the batch's fault.
        QVERIFY(conn.logEvent(DISCONNECT, &good, 0, nullptr) != 0);
        QTRY_COMPARE_WITH_TIMEOUT(written(), expected.size() + 1, OwnWriteWaitMs);
    }

    // What is kept is bounded: beyond the bound events are dropped, and the
    // operator is told once, with how many, when the database is back. The
    // log records the drop as one system event (kind 15): how many, from the
    // first dropped event's date (the row's) to the last one's (its name).
    void keptEventsAreBounded()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        conn.setKeptLimit(3);
        EventStation s = station(1, QStringLiteral("S"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        const QDateTime firstDropped = QDateTime::currentDateTime();
        QCOMPARE(conn.logEvent(AUTH_FAIL, &s, 0, nullptr), 0);
        QVERIFY(conn.logEvents(ALARM, &s, {4, 6}, nullptr).empty());
        const QDateTime lastDropped = QDateTime::currentDateTime();
        QCOMPARE(conn.keptEvents(), 3);
        QCOMPARE(errors.count(), 0);

        QVERIFY(conn.open());
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(),
                 TDBConnection::tr("#DB_EVENTS_DROPPED_%1#", nullptr, 3));
        QTRY_COMPARE(conn.keptEvents(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where event_type_id = ?"),
                           {int(DISCONNECT)})
                     .toInt(),
                 3);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log")).toInt(), 4);
        QSqlQuery q(db.connection());
        QVERIFY(q.exec(QStringLiteral("select comp_id, event_param_value, event_date, "
                                      "event_param_name, event_processed from event_log where "
                                      "event_type_id = 15")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(q.value(1).toInt(), 3);
        const QDateTime from = q.value(2).toDateTime();
        const QDateTime until = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs);
        QVERIFY2(from >= firstDropped.addSecs(-1) && from <= lastDropped,
                 qPrintable(from.toString(Qt::ISODateWithMs)));
        QVERIFY2(until >= firstDropped && until <= lastDropped && until >= from,
                 qPrintable(q.value(3).toString()));
        QCOMPARE(q.value(4).toInt(), int(EventNeedsNoConfirmation));
        QVERIFY(!q.next());
        q.finish();
        // Told once: later writes tell nothing more.
        QVERIFY(conn.logEvent(DISCONNECT, &s, 0, nullptr) > 0);
        conn.writeKept();
        QCOMPARE(errors.count(), 1);
    }

    void droppedEventsCounted_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<QString>("told");
        const QString en = QStringLiteral("The database did not take events for too long: ");
        const QString ru = QStringLiteral("База данных слишком долго не принимала события: ");
        QTest::newRow("en: 1") << "en" << 1
                               << en + QStringLiteral(
                                           "1 event could not be kept and is not stored.");
        QTest::newRow("en: 2") << "en" << 2
                               << en + QStringLiteral(
                                           "2 events could not be kept and are not stored.");
        QTest::newRow("ru: 1") << "ru" << 1
                               << ru + QStringLiteral(
                                           "1 событие не удалось сохранить, оно не записано.");
        QTest::newRow("ru: 3") << "ru" << 3
                               << ru + QStringLiteral(
                                           "3 события не удалось сохранить, они не записаны.");
        QTest::newRow("ru: 5") << "ru" << 5
                               << ru + QStringLiteral(
                                           "5 событий не удалось сохранить, они не записаны.");
        QTest::newRow("ru: 21") << "ru" << 21
                                << ru + QStringLiteral(
                                            "21 событие не удалось сохранить, оно не записано.");
    }

    // The operator is told how many events were dropped as a person says it,
    // in the language shown: one event, two events, and Russian's three
    // forms.
    void droppedEventsCounted()
    {
        QFETCH(QString, language);
        QFETCH(int, dropped);
        QFETCH(QString, told);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/resources/languages/ocm_%1.qm").arg(language)));
        QCoreApplication::installTranslator(&translator);
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        conn.setSubmitWaitForTests(OwnWriteWaitMs);
        QSignalSpy errors(&conn, &TDBConnection::error);
        conn.setKeptLimit(1);
        EventStation s = station(1, QStringLiteral("S"));
        QCOMPARE(conn.logEvent(DISCONNECT, &s, 0, nullptr), TDBConnection::keptEventId);
        for (int i = 0; i < dropped; ++i)
            QCOMPARE(conn.logEvent(AUTH_FAIL, &s, 0, nullptr), 0);
        QVERIFY(conn.open());
        QTRY_COMPARE(errors.count(), 1);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(errors.at(0).at(0).toString(), told);
    }

    // A connection that was never open owes the database nothing: what it
    // kept (a session's start and end, say) is not told as unwritten at the
    // close.
    void neverOpenedOwesNothing()
    {
        DatabaseWarnings warnings;
        {
            QTemporaryDir home;
            DatabaseSettings settings;
            settings.driver = QStringLiteral("QSQLITE");
            settings.databaseName = home.filePath(QStringLiteral("missing/quorvane.db"));
            TDBConnection conn(settings);
            QVERIFY(!conn.open());
            QCOMPARE(conn.logEvent(SESSION_START, nullptr, 0, nullptr), TDBConnection::keptEventId);
            QCOMPARE(conn.logEvent(SESSION_END, nullptr, 0, nullptr), TDBConnection::keptEventId);
        }
        warnings.stop();
        QVERIFY2(warnings.texts().filter(QStringLiteral("not written")).isEmpty(),
                 qPrintable(warnings.texts().join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestEventWriting)
#include "test_eventwriting.moc"
