#pragma once

// Faults and observations of the ODBC calls that Qt's ODBC driver makes, for
// tests that reach PostgreSQL through QODBC. A program that links this library
// defines SQLMoreResults, SQLCloseCursor and SQLFreeHandle itself and exports
// them, so that the driver plugin calls these; each passes the call on to the
// driver manager's own function unless a fault is armed.
#include <string>
#include <vector>

namespace OdbcFaults {

// The next `count` calls of SQLMoreResults fail with SQL_ERROR without reaching
// the driver, as SQL Server's driver reports a later statement of a batch that
// failed: Qt's driver then ends the results with nextResult() false and its
// lastError() set.
void failMoreResults(int count);
// How many armed failures are still to come.
int pendingMoreResultsFailures();

// Called before the call goes on, for every statement whose cursor is closed
// (SQLCloseCursor) or that is freed (SQLFreeHandle of a statement handle); null
// ends it.
using StatementEndHook = void (*)();
void setStatementEndHook(StatementEndHook hook);

// While on, the text of every statement that is executed directly or prepared
// (SQLExecDirectW, SQLPrepareW) is kept, in the order of the calls; turning it
// on forgets what was kept. Characters outside ASCII are kept as "?".
void recordStatements(bool on);
std::vector<std::string> recordedStatements();

} // namespace OdbcFaults
