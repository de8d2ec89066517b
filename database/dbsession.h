#pragma once

#include "database/dbfailure.h"
#include "database/dbframe.h"
#include "database/dbwaits.h"
#include "database/sqldialect.h"
#include "database/statementwatch.h"
#include "util/databasesettings.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

class CConnectionCheckerWorker;
class StateIds;
class TDBConnection;

// The statement lock: every statement of the console runs under it, with its
// transaction calls and the reading of its rows. Not recursive.
extern QMutex dbMutex;

// The console's session with the database: the one connection through which
// every statement runs, the checker thread that opens it whenever it is
// closed, the watch on its statements, the flags that switch database work
// off, and the frame that every operation follows (guard, statement lock,
// transaction, error model, refusals, offline and failure values). Failures
// are told through TDBConnection's error().
class DbSession : public DbWaits
{
public:
    DbSession(TDBConnection& owner, const DatabaseSettings& settings, StateIds& stateIds);
    ~DbSession();

    // What the frame asks of the event side, set once before use: for an
    // operator's action on a station, whether none of its kept events is
    // left, waiting at most until deadline (steady ms); and an operator's
    // change whose COMMIT had no answer, to be looked up later.
    using KeptWait = std::function<bool(int station, qint64 deadline)>;
    using OutcomeUnknown = std::function<void(const char* what, int station, qint64 transaction)>;
    void setEventHooks(KeptWait keptWait, OutcomeUnknown outcomeUnknown);
    // Starts the watchdog, for a connection over the network only; after
    // the checker's thread.
    void startWatchdogIfNeeded();
    // The operator was told of the current outage (or of what it did to
    // a change), so that the outage is not told again.
    void outageTold() { outageReported = true; }

    // TDBConnection::open and TDBConnection::stop.
    bool open();
    void stop();
    bool isStopped() const { return stopped; }
    bool isFailed() const { return dbFailed; }
    bool usable() const { return !stopped && !dbFailed; }
    QString lastOpenError() const;
    // Under dbMutex, or in the checker's thread.
    bool isOpen() const { return db.isOpen(); }
    QSqlDatabase& connection() { return db; }

    // The dialect of the open backend; null before the first successful open.
    const SqlDialect* dialect() const { return currentDialect.load(); }
    // The dialect whose texts the operations build: the open backend's, the
    // one set for tests, or SQL Server's before the first open.
    const SqlDialect& textDialect() const;
    void setTextDialect(const SqlDialect* dialect) { textDialectOverride = dialect; }

    // Opens a connection and checks that its backend is one we speak; closes it
    // again otherwise. The caller holds dbMutex.
    static bool openConnection(QSqlDatabase& db, QString* error);

    // The highest value of a column, 0 for an empty table. Throws dberror
    // (dbInsertFailed) when the statement fails or gives no row; reports nothing.
    int selectMax(const QString& table, const QString& column, bool lockDb);
    // Under dbMutex, in a transaction: its id on PostgreSQL (0 elsewhere).
    // Throws dberror when the statement fails.
    qint64 transactionIdLocked(QSqlQuery& query);

    // See TDBConnection.
    bool databaseSilent() const;
    void probeIfIdle();
    bool guiThreadMustNotWait() const;
    void setBackgroundStallForTests(int ms) { backgroundStall = ms; }

    // What the writer reads: a write was refused for a passing reason and
    // none has gone through since; the close has begun, its time is over;
    // whether this thread is the writer's (the checker's).
    bool writesAreRefused() const { return writesRefused.load(); }
    bool isClosing() const { return closing.load(); }
    bool closeTimeOver() const { return watch.closeTimeOver(); }
    bool onWriterThread() const { return QThread::currentThread() == writerThread; }
    // Ends the checker's current pause.
    void wakeChecker();

    // The checker: its worker and thread, wired by TDBConnection.
    CConnectionCheckerWorker* checker() const { return checkerWorker; }
    QThread& checkerThread() { return checkerLoop; }
    // Whether the checker loop was started (the first open).
    bool checkerRunning() const { return checkerStarted; }

    // The close, in this order: the checker's own writing stops and the
    // close's time begins; the checker ends (its closing write among it);
    // the watchdog ends; the connection is dropped from Qt's list.
    void beginClose();
    void endChecker();
    void endWatchdog() { watch.stopWatchdog(); }
    void removeConnection();

    static qint64 steadyNowMs();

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
    // ToldCauses); an operator's action is told every time, and one that
    // finds the database away gives `failure` (see
    // OperationFrame::operatorAction).
    template <typename T, typename Body>
    T runOperation(const OperationFrame& frame, T offline, T failure, Body&& body);
    FrameEnd runFrame(const OperationFrame& frame, FrameBody body, void* context);

private:
    using Frame = OperationFrame;
    bool onGuiThread() const { return QThread::currentThread() == guiThread; }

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
    // Under dbMutex: the statement watch for an operation; an operator's
    // change on the GUI thread is given up at its deadline.
    void beginWatchLocked(const Frame& frame, qint64 deadline = 0);
    // Under dbMutex: marks the database failed and closes the connection.
    void markFailedLocked();
    // Under dbMutex, after a statement of the operation failed: ends any
    // transaction the failure left open on the server, then, for a reported
    // operation, marks the database failed and closes the connection unless
    // the failure is the statement's own; says what the operator is to be
    // told (an outage once, a statement's own failure once per cause until
    // it has stopped, an operator's action every time).
    // failedSince: when the failed statement began (steady ms), read before
    // a rollback starts a statement of its own.
    DbFailure statementFailedLocked(const Frame& frame, dberror kind, qint64 failedSince);
    // Under dbMutex: whether the open connection still runs a statement.
    bool connectionAnswersLocked();
    // Under dbMutex: a statement succeeded. On a reopened connection this
    // ends the outage that led to the reopen, and what was told before it
    // is told again when it happens again.
    void statementSucceededLocked();
    // An operator's action found the database away (stopped or failed):
    // tells the operator that it was not done and returns true, unless it
    // is a change that carries on without a database the operator chose to
    // run without (OperationFrame::stores). Not under dbMutex.
    bool refusedOffline(const Frame& frame, Refusal why = Refusal::Away);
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

    TDBConnection& owner;
    StateIds& stateIds;
    KeptWait keptWrittenFor;
    OutcomeUnknown actionOutcomeUnknown;
    QSqlDatabase db;
    QThread* guiThread = nullptr;
    // The writer thread (the checker's), whose own writes never wait.
    QThread* writerThread = nullptr;
    QThread checkerLoop;
    CConnectionCheckerWorker* checkerWorker = nullptr;
    StatementWatch watch;
    bool startWatchdog = false; // a connection over the network
    std::atomic<bool> stopped{false};
    std::atomic<bool> dbFailed{true};
    bool checkerStarted = false;
    QString openError;
    std::atomic<const SqlDialect*> currentDialect{nullptr};
    const SqlDialect* textDialectOverride = nullptr;
    int backgroundStall = backgroundStallMs;
    // When a statement was last answered (steady ms).
    std::atomic<qint64> lastAnswerMs{0};
    int sessionWaitMs = -1; // under dbMutex; -1: the backend's own
    // A write was refused for a passing reason, and none has gone through
    // since; that reason was the database's refusal (a conflict, busy, full),
    // not a wait that ran out (a lock held by another session).
    std::atomic<bool> writesRefused{false};
    std::atomic<bool> writesRefusedByAnswer{false};
    // The operator was told of the current outage; cleared when a statement
    // succeeds on the reopened connection.
    std::atomic<bool> outageReported{false};
    // The checker reopened the connection and no statement has succeeded on
    // it since.
    std::atomic<bool> reopenUnconfirmed{false};
    ToldCauses toldCauses; // under dbMutex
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
    // The destructor has begun: the checker's writing stops for the closing
    // write, which the GUI thread may wait for.
    std::atomic<bool> closing{false};
};

template <typename T, typename Body>
T DbSession::runOperation(const OperationFrame& frame, T offline, T failure, Body&& body)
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
