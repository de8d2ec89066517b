#pragma once

#include "connection/sresponse.h"
#include "database/eventlogfilter.h"
#include "database/eventrepeatfilter.h"
#include "database/sqldialect.h"
#include "database/sreportrecord.h"
#include "util/databasesettings.h"

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <optional>
#include <set>
#include <vector>

class CConnectionCheckerWorker;
class TConnection;
struct sEventRecord;

// How a station's event is dated. What a poll's answers bring (the batch's
// own event, the alarms and resets it found) is dated by that poll. Everything
// else (a connection, a refused login, a disconnection, an operator's action,
// an answer outside the poll count) is dated when it is written, even when it
// carries a snapshot. An answer's own event time wins over both.
enum class EventDating
{
    Now,
    ByLastPoll,
};

// What the event writers take from a station, copied once per write.
struct EventStation
{
    int computerId = 0;
    QString name;
    TQueryResponses parameters;
    // "dd.MM.yyyy hh:mm:ss": the poll that dates an event with a snapshot.
    // Empty before the first poll ended, and for an event dated when written.
    QString lastPollTimeText;
    // Set: when the event happened, as its caller knows it (a connection
    // dated by its login); wins over the poll and the clock. An answer's own
    // event time still wins over it.
    QDateTime when;

    static EventStation of(const TConnection& station, EventDating dating);
};

// The date of a station's event where its parameter's answer gives none: the
// poll of pollTimeText for an event with a snapshot (stateId not 0), else now.
// The writers and the live view share it.
QDateTime defaultEventDate(const QString& pollTimeText, int stateId);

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
    // The next state id: stateIdCounter plus one, under stateIdMutex.
    int nextStateId();

    QString batchBegin() const;
    QString batchEnd() const;
    // The template with its placeholders expanded in the open backend's form.
    SqlStatement boundQueryText(QLatin1String templ,
                                std::initializer_list<NamedValue> values) const;

    // --- event writing ---------------------------------------------------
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
    // Takes the next state id and builds the snapshot of the station's present
    // parameters with items; an empty code set means all of them.
    SnapshotText stateSnapshotText(const EventStation& station, const std::set<int>& codes);
    // The event rows of the numbers, preceded by the volume or camera snapshot
    // of an alarm and followed by the alarm-state updates of types 5 and 6.
    QVector<SqlStatement> eventInsertText(int type, const EventStation* station,
                                          const std::set<int>& parameters, int stateId);

    // The batches that the writers send, before the dialect composes them; they
    // take state ids like the writers (the repeat filter is not asked).
    QVector<SqlStatement> logEventBatch(int type, const EventStation* station, int parameter,
                                        int* stateId);
    QVector<SqlStatement> logEventsBatch(int type, const EventStation& station,
                                         const std::set<int>& parameters, int* stateId);
    QVector<SqlStatement> errorLogBatch(const EventStation& station,
                                        const sResponse& entries) const;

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
    // station holds its new comp_id. True when stored or when offline.
    bool saveComputer(TConnection* station);
    // Stores a station's history cursor (argument 0 of the error-log request).
    void setComputerParameter(int comp_id, unsigned value);
    // Deletes a station with its events, snapshots, arguments and alarm rows
    // in one transaction. True when deleted or when offline.
    bool deleteComputer(TConnection* station);
    // The comp_id of the stored station with this host and port, 0 for none;
    // its name into *name when given. Fails silently with 0.
    int findComputer(const QString& host, quint64 port, QString* name);
    // Whether the stored monitoring flag of a station is 1. No offline guard.
    bool compConfigured(int comp_id);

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
    // active alarm row of it into confirmed. True when done or when offline.
    bool confirmComputerAlarms(int comp_id);
    // Confirms one event and, when it lies in its parameter's current alarm
    // episode, the whole episode. False when the event no longer exists.
    bool confirmEvent(int event_id);
    // Whether the newest event of the station's parameter is an alarm. Silent.
    bool isLastEventAlarm(int comp_id, int code);
    // One second after the station's newest event; a year ago without one.
    QDateTime lastEventDate(int comp_id);
    // One second after the station's newest error-log entry; 7 days ago
    // without one.
    QDateTime lastErrorLogDate(int comp_id);
    // The date of the oldest event of the log; now without one.
    QDateTime oldestEventDate();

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
    // False when offline or when a statement failed; the records of the
    // stations computed before a failure stay in out.
    bool loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                    const QDateTime& to, std::vector<sReportRecord>& out);

signals:
    void error(QString text);
    void startDbConnection(QString);

protected:
    // How an operation treats a failed statement.
    struct Frame
    {
        bool reported = true;     // false: silent, the failure value only
        bool transaction = false; // a driver transaction, when the driver has them
        bool guarded = true;      // false: runs whatever the flags say
        // What the operation does, as the operator is told of its failure (a
        // key of this class's translations); also what its failures are told
        // by: a success of the operation lets them be told again.
        const char* what = nullptr;
        // Started by the operator (a report, a confirmation, saving or deleting
        // a station): its failure is told every time.
        bool operatorAction = false;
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
    // statement and the driver's reason) until the operation has succeeded
    // again; an operator's action is told every time.
    template <typename T, typename Body>
    T runOperation(const Frame& frame, T offline, T failure, Body&& body);

    // Statement helpers for operation bodies: run, or throw kind.
    // Under dbMutex: logs a failed statement, keeps the driver's reason for
    // the operation's report and throws kind.
    [[noreturn]] static void statementFailed(const QSqlError& error, dberror kind);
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
    // form, run once under the statement lock, all or nothing. *written is false
    // when nothing was written (offline or failed). what: Frame::what.
    std::vector<int> writeBatch(const QVector<SqlStatement>& parts, const char* what,
                                bool* written);

    QSqlDatabase db;

private:
    void initCheckerThread();
    bool usable() const { return !stopped && !dbFailed; }
    // Under dbMutex: marks the database failed and closes the connection.
    void markFailedLocked();
    // What the operator is told of a failed operation.
    struct Failure
    {
        enum Tell
        {
            Nothing, // already told, or silent
            Outage,  // the connection no longer answers
            Statement
        } tell = Nothing;
        const char* what = nullptr;
        QString reason; // the driver's
    };
    // Under dbMutex, after a statement of the operation failed: ends any
    // transaction the failure left open on the server, then, for a reported
    // operation, marks the database failed and closes the connection unless
    // the failure is the statement's own; says what the operator is to be
    // told (an outage once, a statement's own failure once per cause until
    // the operation succeeds again, an operator's action every time).
    Failure statementFailedLocked(const Frame& frame, dberror kind);
    // Emits error() with its text.
    void tellFailure(const Failure& failure);
    // Under dbMutex: whether the open connection still runs a statement.
    bool connectionAnswersLocked();
    // Under dbMutex: a statement succeeded. On a reopened connection this
    // ends the outage that led to the reopen, and what was told before it
    // is told again when it happens again.
    void statementSucceededLocked()
    {
        if (reopenUnconfirmed.load(std::memory_order_relaxed)) {
            reopenUnconfirmed = false;
            outageReported = false;
            toldCauses.clear();
        }
    }
    // Under dbMutex: the operation succeeded; its failures are told again.
    void operationSucceededLocked(const Frame& frame);
    // The frame of the reads of event dates, which share what they tell.
    static Frame eventDatesFrame();
    // Reloads stateIdCounter; a failure is handled like a failed statement.
    bool reloadStateIdCounter();
    // After a successful open (by the checker: reopened): the dialect, the
    // counter, the flags.
    bool connectionRestored(bool reopened);

    QThread checkerThread;
    CConnectionCheckerWorker* checker = nullptr;
    std::atomic<bool> stopped{false};
    std::atomic<bool> dbFailed{true};
    bool checkerStarted = false;
    bool stateIdsLoaded = false; // under stateIdMutex
    // The operator was told of the current outage; cleared when a statement
    // succeeds on the reopened connection.
    std::atomic<bool> outageReported{false};
    // The causes of statements that failed by themselves on a connection
    // that still answers, of which the operator was told; a cause leaves when
    // its operation succeeds, all of them when a reopen is confirmed. Under
    // dbMutex.
    struct Cause
    {
        const char* what;
        dberror kind;
        QString reason;
    };
    std::vector<Cause> toldCauses;
    // Beyond this many told causes, in all and of one operation, further
    // ones only go to the trace until the operation succeeds, so that reasons
    // which differ from one statement to the next cannot open one box after
    // another.
    static constexpr std::size_t maxToldCauses = 16;
    static constexpr std::ptrdiff_t maxCausesPerOperation = 3;
    // The driver's reason of the last failed statement. Under dbMutex.
    static QString failureReason;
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
    if (frame.guarded && !usable())
        return offline;
    QMutexLocker lock(&dbMutex);
    // Another thread's statement may have failed while this one waited.
    if (frame.guarded && !usable())
        return offline;
    failureReason.clear();
    std::optional<T> result;
    dberror failedKind = dbSelectFailed;
    {
        // Made, run and destroyed under the statement lock, so that no cursor
        // of it is still open when another thread's statement runs or the
        // connection is closed.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        bool inTransaction = false;
        try {
            if (frame.transaction && db.driver()->hasFeature(QSqlDriver::Transactions)) {
                if (!db.transaction())
                    statementFailed(db.lastError(), dbSelectFailed);
                inTransaction = true;
            }
            T value = body(query);
            if (inTransaction) {
                inTransaction = false;
                if (!db.commit()) {
                    const QSqlError why = db.lastError();
                    db.rollback();
                    statementFailed(why, dbInsertFailed);
                }
            }
            result.emplace(std::move(value));
        } catch (dberror kind) {
            failedKind = kind;
            query.clear();
            if (inTransaction)
                db.rollback();
        }
    }
    if (result) {
        statementSucceededLocked();
        operationSucceededLocked(frame);
        return std::move(*result);
    }
    const Failure told = statementFailedLocked(frame, failedKind);
    lock.unlock();
    if (told.tell != Failure::Nothing)
        tellFailure(told);
    return failure;
}
