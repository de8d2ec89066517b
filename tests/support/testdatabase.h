#pragma once

#include "util/databasesettings.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// A fresh monitoring database for one test, created from the schema script of
// its backend:
//  - SQLite: a new file in a temporary folder (driver QSQLITE);
//  - PostgreSQL: a new database on the private server of scripts/test, reached
//    through QODBC and the data source of the private odbc.ini, as the console
//    reaches a server. It needs the variables that scripts/test-pg exports; when
//    QUORVANE_TEST_PG_DSN is not set, skipReason() says so and the test skips.
// The database is dropped (or the file removed) when the object goes.
//
// A test table runs on both backends with
//     void test_data() { TestDatabase::addBackendColumn(); TestDatabase::addBackendRows(); ... }
//     void test() { QFETCH(TestDatabase::Backend, backend); TestDatabase db(backend);
//                   QUORVANE_REQUIRE_DATABASE(db); ... }
// or, with more columns, by calling TestDatabase::newRow(backend, "case") per case.
class TestDatabase
{
public:
    enum Backend
    {
        SQLite,
        PostgreSQL
    };

    explicit TestDatabase(Backend backend);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Backend backend() const { return m_backend; }
    static QString backendName(Backend backend);

    // Non-empty when the backend is not available in this run (not an error).
    QString skipReason() const { return m_skipReason; }
    // Non-empty when creating the database failed.
    QString error() const { return m_error; }

    // Driver, database name, login and password that reach this database the way
    // the programs reach theirs.
    DatabaseSettings settings() const { return m_settings; }

    // A connection of the test's own to the database, opened on first use, for
    // setting up rows and checking what the code under test wrote.
    QSqlDatabase connection();
    // Runs one statement with positional values on connection(); false (with a
    // warning) when it fails.
    bool exec(const QString& statement, const QVariantList& values = {});
    // The first column of the first row of a query, or an invalid value.
    QVariant scalar(const QString& statement, const QVariantList& values = {});

    // PostgreSQL: the name of the created database (empty on SQLite).
    QString postgresName() const { return m_pgDatabase; }
    // PostgreSQL: renames the database (no connection may be open on it); the
    // fixture drops it under its new name.
    bool renamePostgres(const QString& newName);

    // Closes the test's own connection (before a server is stopped, say).
    void closeConnection();

    // Makes the other connections to the database fail the check by which
    // the console tells a lost connection from a statement that failed by
    // itself: on PostgreSQL their server processes are ended and the
    // database takes no new connection; on SQLite the table that the check
    // reads is taken away; either until restoreConnections(), so that a
    // reopen fails too until then.
    bool loseConnections();
    bool restoreConnections();

    // The folder of the schema scripts in the source tree.
    static QString schemaDir();

    static void addBackendColumn();
    // One row per backend, named after it.
    static void addBackendRows();
    // Starts a data row named "<backend>: <name>" with the backend as first value.
    static class QTestData& newRow(Backend backend, const char* name);

private:
    bool createSqlite();
    bool createPostgres();
    bool runSchema(QSqlDatabase& db, const QString& scriptName);
    bool renameSqliteTable(const QString& from, const QString& to);

    Backend m_backend;
    QString m_skipReason;
    QString m_error;
    DatabaseSettings m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_pgDatabase; // PostgreSQL: the name of the created database
    QString m_connectionName;
};

Q_DECLARE_METATYPE(TestDatabase::Backend)

#define QUORVANE_REQUIRE_DATABASE(db)                                                              \
    do {                                                                                           \
        if (!(db).skipReason().isEmpty())                                                          \
            QSKIP(qPrintable((db).skipReason()));                                                  \
        QVERIFY2((db).error().isEmpty(), qPrintable((db).error()));                                \
    } while (0)
