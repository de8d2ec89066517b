#include "demoincidents.h"

#include "tests/support/stationpeer.h"

#include <QTimer>

namespace {

// Above the processor-temperature threshold of the demo's stations (75).
PeerAnswer hotProcessor()
{
    return PeerAnswer::value(QStringLiteral("88"), 1);
}

// The station's cameras, the one at `failing` (from 1; 0 for none) without a
// signal.
PeerAnswer cameras(int failing)
{
    PeerAnswer answer;
    answer.alarm = 0;
    const QStringList& names = StationPeer::cameraNames();
    for (int i = 1; i <= names.size(); ++i) {
        PeerItem item;
        item.name = names.at(i - 1);
        item.value = i == failing ? QStringLiteral("2") : QStringLiteral("0"); // 2: no signal
        answer.items.append(item);
    }
    return answer;
}

PeerAnswer volumes(bool failing)
{
    PeerAnswer answer;
    answer.alarm = 0;
    int i = 0;
    for (const char* volume : {"C:", "D:", "E:"}) {
        PeerItem item;
        item.name = QLatin1String(volume);
        // 1: no errors, 3: error
        item.value = failing && i == 2 ? QStringLiteral("3") : QStringLiteral("1");
        answer.items.append(item);
        ++i;
    }
    return answer;
}

} // namespace

DemoIncidents::DemoIncidents(const std::vector<StationPeer*>& peers, const Rates& rates,
                             QObject* parent)
    : QObject(parent)
    , rates(rates)
    , random(QRandomGenerator::securelySeeded())
    , timer(new QTimer(this))
{
    for (StationPeer* peer : peers)
        stations.push_back(Station{peer});
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &DemoIncidents::tick);
    if (rates.any())
        timer->start();
}

bool DemoIncidents::strikes(int meanSeconds)
{
    return meanSeconds > 0 && random.bounded(meanSeconds) == 0;
}

void DemoIncidents::stop()
{
    timer->stop();
}

void DemoIncidents::tick()
{
    const int means[KindCount] = {rates.thresholdSeconds, rates.cameraSeconds, rates.volumeSeconds};
    for (Station& s : stations) {
        if (!s.peer->hasClient() || s.peer->currentStamp().isEmpty())
            continue;
        for (int k = 0; k < KindCount; ++k) {
            const auto kind = Kind(k);
            if (s.remaining[k] > 0) {
                if (--s.remaining[k] == 0)
                    end(s, kind);
            } else if (strikes(means[k])) {
                begin(s, kind);
            }
        }
        // The console connects again by itself after a drop.
        if (strikes(rates.dropSeconds)) {
            s.peer->closeClient();
            ++counted.drops;
        }
    }
}

void DemoIncidents::begin(Station& s, Kind kind)
{
    s.remaining[kind] = qMax(1, rates.lengthSeconds);
    switch (kind) {
    case Threshold:
        s.peer->setPollAnswer(5, hotProcessor());
        s.peer->pushAnswer(5, hotProcessor());
        ++counted.thresholds;
        break;
    case Camera: {
        const PeerAnswer answer =
            cameras(1 + int(random.bounded(StationPeer::cameraNames().size())));
        s.peer->setPollAnswer(17, answer);
        s.peer->pushAnswer(17, answer);
        ++counted.cameras;
        break;
    }
    case Volume:
        s.peer->setPollAnswer(15, volumes(true));
        s.peer->pushAnswer(15, volumes(true));
        ++counted.volumes;
        break;
    default:
        break;
    }
}

void DemoIncidents::end(Station& s, Kind kind)
{
    switch (kind) {
    case Threshold:
        s.peer->clearPollAnswer(5);
        s.peer->pushAnswer(5, PeerAnswer::value(QStringLiteral("52"), 0));
        break;
    case Camera:
        s.peer->clearPollAnswer(17);
        s.peer->pushAnswer(17, cameras(0));
        break;
    case Volume:
        s.peer->clearPollAnswer(15);
        s.peer->pushAnswer(15, volumes(false));
        break;
    default:
        break;
    }
}
