#include "database/tdbconnection.h"

#include "database/cconnectioncheckerworker.h"
#include "database/eventwriter.h"
#include "database/logging.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>

QMutex dbMutex;
QMutex stateIdMutex;
int stateIdCounter = 0;
EventLogFilter storedLogFilter;
QString TDBConnection::failureReason;
QString TDBConnection::failureCode;
QString TDBConnection::failureState;

namespace {

// The lock of storedLogFilter.
QMutex& logFilterMutex()
{
    static QMutex m;
    return m;
}

// Whether a statement that failed on a connection that still answers may
// succeed later unchanged: the database was locked or busy, full, or could not
// be written for a while. Its own content (a constraint, a value too long, a
// trigger) fails again every time. nativeCode is the driver's number, state
// the SQLSTATE of an ODBC driver (empty for SQLite).
bool failurePasses(SqlDialect::Backend backend, const QString& nativeCode, const QString& state)
{
    bool numeric = false;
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
    return false;
}

// Whether a failure that passes is a wait that ran out (another session's
// lock held past the session's bound, the driver's own time-out) rather than
// the database's answer that it refuses for a while (a conflict with another
// transaction, a deadlock, a busy or full database): the first is told as a
// database that does not answer, the second as a refusal.
bool failureIsWait(SqlDialect::Backend backend, const QString& nativeCode, const QString& state)
{
    bool numeric = false;
    const int code = nativeCode.toInt(&numeric);
    if (backend == SqlDialect::SQLite) {
        const int primary = code & 0xff;
        return numeric && (primary == 5 /* BUSY */ || primary == 6 /* LOCKED */);
    }
    // Lock time-out (55P03), a statement cancelled at its time-out (57014),
    // the driver's time-outs; SQL Server's lock time-out.
    const QString upper = state.trimmed().toUpper();
    return upper == QLatin1String("55P03") || upper == QLatin1String("57014") ||
           upper == QLatin1String("HYT00") || upper == QLatin1String("HYT01") ||
           (backend == SqlDialect::SqlServer && numeric && code == 1222);
}

// The SQLSTATE of a statement that just failed through Qt's ODBC driver, read
// from its statement handle; empty for other drivers. Qt passes on only the
// driver's native number, which the PostgreSQL driver sets to 1 for every
// error, while the SQLSTATE tells a deadlock from a refused value.
QString odbcState(const QSqlQuery& query)
{
    const QSqlDriver* driver = query.driver();
    const QSqlResult* result = query.result();
    if (!driver || !result || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0)
        return QString();
    const QVariant handle = result->handle();
    if (!handle.isValid() || !handle.data())
        return QString();
    SQLHANDLE statement = *static_cast<const SQLHANDLE*>(handle.constData());
    if (!statement)
        return QString();
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN r =
        SQLGetDiagRecA(SQL_HANDLE_STMT, statement, 1, state, &native, nullptr, 0, &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(state));
}

QString connectOptionsFor(const QString& driver)
{
    if (driver == QLatin1String("QSQLITE"))
        return QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
    // Login and connection time-outs, so that an unreachable server never blocks
    // an open for good.
    return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;SQL_ATTR_CONNECTION_TIMEOUT=5;");
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<TDBConnection::Clock> causeClock{&steadyMs};

} // namespace

std::atomic<TDBConnection*> TDBConnection::watchedConnection{nullptr};

qint64 TDBConnection::steadyNowMs()
{
    return steadyMs();
}

void TDBConnection::setClockForTests(Clock clock)
{
    causeClock = clock ? clock : &steadyMs;
}

TDBConnection::TDBConnection()
    : TDBConnection(DatabaseSettings::load())
{
}

TDBConnection::TDBConnection(const DatabaseSettings& settings)
    : QObject(nullptr)
{
    db = QSqlDatabase::addDatabase(settings.driver);
    db.setConnectOptions(connectOptionsFor(settings.driver));
    db.setDatabaseName(settings.databaseName);
    db.setUserName(settings.userName);
    db.setPassword(settings.password);
    guiThread = thread();
    writer = std::make_unique<EventWriter>(*this);
    writerThread = &checkerThread;
    checker = new CConnectionCheckerWorker(&db);
    checker->setOpen([this] {
        {
            std::lock_guard<std::mutex> lock(reopenMutex);
            reopenServing = reopenAsked;
        }
        return openLocked(nullptr);
    });
    checker->setAfterOpen(
        [this](bool opened, qint64 startedMs) { afterOpenAttempt(opened, startedMs); });
    checker->setAfterCheck([this] {
        probeIfIdle();
        settleUnknownActions();
        writeKept();
    });
    checker->setBeforeClose([this] { writer->writeAtClose(); });
    initCheckerThread();
    // Only a connection over the network can stop answering for good.
    if (settings.driver != QLatin1String("QSQLITE"))
        watchdog = std::thread([this] { watchdogLoop(); });
}

TDBConnection::~TDBConnection()
{
    // The checker's own writing ends after its current batch; its closing
    // write then runs within the close's time, and the watchdog gives up a
    // statement still under way when that has passed.
    closeDeadline = steadyNowMs() + closingMs;
    closing = true;
    checker->stop();
    checkerThread.quit();
    checkerThread.wait();
    // A checker that never ran its loop (closed right after the first open)
    // left the closing write to this thread.
    if (!writer->closedWriteDone() && db.isOpen())
        writer->writeAtClose();
    if (watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(watchdogMutex);
            watchdogStop = true;
        }
        watchdogWake.notify_all();
        watchdog.join();
    }
    if (everUsable)
        writer->tellLeftAtClose();
    // Drop the registration too, so that a later connection of the same name
    // starts clean.
    const QString name = db.connectionName();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

void TDBConnection::initCheckerThread()
{
    checker->moveToThread(&checkerThread);
    connect(&checkerThread, &QThread::finished, checker, &QObject::deleteLater);
    connect(this, &TDBConnection::startDbConnection, checker, &CConnectionCheckerWorker::doWork);
    connect(checker, &CConnectionCheckerWorker::resultReady, this,
            &TDBConnection::onConnectionChecked);
    checkerThread.start(QThread::InheritPriority);
}

bool TDBConnection::openConnection(QSqlDatabase& db, QString* error)
{
    if (!db.open()) {
        // The database's own words where it gave them, else the driver's
        // (Qt's, in the language of its translation: not run together with
        // the database's), without what they may echo of the password.
        const QSqlError failure = db.lastError();
        const QString words = failure.databaseText().trimmed().isEmpty() ? failure.driverText()
                                                                         : failure.databaseText();
        const QString why = hideDatabaseSecrets(words, db.password());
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

bool TDBConnection::open()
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
            openError = hideDatabaseSecrets(failureReason.trimmed(), db.password());
        }
    }
    if (!checkerStarted) {
        checkerStarted = true;
        emit startDbConnection(QString());
    }
    return ok;
}

void TDBConnection::stop()
{
    checker->stop();
    stopped = true;
}

QString TDBConnection::lastOpenError() const
{
    QMutexLocker lock(&dbMutex);
    return openError;
}

void TDBConnection::onConnectionChecked(QString result)
{
    // The checker's thread has taken a new connection into use already
    // (afterOpenAttempt): nothing that a reopen runs waits on this thread.
    if (result.isEmpty() && usable() && keptEvents() == 0)
        emit databaseBack();
}

bool TDBConnection::connectionRestored(bool reopened)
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
    everUsable = true;
    return true;
}

void TDBConnection::afterOpenAttempt(bool opened, qint64 startedMs)
{
    const bool restored = opened && !stopped && connectionRestored(true);
    // A refused attempt fails at once; one that took this long had no
    // answer: a login or lock time-out, a watchdog's break.
    const bool noAnswer =
        !restored && (steadyNowMs() - startedMs >= openNoAnswerMs || watchdogBroke.load());
    // An operator's action that asked for this attempt tells the outage in
    // its own box.
    bool actionAsked;
    {
        std::lock_guard<std::mutex> lock(reopenMutex);
        actionAsked = reopenServing > reopenAnswered;
    }
    Failure told;
    {
        std::lock_guard<std::mutex> lock(outageMutex);
        if (outage.pending && !outageReported.load() && !(actionAsked && !restored)) {
            const qint64 lasted = steadyNowMs() - outage.since;
            if (!restored) {
                told.tell = Failure::Outage;
                told.why = outage.noAnswer || noAnswer ? Refusal::NoAnswer : Refusal::Away;
                outageReported = true;
            } else if (lasted >= outageBoxMs) {
                told.tell = Failure::Outage;
                told.lastedMs = lasted;
            }
        }
        outage.pending = false;
    }
    if (told.tell != Failure::Nothing)
        tellFailure(told);
    {
        std::lock_guard<std::mutex> lock(reopenMutex);
        reopenAnswered = reopenServing;
        reopenNoAnswer = noAnswer;
    }
    reopenDone.notify_all();
}

void TDBConnection::noteOutageLocked(qint64 since, bool noAnswer)
{
    std::lock_guard<std::mutex> lock(outageMutex);
    if (outage.pending || outageReported.load())
        return;
    outage.pending = true;
    outage.noAnswer = noAnswer;
    outage.since = since;
}

bool TDBConnection::reloadStateIdCounter(bool reopened)
{
    std::optional<int> highest;
    {
        QMutexLocker lock(&dbMutex);
        // Watched like any statement, with the background bound: an open
        // runs in the checker's thread, or once before the window shows.
        Frame frame;
        beginWatchLocked(frame);
        statementStallMs = backgroundStallMs;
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
        endWatchLocked();
        if (!highest) {
            const bool noAnswer = watchdogBroke.load();
            markFailedLocked();
            if (reopened)
                noteOutageLocked(since, noAnswer);
        }
    }
    if (highest) {
        // Taken only now, so that nextStateId never waits on a statement.
        QMutexLocker idLock(&stateIdMutex);
        // After a reopen the counter never goes back: ids handed out for
        // writes that failed or are still waiting for the lock stay taken;
        // at the first load it stays above the place holders handed out.
        stateIdCounter = stateIdsLoaded || !provisionalStateIds.empty()
                             ? std::max(stateIdCounter, *highest)
                             : *highest;
        stateIdsLoaded = true;
        return true;
    }
    if (!reopened && !outageReported.exchange(true)) {
        Failure outage;
        outage.tell = Failure::Outage;
        tellFailure(outage);
    }
    return false;
}

bool TDBConnection::refusedOffline(const Frame& frame, Refusal why)
{
    if (!frame.operatorAction || (stopped && frame.stores))
        return false;
    // The operator now knows of the outage. A database that only refuses
    // writes for a while (locked, busy) is no outage: one that comes later
    // is told as usual.
    if (dbFailed)
        outageReported = true;
    Failure notDone;
    notDone.tell = Failure::NotDone;
    // Without the database by the operator's choice: nothing comes back in
    // this run.
    notDone.why = stopped ? Refusal::Stopped : why;
    notDone.what = frame.what;
    notDone.stores = frame.stores;
    tellFailure(notDone);
    return true;
}

void TDBConnection::tellFailure(const Failure& failure)
{
    if (failure.tell == Failure::Outage) {
        if (failure.lastedMs > 0)
            emit error(tr("#ERROR_DB_SILENT_%1#").arg((failure.lastedMs + 500) / 1000));
        else if (failure.why == Refusal::NoAnswer)
            emit error(tr("#ERROR_DB_NO_ANSWER#"));
        else
            emit error(tr("#ERROR_DB#"));
        return;
    }
    const QString what = tr(failure.what ? failure.what : QT_TR_NOOP("#DB_OP_STATEMENT#"));
    if (failure.tell == Failure::NotDone) {
        switch (failure.why) {
        case Refusal::Refused:
            emit error(failure.stores ? tr("#ERROR_DB_REFUSED_STORED_%1#").arg(what)
                                      : tr("#ERROR_DB_REFUSED_DONE_%1#").arg(what));
            return;
        case Refusal::Stopped:
            emit error(tr("#ERROR_DB_STOPPED_%1#").arg(what));
            return;
        case Refusal::NoAnswer:
            emit error(failure.stores ? tr("#ERROR_DB_NO_ANSWER_STORED_%1#").arg(what)
                                      : tr("#ERROR_DB_NO_ANSWER_DONE_%1#").arg(what));
            return;
        case Refusal::KeptEvents:
            emit error(tr("#ERROR_DB_KEPT_EVENTS_%1#").arg(what));
            return;
        default:
            emit error(failure.stores ? tr("#ERROR_DB_NOT_STORED_%1#").arg(what)
                                      : tr("#ERROR_DB_NOT_DONE_%1#").arg(what));
            return;
        }
    }
    emit error(tr("#ERROR_DB_STATEMENT_%1_%2#").arg(what, failure.reason));
}

void TDBConnection::markFailedLocked()
{
    dbFailed = true;
    // A lost server leaves an ODBC connection open for good; closing it lets
    // the checker open it again.
    if (db.isOpen())
        db.close();
}

TDBConnection::Failure TDBConnection::statementFailedLocked(const Frame& frame, dberror kind,
                                                            qint64 statementBegan)
{
    Failure failure;
    failure.what = frame.what;
    failure.reason = failureReason.trimmed();
    // When the failed statement began: the last moment the database may have
    // answered.
    const qint64 failedSince = statementBegan != 0 ? statementBegan : steadyNowMs();
    // A batch that the server ended outside its own error handling (a table
    // that is gone, a cancel) leaves its transaction open on a connection
    // that is kept; every later batch would only nest in it. End it before
    // anything else runs on the connection.
    for (const QString& text : db.isOpen() ? textDialect().afterFailureTexts() : QStringList()) {
        statementStarts();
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
        const bool passes = failurePasses(textDialect().backend(), failureCode, failureState);
        const bool waited =
            passes && failureIsWait(textDialect().backend(), failureCode, failureState);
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
            failure.tell = Failure::NotDone;
            failure.why = waited ? Refusal::NoAnswer : Refusal::Refused;
            failure.stores = frame.stores;
            return failure;
        }
        const qint64 now = causeClock.load()();
        toldCauses.erase(
            std::remove_if(toldCauses.begin(), toldCauses.end(),
                           [&](const Cause& c) { return now - c.lastFailure >= causeQuietMs; }),
            toldCauses.end());
        const QString reason = causeReason(failure.reason);
        const auto ofOperation = [&](const Cause& c) { return qstrcmp(c.what, frame.what) == 0; };
        const auto same = [&](const Cause& c) {
            return ofOperation(c) && c.kind == kind && c.reason == reason;
        };
        bool newCause = false;
        const auto told = std::find_if(toldCauses.begin(), toldCauses.end(), same);
        if (told != toldCauses.end()) {
            told->lastFailure = now;
        } else {
            newCause = toldCauses.size() < maxToldCauses &&
                       std::count_if(toldCauses.begin(), toldCauses.end(), ofOperation) <
                           maxCausesPerOperation;
            if (newCause) {
                toldCauses.push_back({frame.what, kind, reason, now});
            } else {
                qCWarning(lcDatabase, "too many failures to tell; not told: %s: %s",
                          frame.what ? frame.what : "statement", qUtf8Printable(failure.reason));
                for (Cause& c : toldCauses)
                    if (ofOperation(c))
                        c.lastFailure = now;
            }
        }
        if (newCause || frame.operatorAction)
            failure.tell = Failure::Statement;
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
        failure.tell = Failure::NotDone;
        // A statement that the watchdog ended had no answer: the server may
        // well be there.
        failure.why = watchdogBroke ? Refusal::NoAnswer : Refusal::Away;
        failure.stores = frame.stores;
    } else {
        noteOutageLocked(failedSince, watchdogBroke.load());
    }
    return failure;
}

QString TDBConnection::causeReason(const QString& reason)
{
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

bool TDBConnection::connectionAnswersLocked()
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

int TDBConnection::selectMax(const QString& table, const QString& column, bool lockDb)
{
    // The lock first, so that the query ends before it is released.
    QMutexLocker lock(lockDb ? &dbMutex : nullptr);
    statementStarts();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString text = SqlDialect::sqlServer().selectMaxText(table, column);
    if (!query.exec(text) || !query.next()) {
        const QSqlError why = query.lastError();
        query.finish();
        statementFailed(why, dbInsertFailed);
    }
    const int result = query.value(0).toInt();
    query.finish();
    return result;
}

int TDBConnection::nextStateId()
{
    QMutexLocker lock(&stateIdMutex);
    const int id = ++stateIdCounter;
    // Before the first load of the counter an id is only a place holder: it
    // is replaced by one above the stored ids when its write is built.
    if (!stateIdsLoaded)
        provisionalStateIds.emplace(id, 0);
    return id;
}

QString TDBConnection::batchBegin() const
{
    const SqlDialect* d = dialect();
    return d ? d->batchBegin() : QString();
}

QString TDBConnection::batchEnd() const
{
    const SqlDialect* d = dialect();
    return d ? d->batchEnd() : QString();
}

SqlStatement TDBConnection::boundQueryText(QLatin1String templ,
                                           std::initializer_list<NamedValue> values) const
{
    const SqlDialect* d = dialect();
    return (d ? *d : SqlDialect::sqlServer()).boundQueryText(templ, values);
}

void TDBConnection::setLogFilter(const EventLogFilter& filter)
{
    QMutexLocker lock(&logFilterMutex());
    storedLogFilter = filter;
}

EventLogFilter TDBConnection::logFilter()
{
    QMutexLocker lock(&logFilterMutex());
    return storedLogFilter;
}

void TDBConnection::statementFailed(const QSqlError& error, dberror kind, const QString& state)
{
    qCInfo(lcDatabase, "statement failed: %s%s%s", qUtf8Printable(error.text()),
           state.isEmpty() ? "" : " SQLSTATE ", qUtf8Printable(state));
    // What the server said, without the driver's own words around it.
    failureReason = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText();
    failureCode = error.nativeErrorCode();
    failureState = state;
    throw kind;
}

qint64 TDBConnection::transactionIdLocked(QSqlQuery& query)
{
    const SqlDialect* d = dialect();
    if (!d || d->transactionIdText().isEmpty())
        return 0;
    exec(query, d->transactionIdText(), dbSelectFailed);
    const qint64 id = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return id;
}

void TDBConnection::actionOutcomeUnknown(const char* what, int station, qint64 transactionId)
{
    {
        std::lock_guard<std::mutex> lock(unknownMutex);
        unknownActions.push_back({what, station, transactionId});
    }
    outageReported = true;
    emit error(tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(tr(what)));
}

void TDBConnection::settleUnknownActions()
{
    std::vector<UnknownAction> open;
    {
        std::lock_guard<std::mutex> lock(unknownMutex);
        open.swap(unknownActions);
    }
    bool done = false;
    std::vector<UnknownAction> still;
    for (const UnknownAction& a : open) {
        switch (committedTransaction(a.transactionId)) {
        case 1:
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was committed");
            // A deleted station's held writes are dropped before anyone
            // hears of it.
            if (a.station > 0)
                writer->settleHeld(a.station,
                                   qstrcmp(a.what, QT_TR_NOOP("#DB_OP_DELETE_STATION#")) == 0);
            emit error(tr("#DB_OUTCOME_DONE_%1#").arg(tr(a.what)));
            emit changeDoneAfterAll(QByteArray(a.what), a.station);
            done = true;
            break;
        case 0:
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was not committed");
            if (a.station > 0)
                writer->settleHeld(a.station, false);
            emit error(tr("#DB_OUTCOME_NOT_DONE_%1#").arg(tr(a.what)));
            break;
        default:
            still.push_back(a);
            break;
        }
    }
    if (!still.empty()) {
        std::lock_guard<std::mutex> lock(unknownMutex);
        unknownActions.insert(unknownActions.begin(), still.begin(), still.end());
    }
    // What the change stored is shown once the views read it again.
    if (done)
        emit databaseBack();
}

QString TDBConnection::connectionState(const QSqlDatabase& db)
{
    const QSqlDriver* driver = db.driver();
    if (!driver || qstrcmp(driver->metaObject()->className(), "QODBCDriver") != 0)
        return QString();
    const QVariant handle = driver->handle();
    if (!handle.isValid() || !handle.data())
        return QString();
    SQLHANDLE connection = *static_cast<const SQLHANDLE*>(handle.constData());
    if (!connection)
        return QString();
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN r =
        SQLGetDiagRecA(SQL_HANDLE_DBC, connection, 1, state, &native, nullptr, 0, &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO)
        return QString();
    return QString::fromLatin1(reinterpret_cast<const char*>(state));
}

void TDBConnection::statementFailed(const QSqlQuery& query, dberror kind)
{
    statementFailed(query.lastError(), kind, odbcState(query));
}

void TDBConnection::exec(QSqlQuery& query, const QString& text, dberror kind)
{
    statementStarts();
    if (!query.exec(text))
        statementFailed(query, kind);
}

void TDBConnection::exec(QSqlQuery& query, const QString& text, const QVariantList& values,
                         dberror kind)
{
    if (values.isEmpty()) {
        exec(query, text, kind);
        return;
    }
    statementStarts(values.size());
    bool ok = query.prepare(text);
    if (ok) {
        for (const QVariant& v : values)
            query.addBindValue(v);
        ok = query.exec();
    }
    if (!ok)
        statementFailed(query, kind);
}

void TDBConnection::throwIfFailed(const QSqlQuery& query, dberror kind)
{
    if (query.lastError().type() != QSqlError::NoError)
        statementFailed(query, kind);
}

void TDBConnection::exec(QSqlQuery& query, const SqlStatement& statement, dberror kind)
{
    exec(query, statement.text, statement.values, kind);
}

std::vector<int> TDBConnection::runBatchStatements(QSqlQuery& query,
                                                   const QVector<SqlStatement>& statements,
                                                   dberror kind)
{
    std::vector<int> ids;
    for (const SqlStatement& s : statements) {
        exec(query, s, kind);
        // The rows of a RETURNING or OUTPUT clause may follow results of
        // statements without rows; read every result of the text.
        do {
            if (query.isSelect()) {
                while (query.next())
                    ids.push_back(query.value(0).toInt());
                throwIfFailed(query, kind);
            }
        } while (query.nextResult());
        // No further result may also mean that a later statement of the text
        // failed: ODBC drivers report its error when the next result is
        // asked for, and the batch has then been rolled back on the server.
        throwIfFailed(query, kind);
        query.finish();
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

WriteAttempt TDBConnection::writeBatch(const QVector<SqlStatement>& parts, const char* what,
                                       int compId, int type)
{
    WriteAttempt attempt;
    const SqlDialect* d = dialect();
    if (!usable() || !d) {
        // Offline: it may be written once the database is back.
        attempt.passing = !stopped;
        return attempt;
    }
    // Composed before the statement lock is taken.
    const QVector<SqlStatement> statements = d->composeBatch(parts);
    Frame frame;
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
    const bool committed = runOperation<bool>(frame, false, false, [&](QSqlQuery& query) {
        // A deletion of the station may have run while this write waited
        // for the statement lock.
        if (writer->skips(compId, type)) {
            skipped = true;
            return true;
        }
        if (knowsTransactions)
            transactionId = transactionIdLocked(query);
        ids = runBatchStatements(query, statements, dbInsertFailed);
        return true;
    });
    // Only a COMMIT that succeeded wrote anything.
    attempt.written = committed && !skipped;
    if (attempt.written)
        attempt.ids = std::move(ids);
    attempt.passing = !committed && passes;
    // A COMMIT that failed with the connection (lost, or given up by the
    // watchdog) may have been committed by the server all the same.
    if (!committed && commitFailed && passes && isFailed() && transactionId != 0)
        attempt.transactionId = transactionId;
    return attempt;
}
