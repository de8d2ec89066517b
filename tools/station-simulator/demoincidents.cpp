/*
 * Drives the simulated stations' incidents once a second. Each tick counts down the incidents
 * under way and ends those that reach zero. Then, for each station that a console polls and that
 * is neither paused nor down, it begins each idle kind with a chance of one in its mean, and it
 * may add an error-log entry or drop the connection. begin and end change the StationPeer's
 * values, items, silence or listening and write the matching journal records, while counted keeps
 * how many incidents began for counts().
 */
#include "demoincidents.h"

#include "simulatorjournal.h"
#include "tests/support/stationpeer.h"

#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <cmath>

namespace {

// The processor temperature of an incident: above the demo's threshold (75)
// and above every threshold that a console sent.
double hotProcessor(const StationPeer& peer)
{
    // Stays 88 unless a console's threshold for value 5 is above 83; then it is 5 above that
    // threshold's ceiling, so a limit of 85.2 gives 91. Without a reported threshold it stays 88.
    double hot = 88;
    double limit = 0;
    if (peer.highestThreshold(5, &limit) && limit + 5 > hot)
        hot = std::ceil(limit) + 5;
    return hot;
}

const char* const volumeName = "E:";
// Item values as the station sends them; the journal records them as numbers through toInt.
const QString volumeLost = QStringLiteral("3");  // error
const QString volumeSound = QStringLiteral("1"); // no errors
const QString cameraLost = QStringLiteral("2");  // no signal
const QString cameraSound = QStringLiteral("0");

QList<PeerItem> withValue(QList<PeerItem> items, const QString& name, const QString& value)
{
    // Changes every item of that name in the copy it returns; an absent name leaves the list as it
    // was.
    for (PeerItem& item : items)
        if (item.name == name)
            item.value = value;
    return items;
}

QJsonObject incidentFields(const char* kind, int fn, const QString& item, const QJsonValue& value,
                           const QList<int>& crossed)
{
    // An empty item name goes into the journal as null, as it does for the threshold.
    return QJsonObject{{QStringLiteral("kind"), QLatin1String(kind)},
                       {QStringLiteral("fn"), fn},
                       {QStringLiteral("item"), item.isEmpty() ? QJsonValue() : QJsonValue(item)},
                       {QStringLiteral("value"), value},
                       {QStringLiteral("crossed"), SimulatorJournal::sessionList(crossed)}};
}

} // namespace

DemoIncidents::DemoIncidents(const std::vector<StationPeer*>& peers, const Rates& rates,
                             SimulatorJournal* journal, QObject* parent)
    : QObject(parent)
    , rates(rates)
    , journal(journal)
    , random(QRandomGenerator::securelySeeded())
    , timer(new QTimer(this))
{
    for (StationPeer* peer : peers)
        stations.push_back(Station{peer});
    // Each tick is one second, the unit of every rate and of the length. Without any rate the
    // timer never starts and no incident ever begins.
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &DemoIncidents::tick);
    if (rates.any())
        timer->start();
}

bool DemoIncidents::strikes(int meanSeconds)
{
    // bounded(mean) is uniform over 0..mean-1, so each tick strikes with a chance of 1/mean: a
    // mean of 60 strikes about once a minute, and 0 never strikes.
    return meanSeconds > 0 && random.bounded(meanSeconds) == 0;
}

void DemoIncidents::dropAll()
{
    for (Station& s : stations)
        drop(s);
}

void DemoIncidents::tick()
{
    // In the order of Kind, since the loops index both arrays by k.
    const int means[KindCount] = {rates.thresholdSeconds, rates.cameraSeconds, rates.volumeSeconds,
                                  rates.pauseSeconds, rates.downSeconds};
    for (Station& s : stations) {
        // Keeps a kind that ended in this tick from beginning again in the same tick.
        bool ended[KindCount] = {};
        for (int k = 0; k < KindCount; ++k) {
            // Counts down even after stop(), so incidents under way still end; a length of L ends
            // on the L-th tick after the incident began.
            if (s.remaining[k] > 0 && --s.remaining[k] == 0) {
                end(s, Kind(k));
                ended[k] = true;
            }
        }
        // Only what a console sees: nothing begins while none polls, or
        // while the station does not answer.
        if (stopped || !s.peer->hasPolledSession() || s.remaining[Pause] > 0 ||
            s.remaining[Down] > 0)
            continue;
        // Several kinds can begin in one tick.
        for (int k = 0; k < KindCount; ++k)
            if (!s.remaining[k] && !ended[k] && strikes(means[k]))
                begin(s, Kind(k));
        // A pause or an outage that has just begun also holds back the error entry and the drop.
        if (s.remaining[Pause] > 0 || s.remaining[Down] > 0)
            continue;
        if (strikes(rates.errorSeconds))
            addError(s);
        // The console connects again by itself after a drop.
        if (strikes(rates.dropSeconds))
            drop(s);
    }
}

void DemoIncidents::begin(Station& s, Kind kind)
{
    // At least one tick, even with --incident-length 0.
    s.remaining[kind] = qMax(1, rates.lengthSeconds);
    StationPeer& peer = *s.peer;
    switch (kind) {
    case Threshold: {
        // Saved so that end() can restore it.
        s.normal = peer.value(5);
        const double hot = hotProcessor(peer);
        journal->write(
            &peer, QStringLiteral("incident_begin"),
            incidentFields("threshold", 5, QString(), hot, peer.sessionsCrossing(5, hot)));
        peer.setValue(5, hot, true);
        ++counted.thresholds;
        break;
    }
    case Camera: {
        // Uniform over the camera names; the index is kept so that end() restores the same camera.
        s.camera = int(random.bounded(StationPeer::cameraNames().size()));
        const QString name = StationPeer::cameraNames().at(s.camera);
        journal->write(
            &peer, QStringLiteral("incident_begin"),
            incidentFields("camera", 17, name, cameraLost.toInt(), peer.loggedInSessions()));
        peer.setItems(17, withValue(peer.items(17), name, cameraLost));
        ++counted.cameras;
        break;
    }
    case Volume:
        journal->write(&peer, QStringLiteral("incident_begin"),
                       incidentFields("volume", 15, QLatin1String(volumeName), volumeLost.toInt(),
                                      peer.loggedInSessions()));
        peer.setItems(15, withValue(peer.items(15), QLatin1String(volumeName), volumeLost));
        ++counted.volumes;
        break;
    case Pause:
        journal->write(&peer, QStringLiteral("pause_begin"),
                       QJsonObject{{QStringLiteral("session"), QJsonValue()}});
        peer.setSilent(true);
        ++counted.pauses;
        break;
    case Down:
        journal->write(&peer, QStringLiteral("down_begin"));
        peer.setListening(false);
        ++counted.downs;
        break;
    default:
        break;
    }
}

void DemoIncidents::end(Station& s, Kind kind)
{
    StationPeer& peer = *s.peer;
    switch (kind) {
    case Threshold:
        journal->write(&peer, QStringLiteral("incident_end"),
                       incidentFields("threshold", 5, QString(), s.normal,
                                      peer.sessionsCrossing(5, s.normal)));
        peer.endIncident(5, s.normal);
        break;
    case Camera: {
        const QString name = StationPeer::cameraNames().at(s.camera);
        journal->write(&peer, QStringLiteral("incident_end"),
                       incidentFields("camera", 17, name, cameraSound.toInt(), {}));
        peer.setItems(17, withValue(peer.items(17), name, cameraSound));
        break;
    }
    case Volume:
        journal->write(
            &peer, QStringLiteral("incident_end"),
            incidentFields("volume", 15, QLatin1String(volumeName), volumeSound.toInt(), {}));
        peer.setItems(15, withValue(peer.items(15), QLatin1String(volumeName), volumeSound));
        break;
    case Pause:
        // The station answers again before pause_end is written, whereas begin writes pause_begin
        // first.
        peer.setSilent(false);
        journal->write(&peer, QStringLiteral("pause_end"),
                       QJsonObject{{QStringLiteral("session"), QJsonValue()}});
        break;
    case Down:
        if (!peer.setListening(true)) {
            // Taken meanwhile: tried again at the next tick.
            QTextStream(stderr) << "station-simulator: cannot listen on 127.0.0.1:" << peer.port()
                                << " again: " << peer.listenError() << "\n";
            // The next tick counts this down to 0 and calls end() again. Until listening succeeds,
            // no down_end is written and the station stays skipped.
            s.remaining[Down] = 1;
            return;
        }
        journal->write(&peer, QStringLiteral("down_end"));
        break;
    default:
        break;
    }
}

void DemoIncidents::addError(Station& s)
{
    static const char* const texts[] = {
        "Recording stopped on camera Entrance", "Disk E: write error",
        "Archive index rebuilt after an unexpected restart", "Camera Yard: signal restored"};
    constexpr int known = int(sizeof(texts) / sizeof(texts[0]));
    // Cycles through the texts by the number of entries so far, so the fifth entry repeats the
    // first.
    const QString text = QLatin1String(texts[counted.errors % known]);
    QDateTime when;
    const int entry = s.peer->addErrorLogEntry(text, &when);
    journal->write(s.peer, QStringLiteral("error_log"),
                   QJsonObject{{QStringLiteral("entry"), entry},
                               {QStringLiteral("text"), text},
                               {QStringLiteral("entry_time"), when.toMSecsSinceEpoch()}});
    ++counted.errors;
}

void DemoIncidents::drop(Station& s)
{
    // Without a session, nothing is closed and nothing is counted.
    if (!s.peer->sessionCount())
        return;
    s.peer->closeClient(QStringLiteral("drop"));
    ++counted.drops;
}
