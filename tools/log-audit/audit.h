#pragma once

#include "journal.h"

#include "util/databasesettings.h"

#include <QSet>
#include <QString>
#include <QVector>

// The audit of a console's event log against the simulator's journals: what
// the log must hold given what the stations did, and what it holds that
// nothing the stations did explains.
namespace audit {

// The lengths of the console's own timing that the checks allow for, from
// the connection's constants (TConnection::tickMs, TConnection::tickLimit).
struct Timing
{
    qint64 tick;          // one tick of a connection's timer
    qint64 timeout;       // no answer for this long ends a connection attempt, a poll, a keepalive
    qint64 reconnectWait; // from a lost connection to the next attempt
    qint64 poll;          // the longest a poll takes before it fails
    qint64 keepalive;     // a quiet connection sends a keepalive this long after its last send
    // The console takes in what a station sends, and dates its event, within
    // one tick of the moment it could see it: the answer reaches the parse
    // queue at once, and an alarm's poll is answered within it.
    qint64 late;
    // Events dated by their poll keep whole seconds: such a date may lie up
    // to a second before the moment it stands for.
    qint64 dating;
    static Timing console();
};

struct Options
{
    qint64 from = journal::never; // never: where the journals begin
    qint64 to = journal::never;   // never: where they end
    // The consoles' addresses whose sessions the log must reflect; empty:
    // every console that the journals show. The log does not say which
    // console wrote an event, so whatever it holds is explained by the
    // sessions of every console.
    QSet<QString> consoles;
};

struct Finding
{
    QString kind;
    int port = 0;
    QString station;
    qint64 at = 0;
    QString text;
};

// One station's line of the table.
struct StationRow
{
    int port = 0;
    QString name;
    bool stored = false;
    int sessions = 0;     // logged-in sessions of the followed consoles
    int drops = 0;        // of those, ended by the station
    int incidents = 0;    // begun in the span
    int errorLog = 0;     // entries produced in the span
    int outages = 0;      // episodes in which the journals show the station unreachable
    qint64 downMs = 0;    // their length
    qint64 lowerMs = 0;   // the least outage the report may count
    qint64 upperMs = 0;   // the most
    qint64 reportMs = -1; // the outage that the console's report counts; -1 not computed
    int connects = 0;
    int disconnects = 0;
    int alarms = 0;
    int resets = 0;
    int errorEvents = 0;
    int problems = -1; // that the report counts; -1 not computed
    int findings = 0;
};

struct Result
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 watchEnd = 0; // the end of the span as the consoles watched it
    int consoles = 1;    // the most consoles that ran on the database at once
    QVector<Finding> findings;
    QVector<StationRow> rows;
};

// Reads the database of `settings` and checks it against the journals; false
// with the reason in *error when the database cannot be read or the report
// cannot be computed.
bool run(const journal::Journals& journals, const DatabaseSettings& settings,
         const Options& options, Result* result, QString* error);

} // namespace audit
