/*
 * Builds the database side of the console and forwards most of its public calls to the session and
 * the stores. The constructor creates the session, the event statements, the writer, the change
 * outcomes and the stores in that order, each taking references to parts built before it, then
 * wires the session's hooks and the checker thread's callbacks. The destructor closes in a fixed
 * order so that the closing write happens before the watchdog and the connection go away. The
 * event log filter is a global copy, read and replaced under its own mutex.
 */
#include "database/tdbconnection.h"

#include "database/alarmstore.h"
#include "database/cconnectioncheckerworker.h"
#include "database/changeoutcomes.h"
#include "database/dbstatement.h"
#include "database/eventlogreader.h"
#include "database/eventstatements.h"
#include "database/eventwriter.h"
#include "database/logging.h"
#include "database/stationstore.h"

EventLogFilter storedLogFilter;

namespace {

// The lock of storedLogFilter.
QMutex& logFilterMutex()
{
    // A function-local static is constructed once on first use, and C++ makes that construction
    // thread-safe.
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
    // The order matters: each part takes references to parts made before it.
    session = std::make_unique<DbSession>(*this, settings, stateIds);
    statements = std::make_unique<EventStatements>(*session, stateIds);
    writer = std::make_unique<EventWriter>(*this, *session, *statements);
    outcomes = std::make_unique<ChangeOutcomes>(*this, *session, *writer);
    stationStore = std::make_unique<StationStore>(*session, *outcomes, repeatFilter);
    alarmStore = std::make_unique<AlarmStore>(*session);
    eventLogReader = std::make_unique<EventLogReader>(*session);
    reportReader = std::make_unique<ReportReader>(*session);
    // The first hook lets an operator's action wait, up to its deadline, for the station's kept
    // events; the second records an operation's transaction for ChangeOutcomes.
    session->setEventHooks(
        [this](int station, qint64 deadline) { return keptWrittenFor(station, deadline); },
        [this](const char* what, int station, qint64 transactionId) {
            outcomes->record(what, station, transactionId);
        });
    CConnectionCheckerWorker* checker = session->checker();
    // After each look at the connection, the checker thread probes an idle connection, settles
    // unknown outcomes and then writes kept events, in that order.
    checker->setAfterCheck([this] {
        probeIfIdle();
        outcomes->settle();
        writeKept();
    });
    checker->setBeforeClose([this] { writer->writeAtClose(); });
    initCheckerThread();
    session->startWatchdogIfNeeded();
}

TDBConnection::~TDBConnection()
{
    // Closing is marked before the checker ends, so the writer stops before the closing write is
    // made here or by the checker.
    session->beginClose();
    session->endChecker();
    // A checker that never ran its loop (closed right after the first open)
    // left the closing write to this thread.
    if (!writer->closedWriteDone() && session->isOpen())
        writer->writeAtClose();
    // The watchdog ends only after the closing write, so that write's statements are still
    // watched.
    session->endWatchdog();
    writer->tellLeftAtClose();
    session->removeConnection();
}

void TDBConnection::initCheckerThread()
{
    CConnectionCheckerWorker* checker = session->checker();
    QThread& checkerThread = session->checkerThread();
    checker->moveToThread(&checkerThread);
    // The checker is deleted on its own thread once that thread finishes.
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

void TDBConnection::onConnectionChecked(QString result)
{
    // The checker's thread has taken a new connection into use already
    // (afterOpenAttempt): nothing that a reopen runs waits on this thread.
    if (result.isEmpty() && session->usable() && keptEvents() == 0)
        emit databaseBack();
}

int TDBConnection::nextStateId()
{
    return stateIds.next();
}

QString TDBConnection::batchBegin() const
{
    const SqlDialect* d = dialect();
    // Before the first successful open there is no dialect, and both batch texts are empty.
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
    // Before the first open, the SQL Server dialect expands the template.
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
