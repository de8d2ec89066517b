// The connection and disconnection rows against the sessions.

#include "checks.h"
#include "stationaudit.h"

#include "database/eventtype.h"

namespace audit {

using journal::never;

namespace {

// The configuration-change texts with which a station's error log makes the
// console close its connection.
bool isConfigurationChange(const QString& text)
{
    return text.startsWith(QLatin1String("Configuration of computers")) ||
           text.startsWith(QStringLiteral("Изменена конфигурация компьютеров"));
}

// Whether the console had a reason to close a session of the station
// itself: the station stopped answering, went down, or told of a changed
// configuration.
bool consoleCloseExplained(const StationAudit& a, const journal::Session& s)
{
    const qint64 slack = 2 * a.timing.tick;
    for (const journal::Pause& p : a.j.pauses) {
        if (p.file == s.file && (p.session == 0 || p.session == s.id) &&
            p.begin <= s.ended + slack && p.end >= s.ended - a.timing.timeout - slack)
            return true;
    }
    for (const journal::Interval& d : a.j.downs) {
        if (d.begin <= s.ended + slack && d.end >= s.ended - slack)
            return true;
    }
    for (const journal::ErrorEntry& e : a.j.errors) {
        if (isConfigurationChange(e.text) && e.t >= s.ended - a.timing.timeout - slack &&
            e.t <= s.ended + slack)
            return true;
    }
    return false;
}

QString rowText(const LogEvent& e)
{
    return e.type == CONNECT ? QStringLiteral("CONNECT") : QStringLiteral("DISCONNECT");
}

} // namespace

QVector<Obligation> checkConnections(StationAudit& a)
{
    const Timing& t = a.timing;
    // A login that the console had a tick to take in has its CONNECT, dated
    // when the console sent it: between the session's acceptance and the
    // station's answer.
    QVector<Obligation> connects;
    for (const journal::Session* s : a.sessions) {
        if (!s->wasLoggedIn() || s->loggedIn < a.span.from || s->loggedIn > a.span.watchEnd)
            continue;
        Obligation o;
        o.type = CONNECT;
        o.key = ProblemNoConnection;
        o.session = s;
        o.moment = s->accepted;
        o.earliest = s->accepted - t.late;
        o.latest = s->loggedIn + t.late;
        o.owed = a.followed(*s) && s->ended - s->loggedIn >= t.late && a.owes(s->loggedIn);
        o.what = QStringLiteral("a login was answered");
        connects.push_back(o);
    }
    const auto any = [](const LogEvent&, const Obligation&) { return true; };
    matchRows(a, QStringLiteral("connect"), rowsOf(a, CONNECT), connects, any, 2 * t.timeout,
              rowText);

    // A session whose login the console took in (its CONNECT is there, or
    // owed) has its DISCONNECT when it ends, dated then.
    QVector<Obligation> disconnects;
    for (const Obligation& c : connects) {
        const journal::Session* s = c.session;
        if (s->ended == never || s->ended < a.span.from || s->ended > a.span.watchEnd)
            continue;
        Obligation o;
        o.type = DISCONNECT;
        o.key = ProblemNoConnection;
        o.session = s;
        o.moment = s->ended;
        o.earliest = s->ended - t.late;
        o.latest = s->ended + t.late;
        o.owed = (c.owed || c.matched >= 0) && a.followed(*s) && a.owes(s->ended);
        o.what = QStringLiteral("the session ended (by the %1)").arg(s->endedBy);
        disconnects.push_back(o);
    }
    matchRows(a, QStringLiteral("disconnect"), rowsOf(a, DISCONNECT), disconnects, any,
              2 * t.timeout, rowText);

    // A close of the console's own needs a reason.
    for (const Obligation& d : disconnects) {
        const journal::Session& s = *d.session;
        if (d.matched < 0 || StationAudit::byStation(s) || consoleCloseExplained(a, s))
            continue;
        const LogEvent& e = a.events.at(d.matched);
        a.find(QStringLiteral("unexplained-disconnect"), e.at,
               QStringLiteral("DISCONNECT (event %1): the console closed %2 itself at %3 while "
                              "the station answered")
                   .arg(e.id)
                   .arg(a.sessionText(s), timeText(s.ended)));
    }
    for (const Obligation& c : connects)
        a.row->sessions += a.followed(*c.session) && c.session->loggedIn <= a.span.to;
    for (const journal::Session* s : a.sessions)
        a.row->drops +=
            a.followed(*s) && s->wasLoggedIn() && StationAudit::byStation(*s) && a.inSpan(s->ended);
    return connects + disconnects;
}

} // namespace audit
