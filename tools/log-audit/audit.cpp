/*
 * Audits the journals against the console's database: `run` reads the stored stations and their
 * event log through `Reader`, derives the span's consoles and dropped records from the console's
 * own session rows, then builds a `StationAudit` for each journal station that the database holds
 * and runs the checks on it. It then compares outages and report counts with a `ReportCopy` built
 * over the same events. `result->rows` follows the journal's station order, and the audit loop
 * finds each station's row by that same position. The report must be built, then opened with
 * `true` for the outage queries, then with `false` for the count records.
 */
#include "audit.h"

#include "checks.h"
#include "logreader.h"
#include "reportcopy.h"
#include "stationaudit.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "util/databasesettings.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <memory>

namespace audit {

using journal::never;

// Timeout, reconnect wait, poll and keepalive are each `tickLimit` ticks of `tickMs`; `late` is a
// single tick and `dating` is `datingMs`.
Timing Timing::console()
{
    Timing t;
    t.tick = TConnection::tickMs;
    t.timeout = qint64(TConnection::tickLimit) * t.tick;
    t.reconnectWait = qint64(TConnection::tickLimit) * t.tick;
    t.poll = qint64(TConnection::tickLimit) * t.tick;
    t.keepalive = qint64(TConnection::tickLimit) * t.tick;
    t.late = t.tick;
    t.dating = datingMs;
    return t;
}

namespace {

// The consoles of the span from their session events: which ran in it and
// from when, how many at most at once, and the first end of one, after which
// nothing more is asked of them.
void readConsoles(const QVector<LogEvent>& events, AuditSpan* span)
{
    // Rows with `compId` 0 are the console's own session marks; marks after the span's end are
    // ignored.
    QVector<const LogEvent*> marks;
    for (const LogEvent& e : events) {
        if (e.compId == 0 && (e.type == SESSION_START || e.type == SESSION_END) && e.at <= span->to)
            marks.push_back(&e);
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const LogEvent* a, const LogEvent* b) { return a->at < b->at; });
    QVector<Console> running;
    // At least one console is assumed, even when the log holds no session marks.
    span->consoles = 1;
    span->watchEnd = span->to;
    // `running` is kept in start order, so `consoles` ends as the highest number of starts not yet
    // matched by an end.
    for (const LogEvent* e : marks) {
        if (e->type == SESSION_START) {
            running.push_back({e->at, never, e->id});
            span->consoles = std::max(span->consoles, int(running.size()));
            continue;
        }
        // The log does not say which console ended: the one that ran longest.
        if (!running.isEmpty())
            running.removeFirst();
        // Only the first end at or after `from` moves `watchEnd`; the `watchEnd == to` test stops
        // later ends from moving it again.
        if (e->at >= span->from && span->watchEnd == span->to)
            span->watchEnd = std::min(span->to, e->at);
    }
    // Consoles that start after `watchEnd` get no run, and every run's end is left as `never`.
    for (const LogEvent* e : marks) {
        if (e->type == SESSION_START && e->at <= span->watchEnd)
            span->consoleRuns.push_back({e->at, never, e->id});
    }
}

// The records of events that the consoles dropped beyond their bound: from
// the row's date to the date that it names.
void readDropped(const QVector<LogEvent>& events, AuditSpan* span)
{
    for (const LogEvent& e : events) {
        if (e.compId != 0 || e.type != SESSION_SUSPEND)
            continue;
        // A row whose name is not an ISO date with milliseconds adds nothing.
        const QDateTime until = QDateTime::fromString(e.name, Qt::ISODateWithMs);
        if (until.isValid())
            span->dropped.push_back({e.at, until.toMSecsSinceEpoch()});
    }
}

} // namespace

bool run(const journal::Journals& journals, const DatabaseSettings& settings,
         const Options& options, Result* result, QString* error)
{
    const Timing timing = Timing::console();
    AuditSpan span;
    // The console dates events to the second: those of the journals' first
    // second may be dated before their first line.
    span.from = options.from == never ? journals.first - journals.first % datingMs : options.from;
    span.to = options.to == never ? journals.last : options.to;
    if (span.to < span.from) {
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
        // Events are read only for stations that appear in the journals and in the database;
        // journal stations not in the database are left out.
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
    readConsoles(events, &span);
    readDropped(events, &span);
    result->from = span.from;
    result->to = span.to;
    result->watchEnd = span.watchEnd;
    result->consoles = span.consoles;

    // Rows are reserved and filled before the audit loop and never appended after it, so the `row`
    // pointers taken below stay valid.
    result->rows.reserve(journals.stations.size());
    for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it) {
        StationRow row;
        row.port = it.key();
        row.name = it->name;
        row.stored = stored.contains(it.key());
        result->rows.push_back(row);
    }

    struct Audited
    {
        StoredStation stored;
        std::unique_ptr<StationAudit> audit;
        QVector<Obligation> connections;
        QVector<Obligation> alarms;
        QVector<OutageWindow> windows;
    };
    std::vector<Audited> audited;
    QMap<int, StoredStation> copied;
    int index = 0;
    for (auto it = journals.stations.cbegin(); it != journals.stations.cend(); ++it, ++index) {
        StationRow* row = &result->rows[index];
        // A station unknown to the database gets one finding and its counts, but no audit and no
        // report comparison.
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
        Audited a;
        a.stored = stored.value(it.key());
        copied.insert(it.key(), a.stored);
        // The audit is held through `unique_ptr`, so its address does not change when `a` is moved
        // into `audited`.
        a.audit = std::make_unique<StationAudit>(*it, a.stored.compId, events, options, timing,
                                                 span, result, row);
        StationAudit& s = *a.audit;
        for (const LogEvent& e : s.events) {
            if (s.inSpan(e.at)) {
                row->connects += e.type == CONNECT;
                row->disconnects += e.type == DISCONNECT;
            }
        }
        for (const journal::Incident& i : it->incidents)
            row->incidents += s.inSpan(i.begin) ? 1 : 0;
        a.connections = checkConnections(s);
        a.alarms = checkAlarms(s);
        checkErrorLog(s);
        checkOrder(s);
        checkDuplicates(s);
        // `outageWindows` is derived from the connection obligations, so `checkConnections` must
        // run before it.
        a.windows = outageWindows(s, a.connections);
        audited.push_back(std::move(a));
    }

    // With nothing audited, no report copy is built.
    if (audited.empty())
        return true;
    // The console's own report over the same events: its time without
    // connection outage by outage, and its problems.
    ReportCopy report;
    if (!report.build(copied, events, error) || !report.open(true, error))
        return false;
    for (Audited& a : audited) {
        QVector<qint64> outages;
        for (const OutageWindow& w : a.windows) {
            qint64 ms = 0;
            // Any report failure ends the run with `error` already set by the report.
            if (!report.outage(a.stored, w.begin, w.end, &ms, error))
                return false;
            outages.push_back(ms);
        }
        compareOutages(*a.audit, a.windows, outages);
    }
    if (!report.open(false, error))
        return false;
    // The rows of the second in which a console ended are its ending's.
    for (Audited& a : audited) {
        sReportRecord record;
        // The upper bound is one millisecond before `watchEnd`.
        if (!report.record(a.stored, span.from, span.watchEnd - 1, &record, error))
            return false;
        compareReportCounts(*a.audit, a.connections, a.alarms, record);
    }
    return true;
}

} // namespace audit
