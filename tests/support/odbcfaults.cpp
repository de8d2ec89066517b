/*
 * Overrides ODBC entry points of the driver manager: each looks the real function up once through
 * dlsym, does its test work (counts down an armed SQLMoreResults failure, keeps the statement
 * text, or calls the statement-end hook) and then passes the call on. The OdbcFaults setters and
 * these overrides share the fault count, the hook and the recording flag as atomics, and the
 * recorded texts under a mutex.
 */
#include "tests/support/odbcfaults.h"

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::atomic<int> moreResultsFailures{0};
std::atomic<OdbcFaults::StatementEndHook> statementEndHook{nullptr};

std::atomic<bool> recording{false};
std::mutex recordedMutex;
std::vector<std::string> recorded; // under recordedMutex

// Narrows each UTF-16 code unit to one char; with SQL_NTS the text runs to its first zero unit,
// otherwise exactly `length` units are taken.
void record(const SQLWCHAR* text, SQLINTEGER length)
{
    if (!recording || !text)
        return;
    std::string s;
    for (SQLINTEGER i = 0; length == SQL_NTS ? text[i] != 0 : i < length; ++i)
        s += text[i] < 0x80 ? char(text[i]) : '?';
    std::lock_guard<std::mutex> lock(recordedMutex);
    recorded.push_back(std::move(s));
}

// The driver manager's own function of that name. The driver plugin loaded
// the driver manager before it made its first call.
void* realFunction(const char* name)
{
    // RTLD_NOLOAD returns the library already in the process without loading a second copy; a
    // plain load is the fallback, and a missing function aborts rather than letting a null pointer
    // be called.
    void* manager = dlopen("libodbc.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!manager)
        manager = dlopen("libodbc.so.2", RTLD_LAZY);
    void* f = manager ? dlsym(manager, name) : nullptr;
    if (!f) {
        std::fprintf(stderr, "odbcfaults: no %s in the ODBC driver manager\n", name);
        std::abort();
    }
    return f;
}

template <typename F>
F real(const char* name)
{
    return reinterpret_cast<F>(realFunction(name));
}

void statementEnds()
{
    // Loaded once, so a hook cleared meanwhile cannot turn into a null call between the test and
    // the call.
    if (const OdbcFaults::StatementEndHook hook = statementEndHook.load())
        hook();
}

} // namespace

namespace OdbcFaults {

void failMoreResults(int count)
{
    moreResultsFailures = count;
}

int pendingMoreResultsFailures()
{
    return moreResultsFailures;
}

void setStatementEndHook(StatementEndHook hook)
{
    statementEndHook = hook;
}

void recordStatements(bool on)
{
    std::lock_guard<std::mutex> lock(recordedMutex);
    if (on)
        recorded.clear();
    recording = on;
}

std::vector<std::string> recordedStatements()
{
    std::lock_guard<std::mutex> lock(recordedMutex);
    return recorded;
}

} // namespace OdbcFaults

extern "C" {

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement)
{
    static const auto f = real<SQLRETURN(SQL_API*)(SQLHSTMT)>("SQLMoreResults");
    // Claims one armed failure by decrementing only while the count is positive; a failed exchange
    // reloads `armed`, so with a count of 2 exactly the next two calls fail, even from several
    // threads, and the third reaches the driver.
    int armed = moreResultsFailures.load();
    while (armed > 0 && !moreResultsFailures.compare_exchange_weak(armed, armed - 1)) {
    }
    if (armed > 0)
        return SQL_ERROR;
    return f(statement);
}

SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    static const auto f =
        real<SQLRETURN(SQL_API*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLExecDirectW");
    record(text, length);
    return f(statement, text, length);
}

SQLRETURN SQL_API SQLPrepareW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length)
{
    static const auto f = real<SQLRETURN(SQL_API*)(SQLHSTMT, SQLWCHAR*, SQLINTEGER)>("SQLPrepareW");
    record(text, length);
    return f(statement, text, length);
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT statement)
{
    static const auto f = real<SQLRETURN(SQL_API*)(SQLHSTMT)>("SQLCloseCursor");
    statementEnds();
    return f(statement);
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle)
{
    static const auto f = real<SQLRETURN(SQL_API*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
    if (type == SQL_HANDLE_STMT)
        statementEnds();
    return f(type, handle);
}

} // extern "C"
