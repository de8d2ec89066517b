#include "database/tdbconnection.h"

#include "database/cconnectioncheckerworker.h"
#include "database/dbstatement.h"
#include "database/eventstatements.h"
#include "database/eventwriter.h"
#include "database/logging.h"

EventLogFilter storedLogFilter;

namespace {

// The lock of storedLogFilter.
QMutex& logFilterMutex()
{
    static QMutex m;
    return m;
}

} // namespace

TDBConnection::TDBConnection()
    : TDBConnection(DatabaseSettings::load())
{
}

TDBConnection::TDBConnection(const DatabaseSettings& settings)
    : QObject(nullptr)
{
    session = std::make_unique<DbSession>(*this, settings, stateIds);
    statements = std::make_unique<EventStatements>(*session, stateIds);
    writer = std::make_unique<EventWriter>(*this);
    session->setEventHooks(
        [this](int station, qint64 deadline) { return keptWrittenFor(station, deadline); },
        [this](const char* what, int station, qint64 transactionId) {
            actionOutcomeUnknown(what, station, transactionId);
        });
    CConnectionCheckerWorker* checker = session->checker();
    checker->setAfterCheck([this] {
        probeIfIdle();
        settleUnknownActions();
        writeKept();
    });
    checker->setBeforeClose([this] { writer->writeAtClose(); });
    initCheckerThread();
    session->startWatchdogIfNeeded();
}

TDBConnection::~TDBConnection()
{
    session->beginClose();
    session->endChecker();
    // A checker that never ran its loop (closed right after the first open)
    // left the closing write to this thread.
    if (!writer->closedWriteDone() && session->isOpen())
        writer->writeAtClose();
    session->endWatchdog();
    writer->tellLeftAtClose();
    session->removeConnection();
}

void TDBConnection::initCheckerThread()
{
    CConnectionCheckerWorker* checker = session->checker();
    QThread& checkerThread = session->checkerThread();
    checker->moveToThread(&checkerThread);
    connect(&checkerThread, &QThread::finished, checker, &QObject::deleteLater);
    connect(this, &TDBConnection::startDbConnection, checker, &CConnectionCheckerWorker::doWork);
    connect(checker, &CConnectionCheckerWorker::resultReady, this,
            &TDBConnection::onConnectionChecked);
    checkerThread.start(QThread::InheritPriority);
}

bool TDBConnection::open()
{
    return session->open();
}

void TDBConnection::stop()
{
    session->stop();
}

QString TDBConnection::lastOpenError() const
{
    return session->lastOpenError();
}

bool TDBConnection::openConnection(QSqlDatabase& db, QString* error)
{
    return DbSession::openConnection(db, error);
}

int TDBConnection::selectMax(const QString& table, const QString& column, bool lockDb)
{
    return session->selectMax(table, column, lockDb);
}

bool TDBConnection::databaseSilent() const
{
    return session->databaseSilent();
}

void TDBConnection::probeIfIdle()
{
    session->probeIfIdle();
}

bool TDBConnection::guiThreadMustNotWait() const
{
    return session->guiThreadMustNotWait();
}

void TDBConnection::setClockForTests(Clock clock)
{
    ToldCauses::setClockForTests(clock);
}

void TDBConnection::exec(QSqlQuery& query, const QString& text, dberror kind)
{
    dbstatement::exec(query, text, kind);
}

void TDBConnection::exec(QSqlQuery& query, const SqlStatement& statement, dberror kind)
{
    dbstatement::exec(query, statement, kind);
}

void TDBConnection::exec(QSqlQuery& query, const QString& text, const QVariantList& values,
                         dberror kind)
{
    dbstatement::exec(query, text, values, kind);
}

void TDBConnection::onConnectionChecked(QString result)
{
    // The checker's thread has taken a new connection into use already
    // (afterOpenAttempt): nothing that a reopen runs waits on this thread.
    if (result.isEmpty() && usable() && keptEvents() == 0)
        emit databaseBack();
}

int TDBConnection::nextStateId()
{
    return stateIds.next();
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

void TDBConnection::actionOutcomeUnknown(const char* what, int station, qint64 transactionId)
{
    {
        std::lock_guard<std::mutex> lock(unknownMutex);
        unknownActions.push_back({what, station, transactionId});
    }
    session->outageTold();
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

WriteAttempt TDBConnection::writeBatch(const QVector<SqlStatement>& parts, const char* what,
                                       int compId, int type)
{
    WriteAttempt attempt;
    const SqlDialect* d = dialect();
    if (!usable() || !d) {
        // Offline: it may be written once the database is back.
        attempt.passing = !isStopped();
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
        if (writer->queue().skips(compId, type)) {
            skipped = true;
            return true;
        }
        if (knowsTransactions)
            transactionId = session->transactionIdLocked(query);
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
    if (!committed && commitFailed && passes && isFailed() && transactionId != 0)
        attempt.transactionId = transactionId;
    return attempt;
}
