// The event log view of the main window: the rules for live events, the
// filter caption, the pages loaded on the database gate, the filter action
// and the confirmation of alarm events, against SQLite files and the private
// PostgreSQL server. A test that loads anything runs in a process of its own
// per backend (see tests/CMakeLists.txt): destroying a window stops the
// process-wide command queues for good.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "gui/stationcolumn.h"
#include "tests/support/eventrows.h"
#include "tests/support/gatecommands.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/peerfleet.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QtTest>

using A = ListWindowTestAccess;

namespace {

// Item data roles kept on column 0 of each event row; the helpers and the role checks below read
// through these numbers, so they must match the ones the window writes.
constexpr int EventIdRole = Qt::UserRole + 1;
constexpr int StateIdRole = Qt::UserRole + 2;
constexpr int ComputerIdRole = Qt::UserRole + 3;
constexpr int ProcessedRole = Qt::UserRole + 4;
constexpr int ParameterCodeRole = Qt::UserRole + 5;
constexpr int ParameterValueRole = Qt::UserRole + 6;

// Text format of the date cell: loadedPage compares the cell with the event's date rendered in it,
// and liveEvents parses the cell back with it.
const QString dateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// The window's filter dialog, found as a child object; findChild gives the first match or null,
// and every caller dereferences the result.
FilterDialog* filterOf(ListWindow& w)
{
    return w.findChild<FilterDialog*>();
}

// Puts a filter into the dialog's widgets as the operator would.
void editFilter(FilterDialog* d, int mode, int days, int events, const QDate& from, const QDate& to)
{
    // Widgets are found by object name, so a renamed widget gives a null pointer and the test
    // crashes here instead of failing a check.
    d->findChild<QSpinBox*>(QStringLiteral("eventsNumberSpinBox"))->setValue(events);
    d->findChild<QSpinBox*>(QStringLiteral("lastDaysSpinBox"))->setValue(days);
    d->findChild<QDateEdit*>(QStringLiteral("logToDate"))->setDate(to);
    d->findChild<QDateEdit*>(QStringLiteral("logFromDate"))->setDate(from);
    // Mode 0 picks the date-range button, mode 1 the last-days button and every other value the
    // no-limit button; the tests use 2 for no limit.
    const char* radio = mode == 0   ? "filterByDateRadioBtn"
                        : mode == 1 ? "lastDaysRadioBtn"
                                    : "noLimitsRadioBtn";
    d->findChild<QRadioButton*>(QLatin1String(radio))->setChecked(true);
}

// The filter applied as at start-up, and the window's caption made from it.
void applyFilter(ListWindow& w, int mode, int days, int events, const QDate& from = QDate(),
                 const QDate& to = QDate())
{
    // Default (invalid) dates become yesterday to today, so callers that pass no range still leave
    // a valid one-day range in the dialog.
    const QDate today = QDate::currentDate();
    editFilter(filterOf(w), mode, days, events, from.isValid() ? from : today.addDays(-1),
               to.isValid() ? to : today);
    // The filter is applied first and the caption is built from it afterwards; the tests then read
    // maxEventRows and showLiveEvents, which the checks in captions show are taken from this
    // filter.
    filterOf(w)->applyFilter();
    w.updateFilterCaption();
}

// A bare event record for rows put into the view directly; the station name comes from the id, so
// compId 7 gives "Station 7", and processed defaults to EventNeedsNoConfirmation.
sEventRecord record(int id, int type, int compId, const QDateTime& date,
                    int processed = EventNeedsNoConfirmation)
{
    sEventRecord r;
    r.event_id = id;
    r.event_type_id = type;
    r.comp_id = compId;
    r.comp_name = QStringLiteral("Station %1").arg(compId);
    r.event_date = date;
    r.event_processed = processed;
    return r;
}

// Event id of a row's column-0 item; unlike rowOf this does not check that the item exists.
int rowId(ListWindow& w, int row)
{
    return A::eventModel(w)->item(row, 0)->data(EventIdRole).toInt();
}

// Linear search for the row that shows eventId; rows without a column-0 item are skipped, and -1
// means the event is not in the table.
int rowOf(ListWindow& w, int eventId)
{
    QStandardItemModel* model = A::eventModel(w);
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->item(row, 0) && model->item(row, 0)->data(EventIdRole).toInt() == eventId)
            return row;
    }
    return -1;
}

// Ids of all rows from top to bottom; loaded pages are expected newest first.
QList<int> rowIds(ListWindow& w)
{
    QList<int> ids;
    for (int row = 0; row < A::eventModel(w)->rowCount(); ++row)
        ids << rowId(w, row);
    return ids;
}

// Replaces the selection with the full rows of the given events. An id that is not shown fails
// through QVERIFY2, which returns from this helper only, so the calling test goes on but is marked
// failed.
void selectEvents(ListWindow& w, const QList<int>& eventIds)
{
    QItemSelectionModel* selection = A::ui(w)->eventTableView->selectionModel();
    selection->clearSelection();
    for (const int id : eventIds) {
        const int row = rowOf(w, id);
        QVERIFY2(row >= 0, qPrintable(QString::number(id)));
        selection->select(A::eventModel(w)->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

// Counts matching event_log rows straight from the database, without the window, e.g. the
// confirmation events written per station.
int countEvents(TestDatabase& db, int type, int compId)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where event_type_id = ? and "
                               "comp_id = ?"),
                {type, compId})
        .toInt();
}

// The stored processed flag of one event, read from event_log rather than from the table's
// ProcessedRole.
int processedOf(TestDatabase& db, int eventId)
{
    return db
        .scalar(QStringLiteral("select event_processed from event_log where event_id = ?"),
                {eventId})
        .toInt();
}

// The stored alarm state of one station parameter; confirmEvents sets it to 1 and expects
// confirmation to turn it into 2.
int alarmOf(TestDatabase& db, int compId, int code)
{
    return db
        .scalar(QStringLiteral("select comp_param_alarm from computer_alarms where comp_id = ? "
                               "and comp_param_fn = ?"),
                {compId, code})
        .toInt();
}

} // namespace

// Each test function, and each data row of one, runs between init and cleanup with a fresh private
// home and freshly reset window globals.
class TestEventView : public QObject
{
    Q_OBJECT

private:
    // Created by init and reset by cleanup, so no test sees what an earlier one left behind.
    std::unique_ptr<windowtest::PrivateHome> home;

private slots:
    // Runs once before the first test function.
    void initTestCase() { initWindowTestCase(); }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        // Resets the globals that the tests change: live events on, a 200-row limit and no station
        // filter (0).
        showLiveEvents = true;
        maxEventRows = 200;
        lastEventLogComputerId = 0;
    }

    void cleanup() { home.reset(); }

    // mode is 0 for a date range, 1 for last days and 2 for no limit; fromDay and toDay are
    // offsets from today; rows, onTop and lastId describe the table afterwards, onTop meaning that
    // the new event 1000 is in row 0.
    void liveEvents_data()
    {
        QTest::addColumn<int>("presetRows");
        QTest::addColumn<int>("maxEvents");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fromDay"); // days from today
        QTest::addColumn<int>("toDay");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("stationFilter");
        QTest::addColumn<bool>("processedOnly");
        QTest::addColumn<bool>("written"); // showLoggedEvent of a system event, else addEventToView
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("compId");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<int>("lastId");

        const QDate today = QDate::currentDate();
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime yesterdayMidnight(today.addDays(-1), QTime(0, 0));
        const QDateTime dayBeforeLate(today.addDays(-2), QTime(23, 59, 59));

        // The preset rows belong to the filtered station 7: an event of station 8 is dropped, one
        // of station 7 goes on top, and with filter 0 any station is accepted.
        QTest::newRow("another station than the filtered one")
            << 3 << 200 << 2 << -1 << 0 << 1 << 7 << false << false << 0 << 8 << now << 3 << false
            << 1;
        QTest::newRow("the filtered station") << 3 << 200 << 2 << -1 << 0 << 1 << 7 << false
                                              << false << 0 << 7 << now << 4 << true << 1;
        QTest::newRow("no station filter") << 3 << 200 << 2 << -1 << 0 << 1 << 0 << false << false
                                           << 0 << 8 << now << 4 << true << 1;
        // Ten rows at a limit of 10: the new event goes on top and bottom row 1 is removed, so the
        // count stays at 10 and the last id becomes 2.
        QTest::newRow("at the limit: the last row makes room")
            << 10 << 10 << 2 << -1 << 0 << 1 << 0 << false << false << 0 << 8 << now << 10 << true
            << 2;
        // At the limit the bottom row is removed even though the event then fails the date test
        // (eleven days ago against a range that starts ten days ago): 9 rows, the last with id 2.
        QTest::newRow("at the limit: removed before the date test")
            << 10 << 10 << 0 << -10 << 0 << 1 << 0 << false << false << 0 << 8
            << QDateTime(today.addDays(-11), QTime(12, 0)) << 9 << false << 2;
        // An event of another station is dropped before anything is removed, so all ten rows stay
        // and the last id is still 1.
        QTest::newRow("at the limit: another station removes nothing")
            << 10 << 10 << 2 << -1 << 0 << 1 << 7 << false << false << 0 << 8 << now << 10 << false
            << 1;
        // A range that ends five days ago drops an event dated now.
        QTest::newRow("below the limit: after the to-date")
            << 3 << 200 << 0 << -10 << -5 << 1 << 0 << false << false << 0 << 8 << now << 3 << false
            << 1;
        // One last day: yesterday 00:00 is accepted and the day before at 23:59:59 is not, so the
        // window starts at yesterday's midnight.
        QTest::newRow("last day: yesterday 00:00 passes")
            << 3 << 200 << 1 << -1 << 0 << 1 << 0 << false << false << 0 << 8 << yesterdayMidnight
            << 4 << true << 1;
        QTest::newRow("last day: the day before 23:59:59 does not")
            << 3 << 200 << 1 << -1 << 0 << 1 << 0 << false << false << 0 << 8 << dayBeforeLate << 3
            << false << 1;
        // With the processed box ticked an alarm is still shown but a connection event is not;
        // with the box unticked the connection event is shown. Both use the written path, so their
        // station is 0.
        QTest::newRow("ticked box: a new alarm")
            << 3 << 200 << 2 << -1 << 0 << 1 << 0 << true << true << int(ALARM) << 0 << now << 4
            << true << 1;
        QTest::newRow("ticked box: a new connection event")
            << 3 << 200 << 2 << -1 << 0 << 1 << 0 << true << true << int(CONNECT) << 0 << now << 3
            << false << 1;
        QTest::newRow("unticked box: a new connection event")
            << 3 << 200 << 2 << -1 << 0 << 1 << 0 << false << true << int(CONNECT) << 0 << now << 4
            << true << 1;
        // A date range that ends yesterday shows no live event, not even one the system writes
        // now.
        QTest::newRow("filter ending yesterday: no live events")
            << 3 << 200 << 0 << -10 << -1 << 1 << 0 << false << true << int(CONNECT) << 0 << now
            << 3 << false << 1;
    }

    // Which live events reach the top of the table, and what the row limit
    // removes first.
    void liveEvents()
    {
        // Fetches the current data row's columns into local variables.
        QFETCH(int, presetRows);
        QFETCH(int, maxEvents);
        QFETCH(int, mode);
        QFETCH(int, fromDay);
        QFETCH(int, toDay);
        QFETCH(int, days);
        QFETCH(int, stationFilter);
        QFETCH(bool, processedOnly);
        QFETCH(bool, written);
        QFETCH(int, type);
        QFETCH(int, compId);
        QFETCH(QDateTime, date);
        QFETCH(int, rows);
        QFETCH(bool, onTop);
        QFETCH(int, lastId);

        // SQLite suffices because nothing is loaded from the database; all rows are put into the
        // view directly.
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        const QDate today = QDate::currentDate();
        // The dates are always set in the dialog, but only mode 0 uses them.
        applyFilter(w, mode, days, maxEvents, today.addDays(fromDay), today.addDays(toDay));
        // The filter's event count has become the global row limit.
        QCOMPARE(maxEventRows, maxEvents);
        {
            // Ticking the box reloads the page; here only its state matters.
            const QSignalBlocker blocker(A::ui(w)->showProcessedCheckBox);
            // The blocker stops the toggled signal, so the box's state changes without the reload
            // it would start.
            A::ui(w)->showProcessedCheckBox->setChecked(processedOnly);
        }
        // Set directly once the filter is applied: the station the view is filtered to. The preset
        // rows belong to this station, so only the new event can fail the station test.
        lastEventLogComputerId = stationFilter;
        // Each preset row is inserted at the top (-1), so ids 1 to presetRows end up with
        // presetRows in row 0 and 1 in the bottom row, as the checks below expect.
        for (int id = 1; id <= presetRows; ++id)
            w.insertEventRow(-1, record(id, CONNECT, stationFilter, QDateTime::currentDateTime()));
        QCOMPARE(A::eventModel(w)->rowCount(), presetRows);

        // On the written path the window builds a system event with id 1000 itself; otherwise a
        // prepared record with the data row's type, station and date is offered to the view.
        if (written)
            w.showLoggedEvent(1000, type, nullptr, 0, 0);
        else
            w.addEventToView(record(1000, type, compId, date));

        // When the event is not on top, row 0 still holds the newest preset row.
        QCOMPARE(A::eventModel(w)->rowCount(), rows);
        QCOMPARE(rowId(w, 0), onTop ? 1000 : presetRows);
        QCOMPARE(rowId(w, rows - 1), lastId);
        // Only a system event that was shown has its cells checked.
        if (onTop && written) {
            // An event of the monitoring system, just written.
            QStandardItemModel* model = A::eventModel(w);
            QCOMPARE(model->item(0, 0)->text(), QStringLiteral("Система мониторинга Quorvane"));
            QCOMPARE(model->item(0, 0)->data(ComputerIdRole).toInt(), 0);
            // An alarm gets the unconfirmed text in the confirmation column, and other types get
            // an empty cell.
            QCOMPARE(model->item(0, 3)->text(), type == ALARM ? QStringLiteral("Нет") : QString());
            // The window dates the event itself; the 60-second margin allows for a slow run.
            QVERIFY(qAbs(QDateTime::fromString(model->item(0, 1)->text(), dateFormat)
                             .secsTo(QDateTime::currentDateTime())) < 60);
        }
    }

    void captions_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("live");

        // The prefix shared by every Russian last-days row, all of them with the limit 200.
        const QString head = QStringLiteral("Фильтр: записей не более 200 ");
        const struct
        {
            int days;
            const char* tail;
        } russian[] = {
            {1, "за последний 1 день."},     {2, "за последние 2 дня."},
            {3, "за последние 3 дня."},      {4, "за последние 4 дня."},
            {5, "за последние 5 дней."},     {11, "за последние 11 дней."},
            {12, "за последние 12 дней."},   {13, "за последние 13 дней."},
            {14, "за последние 14 дней."},   {20, "за последние 20 дней."},
            {21, "за последний 21 день."},   {22, "за последние 22 дня."},
            {23, "за последние 23 дня."},    {24, "за последние 24 дня."},
            {25, "за последние 25 дней."},   {101, "за последний 101 день."},
            {111, "за последние 111 дней."}, {112, "за последние 112 дней."},
            {114, "за последние 114 дней."}, {122, "за последние 122 дня."},
            {355, "за последние 355 дней."},
        };
        // These rows use mode 1 and the limit 200, and in each of them live events stay on.
        for (const auto& r : russian)
            QTest::addRow("ru: %d days", r.days) << QStringLiteral("ru") << 1 << r.days << 200
                                                 << head + QString::fromUtf8(r.tail) << true;
        const struct
        {
            int days;
            const char* tail;
        } english[] = {
            {1, "for the last 1 day."},    {2, "for the last 2 days."},
            {11, "for the last 11 days."}, {21, "for the last 21 days."},
            {22, "for the last 22 days."}, {101, "for the last 101 days."},
        };
        // English takes the singular for 1 only, so 11, 21, 22 and 101 all take the plural.
        for (const auto& r : english)
            QTest::addRow("en: %d days", r.days)
                << QStringLiteral("en") << 1 << r.days << 200
                << QStringLiteral("Filter: show last 200 entries ") + QLatin1String(r.tail) << true;
        // Date-range mode with the fixed range that captions passes; the days value is not used,
        // and live events are turned off.
        QTest::newRow("ru: between dates")
            << QStringLiteral("ru") << 0 << 1 << 50
            << QStringLiteral("Фильтр: записей не более 50 с 01-03-2024 по 05-03-2024.") << false;
        QTest::newRow("en: between dates")
            << QStringLiteral("en") << 0 << 1 << 50
            << QStringLiteral("Filter: show last 50 entries from 01-03-2024 till 05-03-2024.")
            << false;
        // No limit: the caption names only the row limit and no period, the days value has no
        // effect, and live events stay on.
        QTest::newRow("ru: no limit") << QStringLiteral("ru") << 2 << 7 << 1000
                                      << QStringLiteral("Фильтр: записей не более 1000") << true;
        QTest::newRow("en: no limit") << QStringLiteral("en") << 2 << 7 << 10
                                      << QStringLiteral("Filter: show last 10 entries") << true;
    }

    // The caption of the filter in the chosen language, with the live-event
    // switch and the row limit taken from the same filter.
    void captions()
    {
        // Fetches the language, filter and expected results of the current data row.
        QFETCH(QString, language);
        QFETCH(int, mode);
        QFETCH(int, days);
        QFETCH(int, events);
        QFETCH(QString, caption);
        QFETCH(bool, live);
        {
            // Written in a scope of its own, so the settings object is gone before the window is
            // built; the second key sets the GUI language that the caption is expected in.
            QSettings s;
            s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            s.setValue(QStringLiteral("GUILanguage"), language);
        }
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        // An explicit range, so the between-dates captions do not depend on today's date.
        applyFilter(w, mode, days, events, QDate(2024, 3, 1), QDate(2024, 3, 5));
        QCOMPARE(A::ui(w)->FilterLabel->text(), caption);
        // Only the date-range rows expect live events to be off.
        QCOMPARE(showLiveEvents, live);
        QCOMPARE(maxEventRows, events);
    }

    void loadedPage_data()
    {
        // One data row for each database backend.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // A page from the database: the cells and roles of each row, newest
    // first; the station filter, the processed box and "show all".
    void loadedPage()
    {
        // Fetches which backend this data row runs on.
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());

        // The base is yesterday at 10:00 and the events are one minute apart, so newest first
        // gives clean-up, volumes, connect, alarm.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime base(now.date().addDays(-1), QTime(10, 0, 0));
        // An unconfirmed alarm of station 3 with parameter code 4 and value 95.
        EventRow alarm;
        alarm.type = ALARM;
        alarm.compId = 3;
        alarm.compName = QStringLiteral("Station A");
        alarm.code = 4;
        alarm.value = 95;
        alarm.processed = 0;
        alarm.date = base;
        const int alarmId = insertEvent(tdb, alarm);
        // A connection event that carries the state id 12 and no parameter.
        EventRow connect;
        connect.type = CONNECT;
        connect.compId = 3;
        connect.compName = QStringLiteral("Station A");
        connect.stateId = 12;
        connect.date = base.addSecs(60);
        const int connectId = insertEvent(tdb, connect);
        // A confirmed alarm with code 16 whose message is built from its parameter name; the
        // station name with non-ASCII characters has to come back unchanged.
        EventRow volumes;
        volumes.type = ALARM;
        volumes.compId = 4;
        volumes.compName = QStringLiteral("Станция «Б»");
        volumes.code = 16;
        volumes.paramName = QStringLiteral("D:");
        volumes.processed = 1;
        volumes.date = base.addSecs(120);
        const int volumesId = insertEvent(tdb, volumes);
        // A system event of station 0.
        EventRow cleanUp;
        cleanUp.type = DB_CLEAN_UP;
        cleanUp.compId = 0;
        cleanUp.compName = QStringLiteral("Quorvane monitoring system");
        cleanUp.date = base.addSecs(180);
        const int cleanUpId = insertEvent(tdb, cleanUp);
        // A zero id means an insert failed.
        QVERIFY(alarmId && connectId && volumesId && cleanUpId);

        ListWindow w;
        QVERIFY(w.connectDatabase()); // also writes and shows the session start
        w.loadConfiguration();
        // The session start is the newest event, so it has the largest id.
        const int sessionId =
            tdb.scalar(QStringLiteral("select max(event_id) from event_log")).toInt();
        // Station 0 means no station filter; the load runs on the database gate, and draining it
        // waits until the page is in the table.
        w.reloadEventLog(0, false);
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), QList<int>({sessionId, cleanUpId, volumesId, connectId, alarmId}));

        QStandardItemModel* model = A::eventModel(w);
        struct Expected
        {
            int id;
            QString name;
            int stateId;
            int compId;
            int processed;
            QVariant code;
            QVariant value;
            QString confirmed;
            EventRow row;
        };
        // Types that need no confirmation read back 255 with an empty confirmation cell; alarms
        // keep their processed flag and code, and the volumes alarm was stored without a value, so
        // its value role reads 0 and is still valid.
        const Expected expected[] = {
            {cleanUpId, cleanUp.compName, 0, 0, 255, QVariant(), QVariant(), QString(), cleanUp},
            {volumesId, volumes.compName, 0, 4, 1, 16, 0, QStringLiteral("Да"), volumes},
            {connectId, connect.compName, 12, 3, 255, QVariant(), QVariant(), QString(), connect},
            {alarmId, alarm.compName, 0, 3, 0, 4, 95, QStringLiteral("Нет"), alarm},
        };
        // Each expected event is found by id, so the check does not depend on where the row
        // landed.
        for (const Expected& e : expected) {
            const int row = rowOf(w, e.id);
            QStandardItem* name = model->item(row, 0);
            QCOMPARE(name->text(), e.name);
            QCOMPARE(name->data(StateIdRole).toInt(), e.stateId);
            QCOMPARE(name->data(ComputerIdRole).toInt(), e.compId);
            QCOMPARE(name->data(ProcessedRole).toInt(), e.processed);
            QCOMPARE(name->data(ParameterCodeRole).isValid(), e.code.isValid());
            QCOMPARE(name->data(ParameterCodeRole).toInt(), e.code.toInt());
            QCOMPARE(name->data(ParameterValueRole).isValid(), e.value.isValid());
            QCOMPARE(name->data(ParameterValueRole).toInt(), e.value.toInt());
            // Date and confirmation cells must be created with these item types.
            QCOMPARE(model->item(row, 1)->type(), 1011);
            QCOMPARE(model->item(row, 1)->text(), e.row.date.toString(dateFormat));
            // The expected message comes from sEventRecord::text with the same type, code and
            // parameter name, so this follows that method; the check after the loop pins one case
            // to fixed text.
            sEventRecord r;
            r.event_type_id = e.row.type;
            r.event_param_fn = e.row.code;
            r.setParamName(e.row.paramName);
            QCOMPARE(model->item(row, 2)->text(), r.text());
            QCOMPARE(model->item(row, 2)->toolTip(), r.text());
            QVERIFY(!model->item(row, 2)->icon().isNull());
            QCOMPARE(model->item(row, 3)->type(), 1012);
            QCOMPARE(model->item(row, 3)->text(), e.confirmed);
        }
        QCOMPARE(model->item(rowOf(w, volumesId), 2)->text(), QStringLiteral("Ошибка тома D:"));

        // A row written again in place keeps nothing of the event it showed.
        const int volumesRow = rowOf(w, volumesId);
        // Writing a disconnect of another station into the volumes row in place keeps the row
        // count at 5, and the alarm's code, value and confirmation text must be cleared rather
        // than left behind.
        w.insertEventRow(volumesRow, record(77, DISCONNECT, 5, base));
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->item(volumesRow, 0)->data(EventIdRole).toInt(), 77);
        QCOMPARE(model->item(volumesRow, 3)->text(), QString());
        QVERIFY(!model->item(volumesRow, 0)->data(ParameterCodeRole).isValid());
        QVERIFY(!model->item(volumesRow, 0)->data(ParameterValueRole).isValid());

        // One station only; "show all" lights up.
        QVERIFY(!A::ui(w)->showAllComputers->isEnabled());
        // Filters to station 3, whose two events are expected newest first.
        w.reloadEventLog(3, false);
        // The table is emptied at once, before the gate runs the query.
        QCOMPARE(model->rowCount(), 0); // emptied at once
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), QList<int>({connectId, alarmId}));
        // The global station filter follows the reload, and the "show all" button is enabled only
        // while it is set.
        QCOMPARE(lastEventLogComputerId, 3);
        QVERIFY(A::ui(w)->showAllComputers->isEnabled());

        // Only unconfirmed alarms, still of that station.
        A::ui(w)->showProcessedCheckBox->setChecked(true);
        // Ticking the box starts a reload through its signal, so only the gate has to be drained;
        // the station filter stays at 3.
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), QList<int>({alarmId}));
        QCOMPARE(lastEventLogComputerId, 3);

        // "Show all": every station, the box unticked, one reload only.
        A::ui(w)->refreshButton->setEnabled(true);
        // The refresh button is enabled beforehand so that its disabled state afterwards shows the
        // click turned it off; the spy proves that unticking the box and dropping the station make
        // one load request, not two.
        QSignalSpy loads(&w, &ListWindow::signalLoadLogData);
        QTest::mouseClick(A::ui(w)->showAllComputers, Qt::LeftButton);
        QVERIFY(drainDatabaseGate());
        QCOMPARE(loads.count(), 1);
        QVERIFY(!A::ui(w)->showProcessedCheckBox->isChecked());
        QVERIFY(!A::ui(w)->showAllComputers->isEnabled());
        QVERIFY(!A::ui(w)->refreshButton->isEnabled());
        QCOMPARE(lastEventLogComputerId, 0);
        // The full page again, including the session start.
        QCOMPARE(rowIds(w), QList<int>({sessionId, cleanUpId, volumesId, connectId, alarmId}));
    }

    void twoLoadsQueued_data()
    {
        // One data row for each database backend.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // Loads queued one after the other: whatever the first result showed,
    // the table ends with the rows of the last one.
    void twoLoadsQueued()
    {
        // Fetches which backend this data row runs on.
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());
        // Five disconnects an hour ago, a second apart: the first two belong to station 3, the
        // rest to station 4.
        const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
        QList<int> ofStation3;
        for (int i = 0; i < 5; ++i) {
            EventRow e;
            e.type = DISCONNECT;
            e.compId = i < 2 ? 3 : 4;
            e.date = base.addSecs(i);
            const int id = insertEvent(tdb, e);
            QVERIFY(id);
            // Prepended, so the list is newest first like the table.
            if (e.compId == 3)
                ofStation3.prepend(id);
        }

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();

        // Both queued before either ran.
        w.reloadEventLog(0, false);
        // Queued before the gate ran the first load; the later load decides the final rows.
        w.reloadEventLog(3, false);
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), ofStation3);

        // The first, longer result shown before the second is loaded.
        QSemaphore started, release;
        // The blocker queued between the two loads holds the gate after the first one, so its
        // result can be seen while the second waits.
        w.reloadEventLog(0, false);
        databaseGate.enqueue(new GateBlocker(&started, &release));
        w.reloadEventLog(3, false);
        // Waits up to 20 s until the gate reaches the blocker.
        QVERIFY(started.tryAcquire(1, 20000));
        // Six rows are the five inserted events plus the session start written by connectDatabase.
        QTRY_COMPARE_WITH_TIMEOUT(A::eventModel(w)->rowCount(), 6, 20000);
        // Lets the gate go on to the second load, whose station-3 rows must replace the longer
        // page.
        release.release();
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), ofStation3);
    }

    void filterAction_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // The filter action: an accepted dialog gives the caption, the row limit
    // and a reload under the new filter; a cancelled one changes nothing.
    void filterAction()
    {
        // Fetches which backend this data row runs on.
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());
        // One event five days old and one from a minute ago; the three-day filter chosen below
        // keeps only the recent one.
        EventRow old;
        old.type = DISCONNECT;
        old.date = QDateTime::currentDateTime().addDays(-5);
        const int oldId = insertEvent(tdb, old);
        EventRow recent;
        recent.type = CONNECT;
        recent.date = QDateTime::currentDateTime().addSecs(-60);
        const int recentId = insertEvent(tdb, recent);

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        const int sessionId =
            tdb.scalar(QStringLiteral("select max(event_id) from event_log")).toInt();
        w.reloadEventLog(0, false);
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), QList<int>({sessionId, recentId, oldId}));

        // The timer is started before the button is triggered, and it fills in and closes the
        // dialog while the dialog is on screen; it stops and schedules its own deletion once it
        // has acted.
        auto runDialog = [&](bool accept, int mode) {
            auto* timer = new QTimer;
            timer->setInterval(10);
            QObject::connect(timer, &QTimer::timeout, [timer, accept, mode, &w] {
                FilterDialog* d = filterOf(w);
                // Ticks that come before the dialog is visible do nothing.
                if (!d->isVisible())
                    return;
                timer->stop();
                timer->deleteLater();
                const QDate today = QDate::currentDate();
                // Three days and 50 rows, in the mode given to runDialog.
                editFilter(d, mode, 3, 50, today.addDays(-1), today);
                auto* box = d->findChild<QDialogButtonBox*>();
                box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            });
            timer->start();
            // Emits the button's clicked signal directly with checked false, as a mouse click
            // would.
            QMetaObject::invokeMethod(A::ui(w)->configFilterButton, "clicked", Q_ARG(bool, false));
        };

        // Accepted in last-days mode: the caption, the row limit and the stored filter must all
        // follow, and a reload is queued.
        runDialog(true, 1);
        QCOMPARE(A::ui(w)->FilterLabel->text(),
                 QStringLiteral("Фильтр: записей не более 50 за последние 3 дня."));
        QCOMPARE(maxEventRows, 50);
        QCOMPARE(FilterDialog::currentFilter().mode, 1);
        QVERIFY(drainDatabaseGate());
        // (The page's upper bound is the current second, so the session start
        // written just now may or may not be on it.)
        const QList<int> page = rowIds(w);
        QList<int> shown = page;
        shown.removeAll(sessionId);
        // With the session start taken out, only the recent event is inside three days.
        QCOMPARE(shown, QList<int>({recentId}));

        // Cancelled in no-limit mode: caption, mode and rows all stay as they were.
        runDialog(false, 2);
        QCOMPARE(A::ui(w)->FilterLabel->text(),
                 QStringLiteral("Фильтр: записей не более 50 за последние 3 дня."));
        QCOMPARE(FilterDialog::currentFilter().mode, 1);
        // Checked before draining: a cancelled dialog does not empty the table the way a reload
        // does.
        QCOMPARE(rowIds(w), page); // not emptied for a reload
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), page);
    }

    void confirmEvents_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // Confirming selected rows end to end: the events and the alarm states
    // in the database, one event 7 per station, the states read again and
    // the station rows repainted; rows that cannot be confirmed do nothing.
    void confirmEvents()
    {
        // Fetches which backend this data row runs on.
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());

        // Stations that answer polls; registerIn writes them into the test database.
        PeerFleet fleet;
        // Station A's processor load (code 4) and station B's processor
        // temperature (code 6) answer in alarm.
        fleet.addStation(QStringLiteral("Station A"))
            ->setPollAnswer(3, PeerAnswer::value(QStringLiteral("97"), 1));
        fleet.addStation(QStringLiteral("Station B"))
            ->setPollAnswer(5, PeerAnswer::value(QStringLiteral("88"), 1));
        QString error;
        QVERIFY2(fleet.registerIn(tdb.settings(), &error), qPrintable(error));
        // The database assigns the station ids, so they are looked up by each station's port.
        const int compA = tdb.scalar(QStringLiteral("select comp_id from computers where "
                                                    "comp_port = ?"),
                                     {fleet.stations[0].port})
                              .toInt();
        const int compB = tdb.scalar(QStringLiteral("select comp_id from computers where "
                                                    "comp_port = ?"),
                                     {fleet.stations[1].port})
                              .toInt();
        QVERIFY(compA > 0 && compB > 0);

        const QDateTime base = QDateTime::currentDateTime().addSecs(-600);
        // Inserts an alarm of a station and parameter code with a processed flag, secs seconds
        // after the base, so a larger secs gives a newer row.
        auto alarmEvent = [&](int comp, int code, int processed, int secs) {
            EventRow e;
            e.type = ALARM;
            e.compId = comp;
            e.code = code;
            e.processed = processed;
            e.date = base.addSecs(secs);
            return insertEvent(tdb, e);
        };
        const int a1 = alarmEvent(compA, 4, 0, 1);
        const int a2 = alarmEvent(compA, 4, 0, 2);
        const int b1 = alarmEvent(compB, 6, 0, 3);
        // done is already confirmed and system belongs to station 0; neither can be confirmed.
        const int done = alarmEvent(compA, 4, 1, 4);
        const int system = alarmEvent(0, 4, 0, 5);
        QVERIFY(a1 && a2 && b1 && done && system);
        // The stored states of both parameters are set to 1, which confirmation is expected to
        // turn into 2.
        QVERIFY(tdb.exec(QStringLiteral("update computer_alarms set comp_param_alarm = 1 where "
                                        "(comp_id = ? and comp_param_fn = 4) or (comp_id = ? and "
                                        "comp_param_fn = 6)"),
                         {compA, compB}));

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        std::vector<TConnection*>& connections = A::connections(w);
        // Connections follow the stations' order: index 0 is A, index 1 is B.
        QCOMPARE(connections.size(), size_t(2));
        // Waits up to 20 s for each station to be connected and polled once, so the alarm states
        // come from the poll answers.
        for (TConnection* c : connections)
            QTRY_VERIFY_WITH_TIMEOUT(c->isConnected(true) && !c->lastPollTimeText().isEmpty(),
                                     20000);
        QCOMPARE(connections[0]->parameter(4).state, int(AlarmActive));

        w.reloadEventLog(0, false);
        QVERIFY(drainDatabaseGate());
        for (const int id : {a1, a2, b1, done, system})
            QVERIFY(rowOf(w, id) >= 0);

        // Rows that cannot be confirmed: nothing is written, nothing changes.
        selectEvents(w, {done, system});
        // The button is disabled for this selection; eventConfirm is still called directly to show
        // that it does nothing by itself either.
        QVERIFY(!A::ui(w)->confirmEventButton->isEnabled());
        w.eventConfirm();
        QCOMPARE(processedOf(tdb, system), 0);
        QCOMPARE(alarmOf(tdb, compA, 4), 1);
        QCOMPARE(countEvents(tdb, CONFIRM_ALARM, compA), 0);
        QCOMPARE(countEvents(tdb, CONFIRM_ALARM, 0), 0);
        // The table row keeps its unconfirmed flag too.
        QCOMPARE(A::eventModel(w)->item(rowOf(w, system), 0)->data(ProcessedRole).toInt(), 0);

        // Two alarms of A, one of B and a processed one.
        selectEvents(w, {a1, a2, b1, done});
        // The selection now holds unconfirmed station alarms, so the button is enabled.
        QVERIFY(A::ui(w)->confirmEventButton->isEnabled());
        // One click confirms a1, a2 and b1; done is already confirmed and is left as it is.
        QTest::mouseClick(A::ui(w)->confirmEventButton, Qt::LeftButton);
        for (const int id : {a1, a2, b1})
            QCOMPARE(processedOf(tdb, id), 1);
        QCOMPARE(processedOf(tdb, system), 0);
        QCOMPARE(alarmOf(tdb, compA, 4), 2);
        QCOMPARE(alarmOf(tdb, compB, 6), 2);
        // One confirmation event per station, not per event: A's two alarms give one.
        QCOMPARE(countEvents(tdb, CONFIRM_ALARM, compA), 1);
        QCOMPARE(countEvents(tdb, CONFIRM_ALARM, compB), 1);
        // After confirming, the selection holds no unconfirmed alarm, so the button is off again.
        QVERIFY(!A::ui(w)->confirmEventButton->isEnabled());
        QStandardItemModel* events = A::eventModel(w);
        for (const int id : {a1, a2, b1}) {
            QCOMPARE(events->item(rowOf(w, id), 0)->data(ProcessedRole).toInt(), 1);
            QCOMPARE(events->item(rowOf(w, id), 3)->text(), QStringLiteral("Да"));
        }
        // The two events 7 are shown at the top.
        QSet<int> confirmedStations;
        // The two confirmation events are the newest rows, but in either station order, hence the
        // set.
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(events->item(row, 2)->text(), QStringLiteral("Ошибка подтверждена"));
            confirmedStations << events->item(row, 0)->data(ComputerIdRole).toInt();
        }
        QCOMPARE(confirmedStations, QSet<int>({compA, compB}));
        // The states read again, the rows repainted in the confirmed colour.
        QCOMPARE(connections[0]->parameter(4).state, int(AlarmConfirmed));
        QCOMPARE(connections[1]->parameter(6).state, int(AlarmConfirmed));
        QStandardItemModel* stations = A::stationModel(w);
        // The parameter cells and the name cells of both station rows must all use the same
        // colour.
        QCOMPARE(stations->item(0, 3)->foreground().color(), stateColors[2]);
        QCOMPARE(stations->item(0, 3)->text(),
                 TConnection::tr(connections[0]->parameter(4).text().toUtf8().constData()));
        QCOMPARE(stations->item(1, 4)->foreground().color(), stateColors[2]);
        QCOMPARE(stations->item(0, 0)->foreground().color(), stateColors[2]);
        QCOMPARE(stations->item(1, 0)->foreground().color(), stateColors[2]);

        // With the box ticked a confirmed row disappears from view.
        const int b2 = alarmEvent(compB, 6, 0, 6);
        QVERIFY(b2);
        A::ui(w)->showProcessedCheckBox->setChecked(true);
        QVERIFY(drainDatabaseGate());
        QCOMPARE(rowIds(w), QList<int>({b2, system}));
        selectEvents(w, {b2});
        w.eventConfirm();
        QCOMPARE(processedOf(tdb, b2), 1);
        // Once confirmed under the ticked box the row is hidden, not removed, so rowIds still
        // lists it.
        QVERIFY(A::ui(w)->eventTableView->isRowHidden(rowOf(w, b2)));
        QVERIFY(!A::ui(w)->eventTableView->isRowHidden(rowOf(w, system)));
        QCOMPARE(countEvents(tdb, CONFIRM_ALARM, compB), 2);
        // The new confirmation event is not an alarm, so the ticked box keeps it out of the table.
        QCOMPARE(rowIds(w), QList<int>({b2, system})); // event 7 is not an alarm
    }

    void stationTextsInMessages_data()
    {
        // Each row's text is one of the markup samples from the support code.
        QTest::addColumn<QString>("text");
        windowtest::addMarkupRows();
    }

    // An error-log entry's text, which the station sent, is shown as it
    // came in the message's tool tip, loaded or live.
    void stationTextsInMessages()
    {
        // Fetches the station text of the current data row.
        QFETCH(QString, text);
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        // An error-log entry carries the station's text as its parameter name.
        sEventRecord entry = record(1, ERROR_LOG, 7, QDateTime::currentDateTime());
        entry.event_param_name = text;
        // The same entry once as a loaded row and once as a live event, with different ids.
        w.insertEventRow(-1, entry);
        entry.event_id = 2;
        w.addEventToView(entry);
        QStandardItemModel* model = A::eventModel(w);
        QCOMPARE(model->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QStandardItem* message = model->item(row, 2);
            QVERIFY2(message->text().contains(text), qPrintable(message->text()));
            // The tool tip, as displayed, must give back the cell's text exactly.
            QCOMPARE(windowtest::shownText(message->toolTip()), message->text());
        }
    }

    // The context menu offers the confirmation only for a selection that
    // holds an unconfirmed alarm of a station.
    void contextMenu()
    {
        // Everything is put into the view directly, so SQLite suffices.
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        // The window is shown and exposed so that a popup can open over it.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QDateTime now = QDateTime::currentDateTime();
        // A system alarm, a confirmed alarm of station 5 and an unconfirmed alarm of station 5.
        w.insertEventRow(-1, record(1, ALARM, 0, now, 0));
        w.insertEventRow(-1, record(2, ALARM, 5, now, 1));
        w.insertEventRow(-1, record(3, ALARM, 5, now, 0));

        // Selects the events, requests the context menu and returns the texts of the actions it
        // offered; the list is empty when no menu opened.
        auto menuActions = [&](const QList<int>& ids) {
            selectEvents(w, ids);
            QStringList shown;
            // Runs only while the menu's own loop runs; without a menu the
            // slot returns at once and the timer goes with this scope.
            QTimer closer;
            closer.setInterval(10);
            // Reads the actions of the popup that is open and closes it, which lets the request
            // below return.
            QObject::connect(&closer, &QTimer::timeout, [&shown] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* a : menu->actions())
                        shown << a->text();
                    menu->close();
                }
            });
            closer.start();
            // Calls the slot by name with a point in the table.
            QMetaObject::invokeMethod(&w, "on_eventTableView_customContextMenuRequested",
                                      Q_ARG(QPoint, QPoint(5, 5)));
            return shown;
        };
        // A system alarm plus a confirmed one: no menu at all.
        QCOMPARE(menuActions({1, 2}), QStringList());
        // An unconfirmed station alarm in the selection brings up the single confirm action.
        QCOMPARE(menuActions({2, 3}), QStringList({QStringLiteral("Подтвердить")}));
    }
};

// Creates the application and runs every private slot of the class as a test.
QTEST_MAIN(TestEventView)
#include "test_eventview.moc"
