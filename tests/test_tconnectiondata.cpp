// The station object's own data: initial values, accessors and the changes of
// its parameter map that other parts of the console make.

#include "connection/tconnection.h"

#include <QSignalSpy>
#include <QTest>

// Checks the data TConnection holds by itself: its start values, its accessors and the changes to
// its parameter map.
class TestTConnectionData : public QObject
{
    Q_OBJECT

private slots:
    void newConnectionIsQuietAndEmpty();
    void settersAndGetters();
    void parameterLookupDoesNotInsert();
    void parametersStateAndConfirm();
};

// The tick interval is set class-wide through a static call. At 5 ms, an idle station that ticked
// would emit about twenty signals during the 100 ms wait. The interval is set back to 1000 at the
// end for the other tests.
void TestTConnectionData::newConnectionIsQuietAndEmpty()
{
    TConnection::setTickIntervalForTests(5);
    TConnection c(3);
    QSignalSpy progress(&c, &TConnection::timerProgress);
    QSignalSpy errors(&c, &TConnection::error);
    QSignalSpy batches(&c, &TConnection::readyBatchResponse);

    QCOMPARE(c.id(), 3);
    QCOMPARE(c.computerId(), 0);
    QCOMPARE(c.name(), QString());
    QCOMPARE(c.port(), quint16(0));
    // A new station starts with pending event type 19, not 0.
    QCOMPARE(c.pendingEventType(), 19);
    QCOMPARE(c.state(), Idle);
    QVERIFY(!c.isMonitored());
    QVERIFY(!c.fullRequestOnAlarm);
    QVERIFY(!c.reportErrors);
    QVERIFY(!c.alarmRaised);
    QVERIFY(!c.lastEventTime.isValid());
    QVERIFY(c.parameters().empty());
    QVERIFY(c.queryArguments().isEmpty());
    QCOMPARE(c.lastPollTimeText(), QString());
    QCOMPARE(c.lastResponseTimeText(), QString());
    // -1 is reported while no progress is known.
    QCOMPARE(c.progressPercent(), -1);
    QVERIFY(c.isBusy());
    QVERIFY(!c.isConnected(false));
    // Requiring the login, a station that is not connected counts as alarmed.
    QCOMPARE(c.overallState(true), 1);
    QCOMPARE(c.overallState(false), 0);

    // Idle does not tick: many timer periods pass without a signal.
    QVERIFY(!progress.wait(100));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(batches.count(), 0);
    TConnection::setTickIntervalForTests(1000);
}

void TestTConnectionData::settersAndGetters()
{
    TConnection c(0);
    c.setId(7);
    c.setComputerId(42);
    c.setNameAndDescription(QStringLiteral("Gate 1"), QStringLiteral("North entrance"));
    // The password comes back exactly as given, as the text it was set to.
    c.setConnectionParams(QStringLiteral("10.0.0.5"), 8001, QStringLiteral("admin"),
                          QStringLiteral("0c9669ec677a29edba9daea8a68227df"));
    c.setMonitored(true);
    c.setFullRequestOnAlarm(true);
    c.setPendingEventType(4);
    TQueryArguments args;
    // The argument map is keyed by number, and the getter must return it equal as a whole.
    args[5] = {70};
    args[23] = {QVariant(uint(1400000000))};
    c.setQueryArguments(args);
    const QDateTime cursor(QDate(2014, 2, 1), QTime(10, 20, 30, 40));
    c.setLastEventTime(cursor);

    QCOMPARE(c.id(), 7);
    QCOMPARE(c.computerId(), 42);
    QCOMPARE(c.name(), QStringLiteral("Gate 1"));
    QCOMPARE(c.description(), QStringLiteral("North entrance"));
    QCOMPARE(c.host(), QStringLiteral("10.0.0.5"));
    QCOMPARE(c.port(), quint16(8001));
    QCOMPARE(c.login(), QStringLiteral("admin"));
    QCOMPARE(c.password(), QStringLiteral("0c9669ec677a29edba9daea8a68227df"));
    QVERIFY(c.isMonitored());
    QVERIFY(c.fullRequestOnAlarm);
    QCOMPARE(c.pendingEventType(), 4);
    QCOMPARE(c.queryArguments(), args);
    QCOMPARE(c.lastEventTime, cursor);

    // The row ordering reads and clears the alarm flag in one step.
    c.alarmRaised = true;
    // exchange(false) returns the old true and stores false in one atomic step, so a raised flag
    // is seen only once.
    QVERIFY(c.alarmRaised.exchange(false));
    QVERIFY(!c.alarmRaised);
}

void TestTConnectionData::parameterLookupDoesNotInsert()
{
    TConnection c(0);
    // An unknown number returns a default sResponse and adds nothing, so the map stays empty.
    const sResponse missing = c.parameter(6);
    QVERIFY(!missing.present);
    QCOMPARE(missing.state, 0);
    QVERIFY(missing.items.isEmpty());
    QVERIFY(c.parameters().empty());

    sResponseItem item;
    item.text = QStringLiteral("Camera 1");
    item.value = 1;
    // Setting items creates the entry that the lookup above did not.
    c.setParameterItems(18, {item});
    QCOMPARE(c.parameters().size(), size_t(1));
    QCOMPARE(c.parameter(18).items.size(), 1);
    QCOMPARE(c.parameter(18).items.at(0).text, QStringLiteral("Camera 1"));
}

void TestTConnectionData::parametersStateAndConfirm()
{
    TConnection c(0);
    // One state goes to each listed number and creates the missing entries: 6 and 8 get 1, 10 gets
    // 2, three entries in all.
    c.setParametersState({6, 8}, 1, false);
    c.setParametersState({10}, 2, false);
    TQueryResponses map = c.parameters();
    QCOMPARE(map.size(), size_t(3));
    QCOMPARE(map.at(6).state, 1);
    QCOMPARE(map.at(6).previous, 0); // the previous state is left alone
    QCOMPARE(map.at(10).state, 2);

    // Confirming turns state 1 into 2 for 6 and 8, and previous stays 0.
    c.confirmAlarms();
    map = c.parameters();
    QCOMPARE(map.at(6).state, 2);
    QCOMPARE(map.at(8).state, 2);
    QCOMPARE(map.at(6).previous, 0);

    // Present flags are cleared only when asked.
    c.setParametersState({6}, 1, true);
    // The third argument set to true clears present on the listed entries.
    QVERIFY(!c.parameter(6).present);
}

QTEST_GUILESS_MAIN(TestTConnectionData)
#include "test_tconnectiondata.moc"
