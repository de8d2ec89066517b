// How long the console waits on the database: the bounds of the GUI thread's
// waits, the sessions' bound on other sessions' locks, the watchdog that gives
// up a statement without an answer, and the look at the connection before an
// operator's action.
#include "database/cconnectioncheckerworker.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

bool TDBConnection::guiThreadMustNotWait() const
{
    // At the close the kept events are worth the wait of a few seconds.
    return (writesRefused.load() || databaseSilent()) && !closing.load() && onGuiThread();
}

bool TDBConnection::databaseSilent() const
{
    const qint64 since = statementSince.load();
    return since != 0 && steadyNowMs() - since > guiWaitMs;
}

TDBConnection::Refusal TDBConnection::refusalNow(const Frame& frame) const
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

int TDBConnection::waitBoundFor(const Frame& frame, qint64 deadline) const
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

TDBConnection::Refusal TDBConnection::keptEventsRefusal() const
{
    if (!usable())
        return Refusal::Away;
    // The kept events wait on the database rather than being written: it
    // refuses writes (a lock), or a statement has had no answer for a while
    // (a stopped server process).
    const qint64 since = statementSince.load();
    if (writesRefused.load() && writesRefusedByAnswer.load())
        return Refusal::Refused;
    if (writesRefused.load() || (since != 0 && steadyNowMs() - since > guiStallMs))
        return Refusal::NoAnswer;
    return Refusal::KeptEvents;
}

void TDBConnection::setWaitBoundLocked(QSqlQuery& query, int ms)
{
    // In the open backend's own words, whatever texts are being checked.
    const SqlDialect* open = dialect();
    if (ms == sessionWaitMs || !db.isOpen() || !open)
        return;
    exec(query, open->waitBoundText(ms), dbSelectFailed);
    query.finish();
    sessionWaitMs = ms;
}

bool TDBConnection::openLocked(QString* error)
{
    const std::map<int, std::uint64_t> before = socketwatch::openSockets();
    socketFd = -1;
    socketInode = 0;
    sessionWaitMs = -1;
    watchdogBroke = false;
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
        socketInode = chosen.inode;
        socketFd = chosen.fd;
    } else {
        qCInfo(lcDatabase, "the socket of the database connection is not known (%d new)",
               int(added.size()));
    }
    return true;
}

TDBConnection::Refusal TDBConnection::reopenForAction(qint64 deadline)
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
    checker->wake();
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

bool TDBConnection::ensureAnsweringLocked()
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

void TDBConnection::probeIfIdle()
{
    // A local file is not dropped by a server.
    if (!usable() || !dialect() || dialect()->backend() == SqlDialect::SQLite ||
        steadyNowMs() - lastAnswerMs.load() < idleProbeMs)
        return;
    Frame frame;
    frame.what = QT_TR_NOOP("#DB_OP_CHECK_CONNECTION#");
    runOperation<bool>(frame, false, false, [&](QSqlQuery&) {
        selectMax(QStringLiteral("state_log"), QStringLiteral("state_id"), false);
        return true;
    });
}

void TDBConnection::beginWatchLocked(const Frame& frame, qint64 deadline)
{
    // An operator's change is given up at its deadline, whatever it waits
    // for; a report reads as long as its rows take, each statement under
    // the action's stall bound.
    statementDeadline =
        frame.operatorAction && frame.stores && deadline != 0 && onGuiThread() && !closing.load()
            ? deadline
            : 0;
    // At the close the kept events are written for as long as the server
    // answers; the writer, whom nothing waits for, gives up only a dead
    // connection.
    statementStallMs = closing.load()         ? closingStallMs
                       : !onGuiThread()       ? backgroundStall
                       : frame.operatorAction ? actionStallMs
                                              : guiStallMs;
    statementAllowanceMs = 0;
    statementSince = steadyNowMs();
    watchedConnection = this;
}

void TDBConnection::endWatchLocked()
{
    statementDeadline = 0;
    watchedConnection = nullptr;
    statementSince = 0;
}

void TDBConnection::statementStarts(int boundValues)
{
    if (TDBConnection* c = watchedConnection.load()) {
        c->statementAllowanceMs = boundValues;
        c->statementSince = steadyNowMs();
    }
}

void TDBConnection::watchdogLoop()
{
    std::unique_lock<std::mutex> lock(watchdogMutex);
    while (!watchdogStop) {
        watchdogWake.wait_for(lock, std::chrono::milliseconds(100));
        const qint64 since = statementSince.load();
        const qint64 until = statementDeadline.load();
        // An operator's action has its answer at its deadline, whatever it
        // waits for; so has the close.
        const bool late = (until != 0 && steadyNowMs() >= until) || closeTimeOver();
        if (watchdogStop || since == 0 || watchdogBroke.load() ||
            (!late &&
             steadyNowMs() - since < statementStallMs.load() + statementAllowanceMs.load()))
            continue;
        // The statement waits on a server that does not answer: a stopped
        // server process, a lost network. Shutting the socket down ends the
        // wait with an error; the connection is then closed and opened again.
        const socketwatch::SocketRef socket{socketFd.load(), socketInode.load()};
        if (socketwatch::shutDown(socket)) {
            watchdogBroke = true;
            qCWarning(lcDatabase,
                      "the database did not answer a statement for %lld ms; its "
                      "connection is given up",
                      steadyNowMs() - since);
        }
    }
}

TDBConnection::Refusal TDBConnection::takeStatementLock(const Frame& frame, qint64 deadline)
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
