// The station simulator's demo: stations written into the console's database
// and incidents that real stations have now and then, seen through the
// console's own station connection.

#include "connection/tconnection.h"
#include "tests/support/builtpath.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "util/singleinstanceguard.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// A port below the range that the system gives to outgoing connections that
// is free now: other tests of the run listen on ports of their own.
quint16 freePort()
{
    // Random ports are tried in 12000..29999, since bounded(18000) yields 0..17999. The first one
    // that a loopback listen accepts is returned. The probe server is destroyed at the end of each
    // pass, which closes it, so the returned port is unbound again when the caller hands it to the
    // simulator.
    for (;;) {
        const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
}

// A running simulator on free ports of 127.0.0.1.
class Simulator
{
public:
    // A given port is tried once; without one, random ports until one is free.
    Simulator(int count, const QStringList& options, const QProcessEnvironment& env,
              quint16 fixedPort = 0)
    {
        // The simulator takes its database settings from this environment, which environmentFor
        // fills, so it must be set before start.
        process.setProcessEnvironment(env);
        // With merged channels, the notes on standard error arrive in the same stream as the
        // "listening" line. The loop below therefore reads them in order and keeps them in output.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // firstPort stays 0 until an attempt succeeds, and callers test that with QVERIFY. A fixed
        // port gets one attempt and a random one gets ten. A failed attempt leaves firstPort at 0,
        // so the next pass draws a new port.
        for (int attempt = 0; attempt < (fixedPort ? 1 : 10) && !firstPort; ++attempt) {
            // This is the same range as freePort: 12000 plus 0..17999.
            const quint16 port =
                fixedPort ? fixedPort : quint16(12000 + QRandomGenerator::global()->bounded(18000));
            // Stations take consecutive ports from the given one: the tests below expect three
            // stations at port, port + 1 and port + 2. The loop above runs once with a fixed port
            // and up to ten times without one, and it ends at the first success.
            process.start(builtPath(STATION_SIMULATOR),
                          QStringList{QStringLiteral("--count"), QString::number(count),
                                      QStringLiteral("--port"), QString::number(port)} +
                              options);
            // If the program cannot start at all, no later attempt would do better, so the
            // constructor gives up with firstPort still 0.
            if (!process.waitForStarted())
                return;
            // line is empty at the start of every attempt. This keeps a "listening" line from an
            // earlier, failed attempt from counting.
            QByteArray line;
            // Only the latest attempt's notes are kept. A failed attempt's text is replaced by the
            // next attempt's.
            output.clear();
            // Notes on standard error come first.
            while (!line.startsWith("listening") && process.state() == QProcess::Running) {
                // Whole lines only: a line may come in more than one read.
                if (!process.canReadLine()) {
                    // The wait lasts at most one second. The loop condition checks the state
                    // again, so a process that exits without a "listening" line ends the loop
                    // instead of waiting forever.
                    process.waitForReadyRead(1000);
                    continue;
                }
                // readLine keeps the trailing newline. The startsWith test does not care, but the
                // text kept in output keeps its line breaks.
                line = process.readLine();
                if (!line.startsWith("listening"))
                    output += line;
            }
            // Only a "listening" line counts as success. A process that exits first, for example
            // because its port is taken, falls to the else branch.
            if (line.startsWith("listening")) {
                firstPort = port;
            } else {
                // The finished process's remaining output, such as its reason for refusing the
                // port, is added to output. Waiting here also lets the next pass start the same
                // QProcess again.
                process.waitForFinished();
                output += process.readAll();
            }
        }
    }
    // Every test relies on this destructor to end the simulator.
    ~Simulator()
    {
        // Kill, then wait, so the process and its listening ports are gone when the scope ends.
        // registersStations starts a second simulator on the same fixed port right after the first
        // one's scope.
        process.kill();
        process.waitForFinished();
    }

    // Sends a command of --commands and waits for its answer line.
    bool command(const QByteArray& line, const QByteArray& answer)
    {
        // With --commands the simulator reads one command per line from its input.
        process.write(line + '\n');
        // The event loop runs for up to 30 seconds. Each line that is not the answer is read and
        // thrown away, so other output written in the meantime is lost to later reads.
        return QTest::qWaitFor(
            [&] {
                // trimmed drops the newline and spaces, so the answer is compared bare, for
                // example "stopped".
                while (process.canReadLine())
                    if (process.readLine().trimmed() == answer)
                        return true;
                return false;
            },
            30000);
    }

    // It is public so that a test can end the process early and read what is left
    // (rerunOnOtherPortsMovesStations does).
    QProcess process;
    // This is 0 until a "listening" line came; a nonzero value means the stations listen from this
    // port on.
    quint16 firstPort = 0;
    // For a failed start this also holds the process's final output.
    QByteArray output; // what it wrote before it listened
};

// A console's connection to a simulated station, with the demo's thresholds
// (the processor temperature's set apart) and what it has been told.
struct Console
{
    // The default processor limit is 75. The tests pass 30, 80, 150 or 200 to put one console's
    // answers into or out of alarm.
    explicit Console(quint16 port, int processorLimit = 75)
        : station(0)
    {
        // The connection goes to the loopback address with the login name "admin" and an empty
        // password.
        station.setConnectionParams(QStringLiteral("127.0.0.1"), port, QStringLiteral("admin"),
                                    QString());
        station.setMonitored(true);
        // The threshold is set before any connect, so the first poll after login already carries
        // it.
        setProcessorLimit(processorLimit);
        // DirectConnection runs the lambda in the thread that emits readyResponse, so hottest is
        // written there; that is why it is atomic.
        QObject::connect(
            &station, &TConnection::readyResponse, &station,
            [this](int, fnresponse code, const sResponse& response) {
                // Only code 6 answers that are present in alarm (state 1) and have at least one
                // item count. For example, pushes of 160 and then 155 leave hottest at 160.
                if (code == 6 && response.state == 1 && !response.items.isEmpty())
                    hottest = qMax(hottest.load(), response.items.front().value);
            },
            Qt::DirectConnection);
    }
    // The new limit takes effect only with the next request that carries the arguments, which is
    // why the tests call poll right after it.
    void setProcessorLimit(int limit)
    {
        // The copy starts from the registered station's defaults, so only index 5 differs.
        // Console(port, 150) sends {150} there, and the journal's incident for fn 5 then shows
        // threshold 150.
        TQueryArguments arguments = RegisteredStation::defaultArguments();
        arguments[5] = {QVariant(quint64(limit))};
        station.setQueryArguments(arguments);
    }
    // Polls again and waits for the whole answer.
    bool poll()
    {
        // Success means one more readyBatchResponse than before this call, that is, the answer to
        // this poll.
        const int before = batches.count();
        station.poll();
        station.sendPending(AwaitingResponse);
        // qWaitFor keeps the event loop running, so the connection can send, read and emit while
        // the test waits.
        return QTest::qWaitFor([&] { return batches.count() > before; }, 30000);
    }
    // Success needs both a logged-in connection and at least one batch. Once it returns,
    // parameter() already holds polled values, which sessionThresholdDecidesAlarm reads right
    // away.
    bool connect()
    {
        station.connectToStation(false);
        return QTest::qWaitFor([&] { return station.isConnected(true) && batches.count() > 0; },
                               30000);
    }

    // station is declared before the spies. Members are initialised in declaration order, so the
    // spies attach to a constructed connection.
    TConnection station;
    // Every complete poll answer adds one entry here, and poll() and connect() count these
    // entries.
    QSignalSpy batches{&station, &TConnection::readyBatchResponse};
    // Each disconnect adds one entry. The tests compare the count to 0 or 1 to tell that no drop
    // or exactly one drop happened.
    QSignalSpy drops{&station, &TConnection::disconnected};
    // Only the readyResponse lambda in the constructor writes this, and it starts at 0.
    std::atomic<int> hottest{0}; // the highest processor temperature pushed in alarm
};

// The console's own time-outs (20 ticks of a second) for the tests that do
// not wait for one, so that a slow answer on a loaded machine drops nothing.
struct ConsoleTicks
{
    // A tick of 1000 ms instead of the 100 ms that initTestCase sets makes 20 ticks last 20 s
    // instead of 2 s.
    ConsoleTicks() { TConnection::setTickIntervalForTests(1000); }
    // The destructor restores the 100 ms from initTestCase, so later tests get short ticks again.
    ~ConsoleTicks() { TConnection::setTickIntervalForTests(100); }
};

// The journal's lines as JSON objects; an empty list when one is no object.
QList<QJsonObject> journalLines(const QString& path)
{
    // The journal holds one JSON object per line.
    QFile file(path);
    QList<QJsonObject> lines;
    // A file that does not exist yet gives an empty list, so a polling wait simply tries again.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // Splitting on '\n' leaves an empty last piece after the final newline, and the check below
    // skips it.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // A single line that is not an object empties the whole result. A wait then sees no events
        // and reads the file again, instead of working on part of the file.
        if (!doc.isObject())
            return {};
        lines.append(doc.object());
    }
    return lines;
}

// The first line of that kind (and session, when given) from `from` on; -1 when none.
int findLine(const QList<QJsonObject>& lines, const QString& event, int session = 0, int from = 0)
{
    // session 0 matches any session, and the tests number sessions from 1. from lets a search
    // start at an earlier event: findLine(lines, "alarm_state", 1, begin) finds the first alarm
    // change of session 1 at or after that incident.
    for (int i = from; i < lines.size(); ++i)
        if (lines[i].value(QStringLiteral("event")).toString() == event &&
            (!session || lines[i].value(QStringLiteral("session")).toInt() == session))
            return i;
    return -1;
}

// The result is the system environment plus the database driver, name and password in the
// variables the simulator reads.
QProcessEnvironment environmentFor(const DatabaseSettings& db)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
    env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
    env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.password);
    return env;
}

} // namespace

// Most tests start a simulator of their own, and some also start one or two consoles against it.
class TestSimulator : public QObject
{
    Q_OBJECT

private slots:
    // Short 100 ms ticks are the default for every test, and ConsoleTicks lengthens them only
    // inside a test's scope.
    void initTestCase() { TConnection::setTickIntervalForTests(100); }

    // The demo's stations go into the database once, monitored and with
    // thresholds; a second run with the same ports adds nothing.
    void registersStations()
    {
        // Each test gets a fresh database, so the row counts below cover this test's stations
        // only.
        TestDatabase tdb(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(tdb);
        quint16 port = 0;
        {
            // The inner scope destroys the simulator, which kills it, before the tables are read
            // and before its port is used again.
            Simulator simulator(3, {QStringLiteral("--register")}, environmentFor(tdb.settings()));
            QVERIFY(simulator.firstPort);
            port = simulator.firstPort;
        }
        // All three stations are stored as configured and on the loopback.
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from computers where comp_configured "
                                           "= 1 and comp_host = '127.0.0.1'"))
                     .toInt(),
                 3);
        // The lowest stored port equals the first port, so stations are stored at firstPort
        // upward.
        QCOMPARE(tdb.scalar(QStringLiteral("select min(comp_port) from computers")).toInt(),
                 int(port));
        // The parameter rows hold the thresholds. More than three rows for three stations shows
        // they were written, not just the stations.
        QVERIFY(tdb.scalar(QStringLiteral("select count(*) from computer_parameters")).toInt() > 3);

        // The same port is given as a fixed port, so there is one attempt. The port is free again
        // because the first simulator was killed.
        Simulator again(3, {QStringLiteral("--register")}, environmentFor(tdb.settings()), port);
        QCOMPARE(again.firstPort, port);
        // Still three rows: the second run found the stations already stored.
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from computers")).toInt(), 3);
    }

    // A demo started again on other ports moves its stations there, found by
    // name, instead of storing a second fleet; stations that an earlier run
    // stored twice are named to be removed.
    void rerunOnOtherPortsMovesStations()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QUORVANE_REQUIRE_DATABASE(tdb);
        const QProcessEnvironment env = environmentFor(tdb.settings());
        // --move-registered together with --register.
        const QStringList move = {QStringLiteral("--register"),
                                  QStringLiteral("--move-registered")};
        quint16 first = 0;
        {
            Simulator simulator(3, move, env);
            QVERIFY(simulator.firstPort);
            first = simulator.firstPort;
        }
        // The ports come back in ascending order. For example "13000,13001,13002" becomes {13000,
        // 13001, 13002}, and an empty table gives an empty list because of SkipEmptyParts.
        auto ports = [&] {
            QList<int> stored;
            const QString list =
                tdb.scalar(QStringLiteral("select group_concat(comp_port) from (select comp_port "
                                          "from computers order by comp_port)"))
                    .toString();
            for (const QString& port : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
                stored.append(port.toInt());
            return stored;
        };
        quint16 moved = 0;
        {
            // The second run draws a random port of its own. It must differ from the first one for
            // the move to be seen.
            Simulator simulator(3, move, env);
            QVERIFY(simulator.firstPort);
            moved = simulator.firstPort;
            QVERIFY(moved != first);
        }
        // Exactly three rows, at the new ports: the old rows were moved, not added to.
        QCOMPARE(ports(), (QList<int>{moved, moved + 1, moved + 2}));
        QCOMPARE(
            tdb.scalar(QStringLiteral("select count(distinct comp_name) from computers")).toInt(),
            3);

        // Another fleet of the same names, as plain --register stores it.
        quint16 twice = 0;
        {
            // Plain --register, without --move-registered, stores three more rows under the same
            // names.
            Simulator simulator(3, {QStringLiteral("--register")}, env);
            QVERIFY(simulator.firstPort);
            twice = simulator.firstPort;
        }
        // Six rows: two sets of three stations under the same names.
        QCOMPARE(ports().size(), 6);
        // With two sets stored, the move run moves one set to its own ports and leaves the row
        // count at six.
        Simulator again(3, move, env);
        QVERIFY(again.firstPort);
        QCOMPARE(ports().size(), 6);
        // The moved set covers again.firstPort through again.firstPort + 2.
        QVERIFY(ports().contains(again.firstPort));
        QVERIFY(ports().contains(again.firstPort + 2));
        // The process is killed first, so all of its output can be read after it finishes.
        again.process.kill();
        again.process.waitForFinished();
        // output holds what it wrote before listening, and readAll adds the rest.
        const QString told = QString::fromLocal8Bit(again.output + again.process.readAll());
        // Which set was moved is not fixed. If the set stored at twice is still there, the other
        // set was moved and the set at twice is the one left; otherwise the set at moved is left.
        const quint16 left = ports().contains(twice) ? twice : moved;
        // Each of the three stations left over is named by address and port on the simulator's
        // output.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(
                told.contains(QStringLiteral("on 127.0.0.1:%1 is stored as well").arg(left + i)),
                qPrintable(told));
    }

    // The simulator's and the demo's first ports lie below the ports that the
    // system gives to outgoing connections.
    void defaultPortsBelowOutgoingRange()
    {
        // This Linux file holds two numbers, low and high. The first is the lowest port the system
        // hands to outgoing connections.
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(range.open(QIODevice::ReadOnly));
        // simplified collapses whitespace, so a text like "32768\t60999\n" becomes "32768 60999",
        // and the first field gives 32768.
        const int low = range.readAll().simplified().split(' ').value(0).toInt();
        QVERIFY(low > 0);

        QProcess simulator;
        simulator.setProcessChannelMode(QProcess::MergedChannels);
        // Without --port the simulator uses its default first port, which is the subject of this
        // test.
        simulator.start(builtPath(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("12")});
        QByteArray line;
        // readLine may return part of a line, so pieces are joined until a newline arrives or the
        // process has ended.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (!line.endsWith('\n'))
                    line += simulator.readLine();
                return line.endsWith('\n') || simulator.state() == QProcess::NotRunning;
            },
            30000));
        // Only the first line is needed, so the simulator is stopped here.
        simulator.kill();
        simulator.waitForFinished();
        // Either it listens there or its port is taken now; both name it.
        const QRegularExpressionMatch listening =
            QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"))
                .match(QString::fromLocal8Bit(line));
        QVERIFY2(listening.hasMatch(), line.constData());
        // Twelve stations take ports first..first + 11. The last of them must lie below low, for
        // example 32767 at most when low is 32768.
        QVERIFY2(listening.captured(1).toInt() + 11 < low, line.constData());

        // The run script sets the demo's port as ${VAR:-default}, and the pattern takes the number
        // after ":-".
        QFile run(builtPath(SOURCE_DIR "/scripts/run"));
        QVERIFY(run.open(QIODevice::ReadOnly));
        const QRegularExpressionMatch demo =
            QRegularExpression(QStringLiteral("QUORVANE_DEMO_PORT:-(\\d+)"))
                .match(QString::fromUtf8(run.readAll()));
        QVERIFY(demo.hasMatch());
        // The same bound applies: eleven ports above the default first port must still lie below
        // low.
        QVERIFY(demo.captured(1).toInt() + 11 < low);
    }

    // A taken port of the range stops the simulator before any station
    // answers, with the system's reason and a range below the one the system
    // gives to outgoing connections that is free.
    void takenPortIsExplained()
    {
        // A listening socket in the middle of a range whose other ports are free.
        QTcpServer holder;
        // The search wants a port p whose neighbours p - 1 and p + 1 are free now and which this
        // test then holds itself.
        quint16 taken = 0;
        for (int attempt = 0; attempt < 50 && !taken; ++attempt) {
            const quint16 port = quint16(12000 + QRandomGenerator::global()->bounded(18000));
            QTcpServer before, after;
            // Both neighbours can be listened on, so they are free. Closing them again lets the
            // simulator take them.
            if (!before.listen(QHostAddress::LocalHost, quint16(port - 1)) ||
                !after.listen(QHostAddress::LocalHost, quint16(port + 1)))
                continue;
            before.close();
            after.close();
            // holder keeps this port bound until the test ends, which makes the middle station's
            // listen fail.
            if (holder.listen(QHostAddress::LocalHost, port))
                taken = port;
        }
        // After 50 tries without such a port, the test fails here.
        QVERIFY(taken);
        QTcpServer probe;
        // A second listen on the held port fails. Its error text is the system's reason, which the
        // simulator's message must repeat word for word.
        QVERIFY(!probe.listen(QHostAddress::LocalHost, taken));
        const QString reason = probe.errorString();

        QProcess simulator;
        // Three stations from taken - 1 cover taken - 1, taken and taken + 1, so the middle
        // station collides.
        simulator.start(builtPath(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--port"),
                         QString::number(taken - 1)});
        // The simulator must end on its own, because of the taken port.
        QVERIFY(simulator.waitForFinished(30000));
        QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
        // Exit code 1 and nothing on standard output mean no "listening" line and no station
        // answering. The channels are not merged here, so standard error is read on its own.
        QCOMPARE(simulator.exitCode(), 1);
        QCOMPARE(simulator.readAllStandardOutput(), QByteArray());
        const QStringList lines =
            QString::fromLocal8Bit(simulator.readAllStandardError()).split(QLatin1Char('\n'));
        // The first error line names the address, the port and the system's reason.
        QCOMPARE(lines.value(0),
                 QStringLiteral("station-simulator: cannot listen on 127.0.0.1:%1: %2")
                     .arg(taken)
                     .arg(reason));
        const QString range = lines.value(1);
        // The second line names the whole range, from taken - 1 to taken + 1, as what must be
        // free.
        QVERIFY2(range.startsWith(QStringLiteral("station-simulator: the ports %1..%2 must all be "
                                                 "free")
                                      .arg(taken - 1)
                                      .arg(taken + 1)),
                 qPrintable(range));
        QFile ephemeral(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        QVERIFY(ephemeral.open(QIODevice::ReadOnly));
        const int low = ephemeral.readAll().simplified().split(' ').value(0).toInt();
        QVERIFY(low > 0);
        // The suggestion closes the line, in the form "for example --port N (N..N+2 are free
        // now)".
        const QRegularExpressionMatch suggested =
            QRegularExpression(QStringLiteral("for example --port (\\d+) \\((\\d+)\\.\\.(\\d+) are "
                                              "free now\\)$"))
                .match(range);
        QVERIFY2(suggested.hasMatch(), qPrintable(range));
        const int first = suggested.captured(1).toInt();
        // The suggested range starts at the suggested port and spans three ports, one per station.
        QCOMPARE(suggested.captured(2).toInt(), first);
        QCOMPARE(suggested.captured(3).toInt(), first + 2);
        // The whole suggested range lies below the outgoing range, and the line names that bound.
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
        // One row per database backend, and the test runs for each.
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
        // The file holds the real password and a newline, so a refused file is the only reason the
        // password is missing.
        pw.write(tdb.settings().password.toUtf8() + "\n");
        pw.close();
        // Group and others may read the file (mode 644), so the simulator refuses it.
        QVERIFY(pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));

        QProcessEnvironment env = environmentFor(tdb.settings());
        // The password variable is removed so that only the file could supply it.
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD"));
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"), file);
        QProcess simulator;
        simulator.setProcessEnvironment(env);
        const quint16 port = freePort();
        simulator.start(builtPath(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--register")});
        // The whole first message is expected exactly, with the path in the local 8-bit encoding
        // that QFile::encodeName gives.
        const QByteArray told = "station-simulator: the database password file " +
                                QFile::encodeName(file) +
                                " is refused, so no password is used: others may read or write "
                                "it. Allow only its owner: chmod 600 " +
                                QFile::encodeName(file) + "\n";
        // Reading stops once enough bytes have come or the process has ended. On SQLite the
        // simulator goes on running without a password, so there is no exit to wait for.
        QByteArray errors;
        QVERIFY(QTest::qWaitFor(
            [&] {
                errors += simulator.readAllStandardError();
                return errors.size() >= told.size() || simulator.state() == QProcess::NotRunning;
            },
            30000));
        QVERIFY2(errors.startsWith(told), errors.constData());
        // On PostgreSQL a login without the password fails, so the simulator ends with code 1
        // after naming the database.
        if (backend == TestDatabase::PostgreSQL) {
            QVERIFY(simulator.waitForFinished(30000));
            QCOMPARE(simulator.exitCode(), 1);
            errors += simulator.readAllStandardError();
            QVERIFY2(errors.contains("station-simulator: the database " +
                                     tdb.settings().databaseName.toUtf8() + " cannot be opened: "),
                     errors.constData());
        }
        // The password must appear nowhere in the output. An empty password is exempt, since any
        // byte array contains it.
        QVERIFY(!errors.contains(tdb.settings().password.toUtf8()) ||
                tdb.settings().password.isEmpty());
        // The SQLite case is still running here, so it is stopped; for PostgreSQL this finds the
        // process already ended.
        simulator.kill();
        simulator.waitForFinished();
    }

    // A login that the server refuses (a wrong password): the stations are
    // not written, and standard error says why in the driver's words,
    // without the password.
    void wrongPasswordIsNamed()
    {
        // The test needs a server that checks logins, so it runs on PostgreSQL only.
        TestDatabase tdb(TestDatabase::PostgreSQL);
        QUORVANE_REQUIRE_DATABASE(tdb);
        DatabaseSettings settings = tdb.settings();
        // A made-up wrong password; it must not appear in the output.
        settings.password = QStringLiteral("wrong-secret-4711");
        QProcess simulator;
        simulator.setProcessEnvironment(environmentFor(settings));
        const quint16 port = freePort();
        simulator.start(builtPath(STATION_SIMULATOR),
                        {QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--port"),
                         QString::number(port), QStringLiteral("--register")});
        QVERIFY(simulator.waitForFinished(30000));
        QCOMPARE(simulator.exitCode(), 1);
        const QByteArray errors = simulator.readAllStandardError();
        QVERIFY2(errors.startsWith("station-simulator: the database " +
                                   settings.databaseName.toUtf8() + " cannot be opened: "),
                 errors.constData());
        // This is the server's own wording, carried through in the driver's message.
        QVERIFY2(errors.contains("password authentication failed"), errors.constData());
        QVERIFY(!errors.contains("wrong-secret-4711"));
    }

    // A demo started while its console runs starts no stations: the script
    // that started it brings the running console forward instead. The probe
    // leaves the console's channel as it was.
    void notStartedWhileConsoleRuns()
    {
        QTemporaryDir dir;
        // An empty file stands for the console's program. canonicalFilePath gives an empty string
        // for a path that does not exist, so the file must be created before the guard is keyed on
        // it.
        const QString console = dir.filePath(QStringLiteral("Quorvane"));
        QFile executable(console);
        QVERIFY(executable.open(QIODevice::WriteOnly));
        executable.close();
        // With --unless-running and this path, the simulator checks the same key that the guard
        // below holds.
        const QStringList unless = {QStringLiteral("--unless-running"), console};

        auto running =
            std::make_unique<SingleInstanceGuard>(QFileInfo(console).canonicalFilePath());
        // Nothing holds the key yet, so this guard becomes the running instance.
        QVERIFY(!running->isRunning());
        // messageReceived must not fire: the probe only asks whether the console runs and sends it
        // nothing.
        QSignalSpy messages(running.get(), &SingleInstanceGuard::messageReceived);
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // The probe is given port 1, which a normal user on Linux cannot listen on. An exit with
        // code 3 therefore shows it stopped before trying to listen.
        probe.start(builtPath(STATION_SIMULATOR),
                    QStringList{QStringLiteral("--count"), QStringLiteral("1"),
                                QStringLiteral("--port"), QStringLiteral("1")} +
                        unless);
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        // Exit code 3 and the single line "console running" are what the starting script checks
        // for.
        QCOMPARE(probe.exitCode(), 3);
        QCOMPARE(probe.readAll(), QByteArray("console running\n"));
        // The guard is still primary and got no message, so the probe left the channel as it was.
        QVERIFY(running->isPrimary());
        QCOMPARE(messages.count(), 0);

        // Destroying the guard ends the "running" console, so the next start brings up its
        // station.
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
        // Each kind of incident comes every 2 ticks, a drop every 6, and each incident lasts 1
        // tick. These short periods make every kind appear within the waits below.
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
        // These are the registered station's default thresholds, which the crossed-threshold
        // incident is measured against.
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
                // Only present answers count. State 0 counts as normal, any other state as alarm.
                for (int i = 0; i < 3; ++i)
                    if (codes[i] == code && response.present)
                        ++seen[i][response.state == 0 ? 1 : 0];
                // Pushed camera answers feed pushedCameras.
                if (code == CodeCameras)
                    addNames(pushedCameras, response);
            },
            Qt::DirectConnection);
        // Only complete batches add to polledCameras, so a poll cut short by a drop adds no names.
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

        // Each of the three codes must be seen once in alarm and once normal again, within 60 s
        // each.
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(seen[i][0] > 0, 60000);
            QTRY_VERIFY_WITH_TIMEOUT(seen[i][1] > 0, 60000);
        }
        // A drop must come, from --drop-every.
        QTRY_VERIFY_WITH_TIMEOUT(drops.count() > 0, 60000);
        // And the station is taken back after a drop.
        QTRY_VERIFY_WITH_TIMEOUT(station.isConnected(true), 60000);

        // The parse thread may still add names, so both sets are read under the lock.
        QMutexLocker locker(&namesMutex);
        QVERIFY(!polledCameras.isEmpty());
        // Pushed incidents and polls must name the same cameras.
        QCOMPARE(pushedCameras, polledCameras);
        // Every name is a site's name, not empty and not starting with "Camera" in any case.
        for (const QString& name : qAsConst(polledCameras))
            QVERIFY2(!name.isEmpty() &&
                         !name.startsWith(QStringLiteral("Camera"), Qt::CaseInsensitive),
                     qPrintable(name));
    }
    // Several consoles watch one station at once, each in a session of its
    // own, and a port probe between them ends only its own connection.
    void consolesShareStation()
    {
        // Long ticks keep the console's time-outs from dropping a slow answer, since this test
        // checks that nothing drops.
        const ConsoleTicks ticks;
        Simulator simulator(1, {QStringLiteral("--push-interval"), QStringLiteral("0")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        Console first(simulator.firstPort);
        QVERIFY(first.connect());

        // A bare TCP connect and close, with no login, between the two consoles' logins.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, simulator.firstPort);
        QVERIFY(probe.waitForConnected(10000));
        probe.disconnectFromHost();
        // After disconnectFromHost the socket may already be unconnected when nothing was pending,
        // so waiting is needed only otherwise.
        QVERIFY(probe.state() == QAbstractSocket::UnconnectedState ||
                probe.waitForDisconnected(10000));

        Console second(simulator.firstPort);
        QVERIFY(second.connect());
        // Polls alternate over both sessions. Each must be answered on its own session after the
        // probe came and went.
        QVERIFY(first.poll());
        QVERIFY(second.poll());
        QVERIFY(first.poll());
        QVERIFY(first.station.isConnected(true));
        QVERIFY(second.station.isConnected(true));
        // Neither console was dropped by the probe or by the other console.
        QCOMPARE(first.drops.count(), 0);
        QCOMPARE(second.drops.count(), 0);
    }

    // Each session's answers are alarmed by the thresholds of its own latest
    // requests: one console's low threshold alarms it alone, and a threshold
    // raised again ends its alarm with the next poll.
    void sessionThresholdDecidesAlarm()
    {
        const ConsoleTicks ticks;
        Simulator simulator(1, {QStringLiteral("--push-interval"), QStringLiteral("0")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        // 30 puts the low console into alarm on the same reading that leaves the default 75
        // console normal.
        Console low(simulator.firstPort, 30); // below every plausible temperature
        Console usual(simulator.firstPort);
        QVERIFY(low.connect());
        QVERIFY(usual.connect());
        // Alarm (1) for the low console and normal (0) for the other, on the same value: one
        // reading judged by each session's own threshold.
        QCOMPARE(low.station.parameter(6).state, 1);
        QCOMPARE(usual.station.parameter(6).state, 0);
        QCOMPARE(low.station.parameter(6).items.front().value,
                 usual.station.parameter(6).items.front().value);

        // Raising the limit to 200 ends the low console's alarm with the next poll; lowering the
        // other console's limit to 30 starts its alarm.
        low.setProcessorLimit(200);
        QVERIFY(low.poll());
        QCOMPARE(low.station.parameter(6).state, 0);
        usual.setProcessorLimit(30);
        QVERIFY(usual.poll());
        QCOMPARE(usual.station.parameter(6).state, 1);
    }

    // A crossed threshold of the station's own lies above the threshold that
    // the console sent, however high it is.
    void incidentCrossesSentThreshold()
    {
        const ConsoleTicks ticks;
        // A threshold incident every tick, lasting 1 tick each, so one comes soon after login.
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("0"),
                             QStringLiteral("--threshold-every"), QStringLiteral("1"),
                             QStringLiteral("--incident-length"), QStringLiteral("1")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        // A limit of 150 is far above the usual reading, so only an incident can cross it.
        Console console(simulator.firstPort, 150);
        QVERIFY(console.connect());
        // A pushed alarm above 150 shows the incident's value is set above whatever threshold the
        // console sent.
        QTRY_VERIFY_WITH_TIMEOUT(console.hottest > 150, 30000);
    }

    // The journal of a scripted course: a console's session with a crossed
    // threshold and an error-log entry, a port probe, a drop by the station
    // and the simulator's end.
    void journalOfCourse()
    {
        const ConsoleTicks ticks;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
        // Both objects are held by pointer so the test can end them in its own order: the console
        // first, then the simulator.
        auto simulator = std::make_unique<Simulator>(
            1,
            QStringList{QStringLiteral("--push-interval"), QStringLiteral("0"),
                        QStringLiteral("--threshold-every"), QStringLiteral("1"),
                        QStringLiteral("--error-every"), QStringLiteral("1"),
                        QStringLiteral("--incident-length"), QStringLiteral("1"),
                        QStringLiteral("--journal"), path, QStringLiteral("--commands")},
            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator->firstPort);
        const int port = simulator->firstPort;
        auto console = std::make_unique<Console>(simulator->firstPort, 150);
        QVERIFY(console->connect());
        // The wait covers one whole incident, up to its end, and one error-log entry. The journal
        // is read again on each try.
        QTRY_VERIFY_WITH_TIMEOUT(findLine(journalLines(path), QStringLiteral("incident_end")) >=
                                         0 &&
                                     findLine(journalLines(path), QStringLiteral("error_log")) >= 0,
                                 30000);
        // After stop no new incident begins, so the rest of the journal holds only the session
        // events checked below.
        QVERIFY(simulator->command("stop", "stopped"));

        QTcpSocket probe;
        // The console was session 1, so this bare connection is session 2.
        probe.connectToHost(QHostAddress::LocalHost, simulator->firstPort);
        QVERIFY(probe.waitForConnected(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("session_accepted"), 2) >= 0, 30000);
        // The probe closes its side without ever logging in.
        probe.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("session_ended"), 2) >= 0, 30000);
        // drop makes the station end the console's session.
        QVERIFY(simulator->command("drop", "dropped"));
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("session_ended"), 1) >= 0, 30000);
        // The console is destroyed before the simulator ends.
        console.reset();
        // terminate instead of kill lets the simulator write its final "stopped" line, which is
        // checked below.
        simulator->process.terminate();
        QVERIFY(simulator->process.waitForFinished(30000));

        const QList<QJsonObject> lines = journalLines(path);
        QVERIFY(!lines.isEmpty());
        // t must never decrease from one line to the next.
        qint64 before = 0;
        for (const QJsonObject& line : lines) {
            // Every line carries the first port and the station's name.
            QCOMPARE(line.value(QStringLiteral("port")).toInt(), port);
            QCOMPARE(line.value(QStringLiteral("station")).toString(), QStringLiteral("Main gate"));
            const qint64 t = qint64(line.value(QStringLiteral("t")).toDouble());
            QVERIFY(t >= before);
            before = t;
        }
        QCOMPARE(lines.first().value(QStringLiteral("event")).toString(),
                 QStringLiteral("listening"));
        QCOMPARE(lines.last().value(QStringLiteral("event")).toString(), QStringLiteral("stopped"));
        // The last time lies within an hour of now, which holds when t is in milliseconds since
        // the epoch.
        QVERIFY(qAbs(before - QDateTime::currentMSecsSinceEpoch()) < 3600 * 1000);

        // The console's session is 1; its accept records the peer's address and a source port.
        const int accepted = findLine(lines, QStringLiteral("session_accepted"), 1);
        QVERIFY(accepted >= 0);
        QCOMPARE(lines[accepted].value(QStringLiteral("peer")).toString(),
                 QStringLiteral("127.0.0.1"));
        QVERIFY(lines[accepted].value(QStringLiteral("peer_port")).toInt() > 0);
        // The login comes after the accept, was accepted, and has the same peer port, so it
        // belongs to that same connection.
        const int login = findLine(lines, QStringLiteral("login"), 1);
        QVERIFY(login > accepted);
        QCOMPARE(lines[login].value(QStringLiteral("accepted")).toBool(), true);
        QCOMPARE(lines[login].value(QStringLiteral("peer_port")),
                 lines[accepted].value(QStringLiteral("peer_port")));

        // The first incident begins after the login.
        const int begin = findLine(lines, QStringLiteral("incident_begin"));
        QVERIFY(begin > login);
        const QJsonObject incident = lines[begin];
        QCOMPARE(incident.value(QStringLiteral("kind")).toString(), QStringLiteral("threshold"));
        // The incident concerns fn 5, the same index that setProcessorLimit fills. No single item
        // is named, and its value lies above the console's 150.
        QCOMPARE(incident.value(QStringLiteral("fn")).toInt(), 5);
        QVERIFY(incident.value(QStringLiteral("item")).isNull());
        QVERIFY(incident.value(QStringLiteral("value")).toDouble() > 150);
        QCOMPARE(incident.value(QStringLiteral("crossed")).toArray(), QJsonArray{1});
        // Session 1's alarm turns on after the incident begins. It carries the console's threshold
        // of 150, the incident's value, and the incident as its cause.
        const int on = findLine(lines, QStringLiteral("alarm_state"), 1, begin);
        QVERIFY(on > begin);
        QCOMPARE(lines[on].value(QStringLiteral("fn")).toInt(), 5);
        QCOMPARE(lines[on].value(QStringLiteral("on")).toBool(), true);
        QCOMPARE(lines[on].value(QStringLiteral("threshold")).toDouble(), 150.0);
        QCOMPARE(lines[on].value(QStringLiteral("value")), incident.value(QStringLiteral("value")));
        QCOMPARE(lines[on].value(QStringLiteral("cause")).toString(), QStringLiteral("incident"));
        // The incident ends with a value below 150 and nothing crossed.
        const int end = findLine(lines, QStringLiteral("incident_end"), 0, begin);
        QVERIFY(end > on);
        QVERIFY(lines[end].value(QStringLiteral("value")).toDouble() < 150);
        QCOMPARE(lines[end].value(QStringLiteral("crossed")).toArray(), QJsonArray());
        // After the end, session 1's alarm turns off, again caused by the incident.
        const int off = findLine(lines, QStringLiteral("alarm_state"), 1, end);
        QVERIFY(off > end);
        QCOMPARE(lines[off].value(QStringLiteral("on")).toBool(), false);
        QCOMPARE(lines[off].value(QStringLiteral("cause")).toString(), QStringLiteral("incident"));

        // The error-log entry comes after the login and is numbered 1, with some text.
        const int entry = findLine(lines, QStringLiteral("error_log"));
        QVERIFY(entry > login);
        QCOMPARE(lines[entry].value(QStringLiteral("entry")).toInt(), 1);
        QVERIFY(!lines[entry].value(QStringLiteral("text")).toString().isEmpty());

        // The probe's session ends after its accept, closed from the client's side, and it never
        // logged in.
        const int probed = findLine(lines, QStringLiteral("session_ended"), 2);
        QVERIFY(probed > findLine(lines, QStringLiteral("session_accepted"), 2));
        QCOMPARE(lines[probed].value(QStringLiteral("by")).toString(), QStringLiteral("console"));
        QCOMPARE(findLine(lines, QStringLiteral("login"), 2), -1);
        // The console's session ends after the probe's, ended by the station because of the drop
        // command.
        const int dropped = findLine(lines, QStringLiteral("session_ended"), 1);
        QVERIFY(dropped > probed);
        QCOMPARE(lines[dropped].value(QStringLiteral("by")).toString(), QStringLiteral("station"));
        QCOMPARE(lines[dropped].value(QStringLiteral("detail")).toString(), QStringLiteral("drop"));
    }
    // A pause of the answers keeps the connection: what the console sends
    // meanwhile gets no answer, and once the pause ends it is answered again
    // on the same session.
    void pauseKeepsConnection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
        // A pause every tick lasting 2 ticks, so a pause begins soon after the login.
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("0"),
                             QStringLiteral("--pause-every"), QStringLiteral("1"),
                             QStringLiteral("--incident-length"), QStringLiteral("2"),
                             QStringLiteral("--journal"), path, QStringLiteral("--commands")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, simulator.firstPort);
        QVERIFY(client.waitForConnected(10000));
        QByteArray answers;
        // Answers build up across calls. They are read as UTF-16 units, the size halved, while
        // requests go out as UTF-8. A trailing odd byte waits for its partner in the next read.
        auto answered = [&](const char* fn) {
            answers += client.readAll();
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(answers.constData()),
                                      answers.size() / 2)
                .contains(QLatin1String(fn));
        };
        // Each request is one frame with the function number, an id, and an empty date and time.
        auto request = [&](int fn, const QString& id) {
            client.write(
                QStringLiteral("<tb>\n\t<fn>%1</fn>\n\t<id>%2</id>\n\t<reqdate></reqdate>\n"
                               "\t<reqtime></reqtime>\n</tb>\n")
                    .arg(fn)
                    .arg(id)
                    .toUtf8());
            client.flush();
        };
        // A login and a poll, so that incidents begin.
        request(39, QStringLiteral("authorize"));
        request(1, QStringLiteral("poll1_20260101_000000000"));
        // An answer carrying <fn>2</fn> shows the poll was answered, so incidents can begin.
        QTRY_VERIFY_WITH_TIMEOUT(answered("<fn>2</fn>"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(findLine(journalLines(path), QStringLiteral("pause_begin")) >= 0,
                                 30000);
        // Stopped, the pause under way runs out and no other begins.
        QVERIFY(simulator.command("stop", "stopped"));
        // If the pause has not ended yet, a keepalive sent during it must stay unanswered. That is
        // checked once pause_end has been journaled.
        if (findLine(journalLines(path), QStringLiteral("pause_end")) < 0) {
            request(50, QStringLiteral("keepalive"));
            QTRY_VERIFY_WITH_TIMEOUT(findLine(journalLines(path), QStringLiteral("pause_end")) >= 0,
                                     30000);
            QVERIFY(!answered("<fn>51</fn>"));
        }
        // A keepalive sent after the pause is answered on the same connection.
        request(50, QStringLiteral("keepalive"));
        QTRY_VERIFY_WITH_TIMEOUT(answered("<fn>51</fn>"), 30000);

        const QList<QJsonObject> lines = journalLines(path);
        const int begin = findLine(lines, QStringLiteral("pause_begin"));
        // pause_begin has a session key whose value is null: the pause belongs to the station, not
        // to one session.
        QVERIFY(lines[begin].contains(QStringLiteral("session")));
        QVERIFY(lines[begin].value(QStringLiteral("session")).isNull());
        QVERIFY(findLine(lines, QStringLiteral("pause_end")) > begin);
        // No session ended and the socket is still connected, so the pause kept the connection.
        QCOMPARE(findLine(lines, QStringLiteral("session_ended")), -1);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }
    // A station tells nothing of its own to a session whose login it has not
    // accepted, though the session polled (as the console's session whose
    // login came during a pause): no incident begins for it, no error-log
    // entry or change is pushed to it, until it logs in.
    void sessionNotLoggedInToldNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
        // A camera loss and an error-log entry are due every tick, each lasting 1 tick.
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("100"),
                             QStringLiteral("--camera-loss-every"), QStringLiteral("1"),
                             QStringLiteral("--error-every"), QStringLiteral("1"),
                             QStringLiteral("--incident-length"), QStringLiteral("1"),
                             QStringLiteral("--journal"), path, QStringLiteral("--commands")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, simulator.firstPort);
        QVERIFY(client.waitForConnected(10000));
        QByteArray answers;
        auto received = [&] {
            answers += client.readAll();
            return QString::fromUtf16(reinterpret_cast<const char16_t*>(answers.constData()),
                                      answers.size() / 2);
        };
        auto request = [&](int fn, const QString& id) {
            client.write(
                QStringLiteral("<tb>\n\t<fn>%1</fn>\n\t<id>%2</id>\n\t<reqdate></reqdate>\n"
                               "\t<reqtime></reqtime>\n</tb>\n")
                    .arg(fn)
                    .arg(id)
                    .toUtf8());
            client.flush();
        };
        // A poll without any login first.
        request(17, QStringLiteral("poll17_20260101_000000000"));
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(QLatin1String("<fn>18</fn>")), 30000);
        // Three ticks of the incidents, each of which would begin one.
        QTest::qWait(3500);
        // Exactly one <fn> in everything received: the poll's answer, and nothing pushed.
        QCOMPARE(received().count(QLatin1String("<fn>")), 1);
        // Nothing began, was logged or changed its alarm for the session that has not logged in.
        for (const QJsonObject& line : journalLines(path)) {
            const QString event = line.value(QStringLiteral("event")).toString();
            QVERIFY2(event != QLatin1String("incident_begin") &&
                         event != QLatin1String("error_log") &&
                         event != QLatin1String("alarm_state"),
                     qPrintable(event));
        }

        // After the login, the journal shows an alarm change for session 1 and a second
        // <fn>18</fn> arrives.
        request(39, QStringLiteral("authorize"));
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("alarm_state"), 1) >= 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(received().count(QLatin1String("<fn>18</fn>")) >= 2, 30000);
    }
    // A console that connects during an incident is told of its alarm with
    // its first poll, as the incident's, and the incident's end ends it.
    void laterSessionToldOfIncident()
    {
        const ConsoleTicks ticks;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
        // Each incident lasts 30 ticks, which leaves time for a second console to connect while
        // one is under way.
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("0"),
                             QStringLiteral("--threshold-every"), QStringLiteral("1"),
                             QStringLiteral("--incident-length"), QStringLiteral("30"),
                             QStringLiteral("--journal"), path, QStringLiteral("--commands")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        Console first(simulator.firstPort);
        QVERIFY(first.connect());
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("incident_begin")) >= 0, 30000);
        // stop keeps a new incident from beginning, so the one under way is the one whose end is
        // awaited below.
        QVERIFY(simulator.command("stop", "stopped"));
        // The later console uses a threshold of 80, so the journal line for session 2 can be told
        // apart by it.
        Console later(simulator.firstPort, 80);
        QVERIFY(later.connect());
        // The first poll already shows state 1, the alarm of the incident under way.
        QCOMPARE(later.station.parameter(6).state, 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            findLine(journalLines(path), QStringLiteral("alarm_state"), 2) >= 0, 30000);
        QList<QJsonObject> lines = journalLines(path);
        // Session 2's first alarm change is on, with threshold 80, the incident as its cause, and
        // a value above 80.
        const QJsonObject told = lines[findLine(lines, QStringLiteral("alarm_state"), 2)];
        QCOMPARE(told.value(QStringLiteral("on")).toBool(), true);
        QCOMPARE(told.value(QStringLiteral("threshold")).toDouble(), 80.0);
        QCOMPARE(told.value(QStringLiteral("cause")).toString(), QStringLiteral("incident"));
        QVERIFY(told.value(QStringLiteral("value")).toDouble() > 80);

        // The wait allows up to 60 s for the 30-tick incident to end and clear the alarm.
        QTRY_VERIFY_WITH_TIMEOUT(later.station.parameter(6).state == 0, 60000);
        lines = journalLines(path);
        const int end = findLine(lines, QStringLiteral("incident_end"));
        QVERIFY(end >= 0);
        // Session 2's alarm turns off after the incident's end, with the incident as its cause.
        const int off = findLine(lines, QStringLiteral("alarm_state"), 2, end);
        QVERIFY(off > end);
        QCOMPARE(lines[off].value(QStringLiteral("on")).toBool(), false);
        QCOMPARE(lines[off].value(QStringLiteral("cause")).toString(), QStringLiteral("incident"));
        // The first console was never dropped while the second came.
        QCOMPARE(first.drops.count(), 0);
    }
    // An outage of the station closes its sessions and refuses connections
    // until it ends; the console then connects again.
    void outageRefusesConnections()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("journal.jsonl"));
        // An outage every tick lasting 3 ticks.
        Simulator simulator(1,
                            {QStringLiteral("--push-interval"), QStringLiteral("0"),
                             QStringLiteral("--down-every"), QStringLiteral("1"),
                             QStringLiteral("--incident-length"), QStringLiteral("3"),
                             QStringLiteral("--journal"), path, QStringLiteral("--commands")},
                            QProcessEnvironment::systemEnvironment());
        QVERIFY(simulator.firstPort);
        Console console(simulator.firstPort);
        QVERIFY(console.connect());
        QTRY_VERIFY_WITH_TIMEOUT(findLine(journalLines(path), QStringLiteral("down_begin")) >= 0,
                                 30000);
        // stop lets the outage under way run out without another beginning.
        QVERIFY(simulator.command("stop", "stopped"));
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, simulator.firstPort);
        // The connection must fail during the outage, unless the outage was already over when it
        // was checked.
        const bool refused = !probe.waitForConnected(10000);
        const bool over = findLine(journalLines(path), QStringLiteral("down_end")) >= 0;
        QVERIFY2(refused || over, "connected during the outage");
        // Exactly one drop, caused by the outage, followed by a new connection.
        QTRY_VERIFY_WITH_TIMEOUT(console.drops.count() == 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(console.station.isConnected(true), 60000);

        const QList<QJsonObject> lines = journalLines(path);
        const int down = findLine(lines, QStringLiteral("down_begin"));
        const int ended = findLine(lines, QStringLiteral("session_ended"), 1);
        // The console's session ends after the outage begins. It is ended by the station, with
        // "down" as the detail.
        QVERIFY(ended > down);
        QCOMPARE(lines[ended].value(QStringLiteral("by")).toString(), QStringLiteral("station"));
        QCOMPARE(lines[ended].value(QStringLiteral("detail")).toString(), QStringLiteral("down"));
        // The outage ends after that session ended.
        const int back = findLine(lines, QStringLiteral("down_end"));
        QVERIFY(back > ended);
        int accepted = -1;
        // This finds the first accept at or after the outage's end, from any session.
        for (int i = back; i < lines.size() && accepted < 0; ++i)
            if (lines[i].value(QStringLiteral("event")).toString() ==
                QLatin1String("session_accepted"))
                accepted = i;
        QVERIFY(accepted > back);
        // No session was accepted while the station was down.
        for (int i = down; i < back; ++i)
            QVERIFY(lines[i].value(QStringLiteral("event")).toString() !=
                    QLatin1String("session_accepted"));
    }
};

// The GUI-less main runs the slots in order on a core application, without a GUI.
QTEST_GUILESS_MAIN(TestSimulator)
#include "test_simulator.moc"
