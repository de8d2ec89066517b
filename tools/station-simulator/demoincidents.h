#pragma once

#include <QObject>
#include <QRandomGenerator>

#include <vector>

class StationPeer;
class QTimer;

// Makes simulated stations misbehave now and then, as real ones do: a
// threshold crossed for a while, a camera or a volume lost for a while, a
// connection dropped. Each kind of incident strikes a station on average once
// per its mean interval (0: never) and lasts `length` seconds.
class DemoIncidents : public QObject
{
public:
    struct Rates
    {
        int thresholdSeconds = 0;
        int cameraSeconds = 0;
        int volumeSeconds = 0;
        int dropSeconds = 0;
        int lengthSeconds = 60;
        bool any() const
        {
            return thresholdSeconds || cameraSeconds || volumeSeconds || dropSeconds;
        }
    };

    DemoIncidents(const std::vector<StationPeer*>& stations, const Rates& rates,
                  QObject* parent = nullptr);

    // How many incidents of each kind began so far, and how many connections
    // were dropped.
    struct Counts
    {
        int thresholds = 0;
        int cameras = 0;
        int volumes = 0;
        int drops = 0;
    };
    Counts counts() const { return counted; }
    // No further incident begins; those under way stay as they are.
    void stop();

private:
    enum Kind
    {
        Threshold,
        Camera,
        Volume,
        KindCount
    };
    struct Station
    {
        StationPeer* peer;
        int remaining[KindCount] = {0, 0, 0}; // seconds left of an incident
    };

    void tick();
    bool strikes(int meanSeconds);
    void begin(Station& s, Kind kind);
    void end(Station& s, Kind kind);

    std::vector<Station> stations;
    Rates rates;
    QRandomGenerator random;
    QTimer* timer;
    Counts counted;
};
