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
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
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

    // A taken port of the range stops the simulator before any station
    // answers, with the system's reason and a range below the one the system
    // gives to outgoing connections that is free.
    void takenPortIsExplained()
    {
        // A listening socket in the middle of a range whose other ports are free.
        QTcpServer holder;
        quint16 taken = 0;
        for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
            const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
            QTcpServer before, after;
            if (!before.listen(QHostAddress::LocalHost, quint16(port - 1)) ||
                !after.listen(QHostAddress::LocalHost, quint16(port + 1)))
                continue;
            before.close();
            after.close();
            if (holder.listen(QHostAddress::LocalHost, port))
                taken = port;
        }
        QVERIFY(taken);
        QTcpServer probe;
        QVERIFY(!probe.listen(QHostAddress::LocalHost, taken));
        const QString reason = probe.errorString();

        QProcess simulator;
        simulator.start(QStringLiteral(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--port"),
                         QString::number(taken - 1)});
        QVERIFY(simulator.waitForFinished(30000));
        QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(simulator.exitCode(), 1);
        QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
        const QStringList lines =
            QString::fromLocal8Bit(simulator.readAllStandardError()).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0),
                 QStringLiteral("station-simulator: cannot listen on 127.0.0.1:%1: %2")
                     .arg(taken)
                     .arg(reason));
        const QString range = lines.value(1);
        QVERIFY2(range.startsWith(QStringLiteral("station-simulator: the ports %1..%2 must all be "
                                                 "free")
                                      .arg(taken - 1)
                                      .arg(taken + 1)),
                 qPrintable(range));
        QFile ephemeral(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(ephemeral.open(QIODevice::ReadOnly));
        const int low = ephemeral.readAll().simplified().split(' ').value(0).toInt();
        QVERIFY(low > 0);
        const QRegularExpressionMatch suggested =
            QRegularExpression(QStringLiteral("for example --port (\\d+) \\((\\d+)\\.\\.(\\d+) are "
                                              "free now\\)$"))
                .match(range);
        QVERIFY2(suggested.hasMatch(), qPrintable(range));
        const int first = suggested.captured(1).toInt();
        QCOMPARE(suggested.captured(2).toInt(), first);
        QCOMPARE(suggested.captured(3).toInt(), first + 2);
        QVERIFY2(first + 2 < low, qPrintable(range));
        QVERIFY(range.contains(QStringLiteral("below %1").arg(low)));
        // The range that it names takes the stations.
        Simulator moved(3, {}, QProcessEnvironment::systemEnvironment(), quint16(first));
        QCOMPARE(moved.firstPort, quint16(first));
    }

    // A refused password file is named on standard error, with the reason and
    // the fix, before the stations are written; without its password a login
    // on PostgreSQL then fails, and says why too.
    void refusedPasswordFileIsNamed_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }
    void refusedPasswordFileIsNamed()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("db.password"));
        QFile pw(file);
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.write(tdb.settings().password.toUtf8() + "\n");
        pw.close();
        QVERIFY(pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));

        QProcessEnvironment env = environmentFor(tdb.settings());
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD"));
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"), file);
        QProcess simulator;
        simulator.setProcessEnvironment(env);
        const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
        simulator.start(QStringLiteral(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--register")});
        const QByteArray told = "station-simulator: the database password file " +
                                QFile::encodeName(file) +
                                " is refused, so no password is used: others may read or write "
                                "it. Allow only its owner: chmod 600 " +
                                QFile::encodeName(file) + "\n";
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += simulator.readAllStandardError();
                return errors.size() >= told.size() || simulator.state() == QProcess::NotRunning;
            },
            30000));
        QVERIFY2(errors.startsWith(told), errors.constData());
        if (backend == TestDatabase::PostgreSQL) {
            QVERIFY(simulator.waitForFinished(30000));
            QCOMPARE(simulator.exitCode(), 1);
            errors += simulator.readAllStandardError();
            QVERIFY2(errors.contains("station-simulator: the database " +
                                     tdb.settings().databaseName.toUtf8() + " cannot be opened: "),
                     errors.constData());
        }
        QVERIFY(!errors.contains(tdb.settings().password.toUtf8()) ||
                tdb.settings().password.isEmpty());
        simulator.kill();
        simulator.waitForFinished();
    }

    // A login that the server refuses (a wrong password): the stations are
    // not written, and standard error says why in the driver's words,
    // without the password.
    void wrongPasswordIsNamed()
    {
        TestDatabase tdb(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(tdb);
        DatabaseSettings settings = tdb.settings();
        settings.password = QStringLiteral("wrong-secret-4711");
        QProcess simulator;
        simulator.setProcessEnvironment(environmentFor(settings));
        const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
        simulator.start(QStringLiteral(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--register")});
        QVERIFY(simulator.waitForFinished(30000));
        QCOMPARE(simulator.exitCode(), 1);
        const QByteArray errors = simulator.readAllStandardError();
        QVERIFY2(errors.startsWith("station-simulator: the database " +
                                   settings.databaseName.toUtf8() + " cannot be opened: "),
                 errors.constData());
        QVERIFY2(errors.contains("password authentication failed"), errors.constData());
        QVERIFY(!errors.contains("wrong-secret-4711"));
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
