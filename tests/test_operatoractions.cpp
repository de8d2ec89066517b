#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"
#include "tests/support/gatecommands.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowscript.h"
#include "tests/support/windowtest.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QProcess>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

// The operator's actions of the window when the database does not take them:
// what the window answers, what it shows afterwards and what the database
// holds agree.
namespace {

using A = ListWindowTestAccess;
using windowtest::BoxWatcher;
using windowtest::Script;

constexpr int EventIdRole = Qt::UserRole + 1;
constexpr int ProcessedRole = Qt::UserRole + 4;
constexpr int Long = 30000;

bool controlServer(const char* command)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(qEnvironmentVariable("QUORVANE_TEST_PG_CTL"), {QLatin1String(command)});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A stored station without monitoring (it never connects); its comp_id.
int storeStation(TestDatabase& db, const QString& name, quint16 port)
{
    if (!db.exec(QStringLiteral("insert into computers (comp_name, comp_desc, comp_host, "
                                "comp_port, comp_login, comp_password, comp_configured, "
                                "comp_full_request) values (?, '', '127.0.0.1', ?, 'op', '', "
                                "0, 0)"),
                 {name, port}))
        return 0;
    return db.scalar(QStringLiteral("select comp_id from computers where comp_name = ?"), {name})
        .toInt();
}

// An unconfirmed alarm of the station's parameter, an hour ago; its event_id.
int storeAlarm(TestDatabase& db, int comp, const QString& name, int code)
{
    if (!db.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, comp_name, "
                                "state_id, event_param_fn, event_param_name, event_param_value, "
                                "event_date, event_processed) values (?, ?, ?, 0, ?, '', 1, ?, 0)"),
                 {int(ALARM), comp, name, code, QDateTime::currentDateTime().addSecs(-3600)}))
        return 0;
    return db.scalar(QStringLiteral("select max(event_id) from event_log")).toInt();
}

std::unique_ptr<ListWindow> openWindow(TestDatabase& db)
{
    windowtest::useDatabase(db.settings());
    auto w = std::make_unique<ListWindow>();
    if (!w->connectDatabase())
        return nullptr;
    w->loadConfiguration();
    w->slotLoadEventLogUi(0, false);
    w->show();
    return w;
}

int stationRow(ListWindow& w, const QString& name)
{
    QStandardItemModel* model = A::stationModel(w);
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->item(r, 0) && model->item(r, 0)->text() == name)
            return r;
    return -1;
}

TConnection* stationNamed(ListWindow& w, const QString& name)
{
    for (TConnection* c : A::connections(w))
        if (c->name() == name)
            return c;
    return nullptr;
}

void selectStation(ListWindow& w, const QString& name)
{
    A::ui(w)->tableView->clearSelection();
    A::ui(w)->tableView->selectRow(stationRow(w, name));
}

// The event rows' confirmation states, "id:processed:column 3", in row order.
QStringList eventRows(ListWindow& w)
{
    QStandardItemModel* model = A::eventModel(w);
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) {
        const QStandardItem* name = model->item(r, 0);
        const QStandardItem* confirmed = model->item(r, 3);
        out << QStringLiteral("%1:%2:%3")
                   .arg(name->data(EventIdRole).toInt())
                   .arg(name->data(ProcessedRole).toInt())
                   .arg(confirmed ? confirmed->text() : QString());
    }
    return out;
}

void selectEvents(ListWindow& w, const QList<int>& ids)
{
    QItemSelectionModel* selection = A::ui(w)->eventTableView->selectionModel();
    selection->clearSelection();
    QStandardItemModel* model = A::eventModel(w);
    for (int r = 0; r < model->rowCount(); ++r)
        if (ids.contains(model->item(r, 0)->data(EventIdRole).toInt()))
            selection->select(model->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

template <typename T = QWidget>
T* dialogChild(AddCompDialog* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

AddCompDialog* openDialog()
{
    auto* dialog = qobject_cast<AddCompDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

QAbstractButton* applyRoleButton(AddCompDialog* dialog)
{
    auto* box = dialogChild<QDialogButtonBox>(dialog, "buttonBox");
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::ApplyRole)
            return b;
    return nullptr;
}

QString notStored(const char* what)
{
    return TDBConnection::tr("#ERROR_DB_NOT_STORED_%1#").arg(TDBConnection::tr(what));
}

// A monitored station "S0" of a scriptable peer, stored; its comp_id.
int storePeer(TestDatabase& db, StationPeer& peer)
{
    peer.listen();
    peer.setPlausible(true);
    RegisteredStation station;
    station.name = QStringLiteral("S0");
    station.port = peer.port();
    QString error;
    if (!registerStations(db.settings(), {station}, &error)) {
        qWarning("%s", qPrintable(error));
        return 0;
    }
    return db.scalar(QStringLiteral("select comp_id from computers where comp_name = 'S0'"))
        .toInt();
}

int eventCount(TestDatabase& db, int comp, int type)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where comp_id = ? and "
                               "event_type_id = ?"),
                {comp, type})
        .toInt();
}

// The next COMMIT that touches the table (the first only) sleeps `seconds`
// in a deferred trigger: longer than an action waits, so its outcome is not
// known when the action is answered.
bool slowNextCommit(TestDatabase& db, const char* table, const char* change, int seconds)
{
    return db.exec(QStringLiteral("create sequence commit_attempts")) &&
           db.exec(QStringLiteral("create function slow_commit() returns trigger language "
                                  "plpgsql as $$ begin if nextval('commit_attempts') = 1 then "
                                  "perform pg_sleep(%1); end if; return null; end $$")
                       .arg(seconds)) &&
           db.exec(QStringLiteral("create constraint trigger slow_commit after %1 on %2 "
                                  "deferrable initially deferred for each row execute function "
                                  "slow_commit()")
                       .arg(QLatin1String(change), QLatin1String(table)));
}

} // namespace

class TestOperatorActions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }

    // Thirty selected alarms whose confirmation the database refuses, each
    // with a reason that names its row: one box for the action, with the
    // first reason and how many were not confirmed; every row and the
    // database as they were.
    void confirmSelection_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void confirmSelection()
    {
        QFETCH(TestDatabase::Backend, backend);
        windowtest::PrivateHome home;
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        const int comp = storeStation(db, QStringLiteral("Alpha"), 1);
        QVERIFY(comp > 0);
        // A parameter of its own per alarm, so that each confirmation
        // touches its own row first.
        QList<int> ids;
        for (int i = 0; i < 30; ++i)
            ids << storeAlarm(db, comp, QStringLiteral("Alpha"), 100 + i);
        if (backend == TestDatabase::PostgreSQL) {
            QVERIFY(db.exec(QStringLiteral(
                "create function refuse_confirm() returns trigger language plpgsql as $$ begin "
                "raise exception 'event % may not be confirmed', old.event_id; end $$")));
            QVERIFY(db.exec(QStringLiteral("create trigger refuse_confirm before update on "
                                           "event_log for each row execute function "
                                           "refuse_confirm()")));
        } else {
            // SQLite's raise takes a literal only: one per row.
            QString cases;
            for (int id : qAsConst(ids))
                cases += QStringLiteral(" when %1 then raise(abort, 'event %1 may not be "
                                        "confirmed')")
                             .arg(id);
            QVERIFY(db.exec(QStringLiteral("create trigger refuse_confirm before update on "
                                           "event_log begin select case old.event_id%1 end; end")
                                .arg(cases)));
        }
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        // The alarms, and the monitoring system's own start.
        QTRY_VERIFY_WITH_TIMEOUT(A::eventModel(w)->rowCount() > 30, Long);
        const QStringList before = eventRows(w);
        BoxWatcher boxes;

        selectEvents(w, ids);
        w.eventConfirm();
        QTRY_COMPARE(boxes.count(), 1);
        QTRY_VERIFY(!A::errorBoxesPending(w));
        QCOMPARE(boxes.count(), 1);
        const QString text = boxes.texts.value(0);
        QVERIFY2(
            text.contains(QRegularExpression(QStringLiteral("event \\d+ may not be confirmed"))),
            qPrintable(text));
        QVERIFY2(text.endsWith(ListWindow::tr("#CONFIRM_FAILED_%1_OF_%2#").arg(30).arg(30)),
                 qPrintable(text));

        QCOMPARE(eventRows(w), before);
        for (const QString& row : before)
            QVERIFY2(!ids.contains(row.section(QLatin1Char(':'), 0, 0).toInt()) ||
                         row.endsWith(QStringLiteral(":0:") + ListWindow::tr("#NO#")),
                     qPrintable(row));
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from event_log where "
                                          "event_processed = 0 and event_type_id = ?"),
                           {int(ALARM)})
                     .toInt(),
                 30);
    }

    // A deletion that the database refuses leaves the station as it was:
    // connected on its first connection, with no disconnection or
    // connection logged that did not happen on the wire.
    void refusedDeletionKeepsTheLog_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void refusedDeletionKeepsTheLog()
    {
        QFETCH(TestDatabase::Backend, backend);
        windowtest::PrivateHome home;
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        StationPeer peer;
        const int comp = storePeer(db, peer);
        QVERIFY(comp > 0);
        QVERIFY(db.exec(backend == TestDatabase::PostgreSQL
                            ? QStringLiteral("create function refuse() returns trigger language "
                                             "plpgsql as $$ begin raise exception 'kept by the "
                                             "site'; end $$")
                            : QStringLiteral("select 1")));
        QVERIFY(db.exec(backend == TestDatabase::PostgreSQL
                            ? QStringLiteral("create trigger refuse before delete on computers "
                                             "for each row execute function refuse()")
                            : QStringLiteral("create trigger refuse before delete on computers "
                                             "begin select raise(abort, 'kept by the site'); "
                                             "end")));
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(db, comp, CONNECT), 1, Long);
        BoxWatcher boxes;
        selectStation(w, QStringLiteral("S0"));
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        QTRY_COMPARE(boxes.count(), 2);
        QVERIFY2(boxes.texts.at(1).contains(QStringLiteral("kept by the site")),
                 qPrintable(boxes.texts.at(1)));
        TConnection* station = stationNamed(w, QStringLiteral("S0"));
        QVERIFY(station);
        QVERIFY(station->isConnected(true));
        QCOMPARE(peer.connectionCount(), 1);

        // Fresh data asked for afterwards is stored after anything the
        // deletion logged.
        w.on_refreshButton_clicked();
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(db, comp, DIAG_REQUEST), 1, Long);
        QCOMPARE(eventCount(db, comp, DISCONNECT), 0);
        QCOMPARE(eventCount(db, comp, CONNECT), 1);
        QCOMPARE(eventCount(db, comp, DEL_COMP), 0);
        QCOMPARE(peer.connectionCount(), 1);
    }

    // A deletion whose COMMIT gets no answer: the station stays, monitored,
    // until the database says; deleted after all, it ends as a deletion
    // done at once: its row leaves the window, its deletion's event is
    // logged, and nothing else of it is in the log.
    void deletionDoneAfterAll()
    {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        StationPeer peer;
        const int comp = storePeer(db, peer);
        QVERIFY(comp > 0);
        QVERIFY(storeStation(db, QStringLiteral("Beta"), 2) > 0);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(db, comp, CONNECT), 1, Long);
        QVERIFY(slowNextCommit(db, "computers", "delete", 6));
        BoxWatcher boxes;
        selectStation(w, QStringLiteral("S0"));
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        const QString what = TDBConnection::tr("#DB_OP_DELETE_STATION#");
        QTRY_COMPARE(boxes.count(), 2);
        QCOMPARE(boxes.texts.at(1), TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(what));
        QVERIFY(stationRow(w, QStringLiteral("S0")) >= 0);
        // Its answers meanwhile are held, not written.
        w.on_refreshButton_clicked();

        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 3, Long);
        QCOMPARE(boxes.texts.at(2), TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what));
        QTRY_COMPARE(stationRow(w, QStringLiteral("S0")), -1);
        QCOMPARE(A::stationModel(w)->rowCount(), 1);
        QCOMPARE(A::connections(w).size(), size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(db, comp, DEL_COMP), 1, Long);
        QTRY_VERIFY_WITH_TIMEOUT(!peer.hasClient(), Long);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from event_log where comp_id = ?"), {comp})
                .toInt(),
            1);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from computers where comp_id = ?"), {comp})
                .toInt(),
            0);
    }

    // A save whose COMMIT gets no answer: the dialog does not open again
    // (the outcome is not known, a second save could store it twice); the
    // window shows the station as stored, and once it turns out saved after
    // all, the saved station with the events of its save.
    void saveDoneAfterAll_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("configured") << false;
        QTest::newRow("added") << true;
    }
    void saveDoneAfterAll()
    {
        QFETCH(bool, adding);
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        const int alpha = storeStation(db, QStringLiteral("Alpha"), 1);
        QVERIFY(alpha > 0);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        QVERIFY(slowNextCommit(db, "computers", adding ? "insert" : "update", 6));
        BoxWatcher boxes;
        bool openedAgain = false;
        Script edit;
        edit.add("page 1 shows", [&] {
            AddCompDialog* d = openDialog();
            if (!d)
                return false;
            auto* name = dialogChild<QLineEdit>(d, "compNameEdit");
            name->clear();
            QTest::keyClicks(name, QStringLiteral("Alpha Two"));
            if (adding) {
                QTest::keyClicks(dialogChild<QLineEdit>(d, "hostEdit"),
                                 QStringLiteral("127.0.0.1"));
                QTest::keyClicks(dialogChild<QLineEdit>(d, "portEdit"), QStringLiteral("3"));
                QTest::keyClicks(dialogChild<QLineEdit>(d, "loginEdit"), QStringLiteral("op"));
            }
            QTest::keyClicks(dialogChild<QLineEdit>(d, "passwordEdit"), QStringLiteral("pw"));
            applyRoleButton(d)->click();
            return true;
        });
        edit.add("the box", [&] {
            if (boxes.count() < 1)
                return false;
            if (AddCompDialog* d = openDialog()) {
                openedAgain = true;
                d->reject();
            }
            return true;
        });
        edit.start();
        if (adding) {
            w.on_actionAddComp_triggered();
        } else {
            selectStation(w, QStringLiteral("Alpha"));
            w.on_actionConfigComp_triggered();
        }
        QTRY_VERIFY(edit.done());
        QVERIFY2(!openedAgain, qPrintable(boxes.texts.join(QLatin1String(" / "))));
        const QString what = TDBConnection::tr("#DB_OP_SAVE_STATION#");
        QCOMPARE(boxes.texts.at(0), TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(what));
        // As stored, meanwhile.
        QVERIFY(stationRow(w, QStringLiteral("Alpha")) >= 0);
        QCOMPARE(stationRow(w, QStringLiteral("Alpha Two")), -1);
        QCOMPARE(A::stationModel(w)->rowCount(), 1);
        QCOMPARE(A::connections(w).size(), size_t(1));

        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 2, Long);
        QCOMPARE(boxes.texts.at(1), TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(what));
        QTRY_VERIFY(stationRow(w, QStringLiteral("Alpha Two")) >= 0);
        QCOMPARE(A::stationModel(w)->rowCount(), adding ? 2 : 1);
        QCOMPARE(A::connections(w).size(), size_t(adding ? 2 : 1));
        const int saved = db.scalar(QStringLiteral("select comp_id from computers where comp_name "
                                                   "= 'Alpha Two'"))
                              .toInt();
        QVERIFY(saved > 0);
        QCOMPARE(saved == alpha, !adding);
        QCOMPARE(stationNamed(w, QStringLiteral("Alpha Two"))->computerId(), saved);
        QTRY_COMPARE_WITH_TIMEOUT(eventCount(db, saved, NOT_CONFIG_COMP), 1, Long);
        QCOMPARE(eventCount(db, saved, ADD_COMP), adding ? 1 : 0);
    }

    // Started without the database, a report is refused with a box that
    // says why; nothing is shown and Export stays disabled.
    void reportWithoutDatabase()
    {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(db);
        windowtest::useDatabase(db.settings());
        ListWindow w;
        w.startWithoutDatabase();
        w.loadConfiguration();
        w.show();
        BoxWatcher boxes;
        QVERIFY(A::createReport(w));
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(
            boxes.texts.at(0),
            TDBConnection::tr("#ERROR_DB_STOPPED_%1#").arg(TDBConnection::tr("#DB_OP_REPORT#")));
        QVERIFY(!A::ui(w)->exportReportButton->isEnabled());
        QVERIFY(!A::ui(w)->clearReportButton->isEnabled());
        QCOMPARE(A::reportModel(w)->rowCount(), 0);
        QVERIFY(A::reportRecords(w).empty());
    }

    void confirmationShownInStationList_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("sqlite-event") << TestDatabase::SQLite << false;
        QTest::newRow("sqlite-station") << TestDatabase::SQLite << true;
        QTest::newRow("postgresql-event") << TestDatabase::PostgreSQL << false;
        QTest::newRow("postgresql-station") << TestDatabase::PostgreSQL << true;
    }

    // A confirmation, of one event in the station's list or of the station's
    // alarms from its menu, shows its own event in the station's list as soon
    // as it is stored, on every backend, beside the confirmed alarm.
    void confirmationShownInStationList()
    {
        QFETCH(TestDatabase::Backend, backend);
        QFETCH(bool, fromMenu);
        windowtest::PrivateHome home;
        TestDatabase db(backend);
        QUORVANE_REQUIRE_DATABASE(db);
        const int comp = storeStation(db, QStringLiteral("Alpha"), 1);
        QVERIFY(comp > 0);
        const int alarm = storeAlarm(db, comp, QStringLiteral("Alpha"), 6);
        QVERIFY(alarm > 0);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        BoxWatcher boxes;
        selectStation(w, QStringLiteral("Alpha"));
        // The list's rows by event id (0 for one shown before it was stored).
        auto shown = [&w] {
            QList<int> ids;
            QStandardItemModel* model = A::eventModel(w);
            for (int r = 0; r < model->rowCount(); ++r)
                if (model->item(r, 0))
                    ids << model->item(r, 0)->data(EventIdRole).toInt();
            return ids;
        };
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QList<int>{alarm}, Long);

        if (fromMenu) {
            A::ui(w)->actionConfirmComp->trigger();
        } else {
            selectEvents(w, {alarm});
            w.eventConfirm();
        }
        const QString confirmation = QStringLiteral(
            "select max(event_id) from event_log where event_type_id = ? and comp_id = ?");
        QTRY_VERIFY_WITH_TIMEOUT(db.scalar(confirmation, {int(CONFIRM_ALARM), comp}).toInt() > 0,
                                 Long);
        const int confirmed = db.scalar(confirmation, {int(CONFIRM_ALARM), comp}).toInt();
        // Newest first; whatever the list loads in the background meanwhile
        // keeps it.
        const QList<int> expected{confirmed, alarm};
        QTRY_COMPARE_WITH_TIMEOUT(shown(), expected, Long);
        QVERIFY(drainDatabaseGate());
        QCoreApplication::processEvents();
        QCOMPARE(shown(), expected);
        QCOMPARE(boxes.count(), 0);
    }

    // The PostgreSQL server stopped: confirming an event, confirming a
    // station's alarms, deleting a station, creating a report and saving a
    // new station each tell, in a box that names the action, that it was not
    // done; the window goes on showing what is stored. The station dialog
    // opens again over the failed save, and once the server is back the
    // same entries save.
    void actionsDuringOutage()
    {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(db);
        if (qEnvironmentVariableIsEmpty("QUORVANE_TEST_PG_CTL"))
            QSKIP("QUORVANE_TEST_PG_CTL is not set (scripts/test sets it)");
        const int alpha = storeStation(db, QStringLiteral("Alpha"), 1);
        const int beta = storeStation(db, QStringLiteral("Beta"), 2);
        QVERIFY(alpha > 0 && beta > 0);
        QVERIFY(db.exec(QStringLiteral("insert into computer_alarms (comp_id, comp_param_fn, "
                                       "comp_param_alarm) values (?, 6, 1)"),
                        {alpha}));
        const int alarm = storeAlarm(db, alpha, QStringLiteral("Alpha"), 6);
        QVERIFY(alarm > 0);
        const auto window = openWindow(db);
        QVERIFY(window);
        ListWindow& w = *window;
        Ui_ListWindow* ui = A::ui(w);
        QTRY_VERIFY_WITH_TIMEOUT(A::eventModel(w)->rowCount() > 1, Long);
        QCOMPARE(A::stationModel(w)->rowCount(), 2);
        TConnection* alphaStation = stationNamed(w, QStringLiteral("Alpha"));
        QVERIFY(alphaStation);
        QCOMPARE(alphaStation->parameters().at(6).state, int(AlarmActive));
        const QStringList rowsBefore = eventRows(w);
        BoxWatcher boxes;

        db.closeConnection();
        // Started again however the test ends: the other tests share it.
        bool stopped = false;
        const auto restart = qScopeGuard([&] {
            if (stopped)
                controlServer("resume");
        });
        QVERIFY(controlServer("stop"));
        stopped = true;

        // The event's confirmation finds the server gone.
        selectEvents(w, {alarm});
        w.eventConfirm();
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.texts.at(0), notStored("#DB_OP_CONFIRM_ALARMS#"));
        QCOMPARE(eventRows(w), rowsBefore);

        // The station's alarms: not confirmed, the parameter still active.
        selectStation(w, QStringLiteral("Alpha"));
        w.on_actionConfirmComp_triggered();
        QTRY_COMPARE(boxes.count(), 2);
        QCOMPARE(boxes.texts.at(1), notStored("#DB_OP_CONFIRM_ALARMS#"));
        QCOMPARE(alphaStation->parameters().at(6).state, int(AlarmActive));

        // Beta is not deleted: its row and its station stay.
        selectStation(w, QStringLiteral("Beta"));
        boxes.answerNext(QMessageBox::Yes);
        w.on_actionDelComp_triggered();
        QTRY_COMPARE(boxes.count(), 3); // the question
        QTRY_COMPARE(boxes.count(), 4);
        QCOMPARE(boxes.texts.at(3), notStored("#DB_OP_DELETE_STATION#"));
        QVERIFY(stationRow(w, QStringLiteral("Beta")) >= 0);
        QVERIFY(stationNamed(w, QStringLiteral("Beta")));
        QCOMPARE(A::stationModel(w)->rowCount(), 2);
        QCOMPARE(A::connections(w).size(), size_t(2));

        // No report, and the box says why.
        QVERIFY(A::createReport(w));
        QTRY_COMPARE(boxes.count(), 5);
        QCOMPARE(
            boxes.texts.at(4),
            TDBConnection::tr("#ERROR_DB_NOT_DONE_%1#").arg(TDBConnection::tr("#DB_OP_REPORT#")));
        QVERIFY(!ui->exportReportButton->isEnabled());
        QCOMPARE(A::reportModel(w)->rowCount(), 0);

        // A new station: the dialog opens again with what was typed, under
        // the box; no row meanwhile. Once the server is back, the same
        // entries are stored.
        int rowsWhileOpen = -1;
        QString nameWhileOpen;
        Script add;
        add.add("page 1 shows", [&] {
            AddCompDialog* d = openDialog();
            if (!d)
                return false;
            QTest::keyClicks(dialogChild<QLineEdit>(d, "compNameEdit"), QStringLiteral("Gamma"));
            QTest::keyClicks(dialogChild<QLineEdit>(d, "hostEdit"), QStringLiteral("127.0.0.1"));
            QTest::keyClicks(dialogChild<QLineEdit>(d, "portEdit"), QStringLiteral("3"));
            QTest::keyClicks(dialogChild<QLineEdit>(d, "loginEdit"), QStringLiteral("op"));
            QTest::keyClicks(dialogChild<QLineEdit>(d, "passwordEdit"), QStringLiteral("pw"));
            applyRoleButton(d)->click();
            return true;
        });
        add.add("open again after the box", [&] {
            AddCompDialog* d = openDialog();
            if (!d || boxes.count() < 6)
                return false;
            rowsWhileOpen = A::stationModel(w)->rowCount();
            nameWhileOpen = dialogChild<QLineEdit>(d, "compNameEdit")->text();
            stopped = !controlServer("resume");
            return !stopped;
        });
        add.add("the database is back", [&] { return !A::db(w)->isFailed(); });
        add.add("apply again", [&] {
            AddCompDialog* d = openDialog();
            if (!d)
                return false;
            applyRoleButton(d)->click();
            return true;
        });
        add.start();
        w.on_actionAddComp_triggered();
        QVERIFY2(add.done(), qPrintable(add.failure()));
        QCOMPARE(boxes.texts.at(5), notStored("#DB_OP_SAVE_STATION#"));
        QCOMPARE(rowsWhileOpen, 2);
        QCOMPARE(nameWhileOpen, QStringLiteral("Gamma"));
        QCOMPARE(boxes.count(), 6);

        // The window and the database agree: Gamma added, Beta kept, the
        // alarm unconfirmed.
        QCOMPARE(A::stationModel(w)->rowCount(), 3);
        QVERIFY(stationRow(w, QStringLiteral("Gamma")) >= 0);
        QCOMPARE(db.scalar(QStringLiteral("select count(*) from computers")).toInt(), 3);
        QCOMPARE(
            db.scalar(QStringLiteral("select count(*) from computers where comp_id = ?"), {beta})
                .toInt(),
            1);
        QCOMPARE(db.scalar(QStringLiteral("select event_processed from event_log where "
                                          "event_id = ?"),
                           {alarm})
                     .toInt(),
                 0);
        QCOMPARE(db.scalar(QStringLiteral("select comp_param_alarm from computer_alarms where "
                                          "comp_id = ? and comp_param_fn = 6"),
                           {alpha})
                     .toInt(),
                 1);
        // (Selecting a station reloaded the page, which came empty while
        // the server was away.)
        w.on_showAllComputers_clicked();
        QTRY_VERIFY_WITH_TIMEOUT(eventRows(w).size() > 1, Long);
        QStringList alarmRows;
        for (const QString& row : eventRows(w))
            if (row.startsWith(QStringLiteral("%1:").arg(alarm)))
                alarmRows << row;
        QCOMPARE(alarmRows,
                 QStringList{QStringLiteral("%1:0:%2").arg(alarm).arg(ListWindow::tr("#NO#"))});
    }
};

QTEST_MAIN(TestOperatorActions)
#include "test_operatoractions.moc"
