#pragma once

#include "database/dbframe.h"
#include "database/sqldialect.h"

#include <QString>

#include <cstddef>
#include <vector>

class TDBConnection;

// What the operator is told of a failed operation, and which failures are
// told at all.

// What the operator is told of a failed operation.
struct DbFailure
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
    bool stores = false; // OperationFrame::stores
    // Outage: the connection is open again after the database did not
    // answer for this long (0: it is still away).
    qint64 lastedMs = 0;
    QString reason; // the driver's
};

// Emits the connection's error() with the failure's text.
void tellFailure(TDBConnection& connection, const DbFailure& failure);

// Whether a statement that failed on a connection that still answers may
// succeed later unchanged: the database was locked or busy, full, or could not
// be written for a while. Its own content (a constraint, a value too long, a
// trigger) fails again every time. nativeCode is the driver's number, state
// the SQLSTATE of an ODBC driver (empty for SQLite).
bool failurePasses(SqlDialect::Backend backend, const QString& nativeCode, const QString& state);
// Whether a failure that passes is a wait that ran out (another session's
// lock held past the session's bound, the driver's own time-out) rather than
// the database's answer that it refuses for a while (a conflict with another
// transaction, a deadlock, a busy or full database): the first is told as a
// database that does not answer, the second as a refusal.
bool failureIsWait(SqlDialect::Backend backend, const QString& nativeCode, const QString& state);

// The causes of statements that failed by themselves on a connection that
// still answers, of which the operator was told; a cause leaves after
// causeQuietMs without a failure of it, all of them when a reopen is
// confirmed. Under dbMutex.
class ToldCauses
{
public:
    // The steady clock (milliseconds) by which told causes age; null restores
    // the real one. For tests only.
    using Clock = qint64 (*)();
    static void setClockForTests(Clock clock);

    // A failure of the operation what, of the statement's kind, for the
    // driver's reason: whether it is a cause not told yet, to be told now.
    bool isNew(const char* what, dberror kind, const QString& reason);
    void clear() { causes.clear(); }

    // What identifies a cause in the driver's reason: its first line, with
    // every run of digits made one '#', so that a reason which names the
    // row (an id, a value) is one cause for all rows.
    static QString causeReason(const QString& reason);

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

private:
    struct Cause
    {
        const char* what;
        dberror kind;
        QString reason;     // the first line, its numbers left out (causeReason)
        qint64 lastFailure; // the causes' clock
    };
    std::vector<Cause> causes;
};
