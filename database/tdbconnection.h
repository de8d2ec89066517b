#pragma once

#include "connection/sresponse.h"
#include "database/eventlogfilter.h"
#include "database/eventrepeatfilter.h"
#include "database/eventwrite.h"
#include "database/sqldialect.h"
#include "database/sreportrecord.h"
#include "util/databasesettings.h"
#include "util/socketwatch.h"

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class CConnectionCheckerWorker;
class EventWriter;
class ReportStatements;
class TConnection;
struct sEventRecord;

// A station of a report, copied when the report starts: the station itself
// may be deleted while the report is built.
struct ReportStation
{
    QString name;
    int computerId = 0;
    bool present = false; // false: no station, an empty record

    static ReportStation of(const TConnection* station);
};

// The date of a station's event where its parameter's answer gives none: the
// poll of pollTimeText for an event with a snapshot (stateId not 0), else now.
// The writers and the live view share it.
QDateTime defaultEventDate(const QString& pollTimeText, int stateId);
// The same at a given moment: "now" is when the event happened, not when it is
// written.
QDateTime defaultEventDate(const QString& pollTimeText, int stateId, const QDateTime& now);

// The statement lock: every statement of the console runs under it, with its
// transaction calls and the reading of its rows. Not recursive.
extern QMutex dbMutex;
// Guards stateIdCounter. May be held while dbMutex is taken, never the reverse.
extern QMutex stateIdMutex;
// The last state id handed out. Loaded at the first open from the highest
// state_id of state_log and event_log; a reopen only ever raises it.
extern int stateIdCounter;
// The database side's copy of the event log filter; replaced and read as a whole
// under its own lock (TDBConnection::setLogFilter, TDBConnection::logFilter).
extern EventLogFilter storedLogFilter;

// What a failed statement throws inside an operation; the operation catches it.
// The value only names the kind of statement.
enum dberror
{
    dbSelectFailed = 0,
    dbInsertFailed = 1, // also a failed or empty "select max"
    dbUpdateFailed = 2,
    dbDeleteFailed = 4,
};

// The console's gateway to the monitoring database: the one connection through
// which every statement runs, the checker thread that reopens it, and the frame
// that every database operation follows (guard, statement lock, transaction,
// error model, offline and failure values).
class TDBConnection : public QObject
{
    Q_OBJECT

public:
    // The connection of DatabaseSettings::load().
    TDBConnection();
    explicit TDBConnection(const DatabaseSettings& settings);
    ~TDBConnection() override;

    // Opens the connection unless it is open; true when it is usable afterwards.
    // Starts the checker loop on the first call, whatever the result.
    bool open();
    // Switches the database off for the rest of the process.
    void stop();

    bool isStopped() const { return stopped; }
    bool isFailed() const { return dbFailed; }
    // Why the last open of the console's own call failed (empty when it did not).
    QString lastOpenError() const;

    // The dialect of the open backend; null before the first successful open.
    const SqlDialect* dialect() const { return currentDialect.load(); }

    // The highest value of a column, 0 for an empty table. Throws dberror
    // (dbInsertFailed) when the statement fails or gives no row; reports nothing.
    int selectMax(const QString& table, const QString& column, bool lockDb);
    // The next state id: stateIdCounter plus one, under stateIdMutex. Before the
    // counter was first loaded it is a place holder (provisionalStateIds).
    int nextStateId();

    QString batchBegin() const;
    QString batchEnd() const;
    // The template with its placeholders expanded in the open backend's form.
    SqlStatement boundQueryText(QLatin1String templ,
                                std::initializer_list<NamedValue> values) const;

    // --- how long the database is waited for ------------------------------
    // The GUI thread waits at most this long for the statement lock and for
    // another session's lock before an event write is kept and a read takes
    // its offline path, ...
    static constexpr int guiWaitMs = 300;
    // ... and an operator's action at most this long, for the kept events of
    // its station, the statement lock and another session's lock, before it
    // is refused. Elsewhere a statement waits for another session's lock at
    // most backgroundWaitMs (then fails with a refusal that passes).
    static constexpr int actionWaitMs = 3000;
    static constexpr int backgroundWaitMs = 5000;
    // A statement that has had no answer for this long has its connection
    // broken, so that the thread waiting on it goes on: on the GUI thread an
    // event write or a read, an operator's action, and any other thread (a
    // server lost at the network level, whose connection TCP would give up
    // only after many minutes).
    static constexpr int guiStallMs = 1000;
    static constexpr int actionStallMs = 3000;
    static constexpr int backgroundStallMs = 45000;
    // An open connection on which no statement has been answered for this
    // long is asked a light statement by the checker, so that a connection
    // the server has dropped is found before anything needs it.
    static constexpr int idleProbeMs = 2000;
    // Whether a statement has been waiting for an answer longer than the GUI
    // thread waits for one (a server that stopped answering, a lock).
    bool databaseSilent() const;
    // Asks the open connection a light statement when nothing has been
    // answered on it for idleProbeMs; a connection that no longer answers is
    // then closed for the checker to reopen. The checker thread calls it.
    void probeIfIdle();

    // --- event writing ---------------------------------------------------
    // Every event write (and a station's error-log cursor) joins one queue,
    // in the order in which it was submitted, and only the writer (the
    // checker thread, writeKept) runs them, oldest first: the statement
    // lock, the queue and its order live there (EventWriter). The submitting thread (the
    // window, a station's parse thread) waits at most submitWaitMs for its
    // own write, and not at all while the database does not answer.
    // What logEvent returns for an event not written by then (a lost server,
    // a locked or full database, a long queue): it stays kept with its date
    // and snapshot and is written in turn; databaseBack() tells when what
    // was returned so is stored. logEvents gives 0 for each such event.
    static constexpr int keptEventId = -1;
    static constexpr int submitWaitMs = guiWaitMs;
    // Whether the calling thread is the GUI thread and must not wait on the
    // database now: a write was refused for a passing reason and none has
    // gone through since. Every guarded operation takes its offline path
    // there.
    bool guiThreadMustNotWait() const;
    // The events kept, waiting to be written.
    int keptEvents() const;
    // The most events kept (and a bound of their size); beyond it new ones
    // are dropped, and the operator is told once how many when the database
    // takes writes again.
    void setKeptLimit(int events);
    // The events dropped beyond the bound and not yet recorded in the log.
    int droppedEvents() const;
    // How long a submitting thread waits for its write (submitWaitMs unless
    // set). Tests that read the ids back set it long on a loaded machine.
    void setSubmitWaitForTests(int ms);
    // The stall bound of the statements off the GUI thread (backgroundStallMs
    // unless set), so that a test need not wait that long for the watchdog.
    void setBackgroundStallForTests(int ms) { backgroundStall = ms; }
    // The writer: writes the kept writes, oldest first, while the database
    // takes them; the checker thread calls it after each look at the
    // connection, until the connection is closing.
    void writeKept();

    // One event; the station is null for an event of the monitoring system.
    // *stateId 0 asks for a new snapshot where the type calls for one (types 0
    // and 4) and then receives its id. A station's dating says whether an event
    // with a snapshot is dated by the station's last poll or now; a valid
    // `when` dates it instead. Returns the new event_id, 0 when nothing was
    // written (offline, refused by the repeat filter, or failed).
    int logEvent(int type, TConnection* station, int parameter, int* stateId, EventDating dating,
                 const QDateTime& when = QDateTime());
    int logEvent(int type, const EventStation* station, int parameter, int* stateId);
    // One event per parameter number, ascending, of a station; *stateId 0 asks
    // for a new snapshot of all present parameters, whatever the type. Returns
    // the new ids in the order of the numbers, empty when nothing was written.
    std::vector<int> logEvents(int type, TConnection* station, std::set<int> parameters,
                               int* stateId, EventDating dating);
    std::vector<int> logEvents(int type, const EventStation* station,
                               const std::set<int>& parameters, int* stateId);
    // One error-log event (type 10) per item of the answer.
    void logErrorLogEntries(TConnection* station, const sResponse& entries);
    void logErrorLogEntries(const EventStation& station, const sResponse& entries);

    // A new snapshot: its inserts (none when no row was written) and its id.
    struct SnapshotText
    {
        QVector<SqlStatement> statements;
        int stateId = 0;
    };

    // The batches that the writers send, before the dialect composes them; they
    // take state ids like the writers (the repeat filter is not asked).
    QVector<SqlStatement> logEventBatch(int type, const EventStation* station, int parameter,
                                        int* stateId);
    QVector<SqlStatement> logEventsBatch(int type, const EventStation& station,
                                         const std::set<int>& parameters, int* stateId);
    QVector<SqlStatement> errorLogBatch(const EventStation& station,
                                        const sResponse& entries) const;

    // The steady clock (milliseconds) by which told causes age; null restores
    // the real one. For tests only.
    using Clock = qint64 (*)();
    static void setClockForTests(Clock clock);

    // Builds the texts with another backend's dialect, to check texts of a
    // backend that is not at hand; null returns to the open backend's.
    void setTextDialect(const SqlDialect* dialect) { textDialectOverride = dialect; }

    EventRepeatFilter repeatFilter;

    // Replaces storedLogFilter; sends no statement.
    static void setLogFilter(const EventLogFilter& filter);
    // A copy of storedLogFilter.
    static EventLogFilter logFilter();

    // Opens a connection and checks that its backend is one we speak; closes it
    // again otherwise. The caller holds dbMutex.
    static bool openConnection(QSqlDatabase& db, QString* error);

    // Receives each attempt of the checker (queued, GUI thread).
    void onConnectionChecked(QString result);

    // --- Station configuration ----------------------------------------------
    // Appends one new TConnection per stored station (its id the row number)
    // and gives the monitored ones their stored arguments; the objects belong
    // to the owner of the list. A failure keeps what was appended.
    void loadComputers(std::vector<TConnection*>* stations);
    // Stores a station with its arguments in one transaction: an update when
    // it has a comp_id, else an insert with its 20 alarm rows, after which the
    // station holds its new comp_id (0 again when the insert failed). True
    // when stored, or when the console runs without the database; false,
    // told, when the database is away or refused it.
    bool saveComputer(TConnection* station);
    // Stores a station's history cursor (argument 0 of the error-log request).
    void setComputerParameter(int comp_id, unsigned value);
    // Deletes a station with its events, snapshots, arguments and alarm rows
    // in one transaction. True when deleted, or when the console runs
    // without the database; false, told, when the database is away or
    // refused it.
    bool deleteComputer(TConnection* station);
    // The comp_id of the stored station with this host and port, 0 for none;
    // its name into *name when given. Fails silently with 0.
    int findComputer(const QString& host, quint64 port, QString* name);
    // Whether the stored monitoring flag of a station is 1. No offline guard.
    bool compConfigured(int comp_id);
    // Whether an operator's change of this station (its comp_id; a new
    // station keeps the key its insert took) had a COMMIT without an answer
    // whose outcome is not known yet: changeDoneAfterAll follows when it
    // turns out done. While a deletion's outcome is not known, the
    // station's writes are held, neither written nor dropped.
    bool changeOutcomePending(int comp_id) const;

    // --- Alarm state ----------------------------------------------------------
    // Answer codes of a station's alarm rows: mode 0 active, 1 confirmed, -1
    // active or confirmed, any other mode all. Silent.
    std::set<int> alarmedParameters(int comp_id, int mode);
    // The items of the newest snapshot of the parameter's open alarm (an
    // alarm event without a later reset of the same code). Silent.
    std::vector<sResponseItem> alarmStateSnapshots(int comp_id, int code);
    // Puts the stored alarm states into the station, the items of open volume
    // and camera alarms, and the station's event cursor.
    void loadAlarmState(TConnection* station, bool clearPresent);
    // Confirms the open, unconfirmed alarm events of a station and turns every
    // active alarm row of it into confirmed. True when done, or when the
    // console runs without the database; false, told, otherwise.
    bool confirmComputerAlarms(int comp_id);
    // Confirms one event and, when it lies in its parameter's current alarm
    // episode, the whole episode, in one transaction. False when the event
    // no longer exists (silent), and, told, when the database is away or
    // refused it; true without the database by the operator's choice.
    bool confirmEvent(int event_id);
    // Whether the newest event of the station's parameter is an alarm. Silent.
    bool isLastEventAlarm(int comp_id, int code);
    // One second after the station's newest event; a year ago without one.
    QDateTime lastEventDate(int comp_id);
    // One second after the station's newest error-log entry; 7 days ago
    // without one.
    QDateTime lastErrorLogDate(int comp_id);
    // The date of the oldest event of the log; now without one; none when
    // the read was refused or failed, which says nothing of the log.
    std::optional<QDateTime> oldestEventDate();

    // --- Event log reading ----------------------------------------------------
    // Appends one page of the log, newest first, as the stored filter limits
    // it: only events waiting for confirmation unless includeProcessed, only
    // one station's events when comp_id is above 0. Silent.
    void loadEventLog(std::vector<sEventRecord>* records, bool includeProcessed, int comp_id);
    // Fills the map with the state snapshot of an event: one record per answer
    // code with its state and its items in index order. Silent.
    void loadStateParameters(int state_id, TQueryResponses* parameters);

    // --- Availability report --------------------------------------------------
    // Appends one record per station, in list order, computed from the event
    // log over [from, to]. The statement lock is held for the whole report.
    // False, told, when offline or when a statement failed; the records of the
    // stations computed before a failure stay in out.
    bool loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                    const QDateTime& to, std::vector<sReportRecord>& out);
    // The records of stations[next], stations[next + 1], ... over [from, to],
    // the same replay as loadReport's, for a thread that builds a report
    // aside (ReportBuilder): one operation in one read transaction that sees
    // one state of the log, holding the statement lock only while it lasts.
    // Stations are replayed until sliceMs have passed (one at least) or
    // cancel is set; each record is appended to out and next advanced. The
    // connection is asked whether it answers before the first station, as
    // before any operator's action. False, told, as loadReport.
    bool loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                        const QDateTime& from, const QDateTime& to, int sliceMs,
                        const std::atomic<bool>& cancel, std::vector<sReportRecord>& out);

signals:
    void error(QString text);
    void startDbConnection(QString);
    // The database is usable again after an outage and what was kept during
    // it has been written (from the checker thread).
    void databaseBack();
    // An operator's change whose COMMIT had no answer turns out to be done
    // after all (from the checker thread): what it was (its Frame::what key)
    // and its station (0: none, -1: not known to the frame).
    void changeDoneAfterAll(QByteArray what, int station);

protected:
    // How an operation treats a failed statement.
    struct Frame
    {
        bool reported = true;     // false: silent, the failure value only
        bool transaction = false; // a driver transaction, when the driver has them
        bool reads = false;       // with transaction: one that only reads
        bool guarded = true;      // false: runs whatever the flags say
        // What the operation does, as the operator is told of its failure (a
        // key of this class's translations); also what its failures are told
        // by (see Cause).
        const char* what = nullptr;
        // Started by the operator (a report, a confirmation, saving or deleting
        // a station): its failure is told every time, and when it finds the
        // database away it is not done: the operator is told so, naming what
        // it was, and it gives its failure value.
        bool operatorAction = false;
        // An operator's action first asks the connection whether it answers
        // (ensureAnsweringLocked); false for the later parts of one action.
        bool probe = true;
        // An operator's change of stored data (a station, a confirmation).
        // Run without the database by the operator's choice (stop()), it
        // carries on as if stored and gives its offline value.
        bool stores = false;
        // An operator's action on this station (its comp_id; -1: on an event
        // of any station): it waits for the kept events of the station, which
        // are older, to be written, and is refused when they are still kept
        // after actionWaitMs.
        int station = 0;
        // A write of events: set when a reported failure passes with time (a
        // lost connection, a locked, busy or full database), as opposed to
        // one of the statement's own content. Its outcome also sets or clears
        // writesRefused, under the statement lock.
        bool* passingFailure = nullptr;
        // Set when the transaction's COMMIT failed (after the body ran).
        bool* commitFailed = nullptr;
        // Set when an operator's change had a COMMIT without an answer: its
        // outcome is looked up later (actionOutcomeUnknown).
        bool* outcomeUnknown = nullptr;
    };

    // The frame of every operation. body(query) runs under dbMutex on a
    // forward-only query and returns the result; it throws dberror when a
    // statement fails. A stopped or failed database gives `offline` without a
    // statement; a failed statement gives `failure` after the rollback, and a
    // reported one on a connection that no longer answers marks the database
    // failed, closes the connection so that the checker reopens it, and emits
    // error() once per outage (an outage ends when a statement succeeds on the
    // reopened connection). On a connection that still answers the statement
    // failed by itself: the connection stays open and usable, and error() is
    // emitted once for each cause (what the operation does, the kind of the
    // statement and the driver's reason) until it has stopped (see
    // Cause); an operator's action is told every time, and one that finds
    // the database away gives `failure` (see Frame::operatorAction).
    template <typename T, typename Body>
    T runOperation(const Frame& frame, T offline, T failure, Body&& body);
    // How runFrame ended: the body's value stands, or runOperation gives
    // `offline` or `failure`.
    enum class FrameEnd
    {
        Done,
        Offline,
        Failed
    };
    // The body of an operation, called with its context.
    using FrameBody = void (*)(void* context, QSqlQuery& query);
    // The frame itself, for runOperation (tdbconnection_frame.cpp).
    FrameEnd runFrame(const Frame& frame, FrameBody body, void* context);

    // Statement helpers for operation bodies: run, or throw kind.
    // Under dbMutex: logs a failed statement, keeps the driver's reason for
    // the operation's report and throws kind.
    // state: the SQLSTATE where the driver gives one.
    [[noreturn]] static void statementFailed(const QSqlError& error, dberror kind,
                                             const QString& state = QString());
    // The same with the query's error and, through ODBC, its SQLSTATE.
    [[noreturn]] static void statementFailed(const QSqlQuery& query, dberror kind);
    // The SQLSTATE of the connection's last failed call (a COMMIT), through
    // ODBC; empty otherwise.
    static QString connectionState(const QSqlDatabase& db);
    // Under dbMutex, in a transaction: its id on PostgreSQL (0 elsewhere).
    // Throws dberror when the statement fails.
    qint64 transactionIdLocked(QSqlQuery& query);
    static void exec(QSqlQuery& query, const QString& text, dberror kind);
    static void exec(QSqlQuery& query, const SqlStatement& statement, dberror kind);
    static void exec(QSqlQuery& query, const QString& text, const QVariantList& values,
                     dberror kind);
    // Throws kind when the query's last step (a fetch, the move to the next
    // result) reported an error.
    static void throwIfFailed(const QSqlQuery& query, dberror kind);

    // Runs the statements that SqlDialect::composeBatch gave and returns the
    // first column of every result row, in ascending order (the order in which
    // the server assigned the keys, which is the order of the rows written).
    static std::vector<int>
    runBatchStatements(QSqlQuery& query, const QVector<SqlStatement>& statements, dberror kind);
    // One write batch as one reported operation: composed in the open backend's
    // form, run once under the statement lock, all or nothing; a failed
    // COMMIT is a failed write. what: Frame::what. A write of a station
    // (compId) is not made once the station is deleted (looked at under the
    // statement lock, so that none is made after its deletion's).
    WriteAttempt writeBatch(const QVector<SqlStatement>& parts, const char* what, int compId = 0,
                            int type = 0);

    QSqlDatabase db;

private:
    friend class ReportStatements;
    // The replay of one station's events into record (its name set), the
    // statements run through statements. Throws dberror.
    void replayStation(ReportStatements& statements, const ReportStation& station,
                       const QDateTime& from, const QDateTime& to, sReportRecord& record);
    void initCheckerThread();
    static qint64 steadyNowMs();
    bool usable() const { return !stopped && !dbFailed; }
    bool onGuiThread() const { return QThread::currentThread() == guiThread; }
    // Why an operation was not run.
    enum class Refusal
    {
        None,
        Away,       // stopped or failed
        NoAnswer,   // the database does not answer in time (a lock, a silent server)
        Refused,    // the database answered, refusing for a while (a conflict, busy, full)
        Stopped,    // the console runs without the database by the operator's choice
        KeptEvents, // the station's kept events are still being written
    };
    // Whether the operation must not run now on this thread, and why.
    Refusal refusalNow(const Frame& frame) const;
    // Takes dbMutex for an operation; on the GUI thread gives up, with the
    // reason, as soon as it must not wait or its bound has passed.
    Refusal takeStatementLock(const Frame& frame, qint64 deadline);
    // For an operator's action that found the database failed: asks the
    // checker to open the connection and take it into use, and waits for
    // its answer until deadline. None when it is usable afterwards; else why
    // not: NoAnswer when no answer came in time or the attempt had none
    // (a time-out), Away when the database refused it.
    Refusal reopenForAction(qint64 deadline);
    // Why an operator's action that waited out its deadline for its
    // station's kept events is refused: the database is away, does not
    // answer (the kept writes wait on it), or the kept events are being
    // written.
    Refusal keptEventsRefusal() const;
    // For an operator's action on a station: waits until none of its kept
    // events is left, at most until deadline (steady ms).
    bool keptWrittenFor(int station, qint64 deadline);
    // The session's bound on lock waits for an operation of this thread; an
    // operator's action's ends before its deadline.
    int waitBoundFor(const Frame& frame, qint64 deadline) const;
    // Under dbMutex, in an operation: sets the session's bound when it is not
    // set so; throws dberror when the statement fails.
    void setWaitBoundLocked(QSqlQuery& query, int ms);
    // Under dbMutex: opens the connection and finds its socket. The checker
    // and an operator's action that found the connection dead call it.
    bool openLocked(QString* error);
    // Under dbMutex, for an operator's action: the connection is asked a
    // light statement first and, when it no longer answers, opened again.
    // False when it cannot be opened (then marked failed).
    bool ensureAnsweringLocked();
    // The watch on the running statement (statementSince): begun after
    // the statement lock is taken, ended before it is released. An
    // operator's change on the GUI thread is given up at its deadline.
    void beginWatchLocked(const Frame& frame, qint64 deadline = 0);
    void endWatchLocked();
    // A statement of the watched operation starts: its stall bound counts
    // from now, longer by a millisecond per bound value (a large write keeps
    // a working server busy for a while). Static for the statement helpers;
    // acts on the connection whose operation runs.
    static void statementStarts(int boundValues = 0);
    void watchdogLoop();

    // The error-log cursor's statements; false when they failed (*passing:
    // for a reason that passes).
    bool storeHistoryCursor(int compId, unsigned value, bool* passing);
    EventWrite oneEventWrite(int type, const EventStation* station, int parameter, int* stateId);
    EventWrite eventSetWrite(int type, const EventStation& station, const std::set<int>& parameters,
                             int* stateId);
    QVector<SqlStatement> writeStatements(const EventWrite& w);
    QVector<SqlStatement> eventRows(const EventWrite& w, int stateId, int alarmSnapshotId) const;
    SnapshotText snapshotText(const EventStation& station, const std::set<int>& codes,
                              int stateId) const;
    QVector<SqlStatement> errorLogRows(const EventStation& station, const sResponse& entries,
                                       const QDateTime& now) const;
    void takeAlarmSnapshotId(EventWrite& w);
    // The id of a write as stored: a place holder becomes a new id above the
    // stored ones (the same for every write that shares it).
    int resolveStateId(int id);
    static const char* whatOf(const EventWrite& w);

    QThread* guiThread = nullptr;
    // The running operation's watch: when its current statement began
    // (steady ms, 0: none), how long it may go without an answer, and
    // whether the watchdog broke its connection.
    std::atomic<qint64> statementSince{0};
    std::atomic<int> statementStallMs{0};
    std::atomic<int> statementAllowanceMs{0}; // of the current statement's size
    std::atomic<qint64> statementDeadline{0}; // steady ms; 0: none
    std::atomic<bool> watchdogBroke{false};
    static std::atomic<TDBConnection*> watchedConnection;
    // The socket of the open connection (none for SQLite, or when it could
    // not be told apart from others opened at the same moment).
    std::atomic<int> socketFd{-1};
    std::atomic<quint64> socketInode{0};
    // When a statement was last answered (steady ms).
    std::atomic<qint64> lastAnswerMs{0};
    int sessionWaitMs = -1; // under dbMutex; -1: the backend's own
    std::thread watchdog;
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool watchdogStop = false; // under watchdogMutex
    // The queue of event writes and its writer.
    friend class EventWriter;
    std::unique_ptr<EventWriter> writer;
    // The writer's words on events dropped beyond its bound.
    void tellDropped(int dropped);
    // A write was refused for a passing reason, and none has gone through
    // since.
    std::atomic<bool> writesRefused{false};
    // That reason was the database's refusal (a conflict, busy, full), not
    // a wait that ran out (a lock held by another session).
    std::atomic<bool> writesRefusedByAnswer{false};
    // The state ids handed out before the counter was first loaded, and the
    // ids they became (0 until their first write is built); under
    // stateIdMutex. The first load keeps the counter above them, so that no
    // later id equals one.
    std::map<int, int> provisionalStateIds;
    // Under dbMutex: marks the database failed and closes the connection.
    void markFailedLocked();
    // What the operator is told of a failed operation.
    struct Failure
    {
        enum Tell
        {
            Nothing, // already told, or silent
            Outage,  // the connection no longer answers
            Statement,
            NotDone // an operator's action that found the database away
        } tell = Nothing;
        Refusal why = Refusal::Away; // NotDone
        const char* what = nullptr;
        bool stores = false; // Frame::stores
        // Outage: the connection is open again after the database did not
        // answer for this long (0: it is still away).
        qint64 lastedMs = 0;
        QString reason; // the driver's
    };
    // Under dbMutex, after a statement of the operation failed: ends any
    // transaction the failure left open on the server, then, for a reported
    // operation, marks the database failed and closes the connection unless
    // the failure is the statement's own; says what the operator is to be
    // told (an outage once, a statement's own failure once per cause until
    // it has stopped, an operator's action every time).
    // failedSince: when the failed statement began (steady ms), read before
    // a rollback starts a statement of its own.
    Failure statementFailedLocked(const Frame& frame, dberror kind, qint64 failedSince);
    // Emits error() with its text.
    void tellFailure(const Failure& failure);
    // Under dbMutex: whether the open connection still runs a statement.
    bool connectionAnswersLocked();
    // Under dbMutex: a statement succeeded. On a reopened connection this
    // ends the outage that led to the reopen, and what was told before it
    // is told again when it happens again.
    void statementSucceededLocked()
    {
        lastAnswerMs = steadyNowMs();
        if (reopenUnconfirmed.load(std::memory_order_relaxed)) {
            reopenUnconfirmed = false;
            outageReported = false;
            toldCauses.clear();
        }
    }
    // An operator's action found the database away (stopped or failed):
    // tells the operator that it was not done and returns true, unless it
    // is a change that carries on without a database the operator chose to
    // run without (Frame::stores). Not under dbMutex.
    bool refusedOffline(const Frame& frame, Refusal why = Refusal::Away);
    // The frame of the reads of event dates, which share what they tell.
    static Frame eventDatesFrame();
    // Reloads stateIdCounter, the statements watched, with the new
    // session's lock bound; a failure closes the connection, is told at the
    // first open and, after a reopen, left to the checker's outage rule.
    bool reloadStateIdCounter(bool reopened);
    // After a successful open (by the checker, in its thread: reopened): the
    // dialect, the counter, the flags.
    bool connectionRestored(bool reopened);
    // The checker's thread after each attempt to open the connection (begun
    // at startedMs): takes a new connection into use, tells a lasting outage
    // and answers the actions waiting for the attempt.
    void afterOpenAttempt(bool opened, qint64 startedMs);
    // Under dbMutex: the connection was lost. Told by the checker, not at
    // once: a session that is opened again at the first try, after a short
    // silence, is no news (see afterOpenAttempt).
    void noteOutageLocked(qint64 since, bool noAnswer);
    // An outage is told when the checker's attempt to open the connection
    // again fails, or once the connection is open again when the database
    // had not answered for this long.
    static constexpr int outageBoxMs = 5000;
    // An attempt that failed after this long had no answer (a login or lock
    // time-out), as opposed to a refusal.
    static constexpr int openNoAnswerMs = 2000;
    struct PendingOutage
    {
        bool pending = false;
        bool noAnswer = false; // the watchdog gave the connection up
        qint64 since = 0;      // steady ms: the last answer
    };
    std::mutex outageMutex;
    PendingOutage outage; // under outageMutex
    // The actions' requests to open the connection and the checker's
    // answers: the last request that an ended attempt served, and whether
    // that attempt had no answer. Under reopenMutex.
    std::mutex reopenMutex;
    std::condition_variable reopenDone;
    quint64 reopenAsked = 0;
    quint64 reopenAnswered = 0;
    quint64 reopenServing = 0; // the checker's current attempt
    bool reopenNoAnswer = false;

    // At the close a statement is given up after this long without an
    // answer (and its size's allowance): the closing write ends there.
    static constexpr int closingStallMs = 5000;
    // The close's time: the closing write ends this long after the close
    // began, and a statement still under way then (the writer's, begun
    // before the close with its long bound) has its connection given up.
    static constexpr int closingMs = 5000;
    // The destructor has begun: the checker's writing stops for the closing
    // write, which the GUI thread may wait for.
    std::atomic<bool> closing{false};
    std::atomic<qint64> closeDeadline{0}; // steady ms; 0: not closing
    bool closeTimeOver() const
    {
        const qint64 until = closeDeadline.load();
        return until != 0 && steadyNowMs() >= until;
    }
    // One kept write, by the writer; a write whose earlier COMMIT had no
    // answer is first looked up (transactionId).
    WriteAttempt attemptWrite(const EventWrite& w);
    // Whether the transaction was committed: 1 yes, 0 no, -1 not known yet
    // (still running on the server, or the question failed). PostgreSQL.
    int committedTransaction(qint64 id);
    // Operators' changes whose COMMIT had no answer, looked up by the
    // checker once the connection answers again (settleUnknownActions).
    struct UnknownAction
    {
        const char* what;
        int station; // Frame::station
        qint64 transactionId;
    };
    mutable std::mutex unknownMutex;
    std::vector<UnknownAction> unknownActions; // under unknownMutex
    // Tells the operator that the outcome is not known yet, and keeps it.
    void actionOutcomeUnknown(const char* what, int station, qint64 transactionId);
    // Tells the operator what became of each change whose outcome is now
    // known: done (the views read again) or not done.
    void settleUnknownActions();
    int backgroundStall = backgroundStallMs;
    // The writer thread (the checker's), whose own writes never wait.
    QThread* writerThread = nullptr;
    QThread checkerThread;
    CConnectionCheckerWorker* checker = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<bool> dbFailed{true};
    // The connection was usable once: what is left unwritten at the close
    // was owed to the database. A console that never opened it owes it
    // nothing (its session's start and end included).
    std::atomic<bool> everUsable{false};
    bool checkerStarted = false;
    bool stateIdsLoaded = false; // under stateIdMutex
    // The operator was told of the current outage; cleared when a statement
    // succeeds on the reopened connection.
    std::atomic<bool> outageReported{false};
    // The causes of statements that failed by themselves on a connection
    // that still answers, of which the operator was told; a cause leaves
    // after causeQuietMs without a failure of it, all of them when a reopen
    // is confirmed. Under dbMutex.
    struct Cause
    {
        const char* what;
        dberror kind;
        QString reason;     // the first line, its numbers left out (causeReason)
        qint64 lastFailure; // causeClock()
    };
    // What identifies a cause in the driver's reason: its first line, with
    // every run of digits made one '#', so that a reason which names the
    // row (an id, a value) is one cause for all rows.
    static QString causeReason(const QString& reason);
    std::vector<Cause> toldCauses;
    // Beyond this many told causes, in all and of one operation, further
    // ones only go to the trace, so that reasons which differ from one
    // statement to the next cannot open one box after another; such a
    // failure keeps its operation's causes from ageing out.
    static constexpr std::size_t maxToldCauses = 16;
    static constexpr std::ptrdiff_t maxCausesPerOperation = 3;
    // A told cause is told again once it has not failed for this long, or
    // after a confirmed reopen. A success of its operation does not end it:
    // the same operation goes on succeeding for other rows (another
    // station's events) while the cause lasts for its own.
    static constexpr qint64 causeQuietMs = 10 * 60 * 1000;
    // The driver's reason of the last failed statement, its native code and
    // its SQLSTATE (ODBC only). Under dbMutex.
    static QString failureReason;
    static QString failureCode;
    static QString failureState;
    // The checker reopened the connection and no statement has succeeded on
    // it since.
    std::atomic<bool> reopenUnconfirmed{false};
    std::atomic<const SqlDialect*> currentDialect{nullptr};
    const SqlDialect* textDialectOverride = nullptr;
    const SqlDialect& textDialect() const;
    QString openError;
};

template <typename T, typename Body>
T TDBConnection::runOperation(const Frame& frame, T offline, T failure, Body&& body)
{
    std::optional<T> result;
    auto run = [&](QSqlQuery& query) { result.emplace(body(query)); };
    using Run = decltype(run);
    const FrameBody call = [](void* context, QSqlQuery& query) {
        (*static_cast<Run*>(context))(query);
    };
    switch (runFrame(frame, call, &run)) {
    case FrameEnd::Done:
        return std::move(*result);
    case FrameEnd::Offline:
        return offline;
    case FrameEnd::Failed:
        break;
    }
    return failure;
}
