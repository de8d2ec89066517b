#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <limits>

// What the station simulator's journals (station-simulator --journal) say the
// stations did, one record per station (by port). Times are milliseconds
// since the epoch; an interval that the journals never close ends at
// `never`.
namespace journal {

constexpr qint64 never = std::numeric_limits<qint64>::max();

struct Session
{
    int file = 0; // which journal, so that the numbers of two simulators stay apart
    int id = 0;
    QString peer;
    int peerPort = 0;
    qint64 accepted = never;
    qint64 loggedIn = never; // the accepted login; never when refused or none
    qint64 ended = never;
    QString endedBy; // "station", "console", "error"

    bool wasLoggedIn() const { return loggedIn != never; }
};

// An incident of the station's own state: a crossed threshold, a lost camera,
// a failed volume.
struct Incident
{
    QString kind;
    int code = 0; // the parameter's answer code
    QString item;
    qint64 begin = never;
    qint64 end = never;
    int file = 0;
};

// What one session was told changed of an alarm (an "alarm_state" line):
// of a parameter, or of one item of it.
struct Tell
{
    int file = 0;
    int session = 0;
    int code = 0;
    QString item;
    qint64 t = 0;
    bool on = false;
    int value = 0;
};

struct Pause
{
    int file = 0;
    int session = 0; // 0: every session of the station
    qint64 begin = never;
    qint64 end = never;
};

struct Interval
{
    qint64 begin = never;
    qint64 end = never;
};

struct ErrorEntry
{
    qint64 t = 0;    // when it was added
    qint64 when = 0; // the time that the entry carries ("entry_time", else t)
    int entry = 0;
    QString text;
};

struct Station
{
    int port = 0;
    QString name;
    qint64 first = never; // its first line
    qint64 last = 0;      // its last line
    QVector<Session> sessions;
    QVector<Incident> incidents;
    QVector<Tell> tells; // in the order of the journals' lines
    QVector<Pause> pauses;
    QVector<Interval> downs;
    QVector<ErrorEntry> errors;

    Session* session(int file, int id);
};

struct Journals
{
    QMap<int, Station> stations; // by port
    qint64 first = never;
    qint64 last = 0;
};

// The answer code of a parameter named by its request function (odd numbers
// up to 37, 46, 48) or by its answer code already.
int answerCode(int fn);

// Reads the journals; false with the reason in *error when a file cannot be
// read or holds a line that is no journal line (a last line cut short by an
// ended simulator is left out).
bool read(const QStringList& files, Journals* out, QString* error);

} // namespace journal
