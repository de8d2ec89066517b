// TDBConnection's side of the event writer (database/eventwriter.h): one
// attempt of a kept write, and whether a transaction whose COMMIT had no
// answer was committed.
#include "database/eventwriter.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

const char* TDBConnection::whatOf(const EventWrite& w)
{
    return w.shape == EventWrite::ErrorLog ? QT_TR_NOOP("#DB_OP_WRITE_ERROR_LOG#")
                                           : QT_TR_NOOP("#DB_OP_WRITE_EVENTS#");
}

bool TDBConnection::keptWrittenFor(int station, qint64 deadline)
{
    return writer->writtenFor(station, deadline);
}

int TDBConnection::keptEvents() const
{
    return writer->keptEvents();
}

int TDBConnection::droppedEvents() const
{
    return writer->droppedEvents();
}

void TDBConnection::setKeptLimit(int events)
{
    writer->setKeptLimit(events);
}

void TDBConnection::setSubmitWaitForTests(int ms)
{
    writer->setSubmitWait(ms);
}

void TDBConnection::writeKept()
{
    writer->writeWhileTaken(false);
}

void TDBConnection::tellDropped(int dropped)
{
    qCWarning(lcDatabase, "%d %s dropped while the database was away", dropped,
              dropped == 1 ? "event was" : "events were");
    emit error(tr("#DB_EVENTS_DROPPED_%1#", nullptr, dropped));
}

WriteAttempt TDBConnection::attemptWrite(const EventWrite& w)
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
        attempt.written = storeHistoryCursor(w.station->computerId, w.cursor, &attempt.passing);
        return attempt;
    }
    return writeBatch(writeStatements(w), whatOf(w), w.station ? w.station->computerId : 0, w.type);
}

int TDBConnection::committedTransaction(qint64 id)
{
    Frame frame;
    frame.reported = false;
    frame.what = QT_TR_NOOP("#DB_OP_WRITE_EVENTS#");
    const SqlDialect* d = dialect();
    if (!d || d->transactionStatusText().isEmpty())
        return -1;
    const QString text = d->transactionStatusText();
    return runOperation<int>(frame, -1, -1, [&](QSqlQuery& q) {
        exec(q, text, {id}, dbSelectFailed);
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
