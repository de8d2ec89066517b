// The frame of every database operation of the console: the guard, the
// statement lock, the watch on the statement, the transaction and the error
// model (see DbSession::runOperation); and how long it waits on the
// database: the bounds of the GUI thread's waits, the sessions' bound on
// other sessions' locks, and the look at the connection before an
// operator's action.
#include "database/cconnectioncheckerworker.h"
#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/logging.h"
#include "database/tdbconnection.h"
#include "util/socketwatch.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

FrameEnd DbSession::runFrame(const Frame& frame, FrameBody body, void* context)
{
    // An operator's action is answered within actionWaitMs, whatever the
    // database does; the GUI thread's other operations within guiWaitMs.
    const qint64 deadline = steadyNowMs() + (frame.operatorAction ? actionWaitMs : guiWaitMs);
    if (frame.guarded) {
        Refusal why = refusalNow(frame);
        if (why == Refusal::None && frame.operatorAction && frame.station != 0 &&
            !keptWrittenFor(frame.station, deadline))
            why = keptEventsRefusal();
        // A database found away is opened once more for an operator's action
        // before it is refused: the server may be back before the checker's
        // next round. The checker opens it; the action waits until deadline.
        if (why == Refusal::Away && frame.operatorAction) {
            why = reopenForAction(deadline);
            if (why == Refusal::None)
                why = refusalNow(frame);
        }
        if (why != Refusal::None)
            return refusedOffline(frame, why) ? FrameEnd::Failed : FrameEnd::Offline;
    }
    std::unique_lock<QMutex> lock(dbMutex, std::defer_lock);
    for (bool reopened = false;; reopened = true) {
        if (const Refusal why = takeStatementLock(frame, deadline); why != Refusal::None)
            return refusedOffline(frame, why) ? FrameEnd::Failed : FrameEnd::Offline;
        lock = std::unique_lock<QMutex>(dbMutex, std::adopt_lock);
        // Another thread's statement may have failed, or a write been refused,
        // while this one waited.
        if (frame.guarded) {
            if (const Refusal why = refusalNow(frame); why != Refusal::None) {
                lock.unlock();
                return refusedOffline(frame, why) ? FrameEnd::Failed : FrameEnd::Offline;
            }
        }
        beginWatchLocked(frame, deadline);
        // An operator's action does not fail on a connection that the server
        // dropped while nobody used it: such a connection is closed, the
        // checker opens it again, and the action goes on once it is open,
        // within its deadline.
        if (!frame.guarded || !frame.operatorAction || !frame.probe || ensureAnsweringLocked())
            break;
        Refusal why = watch.broke() ? Refusal::NoAnswer : Refusal::Away;
        watch.end();
        lock.unlock();
        if (why == Refusal::Away && !reopened) {
            why = reopenForAction(deadline);
            if (why == Refusal::None)
                why = refusalNow(frame);
        }
        if (why != Refusal::None)
            return refusedOffline(frame, why) ? FrameEnd::Failed : FrameEnd::Offline;
    }
    dbstatement::lastFailure().reason.clear();
    bool result = false;
    dberror failedKind = dbSelectFailed;
    qint64 failedSince = 0;
    qint64 actionTransaction = 0;
    bool commitFailed = false;
    {
        // Made, run and destroyed under the statement lock, so that no cursor
        // of it is still open when another thread's statement runs or the
        // connection is closed.
        QSqlQuery query(db);
        query.setForwardOnly(true);
        bool inTransaction = false;
        try {
            setWaitBoundLocked(query, waitBoundFor(frame, deadline));
            if (frame.transaction && db.driver()->hasFeature(QSqlDriver::Transactions)) {
                StatementWatch::statementStarts();
                const SqlDialect* open = dialect();
                if (open && !frame.reads && !open->beginWriteText().isEmpty()) {
                    dbstatement::exec(query, open->beginWriteText(), dbSelectFailed);
                    query.finish();
                } else if (!db.transaction()) {
                    dbstatement::failed(db.lastError(), dbSelectFailed);
                }
                inTransaction = true;
                // An operator's change whose COMMIT gets no answer is looked
                // up later by its transaction's id.
                if (frame.operatorAction && frame.stores)
                    actionTransaction = transactionIdLocked(query);
            }
            body(context, query);
            if (inTransaction) {
                inTransaction = false;
                StatementWatch::statementStarts();
                if (!db.commit()) {
                    const QSqlError why = db.lastError();
                    const QString state = dbstatement::connectionState(db);
                    commitFailed = true;
                    if (frame.commitFailed)
                        *frame.commitFailed = true;
                    db.rollback();
                    dbstatement::failed(why, dbInsertFailed, state);
                }
            }
            result = true;
        } catch (dberror kind) {
            failedKind = kind;
            // The last moment the database may have answered: the rollback
            // below is a statement of its own.
            failedSince = watch.since();
            query.clear();
            if (inTransaction) {
                StatementWatch::statementStarts();
                db.rollback();
            }
        }
    }
    if (result) {
        watch.end();
        statementSucceededLocked();
        if (frame.passingFailure)
            writesRefused = false; // a write went through
        return FrameEnd::Done;
    }
    const DbFailure told = statementFailedLocked(frame, failedKind, failedSince);
    watch.end();
    lock.unlock();
    // The COMMIT of an operator's change had no answer: the server may still
    // commit it. The operator hears so, and what it was once it is known.
    if (commitFailed && actionTransaction != 0 && isFailed()) {
        if (frame.outcomeUnknown)
            *frame.outcomeUnknown = true;
        actionOutcomeUnknown(frame.what, frame.station, actionTransaction);
        return FrameEnd::Failed;
    }
    if (told.tell != DbFailure::Nothing)
        tellFailure(owner, told);
    return FrameEnd::Failed;
}

Refusal DbSession::refusalNow(const Frame& frame) const
{
    if (!usable())
        return Refusal::Away;
    // An operator's action may wait for a statement under way, up to its own
    // bound; only refused writes refuse it at once, told by what refused
    // them.
    const bool noAnswer = frame.operatorAction
                              ? writesRefused.load() && !closing.load() && onGuiThread()
                              : guiThreadMustNotWait();
    if (!noAnswer)
        return Refusal::None;
    return frame.operatorAction && writesRefusedByAnswer.load() ? Refusal::Refused
                                                                : Refusal::NoAnswer;
}

Refusal DbSession::takeStatementLock(const Frame& frame, qint64 deadline)
{
    if (!frame.guarded || !onGuiThread()) {
        dbMutex.lock();
        return Refusal::None;
    }
    // Another thread may hold the lock while its statement waits for the
    // database; the GUI thread waits only up to its bound.
    while (!dbMutex.tryLock(20)) {
        if (const Refusal why = refusalNow(frame); why != Refusal::None)
            return why;
        if (steadyNowMs() >= deadline)
            return Refusal::NoAnswer;
    }
    return Refusal::None;
}

Refusal DbSession::reopenForAction(qint64 deadline)
{
    if (stopped || !checkerStarted)
        return Refusal::Away;
    if (usable())
        return Refusal::None;
    // The checker opens the connection, takes it into use and answers; an
    // attempt of its that began before this request does not answer it.
    std::unique_lock<std::mutex> lock(reopenMutex);
    const quint64 asked = ++reopenAsked;
    lock.unlock();
    checkerWorker->wake();
    lock.lock();
    while (reopenAnswered < asked && !usable()) {
        const qint64 left = deadline - steadyNowMs();
        if (left <= 0)
            return Refusal::NoAnswer;
        reopenDone.wait_for(lock, std::chrono::milliseconds(std::min<qint64>(left, 50)));
    }
    if (usable())
        return Refusal::None;
    return reopenNoAnswer ? Refusal::NoAnswer : Refusal::Away;
}

Refusal DbSession::keptEventsRefusal() const
{
    if (!usable())
        return Refusal::Away;
    // The kept events wait on the database rather than being written: it
    // refuses writes (a lock), or a statement has had no answer for a while
    // (a stopped server process).
    const qint64 since = watch.since();
    if (writesRefused.load() && writesRefusedByAnswer.load())
        return Refusal::Refused;
    if (writesRefused.load() || (since != 0 && steadyNowMs() - since > guiStallMs))
        return Refusal::NoAnswer;
    return Refusal::KeptEvents;
}

int DbSession::waitBoundFor(const Frame& frame, qint64 deadline) const
{
    if (!onGuiThread() || closing.load())
        return backgroundWaitMs;
    if (!frame.operatorAction)
        return guiWaitMs;
    // What is left of the action's time, less a moment for its answer, in
    // steps of 100 ms so that a bound once set is seldom set again.
    const qint64 left = (deadline - steadyNowMs() - 200) / 100 * 100;
    return int(std::clamp<qint64>(left, 100, actionWaitMs - 1000));
}

void DbSession::setWaitBoundLocked(QSqlQuery& query, int ms)
{
    // In the open backend's own words, whatever texts are being checked.
    const SqlDialect* open = dialect();
    if (ms == sessionWaitMs || !db.isOpen() || !open)
        return;
    dbstatement::exec(query, open->waitBoundText(ms), dbSelectFailed);
    query.finish();
    sessionWaitMs = ms;
}

bool DbSession::guiThreadMustNotWait() const
{
    // At the close the kept events are worth the wait of a few seconds.
    return (writesRefused.load() || databaseSilent()) && !closing.load() && onGuiThread();
}

bool DbSession::databaseSilent() const
{
    const qint64 since = watch.since();
    return since != 0 && steadyNowMs() - since > guiWaitMs;
}

bool DbSession::openLocked(QString* error)
{
    const std::map<int, std::uint64_t> before = socketwatch::openSockets();
    watch.setSocket(-1, 0);
    sessionWaitMs = -1;
    watch.clearBroke();
    if (!openConnection(db, error))
        return false;
    // openConnection set the new session's bound before anything else ran.
    sessionWaitMs = backgroundWaitMs;
    lastAnswerMs = steadyNowMs();
    const SqlDialect* dialect = SqlDialect::forDbmsType(db.driver()->dbmsType());
    if (db.driverName() == QLatin1String("QSQLITE") || !dialect)
        return true;
    // The connection's socket is the one its open added. Other threads may
    // have opened sockets meanwhile (stations): the port the server sees
    // tells them apart.
    const std::vector<socketwatch::SocketRef> added =
        socketwatch::newStreamSockets(before, socketwatch::openSockets());
    socketwatch::SocketRef chosen;
    if (added.size() == 1) {
        chosen = added.front();
    } else if (added.size() > 1 && !dialect->clientPortText().isEmpty()) {
        QSqlQuery query(db);
        if (query.exec(dialect->clientPortText()) && query.next() && !query.isNull(0)) {
            const int port = query.value(0).toInt();
            for (const socketwatch::SocketRef& s : added)
                if (socketwatch::localPort(s.fd) == port)
                    chosen = s;
        }
    }
    if (chosen.valid()) {
        watch.setSocket(chosen.fd, chosen.inode);
    } else {
        qCInfo(lcDatabase, "the socket of the database connection is not known (%d new)",
               int(added.size()));
    }
    return true;
}

bool DbSession::ensureAnsweringLocked()
{
    // One light statement per action, which the operator starts by hand:
    // the server may have dropped the connection a moment ago.
    if (connectionAnswersLocked())
        return true;
    // The server dropped the connection (a restart, say): it is closed,
    // and the checker opens a new one (reopenForAction), so that the action
    // is not refused while the server is up and its login does not run on
    // this thread.
    qCInfo(lcDatabase, "the database connection no longer answers; opening it again");
    markFailedLocked();
    return false;
}

void DbSession::probeIfIdle()
{
    // A local file is not dropped by a server.
    if (!usable() || !dialect() || dialect()->backend() == SqlDialect::SQLite ||
        steadyNowMs() - lastAnswerMs.load() < idleProbeMs)
        return;
    Frame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_CHECK_CONNECTION#");
    runOperation<bool>(frame, false, false, [&](QSqlQuery&) {
        selectMax(QStringLiteral("state_log"), QStringLiteral("state_id"), false);
        return true;
    });
}

void DbSession::beginWatchLocked(const Frame& frame, qint64 deadline)
{
    // An operator's change is given up at its deadline, whatever it waits
    // for; a report reads as long as its rows take, each statement under
    // the action's stall bound.
    const qint64 until =
        frame.operatorAction && frame.stores && deadline != 0 && onGuiThread() && !closing.load()
            ? deadline
            : 0;
    // At the close the kept events are written for as long as the server
    // answers; the writer, whom nothing waits for, gives up only a dead
    // connection.
    const int stall = closing.load()         ? closingStallMs
                      : !onGuiThread()       ? backgroundStall
                      : frame.operatorAction ? actionStallMs
                                             : guiStallMs;
    watch.begin(stall, until);
}
