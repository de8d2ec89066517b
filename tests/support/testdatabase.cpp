/*
 * Builds a throwaway monitoring database for one test and loads the backend's schema script into
 * it: a file in a temporary folder on SQLite, or a new database on the PostgreSQL test server
 * named by environment variables. The constructor records failures in m_error or m_skipReason
 * instead of returning them, for QUORVANE_REQUIRE_DATABASE to check. Every short-lived
 * administrative connection, and the test's own connection, gets a process-unique name from
 * nextName. The destructor closes the test's connection and, on PostgreSQL, drops the database
 * under its current name, which renamePostgres keeps up to date.
 */
#include "tests/support/testdatabase.h"

#include "tests/support/sqlscript.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

namespace {

// Shared by every TestDatabase in the process and atomic, so names stay distinct even when objects
// are built from several threads.
QAtomicInt g_serial;

QString nextName(const char* prefix)
{
    // Gives names like prefix_pid_serial, e.g. "qvt_4242_3" for the third name in process 4242.
    // The pid keeps processes sharing one server apart, and the serial keeps objects of one
    // process apart. With the lower-case prefixes used here, the result is also a valid unquoted
    // PostgreSQL identifier.
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefix))
        .arg(QCoreApplication::applicationPid())
        .arg(g_serial.fetchAndAddRelaxed(1) + 1);
}

QString describe(const QSqlError& e)
{
    // Keeps messages readable when a driver gives no text.
    return e.text().isEmpty() ? QStringLiteral("unknown error") : e.text();
}

// The PostgreSQL server of this run, as scripts/test-pg describes it.
struct PgServer
{
    // Read from the environment each time a PgServer is built, so the constructor, destructor and
    // renamePostgres reach the same server as long as the variables are unchanged.
    QString dsn = qEnvironmentVariable("QUORVANE_TEST_PG_DSN");
    QString user = qEnvironmentVariable("QUORVANE_TEST_PG_USER");
    QString password = qEnvironmentVariable("QUORVANE_TEST_PG_PASSWORD");

    // The QODBC database name of the data source with another database of the
    // same server in place of the one it names.
    QString databaseName(const QString& database) const
    {
        return dsn + QStringLiteral(";Database=") + database;
    }
};

} // namespace

TestDatabase::TestDatabase(Backend backend)
    : m_backend(backend)
    , m_connectionName(nextName("testdb"))
{
    // The results are ignored here; failures are left in m_error or m_skipReason.
    if (backend == SQLite)
        createSqlite();
    else
        createPostgres();
}

TestDatabase::~TestDatabase()
{
    // The test's own connection is closed first, so the drop does not end a session this object
    // still holds.
    closeConnection();
    // m_pgDatabase is set only after CREATE DATABASE succeeded, so a database that was never
    // created is never dropped.
    if (m_backend == PostgreSQL && !m_pgDatabase.isEmpty()) {
        const PgServer pg;
        const QString admin = nextName("testdb_admin");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), admin);
            db.setDatabaseName(pg.dsn);
            db.setUserName(pg.user);
            db.setPassword(pg.password);
            // A login waits at most five seconds, so an unreachable server delays teardown only
            // briefly.
            db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;"));
            if (db.open()) {
                QSqlQuery q(db);
                // A failed drop only warns, and the database stays on the server.
                if (!q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                                .arg(m_pgDatabase)))
                    qWarning("TestDatabase: cannot drop %s: %s", qPrintable(m_pgDatabase),
                             qPrintable(describe(q.lastError())));
            }
        }
        QSqlDatabase::removeDatabase(admin);
    }
}

QString TestDatabase::backendName(Backend backend)
{
    return backend == SQLite ? QStringLiteral("sqlite") : QStringLiteral("postgresql");
}

QString TestDatabase::schemaDir()
{
    return QStringLiteral(QUORVANE_SCHEMA_DIR);
}

void TestDatabase::addBackendColumn()
{
    QTest::addColumn<TestDatabase::Backend>("backend");
}

void TestDatabase::addBackendRows()
{
    for (Backend b : {SQLite, PostgreSQL})
        QTest::newRow(qPrintable(backendName(b))) << b;
}

QTestData& TestDatabase::newRow(Backend backend, const char* name)
{
    return QTest::addRow("%s: %s", qPrintable(backendName(backend)), name) << backend;
}

bool TestDatabase::renamePostgres(const QString& newName)
{
    // PostgreSQL refuses to rename a database that has open sessions, so the test's own connection
    // is closed first; connection() later opens it again under the new name.
    closeConnection();
    const PgServer pg;
    const QString admin = nextName("testdb_admin");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), admin);
        db.setDatabaseName(pg.dsn);
        db.setUserName(pg.user);
        db.setPassword(pg.password);
        if (db.open()) {
            QSqlQuery q(db);
            ok =
                q.exec(QStringLiteral("ALTER DATABASE %1 RENAME TO %2").arg(m_pgDatabase, newName));
            if (!ok)
                qWarning("TestDatabase: %s", qPrintable(describe(q.lastError())));
        }
    }
    QSqlDatabase::removeDatabase(admin);
    // The name and settings change only on success, so after a failed rename the destructor still
    // drops the old name.
    if (ok) {
        m_pgDatabase = newName;
        m_settings.databaseName = pg.databaseName(newName);
    }
    return ok;
}

bool TestDatabase::createSqlite()
{
    // The folder, and the database file with it, is removed when m_dir is destroyed with the
    // object.
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    m_settings.driver = QStringLiteral("QSQLITE");
    m_settings.databaseName = m_dir->filePath(QStringLiteral("quorvane.db"));
    m_settings.userName = DatabaseSettings::defaultUserName();
    // Opening creates the empty file that the schema script then fills.
    QSqlDatabase db = connection();
    if (!db.isOpen()) {
        m_error = QStringLiteral("cannot open %1: %2")
                      .arg(m_settings.databaseName, describe(db.lastError()));
        return false;
    }
    return runSchema(db, QStringLiteral("sqlite.sql"));
}

bool TestDatabase::createPostgres()
{
    const PgServer pg;
    // An unset DSN counts as a skip, not an error, so the test is reported as skipped.
    if (pg.dsn.isEmpty()) {
        m_skipReason = QStringLiteral("no PostgreSQL test server: QUORVANE_TEST_PG_DSN is not set "
                                      "(scripts/test starts one and sets it)");
        return false;
    }
    const QString name = nextName("qvt");
    const QString admin = nextName("testdb_admin");
    bool created = false;
    {
        // The administrative connection goes to the data source's own database, since the new one
        // does not exist yet.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), admin);
        db.setDatabaseName(pg.dsn);
        db.setUserName(pg.user);
        db.setPassword(pg.password);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;"));
        if (!db.open()) {
            m_error = QStringLiteral("cannot reach the PostgreSQL test server through the data "
                                     "source %1: %2")
                          .arg(pg.dsn, describe(db.lastError()));
        } else {
            QSqlQuery q(db);
            created = q.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            if (!created)
                m_error = QStringLiteral("cannot create the database %1: %2")
                              .arg(name, describe(q.lastError()));
        }
    }
    QSqlDatabase::removeDatabase(admin);
    if (!created)
        return false;
    m_pgDatabase = name;

    // From here on the settings name the new database, and connection() opens it for the schema.
    m_settings.driver = QStringLiteral("QODBC");
    m_settings.databaseName = pg.databaseName(name);
    m_settings.userName = pg.user;
    m_settings.password = pg.password;
    QSqlDatabase db = connection();
    if (!db.isOpen()) {
        m_error =
            QStringLiteral("cannot open the database %1: %2").arg(name, describe(db.lastError()));
        return false;
    }
    return runSchema(db, QStringLiteral("postgresql.sql"));
}

bool TestDatabase::runSchema(QSqlDatabase& db, const QString& scriptName)
{
    QFile file(schemaDir() + QLatin1Char('/') + scriptName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read %1").arg(file.fileName());
        return false;
    }
    // Each statement runs in its own query, in file order. At the first failure the earlier
    // statements stay applied, and the error names the script, the message and the statement.
    const QStringList statements = splitSqlScript(QString::fromUtf8(file.readAll()));
    for (const QString& s : statements) {
        QSqlQuery q(db);
        if (!q.exec(s)) {
            m_error = QStringLiteral("%1: %2\nin: %3").arg(scriptName, describe(q.lastError()), s);
            return false;
        }
    }
    return true;
}

QSqlDatabase TestDatabase::connection()
{
    // The connection is registered once per object and then reused; after closeConnection it is
    // registered again from the current m_settings.
    if (!QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_settings.driver, m_connectionName);
        db.setDatabaseName(m_settings.databaseName);
        db.setUserName(m_settings.userName);
        db.setPassword(m_settings.password);
        if (m_settings.driver == QLatin1String("QODBC"))
            db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5;"));
        else
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    // Passing false keeps database() from opening, so a failed open is warned about here; the
    // handle is returned even when it is closed.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen() && !db.open())
        qWarning("TestDatabase: cannot open: %s", qPrintable(describe(db.lastError())));
    return db;
}

void TestDatabase::closeConnection()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool TestDatabase::exec(const QString& statement, const QVariantList& values)
{
    QSqlQuery q(connection());
    // If prepare fails, the && skips exec and the prepare error is warned about.
    bool ok = q.prepare(statement);
    for (const QVariant& v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok)
        qWarning("TestDatabase: %s\nin: %s", qPrintable(describe(q.lastError())),
                 qPrintable(statement));
    return ok;
}

bool TestDatabase::loseConnections()
{
    // New connections are refused first, so that the ended ones cannot be
    // opened again before restoreConnections().
    if (m_backend == PostgreSQL)
        return exec(QStringLiteral("alter database \"%1\" connection limit 0").arg(m_pgDatabase)) &&
               exec(QStringLiteral("select pg_terminate_backend(pid, 10000) from pg_stat_activity "
                                   "where datname = current_database() and pid <> "
                                   "pg_backend_pid()"));
    // Renaming state_log makes any statement that reads it fail on every connection.
    return renameSqliteTable(QStringLiteral("state_log"), QStringLiteral("state_log_lost"));
}

bool TestDatabase::restoreConnections()
{
    if (m_backend == PostgreSQL)
        return exec(QStringLiteral("alter database \"%1\" connection limit -1").arg(m_pgDatabase));
    return renameSqliteTable(QStringLiteral("state_log_lost"), QStringLiteral("state_log"));
}

bool TestDatabase::renameSqliteTable(const QString& from, const QString& to)
{
    // The schema's triggers and views are left as they are: they name the
    // table again once it is back, and a test may have dropped what they
    // also name.
    const bool renamed = exec(QStringLiteral("pragma legacy_alter_table=on")) &&
                         exec(QStringLiteral("alter table %1 rename to %2").arg(from, to));
    return exec(QStringLiteral("pragma legacy_alter_table=off")) && renamed;
}

QVariant TestDatabase::scalar(const QString& statement, const QVariantList& values)
{
    QSqlQuery q(connection());
    // Forward-only is enough, since only the first row is read.
    q.setForwardOnly(true);
    bool ok = q.prepare(statement);
    for (const QVariant& v : values)
        q.addBindValue(v);
    ok = ok && q.exec();
    if (!ok) {
        qWarning("TestDatabase: %s\nin: %s", qPrintable(describe(q.lastError())),
                 qPrintable(statement));
        return QVariant();
    }
    // An empty result and a failed query both give an invalid QVariant; only the warning tells
    // them apart.
    return q.next() ? q.value(0) : QVariant();
}
