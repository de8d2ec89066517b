/*
 * Sorts failed statements and tells the operator about them. failurePasses and failureIsWait read
 * a driver's native code or SQLSTATE for the connection's backend, deciding whether a failure will
 * pass and, if so, whether it was a wait that ran out. tellFailure turns a DbFailure into one
 * emission of the connection's error() with a translated text. ToldCauses keeps the causes already
 * told and ages them by a clock that tests can replace. Each isNew call drops quiet causes, then
 * matches or admits the cause within both caps.
 */
#include "database/dbfailure.h"

#include "database/logging.h"
#include "database/steadyclock.h"
#include "database/tdbconnection.h"

#include <algorithm>
#include <atomic>

namespace {

// Atomic, so that setClockForTests can swap the clock while isNew loads it without a data race.
std::atomic<ToldCauses::Clock> causeClock{&steadyClockMs};

} // namespace

bool failurePasses(SqlDialect::Backend backend, const QString& nativeCode, const QString& state)
{
    bool numeric = false;
    // A code that is not a number leaves numeric false and code 0.
    const int code = nativeCode.toInt(&numeric);
    switch (backend) {
    case SqlDialect::SQLite: {
        if (!numeric)
            return false;
        // The primary result code of an extended one.
        const int primary = code & 0xff;
        return primary == 5 /* BUSY */ || primary == 6 /* LOCKED */ || primary == 10 /* IOERR */ ||
               primary == 13 /* FULL */;
    }
    case SqlDialect::PostgreSQL:
    case SqlDialect::SqlServer: {
        // The SQLSTATE: connection (08), resources (53), an operator's
        // intervention (57), serialization failure and deadlock (40001,
        // 40P01), a time-out of the driver (HYT00, HYT01), and PostgreSQL's
        // lock time-out (55P03, the session's bound on another session's
        // lock).
        const QString upper = state.trimmed().toUpper();
        // The two-character class prefixes count only on a full five-character state: "08S01"
        // passes, a bare "08" does not. A state that matches nothing still lets SQL Server fall
        // through to its native numbers.
        if (upper.size() == 5 &&
            (upper.startsWith(QLatin1String("08")) || upper.startsWith(QLatin1String("53")) ||
             upper.startsWith(QLatin1String("57")) || upper == QLatin1String("40001") ||
             upper == QLatin1String("40P01") || upper == QLatin1String("55P03") ||
             upper == QLatin1String("HYT00") || upper == QLatin1String("HYT01")))
            return true;
        // SQL Server's own numbers: deadlock victim, lock time-out, log or
        // file group full.
        return backend == SqlDialect::SqlServer && numeric &&
               (code == 1205 || code == 1222 || code == 9002 || code == 1105);
    }
    }
    // Reached by a backend that the switch does not name.
    return false;
}

bool failureIsWait(SqlDialect::Backend backend, const QString& nativeCode, const QString& state)
{
    bool numeric = false;
    const int code = nativeCode.toInt(&numeric);
    if (backend == SqlDialect::SQLite) {
        const int primary = code & 0xff;
        // A non-numeric code masks to 0, but numeric is checked as well, so it never matches.
        return numeric && (primary == 5 /* BUSY */ || primary == 6 /* LOCKED */);
    }
    // Lock time-out (55P03), a statement cancelled at its time-out (57014),
    // the driver's time-outs; SQL Server's lock time-out.
    const QString upper = state.trimmed().toUpper();
    // Unlike failurePasses, this takes single states, not classes: 57014 counts, the rest of class
    // 57 does not.
    return upper == QLatin1String("55P03") || upper == QLatin1String("57014") ||
           upper == QLatin1String("HYT00") || upper == QLatin1String("HYT01") ||
           (backend == SqlDialect::SqlServer && numeric && code == 1222);
}

void tellFailure(TDBConnection& connection, const DbFailure& failure)
{
    if (failure.tell == DbFailure::Outage) {
        // Rounded to the nearest second: 1499 ms gives (1499+500)/1000 = 1, and 1500 ms gives 2.
        if (failure.lastedMs > 0)
            emit connection.error(
                TDBConnection::tr("#ERROR_DB_SILENT_%1#").arg((failure.lastedMs + 500) / 1000));
        else if (failure.why == Refusal::NoAnswer)
            emit connection.error(TDBConnection::tr("#ERROR_DB_NO_ANSWER#"));
        else
            emit connection.error(TDBConnection::tr("#ERROR_DB#"));
        return;
    }
    // A frame without a what is named as a plain statement.
    const QString what = TDBConnection::tr(
        failure.what ? failure.what : QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_STATEMENT#"));
    if (failure.tell == DbFailure::NotDone) {
        switch (failure.why) {
        case Refusal::Refused:
            emit connection.error(failure.stores
                                      ? TDBConnection::tr("#ERROR_DB_REFUSED_STORED_%1#").arg(what)
                                      : TDBConnection::tr("#ERROR_DB_REFUSED_DONE_%1#").arg(what));
            return;
        case Refusal::Stopped:
            emit connection.error(TDBConnection::tr("#ERROR_DB_STOPPED_%1#").arg(what));
            return;
        case Refusal::NoAnswer:
            emit connection.error(
                failure.stores ? TDBConnection::tr("#ERROR_DB_NO_ANSWER_STORED_%1#").arg(what)
                               : TDBConnection::tr("#ERROR_DB_NO_ANSWER_DONE_%1#").arg(what));
            return;
        case Refusal::KeptEvents:
            emit connection.error(TDBConnection::tr("#ERROR_DB_KEPT_EVENTS_%1#").arg(what));
            return;
        default:
            emit connection.error(failure.stores
                                      ? TDBConnection::tr("#ERROR_DB_NOT_STORED_%1#").arg(what)
                                      : TDBConnection::tr("#ERROR_DB_NOT_DONE_%1#").arg(what));
            return;
        }
    }
    // Only here is the driver's reason shown to the operator, after the operation's name.
    emit connection.error(
        TDBConnection::tr("#ERROR_DB_STATEMENT_%1_%2#").arg(what, failure.reason));
}

void ToldCauses::setClockForTests(Clock clock)
{
    // Passing null puts back the real steady clock.
    causeClock = clock ? clock : &steadyClockMs;
}

bool ToldCauses::isNew(const char* what, dberror kind, const QString& failureReason)
{
    const qint64 now = causeClock.load()();
    // Expiry runs before the lookup, so a cause told at 0 ms that fails again at 600000 ms has
    // been erased and is told again.
    causes.erase(
        std::remove_if(causes.begin(), causes.end(),
                       [&](const Cause& c) { return now - c.lastFailure >= causeQuietMs; }),
        causes.end());
    // Digits are merged, so reasons that differ only by row id or value count as one cause.
    const QString reason = causeReason(failureReason);
    const auto ofOperation = [&](const Cause& c) { return qstrcmp(c.what, what) == 0; };
    const auto same = [&](const Cause& c) {
        return ofOperation(c) && c.kind == kind && c.reason == reason;
    };
    const auto told = std::find_if(causes.begin(), causes.end(), same);
    if (told != causes.end()) {
        // A repeat only refreshes the cause's time, which keeps it from ageing out while it keeps
        // failing.
        told->lastFailure = now;
        return false;
    }
    // Both caps must hold: 16 causes in all, and fewer than 3 already held for this operation.
    const bool newCause =
        causes.size() < maxToldCauses &&
        std::count_if(causes.begin(), causes.end(), ofOperation) < maxCausesPerOperation;
    if (newCause) {
        causes.push_back({what, kind, reason, now});
        return true;
    }
    qCWarning(lcDatabase, "too many failures to tell; not told: %s: %s", what ? what : "statement",
              qUtf8Printable(failureReason));
    // A failure dropped by the caps refreshes every cause of its operation, so none of them lapse
    // and let another box open.
    for (Cause& c : causes)
        if (ofOperation(c))
            c.lastFailure = now;
    return false;
}

QString ToldCauses::causeReason(const QString& reason)
{
    // For example, "Row 1007 id 42\nmore" becomes "Row # id #". The second digit of each run is
    // skipped because out already ends with '#'.
    const QString firstLine = reason.section(QLatin1Char('\n'), 0, 0);
    QString out;
    out.reserve(firstLine.size());
    for (const QChar c : firstLine) {
        if (!c.isDigit())
            out += c;
        else if (!out.endsWith(QLatin1Char('#')))
            out += QLatin1Char('#');
    }
    return out;
}
