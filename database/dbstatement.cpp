#include "database/dbstatement.h"

#include "database/logging.h"
#include "database/statementwatch.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

namespace {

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

} // namespace

namespace dbstatement {

LastFailure& lastFailure()
{
    static LastFailure failure;
    return failure;
}

void failed(const QSqlError& error, dberror kind, const QString& state)
{
    qCInfo(lcDatabase, "statement failed: %s%s%s", qUtf8Printable(error.text()),
           state.isEmpty() ? "" : " SQLSTATE ", qUtf8Printable(state));
    // What the server said, without the driver's own words around it.
    LastFailure& last = lastFailure();
    last.reason = error.databaseText().trimmed().isEmpty() ? error.text() : error.databaseText();
    last.code = error.nativeErrorCode();
    last.state = state;
    throw kind;
}

void failed(const QSqlQuery& query, dberror kind)
{
    failed(query.lastError(), kind, odbcState(query));
}

QString connectionState(const QSqlDatabase& db)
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

void exec(QSqlQuery& query, const QString& text, dberror kind)
{
    StatementWatch::statementStarts();
    if (!query.exec(text))
        failed(query, kind);
}

void exec(QSqlQuery& query, const QString& text, const QVariantList& values, dberror kind)
{
    if (values.isEmpty()) {
        exec(query, text, kind);
        return;
    }
    StatementWatch::statementStarts(values.size());
    bool ok = query.prepare(text);
    if (ok) {
        for (const QVariant& v : values)
            query.addBindValue(v);
        ok = query.exec();
    }
    if (!ok)
        failed(query, kind);
}

void throwIfFailed(const QSqlQuery& query, dberror kind)
{
    if (query.lastError().type() != QSqlError::NoError)
        failed(query, kind);
}

void exec(QSqlQuery& query, const SqlStatement& statement, dberror kind)
{
    exec(query, statement.text, statement.values, kind);
}

std::vector<int> runBatch(QSqlQuery& query, const QVector<SqlStatement>& statements, dberror kind)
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

} // namespace dbstatement
