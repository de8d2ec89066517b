// The report's counts of problems against what the log must and may hold.

#include "checks.h"
#include "stationaudit.h"

#include "connection/responsecodes.h"
#include "database/eventtype.h"

#include <algorithm>
#include <map>
#include <set>

namespace audit {

namespace {

// When the console writes the row: a CONNECT once the login is answered,
// any other row when its console could see it.
qint64 written(const Obligation& o)
{
    return o.type == CONNECT && o.session ? std::max(o.moment, o.session->loggedIn) : o.moment;
}

// The problems that the report counts over these rows in the order in which
// it reads them: by their dates, which are whole seconds, and within a second
// in the order in which they were written. A session dropped in the
// millisecond in which another console's session was accepted ends before
// that login is answered: the two leave a problem between them. One each
// time a kind opens that was not open.
std::map<int, int> problems(QVector<const Obligation*> rows)
{
    const auto second = [](qint64 ms) { return ms >= 0 ? ms / 1000 : (ms - 999) / 1000; };
    std::stable_sort(rows.begin(), rows.end(), [&](const Obligation* x, const Obligation* y) {
        const qint64 sx = second(x->moment);
        const qint64 sy = second(y->moment);
        return sx != sy ? sx < sy : written(*x) < written(*y);
    });
    std::map<int, int> counts;
    std::set<int> open;
    for (const Obligation* o : rows) {
        if (o->type == ALARM || o->type == DISCONNECT) {
            if (open.insert(o->key).second)
                ++counts[o->key];
        } else {
            open.erase(o->key);
            if (o->key == CodeCameras)
                open.erase(ProblemCameraError);
        }
    }
    return counts;
}

} // namespace

void compareReportCounts(StationAudit& a, const QVector<Obligation>& connections,
                         const QVector<Obligation>& alarms, const sReportRecord& record)
{
    // Rows that the log may hold count as much as they can: a row more
    // never counts fewer problems.
    QVector<const Obligation*> owed;
    QVector<const Obligation*> any;
    for (const QVector<Obligation>* list : {&connections, &alarms}) {
        for (const Obligation& o : *list) {
            if (o.moment < a.span.from || o.moment > a.span.watchEnd)
                continue;
            any.push_back(&o);
            if (o.owed)
                owed.push_back(&o);
        }
    }
    const std::map<int, int> least = problems(owed);
    const std::map<int, int> most = problems(any);
    std::set<int> keys;
    for (const auto& k : most)
        keys.insert(k.first);
    for (const auto& k : record.counts)
        keys.insert(k.first);
    int total = 0;
    for (const int key : keys) {
        const auto count = [key](const std::map<int, int>& m) {
            const auto it = m.find(key);
            return it == m.end() ? 0 : it->second;
        };
        const int counted = count(record.counts);
        total += counted;
        if (counted < count(least) || counted > count(most))
            a.find(QStringLiteral("report-count"), a.span.watchEnd,
                   QStringLiteral("the report counts %1 problems of kind %2; the journals allow "
                                  "%3 to %4")
                       .arg(counted)
                       .arg(key)
                       .arg(count(least))
                       .arg(count(most)));
    }
    if (record.errors != total)
        a.find(QStringLiteral("report-count"), a.span.watchEnd,
               QStringLiteral("the report counts %1 problems in all, and %2 by kind")
                   .arg(record.errors)
                   .arg(total));
    a.row->problems = record.errors;
}

} // namespace audit
