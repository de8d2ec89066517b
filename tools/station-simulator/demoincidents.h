#pragma once

#include <QObject>
#include <QRandomGenerator>

#include <vector>

class SimulatorJournal;
class StationPeer;
class QTimer;

// Makes simulated stations misbehave now and then, as real ones do: a
// threshold crossed for a while, a camera or a volume lost for a while, the
// answers paused for a while, the station out of reach for a while, an
// error-log entry, a connection dropped. Each
// kind strikes a station on average once per its mean interval (0: never),
// only while a console polls it; the lasting kinds last `length` seconds.
// Each incident goes into the journal.
class DemoIncidents : public QObject
{
public:
    struct Rates
    {
        int thresholdSeconds = 0;
        int cameraSeconds = 0;
        int volumeSeconds = 0;
        int pauseSeconds = 0;
        int downSeconds = 0;
        int errorSeconds = 0;
        int dropSeconds = 0;
        int lengthSeconds = 60;
        bool any() const
        {
            return thresholdSeconds || cameraSeconds || volumeSeconds || pauseSeconds ||
                   downSeconds || errorSeconds || dropSeconds;
        }
    };

    DemoIncidents(const std::vector<StationPeer*>& stations, const Rates& rates,
                  SimulatorJournal* journal, QObject* parent = nullptr);

    // How many incidents of each kind began so far, and how many connections
    // were dropped.
    struct Counts
    {
        int thresholds = 0;
        int cameras = 0;
        int volumes = 0;
        int pauses = 0;
        int downs = 0;
        int errors = 0;
        int drops = 0;
    };
    Counts counts() const { return counted; }
    // No further incident begins; those under way end after their length.
    void stop() { stopped = true; }
    // Every station drops its sessions now.
    void dropAll();

private:
    enum Kind
    {
        Threshold,
        Camera,
        Volume,
        Pause,
        Down,
        KindCount
    };
    struct Station
    {
        StationPeer* peer;
        int remaining[KindCount] = {0, 0, 0, 0, 0}; // seconds left of an incident
        double normal = 0;                          // the value that a threshold incident replaced
        int camera = 0;                             // the camera lost, from 0
    };

    void tick();
    bool strikes(int meanSeconds);
    void begin(Station& s, Kind kind);
    void end(Station& s, Kind kind);
    void addError(Station& s);
    void drop(Station& s);

    std::vector<Station> stations;
    Rates rates;
    SimulatorJournal* journal;
    QRandomGenerator random;
    QTimer* timer;
    Counts counted;
    bool stopped = false;
};
