/*
 * Pairs one station's log rows with the obligations that the journals imply, and turns whatever
 * stays unpaired into findings. rowsOf picks the candidate rows by type and parameter. matchRows
 * then assigns rows greedily, the owed obligations before the optional ones, and finally reports
 * owed obligations as late or missing and leftover rows as unexplained. It writes each
 * obligation's matched field, so callers read the pairing back from the vector they passed in.
 */
#include "obligations.h"

#include "stationaudit.h"

#include <algorithm>
#include <numeric>

namespace audit {

// Rows dated before the span's start are never candidates, so they can neither answer an
// obligation nor be reported as unexplained.
QVector<int> rowsOf(const StationAudit& a, int type, int code)
{
    QVector<int> rows;
    for (int i = 0; i < a.events.size(); ++i) {
        const LogEvent& e = a.events.at(i);
        if (e.type == type && (code < 0 || e.fn == code) && e.at >= a.span.from)
            rows.push_back(i);
    }
    return rows;
}

void matchRows(StationAudit& a, const QString& name, const QVector<int>& rowList,
               QVector<Obligation>& obligations,
               const std::function<bool(const LogEvent&, const Obligation&)>& fits,
               qint64 lateLimit, const std::function<QString(const LogEvent&)>& rowText)
{
    // A sorted copy lets each scan stop at the first row past its window; stable_sort keeps log
    // order among rows of the same date.
    QVector<int> rows = rowList;
    std::stable_sort(rows.begin(), rows.end(),
                     [&](int x, int y) { return a.events.at(x).at < a.events.at(y).at; });
    QVector<bool> used(rows.size(), false);

    // Each obligation, by the end of its window, takes the earliest row
    // still free within it: as many as can be answered are.
    QVector<int> order(obligations.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        return obligations.at(x).latest < obligations.at(y).latest;
    });
    // Owed obligations pick first over all rows, so an optional one can take only what they left.
    for (const bool owedPass : {true, false}) {
        for (int o : order) {
            Obligation& ob = obligations[o];
            if (ob.owed != owedPass || ob.matched >= 0)
                continue;
            for (int r = 0; r < rows.size(); ++r) {
                const LogEvent& e = a.events.at(rows.at(r));
                if (used.at(r) || e.at < ob.earliest)
                    continue;
                if (e.at > ob.latest)
                    break;
                if (fits(e, ob)) {
                    used[r] = true;
                    ob.matched = rows.at(r);
                    break;
                }
            }
        }
    }

    // What is owed and not there: late when its row came soon after.
    for (int o : order) {
        Obligation& ob = obligations[o];
        if (!ob.owed || ob.matched >= 0)
            continue;
        int late = -1;
        // The late search looks only at rows still unused after both passes, and only within
        // lateLimit after the window; e.g. latest at 10000 and lateLimit 2000 accept a fitting row
        // dated up to 12000.
        for (int r = 0; r < rows.size() && late < 0; ++r) {
            const LogEvent& e = a.events.at(rows.at(r));
            if (!used.at(r) && e.at > ob.latest && e.at <= ob.latest + lateLimit && fits(e, ob))
                late = r;
        }
        if (late >= 0) {
            used[late] = true;
            ob.matched = rows.at(late);
            const LogEvent& e = a.events.at(rows.at(late));
            a.find(QStringLiteral("late-") + name, e.at,
                   QStringLiteral("%1 (event %2) dated %3, %4 s after %5 at %6; allowed by %7")
                       .arg(rowText(e))
                       .arg(e.id)
                       .arg(timeText(e.at), seconds(e.at - ob.moment), ob.what, timeText(ob.moment),
                            timeText(ob.latest)));
            continue;
        }
        a.find(QStringLiteral("missing-") + name, ob.moment,
               QStringLiteral("%1 at %2 (%3), and the log has no %4 from %5 to %6")
                   .arg(ob.what, timeText(ob.moment),
                        ob.session ? a.sessionText(*ob.session) : QStringLiteral("the station"),
                        name, timeText(ob.earliest), timeText(ob.latest)));
    }

    for (int r = 0; r < rows.size(); ++r) {
        const LogEvent& e = a.events.at(rows.at(r));
        // From the second in which a console ended on, its rows are its
        // ending's.
        if (used.at(r) || e.at >= a.span.watchEnd || a.droppedAround(e.at))
            continue;
        a.find(QStringLiteral("unexplained-") + name, e.at,
               QStringLiteral("%1 (event %2) dated %3, which nothing that the stations did "
                              "explains")
                   .arg(rowText(e))
                   .arg(e.id)
                   .arg(timeText(e.at)));
    }
}

} // namespace audit
