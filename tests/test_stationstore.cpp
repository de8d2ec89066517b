// Stations in the database: save, load, the history cursor, lookup and delete,
// on SQLite and on PostgreSQL.

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "tests/support/eventrows.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Answer codes of the alarm rows of every station.
const QList<int> alarmCodes = {2,  4,  6,  8,  10, 12, 16, 18, 20, 22,
                               24, 26, 28, 30, 32, 34, 36, 38, 47, 49};

// "Склад И'7": Cyrillic letters, И among them, and an apostrophe.
const QString trickyName = QString::fromUtf8("Склад И'7");

std::unique_ptr<TConnection> newStation(const QString& name, bool monitored)
{
    auto s = std::make_unique<TConnection>(0);
    s->setNameAndDescription(name, QString::fromUtf8("описание"));
    s->setConnectionParams(QStringLiteral("10.0.0.5"), 4321, QStringLiteral("admin"),
                           QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
    s->setMonitored(monitored);
    s->setFullRequestOnAlarm(true);
    return s;
}

QList<int> intColumn(TestDatabase& db, const QString& statement, const QVariantList& values = {})
{
    QSqlQuery q(db.connection());
    q.prepare(statement);
    for (const QVariant& v : values)
        q.addBindValue(v);
    QList<int> result;
    if (!q.exec())
        return {-1};
    while (q.next())
        result << q.value(0).toInt();
    return result;
}

struct StationOwner
{
    std::vector<TConnection*> list;
    ~StationOwner() { qDeleteAll(list); }
};

} // namespace

class TestStationStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qRegisterMetaType<QString>(); }

    void saveAndLoad_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // A new monitored station gets its key, its 20 alarm rows and one argument
    // row per value; a second one without monitoring stores no arguments.
    // Both come back from a load as stations 0 and 1.
    void saveAndLoad()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);

        auto first = newStation(trickyName, true);
        TQueryArguments args;
        args[3] = {QVariant(80), QVariant(60000)};
        // 2 GiB plus a remainder below one MiB, which is not kept.
        args[21] = {QVariant(quint64(2147483648u) + 12345)};
        args[23] = {QVariant(1700000000u)};
        first->setQueryArguments(args);
        QVERIFY(conn.saveComputer(first.get()));
        const int firstId = first->computerId();
        QVERIFY(firstId > 0);

        QCOMPARE(intColumn(db,
                           QStringLiteral("select comp_param_fn from computer_alarms where "
                                          "comp_id=? order by comp_param_fn"),
                           {firstId}),
                 alarmCodes);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where "
                                          "comp_param_alarm<>0"))
                     .toInt(),
                 0);
        QCOMPARE(intColumn(db,
                           QStringLiteral("select comp_param_value from computer_parameters "
                                          "where comp_id=? order by comp_param_fn, "
                                          "comp_param_number"),
                           {firstId}),
                 (QList<int>{80, 60000, 2048, 1700000000}));

        auto second = newStation(QStringLiteral("plain"), false);
        second->setQueryArguments(args);
        QVERIFY(conn.saveComputer(second.get()));
        QVERIFY(second->computerId() > firstId);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_parameters where "
                                          "comp_id=?"),
                           {second->computerId()})
                     .toInt(),
                 0);
        QVERIFY(conn.compConfigured(firstId));
        QVERIFY(!conn.compConfigured(second->computerId()));
        QVERIFY(!conn.compConfigured(9999));

        StationOwner loaded;
        conn.loadComputers(&loaded.list);
        QCOMPARE(loaded.list.size(), std::size_t(2));
        TConnection* a = loaded.list[0];
        TConnection* b = loaded.list[1];
        QCOMPARE(a->id(), 0);
        QCOMPARE(b->id(), 1);
        QCOMPARE(a->computerId(), firstId);
        QCOMPARE(a->name(), trickyName);
        QCOMPARE(a->description(), QString::fromUtf8("описание"));
        QCOMPARE(a->host(), QStringLiteral("10.0.0.5"));
        QCOMPARE(a->port(), quint16(4321));
        QCOMPARE(a->login(), QStringLiteral("admin"));
        QCOMPARE(a->password(), QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
        QVERIFY(a->isMonitored());
        QVERIFY(a->fullRequestOnAlarm);
        const TQueryArguments back = a->queryArguments();
        QCOMPARE(back.keys(), (QList<int>{3, 21, 23}));
        QCOMPARE(back[3].size(), 2);
        QCOMPARE(back[3][1].toLongLong(), 60000);
        QCOMPARE(back[21].size(), 1);
        QCOMPARE(back[21][0].toULongLong(), quint64(2147483648u));
        QCOMPARE(back[23][0].toLongLong(), 1700000000);
        QVERIFY(!b->isMonitored());
        QVERIFY(b->queryArguments().isEmpty());
    }

    void updateSwitchesMonitoringOff_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // An edited station keeps its key and alarm rows; without monitoring it
    // loses its stored arguments.
    void updateSwitchesMonitoringOff()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        auto s = newStation(QStringLiteral("before"), true);
        s->setQueryArguments({{5, {QVariant(70)}}});
        QVERIFY(conn.saveComputer(s.get()));
        const int id = s->computerId();

        s->setNameAndDescription(trickyName, QString());
        s->setConnectionParams(QStringLiteral("host-b"), 1, QString(), QString());
        s->setMonitored(false);
        QVERIFY(conn.saveComputer(s.get()));
        QCOMPARE(s->computerId(), id);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms")).toInt(), 20);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_parameters")).toInt(), 0);

        QString name;
        QCOMPARE(conn.findComputer(QStringLiteral("host-b"), 1, &name), id);
        QCOMPARE(name, trickyName);
        QCOMPARE(conn.findComputer(QStringLiteral("host-b"), 2, nullptr), 0);
        QCOMPARE(conn.findComputer(QStringLiteral("host-b' or '1'='1"), 1, &name), 0);

        StationOwner loaded;
        conn.loadComputers(&loaded.list);
        QCOMPARE(loaded.list.size(), std::size_t(1));
        QCOMPARE(loaded.list[0]->name(), trickyName);
        QCOMPARE(loaded.list[0]->login(), QString());
        QVERIFY(loaded.list[0]->queryArguments().isEmpty());
    }

    void textsAsTheyAre_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // Names and descriptions are kept as they are, so that other programs on
    // the database read what the console wrote and the console reads what
    // they wrote: Cyrillic, and the quotes U+2018 and U+2019, whose UTF-8
    // forms hold the bytes 0x98 and 0x99.
    void textsAsTheyAre()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        const QString written = QString::fromUtf8("Станция ‘Север’");
        auto s = newStation(written, false);
        QVERIFY(conn.saveComputer(s.get()));
        const QVariantList key = {s->computerId()};
        QCOMPARE(db.scalar(QStringLiteral("select comp_name from computers where comp_id=?"), key)
                     .toString(),
                 written);
        QCOMPARE(db.scalar(QStringLiteral("select comp_desc from computers where comp_id=?"), key)
                     .toString(),
                 QString::fromUtf8("описание"));
        // Counted by the server itself, in characters.
        QCOMPARE(db.scalar(QStringLiteral("select length(comp_name) from computers where "
                                          "comp_id=?"),
                           key)
                     .toInt(),
                 written.size());

        const QString typed = QString::fromUtf8("Склад №2 «Юг» ‘Камера 3’");
        QVERIFY(db.exec(QStringLiteral("insert into computers (comp_name, comp_desc, comp_host, "
                                       "comp_port) values (?, ?, 'host-t', 2)"),
                        {typed, typed}));
        StationOwner loaded;
        conn.loadComputers(&loaded.list);
        QCOMPARE(loaded.list.size(), std::size_t(2));
        QCOMPARE(loaded.list[0]->name(), written);
        QCOMPARE(loaded.list[1]->name(), typed);
        QCOMPARE(loaded.list[1]->description(), typed);
        QString name;
        QVERIFY(conn.findComputer(QStringLiteral("host-t"), 2, &name) > 0);
        QCOMPARE(name, typed);

        // Saved again by the console, it stays as the other program wrote it.
        QVERIFY(conn.saveComputer(loaded.list[1]));
        QCOMPARE(db.scalar(QStringLiteral("select comp_name from computers where "
                                          "comp_host='host-t'"))
                     .toString(),
                 typed);
    }

    void historyCursor_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // The first store inserts the row of function 23, the next one updates it.
    void historyCursor()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        const QString rows = QStringLiteral("select comp_param_value from computer_parameters "
                                            "where comp_id=7 and comp_param_fn=23 and "
                                            "comp_param_number=0");
        conn.setComputerParameter(7, 1000);
        QCOMPARE(intColumn(db, rows), QList<int>{1000});
        conn.setComputerParameter(7, 2000);
        QCOMPARE(intColumn(db, rows), QList<int>{2000});
        QVERIFY(!conn.isFailed());
    }

    void deleteRemovesEverything_data()
    {
        TestDatabase::addBackendColumn();
        QTest::addColumn<bool>("stored");
        for (TestDatabase::Backend b : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
            TestDatabase::newRow(b, "stored station") << true;
            // Saved while the database was off, so without a key: nothing of
            // it is stored, and the monitoring system's own events (comp_id 0)
            // are not its events.
            TestDatabase::newRow(b, "station never stored") << false;
        }
    }
    void deleteRemovesEverything()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, stored);
        QUORVANE_OPEN_DATABASE(db, conn);
        auto gone = newStation(QStringLiteral("gone"), true);
        auto kept = newStation(QStringLiteral("kept"), true);
        gone->setQueryArguments({{5, {QVariant(70)}}});
        kept->setQueryArguments({{5, {QVariant(70)}}});
        if (stored)
            QVERIFY(conn.saveComputer(gone.get()));
        QVERIFY(conn.saveComputer(kept.get()));
        for (int compId : {gone->computerId(), kept->computerId(), 0}) {
            QVERIFY(db.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, "
                                           "event_date) values (0, ?, ?)"),
                            {compId, QDateTime::currentDateTime()}));
            if (compId != 0)
                QVERIFY(db.exec(QStringLiteral("insert into state_log (state_id, comp_id, "
                                               "state_param_fn, state_param_number) values (1, "
                                               "?, 2, 0)"),
                                {compId}));
        }
        const int systemEvents =
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=0")).toInt();
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.deleteComputer(gone.get()));
        QCOMPARE(errors.count(), 0);
        for (const char* table :
             {"computers", "computer_parameters", "computer_alarms", "event_log", "state_log"}) {
            const QString count =
                QStringLiteral("select count(*) from %1 where comp_id=?").arg(QLatin1String(table));
            if (stored)
                QVERIFY2(db.scalar(count, {gone->computerId()}).toInt() == 0, table);
            QVERIFY2(db.scalar(count, {kept->computerId()}).toInt() > 0, table);
        }
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id=0")).toInt(),
            systemEvents);
    }

    void failedSaveLeavesNothing_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    // A statement failing after the station's insert and alarm rows (its
    // arguments table is gone) rolls all of it back and is reported; the
    // connection, which still answers, stays usable.
    void failedSaveLeavesNothing()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(db.exec(QStringLiteral("drop table computer_parameters")));
        auto s = newStation(QStringLiteral("half"), true);
        QVERIFY(!conn.saveComputer(s.get()));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!conn.isFailed());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms")).toInt(), 0);
    }

    // Loading the stations forgets the repeat filter's records, so the same
    // alarm as just before the load is written again.
    void loadForgetsRepeatedEvents()
    {
        const TestDatabase::Backend backend = TestDatabase::SQLite;
        QUORVANE_OPEN_DATABASE(db, conn);
        auto s = newStation(QStringLiteral("s"), true);
        QVERIFY(conn.saveComputer(s.get()));
        int stateId = 0;
        QVERIFY(conn.logEvent(5, s.get(), 4, &stateId, EventDating::Now) > 0);
        QCOMPARE(conn.logEvent(5, s.get(), 4, &stateId, EventDating::Now), 0);
        StationOwner loaded;
        conn.loadComputers(&loaded.list);
        QCOMPARE(loaded.list.size(), std::size_t(1));
        QVERIFY(conn.logEvent(5, s.get(), 4, &stateId, EventDating::Now) > 0);
    }

    // With the database away (lost, not switched off by the operator) a
    // change is not done: false, told as not stored with what it was, and
    // nothing written. Back again, a new station whose insert was rolled
    // back after it had its key is inserted again, not updated into nothing.
    void awayChangesNotDone_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void awayChangesNotDone()
    {
        QFETCH(TestDatabase::Backend, backend);
        QUORVANE_OPEN_DATABASE(db, conn);
        QSignalSpy errors(&conn, &TDBConnection::error);
        auto kept = newStation(QStringLiteral("kept"), true);
        QVERIFY(conn.saveComputer(kept.get()));
        const auto notStored = [](const char* what) {
            return TDBConnection::tr("#ERROR_DB_NOT_STORED_%1#").arg(TDBConnection::tr(what));
        };

        // On SQLite the station table goes too, so that the save fails there.
        const bool sqlite = backend == TestDatabase::SQLite;
        if (sqlite)
            QVERIFY(db.exec(QStringLiteral("alter table computers rename to computers_away")));
        QVERIFY(db.loseConnections());
        auto added = newStation(QStringLiteral("added"), true);
        QVERIFY(!conn.saveComputer(added.get()));
        QVERIFY(conn.isFailed());
        QCOMPARE(added->computerId(), 0);
        QVERIFY(!conn.deleteComputer(kept.get()));
        QCOMPARE(errors.count(), 2);
        QCOMPARE(errors.at(0).at(0).toString(), notStored("#DB_OP_SAVE_STATION#"));
        QCOMPARE(errors.at(1).at(0).toString(), notStored("#DB_OP_DELETE_STATION#"));
        QVERIFY(db.restoreConnections());
        if (sqlite)
            QVERIFY(db.exec(QStringLiteral("alter table computers_away rename to computers")));
        QTRY_VERIFY(!conn.isFailed());
        QCOMPARE(intColumn(db, QStringLiteral("select comp_id from computers")),
                 QList<int>{kept->computerId()});

        // Refused after the insert: rolled back, and the key given up.
        QVERIFY(db.exec(
            sqlite ? QStringLiteral("create trigger no_alarms before insert on computer_alarms "
                                    "begin select raise(abort, 'no alarm rows'); end")
                   : QStringLiteral("create rule no_alarms as on insert to computer_alarms do "
                                    "instead select 1 / 0")));
        QVERIFY(!conn.saveComputer(added.get()));
        QCOMPARE(added->computerId(), 0);
        QVERIFY(!conn.isFailed());
        QVERIFY(db.exec(sqlite ? QStringLiteral("drop trigger no_alarms")
                               : QStringLiteral("drop rule no_alarms on computer_alarms")));
        QVERIFY(conn.saveComputer(added.get()));
        QVERIFY(added->computerId() > kept->computerId());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 2);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_alarms where comp_id=?"),
                           {added->computerId()})
                     .toInt(),
                 20);
    }

    // With the database switched off by the operator the changes report
    // success and store nothing, untold; the reads give their offline values.
    void offline()
    {
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        TDBConnection conn(db.settings());
        QSignalSpy errors(&conn, &TDBConnection::error);
        QVERIFY(conn.open());
        QVERIFY(db.exec(QStringLiteral("insert into computers (comp_name, comp_host, comp_port) "
                                       "values ('x', 'h', 1)")));
        conn.stop();
        auto s = newStation(QStringLiteral("new"), true);
        QVERIFY(conn.saveComputer(s.get()));
        QCOMPARE(s->computerId(), 0);
        s->setComputerId(1);
        QVERIFY(conn.deleteComputer(s.get()));
        conn.setComputerParameter(1, 5);
        QCOMPARE(conn.findComputer(QStringLiteral("h"), 1, nullptr), 0);
        StationOwner loaded;
        conn.loadComputers(&loaded.list);
        QVERIFY(loaded.list.empty());
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 1);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computer_parameters")).toInt(), 0);
        QCOMPARE(errors.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestStationStore)
#include "test_stationstore.moc"
