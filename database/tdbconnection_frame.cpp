// The frame of every database operation of the console: the guard, the
// statement lock, the watch on the statement, the transaction and the error
// model (see TDBConnection::runOperation).
#include "database/tdbconnection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

TDBConnection::FrameEnd TDBConnection::runFrame(const Frame& frame, FrameBody body, void* context)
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
        Refusal why = watchdogBroke ? Refusal::NoAnswer : Refusal::Away;
        endWatchLocked();
        lock.unlock();
        if (why == Refusal::Away && !reopened) {
            why = reopenForAction(deadline);
            if (why == Refusal::None)
                why = refusalNow(frame);
        }
        if (why != Refusal::None)
            return refusedOffline(frame, why) ? FrameEnd::Failed : FrameEnd::Offline;
    }
    failureReason.clear();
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
                statementStarts();
                const SqlDialect* open = dialect();
                if (open && !frame.reads && !open->beginWriteText().isEmpty()) {
                    exec(query, open->beginWriteText(), dbSelectFailed);
                    query.finish();
                } else if (!db.transaction()) {
                    statementFailed(db.lastError(), dbSelectFailed);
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
                statementStarts();
                if (!db.commit()) {
                    const QSqlError why = db.lastError();
                    const QString state = connectionState(db);
                    commitFailed = true;
                    if (frame.commitFailed)
                        *frame.commitFailed = true;
                    db.rollback();
                    statementFailed(why, dbInsertFailed, state);
                }
            }
            result = true;
        } catch (dberror kind) {
            failedKind = kind;
            // The last moment the database may have answered: the rollback
            // below is a statement of its own.
            failedSince = statementSince.load();
            query.clear();
            if (inTransaction) {
                statementStarts();
                db.rollback();
            }
        }
    }
    if (result) {
        endWatchLocked();
        statementSucceededLocked();
        if (frame.passingFailure)
            writesRefused = false; // a write went through
        return FrameEnd::Done;
    }
    const Failure told = statementFailedLocked(frame, failedKind, failedSince);
    endWatchLocked();
    lock.unlock();
    // The COMMIT of an operator's change had no answer: the server may still
    // commit it. The operator hears so, and what it was once it is known.
    if (commitFailed && actionTransaction != 0 && isFailed()) {
        if (frame.outcomeUnknown)
            *frame.outcomeUnknown = true;
        actionOutcomeUnknown(frame.what, frame.station, actionTransaction);
        return FrameEnd::Failed;
    }
    if (told.tell != Failure::Nothing)
        tellFailure(told);
    return FrameEnd::Failed;
}
