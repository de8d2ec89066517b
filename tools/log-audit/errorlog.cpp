// The error-log rows against the station's error log.

#include "checks.h"
#include "stationaudit.h"

#include "connection/responsecodes.h"
#include "database/eventtype.h"

namespace audit {

using journal::never;

namespace {

// Whether a console holds an entry already (its cursor is past it).
enum class Got
{
    No,
    Yes,
    Unknown
};

Got both(Got a, Got b)
{
    return a == b ? a : Got::Unknown;
}

} // namespace

void checkErrorLog(StationAudit& a)
{
    const Timing& timing = a.timing;
    const QVector<journal::ErrorEntry>& entries = a.j.errors;
    // Per session, what its console held of each entry when it ended.
    QVector<QVector<Got>> atEnd(a.sessions.size());
    QVector<Obligation> obligations;
    // The console logs a reset of the error log's parameter with each
    // answer that brings it entries it did not have: one per session and
    // moment of telling.
    QVector<Obligation> resets;
    // A history request that went out before such an answer moved the
    // cursor is answered with the same entries again, within a poll's time,
    // and the console logs that answer's reset as well: one such row may
    // follow each.
    QVector<Obligation> repeats;
    for (int i = 0; i < a.sessions.size(); ++i) {
        const journal::Session* s = a.sessions.at(i);
        QVector<Got> held(entries.size(), Got::Unknown);
        for (int e = 0; e < entries.size(); ++e) {
            bool first = true;
            for (const Origin& o : a.origins.at(i)) {
                // A console that started after an entry took the cursor
                // that the database held then.
                const Got g = o.session >= 0 ? atEnd.at(o.session).at(e)
                              : entries.at(e).t < a.span.consoleRuns.at(o.console).start
                                  ? Got::Unknown
                                  : Got::No;
                held[e] = first ? g : both(held.at(e), g);
                first = false;
            }
        }
        if (!s->wasLoggedIn()) {
            atEnd[i] = held;
            continue;
        }
        const qint64 login = s->loggedIn;
        const int firstOfSession = int(obligations.size());
        for (int e = 0; e < entries.size(); ++e) {
            const journal::ErrorEntry& entry = entries.at(e);
            if (entry.t > s->ended || held.at(e) == Got::Yes)
                continue;
            // Fetched by the login's poll, or pushed while logged in.
            const qint64 told = std::max(entry.t, login);
            const bool taken = s->ended - told >= timing.late;
            if (a.inSpan(entry.t) && told <= a.span.watchEnd) {
                Obligation o;
                o.type = ERROR_LOG;
                o.session = s;
                o.moment = told;
                o.earliest = entry.when - timing.dating;
                o.latest = entry.when + timing.dating;
                o.owed = held.at(e) == Got::No && taken && a.followed(*s) && a.owes(told);
                o.items = QStringList(entry.text);
                o.what = QStringLiteral("error-log entry %1 \"%2\" was told")
                             .arg(entry.entry)
                             .arg(entry.text);
                obligations.push_back(o);
            }
            held[e] = taken ? Got::Yes : Got::Unknown;
        }
        atEnd[i] = held;
        for (int o = firstOfSession; o < obligations.size(); ++o) {
            const Obligation& entry = obligations.at(o);
            if (!resets.isEmpty() && resets.constLast().session == s &&
                resets.constLast().moment == entry.moment) {
                resets.last().owed = resets.last().owed || entry.owed;
                continue;
            }
            Obligation r;
            r.type = RESET_ALARM;
            r.code = CodeErrorLog;
            r.session = s;
            r.moment = entry.moment;
            // Dated when the answer came, to the second; the login's
            // comes with its first poll.
            r.earliest = entry.moment - timing.dating;
            r.latest = entry.moment + (entry.moment == login ? firstPollMs : 0) + timing.late;
            r.owed = entry.owed;
            r.what = QStringLiteral("the station told new error-log entries");
            Obligation repeat = r;
            repeat.owed = false;
            repeat.latest = r.latest + timing.poll;
            repeat.what = QStringLiteral("the station told its error-log entries again");
            repeats.push_back(repeat);
            resets.push_back(r);
        }
    }
    resets += repeats;
    const auto fits = [](const LogEvent& row, const Obligation& o) {
        return row.name == o.items.constFirst();
    };
    matchRows(a, QStringLiteral("error-log"), rowsOf(a, ERROR_LOG), obligations, fits, 0,
              [](const LogEvent& e) { return QStringLiteral("ERROR_LOG \"%1\"").arg(e.name); });
    matchRows(
        a, QStringLiteral("reset"), rowsOf(a, RESET_ALARM, CodeErrorLog), resets,
        [](const LogEvent&, const Obligation&) { return true; }, 2 * timing.timeout,
        [](const LogEvent& e) { return QStringLiteral("RESET of parameter %1").arg(e.fn); });
    for (const journal::ErrorEntry& e : entries)
        a.row->errorLog += a.inSpan(e.t) ? 1 : 0;
    for (const LogEvent& e : a.events)
        a.row->errorEvents += e.type == ERROR_LOG && a.inSpan(e.at);
}

} // namespace audit
