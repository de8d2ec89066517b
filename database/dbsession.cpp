#include "database/dbsession.h"

#include "database/cconnectioncheckerworker.h"
#include "database/dbstatement.h"
#include "database/logging.h"
#include "database/stateids.h"
#include "database/steadyclock.h"
#include "database/tdbconnection.h"

#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>

QMutex dbMutex;

namespace {

QString connectOptionsFor(const QString& driver)
{
    if (driver == QLatin1String("QSQLITE"))
        return QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
    // Login and connection time-outs, so that an unreachable server never blocks
    // an open for good.
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=5;");
}

} // namespace

DbSession::DbSession(TDBConnection& owner, const DatabaseSettings& settings, StateIds& stateIds)
    : owner(owner)
    , stateIds(stateIds)
{
    db = QSqlDatabase::addDatabase(settings.driver);
    db.setConnectOptions(connectOptionsFor(settings.driver));
    db.setDatabaseName(settings.databaseName);
    db.setUserName(settings.userName);
    db.setPassword(settings.password);
    guiThread = owner.thread();
    writerThread = &checkerLoop;
    checkerWorker = new CConnectionCheckerWorker(&db);
    checkerWorker->setOpen([this] {
        {
            std::lock_guard<std::mutex> lock(reopenMutex);
            reopenServing = reopenAsked;
        }
        return openLocked(nullptr);
    });
    checkerWorker->setAfterOpen(
        [this](bool opened, qint64 startedMs) { afterOpenAttempt(opened, startedMs); });
    // Only a connection over the network can stop answering for good.
    if (settings.driver != QLatin1String("QSQLITE"))
        startWatchdog = true;
}

DbSession::~DbSession() = default;

void DbSession::setEventHooks(KeptWait keptWait, OutcomeUnknown outcomeUnknown)
{
    keptWrittenFor = std::move(keptWait);
    actionOutcomeUnknown = std::move(outcomeUnknown);
}

void DbSession::startWatchdogIfNeeded()
{
    if (startWatchdog)
        watch.startWatchdog();
}

void DbSession::wakeChecker()
{
    checkerWorker->wake();
}

void DbSession::beginClose()
{
    // The checker's own writing ends after its current batch; its closing
    // write then runs within the close's time, and the watchdog gives up a
    // statement still under way when that has passed.
    watch.setCloseDeadline(steadyNowMs() + closingMs);
    closing = true;
}

void DbSession::endChecker()
{
    checkerWorker->stop();
    checkerLoop.quit();
    checkerLoop.wait();
}

void DbSession::removeConnection()
{
    // Drop the registration too, so that a later connection of the same name
    // starts clean.
    const QString name = db.connectionName();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

const SqlDialect& DbSession::textDialect() const
{
    if (textDialectOverride)
        return *textDialectOverride;
    const SqlDialect* d = dialect();
    return d ? *d : SqlDialect::sqlServer();
}

void DbSession::statementSucceededLocked()
{
    lastAnswerMs = steadyNowMs();
    if (reopenUnconfirmed.load(std::memory_order_relaxed)) {
        reopenUnconfirmed = false;
        outageReported = false;
        toldCauses.clear();
    }
}

qint64 DbSession::steadyNowMs()
{
    return steadyClockMs();
}

bool DbSession::openConnection(QSqlDatabase& db, QString* error)
{
    if (!db.open()) {
        // The driver's words, without what it may echo of the password.
        const QString why = hideDatabaseSecrets(db.lastError().text(), db.password());
        qCInfo(lcDatabase, "cannot open the database %s: %s",
               qUtf8Printable(hideDatabaseSecrets(db.databaseName(), db.password())),
               qUtf8Printable(why));
        if (error)
            *error = why;
        return false;
    }
    const QSqlDriver::DbmsType type = db.driver()->dbmsType();
    const SqlDialect* dialect = SqlDialect::forDbmsType(type);
    if (!dialect) {
        const QString why = QStringLiteral("the database %1 (driver %2) is %3, which Quorvane "
                                           "does not support; use SQL Server, PostgreSQL or "
                                           "SQLite")
                                .arg(hideDatabaseSecrets(db.databaseName(), db.password()),
                                     db.driverName(), SqlDialect::dbmsName(type));
        qCWarning(lcDatabase, "%s", qUtf8Printable(why));
        if (error)
            *error = why;
        db.close();
        return false;
    }
    // The session's bound on other sessions' locks comes before any other
    // statement: nothing a new connection runs waits on a lock for good.
    {
        QSqlQuery query(db);
        if (!query.exec(dialect->waitBoundText(backgroundWaitMs))) {
            const QString why = hideDatabaseSecrets(query.lastError().text(), db.password());
            qCInfo(lcDatabase, "cannot bound the lock waits of %s: %s",
                   qUtf8Printable(hideDatabaseSecrets(db.databaseName(), db.password())),
                   qUtf8Printable(why));
            if (error)
                *error = why;
            query.clear();
            db.close();
            return false;
        }
    }
    // Tuning of the backend (the local file's journal mode): the connection
    // works without it, so a failure is only logged.
    for (const QString& text : dialect->connectionSetupTexts()) {
        QSqlQuery query(db);
        if (!query.exec(text))
            qCWarning(lcDatabase, "%s failed: %s", qUtf8Printable(text),
                      qUtf8Printable(query.lastError().text()));
        else if (query.next())
            qCDebug(lcDatabase, "%s: %s", qUtf8Printable(text),
                    qUtf8Printable(query.value(0).toString()));
    }
    return true;
}

bool DbSession::open()
{
    bool ok;
    {
        QMutexLocker lock(&dbMutex);
        openError.clear();
        ok = db.isOpen() || openLocked(&openError);
    }
    // Usable only once the state-id counter is loaded (connectionRestored).
    if (!ok)
        dbFailed = true;
    if (ok) {
        ok = connectionRestored(false);
        // Open, but its first statement failed (a database without the
        // console's tables, say): that is the reason.
        if (!ok) {
            QMutexLocker lock(&dbMutex);
            openError =
                hideDatabaseSecrets(dbstatement::lastFailure().reason.trimmed(), db.password());
        }
    }
    if (!checkerStarted) {
        checkerStarted = true;
        emit owner.startDbConnection(QString());
    }
    return ok;
}

void DbSession::stop()
{
    checkerWorker->stop();
    stopped = true;
}

QString DbSession::lastOpenError() const
{
    QMutexLocker lock(&dbMutex);
    return openError;
}

bool DbSession::connectionRestored(bool reopened)
{
    currentDialect = SqlDialect::forDbmsType(db.driver()->dbmsType());
    if (!reloadStateIdCounter(reopened))
        return false;
    // The outage that led to a reopen ends only when a statement succeeds
    // on the new connection (statementSucceededLocked).
    reopenUnconfirmed = reopened;
    // What refused writes before was the connection that is gone.
    writesRefused = false;
    dbFailed = false;
    return true;
}

void DbSession::afterOpenAttempt(bool opened, qint64 startedMs)
{
    const bool restored = opened && !stopped && connectionRestored(true);
    // A refused attempt fails at once; one that took this long had no
    // answer: a login or lock time-out, a watchdog's break.
    const bool noAnswer =
        !restored && (steadyNowMs() - startedMs >= openNoAnswerMs || watch.broke());
    // An operator's action that asked for this attempt tells the outage in
    // its own box.
    bool actionAsked;
    {
        std::lock_guard<std::mutex> lock(reopenMutex);
        actionAsked = reopenServing > reopenAnswered;
    }
    DbFailure told;
    {
        std::lock_guard<std::mutex> lock(outageMutex);
        if (outage.pending && !outageReported.load() && !(actionAsked && !restored)) {
            const qint64 lasted = steadyNowMs() - outage.since;
            if (!restored) {
                told.tell = DbFailure::Outage;
                told.why = outage.noAnswer || noAnswer ? Refusal::NoAnswer : Refusal::Away;
                outageReported = true;
            } else if (lasted >= outageBoxMs) {
                told.tell = DbFailure::Outage;
                told.lastedMs = lasted;
            }
        }
        outage.pending = false;
    }
    if (told.tell != DbFailure::Nothing)
        tellFailure(owner, told);
    {
        std::lock_guard<std::mutex> lock(reopenMutex);
        reopenAnswered = reopenServing;
        reopenNoAnswer = noAnswer;
    }
    reopenDone.notify_all();
}

void DbSession::noteOutageLocked(qint64 since, bool noAnswer)
{
    std::lock_guard<std::mutex> lock(outageMutex);
    if (outage.pending || outageReported.load())
        return;
    outage.pending = true;
    outage.noAnswer = noAnswer;
    outage.since = since;
}

bool DbSession::reloadStateIdCounter(bool reopened)
{
    std::optional<int> highest;
    {
        QMutexLocker lock(&dbMutex);
        // Watched like any statement, with the background bound: an open
        // runs in the checker's thread, or once before the window shows.
        Frame frame;
        beginWatchLocked(frame);
        watch.setStallMs(backgroundStallMs);
        const qint64 since = steadyNowMs();
        try {
            // An event may point to a snapshot without rows (a station that
            // had not answered yet), whose id state_log does not hold:
            // continue above both, so that no later snapshot takes the id of
            // an older event's one.
            highest =
                std::max(selectMax(QStringLiteral("state_log"), QStringLiteral("state_id"), false),
                         selectMax(QStringLiteral("event_log"), QStringLiteral("state_id"), false));
        } catch (dberror) {
        }
        watch.end();
        if (!highest) {
            const bool noAnswer = watch.broke();
            markFailedLocked();
            if (reopened)
                noteOutageLocked(since, noAnswer);
        }
    }
    if (highest) {
        stateIds.loaded(*highest);
        return true;
    }
    if (!reopened && !outageReported.exchange(true)) {
        DbFailure outage;
        outage.tell = DbFailure::Outage;
        tellFailure(owner, outage);
    }
    return false;
}

bool DbSession::refusedOffline(const Frame& frame, Refusal why)
{
    if (!frame.operatorAction || (stopped && frame.stores))
        return false;
    // The operator now knows of the outage. A database that only refuses
    // writes for a while (locked, busy) is no outage: one that comes later
    // is told as usual.
    if (dbFailed)
        outageReported = true;
    DbFailure notDone;
    notDone.tell = DbFailure::NotDone;
    // Without the database by the operator's choice: nothing comes back in
    // this run.
    notDone.why = stopped ? Refusal::Stopped : why;
    notDone.what = frame.what;
    notDone.stores = frame.stores;
    tellFailure(owner, notDone);
    return true;
}

void DbSession::markFailedLocked()
{
    dbFailed = true;
    // A lost server leaves an ODBC connection open for good; closing it lets
    // the checker open it again.
    if (db.isOpen())
        db.close();
}

DbFailure DbSession::statementFailedLocked(const Frame& frame, dberror kind, qint64 statementBegan)
{
    DbFailure failure;
    failure.what = frame.what;
    failure.reason = dbstatement::lastFailure().reason.trimmed();
    // When the failed statement began: the last moment the database may have
    // answered.
    const qint64 failedSince = statementBegan != 0 ? statementBegan : steadyNowMs();
    // A batch that the server ended outside its own error handling (a table
    // that is gone, a cancel) leaves its transaction open on a connection
    // that is kept; every later batch would only nest in it. End it before
    // anything else runs on the connection.
    for (const QString& text : db.isOpen() ? textDialect().afterFailureTexts() : QStringList()) {
        StatementWatch::statementStarts();
        QSqlQuery end(db);
        if (!end.exec(text))
            qCInfo(lcDatabase, "%s failed: %s", qUtf8Printable(text),
                   qUtf8Printable(end.lastError().text()));
    }
    if (!frame.reported)
        return failure;
    // A statement that fails while the connection still answers fails by
    // itself (a text over a column's limit, a table that is gone, a full
    // disk): closing the connection would only lose every other write until
    // the checker reopens it, and the statement would fail again on the new
    // one. The connection stays as it is, and each cause is told once until
    // it has stopped: until no failure of it came for causeQuietMs, or a
    // reopen was confirmed. A connection that no longer answers is lost: it
    // is closed for the checker to reopen, and the outage told once.
    if (connectionAnswersLocked()) {
        statementSucceededLocked(); // the check, on this connection
        const bool passes = failurePasses(textDialect().backend(), dbstatement::lastFailure().code,
                                          dbstatement::lastFailure().state);
        const bool waited =
            passes && failureIsWait(textDialect().backend(), dbstatement::lastFailure().code,
                                    dbstatement::lastFailure().state);
        if (frame.passingFailure) {
            *frame.passingFailure = passes;
            // A refusal of the write's own content says that the database
            // answers: nothing to stop waiting for.
            writesRefusedByAnswer = passes && !waited;
            writesRefused = passes;
            // A write refused for a while is kept and written later: nothing
            // to tell, least of all the driver's words.
            if (passes)
                return failure;
        }
        // An operator's action that waited out its bound on another
        // session's lock was not done for want of an answer; one that the
        // database refused for a while (a conflict, busy, full) was refused,
        // not for what it asked.
        if (passes && frame.operatorAction) {
            failure.tell = DbFailure::NotDone;
            failure.why = waited ? Refusal::NoAnswer : Refusal::Refused;
            failure.stores = frame.stores;
            return failure;
        }
        const bool newCause = toldCauses.isNew(frame.what, kind, failure.reason);
        if (newCause || frame.operatorAction)
            failure.tell = DbFailure::Statement;
        return failure;
    }
    if (frame.passingFailure) {
        *frame.passingFailure = true;
        writesRefusedByAnswer = false;
        writesRefused = true;
    }
    markFailedLocked();
    // An operator's action is told as not done, naming what it was; the
    // outage itself once, by the checker, when it lasts.
    if (frame.operatorAction) {
        outageReported = true;
        failure.tell = DbFailure::NotDone;
        // A statement that the watchdog ended had no answer: the server may
        // well be there.
        failure.why = watch.broke() ? Refusal::NoAnswer : Refusal::Away;
        failure.stores = frame.stores;
    } else {
        noteOutageLocked(failedSince, watch.broke());
    }
    return failure;
}

bool DbSession::connectionAnswersLocked()
{
    if (!db.isOpen())
        return false;
    try {
        // The statement with which every open checks the connection.
        selectMax(QStringLiteral("state_log"), QStringLiteral("state_id"), false);
        return true;
    } catch (dberror) {
        return false;
    }
}

int DbSession::selectMax(const QString& table, const QString& column, bool lockDb)
{
    // The lock first, so that the query ends before it is released.
    QMutexLocker lock(lockDb ? &dbMutex : nullptr);
    StatementWatch::statementStarts();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString text = SqlDialect::sqlServer().selectMaxText(table, column);
    if (!query.exec(text) || !query.next()) {
        const QSqlError why = query.lastError();
        query.finish();
        dbstatement::failed(why, dbInsertFailed);
    }
    const int result = query.value(0).toInt();
    query.finish();
    return result;
}

qint64 DbSession::transactionIdLocked(QSqlQuery& query)
{
    const SqlDialect* d = dialect();
    if (!d || d->transactionIdText().isEmpty())
        return 0;
    dbstatement::exec(query, d->transactionIdText(), dbSelectFailed);
    const qint64 id = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return id;
}
