// The alarm and reset rows against what the sessions were told.

#include "checks.h"
#include "stationaudit.h"

#include "connection/responsecodes.h"
#include "database/eventtype.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace audit {

using journal::never;

namespace {

// What a console holds of a parameter: in alarm or not, or not known (where
// the sessions it may carry on differ, or one ended before the console could
// take in what it was told).
enum class Memory
{
    Off,
    On,
    Unknown
};

Memory both(Memory a, Memory b)
{
    return a == b ? a : Memory::Unknown;
}

Memory of(bool on)
{
    return on ? Memory::On : Memory::Off;
}

int keyOf(int code, int value)
{
    if (code == CodeCameras && (value == 1 || value == 2))
        return ProblemCameraError;
    return code;
}

// One session's view of one parameter: the items it was told in alarm.
class Told
{
public:
    Told(const journal::Station& j, const journal::Session& s, int code)
    {
        for (const journal::Tell& t : j.tells) {
            if (t.file == s.file && t.session == s.id && t.code == code)
                tells.push_back(&t);
        }
        std::stable_sort(
            tells.begin(), tells.end(),
            [](const journal::Tell* a, const journal::Tell* b) { return a->t < b->t; });
    }

    // The items in alarm after every tell up to `t`, with their values.
    QMap<QString, int> at(qint64 t) const
    {
        QMap<QString, int> on;
        for (const journal::Tell* tell : tells) {
            if (tell->t > t)
                break;
            if (tell->on)
                on.insert(tell->item, tell->value);
            else
                on.remove(tell->item);
        }
        return on;
    }
    // Those and the items told in alarm within `window` after it.
    QStringList namesAround(qint64 t, qint64 window) const
    {
        QSet<QString> names;
        const QMap<QString, int> on = at(t);
        for (auto it = on.cbegin(); it != on.cend(); ++it)
            names.insert(it.key());
        for (const journal::Tell* tell : tells) {
            if (tell->on && tell->t > t && tell->t <= t + window)
                names.insert(tell->item);
        }
        return QStringList(names.cbegin(), names.cend());
    }

    QVector<const journal::Tell*> tells;
};

// The alarm's key: a camera error for a camera lost, else its parameter.
int keyOfItems(int code, const QMap<QString, int>& on)
{
    int key = code;
    for (auto it = on.cbegin(); it != on.cend(); ++it)
        key = keyOf(code, it.value());
    return key;
}

QString rowText(const LogEvent& e)
{
    QString text = e.type == ALARM ? QStringLiteral("ALARM") : QStringLiteral("RESET");
    text += QStringLiteral(" of parameter %1").arg(e.fn);
    if (!e.name.isEmpty())
        text += QStringLiteral(" (%1)").arg(e.name);
    return text;
}

// What the console of a console's start held of the parameter: what the
// rows stored before it say (the alarm state that it loads), unless another
// console stored more just as it started.
Memory atStart(const StationAudit& a, const Console& c, int code)
{
    Memory m = Memory::Off;
    for (const LogEvent& e : a.events) {
        if (e.fn != code || (e.type != ALARM && e.type != RESET_ALARM))
            continue;
        if (e.id < c.startId)
            m = of(e.type == ALARM);
        else if (e.at <= c.start + a.timing.timeout)
            return Memory::Unknown;
    }
    return m;
}

} // namespace

QVector<Obligation> checkAlarms(StationAudit& a)
{
    const Timing& timing = a.timing;
    QSet<int> codes;
    for (const journal::Tell& t : a.j.tells)
        codes.insert(t.code);
    for (const LogEvent& e : a.events) {
        if (e.type == ALARM || e.type == RESET_ALARM)
            codes.insert(e.fn);
    }
    // The error log's resets stand for its entries (checkErrorLog).
    codes.remove(CodeErrorLog);
    QList<int> sorted(codes.cbegin(), codes.cend());
    std::sort(sorted.begin(), sorted.end());

    QVector<Obligation> all;
    for (const int code : sorted) {
        QVector<Obligation> obligations;
        QVector<Memory> atEnd(a.sessions.size(), Memory::Unknown);
        auto obligation = [&](const journal::Session* s, bool on, qint64 moment, qint64 earliest,
                              qint64 latest, bool owed, const Told& told, const QString& what) {
            Obligation o;
            o.type = on ? ALARM : RESET_ALARM;
            o.code = code;
            o.session = s;
            o.moment = moment;
            o.earliest = earliest;
            o.latest = latest;
            o.owed = owed && a.followed(*s);
            o.items = told.namesAround(moment, timing.late);
            o.key = on ? keyOfItems(code, told.at(moment + timing.late)) : code;
            o.what = what;
            obligations.push_back(o);
        };
        for (int i = 0; i < a.sessions.size(); ++i) {
            const journal::Session* s = a.sessions.at(i);
            // What the session's console held before it.
            Memory held = Memory::Unknown;
            bool first = true;
            for (const Origin& o : a.origins.at(i)) {
                const Memory m = o.session >= 0
                                     ? atEnd.at(o.session)
                                     : atStart(a, a.span.consoleRuns.at(o.console), code);
                held = first ? m : both(held, m);
                first = false;
            }
            if (!s->wasLoggedIn()) {
                atEnd[i] = held;
                continue;
            }
            const Told told(a.j, *s, code);
            // Its login's poll: the console logs what differs from what it
            // held, dated by that poll, which it sent on the connection.
            const qint64 login = s->loggedIn;
            // Its answers are told within firstPollMs of the login, but
            // what an incident of the parameter that began or ended since
            // the login pushed is a change.
            qint64 pollEnd = login + firstPollMs;
            for (const journal::Incident& incident : a.j.incidents) {
                if (incident.code != code || incident.file != s->file)
                    continue;
                for (const qint64 edge : {incident.begin, incident.end}) {
                    if (edge > login && edge <= pollEnd)
                        pollEnd = edge - 1;
                }
            }
            const bool onAtLogin = !told.at(pollEnd).isEmpty();
            const bool inSpan = login >= a.span.from && login <= a.span.watchEnd;
            if (inSpan && held != of(onAtLogin))
                obligation(
                    s, onAtLogin, login, s->accepted - timing.late, pollEnd + timing.late,
                    held != Memory::Unknown && s->ended - login >= timing.late && a.owes(login),
                    told,
                    onAtLogin ? QStringLiteral("parameter %1 in alarm at the login").arg(code)
                              : QStringLiteral("parameter %1 normal at the login, held "
                                               "in alarm before")
                                    .arg(code));
            Memory now =
                s->ended - login >= timing.late ? of(onAtLogin) : both(held, of(onAtLogin));
            // Each change that the station told it after.
            bool on = onAtLogin;
            for (const journal::Tell* tell : told.tells) {
                if (tell->t <= pollEnd || tell->t > s->ended)
                    continue;
                const bool onNow = !told.at(tell->t).isEmpty();
                if (onNow == on)
                    continue;
                on = onNow;
                if (tell->t >= a.span.from && tell->t <= a.span.watchEnd)
                    obligation(s, on, tell->t, tell->t - timing.dating, tell->t + timing.late,
                               s->ended - tell->t >= timing.late && a.owes(tell->t), told,
                               on ? QStringLiteral("parameter %1 told in alarm").arg(code)
                                  : QStringLiteral("parameter %1 told normal").arg(code));
                now = s->ended - tell->t >= timing.late ? of(on) : both(now, of(on));
            }
            atEnd[i] = now;
        }

        // An alarm of cameras or volumes names only what was told in alarm.
        const auto fits = [code](const LogEvent& e, const Obligation& o) {
            if (e.type != ALARM || !isMultiItemCode(code))
                return true;
            const QStringList named = e.name.split(QStringLiteral(", "), Qt::SkipEmptyParts);
            if (named.isEmpty())
                return false;
            for (const QString& item : named) {
                if (!o.items.contains(item))
                    return false;
            }
            return true;
        };
        QVector<Obligation> alarms;
        QVector<Obligation> resets;
        for (const Obligation& o : obligations)
            (o.type == ALARM ? alarms : resets).push_back(o);
        matchRows(a, QStringLiteral("alarm"), rowsOf(a, ALARM, code), alarms, fits,
                  2 * timing.timeout, rowText);
        matchRows(a, QStringLiteral("reset"), rowsOf(a, RESET_ALARM, code), resets, fits,
                  2 * timing.timeout, rowText);
        all += alarms;
        all += resets;
    }
    for (const LogEvent& e : a.events) {
        if (!a.inSpan(e.at))
            continue;
        a.row->alarms += e.type == ALARM;
        a.row->resets += e.type == RESET_ALARM;
    }
    return all;
}

} // namespace audit
