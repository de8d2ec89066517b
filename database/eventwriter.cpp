// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots (EventQueue), and written when it
// takes writes again, before any newer one.
#include "database/eventwriter.h"

#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/eventstatements.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>

EventWriter::EventWriter(TDBConnection& connection, DbSession& session, EventStatements& statements)
    : connection(connection)
    , session(session)
    , statements(statements)
    , submitWait(TDBConnection::submitWaitMs)
{
}

bool EventWriter::writtenFor(int station, qint64 deadline)
{
    return writes.waitWhileKeptFor(
        station, deadline, [&] { return session.usable(); }, [&] { session.wakeChecker(); });
}

void EventWriter::writeAtClose()
{
    // While the server answers and the close's time lasts: a write that it
    // refuses for a while (a lock) is tried again.
    int left = keptEvents();
    while (session.usable() && left > 0 && !session.closeTimeOver()) {
        writeWhileTaken(true);
        const int now = keptEvents();
        if (now >= left && now > 0)
            QThread::msleep(50);
        left = now;
    }
    closedWritten = true;
}

void EventWriter::tellLeftAtClose()
{
    const EventQueue::Left left = writes.left();
    if (left.events == 0)
        return;
    const QByteArray from = left.first.toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray until = left.last.toString(Qt::ISODateWithMs).toLatin1();
    QByteArray text;
    if (left.events == 1)
        text = "1 event was not written to the database at the close, dated " + from;
    else
        text = QByteArray::number(left.events) +
               " events were not written to the database at the close, dated from " + from +
               " to " + until;
    if (left.unknown > 0 && left.events == 1)
        text += "; it may have been stored, as its COMMIT had no answer";
    else if (left.unknown == 1)
        text += "; 1 of them may have been stored, as its COMMIT had no answer";
    else if (left.unknown > 0)
        text += "; " + QByteArray::number(left.unknown) +
                " of them may have been stored, as their COMMIT had no answer";
    if (left.dropped > 0)
        text += "; " + QByteArray::number(left.dropped) +
                " of them dropped beyond the bound of the kept events, with no record in the "
                "log";
    if (left.held > 0)
        text += "; " + QByteArray::number(left.held) +
                " of them held for a station whose deletion's outcome was not known";
    qCWarning(lcDatabase, "%s", text.constData());
    std::fprintf(stderr, "Quorvane: %s\n", text.constData());
    std::fflush(stderr);
}

thread_local EventWriter::LastWrite EventWriter::lastWrite;

QDateTime EventWriter::lastRowDate(int compId, int parameter)
{
    if (lastWrite.compId != compId)
        return QDateTime();
    for (const auto& [p, date] : lastWrite.dates)
        if (p == parameter)
            return date;
    return QDateTime();
}

EventWriter::Outcome EventWriter::submit(EventWrite&& w, std::vector<int>* ids)
{
    if (session.isStopped())
        return Outcome::Lost;
    // A thread that handles the window or stations waits only for a database
    // that answers, and only a moment; the writer never waits for itself.
    const bool wait = session.usable() && session.dialect() && !session.writesAreRefused() &&
                      !session.databaseSilent() && !session.onWriterThread();
    const auto result = std::make_shared<WriteResult>();
    w.result = result;
    lastWrite.compId = w.station ? w.station->computerId : 0;
    const EventQueue::Admission admission = writes.admit(std::move(w), wait, &lastWrite.dates);
    if (!admission.kept) {
        lastWrite.dates.clear();
        return Outcome::Lost;
    }
    const bool waits = admission.nothingAhead;
    if (session.usable())
        session.wakeChecker();
    if (waits) {
        const auto until = std::chrono::steady_clock::now() + handOffSpin;
        while (!result->settled.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    const qint64 deadline = DbSession::steadyNowMs() + (waits ? submitWait : 0);
    switch (writes.awaitResult(*result, deadline, ids)) {
    case WriteResult::Written:
        return Outcome::Written;
    case WriteResult::Lost:
        return Outcome::Lost;
    case WriteResult::Pending:
    case WriteResult::Kept:
        break;
    }
    return Outcome::Kept;
}

void EventWriter::writeWhileTaken(bool atClose)
{
    bool wrote = false;
    for (;;) {
        if (!session.usable() || !session.dialect() || (!atClose && session.isClosing()) ||
            (atClose && session.closeTimeOver()))
            return;
        // A backlog is written in batches where the backend's batch carries
        // no transaction of its own (SQL Server's texts do).
        const int most = session.dialect()->backend() == SqlDialect::SqlServer ? 1 : batchRows;
        EventQueue::Next next = writes.takeNext(wrote, most);
        switch (next.kind) {
        case EventQueue::Next::Dropped:
            tellDropped(next.droppedCount);
            continue;
        case EventQueue::Next::Skipped:
            continue;
        case EventQueue::Next::None:
            if (next.viewsMayRead)
                emit connection.databaseBack();
            // A thread that hands in writes one after another hands in the
            // next in a moment.
            if (next.drained && wrote && !atClose) {
                const auto until = std::chrono::steady_clock::now() + handOffSpin;
                while (writes.sequence() == next.sequence &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                if (writes.sequence() != next.sequence)
                    continue;
            }
            return;
        case EventQueue::Next::Write:
            break;
        }
        std::vector<WriteAttempt> attempts;
        if (next.writes.size() == 1)
            attempts.push_back(attemptWrite(next.writes.front()));
        else
            attempts = attemptBatch(next.writes);
        bool keptAgain = false;
        for (std::size_t i = 0; i < attempts.size(); ++i) {
            const WriteAttempt& attempt = attempts[i];
            // Still refused, or its COMMIT had no answer: first in line for
            // the next attempt, which looks the transaction up first.
            if (!attempt.written && attempt.passing) {
                keptAgain = true;
                continue;
            }
            // Written, or refused for its own content (told, and dropped).
            if (!attempt.written && next.writes[i].shape == EventWrite::Dropped)
                tellDropRecordRefused(next.writes[i]);
        }
        writes.land(std::move(next.writes), std::move(attempts));
        if (keptAgain)
            return;
        wrote = true;
    }
}

std::vector<WriteAttempt> EventWriter::attemptBatch(std::vector<EventWrite>& batch)
{
    std::vector<WriteAttempt> attempts(batch.size());
    const auto all = [&](bool written, bool passing, qint64 transactionId) {
        for (WriteAttempt& a : attempts) {
            a.written = written;
            a.passing = passing;
            a.transactionId = transactionId;
        }
        return attempts;
    };
    // Its COMMIT had no answer: the batch's one transaction says for all.
    const qint64 earlier = batch.front().transactionId;
    if (earlier != 0) {
        switch (committedTransaction(earlier)) {
        case 1:
            qCInfo(lcDatabase, "a batch of writes whose commit had no answer was committed");
            return all(true, false, 0);
        case 0:
            qCInfo(lcDatabase, "a batch of writes whose commit had no answer was not committed");
            for (EventWrite& w : batch)
                w.transactionId = 0;
            break;
        default:
            return all(false, true, earlier);
        }
    }
    WriteAttempt attempt =
        writeBatch(statements.batchStatements(batch), whatOf(batch.front()), 0, 0, &batch);
    if (attempt.written) {
        // Each write's ids, in the order of the rows.
        std::size_t rows = 0;
        for (const EventWrite& w : batch)
            rows += w.shape == EventWrite::ErrorLog ? 0 : w.parameters.size();
        std::size_t next = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            attempts[i].written = true;
            if (attempt.ids.size() != rows || batch[i].shape == EventWrite::ErrorLog)
                continue;
            const std::size_t n = batch[i].parameters.size();
            attempts[i].ids.assign(attempt.ids.begin() + long(next),
                                   attempt.ids.begin() + long(next + n));
            next += n;
        }
        return attempts;
    }
    if (attempt.passing)
        return all(false, true, attempt.transactionId);
    // Refused for the content of one of its writes, or a station of the
    // batch was deleted meanwhile: one by one, so that the others are
    // written (and none of the deleted station's).
    for (std::size_t i = 0; i < batch.size(); ++i) {
        attempts[i] = attemptWrite(batch[i]);
        if (!attempts[i].written && attempts[i].passing) {
            for (std::size_t j = i + 1; j < batch.size(); ++j)
                attempts[j].passing = true;
            break;
        }
    }
    return attempts;
}

void EventWriter::settleHeld(int compId, bool deleted)
{
    if (writes.settleHeld(compId, deleted) && !deleted && session.usable())
        session.wakeChecker();
}

void EventWriter::tellDropped(int dropped)
{
    qCWarning(lcDatabase, "%d %s dropped while the database was away", dropped,
              dropped == 1 ? "event was" : "events were");
    emit connection.error(TDBConnection::tr("#DB_EVENTS_DROPPED_%1#", nullptr, dropped));
}

void EventWriter::tellDropRecordRefused(const EventWrite& w)
{
    // The log will not know of the span: whoever reads the report must hear
    // it elsewhere.
    const QByteArray text =
        "the record of " + QByteArray::number(w.dropped) +
        " events dropped beyond the bound of the kept events, dated from " +
        w.at.toString(Qt::ISODateWithMs).toLatin1() + " to " +
        w.droppedUntil.toString(Qt::ISODateWithMs).toLatin1() +
        ", was refused by the database for its content: the log has no record of them";
    qCWarning(lcDatabase, "%s", text.constData());
    std::fprintf(stderr, "Quorvane: %s\n", text.constData());
    std::fflush(stderr);
}

WriteAttempt EventWriter::attemptWrite(const EventWrite& w)
{
    if (w.transactionId != 0) {
        switch (committedTransaction(w.transactionId)) {
        case 1: {
            // Stored by the attempt whose COMMIT had no answer.
            qCInfo(lcDatabase, "a write whose commit had no answer was committed");
            WriteAttempt done;
            done.written = true;
            return done;
        }
        case 0:
            qCInfo(lcDatabase, "a write whose commit had no answer was not committed");
            break;
        default: {
            // Still running on the server (a process that was stopped), or
            // the question failed: asked again on the next round.
            WriteAttempt later;
            later.passing = true;
            later.transactionId = w.transactionId;
            return later;
        }
        }
    }
    if (w.shape == EventWrite::HistoryCursor) {
        WriteAttempt attempt;
        attempt.written =
            connection.storeHistoryCursor(w.station->computerId, w.cursor, &attempt.passing);
        return attempt;
    }
    return writeBatch(statements.writeStatements(w), whatOf(w),
                      w.station ? w.station->computerId : 0, w.type);
}

WriteAttempt EventWriter::writeBatch(const QVector<SqlStatement>& parts, const char* what,
                                     int compId, int type, const std::vector<EventWrite>* batch)
{
    WriteAttempt attempt;
    const SqlDialect* d = session.dialect();
    if (!session.usable() || !d) {
        // Offline: it may be written once the database is back.
        attempt.passing = !session.isStopped();
        return attempt;
    }
    // Composed before the statement lock is taken.
    const QVector<SqlStatement> statements = d->composeBatch(parts);
    OperationFrame frame;
    frame.what = what;
    // Several executions are made one write by a transaction of the driver.
    frame.transaction = d->batchUsesDriverTransaction() || statements.size() > 1;
    // Stays set when the operation took its offline path (the database was
    // marked failed meanwhile); a failure says what it was.
    bool passes = true;
    frame.passingFailure = &passes;
    bool commitFailed = false;
    frame.commitFailed = &commitFailed;
    // On PostgreSQL the transaction's id, so that a COMMIT without an answer
    // can be looked up on the next connection.
    const bool knowsTransactions = frame.transaction && d->backend() == SqlDialect::PostgreSQL;
    qint64 transactionId = 0;
    bool skipped = false;
    std::vector<int> ids;
    const bool committed = session.runOperation<bool>(frame, false, false, [&](QSqlQuery& query) {
        // A deletion of the station may have run while this write waited
        // for the statement lock.
        if (writes.skips(compId, type)) {
            skipped = true;
            return true;
        }
        if (batch)
            for (const EventWrite& w : *batch)
                if (writes.skips(w.station ? w.station->computerId : 0, w.type)) {
                    skipped = true;
                    return true;
                }
        if (knowsTransactions)
            transactionId = session.transactionIdLocked(query);
        ids = dbstatement::runBatch(query, statements, dbInsertFailed);
        return true;
    });
    // Only a COMMIT that succeeded wrote anything.
    attempt.written = committed && !skipped;
    if (attempt.written)
        attempt.ids = std::move(ids);
    attempt.passing = !committed && passes;
    // A COMMIT that failed with the connection (lost, or given up by the
    // watchdog) may have been committed by the server all the same.
    if (!committed && commitFailed && passes && session.isFailed() && transactionId != 0)
        attempt.transactionId = transactionId;
    return attempt;
}

int EventWriter::committedTransaction(qint64 id)
{
    OperationFrame frame;
    frame.reported = false;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_WRITE_EVENTS#");
    const SqlDialect* d = session.dialect();
    if (!d || d->transactionStatusText().isEmpty())
        return -1;
    const QString text = d->transactionStatusText();
    return session.runOperation<int>(frame, -1, -1, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, {id}, dbSelectFailed);
        const QString status = q.next() ? q.value(0).toString() : QString();
        q.finish();
        if (status == QLatin1String("committed"))
            return 1;
        // Aborted, or too old to be known (NULL): a transaction that ran
        // this recently would still be known, so it never committed.
        if (status == QLatin1String("in progress"))
            return -1;
        return 0;
    });
}

const char* EventWriter::whatOf(const EventWrite& w)
{
    return w.shape == EventWrite::ErrorLog
               ? QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_WRITE_ERROR_LOG#")
               : QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_WRITE_EVENTS#");
}
