// The order of the station's rows, and rows stored more often than written.

#include "checks.h"
#include "stationaudit.h"

#include "database/eventtype.h"

#include <map>
#include <tuple>

namespace audit {

void checkOrder(StationAudit& a)
{
    // Each console writes a station's events in date order (to the second to
    // which polls date theirs); with several consoles the log interleaves
    // their streams. Each row joins the stream whose latest date fits best,
    // and one that fits none is out of order. Error-log entries carry the
    // station's own dates and stand outside this rule.
    const int streams = std::max(1, a.span.consoles);
    QVector<const LogEvent*> latest;
    for (const LogEvent& e : a.events) {
        if (!a.inSpan(e.at) || e.type == ERROR_LOG)
            continue;
        int best = -1;
        for (int s = 0; s < latest.size(); ++s) {
            if (latest.at(s)->at <= e.at + a.timing.dating &&
                (best < 0 || latest.at(s)->at > latest.at(best)->at))
                best = s;
        }
        if (best < 0 && latest.size() < streams) {
            latest.push_back(&e);
            continue;
        }
        if (best < 0) {
            // After a later event of every stream: the nearest one names it.
            const LogEvent* after = latest.constFirst();
            for (const LogEvent* l : latest)
                if (l->at < after->at)
                    after = l;
            a.find(QStringLiteral("out-of-order"), e.at,
                   QStringLiteral("event %1 (type %2, dated %3) was stored after event %4 (type "
                                  "%5, dated %6)%7")
                       .arg(e.id)
                       .arg(e.type)
                       .arg(timeText(e.at))
                       .arg(after->id)
                       .arg(after->type)
                       .arg(timeText(after->at),
                            streams > 1 ? QStringLiteral(" and after a later event of each of "
                                                         "the %1 consoles' streams")
                                              .arg(streams)
                                        : QString()));
            continue;
        }
        if (e.at > latest.at(best)->at)
            latest[best] = &e;
    }
}

void checkDuplicates(StationAudit& a)
{
    // Error-log rows are matched to the entries one by one instead.
    using Key = std::tuple<int, int, int, QString, int, qint64>;
    std::map<Key, QVector<int>> groups;
    for (const LogEvent& e : a.events) {
        if (a.inSpan(e.at) && e.type != ERROR_LOG)
            groups[Key(e.type, e.stateId, e.fn, e.name, e.value, e.at)].push_back(e.id);
    }
    for (const auto& g : groups) {
        if (g.second.size() <= a.span.consoles)
            continue;
        QStringList ids;
        for (int id : g.second)
            ids << QString::number(id);
        a.find(QStringLiteral("duplicate"), std::get<5>(g.first),
               QStringLiteral("events %1 (type %2) are the same event, stored %3 times by at "
                              "most %4 consoles")
                   .arg(ids.join(QLatin1String(", ")))
                   .arg(std::get<0>(g.first))
                   .arg(g.second.size())
                   .arg(a.span.consoles));
    }
}

} // namespace audit
