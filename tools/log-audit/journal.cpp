/*
 * Reads the simulator's journal files, one JSON object per line, into a record per station keyed
 * by port. `read` checks each line for "t", "port" and "event", updates the station's and the
 * whole set's first and last times, and hands the line to `take`. `take` builds sessions,
 * incidents, tells, error entries, pauses and outages according to the event. Later lines find
 * what earlier lines opened by file index and session number, so the lines of one file must come
 * in the order they were written. Each file's index is stored with its records, so two simulators'
 * session numbers stay apart.
 */
#include "journal.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace journal {

namespace {

QString itemOf(const QJsonObject& o)
{
    const QJsonValue v = o.value(QLatin1String("item"));
    return v.isString() ? v.toString() : QString();
}

int sessionOf(const QJsonObject& o)
{
    return o.value(QLatin1String("session")).toInt(0);
}

// The open incident of that kind, parameter and item, or null.
Incident* openIncident(Station& s, const QString& kind, int code, const QString& item, int file)
{
    // Searching from the newest means that when several matching incidents are open, an end closes
    // the one begun last.
    for (auto it = s.incidents.rbegin(); it != s.incidents.rend(); ++it) {
        if (it->end == never && it->kind == kind && it->code == code && it->item == item &&
            it->file == file)
            return &*it;
    }
    return nullptr;
}

void take(Station& s, int file, const QString& event, qint64 t, const QJsonObject& o)
{
    if (event == QLatin1String("session_accepted")) {
        Session n;
        n.file = file;
        n.id = sessionOf(o);
        n.peer = o.value(QLatin1String("peer")).toString();
        n.peerPort = o.value(QLatin1String("peer_port")).toInt();
        n.accepted = t;
        s.sessions.push_back(n);
    } else if (event == QLatin1String("login")) {
        // Only the first accepted login sets the time; a refused login leaves `loggedIn` at never,
        // and a login for a session with no "session_accepted" line is dropped.
        Session* n = s.session(file, sessionOf(o));
        if (n && o.value(QLatin1String("accepted")).toBool() && !n->wasLoggedIn())
            n->loggedIn = t;
    } else if (event == QLatin1String("session_ended")) {
        // An end for a session that was never accepted is ignored.
        if (Session* n = s.session(file, sessionOf(o))) {
            n->ended = t;
            n->endedBy = o.value(QLatin1String("by")).toString();
        }
    } else if (event == QLatin1String("incident_begin")) {
        Incident i;
        i.file = file;
        i.kind = o.value(QLatin1String("kind")).toString();
        // The begin and end lines may name the parameter by its request or its answer function;
        // mapping both to the answer code lets `openIncident` pair them.
        i.code = answerCode(o.value(QLatin1String("fn")).toInt());
        i.item = itemOf(o);
        i.begin = t;
        s.incidents.push_back(i);
    } else if (event == QLatin1String("incident_end")) {
        if (Incident* i =
                openIncident(s, o.value(QLatin1String("kind")).toString(),
                             answerCode(o.value(QLatin1String("fn")).toInt()), itemOf(o), file))
            i->end = t;
    } else if (event == QLatin1String("alarm_state")) {
        Tell tell;
        tell.file = file;
        tell.session = sessionOf(o);
        tell.code = answerCode(o.value(QLatin1String("fn")).toInt());
        tell.item = itemOf(o);
        tell.t = t;
        tell.on = o.value(QLatin1String("on")).toBool();
        tell.value = o.value(QLatin1String("value")).toInt();
        s.tells.push_back(tell);
    } else if (event == QLatin1String("error_log")) {
        ErrorEntry e;
        e.t = t;
        const QJsonValue when = o.value(QLatin1String("entry_time"));
        // A missing or non-numeric "entry_time" falls back to the line's own time.
        e.when = when.isDouble() ? qint64(when.toDouble()) : t;
        e.entry = o.value(QLatin1String("entry")).toInt();
        e.text = o.value(QLatin1String("text")).toString();
        s.errors.push_back(e);
    } else if (event == QLatin1String("pause_begin")) {
        Pause p;
        p.file = file;
        p.session = sessionOf(o);
        p.begin = t;
        s.pauses.push_back(p);
    } else if (event == QLatin1String("pause_end")) {
        // Closes every open pause of this file and session number; a pause for session 0 is closed
        // only by an end that also names 0.
        const int session = sessionOf(o);
        for (Pause& p : s.pauses) {
            if (p.end == never && p.file == file && p.session == session)
                p.end = t;
        }
    } else if (event == QLatin1String("down_begin")) {
        // Outages carry no file or session: "down_end" closes every open interval of the station,
        // from whichever journal.
        s.downs.push_back({t, never});
    } else if (event == QLatin1String("down_end")) {
        for (Interval& d : s.downs) {
            if (d.end == never)
                d.end = t;
        }
    }
    // "listening", "stopped" and kinds unknown to this reader only date the
    // station's lines.
}

} // namespace

Session* Station::session(int file, int id)
{
    // Newest first, so a session number that recurs in the same file resolves to its latest
    // session.
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if (it->file == file && it->id == id)
            return &*it;
    }
    return nullptr;
}

int answerCode(int fn)
{
    // For example, fn 5 gives 6 and fn 46 gives 47, while fn 6, 38 and 39 come back unchanged.
    const bool request = (fn % 2 == 1 && fn <= 37) || fn == 46 || fn == 48;
    return request ? fn + 1 : fn;
}

bool read(const QStringList& files, Journals* out, QString* error)
{
    for (int file = 0; file < files.size(); ++file) {
        const QString& path = files.at(file);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the journal %1: %2").arg(path, f.errorString());
            return false;
        }
        const QByteArray all = f.readAll();
        // A file ending in a newline yields an empty last piece, which the empty-line check skips.
        const QList<QByteArray> lines = all.split('\n');
        for (int n = 0; n < lines.size(); ++n) {
            const QByteArray line = lines.at(n).trimmed();
            if (line.isEmpty())
                continue;
            QJsonParseError why{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &why);
            // Only the final piece of a file with no trailing newline may fail to parse without
            // failing the read; `break` drops it.
            const bool lastCutShort = n == lines.size() - 1 && !all.endsWith('\n');
            if (doc.isNull() || !doc.isObject()) {
                if (lastCutShort)
                    break; // written while the simulator was ended
                *error = QStringLiteral("%1:%2: not a journal line (%3)")
                             .arg(path)
                             .arg(n + 1)
                             .arg(why.errorString());
                return false;
            }
            const QJsonObject o = doc.object();
            const QJsonValue t = o.value(QLatin1String("t"));
            const QJsonValue port = o.value(QLatin1String("port"));
            const QJsonValue event = o.value(QLatin1String("event"));
            if (!t.isDouble() || !port.isDouble() || !event.isString()) {
                *error = QStringLiteral("%1:%2: a journal line needs \"t\", \"port\" and "
                                        "\"event\"")
                             .arg(path)
                             .arg(n + 1);
                return false;
            }
            // Fractions of a millisecond in "t" are truncated.
            const qint64 ms = qint64(t.toDouble());
            // The map creates the station on the first line of its port; a later line that names
            // the station replaces the name.
            Station& s = out->stations[port.toInt()];
            s.port = port.toInt();
            const QString name = o.value(QLatin1String("station")).toString();
            if (!name.isEmpty())
                s.name = name;
            s.first = std::min(s.first, ms);
            s.last = std::max(s.last, ms);
            out->first = std::min(out->first, ms);
            out->last = std::max(out->last, ms);
            take(s, file, event.toString(), ms, o);
        }
    }
    if (out->stations.isEmpty()) {
        *error = QStringLiteral("the journals name no station");
        return false;
    }
    return true;
}

} // namespace journal
