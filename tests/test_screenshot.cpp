// Pictures of the main window for a person to look at: a database with
// stations in several states (connected, in alarm, with a confirmed alarm,
// unreachable, without monitoring) served by the station peer, the style
// sheet applied, in Russian and in English. Writes
// build/screenshots/main-window-ru.png and main-window-en.png.

#include "connection/tconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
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

        const QString dir = QStringLiteral(QUORVANE_SCREENSHOT_DIR);
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-ru.png")));

        for (QAction* a : A::languageGroup(w)->actions())
            if (a->data().toString() == QLatin1String("en"))
                a->trigger();
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane monitoring and diagnostics system"));
        A::ui(w)->tableView->selectRow(1);
        QCoreApplication::processEvents();
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-en.png")));
    }
};

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
