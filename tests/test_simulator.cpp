// The station simulator's demo: stations written into the console's database
// and incidents that real stations have now and then, seen through the
// console's own station connection.

#include "connection/tconnection.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "util/singleinstanceguard.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// A running simulator on free ports of 127.0.0.1.
class Simulator
{
public:
    // A given port is tried once; without one, random ports until one is free.
    Simulator(int count, const QStringList& options, const QProcessEnvironment& env,
              quint16 fixedPort = 0)
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        for (int attempt = 0; attempt < (fixedPort ? 1 : 10) && !firstPort; ++attempt) {
            const quint16 port =
                fixedPort ? fixedPort : quint16(12000 + QRandomGenerator::global()->bounded(18000));
            process.start(QStringLiteral(STATION_SIMULATOR),
                          QStringList{QStringLiteral("--count"), QString::number(count),
                                      QStringLiteral("--port"), QString::number(port)} +
                              options);
            if (!process.waitForStarted())
                return;
            QByteArray line;
            while (line.isEmpty() && process.state() == QProcess::Running) {
                process.waitForReadyRead(10000);
                line = process.readLine();
            }
            if (line.startsWith("listening"))
                firstPort = port;
            else
                process.waitForFinished();
        }
    }
    ~Simulator()
    {
        process.kill();
        process.waitForFinished();
    }

    QProcess process;
    quint16 firstPort = 0;
};

QProcessEnvironment environmentFor(const DatabaseSettings& db)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
    env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
    env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.password);
    return env;
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TConnection::setTickIntervalForTests(100); }

    // The demo's stations go into the database once, monitored and with
    // thresholds; a second run with the same ports adds nothing.
    void registersStations()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(tdb);
        quint16 port = 0;
        {
            Simulator simulator(3, {QStringLiteral("--register")}, environmentFor(tdb.settings()));
            QVERIFY(simulator.firstPort);
            port = simulator.firstPort;
        }
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from computers where comp_configured "
                                           "= 1 and comp_host = '127.0.0.1'"))
                     .toInt(),
                 3);
        QCOMPARE(tdb.scalar(QStringLiteral("select min(comp_port) from computers")).toInt(),
                 int(port));
        QVERIFY(tdb.scalar(QStringLiteral("select count(*) from computer_parameters")).toInt() > 3);

        Simulator again(3, {QStringLiteral("--register")}, environmentFor(tdb.settings()), port);
        QCOMPARE(again.firstPort, port);
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from computers")).toInt(), 3);
    }

    // A demo started while its console runs starts no stations: the script
    // that started it brings the running console forward instead. The probe
    // leaves the console's channel as it was.
    void notStartedWhileConsoleRuns()
    {
        QTemporaryDir dir;
        const QString console = dir.filePath(QStringLiteral("Quorvane"));
        QFile executable(console);
        QVERIFY(executable.open(QIODevice::WriteOnly));
        executable.close();
        const QStringList unless = {QStringLiteral("--unless-running"), console};

        auto running =
            std::make_unique<SingleInstanceGuard>(QFileInfo(console).canonicalFilePath());
        QVERIFY(!running->isRunning());
        QSignalSpy messages(running.get(), &SingleInstanceGuard::messageReceived);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral(STATION_SIMULATOR),
                    QStringList{QStringLiteral("--count"), QStringLiteral("1"),
                                QStringLiteral("--port"), QStringLiteral("1")} +
                        unless);
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 3);
        QCOMPARE(probe.readAll(), QByteArray("console running\n"));
        QVERIFY(running->isPrimary());
        QCOMPARE(messages.count(), 0);

        running.reset();
        Simulator simulator(1, unless, QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
    }

    // Crossed thresholds, lost cameras, failed volumes and dropped
    // connections reach a station connection and pass again. The cameras
    // carry names of a site, the same in the polls and in the incidents (the
    // console's texts say "camera" themselves).
    void incidents()
    {
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("0"),
                             QStringLiteral("--threshold-every"), QStringLiteral("2"),
                             QStringLiteral("--camera-loss-every"), QStringLiteral("2"),
                             QStringLiteral("--volume-loss-every"), QStringLiteral("2"),
                             QStringLiteral("--drop-every"), QStringLiteral("6"),
                             QStringLiteral("--incident-length"), QStringLiteral("1")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);

        TConnection station(0);
        station.setConnectionParams(QStringLiteral("127.0.0.1"), simulator.firstPort,
                                    QStringLiteral("admin"), QString());
        station.setMonitored(true);
        station.setQueryArguments(RegisteredStation::defaultArguments());
        // code -> how often it was seen in alarm and normal again
        std::atomic<int> seen[3][2] = {};
        const int codes[3] = {6, 18, 16};
        // Camera names of the pushed incidents and of the polls; the parse
        // thread adds them.
        QMutex namesMutex;
        QSet<QString> pushedCameras;
        QSet<QString> polledCameras;
        auto addNames = [&](QSet<QString>& names, const sResponse& cameras) {
            QMutexLocker locker(&namesMutex);
            for (const sResponseItem& item : cameras.items)
                names.insert(item.text);
        };
        QObject::connect(
            &station, &TConnection::readyResponse, &station,
            [&](int, fnresponse code, const sResponse& response) {
                for (int i = 0; i < 3; ++i)
                    if (codes[i] == code && response.present)
                        ++seen[i][response.state == 0 ? 1 : 0];
                if (code == CodeCameras)
                    addNames(pushedCameras, response);
            },
            Qt::DirectConnection);
        QObject::connect(
            &station, &TConnection::readyBatchResponse, &station,
            [&](int, const TQueryResponses& responses, bool complete, TResponseSet) {
                const auto cameras = responses.find(CodeCameras);
                if (complete && cameras != responses.end())
                    addNames(polledCameras, cameras->second);
            },
            Qt::DirectConnection);
        QSignalSpy drops(&station, &TConnection::disconnected);
        station.connectToStation(false);

        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(seen[i][0] > 0, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(seen[i][1] > 0, 60000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(drops.count() > 0, 60000);
        // And the station is taken back after a drop.
        QTRY_VERIFY_WITH_TIMEOUT(station.isConnected(true), 60000);

        QMutexLocker locker(&namesMutex);
        QVERIFY(!polledCameras.isEmpty());
        QCOMPARE(pushedCameras, polledCameras);
        for (const QString& name : qAsConst(polledCameras))
            QVERIFY2(!name.isEmpty() &&
                         !name.startsWith(QStringLiteral("Camera"), Qt::CaseInsensitive),
                     qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
