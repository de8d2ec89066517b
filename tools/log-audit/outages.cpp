// The report's time without connection, outage by outage.

#include "checks.h"
#include "stationaudit.h"

#include "database/eventtype.h"

#include <algorithm>

namespace audit {

using journal::never;

namespace {

struct Episode
{
    qint64 begin = 0;
    qint64 end = 0;
    qint64 allowance = 0; // after its end, until the console is back
    qint64 lower = 0;     // the least the report counts of it
    int outages = 1;
    QString what;
};

} // namespace

QVector<OutageWindow> outageWindows(StationAudit& a, const QVector<Obligation>& connections)
{
    const Timing& t = a.timing;
    const qint64 slack = 2 * t.tick;
    // After a drop the console connects again one reconnect wait later; while
    // the station takes no connection, or answers no login, each attempt
    // waits for its time-out before the reconnect wait.
    const qint64 afterDrop = t.reconnectWait + 2 * t.tick;
    const qint64 afterSilence = t.timeout + t.reconnectWait + 2 * t.tick;

    // Whether the console logged (or owed) the disconnection of a session:
    // only then does the report count an outage from its end.
    auto counted = [&](const journal::Session* s) {
        for (const Obligation& o : connections) {
            if (o.type == DISCONNECT && o.session == s)
                return o.owed || o.matched >= 0;
        }
        return false;
    };
    std::vector<Episode> all;
    for (const journal::Interval& d : a.j.downs) {
        Episode e;
        e.begin = d.begin;
        e.end = std::min(d.end, a.span.watchEnd);
        e.allowance = afterSilence;
        bool seen = false;
        for (const journal::Session* s : a.sessions)
            seen =
                seen || (s->wasLoggedIn() && std::abs(s->ended - d.begin) <= slack && counted(s));
        // No login succeeds while it is down.
        e.lower = seen ? std::max<qint64>(0, e.end - e.begin - t.dating) : 0;
        e.what = QStringLiteral("down from %1 to %2").arg(timeText(d.begin), timeText(d.end));
        all.push_back(e);
    }
    // While the station answers nobody, no login succeeds either: a pause
    // lengthens an outage that it falls in, seen or not.
    for (const journal::Pause& p : a.j.pauses) {
        if (p.session != 0)
            continue;
        Episode e;
        e.begin = p.begin;
        e.end = std::min(p.end, a.span.watchEnd);
        e.allowance = afterSilence;
        e.what =
            QStringLiteral("answers paused from %1 to %2").arg(timeText(p.begin), timeText(p.end));
        all.push_back(e);
    }
    for (const journal::Session* s : a.sessions) {
        if (!s->wasLoggedIn() || s->ended == never || s->ended < a.span.from ||
            s->ended > a.span.watchEnd)
            continue;
        bool inDown = false;
        for (const journal::Interval& d : a.j.downs)
            inDown = inDown || (d.begin - slack <= s->ended && s->ended <= d.end);
        if (inDown)
            continue;
        Episode e;
        e.begin = s->ended;
        e.end = s->ended;
        e.allowance = afterDrop;
        e.what = QStringLiteral("%1 ended by the %2 at %3")
                     .arg(a.sessionText(*s), s->endedBy, timeText(s->ended));
        if (!StationAudit::byStation(*s)) {
            // A console that gave up a station that stopped answering.
            for (const journal::Pause& p : a.j.pauses) {
                if (p.file != s->file || (p.session != 0 && p.session != s->id) ||
                    p.begin > s->ended + slack || p.end < s->ended - t.timeout - slack)
                    continue;
                e.begin = std::max(p.begin, s->loggedIn);
                e.end = std::max(std::min(p.end, a.span.watchEnd), s->ended);
                e.allowance = afterSilence;
                // No login is answered before the pause ends.
                if (counted(s))
                    e.lower = std::max<qint64>(0, e.end - s->ended - t.dating);
                e.what = QStringLiteral("answers paused from %1 to %2, %3")
                             .arg(timeText(p.begin), timeText(p.end), e.what);
            }
        } else if (counted(s) && a.span.consoles == 1) {
            // One console waits its reconnect wait; with more, another one may
            // be back before.
            e.lower = std::max<qint64>(
                0, std::min(t.reconnectWait - t.tick, a.span.watchEnd - s->ended) - t.dating);
        }
        all.push_back(e);
    }
    std::sort(all.begin(), all.end(),
              [](const Episode& x, const Episode& y) { return x.begin < y.begin; });
    std::vector<Episode> merged;
    for (Episode e : all) {
        e.begin = std::max(e.begin, a.span.from);
        if (e.begin > a.span.watchEnd || e.end < a.span.from)
            continue;
        // Outages whose reports may touch are one.
        if (!merged.empty() && e.begin <= merged.back().end + merged.back().allowance + slack) {
            Episode& m = merged.back();
            const qint64 back = std::max(m.end + m.allowance, e.end + e.allowance);
            m.end = std::max(m.end, e.end);
            m.allowance = back - m.end;
            m.lower = std::max(m.lower, e.lower);
            m.outages += e.outages;
            m.what += QStringLiteral("; ") + e.what;
        } else {
            merged.push_back(e);
        }
    }

    // Windows from the span's start to its end, each holding one outage
    // and bounded half-way between its latest return and the next outage.
    QVector<OutageWindow> windows;
    qint64 begin = a.span.from;
    for (size_t i = 0; i < merged.size(); ++i) {
        const Episode& e = merged[i];
        const qint64 end = i + 1 < merged.size() ? (e.end + e.allowance + merged[i + 1].begin) / 2
                                                 : a.span.watchEnd;
        OutageWindow w;
        w.begin = begin;
        w.end = std::max(begin, end);
        w.outages = e.outages;
        w.downMs = e.end - e.begin;
        // The report counts whole seconds of each span.
        w.lowerMs = std::max<qint64>(0, e.lower - 2 * t.dating);
        w.upperMs = e.end - e.begin + e.allowance + 2 * t.dating;
        w.what = e.what;
        windows.push_back(w);
        begin = w.end;
    }
    if (windows.isEmpty() || begin < a.span.watchEnd) {
        OutageWindow w;
        w.begin = begin;
        w.end = a.span.watchEnd;
        w.upperMs = 2 * t.dating;
        w.what = QStringLiteral("no outage");
        windows.push_back(w);
    }
    for (const OutageWindow& w : windows) {
        a.row->outages += w.outages;
        a.row->downMs += w.downMs;
        a.row->lowerMs += w.lowerMs;
        a.row->upperMs += w.upperMs;
    }
    return windows;
}

void compareOutages(StationAudit& a, const QVector<OutageWindow>& windows,
                    const QVector<qint64>& reportMs)
{
    a.row->reportMs = 0;
    for (int i = 0; i < windows.size() && i < reportMs.size(); ++i) {
        const OutageWindow& w = windows.at(i);
        const qint64 r = reportMs.at(i);
        a.row->reportMs += r;
        if (r > w.upperMs)
            a.find(QStringLiteral("outage-too-long"), w.begin,
                   QStringLiteral("from %1 to %2 the report counts %3 s without connection; "
                                  "the journals show %4 (%5 s unreachable), which allow at most "
                                  "%6 s")
                       .arg(timeText(w.begin), timeText(w.end), seconds(r), w.what,
                            seconds(w.downMs), seconds(w.upperMs)));
        else if (r < w.lowerMs)
            a.find(QStringLiteral("outage-too-short"), w.begin,
                   QStringLiteral("from %1 to %2 the report counts %3 s without connection; "
                                  "the journals show %4, at least %5 s of it seen")
                       .arg(timeText(w.begin), timeText(w.end), seconds(r), w.what,
                            seconds(w.lowerMs)));
    }
}

} // namespace audit
