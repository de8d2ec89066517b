// The statistics labels and the order of the station rows in the main window,
// with stations answered by scriptable peers on loopback. Each test function
// runs in a process of its own (see tests/CMakeLists.txt): the stations'
// answers are parsed on the process-wide queue that a destroyed window stops.

#include "connection/tconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/peerfleet.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QRandomGenerator>
// Mouse events through the window system, as the operator's: the buttons
// held are the application's, and a right press opens the context menu.
#define QTEST_QPA_MOUSE_HANDLING
#include <QtTest>

using A = ListWindowTestAccess;

namespace {

constexpr int StationIndexRole = Qt::UserRole + 1;

void tick(ListWindow& w)
{
    A::rowOrderTick(w);
}

// The station names in their visual order.
QStringList visualOrder(ListWindow& w)
{
    QHeaderView* header = A::ui(w)->tableView->verticalHeader();
    QStandardItemModel* model = A::stationModel(w);
    QStringList names;
    for (int visual = 0; visual < model->rowCount(); ++visual)
        names << model->item(header->logicalIndex(visual), 0)->text();
    return names;
}

QStringList modelOrder(ListWindow& w)
{
    QStringList names;
    for (int row = 0; row < A::stationModel(w)->rowCount(); ++row)
        names << A::stationModel(w)->item(row, 0)->text();
    return names;
}

QStringList statsLabels(ListWindow& w)
{
    Ui_ListWindow* ui = A::ui(w);
    return {ui->statsAllCompsLbl->text(),     ui->statsNotConfigLbl->text(),
            ui->statsNotConnectedLbl->text(), ui->statsCompsOkLbl->text(),
            ui->statsCompsAlarmLbl->text(),   ui->statsConfirmedLbl->text()};
}

QStringList texts(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* text : list)
        out << QString::fromUtf8(text);
    return out;
}

} // namespace

class TestStationOrder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;
    std::unique_ptr<TestDatabase> tdb;
    std::unique_ptr<PeerFleet> fleet;
    std::unique_ptr<ListWindow> window;

    // Rows in this order: two normal stations, one without monitoring, one
    // nobody answers, one with a confirmed and one with an active alarm.
    void startFleet()
    {
        tdb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        QVERIFY(tdb->error().isEmpty());
        windowtest::useDatabase(tdb->settings());
        fleet = std::make_unique<PeerFleet>();
        fleet->addStation(QStringLiteral("Normal A"));
        fleet->addUnmonitored(QStringLiteral("Off"));
        fleet->addUnreachable(QStringLiteral("Unreachable"));
        fleet->addStation(QStringLiteral("Confirmed"))
            ->setPollAnswer(5, PeerAnswer::value(QStringLiteral("90"), 1));
        fleet->addStation(QStringLiteral("Alarmed"))
            ->setPollAnswer(3, PeerAnswer::value(QStringLiteral("99"), 1));
        fleet->addStation(QStringLiteral("Normal B"));
        QString error;
        QVERIFY2(fleet->registerIn(tdb->settings(), &error), qPrintable(error));

        window = std::make_unique<ListWindow>();
        QVERIFY(window->connectDatabase());
        window->loadConfiguration();
        QCOMPARE(modelOrder(*window),
                 QStringList({QStringLiteral("Normal A"), QStringLiteral("Off"),
                              QStringLiteral("Unreachable"), QStringLiteral("Confirmed"),
                              QStringLiteral("Alarmed"), QStringLiteral("Normal B")}));
        std::vector<TConnection*>& c = A::connections(*window);
        for (const size_t i : {0, 3, 4, 5})
            QTRY_VERIFY_WITH_TIMEOUT(c[i]->isConnected(true) && !c[i]->lastPollTimeText().isEmpty(),
                                     20000);
        c[3]->confirmAlarms();
        QCOMPARE(c[3]->overallState(true), int(AlarmConfirmed));
        QCOMPARE(c[4]->overallState(true), int(AlarmActive));
        QCOMPARE(c[0]->overallState(true), int(AlarmNormal));
        QVERIFY(!c[2]->isConnected(false));
    }

private slots:
    void initTestCase() { initWindowTestCase(); }

    void init() { home = std::make_unique<windowtest::PrivateHome>(); }

    void cleanup()
    {
        window.reset();
        fleet.reset();
        tdb.reset();
        home.reset();
    }

    // Without stations every label shows 0, and a tick of the row order has
    // nothing to do.
    void noStations()
    {
        TestDatabase db(TestDatabase::SQLite);
        windowtest::useDatabase(db.settings());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        QCOMPARE(statsLabels(w), texts({"0", "0", "0", "0", "0", "0"}));
        QVERIFY(A::statsTimer(w)->isActive());
        tick(w);
        QCOMPARE(A::stationModel(w)->rowCount(), 0);
    }

    // The counts of the statistics timer: an unreachable station counts as
    // not connected, the others by their state.
    void statistics()
    {
        startFleet();
        if (QTest::currentTestFailed())
            return;
        // all, not monitored, not connected, normal, alarm, confirmed
        QTRY_COMPARE_WITH_TIMEOUT(statsLabels(*window), texts({"6", "1", "1", "2", "1", "1"}),
                                  10000);
        A::connections(*window)[0]->setParametersState({4}, AlarmActive, false);
        window->updateOnlineStats();
        QCOMPARE(statsLabels(*window), texts({"6", "1", "1", "1", "2", "1"}));

        // A language switch re-translates the form, whose count labels are
        // empty; the counts come back with the switch itself.
        A::statsTimer(*window)->stop();
        for (QAction* a : A::languageGroup(*window)->actions())
            if (a->data().toString() == QLatin1String("en"))
                a->trigger();
        QCOMPARE(statsLabels(*window), texts({"6", "1", "1", "1", "2", "1"}));
    }

    // The groups and their order across ticks; inside a group the previous
    // visual order stays, and only the visual order changes.
    void rowOrder()
    {
        startFleet();
        if (QTest::currentTestFailed())
            return;
        ListWindow& w = *window;
        std::vector<TConnection*>& c = A::connections(w);
        const QStringList rows = modelOrder(w);
        for (TConnection* connection : c)
            connection->alarmRaised.store(false);

        // The window's own timer has ordered the rows already; which of two
        // stations of a group came first depends on when their alarms came.
        // Unreachable sorts with the alarmed stations.
        tick(w);
        QStringList order = visualOrder(w);
        auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        QCOMPARE(sorted(order.mid(0, 2)), texts({"Alarmed", "Unreachable"}));
        QCOMPARE(order[2], QStringLiteral("Confirmed"));
        QCOMPARE(sorted(order.mid(3, 2)), texts({"Normal A", "Normal B"}));
        QCOMPARE(order[5], QStringLiteral("Off"));
        tick(w);
        QCOMPARE(visualOrder(w), order);

        // Two stations enter alarm in the same tick: first, in their order.
        const QString first = order[3], second = order[4];
        const size_t firstIndex = first == QLatin1String("Normal A") ? 0 : 5;
        const size_t secondIndex = 5 - firstIndex;
        for (const size_t i : {secondIndex, firstIndex}) {
            c[i]->setParametersState({4}, AlarmActive, false);
            c[i]->alarmRaised.store(true);
        }
        tick(w);
        const QStringList entered = {first, second, order[0], order[1], order[2], order[5]};
        QCOMPARE(visualOrder(w), entered);
        QVERIFY(!c[0]->alarmRaised.load() && !c[5]->alarmRaised.load());

        // Next tick, no new alarm: the second group, the same order.
        tick(w);
        QCOMPARE(visualOrder(w), entered);

        // A new alarm of the confirmed station puts it on top; a station back
        // to normal drops below the alarmed ones.
        c[3]->setParametersState({8}, AlarmActive, false);
        c[3]->alarmRaised.store(true);
        c[firstIndex]->setParametersState({4}, AlarmNormal, false);
        tick(w);
        const QStringList moved = {QStringLiteral("Confirmed"), second, order[0], order[1], first,
                                   QStringLiteral("Off")};
        QCOMPARE(visualOrder(w), moved);
        // A flag raised on a station that is not in alarm any more is
        // cleared without effect.
        c[4]->confirmAlarms();
        c[4]->alarmRaised.store(true);
        tick(w);
        QStringList confirmed = moved;
        confirmed.removeAll(QStringLiteral("Alarmed"));
        confirmed.insert(3, QStringLiteral("Alarmed")); // the confirmed group, before the normal
        QCOMPARE(visualOrder(w), confirmed);
        QVERIFY(!c[4]->alarmRaised.load());
        tick(w);
        QCOMPARE(visualOrder(w), confirmed);

        QCOMPARE(modelOrder(w), rows);
    }

    // The station under the pointer when a button goes down is the one that
    // is selected, and the one that the menu it opens acts on: while a button
    // is held over the table or the menu is open, the rows keep their places
    // whatever alarms come; the next tick after that orders them.
    void rowsHoldStillUnderThePointer()
    {
        startFleet();
        if (QTest::currentTestFailed())
            return;
        ListWindow& w = *window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        std::vector<TConnection*>& c = A::connections(w);
        QTableView* table = A::ui(w)->tableView;
        QWidget* viewport = table->viewport();
        tick(w);
        tick(w);
        const QStringList order = visualOrder(w);
        QCOMPARE(order[5], QStringLiteral("Off"));
        auto indexOf = [&](const QString& name) {
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i]->name() == name)
                    return i;
            return c.size();
        };
        auto pointAt = [&](int visual) {
            const int logical = table->verticalHeader()->logicalIndex(visual);
            return table->visualRect(A::stationModel(w)->index(logical, 0)).center();
        };
        auto selected = [&] {
            const QModelIndexList rows = table->selectionModel()->selectedRows(0);
            return rows.size() == 1 ? A::stationModel(w)->item(rows[0].row(), 0)->text()
                                    : QString();
        };
        auto raise = [&](const QString& name, int code) {
            TConnection* station = c[indexOf(name)];
            station->setParametersState({code}, AlarmActive, false);
            station->alarmRaised.store(true);
        };

        // A left button held on the normal station in the fifth place.
        const QPoint fifth = pointAt(4);
        QTest::mousePress(viewport, Qt::LeftButton, {}, fifth);
        QCOMPARE(selected(), order[4]);
        raise(order[3], 4);
        tick(w);
        QCOMPARE(visualOrder(w), order);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, fifth);
        QCOMPARE(selected(), order[4]);
        A::rowHold(w)->pointerRestedForTests(); // the pointer's move to it held too
        tick(w);                                // the alarm waited for it
        QStringList moved = order;
        moved.move(3, 0);
        QCOMPARE(visualOrder(w), moved);

        // A right press on the last row opens the menu for that station; an
        // alarm while it is open moves nothing.
        const QString last = moved[5];
        QStringList inMenu;
        QString menuStation;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            poll.stop();
            menuStation = selected();
            raise(moved[4], 6);
            tick(w);
            inMenu = visualOrder(w);
            menu->close();
        });
        poll.start();
        QTest::mouseClick(viewport, Qt::RightButton, {}, pointAt(5));
        // The menu as the view asks for it (no platform of the tests sends
        // the context menu event itself); the button is up by now.
        w.on_tableView_customContextMenuRequested(pointAt(5));
        QVERIFY(!inMenu.isEmpty());
        QCOMPARE(menuStation, last);
        QCOMPARE(inMenu, moved);
        A::rowHold(w)->pointerRestedForTests();
        tick(w);
        QCOMPARE(visualOrder(w).first(), moved[4]);
        QCOMPARE(selected(), last);
    }

    // A pointer that moved onto a row holds the rows while it aims: a reorder
    // that falls due before the right button goes down moves nothing, and the
    // menu is the row's. It holds for a while after its last move (a test
    // step on a loaded machine may take longer than that, so the test
    // lengthens it), then the alarm that waited rises; a pointer that leaves
    // the table holds nothing, and one left resting holds the rows for no
    // longer than the window's own ticks take to notice.
    void rowsHoldStillUnderAnAimingPointer()
    {
        startFleet();
        if (QTest::currentTestFailed())
            return;
        ListWindow& w = *window;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        std::vector<TConnection*>& c = A::connections(w);
        QTableView* table = A::ui(w)->tableView;
        QWidget* viewport = table->viewport();
        StationRowHold* hold = A::rowHold(w);
        hold->setAimHoldForTests(600000);
        // Nothing aims yet: the window's own ticks order the rows.
        QTest::mouseMove(A::ui(w)->statsGroupBox);
        hold->pointerRestedForTests();
        tick(w);
        const QStringList order = visualOrder(w);
        QCOMPARE(order[5], QStringLiteral("Off"));
        auto indexOf = [&](const QString& name) {
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i]->name() == name)
                    return i;
            return c.size();
        };
        auto raise = [&](const QString& name, int code) {
            TConnection* station = c[indexOf(name)];
            station->setParametersState({code}, AlarmActive, false);
            station->alarmRaised.store(true);
        };
        auto selected = [&] {
            const QModelIndexList rows = table->selectionModel()->selectedRows(0);
            return rows.size() == 1 ? A::stationModel(w)->item(rows[0].row(), 0)->text()
                                    : QString();
        };
        const QPoint aimed =
            table
                ->visualRect(A::stationModel(w)->index(table->verticalHeader()->logicalIndex(4), 0))
                .center();

        // The pointer comes to the fifth row, a normal station, which then
        // enters alarm: the reorder that falls due would put it on top and
        // the fourth row under the pointer.
        QTest::mouseMove(viewport, aimed);
        raise(order[4], 4);
        tick(w);
        QCOMPARE(visualOrder(w), order);

        // The right button: the menu is for the station the pointer came to.
        QString menuStation;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            poll.stop();
            menuStation = selected();
            menu->close();
        });
        poll.start();
        QTest::mouseClick(viewport, Qt::RightButton, {}, aimed);
        // The menu as the view asks for it (no platform of the tests sends
        // the context menu event itself).
        w.on_tableView_customContextMenuRequested(aimed);
        QCOMPARE(menuStation, order[4]);

        // Rested long enough: the alarm that waited rises to the top.
        hold->pointerRestedForTests();
        tick(w);
        QStringList moved = order;
        moved.move(4, 0);
        QCOMPARE(visualOrder(w), moved);

        // A move holds again; leaving the table ends the hold at once.
        QTest::mouseMove(viewport, aimed + QPoint(4, 0));
        raise(moved[4], 6);
        tick(w);
        QCOMPARE(visualOrder(w), moved);
        QTest::mouseMove(A::ui(w)->statsGroupBox);
        tick(w);
        QStringList left = moved;
        left.move(4, 0);
        QCOMPARE(visualOrder(w), left);

        // With the hold's own length, a pointer left resting over the table
        // holds the rows only for a while: the window's timer orders them.
        hold->setAimHoldForTests(StationRowHold::aimHoldMs);
        QTest::mouseMove(viewport, aimed);
        raise(left[4], 8);
        QTRY_COMPARE_WITH_TIMEOUT(visualOrder(w).first(), left[4], 60000);
    }

    // Many ticks over many stations with random states: every tick gives the
    // stable grouping of the previous visual order, whatever moves it takes;
    // a row without a valid station index goes to the end and stays there.
    void rowOrderRandom()
    {
        TestDatabase db(TestDatabase::SQLite);
        windowtest::useDatabase(db.settings());
        QList<RegisteredStation> stations;
        for (int i = 0; i < 60; ++i) {
            RegisteredStation s;
            s.name = QStringLiteral("S%1").arg(i, 2, 10, QLatin1Char('0'));
            s.port = quint16(20000 + i);
            s.monitored = false; // nothing connects; the test sets the flags
            stations << s;
        }
        QString error;
        QVERIFY2(registerStations(db.settings(), stations, &error), qPrintable(error));
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        std::vector<TConnection*>& c = A::connections(w);
        QCOMPARE(c.size(), size_t(60));
        QStandardItemModel* model = A::stationModel(w);
        model->item(17, 0)->setData(999, StationIndexRole);

        QRandomGenerator random(20240506);
        for (int round = 0; round < 40; ++round) {
            // Not monitored, monitored (unconnected: alarmed), newly alarmed.
            std::vector<int> group(c.size());
            for (size_t i = 0; i < c.size(); ++i) {
                const int kind = round % 10 == 9 ? 0 : int(random.bounded(3));
                c[i]->setMonitored(kind != 0);
                c[i]->alarmRaised.store(kind == 2);
                group[i] = kind == 2 ? 0 : kind == 1 ? 1 : 4;
            }
            group[17] = 5; // takes no part
            const QStringList before = visualOrder(w);
            QStringList expected;
            for (int g : {0, 1, 4, 5})
                for (const QString& name : before)
                    if (group[size_t(name.mid(1).toInt())] == g)
                        expected << name;
            tick(w);
            QCOMPARE(visualOrder(w), expected);
            QCOMPARE(visualOrder(w).last(), QStringLiteral("S17"));
        }
        for (TConnection* connection : c)
            connection->setMonitored(false);
    }
};

QTEST_MAIN(TestStationOrder)
#include "test_stationorder.moc"
