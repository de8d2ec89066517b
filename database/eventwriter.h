#pragma once

#include "database/eventqueue.h"
#include "database/eventwrite.h"
#include "database/sqldialect.h"

#include <atomic>
#include <chrono>
#include <vector>

class DbSession;
class EventStatements;
class TDBConnection;

// The one writer of the event queue (EventQueue): every event write (and a
// station's error-log cursor) is handed in here, and only the writer (the
// connection's checker thread) runs them, from the queue's head. A write that
// the database cannot take now stays kept, with its date and snapshot, and is
// written in turn when it takes writes again, before any newer one. At the
// close it writes what is left within the close's time, and names what it
// could not.
class EventWriter
{
public:
    // What became of a submitted write by the time its submitter goes on.
    enum class Outcome
    {
        Written,
        Kept,
        Lost
    };

    EventWriter(TDBConnection& connection, DbSession& session, EventStatements& statements);

    // Queues the write for the writer and waits for it a moment: at most
    // submitWait, and only when nothing is ahead of it in the queue and the
    // database answers; the writer never waits for itself. ids: the new
    // event ids when written.
    Outcome submit(EventWrite&& w, std::vector<int>* ids);
    // The date of the row for parameter of the calling thread's last kept
    // write, if it was of the station compId (0: the monitoring system), as
    // it is stored; invalid otherwise.
    static QDateTime lastRowDate(int compId, int parameter);
    // How long a submitting thread waits for its write.
    void setSubmitWait(int ms) { submitWait = ms; }

    EventQueue& queue() { return writes; }
    const EventQueue& queue() const { return writes; }
    int keptEvents() const { return writes.keptEvents(); }

    // The writer: writes the kept writes, oldest first, while the database
    // takes them; atClose: also while the connection is closing.
    void writeWhileTaken(bool atClose);
    // The closing write: what is still kept (the session end among it) is
    // written for as long as the database answers and takes it, within the
    // close's time (DbWaits::closingMs).
    void writeAtClose();
    // After the close: names what is left unwritten (how many events, the
    // span of their dates, those whose COMMIT had no answer) on standard
    // error and in the trace; nothing when all was written.
    void tellLeftAtClose();
    bool closedWriteDone() const { return closedWritten.load(); }

    // For an operator's action on a station: waits until none of its kept
    // events is left, at most until deadline (steady ms); -1: any station.
    bool writtenFor(int station, qint64 deadline);

    // A deletion whose outcome was not known is settled: the station's held
    // writes are dropped (deleted) or written in turn.
    void settleHeld(int compId, bool deleted);

    // Whether the transaction was committed: 1 yes, 0 no, -1 not known yet
    // (still running on the server, or the question failed). PostgreSQL.
    int committedTransaction(qint64 id);

private:
    // One kept write; a write whose earlier COMMIT had no answer is first
    // looked up (transactionId).
    WriteAttempt attemptWrite(const EventWrite& w);
    // One write batch as one reported operation: composed in the open
    // backend's form, run once under the statement lock, all or nothing; a
    // failed COMMIT is a failed write. what: OperationFrame::what. A write of
    // a station (compId) is not made once the station is deleted (looked at
    // under the statement lock, so that none is made after its deletion's).
    // batch: the writes of a batch, each of which is looked at so.
    WriteAttempt writeBatch(const QVector<SqlStatement>& parts, const char* what, int compId = 0,
                            int type = 0, const std::vector<EventWrite>* batch = nullptr);
    // Several writes in one transaction, each with its own ids; refused for
    // a passing reason, all are kept again (its COMMIT without an answer:
    // with its transaction's id); refused for the content of one, they are
    // tried one by one.
    std::vector<WriteAttempt> attemptBatch(std::vector<EventWrite>& batch);
    // The writer's words on events dropped beyond the bound.
    void tellDropped(int dropped);
    // A record of dropped events refused for its content: told on standard
    // error and in the trace.
    void tellDropRecordRefused(const EventWrite& w);
    static const char* whatOf(const EventWrite& w);

    // The calling thread's last write handed in (lastRowDate).
    struct LastWrite
    {
        int compId = -1;
        EventQueue::RowDates dates;
    };
    static thread_local LastWrite lastWrite;

    TDBConnection& connection;
    DbSession& session;
    EventStatements& statements;
    EventQueue writes;
    // How long a submitter that waits, and the writer after it has written
    // all, look for the answer or for a new write before they sleep: the
    // hand-off of one write then costs no wake-up of either thread.
    static constexpr std::chrono::microseconds handOffSpin{300};
    // The most event rows of one batch of the write-back.
    static constexpr int batchRows = 500;
    int submitWait;
    std::atomic<bool> closedWritten{false};
};
