#pragma once

#include <QtGlobal>

class QSqlQuery;

// The plain types of the frame that every database operation follows
// (DbSession::runOperation): how an operation treats a failed statement, what
// a failed statement throws, and why an operation was not run.

// What a failed statement throws inside an operation; the operation catches it.
// The value only names the kind of statement.
enum dberror
{
    dbSelectFailed = 0,
    dbInsertFailed = 1, // also a failed or empty "select max"
    dbUpdateFailed = 2,
    dbDeleteFailed = 4,
};

// How an operation treats a failed statement.
struct OperationFrame
{
    bool reported = true;     // false: silent, the failure value only
    bool transaction = false; // a driver transaction, when the driver has them
    bool reads = false;       // with transaction: one that only reads
    bool guarded = true;      // false: runs whatever the flags say
    // What the operation does, as the operator is told of its failure (a
    // key of TDBConnection's translations); also what its failures are told
    // by (see ToldCauses).
    const char* what = nullptr;
    // Started by the operator (a report, a confirmation, saving or deleting
    // a station): its failure is told every time, and when it finds the
    // database away it is not done: the operator is told so, naming what
    // it was, and it gives its failure value.
    bool operatorAction = false;
    // An operator's action first asks the connection whether it answers
    // (DbSession::ensureAnsweringLocked); false for the later parts of one
    // action.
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
    // outcome is looked up later (ChangeOutcomes).
    bool* outcomeUnknown = nullptr;
};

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

// How the frame ended: the body's value stands, or the operation gives its
// offline or its failure value.
enum class FrameEnd
{
    Done,
    Offline,
    Failed
};

// The body of an operation, called with its context.
using FrameBody = void (*)(void* context, QSqlQuery& query);
