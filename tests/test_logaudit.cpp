// The log audit (tools/log-audit) as a program, on what real runs left
// behind (tests/data/logaudit, kept by scripts/soak --keep): the simulator's
// journal and the event log, of one console, and of two consoles that shared
// a database through a stop and a restart of its server (and stations of two
// longer such runs). The audit must find nothing in a log as it was, and each
// fault planted into a copy of it, one at a time; and it refuses input that
// it cannot read.

#include "connection/responsecodes.h"
#include "database/eventtype.h"
#include "tests/support/builtpath.h"
#include "tests/support/recordedlog.h"
#include "tests/support/testdatabase.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// A run as it was recorded: the journal's lines and the log's rows.
struct Recorded
{
    // One JSON object per nonblank line of stations.journal, kept in file order. A line that does
    // not parse as a JSON object is kept as an empty object. Lines that addSession appends later
    // go at the end, whatever their times.
    QList<QJsonObject> journal;
    // The recorded event-log rows in log order, and the stations keyed by port. Plants reorder,
    // insert and remove rows here; they are stored in this order when the run is audited.
    RecordedLog log;
};

// Loads tests/data/logaudit/<name>: the event log first, then the journal. It stops at the first
// one that fails and leaves its message in error. Then r may already hold the log's rows.
bool loadRecorded(const QString& name, Recorded* r, QString* error)
{
    const QString dir =
        builtPath(QUORVANE_SOURCE_DIR "/tests/data/logaudit") + QLatin1Char('/') + name;
    if (!r->log.load(dir + QStringLiteral("/event_log.jsonl"), error))
        return false;
    QFile file(dir + QStringLiteral("/stations.journal"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Splitting on '\n' leaves an empty piece after the final newline. That piece, and any line of
    // only whitespace, is skipped rather than turned into an empty object.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            r->journal << QJsonDocument::fromJson(line).object();
    }
    return true;
}

using Row = RecordedEvent;
using Pick = std::function<bool(const Row&)>;

// The index of the nth row (from 0) that `pick` accepts, among the rows
// from `from` on; -1 when there is none.
int nth(const Recorded& r, const Pick& pick, int n = 0, int from = 0)
{
    // n counts down only on accepted rows, and the post-decrement returns at the one where it was
    // 0. With n = 1, the first match sees 1 == 0 fail and leaves n at 0, so the second match is
    // returned. A `from` at or past the end gives -1.
    for (int i = from; i < r.log.events.size(); ++i) {
        if (pick(r.log.events.at(i)) && n-- == 0)
            return i;
    }
    return -1;
}

// A negative code accepts any code, so ofType(ERROR_LOG) matches every error-log row.
Pick ofType(int type, int code = -1)
{
    return [=](const Row& e) { return e.type == type && (code < 0 || e.code == code); };
}

// Dates row i anew, and stores it where a console that wrote it then would
// have: after the last row of its station dated no later.
void redate(Recorded& r, int i, qint64 at)
{
    // Taking the row out first shifts every later index down by one, so a caller's indices past i
    // no longer hold. Rows of other stations never decide the position. With no row of its station
    // dated at or before `at`, the row goes to index 0. Example: the other rows of its station sit
    // at 3 (dated 1000) and 7 (dated 5000); at = 6000 puts it at 8.
    QVector<Row>& rows = r.log.events;
    Row row = rows.takeAt(i);
    row.at = at;
    int to = 0;
    for (int j = 0; j < rows.size(); ++j) {
        if (rows.at(j).port == row.port && rows.at(j).at <= at)
            to = j + 1;
    }
    rows.insert(to, row);
}

// Appending first lets redate take the row from the end and place it after the last row of its
// station dated no later, as if written then.
void insertRow(Recorded& r, const Row& row)
{
    r.log.events.push_back(row);
    redate(r, int(r.log.events.size()) - 1, row.at);
}

// The other consoles' copy of row i: the next row of the same kind of its
// station dated within a second of it.
int copyOf(const Recorded& r, int i)
{
    // Only rows after i are searched, so a copy stored before row i is never found. The kind must
    // match exactly, and the dates may differ by up to 1000 ms either way; -1 when there is no
    // such row.
    const Row& e = r.log.events.at(i);
    return nth(
        r,
        [&](const Row& o) {
            return o.type == e.type && o.port == e.port && o.code == e.code && o.name == e.name &&
                   std::abs(o.at - e.at) <= 1000;
        },
        0, i + 1);
}

// A journal line's time, event and port.
qint64 timeOf(const QJsonObject& o)
{
    // "t" holds milliseconds as a JSON number and is truncated to an integer. A line without it
    // reads as 0.
    return qint64(o.value(QStringLiteral("t")).toDouble());
}
QString eventOf(const QJsonObject& o)
{
    return o.value(QStringLiteral("event")).toString();
}
// A line without "port" reads as port 0.
int portOf(const QJsonObject& o)
{
    return o.value(QStringLiteral("port")).toInt();
}

// Takes the greatest time rather than the last line's, because appended sessions leave the journal
// out of time order. An empty journal gives 0.
qint64 journalEnd(const Recorded& r)
{
    qint64 end = 0;
    for (const QJsonObject& o : r.journal)
        end = std::max(end, timeOf(o));
    return end;
}

// The journal's first line of that event from `after` on; -1 when none.
int lineOf(const Recorded& r, const QString& event, qint64 after = 0,
           const std::function<bool(const QJsonObject&)>& also = {})
{
    // Scans in journal order, not time order, so after appended lines "first" means first in the
    // file. `also` narrows the match further, mostly to one port.
    for (int i = 0; i < r.journal.size(); ++i) {
        const QJsonObject& o = r.journal.at(i);
        if (eventOf(o) == event && timeOf(o) >= after && (!also || also(o)))
            return i;
    }
    return -1;
}

// Offers each outage of a station that the journal shows, of 10 s or more,
// to plant(port, begin, end) until it plants its fault there.
bool inAnOutage(const Recorded& r, const std::function<bool(int, qint64, qint64)>& plant)
{
    // For each down_begin, the matching down_end is the first one of the same port at or after it.
    // An outage with no end, or shorter than 10000 ms, is passed over: down_begin at 100000 and
    // down_end at 108000 is 8 s and skipped. A plant that returns false lets the next outage be
    // tried.
    for (int l = 0; l < r.journal.size(); ++l) {
        const QJsonObject& o = r.journal.at(l);
        if (eventOf(o) != QLatin1String("down_begin"))
            continue;
        const int port = portOf(o);
        const int end = lineOf(r, QStringLiteral("down_end"), timeOf(o),
                               [&](const QJsonObject& e) { return portOf(e) == port; });
        if (end < 0 || timeOf(r.journal.at(end)) - timeOf(o) < 10000)
            continue;
        if (plant(port, timeOf(o), timeOf(r.journal.at(end))))
            return true;
    }
    return false;
}

// A session of a console that the journal shows.
void addSession(Recorded& r, int port, int id, const QString& peer, qint64 accepted,
                qint64 loggedIn, qint64 ended, const QString& by)
{
    // A port that is not among the log's stations gives an empty station name. The lines are
    // appended after all others; audit sorts them by time before writing. loggedIn 0 leaves out
    // the login line, and peer_port is 40000 + id, so session 901 gets 40901.
    const QString station = r.log.stations.value(port);
    auto line = [&](qint64 t, const char* event, QJsonObject o) {
        o.insert(QStringLiteral("t"), double(t));
        o.insert(QStringLiteral("port"), port);
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("event"), QLatin1String(event));
        o.insert(QStringLiteral("session"), id);
        o.insert(QStringLiteral("peer"), peer);
        o.insert(QStringLiteral("peer_port"), 40000 + id);
        r.journal << o;
    };
    line(accepted, "session_accepted", {});
    if (loggedIn > 0)
        line(loggedIn, "login", {{QStringLiteral("accepted"), true}});
    line(ended, "session_ended",
         {{QStringLiteral("by"), by}, {QStringLiteral("detail"), QString()}});
}

// The first row of that type from the second quarter of the log on (or from
// `from`) whose station logged in a session that lasted `lasting` or more
// after it.
int rowInLongSession(const Recorded& r, int type, int code, qint64 lasting, int from = -1)
{
    // A negative `from` starts the scan at a quarter of the log; 0 has to be passed to scan from
    // the start. For each matching row, the session's end is the earliest of its station's next
    // session_ended, down_begin and pause_begin at or after the row. Without a session_ended the
    // journal's end is used. Example: a row at 100000, session_ended at 150000 and down_begin at
    // 130000 leave 30000 ms; with lasting 40000 the row is skipped.
    for (int i = from < 0 ? int(r.log.events.size()) / 4 : from; i < r.log.events.size(); ++i) {
        const Row& e = r.log.events.at(i);
        if (e.type != type || (code >= 0 && e.code != code))
            continue;
        const int ended = lineOf(r, QStringLiteral("session_ended"), e.at,
                                 [&](const QJsonObject& o) { return portOf(o) == e.port; });
        const int down = lineOf(r, QStringLiteral("down_begin"), e.at,
                                [&](const QJsonObject& o) { return portOf(o) == e.port; });
        const int pause = lineOf(r, QStringLiteral("pause_begin"), e.at,
                                 [&](const QJsonObject& o) { return portOf(o) == e.port; });
        qint64 end = ended < 0 ? journalEnd(r) : timeOf(r.journal.at(ended));
        if (down >= 0)
            end = std::min(end, timeOf(r.journal.at(down)));
        if (pause >= 0)
            end = std::min(end, timeOf(r.journal.at(pause)));
        if (end - e.at >= lasting)
            return i;
    }
    return -1;
}

using Plant = std::function<bool(Recorded&)>;

} // namespace

// Registers the std::function type with Qt's meta-type system, so QTest data columns can carry a
// plant per row.
Q_DECLARE_METATYPE(Plant)

class TestLogAudit : public QObject
{
    Q_OBJECT

private:
    // The outcome of one audit. exitCode stays -1 when the journal could not be written, the rows
    // could not be stored, or the process did not end normally within the wait.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
        QStringList kinds; // of the findings, each once, sorted
    };

    // Stores the run into the database and its journal into `folder`, then
    // runs the audit on them.
    static Run audit(TestDatabase& db, const Recorded& r, const QString& folder,
                     const QStringList& arguments)
    {
        // Writes the journal, stores the log, then starts the audit as a separate process, in that
        // order. Any step that fails returns a Run with exitCode -1.
        Run run;
        const QString journal = folder + QStringLiteral("/stations.journal");
        QFile file(journal);
        if (!file.open(QIODevice::WriteOnly))
            return run;
        // In the order of their times, as a simulator writes them.
        QList<QJsonObject> lines = r.journal;
        // stable_sort keeps lines of equal time in their journal order. Lines that addSession
        // appended at the end therefore move to their times without reordering ties.
        std::stable_sort(
            lines.begin(), lines.end(),
            [](const QJsonObject& a, const QJsonObject& b) { return timeOf(a) < timeOf(b); });
        for (const QJsonObject& o : lines)
            file.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        file.close();
        QString error;
        // A store failure is reported through err with exitCode still -1, so the caller's
        // comparison fails and shows the message.
        if (!r.log.store(db, &error)) {
            run.err = error;
            return run;
        }
        // This process's connection is closed before the audit opens the same database through its
        // own.
        db.closeConnection();

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The audit is pointed at the test database only through the environment. The password
        // file variable is removed, so the only password passed on here is the one set explicitly.
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.settings().driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.settings().databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.settings().password);
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        process.setProcessEnvironment(env);
        // The journal path always comes last, after any options such as --console.
        process.start(builtPath(QUORVANE_LOG_AUDIT_PATH), arguments + QStringList{journal});
        // Waits up to 120 s. A timeout or a crash returns with exitCode -1 and no output read.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        // Each stdout line that begins with "finding " names its kind in the next whitespace-free
        // token. Kinds are kept once each and sorted, so they can be compared with the expected
        // list as a whole.
        const QRegularExpression finding(QStringLiteral("^finding (\\S+) "),
                                         QRegularExpression::MultilineOption);
        for (auto it = finding.globalMatch(run.out); it.hasNext();) {
            const QString kind = it.next().captured(1);
            if (!run.kinds.contains(kind))
                run.kinds << kind;
        }
        run.kinds.sort();
        return run;
    }

    // Sorts the expected kinds the same way audit sorts what it found. The row is named "<run>:
    // <name>" and handed to TestDatabase::newRow with the backend. Its values follow the columns
    // added after the backend column: run, plant, kinds, arguments.
    static void plantRow(TestDatabase::Backend backend, const char* run, const char* name,
                         Plant plant, QStringList kinds, QStringList arguments = {})
    {
        kinds.sort();
        const QByteArray row = QByteArray(run) + ": " + name;
        TestDatabase::newRow(backend, row.constData())
            << QString::fromLatin1(run) << plant << kinds << arguments;
    }

private slots:
    // Each data row names a recorded run, a plant that alters a copy of it, the finding kinds the
    // audit must report and extra audit arguments. unreadableInput checks refused input.
    void findsPlantedFaults_data();
    void findsPlantedFaults();
    void unreadableInput_data();
    void unreadableInput();
};

void TestLogAudit::findsPlantedFaults_data()
{
    TestDatabase::addBackendColumn();
    QTest::addColumn<QString>("run");
    QTest::addColumn<Plant>("plant");
    QTest::addColumn<QStringList>("kinds"); // the findings' kinds, each once
    QTest::addColumn<QStringList>("arguments");
    // Changes nothing and always reports success, so the recorded run is audited as it was and
    // must yield no finding.
    const Plant nothing = [](Recorded&) { return true; };
    // A CONNECT that follows a DISCONNECT of its station in the log, in the
    // second quarter of it or later.
    const auto reconnection = [](const Recorded& r) {
        // From a quarter of the log on, looks for a CONNECT whose nearest earlier CONNECT or
        // DISCONNECT of the same station is a DISCONNECT. Rows of other types are stepped over. An
        // earlier CONNECT ends the search for that row, and -1 means none was found.
        for (int i = int(r.log.events.size()) / 4; i < r.log.events.size(); ++i) {
            const Row& e = r.log.events.at(i);
            if (e.type != CONNECT)
                continue;
            for (int j = i - 1; j >= 0; --j) {
                const Row& before = r.log.events.at(j);
                if (before.port != e.port || (before.type != CONNECT && before.type != DISCONNECT))
                    continue;
                if (before.type == DISCONNECT)
                    return i;
                break;
            }
        }
        return -1;
    };
    // Every case is registered once for SQLite and once for PostgreSQL.
    for (const auto backend : {TestDatabase::SQLite, TestDatabase::PostgreSQL}) {
        for (const char* run : {"one-console", "two-consoles"}) {
            plantRow(backend, run, "as it was", nothing, {});
            // With two consoles the other one's copy still ends the outage.
            const bool copies = QByteArray(run) == "two-consoles";
            const QStringList outageLonger =
                copies ? QStringList() : QStringList{QStringLiteral("outage-too-long")};
            // A connection deleted joins two outages into one problem.
            const QStringList outagesJoined = copies
                                                  ? QStringList()
                                                  : QStringList{QStringLiteral("outage-too-long"),
                                                                QStringLiteral("report-count")};
            const QStringList outageShorter =
                copies ? QStringList() : QStringList{QStringLiteral("outage-too-short")};
            plantRow(
                backend, run, "a CONNECT deleted",
                [=](Recorded& r) {
                    // Removes the CONNECT that ended a disconnection, so the station looks
                    // unreachable until its next connection.
                    const int i = reconnection(r);
                    if (i < 0)
                        return false;
                    r.log.events.remove(i);
                    return true;
                },
                QStringList{QStringLiteral("missing-connect")} + outagesJoined);
            plantRow(backend, run, "a CONNECT 60 s late",
                     [=](Recorded& r) {
                         // Searches from the log's start for a CONNECT whose session lasts at
                         // least 62000 ms. Moved 60000 ms later, it is still dated 2 s before that
                         // session ends.
                         const int i = rowInLongSession(r, CONNECT, -1, 62000, 0);
                         if (i < 0)
                             return false;
                         redate(r, i, r.log.events.at(i).at + 60000);
                         return true;
                     },
                     {QStringLiteral("missing-connect"), QStringLiteral("unexplained-connect")});
            plantRow(backend, run, "a CONNECT dated inside the station's outage",
                     [](Recorded& r) {
                         // The CONNECT chosen is the station's first dated no more than 1 s before
                         // the outage ends. It is moved to the outage's midpoint, rounded down to
                         // a whole second: begin 100000 and back 130500 give 230500 / 2 = 115250,
                         // and then 115000.
                         return inAnOutage(r, [&](int port, qint64 begin, qint64 back) {
                             const int i = nth(r, [&](const Row& e) {
                                 return e.type == CONNECT && e.port == port && e.at >= back - 1000;
                             });
                             if (i < 0)
                                 return false;
                             redate(r, i, (begin + back) / 2 / 1000 * 1000);
                             return true;
                         });
                     },
                     {QStringLiteral("missing-connect"), QStringLiteral("unexplained-connect"),
                      QStringLiteral("outage-too-short")});
            plantRow(
                backend, run, "an outage after a drop 30 s longer",
                [=](Recorded& r) {
                    // The same reconnection as above, but kept and dated 30000 ms after its
                    // recording.
                    const int i = reconnection(r);
                    if (i < 0)
                        return false;
                    redate(r, i, r.log.events.at(i).at + 30000);
                    return true;
                },
                QStringList{QStringLiteral("late-connect")} + outageLonger);
            // A console at another address whose session the log does not
            // show: found unless only the consoles at 127.0.0.1 are followed.
            const Plant otherConsole = [](Recorded& r) {
                const int port = r.log.stations.firstKey();
                const int first = lineOf(r, QStringLiteral("login"), 0,
                                         [&](const QJsonObject& o) { return portOf(o) == port; });
                if (first < 0)
                    return false;
                const qint64 t = timeOf(r.journal.at(first)) + 2000;
                addSession(r, port, 901, QStringLiteral("127.0.0.2"), t, t + 10, t + 30000,
                           QStringLiteral("station"));
                return true;
            };
            plantRow(backend, run, "another console's session not in the log", otherConsole,
                     QStringList{QStringLiteral("missing-connect"),
                                 QStringLiteral("missing-disconnect")} +
                         outageShorter);
            plantRow(backend, run, "another console's session, the first console followed",
                     otherConsole, {}, {QStringLiteral("--console"), QStringLiteral("127.0.0.1")});
            plantRow(backend, run, "a RESET in the middle of an incident",
                     [](Recorded& r) {
                         // Looks for a threshold incident with an incident_end of the same port at
                         // or after it, lasting 10000 ms or more. It also needs that port's code-6
                         // ALARM dated from 1 s before to 2 s after the incident begins. A copy of
                         // that alarm, turned into a RESET_ALARM, is dated at the incident's
                         // midpoint rounded down: begin 200000 and finish 214000 give 207000.
                         for (int l = 0; l < r.journal.size(); ++l) {
                             const QJsonObject& o = r.journal.at(l);
                             if (eventOf(o) != QLatin1String("incident_begin") ||
                                 o.value(QStringLiteral("kind")).toString() !=
                                     QLatin1String("threshold"))
                                 continue;
                             const int end = lineOf(
                                 r, QStringLiteral("incident_end"), timeOf(o),
                                 [&](const QJsonObject& e) { return portOf(e) == portOf(o); });
                             if (end < 0)
                                 continue;
                             const qint64 begin = timeOf(o);
                             const qint64 finish = timeOf(r.journal.at(end));
                             const int alarm = nth(r, [&](const Row& e) {
                                 return e.type == ALARM && e.port == portOf(o) && e.code == 6 &&
                                        e.at >= begin - 1000 && e.at <= begin + 2000;
                             });
                             if (alarm < 0 || finish - begin < 10000)
                                 continue;
                             Row reset = r.log.events.at(alarm);
                             reset.type = RESET_ALARM;
                             reset.at = (begin + finish) / 2 / 1000 * 1000;
                             insertRow(r, reset);
                             return true;
                         }
                         return false;
                     },
                     {QStringLiteral("unexplained-reset")});
            // The reset with which the console logs an answer of the error
            // log, where the station answered nothing at all.
            plantRow(backend, run, "an error-log RESET inside the station's outage",
                     [](Recorded& r) {
                         // Takes the station's first error-log RESET anywhere in the log and
                         // inserts a copy dated at the midpoint of the outage, rounded down to a
                         // whole second.
                         return inAnOutage(r, [&](int port, qint64 begin, qint64 back) {
                             const int i = nth(r, [&](const Row& e) {
                                 return e.type == RESET_ALARM && e.code == CodeErrorLog &&
                                        e.port == port;
                             });
                             if (i < 0)
                                 return false;
                             Row reset = r.log.events.at(i);
                             reset.at = (begin + back) / 2 / 1000 * 1000;
                             insertRow(r, reset);
                             return true;
                         });
                     },
                     {QStringLiteral("unexplained-reset")});
            plantRow(backend, run, "an ERROR_LOG entry that the station never had",
                     [](Recorded& r) {
                         // Copies the log's second ERROR_LOG row (n = 1) under a new name, dated
                         // 3000 ms later.
                         const int i = nth(r, ofType(ERROR_LOG), 1);
                         if (i < 0)
                             return false;
                         Row e = r.log.events.at(i);
                         e.name = QStringLiteral("Fan 2 stopped");
                         e.at += 3000;
                         insertRow(r, e);
                         return true;
                     },
                     {QStringLiteral("unexplained-error-log")});
            plantRow(backend, run, "a camera's ALARM moved to another camera",
                     [](Recorded& r) {
                         // Searches from a quarter of the log on for a code-18 ALARM naming
                         // exactly one camera: not empty and without a comma. Its name is swapped
                         // in place between the two names below, and its date is left unchanged.
                         const int i = nth(
                             r,
                             [](const Row& e) {
                                 return e.type == ALARM && e.code == 18 && !e.name.isEmpty() &&
                                        !e.name.contains(QLatin1Char(','));
                             },
                             0, int(r.log.events.size()) / 4);
                         if (i < 0)
                             return false;
                         Row& e = r.log.events[i];
                         e.name = e.name == QLatin1String("Entrance") ? QStringLiteral("Yard")
                                                                      : QStringLiteral("Entrance");
                         return true;
                     },
                     {QStringLiteral("missing-alarm"), QStringLiteral("unexplained-alarm")});
            plantRow(backend, run, "an ALARM 19 s late",
                     [](Recorded& r) {
                         // Looks for a code-6 ALARM from a quarter of the log on whose session
                         // runs at least 40000 ms after it. Dated 19000 ms later, it still falls
                         // 21 s before that session ends.
                         const int i = rowInLongSession(r, ALARM, 6, 40000);
                         if (i < 0)
                             return false;
                         redate(r, i, r.log.events.at(i).at + 19000);
                         return true;
                     },
                     {QStringLiteral("late-alarm")});
            plantRow(
                backend, run, "a DISCONNECT 19 s late",
                [](Recorded& r) {
                    // The first DISCONNECT from a quarter of the log on is moved 19000 ms later.
                    // rowInLongSession is not used here, so the station's session may end within
                    // those 19 s.
                    const int i = nth(r, ofType(DISCONNECT), 0, int(r.log.events.size()) / 4);
                    if (i < 0)
                        return false;
                    redate(r, i, r.log.events.at(i).at + 19000);
                    return true;
                },
                QStringList{QStringLiteral("late-disconnect")} + outageShorter);
            plantRow(backend, run, "a session ended before its login was answered",
                     [](Recorded& r) {
                         const int port = r.log.stations.firstKey();
                         const int end =
                             lineOf(r, QStringLiteral("session_ended"), 0,
                                    [&](const QJsonObject& o) { return portOf(o) == port; });
                         if (end < 0)
                             return false;
                         const qint64 t = timeOf(r.journal.at(end)) + 1000;
                         addSession(r, port, 900, QStringLiteral("127.0.0.1"), t, 0, t + 20,
                                    QStringLiteral("station"));
                         return true;
                     },
                     {});
            // Stored after a later event of its station; with two consoles
            // after a later event of each console's stream: after two
            // events of which the first is the later (the two consoles'
            // streams interleaved).
            plantRow(backend, run, "an event stored after later ones",
                     [copies](Recorded& r) {
                         // Error-log entries carry the station's dates.
                         const QVector<Row>& rows = r.log.events;
                         // For each row k that is not an ERROR_LOG row: with copies, j is the
                         // nearest earlier row of the same station (not an error-log entry) dated
                         // more than 1000 ms after row k. With one console, j is k itself. Then i
                         // is the nearest row before j of that station dated more than 2000 ms
                         // before row k. Row i is moved to just after row k.
                         for (int k = 1; k < rows.size(); ++k) {
                             if (rows.at(k).type == ERROR_LOG)
                                 continue;
                             int j = -1;
                             for (int p = k - 1; p >= 0 && j < 0 && copies; --p) {
                                 if (rows.at(p).port == rows.at(k).port &&
                                     rows.at(p).type != ERROR_LOG &&
                                     rows.at(p).at > rows.at(k).at + 1000)
                                     j = p;
                             }
                             if (copies && j < 0)
                                 continue;
                             if (!copies)
                                 j = k;
                             int i = -1;
                             for (int p = j - 1; p >= 0 && i < 0; --p) {
                                 if (rows.at(p).port == rows.at(k).port &&
                                     rows.at(p).type != ERROR_LOG &&
                                     rows.at(p).at < rows.at(k).at - 2000)
                                     i = p;
                             }
                             if (i < 0)
                                 continue;
                             const Row e = rows.at(i);
                             // Inserting at k + 1 before removing i keeps index i valid, since i <
                             // k. Example: i = 3 and k = 10 insert at 11; the removal leaves the
                             // moved row at 10, right after the old row k, now at 9.
                             r.log.events.insert(k + 1, e);
                             r.log.events.remove(i);
                             return true;
                         }
                         return false;
                     },
                     {QStringLiteral("out-of-order")});
            // Two incidents of one parameter become one problem.
            plantRow(backend, run, "every console's RESET between two alarms deleted",
                     [copies](Recorded& r) {
                         // Resets with code 24 are passed over. `again` is the next ALARM of the
                         // same station and code after the reset. With copies, the other console's
                         // copy must exist and come before that alarm, or the reset is skipped.
                         QVector<Row>& rows = r.log.events;
                         for (int i = 0; i < rows.size(); ++i) {
                             const Row e = rows.at(i);
                             if (e.type != RESET_ALARM || e.code == 24)
                                 continue;
                             const int again = nth(
                                 r,
                                 [&](const Row& o) {
                                     return o.type == ALARM && o.port == e.port && o.code == e.code;
                                 },
                                 0, i + 1);
                             const int copy = copies ? copyOf(r, i) : -1;
                             if (again < 0 || (copies && (copy < 0 || copy > again)))
                                 continue;
                             // The copy lies after i, so removing it first leaves index i pointing
                             // at the reset.
                             if (copy >= 0)
                                 rows.remove(copy);
                             rows.remove(i);
                             return true;
                         }
                         return false;
                     },
                     {QStringLiteral("missing-reset"), QStringLiteral("report-count")});
            plantRow(backend, run, "a station of the journal not in the database",
                     [](Recorded& r) {
                         // Drops the highest-port station and all its rows from the log but leaves
                         // its journal lines. The journal then names a station that the database
                         // lacks.
                         const int port = r.log.stations.lastKey();
                         r.log.stations.remove(port);
                         QVector<Row>& rows = r.log.events;
                         rows.erase(std::remove_if(rows.begin(), rows.end(),
                                                   [&](const Row& e) { return e.port == port; }),
                                    rows.end());
                         return true;
                     },
                     {QStringLiteral("unknown-station")});
        }
        // One station of a 45-minute run of two consoles through two stops
        // of the server, a lock of the event log and a restart: a threshold
        // crossed half a second after one console's login, among others.
        plantRow(backend, "long-run-station", "as it was", nothing, {});
        // Two stations of another such run. On one, a console's session was
        // dropped in the millisecond in which the other console's was
        // accepted and logged in just after: the report counts a problem
        // between them. On the other, an alarm pushed as the station dropped
        // both consoles' sessions was handled by one console after the drop,
        // and written dated by a later attempt that the station ended before
        // its login: found; dated when that console saw it, it is explained.
        const char* const drops = "long-run-drops";
        // The row that the comment above describes, picked by its port and stateId. The case below
        // checks only that it is present.
        const auto lateDatedAlarm = [](const Recorded& r) {
            return nth(r, [](const Row& e) {
                return e.type == ALARM && e.port == 24751 && e.stateId == 2304;
            });
        };
        plantRow(backend, drops, "as it was", [=](Recorded& r) { return lateDatedAlarm(r) >= 0; },
                 {QStringLiteral("unexplained-alarm")});
        plantRow(backend, drops, "the alarm dated when its console saw it",
                 [=](Recorded& r) {
                     const int i = lateDatedAlarm(r);
                     if (i < 0)
                         return false;
                     // Dating the alarm 20000 ms earlier is expected to explain it, so the list of
                     // findings is empty.
                     redate(r, i, r.log.events.at(i).at - 20000);
                     return true;
                 },
                 {});
        // Each console writes its own copy of every event.
        const char* const two = "two-consoles";
        // From a quarter of the log on, removes the first row of the kind whose later copy exists,
        // leaving only the other console's copy. copyOf returns -1 or an index after i, so `> i`
        // just means a copy was found. Code-24 resets are excluded.
        auto deleteOneCopy = [](int type, int code) {
            return [=](Recorded& r) {
                for (int i = int(r.log.events.size()) / 4; i < r.log.events.size(); ++i) {
                    const Row& e = r.log.events.at(i);
                    if (e.type == type && (code < 0 || e.code == code) && copyOf(r, i) > i &&
                        !(type == RESET_ALARM && e.code == 24)) {
                        r.log.events.remove(i);
                        return true;
                    }
                }
                return false;
            };
        };
        plantRow(backend, two, "one console's ALARM deleted", deleteOneCopy(ALARM, -1),
                 {QStringLiteral("missing-alarm")});
        plantRow(backend, two, "one console's RESET deleted", deleteOneCopy(RESET_ALARM, -1),
                 {QStringLiteral("missing-reset")});
        plantRow(backend, two, "one console's CONNECT deleted", deleteOneCopy(CONNECT, -1),
                 {QStringLiteral("missing-connect")});
        plantRow(backend, two, "both CONNECTs of a reconnection deleted",
                 [=](Recorded& r) {
                     // Takes the reconnecting CONNECT and its copy. The copy j lies after i, so it
                     // is removed first and i stays valid.
                     const int i = reconnection(r);
                     const int j = i < 0 ? -1 : copyOf(r, i);
                     if (j < 0)
                         return false;
                     r.log.events.remove(j);
                     r.log.events.remove(i);
                     return true;
                 },
                 {QStringLiteral("missing-connect"), QStringLiteral("outage-too-long"),
                  QStringLiteral("report-count")});
        // Each console's copy has its own snapshot: a third copy is one that
        // nothing explains.
        plantRow(backend, two, "an ALARM stored by a third writer",
                 [](Recorded& r) {
                     // The alarm must already have its other console's copy. The inserted
                     // identical row is then a third row of that alarm.
                     const int i = nth(r, ofType(ALARM), 0, int(r.log.events.size()) / 4);
                     if (i < 0 || copyOf(r, i) < 0)
                         return false;
                     insertRow(r, r.log.events.at(i));
                     return true;
                 },
                 {QStringLiteral("unexplained-alarm")});
        plantRow(backend, "one-console", "an ALARM stored twice",
                 [](Recorded& r) {
                     // With one console, the same duplicate row is a second copy where only one is
                     // expected.
                     const int i = nth(r, ofType(ALARM), 0, int(r.log.events.size()) / 4);
                     if (i < 0)
                         return false;
                     insertRow(r, r.log.events.at(i));
                     return true;
                 },
                 {QStringLiteral("duplicate"), QStringLiteral("unexplained-alarm")});
    }
}

void TestLogAudit::findsPlantedFaults()
{
    // The backend column comes first, as TestDatabase::addBackendColumn added it before the
    // others.
    QFETCH(TestDatabase::Backend, backend);
    QFETCH(QString, run);
    QFETCH(Plant, plant);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, arguments);
    Recorded r;
    QString error;
    QVERIFY2(loadRecorded(run, &r, &error), qPrintable(error));
    // A plant returns false when the recorded run offers no place that fits its fault, and the row
    // then fails here.
    QVERIFY2(plant(r), "nowhere to plant it in the recorded run");
    TestDatabase db(backend);
    QUORVANE_REQUIRE_DATABASE(db);
    QTemporaryDir folder;
    const Run audited = audit(db, r, folder.path(), arguments);
    QVERIFY2(audited.kinds == kinds, qPrintable(audited.out + audited.err));
    // Exit code 0 is required when no finding is expected and 1 otherwise. A run that did not
    // finish keeps -1 and fails this comparison.
    QCOMPARE(audited.exitCode, kinds.isEmpty() ? 0 : 1);
    // The table names every station of the journal.
    for (const QJsonObject& line : r.journal) {
        // This includes lines that plants appended. A line without "station" reads as an empty
        // name, which any output contains.
        const QString station = line.value(QStringLiteral("station")).toString();
        QVERIFY2(audited.out.contains(station), qPrintable(station));
    }
}

void TestLogAudit::unreadableInput_data()
{
    // The bool selects whether the audit gets the test database or a path in the temporary folder
    // that does not exist. "said" is text that its error output must contain.
    QTest::addColumn<QByteArray>("journal"); // empty: no file
    QTest::addColumn<bool>("database");
    QTest::addColumn<QString>("said");
    // One well-formed journal line, used around the broken line and as the whole journal where
    // only the database is at fault.
    const QByteArray sound =
        "{\"t\": 1741600800000, \"port\": 24001, \"station\": \"Main gate\", \"event\": "
        "\"listening\"}\n";
    QTest::newRow("no journal file") << QByteArray() << true << "cannot read the journal";
    QTest::newRow("a line that is no JSON")
        << sound + "not json\n" + sound << true << "stations.journal:2: not a journal line";
    QTest::newRow("a line without its time")
        << QByteArray("{\"port\": 24001, \"event\": \"listening\"}\n") << true
        << "needs \"t\", \"port\" and \"event\"";
    // A journal of one blank line, with no line that names a station.
    QTest::newRow("no station") << QByteArray("\n") << true << "name no station";
    QTest::newRow("no database") << sound << false << "cannot open the database";
}

// Input that it cannot read ends the audit with exit code 2 and a message
// that says what.
void TestLogAudit::unreadableInput()
{
    QFETCH(QByteArray, journal);
    QFETCH(bool, database);
    QFETCH(QString, said);
    // A SQLite database is created only to get a file to name. Its connection is closed before the
    // audit runs.
    TestDatabase db(TestDatabase::SQLite);
    QVERIFY2(db.error().isEmpty(), qPrintable(db.error()));
    db.closeConnection();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stations.journal"));
    // An empty journal in the data means no file is written, which is the "no journal file" case.
    if (!journal.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(journal);
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the driver and name are set here; the rest comes from the inherited environment.
    env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), QStringLiteral("QSQLITE"));
    env.insert(QStringLiteral("QUORVANE_DB_NAME"),
               database ? db.settings().databaseName
                        : folder.filePath(QStringLiteral("none.sqlite")));
    process.setProcessEnvironment(env);
    process.start(builtPath(QUORVANE_LOG_AUDIT_PATH), {path});
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Every row must end with exit code 2, the code for refused input, not the 1 of findings.
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(err.startsWith(QLatin1String("log-audit: ")) && err.contains(said), qPrintable(err));
    // Checked in every row: the database path named for the "no database" row is never created by
    // the audit.
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("none.sqlite"))));
}

// QTEST_GUILESS_MAIN runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestLogAudit)
#include "test_logaudit.moc"
