// Pictures of the main window for a person to look at: a database with
// stations in several states (connected, in alarm, with a confirmed alarm,
// unreachable, without monitoring) served by the station peer, the style
// sheet applied, in Russian and in English; and the report tab with a report
// of stored events at the form's own size. Writes
// build/screenshots/main-window-ru.png, main-window-en.png, report-tab-ru.png
// and report-tab-en.png. Each test function runs in a process of its own (see
// tests/CMakeLists.txt).

#include "connection/tconnection.h"
#include "tests/support/eventrows.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTableView>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using A = ListWindowTestAccess;

namespace {

QString styleSheet()
{
    QFile file(QStringLiteral(":/resources/OC9.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

QString screenshotDir()
{
    const QString dir = QStringLiteral(QUORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

void switchLanguage(ListWindow& w, const QString& locale)
{
    for (QAction* a : A::languageGroup(w)->actions())
        if (a->data().toString() == locale)
            a->trigger();
}

} // namespace

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        Q_INIT_RESOURCE(quorvane);
    }

    void mainWindow()
    {
        windowtest::PrivateHome home;
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());

        // The stations and what each of them answers.
        std::vector<std::unique_ptr<StationPeer>> peers;
        auto peer = [&](const std::function<void(StationPeer&)>& setup) {
            peers.push_back(std::make_unique<StationPeer>());
            StationPeer& p = *peers.back();
            p.setPlausible(true);
            setup(p);
            return p.listen() ? p.port() : quint16(0);
        };
        QList<RegisteredStation> stations;
        auto add = [&](const char* name, quint16 port, bool monitored = true) {
            RegisteredStation s;
            s.name = QString::fromUtf8(name);
            s.port = port;
            s.monitored = monitored;
            stations << s;
        };
        add("Склад, ворота 1", peer([](StationPeer&) {}));
        add("Проходная", peer([](StationPeer& p) {
                p.setPollAnswer(5, PeerAnswer::value(QStringLiteral("92"), 1));
            }));
        const quint16 parking = peer(
            [](StationPeer& p) { p.setPollAnswer(9, PeerAnswer::value(QStringLiteral("61"), 1)); });
        add("Парковка", parking);
        add("Офис, 3 этаж", peer([](StationPeer&) {}));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 nobody = closed.serverPort();
        closed.close();
        add("Котельная", nobody);
        add("Резервный сервер", 1, false);
        add("Цех 2", peer([](StationPeer&) {}));
        QString error;
        QVERIFY2(registerStations(tdb.settings(), stations, &error), qPrintable(error));
        // The parking's case temperature alarm was confirmed earlier.
        QVERIFY(tdb.exec(QStringLiteral("update computer_alarms set comp_param_alarm = 2 where "
                                        "comp_param_fn = 10 and comp_id = (select comp_id from "
                                        "computers where comp_port = ?)"),
                         {parking}));

        qApp->setStyleSheet(styleSheet());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        // An operator's screen rather than the form's 1024 x 768, so that the
        // equipment panel beside the event log shows more than its minimum.
        w.resize(1600, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Every reachable station has finished its first poll.
        auto& connections = A::connections(w);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(connections.begin(), connections.end(),
                                             [nobody](TConnection* c) {
                                                 return !c->isMonitored() || c->port() == nobody ||
                                                        !c->lastPollTimeText().isEmpty();
                                             }),
                                 60000);
        for (size_t i = 0; i < connections.size(); ++i)
            w.fillStationRow(int(i), connections[i]);
        w.updateOnlineStats();
        A::ui(w)->tableView->selectRow(1);
        QCoreApplication::processEvents(); // the layouts follow the texts

        const QString dir = screenshotDir();
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-ru.png")));

        switchLanguage(w, QStringLiteral("en"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane monitoring and diagnostics system"));
        A::ui(w)->tableView->selectRow(1);
        QCoreApplication::processEvents();
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-en.png")));
    }

    // The report tab at the form's size, with a report of three stations
    // over a week of stored events and a line per station.
    void reportTab()
    {
        windowtest::PrivateHome home;
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        QList<RegisteredStation> stations;
        for (const char* name : {"Склад, ворота 1", "Проходная", "Парковка"}) {
            RegisteredStation s;
            s.name = QString::fromUtf8(name);
            s.port = quint16(stations.size() + 1);
            s.monitored = false;
            stations << s;
        }
        QString error;
        QVERIFY2(registerStations(tdb.settings(), stations, &error), qPrintable(error));
        const QDateTime start(QDate::currentDate().addDays(-8), QTime(0, 0));
        int k = 0;
        for (quint16 port = 1; port <= 3; ++port) {
            const QVariant id = tdb.scalar(
                QStringLiteral("select comp_id from computers where comp_port = ?"), {port});
            QVERIFY(id.isValid());
            const auto event = [&](int type, const QDateTime& date, int code = 0) {
                EventRow e;
                e.type = type;
                e.compId = id.toInt();
                e.date = date;
                e.code = code;
                return insertEvent(tdb, e) > 0;
            };
            QVERIFY(event(1, start.addDays(-3)));
            // Alarms of several kinds, each reset some hours later.
            for (int code : {4, 6, 10, 18, 47}) {
                const QDateTime alarm = start.addDays(k % 7).addSecs(3600 * (code % 9 + k));
                QVERIFY(event(5, alarm, code));
                QVERIFY(event(6, alarm.addSecs(1800 * (code + k)), code));
                ++k;
            }
            QVERIFY(event(9, start.addDays(5).addSecs(7200 * k)));
            QVERIFY(event(0, start.addDays(5).addSecs(7200 * k + 5400)));
        }

        qApp->setStyleSheet(styleSheet());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Ui_ListWindow* ui = A::ui(w);
        ui->tabWidget->setCurrentIndex(1);
        ui->fromDateTimeEdit->setDate(start.date());
        ui->toDateTimeEdit->setDate(start.date().addDays(6));
        ui->ocFailCheckBox->click(); // one hidden column, the summary box partially checked
        ui->createReportButton->click();
        QVERIFY(ui->exportReportButton->isEnabled());
        QCoreApplication::processEvents();
        // Both dates show whole in the style sheet's font.
        const auto datesFit = [ui] {
            for (QDateTimeEdit* edit : {ui->fromDateTimeEdit, ui->toDateTimeEdit})
                QVERIFY2(edit->width() >= edit->sizeHint().width(),
                         qPrintable(QStringLiteral("%1: %2 < %3")
                                        .arg(edit->objectName())
                                        .arg(edit->width())
                                        .arg(edit->sizeHint().width())));
        };
        datesFit();
        const QString dir = screenshotDir();
        QVERIFY(w.grab().save(dir + QStringLiteral("/report-tab-ru.png")));

        switchLanguage(w, QStringLiteral("en"));
        QCoreApplication::processEvents();
        datesFit();
        QVERIFY(w.grab().save(dir + QStringLiteral("/report-tab-en.png")));
    }
};

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
