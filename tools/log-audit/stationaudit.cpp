/*
 * Gathers what the checks of one station share and answers their small questions about it. The
 * constructor keeps this station's events out of all events, orders its sessions by acceptance,
 * and then traces, for each session, the console starts or earlier sessions whose memory it may
 * carry on. The other methods read the span and the timing to tell whether a moment is owed or
 * lies near dropped events, find a pause under way, and record findings into both the result and
 * the station's row.
 */
#include "stationaudit.h"

#include <algorithm>
#include <tuple>

namespace audit {

using journal::never;

QString seconds(qint64 ms)
{
    // One decimal of seconds: 61234 ms gives "61.2".
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

StationAudit::StationAudit(const journal::Station& j, int compId, const QVector<LogEvent>& all,
                           const Options& options, const Timing& timing, const AuditSpan& span,
                           Result* result, StationRow* row)
    : j(j)
    , options(options)
    , timing(timing)
    , span(span)
    , row(row)
    , result(result)
{
    for (const LogEvent& e : all) {
        // Keeps the relative order that the events have in `all`.
        if (e.compId == compId)
            events.push_back(e);
    }
    for (const journal::Session& s : j.sessions)
        sessions.push_back(&s);
    // Stable, so sessions accepted at the same moment keep their journal order; indexes into this
    // vector are what Origin::session and origins refer to.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const journal::Session* a, const journal::Session* b) {
                         return a->accepted < b->accepted;
                     });
    traceOrigins();
}

void StationAudit::traceOrigins()
{
    // The consoles' starts, the sessions' ends and acceptances in the order
    // they happened; an end before an acceptance of the same moment.
    enum Kind
    {
        // The tuples sort by time, then by kind, so at one moment a console start also comes
        // before an end and an acceptance.
        Start,
        End,
        Accept
    };
    std::vector<std::tuple<qint64, int, int>> moments;
    for (int c = 0; c < span.consoleRuns.size(); ++c)
        moments.emplace_back(span.consoleRuns.at(c).start, Start, c);
    for (int i = 0; i < sessions.size(); ++i) {
        moments.emplace_back(sessions.at(i)->accepted, Accept, i);
        // A session that never ended adds no End, so it never frees a console.
        if (sessions.at(i)->ended != never)
            moments.emplace_back(sessions.at(i)->ended, End, i);
    }
    std::sort(moments.begin(), moments.end());

    // The consoles without a session with the station, each group of them
    // carrying on one of its origins (not known which, where a group has
    // several).
    struct Group
    {
        QVector<Origin> members;
        // How many free consoles the group stands for; members lists their possible origins.
        int count = 1;
    };
    QVector<Group> free;
    QVector<bool> tookConsole(sessions.size(), false);
    origins = QVector<QVector<Origin>>(sessions.size());
    for (const auto& [t, kind, index] : moments) {
        Q_UNUSED(t);
        if (kind == Start) {
            // A console that starts is free, and its only origin is its own start.
            free.push_back({{Origin{-1, index}}, 1});
        } else if (kind == End) {
            // Only a session that took a console gives one back; a session accepted while none was
            // free leaves nothing behind.
            if (tookConsole[index])
                free.push_back({{Origin{index, -1}}, 1});
        } else if (!free.isEmpty()) {
            // More sessions than consoles (a probe of another client) carry
            // nothing on.
            if (free.size() > 1) {
                // The acceptance cannot tell which free console it takes, so all groups merge,
                // their members united and their counts summed. With two consoles started, the
                // first acceptance merges {c0} and {c1} into one group of count 2 and gets the
                // origins {c0, c1}; the second gets the same origins, and the count reaches 0.
                Group all;
                all.count = 0;
                for (const Group& g : free) {
                    all.members += g.members;
                    all.count += g.count;
                }
                free = {all};
            }
            origins[index] = free.first().members;
            tookConsole[index] = true;
            // Once every console of the group is taken, nothing is free.
            if (--free.first().count == 0)
                free.clear();
        }
    }
}

bool StationAudit::followed(const journal::Session& s) const
{
    // An empty list follows every session.
    return options.consoles.isEmpty() || options.consoles.contains(s.peer);
}

bool StationAudit::byStation(const journal::Session& s)
{
    return s.endedBy == QLatin1String("station") || s.endedBy == QLatin1String("error");
}

bool StationAudit::droppedAround(qint64 t) const
{
    for (const Span& d : span.dropped) {
        // Both ends are widened by timing.late and are inclusive: a drop over 10000..12000 with
        // late 3000 covers t from 7000 to 15000.
        if (d.begin - timing.late <= t && t <= d.end + timing.late)
            return true;
    }
    return false;
}

bool StationAudit::owes(qint64 t) const
{
    // With watchEnd 60000 and late 5000, t up to 55000 is owed.
    return t >= span.from && t + timing.late <= span.watchEnd && !droppedAround(t);
}

const journal::Pause* StationAudit::pauseAt(qint64 t, const journal::Session& s) const
{
    for (const journal::Pause& p : j.pauses) {
        // Same file, and either a pause of every session (session 0) or of this one; begin is
        // inclusive, end exclusive, and the first match wins.
        if (p.file == s.file && (p.session == 0 || p.session == s.id) && p.begin <= t && t < p.end)
            return &p;
    }
    return nullptr;
}

int StationAudit::indexOf(const journal::Session* s) const
{
    // -1 when the pointer is not one of the station's sessions.
    return int(sessions.indexOf(s));
}

void StationAudit::find(const QString& kind, qint64 at, const QString& text)
{
    Finding f;
    f.kind = kind;
    f.port = j.port;
    f.station = j.name;
    f.at = at;
    f.text = text;
    result->findings.push_back(f);
    // Each finding also counts on the station's row.
    ++row->findings;
}

QString StationAudit::sessionText(const journal::Session& s) const
{
    return QStringLiteral("session %1 of %2:%3").arg(s.id).arg(s.peer).arg(s.peerPort);
}

} // namespace audit
