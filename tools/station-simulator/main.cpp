// Runs N simulated video stations on consecutive ports of 127.0.0.1. Each one
// accepts logins, answers defaults, polls and keepalives with plausible values
// of a healthy station and pushes a changed processor load at a given rate.
// On request the stations misbehave now and then (demoincidents.h), and they
// are written into the console's database first (--register).

#include "demoincidents.h"
#include "simulatorjournal.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "util/processutils.h"
#include "util/singleinstanceguard.h"
#include "util/terminationsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Names for registered stations: places of a site, numbered on from the 12th.
QString stationName(int i)
{
    static const char* const places[] = {"Main gate",     "Reception",      "Warehouse 1",
                                         "Warehouse 2",   "Loading dock",   "Parking north",
                                         "Parking south", "Office floor 2", "Office floor 3",
                                         "Server room",   "Workshop",       "Canteen"};
    constexpr int known = int(sizeof(places) / sizeof(places[0]));
    // The first twelve take a place name; from index 12 on they are "Station 0013", "Station 0014"
    // and so on, zero-padded to four digits.
    if (i < known)
        return QLatin1String(places[i]);
    return QStringLiteral("Station %1").arg(i + 1, 4, 10, QLatin1Char('0'));
}

// The system's range of ports for outgoing connections, from which any
// program may be given a port at any time; {0, 0} when it cannot be read.
std::pair<int, int> ephemeralPorts()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    // Two numbers separated by white space; simplified() turns tabs and repeated spaces into one
    // space.
    const QList<QByteArray> parts = file.readAll().simplified().split(' ');
    if (parts.size() != 2)
        return {0, 0};
    // A field that is not a number gives 0.
    return {parts[0].toInt(), parts[1].toInt()};
}

// The first port of `count` consecutive ports of 127.0.0.1 that are free now,
// below the ephemeral range, so that no outgoing connection takes one of them
// later; 0 when there are none.
int freeRangeBelow(int ephemeralLow, int count)
{
    // Starts just below the range, at most 20000 and at least 1024: with 32768 and 10 the search
    // begins at 20000, and with 5000 and 10 it begins at 4990.
    int first = std::max(1024, std::min(20000, ephemeralLow - count));
    // The window must end at or below ephemeralLow.
    while (first + count <= ephemeralLow) {
        int taken = 0;
        for (int port = first; port < first + count && !taken; ++port) {
            // Each probe closes when it goes out of scope, so the scan holds no port afterwards.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, quint16(port)))
                taken = port;
        }
        if (!taken)
            return first;
        // The next window starts past the taken port, since any window holding that port fails.
        first = taken + 1;
    }
    return 0;
}

// Why the stations cannot listen, and which ports to take instead.
void tellPortTaken(const StationPeer& peer, int port, int firstPort, int count)
{
    QTextStream err(stderr);
    err << "station-simulator: cannot listen on 127.0.0.1:" << port << ": " << peer.listenError()
        << "\n";
    err << "station-simulator: the ports " << firstPort << ".." << (firstPort + count - 1)
        << " must all be free (\"ss -ltn\" lists the ports in use)";
    const std::pair<int, int> ephemeral = ephemeralPorts();
    // The hint is left out when the range cannot be read.
    if (ephemeral.first > 0) {
        err << "; the system gives the ports " << ephemeral.first << ".." << ephemeral.second
            << " to outgoing connections, so a range below " << ephemeral.first
            << " is never taken by them";
        const int free = freeRangeBelow(ephemeral.first, count);
        // A port that is free now can still be taken before the user tries it.
        if (free > 0)
            err << ": for example --port " << free << " (" << free << ".." << (free + count - 1)
                << " are free now)";
    }
    err << "\n";
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("station-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated video stations on 127.0.0.1 for the monitoring console.\n"
        "Each station listens on its own port, from --port on, accepts every login,\n"
        "answers defaults, polls and keepalives with plausible values and pushes a\n"
        "changed processor load every --push-interval milliseconds."));
    parser.addHelpOption();
    const QCommandLineOption countOption({QStringLiteral("n"), QStringLiteral("count")},
                                         QStringLiteral("Number of stations (default 1)."),
                                         QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption portOption(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("Port of the first station; the others follow (default 17000, below the "
                       "ports that the system gives to outgoing connections)."),
        QStringLiteral("PORT"), QStringLiteral("17000"));
    const QCommandLineOption pushOption(
        QStringLiteral("push-interval"),
        QStringLiteral("Milliseconds between pushed changes per station; 0 pushes nothing "
                       "(default 1000)."),
        QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption loginOption(
        QStringLiteral("login-result"),
        QStringLiteral("Result of every login: 0 accepts, any other value refuses (default 0)."),
        QStringLiteral("R"), QStringLiteral("0"));
    const QCommandLineOption stampOption(
        QStringLiteral("stamp"),
        QStringLiteral("Write the sending moment (steady clock, ns) into the ocp text of every "
                       "pushed answer."));
    const QCommandLineOption registerOption(
        QStringLiteral("register"),
        QStringLiteral("Write the stations into the console's database (the QUORVANE_DB_* "
                       "variables or the shared settings; see the README) as monitored stations "
                       "with thresholds, unless a station with the same port is there already."));
    const QCommandLineOption moveOption(
        QStringLiteral("move-registered"),
        QStringLiteral("With --register: a stored station of 127.0.0.1 with a station's name on "
                       "another port is moved to the station's port instead of being stored "
                       "again; further stored stations of that name are named on standard error, "
                       "to be removed in the console."));
    // Every incident rate shares this form, with a default of 0.
    auto every = [](const char* name, const char* what) {
        return QCommandLineOption(QLatin1String(name),
                                  QStringLiteral("Mean seconds between %1 per station; 0 never "
                                                 "(default 0).")
                                      .arg(QLatin1String(what)),
                                  QStringLiteral("S"), QStringLiteral("0"));
    };
    const QCommandLineOption thresholdOption =
        every("threshold-every", "processor temperatures above the threshold");
    const QCommandLineOption cameraOption = every("camera-loss-every", "lost cameras");
    const QCommandLineOption volumeOption = every("volume-loss-every", "failed volumes");
    const QCommandLineOption dropOption = every("drop-every", "dropped connections");
    const QCommandLineOption errorOption = every("error-every", "entries of the error log");
    const QCommandLineOption pauseOption =
        every("pause-every", "pauses of the answers (the station answers nothing for "
                             "--incident-length seconds and keeps its connections)");
    const QCommandLineOption downOption =
        every("down-every", "outages (the station closes its connections and accepts none for "
                            "--incident-length seconds)");
    const QCommandLineOption journalOption(
        QStringLiteral("journal"),
        QStringLiteral("Append what the stations do (sessions, logins, incidents, error-log "
                       "entries, pauses) to FILE, one JSON object a line (see the README)."),
        QStringLiteral("FILE"));
    const QCommandLineOption lengthOption(
        QStringLiteral("incident-length"),
        QStringLiteral("Seconds that a crossed threshold, a lost camera, a failed volume or a "
                       "pause lasts (default 60)."),
        QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption commandsOption(
        QStringLiteral("commands"),
        QStringLiteral("Read commands from standard input, one a line: \"stop\" ends every push "
                       "and begins no further incident (those under way run out), \"drop\" drops "
                       "every connection of every station, "
                       "\"counts\" prints the pushes sent and the incidents begun so far as one "
                       "line \"counts pushes=N thresholds=N cameras=N volumes=N drops=N pauses=N "
                       "errors=N downs=N\"."));
    const QCommandLineOption unlessRunningOption(
        QStringLiteral("unless-running"),
        QStringLiteral("Start nothing and end with exit code 3 when the console PROGRAM (its "
                       "executable) runs already for this user: a second demo then brings that "
                       "console forward instead of failing on the ports of the first one."),
        QStringLiteral("PROGRAM"));
    parser.addOptions({countOption, portOption, pushOption, loginOption, stampOption,
                       registerOption, thresholdOption, cameraOption, volumeOption, dropOption,
                       errorOption, pauseOption, lengthOption, commandsOption, unlessRunningOption,
                       journalOption, moveOption, downOption});
    // Ends the program by itself on --help or an unknown option.
    parser.process(app);

    // Checked before the other options are validated, so this case ends with exit code 3 and
    // "console running" on standard output even when other values are bad.
    if (parser.isSet(unlessRunningOption)) {
        // A console's single-instance id is the real path of its executable.
        const QString console = QFileInfo(parser.value(unlessRunningOption)).canonicalFilePath();
        // canonicalFilePath() is empty for a path that does not exist, and the simulator then
        // starts as usual.
        if (!console.isEmpty() && SingleInstanceGuard::isHeld(console)) {
            QTextStream(stdout) << "console running" << Qt::endl;
            return 3;
        }
    }

    bool ok = false;
    const int count = parser.value(countOption).toInt(&ok);
    // Bad arguments end with exit code 2; a taken port or a failed registration ends with 1.
    if (!ok || count < 1 || count > 20000) {
        QTextStream(stderr) << "station-simulator: --count must be between 1 and 20000\n";
        return 2;
    }
    const int firstPort = parser.value(portOption).toInt(&ok);
    // The last port, firstPort+count-1, must fit: --port 65530 with --count 10 reaches 65539 and
    // is refused.
    if (!ok || firstPort < 1 || firstPort + count - 1 > 65535) {
        QTextStream(stderr) << "station-simulator: the ports do not fit below 65536\n";
        return 2;
    }
    const int pushMs = parser.value(pushOption).toInt(&ok);
    if (!ok || pushMs < 0) {
        QTextStream(stderr) << "station-simulator: --push-interval must be 0 or more\n";
        return 2;
    }
    // Not checked: a value that is not a number reads as 0 and accepts every login.
    const int loginResult = parser.value(loginOption).toInt();
    DemoIncidents::Rates rates;
    // --incident-length is checked here as well, so 0 is accepted; begin() still makes an incident
    // last one tick.
    const std::pair<const QCommandLineOption*, int*> rateOptions[] = {
        {&thresholdOption, &rates.thresholdSeconds}, {&cameraOption, &rates.cameraSeconds},
        {&volumeOption, &rates.volumeSeconds},       {&dropOption, &rates.dropSeconds},
        {&errorOption, &rates.errorSeconds},         {&pauseOption, &rates.pauseSeconds},
        {&downOption, &rates.downSeconds},           {&lengthOption, &rates.lengthSeconds}};
    for (const auto& option : rateOptions) {
        *option.second = parser.value(*option.first).toInt(&ok);
        if (!ok || *option.second < 0) {
            // Each option here has a single name, so this is its long name.
            QTextStream(stderr) << "station-simulator: --" << option.first->names().constFirst()
                                << " must be 0 or more\n";
            return 2;
        }
    }

    SimulatorJournal journal;
    // Without --journal, the journal is not opened.
    if (parser.isSet(journalOption)) {
        QString error;
        if (!journal.open(parser.value(journalOption), &error)) {
            QTextStream(stderr) << "station-simulator: cannot open the journal "
                                << parser.value(journalOption) << ": " << error << "\n";
            return 2;
        }
    }

    // Two sockets per station (listening and accepted).
    RaiseOpenFileLimit();
    std::vector<std::unique_ptr<StationPeer>> stations;
    stations.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        auto peer = std::make_unique<StationPeer>();
        // Port firstPort+i is taken or cannot be bound, and the run ends with exit code 1.
        if (!peer->listen(quint16(firstPort + i))) {
            // Closed first, so that the ports they hold count as free.
            stations.clear();
            tellPortTaken(*peer, firstPort + i, firstPort, count);
            return 1;
        }
        peer->setPlausible(true);
        peer->setLoginResult(loginResult);
        peer->setDefaults({QStringLiteral("90"), QStringLiteral("75"), QStringLiteral("1000"),
                           QStringLiteral("55"), QStringLiteral("500"), QStringLiteral("55"),
                           QStringLiteral("2147483648"), QStringLiteral("30"),
                           QStringLiteral("60000"), QStringLiteral("60000")});
        peer->setStampPushes(parser.isSet(stampOption));
        // Spread the pushes over the interval so the stations do not beat in step.
        if (pushMs > 0)
            peer->startPushing(pushMs, int((qint64(i) * pushMs) / count));
        // The journal knows each station by the same name that --register stores.
        journal.watch(peer.get(), stationName(i));
        stations.push_back(std::move(peer));
    }

    if (parser.isSet(registerOption)) {
        QList<RegisteredStation> records;
        for (int i = 0; i < count; ++i) {
            RegisteredStation r;
            r.name = stationName(i);
            // Station i is stored with port firstPort+i, which is where it listens.
            r.port = quint16(firstPort + i);
            records << r;
        }
        const DatabaseSettings settings = DatabaseSettings::load();
        // A refused password is only reported; registration is still attempted.
        if (settings.passwordRefusal.isRefused())
            QTextStream(stderr) << "station-simulator: " << settings.passwordRefusal.text() << "\n";
        QString error;
        QStringList stale;
        // Moving comes before registering, so registerStations sees the moved stations already on
        // their new ports.
        if (parser.isSet(moveOption) && !moveStationsByName(settings, records, &stale, &error)) {
            QTextStream(stderr) << "station-simulator: " << error << "\n";
            return 1;
        }
        // The stale stations are only named here, not removed.
        for (const QString& station : qAsConst(stale))
            QTextStream(stderr) << "station-simulator: " << station
                                << " is stored as well, from an earlier run on other ports; "
                                   "remove it in the console (Remove video station)\n";
        if (!registerStations(settings, records, &error)) {
            QTextStream(stderr) << "station-simulator: " << error << "\n";
            return 1;
        }
    }
    // Raw pointers for DemoIncidents and the commands; ownership stays with stations.
    std::vector<StationPeer*> peers;
    for (const auto& peer : stations)
        peers.push_back(peer.get());
    // Declared after stations, so it is destroyed before the peers that its pointers refer to; the
    // journal, declared earlier, outlives both.
    DemoIncidents incidents(peers, rates, &journal);

    QByteArray pending; // standard input not yet cut into lines
    auto runCommand = [&](const QByteArray& command) {
        QTextStream out(stdout);
        // Pushes end and no further incident begins; incidents under way still run out.
        if (command == "stop") {
            for (StationPeer* peer : peers)
                peer->startPushing(0);
            incidents.stop();
            out << "stopped" << Qt::endl;
        } else if (command == "drop") {
            incidents.dropAll();
            out << "dropped" << Qt::endl;
        } else if (command == "counts") {
            // Pushes are summed over all stations. Any other command, including a blank line, is
            // ignored.
            qint64 pushes = 0;
            for (StationPeer* peer : peers)
                pushes += peer->pushesSent();
            const DemoIncidents::Counts c = incidents.counts();
            out << "counts pushes=" << pushes << " thresholds=" << c.thresholds
                << " cameras=" << c.cameras << " volumes=" << c.volumes << " drops=" << c.drops
                << " pauses=" << c.pauses << " errors=" << c.errors << " downs=" << c.downs
                << Qt::endl;
        }
    };
    if (parser.isSet(commandsOption)) {
        // Owned by app, so it lives for the whole event loop.
        auto* commands = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        QObject::connect(commands, &QSocketNotifier::activated, [&, commands] {
            char bytes[256];
            // One read may hold part of a line or several lines, hence the pending buffer.
            const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
            if (n <= 0) {
                // Disabled so that a closed input does not keep waking the loop.
                commands->setEnabled(false); // standard input closed
                return;
            }
            pending.append(bytes, int(n));
            int end;
            while ((end = pending.indexOf('\n')) >= 0) {
                // trimmed() also drops a trailing carriage return; an unfinished last line waits
                // in pending for the next read.
                runCommand(pending.left(end).trimmed());
                pending.remove(0, end + 1);
            }
        });
    }

    // A TERM, INT or HUP ends the stations through the normal path, so that
    // the journal tells how their sessions ended.
    TerminationSignals termination;
    // quit() makes app.exec() return, so the shutdown below runs.
    QObject::connect(&termination, &TerminationSignals::requested, &app, &QCoreApplication::quit);

    // Written once the stations are stored and answer: no session is
    // accepted before the event loop runs.
    for (const auto& peer : stations)
        journal.write(peer.get(), QStringLiteral("listening"));
    // This line on standard output tells that every station listens.
    QTextStream(stdout) << "listening on 127.0.0.1:" << firstPort << ".." << (firstPort + count - 1)
                        << Qt::endl;
    const int status = app.exec();
    // After the loop each station shuts down, and its stopped record follows in the journal; the
    // exit status is the event loop's.
    incidents.stop();
    for (const auto& peer : stations) {
        peer->shutdown();
        journal.write(peer.get(), QStringLiteral("stopped"));
    }
    return status;
}
