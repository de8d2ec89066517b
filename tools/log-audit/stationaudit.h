#pragma once

#include "audit.h"
#include "journal.h"
#include "logreader.h"

#include <QString>
#include <QVector>

// What the checks of one station share: its journal, its events, the span,
// the consoles, and where its findings go.
namespace audit {

// A console that ran on the database: from its SESSION_START to its
// SESSION_END (never while it ran on).
struct Console
{
    qint64 start = 0;
    qint64 end = journal::never;
    int startId = 0; // its SESSION_START's event id
};

struct Span
{
    qint64 begin = 0;
    qint64 end = 0;
};

// What the whole audit shares with each station's checks.
struct AuditSpan
{
    qint64 from = 0;
    qint64 to = 0;
    qint64 watchEnd = 0;          // after this the consoles are ending: nothing is owed
    int consoles = 1;             // the most consoles that ran at once
    QVector<Console> consoleRuns; // every console of the span, by start
    QVector<Span> dropped;        // spans whose events the consoles dropped unwritten
};

// A session's memory reaches back to the session of the same console before
// it, or to the console's start. The journal does not say which console a
// session belongs to: a new session continues one of the consoles that have
// no session with the station then, and where several do, it is not known
// which; the checks then know what the session carries on only where all of
// those agree.
struct Origin
{
    int session = -1; // index into the station's sessions, or
    int console = -1; // index into the consoles (its start)
};

class StationAudit
{
public:
    StationAudit(const journal::Station& j, int compId, const QVector<LogEvent>& all,
                 const Options& options, const Timing& timing, const AuditSpan& span,
                 Result* result, StationRow* row);

    const journal::Station& j;
    QVector<LogEvent> events; // the station's, in the order of their ids
    const Options& options;
    const Timing& timing;
    const AuditSpan& span;
    StationRow* row;
    // The station's sessions in the order in which they were accepted, and
    // for each the sessions or console starts whose memory it carries on.
    QVector<const journal::Session*> sessions;
    QVector<QVector<Origin>> origins;

    bool followed(const journal::Session& s) const;
    static bool byStation(const journal::Session& s);
    bool inSpan(qint64 t) const { return t >= span.from && t <= span.to; }
    // Whether something owed at t..t+late can be asked of the consoles: in
    // the span, before they end, outside the spans of dropped events.
    bool owes(qint64 t) const;
    bool droppedAround(qint64 t) const;
    // The pause of the station's answers under way at t, or null.
    const journal::Pause* pauseAt(qint64 t, const journal::Session& s) const;
    int indexOf(const journal::Session* s) const;

    void find(const QString& kind, qint64 at, const QString& text);
    QString sessionText(const journal::Session& s) const;

private:
    void traceOrigins();
    Result* result;
};

QString seconds(qint64 ms);

} // namespace audit
