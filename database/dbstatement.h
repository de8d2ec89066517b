#pragma once

#include "database/dbframe.h"
#include "database/sqldialect.h"

#include <QString>
#include <QVariantList>
#include <QVector>

#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// The statements of an operation's body: each runs, or throws its dberror
// after the driver's reason was kept for the operation's report. All of it
// runs under dbMutex.
namespace dbstatement {

// The driver's reason of the last failed statement, its native code and its
// SQLSTATE (ODBC only). Under dbMutex.
struct LastFailure
{
    QString reason;
    QString code;
    QString state;
};
LastFailure& lastFailure();

// Logs a failed statement, keeps the driver's reason and throws kind.
// state: the SQLSTATE where the driver gives one.
[[noreturn]] void failed(const QSqlError& error, dberror kind, const QString& state = QString());
// The same with the query's error and, through ODBC, its SQLSTATE.
[[noreturn]] void failed(const QSqlQuery& query, dberror kind);
// The SQLSTATE of the connection's last failed call (a COMMIT), through ODBC;
// empty otherwise.
QString connectionState(const QSqlDatabase& db);

void exec(QSqlQuery& query, const QString& text, dberror kind);
void exec(QSqlQuery& query, const SqlStatement& statement, dberror kind);
// Prepared, with the values bound by position.
void exec(QSqlQuery& query, const QString& text, const QVariantList& values, dberror kind);
// Throws kind when the query's last step (a fetch, the move to the next
// result) reported an error.
void throwIfFailed(const QSqlQuery& query, dberror kind);

// Runs the statements that SqlDialect::composeBatch gave and returns the
// first column of every result row, in ascending order (the order in which
// the server assigned the keys, which is the order of the rows written).
std::vector<int> runBatch(QSqlQuery& query, const QVector<SqlStatement>& statements, dberror kind);

} // namespace dbstatement
