#include "tests/support/odbcfaults.h"

#include <sql.h>
#include <sqlext.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> moreResultsFailures{0};
std::atomic<OdbcFaults::StatementEndHook> statementEndHook{nullptr};

// The driver manager's own function of that name. The driver plugin loaded
// the driver manager before it made its first call.
void* realFunction(const char* name)
{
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

} // namespace OdbcFaults

extern "C" {

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT statement)
{
    static const auto f = real<SQLRETURN(SQL_API*)(SQLHSTMT)>("SQLMoreResults");
    int armed = moreResultsFailures.load();
    while (armed > 0 && !moreResultsFailures.compare_exchange_weak(armed, armed - 1)) {
    }
    if (armed > 0)
        return SQL_ERROR;
    return f(statement);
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
