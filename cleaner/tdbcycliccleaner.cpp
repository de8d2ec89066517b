#include "cleaner/tdbcycliccleaner.h"

#include "cleaner/cleanerdialect.h"
#include "cleaner/logging.h"
#include "util/databasesettings.h"
#include "util/singleinstanceguard.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <cstdio>

namespace {

const char* const IntervalOverrideVariable = "QUORVANE_CLEANER_INTERVAL_MS";

void writeOut(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

} // namespace

TDBCyclicCleaner::TDBCyclicCleaner(SingleInstanceGuard* instance)
{
    if (instance)
        connect(instance, &SingleInstanceGuard::messageReceived, QCoreApplication::instance(),
                &QCoreApplication::quit);

    // QODBC with the data source "Quorvane" and the login "OCMonUser" unless
    // the shared database settings name another driver or database.
    const DatabaseSettings settings = DatabaseSettings::load();
    if (settings.passwordRefusal.isRefused()) {
        const QString line = QStringLiteral("QuorvaneDBCyclicCleaner: ") +
                             settings.passwordRefusal.text() + QLatin1Char('\n');
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
    }
    db = QSqlDatabase::addDatabase(settings.driver);
    query = new QSqlQuery(db);
    query->setForwardOnly(true);
    db.setDatabaseName(settings.databaseName);
    db.setUserName(settings.userName);
    db.setPassword(settings.password);
    if (settings.driver == QLatin1String("QODBC"))
        db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=6000;SQL_ATTR_CONNECTION_TIMEOUT=6000;"));

    // The first pass opens the connection, one interval after the start.
    timer = new QTimer(this);
    timer->setInterval(passInterval());
    connect(timer, &QTimer::timeout, this, &TDBCyclicCleaner::DBtimerTick);
    timer->start();
}

TDBCyclicCleaner::~TDBCyclicCleaner()
{
    delete query;
    delete timer;
}

int TDBCyclicCleaner::passInterval()
{
    // For tests only: QUORVANE_CLEANER_INTERVAL_MS set to a positive number of
    // milliseconds replaces the 30-minute interval, so that a test sees passes
    // within seconds. Anything else keeps the product's interval.
    bool ok = false;
    const int interval = qEnvironmentVariableIntValue(IntervalOverrideVariable, &ok);
    return ok && interval > 0 ? interval : PassIntervalMs;
}

bool TDBCyclicCleaner::ensureOpen()
{
    if (db.isOpen())
        return true;
    if (!db.open())
        return false;
    // A fresh query for the fresh connection: closing a connection may
    // finalise the statements of the old one.
    delete query;
    query = new QSqlQuery(db);
    query->setForwardOnly(true);
    dialect = CleanerDialect::create(db.driver()->dbmsType());
    if (!dialect) {
        qCWarning(lcCleaner) << "unsupported database backend" << db.driverName()
                             << db.driver()->dbmsType();
        db.close();
        return false;
    }
    const QString setup = dialect->sessionSetupQuery();
    if (!setup.isEmpty()) {
        const bool ok = query->exec(setup);
        if (!ok)
            qCWarning(lcCleaner) << "cannot set up the session:" << query->lastError().text();
        query->finish();
        if (!ok) {
            db.close();
            return false;
        }
    }
    return true;
}

void TDBCyclicCleaner::DBtimerTick()
{
    statementFailed = false;
    ensureOpen();
    const quint64 used = usedSpace();
    if (!db.isOpen() || qint64(used) < SpaceFloorBytes) {
        if (statementFailed)
            db.close();
        return;
    }

    // One pass at a time per database, whatever number of consoles share it.
    // The whole pass, not only its rebuilds: two purges at once would wait on
    // each other's row locks and shrinks for nothing, and one cleaner's drop
    // of leftovers would meet the other's rebuild.
    if (!claimPass()) {
        if (statementFailed)
            db.close();
        return;
    }

    try {
        const quint64 limit = sizeLimit();
        if (double(used) > PurgeShareOfLimit * double(limit))
            purge();

        dropLeftoverIndexes();
        const QList<sIndexFragmentation> list = fragmentedIndexes();
        for (const sIndexFragmentation& entry : list) {
            // Two indexes are left out of every rebuild by design.
            if (!(entry.fragmentation >= RebuildFragmentationPercent) || entry.index.isEmpty() ||
                entry.index == QLatin1String("pk_alarms_comp_fn") ||
                entry.index == QLatin1String("idx_param_comp_id_fn_num"))
                continue;
            std::printf("Begin Rebuild indexes %s\n", entry.index.toLocal8Bit().constData());
            if (!query->exec(dialect->rebuildIndexQuery(entry.table, entry.index))) {
                statementFailed = true;
                printLastError();
                throw dbCCStatementFailed;
            }
            query->finish();
            std::puts("End Rebuild index");
        }
    } catch (dbCCerror) {
        std::fputs("Exception!!!!", stdout);
        query->finish();
    }
    releasePass();

    // QODBC keeps a lost connection "open" and fails every statement; closing
    // it after a failure lets the next pass start on a fresh connection.
    if (statementFailed)
        db.close();
}

void TDBCyclicCleaner::purge()
{
    quint64 events = eventCount();
    while (events > EventPurgeThreshold) {
        runOrThrow(dialect->shrinkQuery());
        runOrThrow(dialect->clearLogQuery(ClearLogBatch));
        // A purge that removes nothing would otherwise repeat for ever.
        const quint64 left = eventCount();
        if (left >= events)
            break;
        events = left;
    }

    for (int round = 0; round < MaxClearStatesRounds; ++round) {
        runOrThrow(dialect->shrinkQuery());
        bool ran = query->exec(dialect->clearStatesQuery(ClearStatesBatch));
        if (ran && !dialect->clearStatesResultQuery().isEmpty()) {
            query->finish();
            ran = query->exec(dialect->clearStatesResultQuery());
        }
        bool nothingLeft = false;
        if (ran) {
            do {
                while (!nothingLeft && query->next())
                    nothingLeft = query->value(0).toInt() == 0;
            } while (!nothingLeft && query->nextResult());
        }
        query->finish();
        if (nothingLeft)
            break;
    }

    runOrThrow(dialect->shrinkQuery());
    printLastError();
    std::puts("DBCleanUp");
    std::fflush(stdout);
    query->finish();
}

void TDBCyclicCleaner::runOrThrow(const QString& statement)
{
    const bool ok = query->exec(statement);
    query->finish();
    if (!ok) {
        statementFailed = true;
        throw dbCCStatementFailed;
    }
}

quint64 TDBCyclicCleaner::usedSpace()
{
    if (!db.isOpen())
        return 0;
    quint64 used = 0;
    if (query->exec(dialect->usedSpaceQuery())) {
        while (query->next())
            used = query->value(0).toULongLong();
    } else {
        statementFailed = true;
    }
    query->finish();
    return used;
}

quint64 TDBCyclicCleaner::sizeLimit()
{
    if (!db.isOpen())
        return 0;
    if (!query->exec(dialect->sizeLimitQuery())) {
        statementFailed = true;
        query->finish();
        throw dbCCEditionFailed;
    }
    quint64 limit = 0;
    while (query->next())
        limit = query->value(0).toULongLong();
    query->finish();
    return limit;
}

quint64 TDBCyclicCleaner::eventCount()
{
    if (!db.isOpen())
        return 0;
    quint64 count = 0;
    if (query->exec(dialect->eventCountQuery())) {
        while (query->next())
            count = query->value(0).toULongLong();
    } else {
        statementFailed = true;
    }
    query->finish();
    return count;
}

QList<sIndexFragmentation> TDBCyclicCleaner::fragmentedIndexes()
{
    QList<sIndexFragmentation> list;
    if (!db.isOpen())
        return list;
    const QString text = dialect->fragmentedIndexesQuery();
    if (text.isEmpty())
        return list; // the backend keeps no fragmentation figures
    if (query->exec(text)) {
        while (query->next()) {
            sIndexFragmentation entry;
            entry.table = query->value(0).toString();
            entry.index = query->value(1).toString();
            entry.fragmentation = query->value(2).toDouble();
            list.append(entry);
        }
    } else {
        statementFailed = true;
        printLastError();
    }
    query->finish();
    return list;
}

void TDBCyclicCleaner::dropLeftoverIndexes()
{
    // What an earlier rebuild left unfinished goes before the next rebuilds. A
    // failure here is no failure of the pass: the leftover waits for the next.
    const QString text = dialect->leftoverIndexesQuery();
    if (text.isEmpty())
        return;
    QStringList names;
    if (query->exec(text)) {
        while (query->next())
            names << query->value(0).toString();
    } else {
        statementFailed = true;
        qCWarning(lcCleaner) << "cannot list leftover indexes:" << query->lastError().text();
    }
    query->finish();
    for (const QString& name : qAsConst(names)) {
        if (!query->exec(dialect->dropLeftoverIndexQuery(name))) {
            statementFailed = true;
            qCWarning(lcCleaner) << "cannot drop leftover index" << name << ':'
                                 << query->lastError().text();
        }
        query->finish();
    }
}

bool TDBCyclicCleaner::claimPass()
{
    const QString text = dialect->passLockQuery();
    if (text.isEmpty())
        return true;
    bool claimed = false;
    if (query->exec(text)) {
        while (query->next())
            claimed = query->value(0).toInt() == 1;
    } else {
        statementFailed = true;
        qCWarning(lcCleaner) << "cannot claim the pass:" << query->lastError().text();
    }
    query->finish();
    if (!claimed && !statementFailed)
        qCInfo(lcCleaner) << "pass skipped: another cleaner's pass runs on this database";
    return claimed;
}

void TDBCyclicCleaner::releasePass()
{
    const QString text = dialect->passUnlockQuery();
    if (text.isEmpty())
        return;
    // A claim that stayed would keep every other cleaner out: when it cannot
    // be given back, the connection is closed, and the server ends the claim
    // with the session.
    if (!query->exec(text)) {
        statementFailed = true;
        qCWarning(lcCleaner) << "cannot give back the pass:" << query->lastError().text();
    }
    query->finish();
}

void TDBCyclicCleaner::printLastError()
{
    const QSqlError error =
        query->lastError().type() != QSqlError::NoError ? query->lastError() : db.lastError();
    writeOut(error.text());
}
