// Stored alarm states, confirmations and event cursors, on SQLite and on
// PostgreSQL.

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "tests/support/eventrows.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <chrono>
#include <future>
#include <thread>

namespace {

const int station = 3;

bool setAlarmRows(TestDatabase& db, const QMap<int, int>& states)
{
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (!db.exec(QStringLiteral("insert into computer_alarms (comp_id, comp_param_fn, "
                                    "comp_param_alarm) values (?, ?, ?)"),
                     {station, it.key(), it.value()}))
            return false;
    return true;
}

int alarmState(TestDatabase& db, int code)
{
    return db
        .scalar(QStringLiteral("select comp_param_alarm from computer_alarms where comp_id=? and "
                               "comp_param_fn=?"),
                {station, code})
        .toInt();
}

int processed(TestDatabase& db, int eventId)
{
    return db
        .scalar(QStringLiteral("select event_processed from event_log where event_id=?"), {eventId})
        .toInt();
}

QDateTime at(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 6, day), QTime(hour, minute, second));
}

EventRow alarm(int code, const QDateTime& when, int stateId = 0)
{
    EventRow e;
    e.type = 5;
    e.compId = station;
    e.code = code;
    e.date = when;
    e.processed = 0;
    e.stateId = stateId;
    return e;
}

EventRow reset(int code, const QDateTime& when)
{
    EventRow e;
    e.type = 6;
    e.compId = station;
    e.code = code;
    e.date = when;
    return e;
}

// Within a few seconds of the expected fall-back (the operation reads the
// clock itself).
bool near(const QDateTime& a, const QDateTime& b)
{
    return qAbs(a.secsTo(b)) <= 5;
}

} // namespace

class TestAlarmStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QString>(); }

    void alarmedParameters_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("codes");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "active") << 0 << QList<int>{4, 16};
            TestDatabase::newRow(b, "confirmed") << 1 << QList<int>{18};
            TestDatabase::newRow(b, "active or confirmed") << -1 << QList<int>{4, 16, 18};
            TestDatabase::newRow(b, "every row") << 7 << QList<int>{2, 4, 16, 18, 47};
        }
    }
    void alarmedParameters()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(int, mode);
        QUORVANE_OPEN_DATABASE(db, conn);
        QVERIFY(setAlarmRows(db, {{2, 0}, {4, 1}, {16, 1}, {18, 2}, {47, 0}}));
        QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id, comp_param_fn, "
                                       "comp_param_alarm) values (99, 4, 1)")));
        const std::set<int> got = conn.alarmedParameters(station, mode);
        QTEST(QList<int>(got.begin(), got.end()), "codes");
    }

    void loadAlarmState_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // The stored states reach the station; an open volume alarm brings the
    // items of its newest snapshot, a camera alarm reset since brings none,
    // and the event cursor is one second after the newest event.
    void loadAlarmState()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QVERIFY(setAlarmRows(db, {{4, 1}, {16, 1}, {18, 2}, {20, 0}}));
        // An older snapshot of the same volume alarm, then the newest one.
        QVERIFY(insertSnapshotItem(db, 10, station, 16, 0, QStringLiteral("C:"), 9, 1));
        QVERIFY(insertEvent(db, alarm(16, at(1, 9), 10)));
        for (int i : {2, 0, 1}) // written out of order; read in item order
            QVERIFY(insertSnapshotItem(db, 11, station, 16, i, QString::fromUtf8("Том %1").arg(i),
                                       10 + i, 1));
        QVERIFY(insertSnapshotItem(db, 11, station, 4, 0, QStringLiteral("cpu"), 99, 1));
        QVERIFY(insertEvent(db, alarm(16, at(1, 10), 11)));
        QVERIFY(insertSnapshotItem(db, 12, station, 18, 0, QStringLiteral("cam"), 2, 1));
        QVERIFY(insertEvent(db, alarm(18, at(1, 11), 12)));
        QVERIFY(insertEvent(db, reset(18, at(1, 12))));
        QVERIFY(insertEvent(db, alarm(4, at(2, 10, 0, 0))));

        TConnection s(0);
        s.setComputerId(station);
        conn.loadAlarmState(&s, true);
        QCOMPARE(s.parameter(4).state, int(AlarmActive));
        QVERIFY(s.parameter(4).items.isEmpty());
        QCOMPARE(s.parameter(18).state, int(AlarmConfirmed));
        QVERIFY(s.parameter(18).items.isEmpty());
        QVERIFY(!s.parameter(16).present);
        const QVector<sResponseItem> volumes = s.parameter(16).items;
        QCOMPARE(volumes.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(volumes[i].text, QString::fromUtf8("Том %1").arg(i));
            QCOMPARE(volumes[i].value, 10 + i);
        }
        QCOMPARE(s.parameter(20).state, int(AlarmNormal));
        QCOMPARE(s.lastEventTime, at(2, 10, 0, 1));
        QVERIFY(conn.alarmStateSnapshots(station, 18).empty());
    }

    void confirmComputerAlarms_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // Unconfirmed alarm events without a later reset become processed, and
    // every active alarm row of the station becomes confirmed; without such
    // events nothing changes.
    void confirmComputerAlarms()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QVERIFY(setAlarmRows(db, {{4, 1}, {6, 1}, {8, 0}}));
        const int closedAlarm = insertEvent(db, alarm(8, at(1, 9)));
        QVERIFY(insertEvent(db, reset(8, at(1, 10))));
        QVERIFY(conn.confirmComputerAlarms(station));
        QCOMPARE(alarmState(db, 4), 1);
        QCOMPARE(alarmState(db, 6), 1);
        QCOMPARE(processed(db, closedAlarm), 0);

        const int open4 = insertEvent(db, alarm(4, at(1, 11)));
        const int other = insertEvent(db, [] {
            EventRow e = alarm(4, at(1, 11));
            e.compId = station + 1;
            return e;
        }());
        QVERIFY(conn.confirmComputerAlarms(station));
        QCOMPARE(processed(db, open4), 1);
        QCOMPARE(processed(db, closedAlarm), 0);
        QCOMPARE(processed(db, other), 0);
        QCOMPARE(alarmState(db, 4), 2);
        QCOMPARE(alarmState(db, 6), 2); // no event of its own, confirmed all the same
        QCOMPARE(alarmState(db, 8), 0);
    }

    // On SQLite a confirmation reads before it writes: begun deferred, it
    // would be refused at once, without waiting, by another connection that
    // writes meanwhile (the cleaner). It waits for that writer instead.
    void confirmationWaitsForAnotherWriter()
    {
        const TestDatabase::Backend backend = TestDatabase::SQLite;
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(setAlarmRows(db, {{4, 1}}));
        const int open4 = insertEvent(db, alarm(4, at(1, 11)));

        std::promise<void> held;
        std::promise<void> go;
        std::future<void> goSignal = go.get_future();
        const QString file = db.settings().databaseName;
        std::thread writer([&] {
            {
                QSqlDatabase other =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
                other.setDatabaseName(file);
                if (other.open()) {
                    QSqlQuery q(other);
                    q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                    q.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, "
                                          "event_date) values (6, 99, '2024-06-01 12:00:00')"));
                    held.set_value();
                    // Held until the confirmation has begun to wait for it.
                    goSignal.wait_for(std::chrono::milliseconds(400));
                    q.exec(QStringLiteral("COMMIT"));
                } else {
                    held.set_value();
                }
                other.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        });
        held.get_future().wait();
        const bool confirmed = conn.confirmComputerAlarms(station);
        go.set_value();
        writer.join();
        QVERIFY(confirmed);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(processed(db, open4), 1);
        QCOMPARE(alarmState(db, 4), 2);
    }

    void confirmEvent_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // An alarm of the current episode confirms the episode and the state; one
    // from before the last reset is marked alone; a purged one gives false
    // without a report.
    void confirmEvent()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(setAlarmRows(db, {{4, 0}, {6, 1}}));
        const int old4 = insertEvent(db, alarm(4, at(1, 8)));
        QVERIFY(insertEvent(db, reset(4, at(1, 9))));
        const int current6 = insertEvent(db, alarm(6, at(1, 10)));
        const int later6 = insertEvent(db, alarm(6, at(1, 11)));
        const int current4 = insertEvent(db, alarm(4, at(1, 12)));

        QVERIFY(conn.confirmEvent(old4));
        QCOMPARE(processed(db, old4), 1);
        QCOMPARE(processed(db, current4), 0);
        QCOMPARE(alarmState(db, 4), 0);

        QVERIFY(conn.confirmEvent(current6));
        QCOMPARE(processed(db, current6), 1);
        QCOMPARE(processed(db, later6), 1);
        QCOMPARE(processed(db, current4), 0);
        QCOMPARE(alarmState(db, 6), 2);

        QVERIFY(!conn.confirmEvent(current4 + 100));
        QCOMPARE(errors.count(), 0);
        QVERIFY(!conn.isFailed());
        // The statement lock was released.
        QVERIFY(conn.isLastEventAlarm(station, 4));
        QVERIFY(!conn.isLastEventAlarm(station, 8));
        QVERIFY(insertEvent(db, reset(4, at(1, 13))));
        QVERIFY(!conn.isLastEventAlarm(station, 4));
    }

    void cursors_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // One second after the newest event and after the newest error-log entry
    // (newest by id, not by date); the oldest event of all; and the fall-backs
    // of a station without events and of an empty log.
    void cursors()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(near(conn.lastEventDate(station), now.addYears(-1)));
        QVERIFY(near(conn.lastErrorLogDate(station), now.addDays(-7)));
        QVERIFY(conn.oldestEventDate() && near(*conn.oldestEventDate(), now));

        EventRow e = reset(4, at(5, 10, 0, 0));
        QVERIFY(insertEvent(db, e));
        e.date = at(3, 7, 30);
        QVERIFY(insertEvent(db, e));
        EventRow log;
        log.type = 10;
        log.compId = station;
        log.date = at(4, 23, 59, 59);
        QVERIFY(insertEvent(db, log));
        log.date = at(4, 12, 0, 0); // written later, dated earlier
        QVERIFY(insertEvent(db, log));
        EventRow elsewhere = reset(4, at(1, 0, 0, 1));
        elsewhere.compId = station + 1;
        QVERIFY(insertEvent(db, elsewhere));

        QCOMPARE(conn.lastEventDate(station), at(5, 10, 0, 1));
        QCOMPARE(conn.lastErrorLogDate(station), at(4, 12, 0, 1));
        QCOMPARE(conn.oldestEventDate(), std::optional<QDateTime>(at(1, 0, 0, 1)));
        QVERIFY(near(conn.lastErrorLogDate(station + 1), now.addDays(-7)));
    }

    // A failing cursor query is reported and gives its failure value; the
    // silent reads leave the flags alone.
    void failures_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void failures()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(db.exec(QStringLiteral("drop table event_log")));
        QVERIFY(db.exec(QStringLiteral("drop table computer_alarms")));
        QVERIFY(conn.alarmedParameters(station, 0).empty());
        QVERIFY(conn.alarmStateSnapshots(station, 16).empty());
        QVERIFY(!conn.isLastEventAlarm(station, 4));
        QVERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 0);

        // The connection still answers: every reported operation gives its
        // failure value. The reads of dates fail for one cause, told once;
        // the operator's confirmations tell their own failures every time.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(near(conn.lastErrorLogDate(station), now.addDays(-7)));
        QVERIFY(near(conn.lastEventDate(station), now.addYears(-1)));
        QVERIFY(!conn.oldestEventDate());
        QCOMPARE(errors.count(), 1);
        QVERIFY(!conn.confirmEvent(1));
        QVERIFY(!conn.confirmComputerAlarms(station));
        QVERIFY(!conn.confirmComputerAlarms(station));
        QVERIFY(!conn.isFailed());
        QCOMPARE(errors.count(), 4);
        for (int i = 0; i < errors.count(); ++i)
            QVERIFY(errors.at(i).at(0).toString() != TDBConnection::tr("#ERROR_DB#"));

        // The connection is lost: told, and offline from then on: the current
        // time, no statement, no second report. The operator's confirmations
        // are not done: each tells so, naming what it was.
        QVERIFY(db.loseConnections());
        QVERIFY(near(conn.lastErrorLogDate(station), now.addDays(-7)));
        QVERIFY(conn.isFailed());
        // Told by the checker, whose attempt to open it again is refused.
        QTRY_COMPARE(errors.count(), 5);
        QCOMPARE(errors.at(4).at(0).toString(), TDBConnection::tr("#ERROR_DB#"));
        QVERIFY(near(conn.lastEventDate(station), now));
        QCOMPARE(errors.count(), 5);
        QVERIFY(!conn.confirmEvent(1));
        QVERIFY(!conn.confirmComputerAlarms(station));
        QCOMPARE(errors.count(), 7);
        const QString notStored = TDBConnection::tr("#ERROR_DB_NOT_STORED_%1#")
                                      .arg(TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#"));
        QCOMPARE(errors.at(5).at(0).toString(), notStored);
        QCOMPARE(errors.at(6).at(0).toString(), notStored);
        QVERIFY(db.restoreConnections());
        // Without the database by the operator's choice the confirmations
        // carry on as if stored, untold.
        conn.stop();
        QVERIFY(conn.confirmEvent(1));
        QVERIFY(conn.confirmComputerAlarms(station));
        QCOMPARE(errors.count(), 7);
    }
};

QTEST_GUILESS_MAIN(TestAlarmStore)
#include "test_alarmstore.moc"
