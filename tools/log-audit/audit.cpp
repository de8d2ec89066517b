#include "audit.h"

#include "logreader.h"
#include "reportcopy.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "util/databasesettings.h"

#include <QMap>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <tuple>

namespace audit {

using journal::never;

Timing Timing::console()
{
    Timing t;
    t.tick = TConnection::tickMs;
    t.timeout = qint64(TConnection::tickLimit) * t.tick;
    t.reconnectWait = qint64(TConnection::tickLimit) * t.tick;
    t.poll = qint64(TConnection::tickLimit) * t.tick;
    t.keepalive = qint64(TConnection::tickLimit) * t.tick;
    return t;
}

namespace {

// The configuration-change texts with which a station's error log makes the
// console close its connection.
bool isConfigurationChange(const QString& text)
{
    return text.startsWith(QLatin1String("Configuration of computers")) ||
           text.startsWith(QStringLiteral("Изменена конфигурация компьютеров"));
}

class StationCheck
{
public:
    StationCheck(const journal::Station& j, int compId, const QVector<LogEvent>& allEvents,
                 const Options& options, const Timing& timing, qint64 from, qint64 to,
                 qint64 watchEnd, int consoles, Result* result, StationRow* row)
        : j(j)
        , options(options)
        , timing(timing)
        , from(from)
        , to(to)
        , watchEnd(watchEnd)
        , consoles(consoles)
        , result(result)
        , row(row)
    {
        for (const LogEvent& e : allEvents) {
            if (e.compId == compId)
                events.push_back(e);
        }
        slack = 2 * timing.tick;
    }

    void run()
    {
        countRow();
        disconnects();
        alarms();
        errorLog();
        order();
        duplicates();
        outageEpisodes();
    }

    // The journals' outage episodes, for the report's comparison.
    void outageEpisodes()
    {
        struct Episode
        {
            qint64 begin;
            qint64 end;
            qint64 detection;
        };
        std::vector<Episode> all;
        for (const journal::Session& s : j.sessions) {
            if (!s.wasLoggedIn() || s.ended == never)
                continue;
            if (byStation(s)) {
                all.push_back({s.ended, s.ended, 0});
            } else if (const journal::Pause* p = pauseBefore(s)) {
                // The console finds a silent station only by its time-outs.
                all.push_back({std::max(p->begin, s.loggedIn), std::min(p->end, watchEnd),
                               timing.keepalive + timing.timeout});
            }
        }
        for (const journal::Interval& d : j.downs)
            all.push_back({d.begin, std::min(d.end, watchEnd), 0});
        std::sort(all.begin(), all.end(),
                  [](const Episode& a, const Episode& b) { return a.begin < b.begin; });
        std::vector<Episode> merged;
        for (Episode e : all) {
            e.begin = std::max(e.begin, from);
            e.end = std::min(e.end, watchEnd);
            if (e.begin > watchEnd || e.end < from)
                continue;
            // One drop ends the sessions of every console at once.
            if (!merged.empty() && e.begin <= merged.back().end + slack) {
                merged.back().end = std::max(merged.back().end, e.end);
                merged.back().detection = std::max(merged.back().detection, e.detection);
            } else {
                merged.push_back(e);
            }
        }
        row->outages = int(merged.size());
        for (const Episode& e : merged) {
            const qint64 length = std::max<qint64>(0, e.end - e.begin);
            row->downMs += length;
            row->lowerMs += std::max<qint64>(0, length - e.detection);
        }
        // The report counts whole seconds of each span.
        const qint64 rounding = row->outages * datingMs;
        row->upperMs =
            row->downMs + row->outages * (timing.reconnectWait + 2 * timing.tick) + rounding;
        row->lowerMs = std::max<qint64>(0, row->lowerMs - rounding);
    }

    void compareOutage(qint64 reportMs)
    {
        row->reportMs = reportMs;
        if (reportMs > row->upperMs)
            find(QStringLiteral("outage-too-long"), watchEnd,
                 QStringLiteral("the report counts %1 s without connection; the journals show "
                                "%2 s in %3 outages, which allow at most %4 s")
                     .arg(seconds(reportMs), seconds(row->downMs))
                     .arg(row->outages)
                     .arg(seconds(row->upperMs)));
        else if (reportMs < row->lowerMs)
            find(QStringLiteral("outage-too-short"), watchEnd,
                 QStringLiteral("the report counts %1 s without connection; the journals show "
                                "the station unreachable for %2 s, at least %3 s of it seen")
                     .arg(seconds(reportMs), seconds(row->downMs), seconds(row->lowerMs)));
    }

private:
    static QString seconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'f', 1); }

    bool followed(const journal::Session& s) const
    {
        return options.consoles.isEmpty() || options.consoles.contains(s.peer);
    }
    static bool byStation(const journal::Session& s)
    {
        return s.endedBy == QLatin1String("station") || s.endedBy == QLatin1String("error");
    }
    bool inSpan(qint64 t) const { return t >= from && t <= to; }

    // The first moment from t on at which a console (a followed one when
    // asked) is logged in to the station: t itself when one is; never when
    // none is again.
    qint64 observed(qint64 t, bool followedOnly) const
    {
        if (t == never)
            return never;
        qint64 best = never;
        for (const journal::Session& s : j.sessions) {
            if (!s.wasLoggedIn() || (followedOnly && !followed(s)))
                continue;
            if (s.watches(t))
                return t;
            if (s.loggedIn > t)
                best = std::min(best, s.loggedIn);
        }
        return best;
    }

    // The first moment from t on, before `until`, from which a followed
    // console stays logged in for a poll and a tick: its time to learn of a
    // change and log it. Never when there is none.
    qint64 watchedFrom(qint64 t, qint64 until) const
    {
        const qint64 window = timing.poll + timing.tick;
        qint64 best = never;
        for (const journal::Session& s : j.sessions) {
            if (!s.wasLoggedIn() || !followed(s))
                continue;
            const qint64 from = std::max(t, s.loggedIn);
            if (from < s.ended && from < until && s.ended - from >= window)
                best = std::min(best, from);
        }
        return best;
    }

    // A pause of the station's answers that explains why the console gave up
    // the session when it did.
    const journal::Pause* pauseBefore(const journal::Session& s) const
    {
        for (const journal::Pause& p : j.pauses) {
            if (p.file != s.file || (p.session != 0 && p.session != s.id))
                continue;
            if (p.begin <= s.ended + slack && p.end >= s.ended - timing.timeout - slack)
                return &p;
        }
        return nullptr;
    }

    bool consoleCloseExplained(const journal::Session& s) const
    {
        if (pauseBefore(s))
            return true;
        for (const journal::Interval& d : j.downs) {
            if (d.begin <= s.ended + slack && d.end >= s.ended - slack)
                return true;
        }
        for (const journal::ErrorEntry& e : j.errors) {
            if (isConfigurationChange(e.text) && e.t >= s.ended - timing.timeout - slack &&
                e.t <= s.ended + slack)
                return true;
        }
        return false;
    }

    void find(const QString& kind, qint64 at, const QString& text)
    {
        Finding f;
        f.kind = kind;
        f.port = j.port;
        f.station = j.name;
        f.at = at;
        f.text = text;
        result->findings.push_back(f);
        ++row->findings;
    }

    QString sessionText(const journal::Session& s) const
    {
        return QStringLiteral("session %1 of %2:%3").arg(s.id).arg(s.peer).arg(s.peerPort);
    }

    void countRow()
    {
        for (const journal::Session& s : j.sessions) {
            if (!s.wasLoggedIn() || !followed(s) || s.loggedIn > to || s.ended < from)
                continue;
            ++row->sessions;
            if (byStation(s) && inSpan(s.ended))
                ++row->drops;
        }
        for (const journal::Incident& i : j.incidents)
            row->incidents += inSpan(i.begin) ? 1 : 0;
        for (const journal::ErrorEntry& e : j.errors)
            row->errorLog += inSpan(e.t) ? 1 : 0;
        for (const LogEvent& e : events) {
            if (!inSpan(e.at))
                continue;
            row->connects += e.type == CONNECT;
            row->disconnects += e.type == DISCONNECT;
            row->alarms += e.type == ALARM;
            row->resets += e.type == RESET_ALARM;
            row->errorEvents += e.type == ERROR_LOG;
        }
    }

    // Every DISCONNECT answers an end of a console's logged-in session, one
    // each; every session that the station ended has its DISCONNECT.
    void disconnects()
    {
        std::vector<const journal::Session*> ends;
        for (const journal::Session& s : j.sessions) {
            if (s.wasLoggedIn() && s.ended != never)
                ends.push_back(&s);
        }
        std::sort(ends.begin(), ends.end(),
                  [](const journal::Session* a, const journal::Session* b) {
                      return a->ended < b->ended;
                  });
        std::vector<bool> matched(ends.size(), false);
        for (const LogEvent& e : events) {
            if (e.type != DISCONNECT || !inSpan(e.at))
                continue;
            size_t found = ends.size();
            for (size_t i = 0; i < ends.size(); ++i) {
                if (!matched[i] && ends[i]->ended - slack <= e.at &&
                    e.at <= ends[i]->ended + timing.timeout) {
                    found = i;
                    break;
                }
            }
            if (found == ends.size()) {
                find(QStringLiteral("unexplained-disconnect"), e.at,
                     QStringLiteral("DISCONNECT (event %1) while no session of a console ended "
                                    "within the time-out before it")
                         .arg(e.id));
                continue;
            }
            matched[found] = true;
            const journal::Session& s = *ends[found];
            if (!byStation(s) && !consoleCloseExplained(s))
                find(QStringLiteral("unexplained-disconnect"), e.at,
                     QStringLiteral("DISCONNECT (event %1): the console closed %2 itself at %3 "
                                    "while the station answered")
                         .arg(e.id)
                         .arg(sessionText(s), timeText(s.ended)));
        }
        for (size_t i = 0; i < ends.size(); ++i) {
            const journal::Session& s = *ends[i];
            if (matched[i] || !followed(s) || !byStation(s) || !inSpan(s.ended) ||
                s.ended + timing.timeout > watchEnd)
                continue;
            find(QStringLiteral("missing-disconnect"), s.ended,
                 QStringLiteral("the station ended %1 (%2) and the log has no DISCONNECT within "
                                "the time-out")
                     .arg(sessionText(s), s.endedBy));
        }
    }

    struct Episode
    {
        qint64 begin;
        qint64 end;
    };

    // The stretches in which the station's parameter `code` was in alarm for
    // the consoles (the followed ones when asked): its incidents and the
    // alarms of the thresholds that the sessions sent. Stretches that no
    // console could tell apart are one.
    std::vector<Episode> episodes(int code, bool followedOnly) const
    {
        QSet<int> followedSessions;
        for (const journal::Session& s : j.sessions) {
            if (followed(s))
                followedSessions.insert(s.file * 1000003 + s.id);
        }
        std::vector<Episode> all;
        for (const journal::Incident& i : j.incidents) {
            if (i.code != code)
                continue;
            bool relevant = !followedOnly || i.crossed.isEmpty();
            for (int s : i.crossed)
                relevant = relevant || followedSessions.contains(i.file * 1000003 + s);
            if (relevant)
                all.push_back({i.begin, i.end});
        }
        for (const journal::ThresholdAlarm& a : j.thresholdAlarms) {
            if (a.code != code ||
                (followedOnly && !followedSessions.contains(a.file * 1000003 + a.session)))
                continue;
            qint64 off = a.off;
            for (const journal::Session& s : j.sessions) {
                if (s.file == a.file && s.id == a.session)
                    off = std::min(off, s.ended);
            }
            all.push_back({a.on, off});
        }
        std::sort(all.begin(), all.end(),
                  [](const Episode& a, const Episode& b) { return a.begin < b.begin; });
        std::vector<Episode> merged;
        for (const Episode& e : all) {
            if (!merged.empty()) {
                Episode& last = merged.back();
                const bool close =
                    last.end == never || e.begin <= last.end + timing.poll + timing.tick;
                if (close || observed(last.end, followedOnly) >= e.begin) {
                    last.end = std::max(last.end, e.end);
                    continue;
                }
            }
            merged.push_back(e);
        }
        return merged;
    }

    bool hasEvent(int type, int code, qint64 earliest, qint64 latest) const
    {
        for (const LogEvent& e : events) {
            if (e.type == type && e.fn == code && e.at >= earliest && e.at <= latest)
                return true;
        }
        return false;
    }

    QString codeText(int code) const { return QStringLiteral("parameter %1").arg(code); }

    // Every stretch in alarm that lasted two polls has its alarm and its
    // reset, each within a poll and a tick of when a console could see it;
    // every alarm of the log lies in such a stretch.
    void alarms()
    {
        QSet<int> codes;
        for (const journal::Incident& i : j.incidents)
            codes.insert(i.code);
        for (const journal::ThresholdAlarm& a : j.thresholdAlarms)
            codes.insert(a.code);
        for (const LogEvent& e : events) {
            if (e.type == ALARM)
                codes.insert(e.fn);
        }
        for (const int code : codes) {
            for (const Episode& e : episodes(code, true)) {
                if (!inSpan(e.begin))
                    continue;
                const qint64 seen = watchedFrom(e.begin, e.end);
                if (seen == never)
                    continue;
                const qint64 lasted = (e.end == never ? watchEnd : e.end) - e.begin;
                if (lasted < 2 * timing.poll)
                    continue;
                const qint64 alarmBy = seen + timing.poll + timing.tick;
                if (alarmBy > watchEnd)
                    continue;
                if (!hasEvent(ALARM, code, e.begin - slack, alarmBy)) {
                    find(QStringLiteral("missing-alarm"), e.begin,
                         QStringLiteral("%1 in alarm from %2 to %3, no alarm in the log by %4")
                             .arg(codeText(code), timeText(e.begin),
                                  e.end == never ? QStringLiteral("the end") : timeText(e.end),
                                  timeText(alarmBy)));
                    continue;
                }
                if (e.end == never || e.end > to)
                    continue;
                const qint64 seenEnd = watchedFrom(e.end, never);
                if (seenEnd == never || seenEnd + timing.poll + timing.tick > watchEnd)
                    continue;
                const qint64 resetBy = seenEnd + timing.poll + timing.tick;
                if (!hasEvent(RESET_ALARM, code, e.end - slack, resetBy))
                    find(QStringLiteral("missing-reset"), e.end,
                         QStringLiteral("%1 in alarm from %2 to %3, no reset in the log by %4")
                             .arg(codeText(code), timeText(e.begin), timeText(e.end),
                                  timeText(resetBy)));
            }
            const std::vector<Episode> explaining = episodes(code, false);
            for (const LogEvent& a : events) {
                if (a.type != ALARM || a.fn != code || !inSpan(a.at))
                    continue;
                bool explained = false;
                for (const Episode& e : explaining) {
                    const qint64 seenEnd = observed(e.end, false);
                    const qint64 latest =
                        seenEnd == never ? never : seenEnd + timing.poll + timing.tick;
                    explained = explained || (e.begin - slack <= a.at && a.at <= latest);
                }
                if (!explained)
                    find(QStringLiteral("unexplained-alarm"), a.at,
                         QStringLiteral("alarm of %1 (event %2) while the station's journal "
                                        "shows no incident or crossed threshold of it")
                             .arg(codeText(code))
                             .arg(a.id));
            }
        }
    }

    // Every entry of the station's error log that a console was told of is
    // in the log, each once.
    void errorLog()
    {
        std::vector<bool> taken(size_t(events.size()), false);
        for (const journal::ErrorEntry& entry : j.errors) {
            if (!inSpan(entry.t))
                continue;
            bool told = false;
            for (const journal::Session& s : j.sessions) {
                if (!s.wasLoggedIn() || !followed(s))
                    continue;
                const qint64 by = std::min(s.ended, watchEnd);
                // Pushed to a logged-in console, or fetched by the next login.
                told = told || (s.watches(entry.t) && entry.t + timing.poll + timing.tick <= by) ||
                       (s.loggedIn >= entry.t && s.loggedIn + timing.poll + timing.tick <= by);
            }
            if (!told)
                continue;
            bool found = false;
            for (int i = 0; i < events.size() && !found; ++i) {
                const LogEvent& e = events.at(i);
                if (!taken[size_t(i)] && e.type == ERROR_LOG && e.name == entry.text &&
                    e.at >= entry.when - datingMs && e.at <= entry.when + datingMs) {
                    taken[size_t(i)] = true;
                    found = true;
                }
            }
            if (!found)
                find(QStringLiteral("missing-error-log"), entry.t,
                     QStringLiteral("error-log entry %1 \"%2\" is not in the log")
                         .arg(entry.entry)
                         .arg(entry.text));
        }
    }

    // The station's events in the order of their ids are in date order.
    void order()
    {
        const LogEvent* latest = nullptr;
        for (const LogEvent& e : events) {
            if (!inSpan(e.at))
                continue;
            if (latest && e.at < latest->at - datingMs)
                find(QStringLiteral("out-of-order"), e.at,
                     QStringLiteral("event %1 (type %2, dated %3) was stored after event %4 (type "
                                    "%5, dated %6)")
                         .arg(e.id)
                         .arg(e.type)
                         .arg(timeText(e.at))
                         .arg(latest->id)
                         .arg(latest->type)
                         .arg(timeText(latest->at)));
            if (!latest || e.at > latest->at)
                latest = &e;
        }
    }

    // No event is stored more often than there were consoles to write it.
    void duplicates()
    {
        using Key = std::tuple<int, int, int, QString, int, qint64>;
        std::map<Key, QVector<int>> groups;
        for (const LogEvent& e : events) {
            if (inSpan(e.at))
                groups[Key(e.type, e.stateId, e.fn, e.name, e.value, e.at)].push_back(e.id);
        }
        for (const auto& g : groups) {
            int allowed = consoles;
            if (std::get<0>(g.first) == ERROR_LOG) {
                // Entries of the same text in the same second are one row each.
                int same = 0;
                const qint64 at = std::get<5>(g.first);
                for (const journal::ErrorEntry& entry : j.errors)
                    same +=
                        entry.text == std::get<3>(g.first) && std::abs(entry.when - at) < datingMs;
                allowed *= std::max(1, same);
            }
            if (g.second.size() <= allowed)
                continue;
            QStringList ids;
            for (int id : g.second)
                ids << QString::number(id);
            find(QStringLiteral("duplicate"), std::get<5>(g.first),
                 QStringLiteral("events %1 (type %2) are the same event, stored %3 times by at "
                                "most %4 consoles")
                     .arg(ids.join(QLatin1String(", ")))
                     .arg(std::get<0>(g.first))
                     .arg(g.second.size())
                     .arg(consoles));
        }
    }

    const journal::Station& j;
    const Options& options;
    const Timing& timing;
    const qint64 from;
    const qint64 to;
    const qint64 watchEnd;
    const int consoles;
    Result* result;
    StationRow* row;
    QVector<LogEvent> events; // in the order of their ids
    qint64 slack = 0;
};

} // namespace

bool run(const journal::Journals& journals, const DatabaseSettings& settings,
         const Options& options, Result* result, QString* error)
{
    const Timing timing = Timing::console();
    // The console dates events to the second: those of the journals' first
    // second may be dated before their first line.
    result->from =
        options.from == never ? journals.first - journals.first % datingMs : options.from;
    result->to = options.to == never ? journals.last : options.to;
    if (result->to < result->from) {
        *error = QStringLiteral("the span ends before it begins");
        return false;
    }

    QMap<int, StoredStation> stored;
    QVector<LogEvent> events;
    {
        Reader reader(settings);
        if (!reader.openError.isEmpty()) {
            *error = QStringLiteral("cannot open the database %1: %2")
                         .arg(hideDatabaseSecrets(settings.databaseName, settings.password),
                              reader.openError);
            return false;
        }
        QString why;
        if (!reader.stations(&stored, &why)) {
            *error = QStringLiteral("cannot read the stations: %1").arg(why);
            return false;
        }
        QSet<int> compIds;
        for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it) {
            if (stored.contains(it.key()))
                compIds.insert(stored.value(it.key()).compId);
        }
        if (!reader.events(compIds, &events, &why)) {
            *error = QStringLiteral("cannot read the event log: %1").arg(why);
            return false;
        }
    }

    // The consoles' own sessions: how many ran at once, and where the last
    // one ended, after which nothing more is expected of them.
    std::vector<std::pair<qint64, int>> sessions;
    for (const LogEvent& e : events) {
        if (e.compId == 0 && e.at <= result->to)
            sessions.push_back({e.at, e.type == SESSION_START ? 1 : -1});
    }
    std::sort(sessions.begin(), sessions.end());
    int running = 0;
    result->consoles = 1;
    result->watchEnd = result->to;
    for (const auto& s : sessions) {
        running = std::max(0, running + s.second);
        result->consoles = std::max(result->consoles, running);
        if (s.first >= result->from) {
            if (s.second < 0 && running == 0)
                result->watchEnd = std::min(result->to, s.first);
            else if (s.second > 0)
                result->watchEnd = result->to;
        }
    }

    QMap<int, StoredStation> audited;
    std::vector<std::unique_ptr<StationCheck>> checks;
    result->rows.reserve(journals.stations.size());
    for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it) {
        StationRow row;
        row.port = it.key();
        row.name = it->name;
        row.stored = stored.contains(it.key());
        result->rows.push_back(row);
    }
    int index = 0;
    for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it, ++index) {
        StationRow* row = &result->rows[index];
        if (!row->stored) {
            Finding f;
            f.kind = QStringLiteral("unknown-station");
            f.port = it.key();
            f.station = it->name;
            f.at = it->first;
            f.text = QStringLiteral("the database holds no station 127.0.0.1:%1").arg(it.key());
            result->findings.push_back(f);
            ++row->findings;
            continue;
        }
        const StoredStation s = stored.value(it.key());
        audited.insert(it.key(), s);
        auto check = std::make_unique<StationCheck>(*it, s.compId, events, options, timing,
                                                    result->from, result->to, result->watchEnd,
                                                    result->consoles, result, row);
        check->run();
        checks.push_back(std::move(check));
    }

    std::map<int, qint64> outages;
    if (!audited.isEmpty() &&
        !reportOutages(audited, events, result->from, result->watchEnd, &outages, error))
        return false;
    index = 0;
    size_t next = 0;
    for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it, ++index) {
        if (!result->rows[index].stored)
            continue;
        checks[next++]->compareOutage(outages[audited.value(it.key()).compId]);
    }
    return true;
}

} // namespace audit
