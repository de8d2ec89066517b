/*
 * Scope tracing on the locked trace API: each constructor stores the scope's location and name and
 * calls start, which writes the start record under DTraceLock and deepens the thread's
 * indentation. The destructor undoes both and writes the finish record. A scope remembers the
 * debug-system session it began in, so one that outlives a close, or a close and reopen, writes
 * nothing. The Write family puts the scope name before each message and passes it to
 * DWriteUnlocked on the scope's channel.
 */
#include "util/tdscope.h"

#include "util/cmutexitem.h"
#include "util/dtrace.h"
#include "util/tdthreadcontext.h"

namespace {

// Called with DTraceLock held; it throws EDebugNotOpened instead of returning null, so callers may
// use the result directly.
TDebugger& openDebugger()
{
    TDebugger* debugger = DGetDebuggerUnlocked();
    if (debugger == nullptr)
        throw EDebugNotOpened();
    return *debugger;
}

} // namespace

TDScope::TDScope(int level, const std::string& file, const std::string& function, int line,
                 const std::string& scopeName, const std::string& channel)
    : m_channel(channel)
    , m_file(file)
    , m_function(function)
    , m_scopeName(scopeName)
    , m_level(level)
{
    start(false, false, line, std::string(), CFmtArgs());
}

TDScope::TDScope(int level, const std::string& file, const std::string& function, int line,
                 const std::string& scopeName, const std::string& format, const CFmtArgs& args,
                 const std::string& channel)
    : m_channel(channel)
    , m_file(file)
    , m_function(function)
    , m_scopeName(scopeName)
    , m_level(level)
{
    start(false, false, line, format, args);
}

// The forms with enable ask start to push the flag; the others leave the thread's enable stack as
// it is.
TDScope::TDScope(int level, bool enable, const std::string& file, const std::string& function,
                 int line, const std::string& scopeName, const std::string& channel)
    : m_channel(channel)
    , m_file(file)
    , m_function(function)
    , m_scopeName(scopeName)
    , m_level(level)
{
    start(true, enable, line, std::string(), CFmtArgs());
}

TDScope::TDScope(int level, bool enable, const std::string& file, const std::string& function,
                 int line, const std::string& scopeName, const std::string& format,
                 const CFmtArgs& args, const std::string& channel)
    : m_channel(channel)
    , m_file(file)
    , m_function(function)
    , m_scopeName(scopeName)
    , m_level(level)
{
    start(true, enable, line, format, args);
}

void TDScope::start(bool pushEnable, bool enable, int line, const std::string& format,
                    const CFmtArgs& args)
{
    CMutexLocker lock(DTraceLock());
    TDebugger& debugger = openDebugger();

    CFmtArgs startArgs;
    startArgs << m_scopeName;
    if (!format.empty())
        startArgs << format;
    // The caller's format is inserted as text, not formatted here, so its specifiers are left for
    // args when DWriteUnlocked builds the record: scope "Load" with format "%d items" gives "Load
    // started: %d items".
    const std::string startMessage = CppFmtFormat(format.empty() ? "%s started" : "%s started: %s",
                                                  startArgs, debugger.FormatCache());

    // Kept so the destructor can tell whether the debug system it would write to is still the one
    // this scope began in.
    m_session = DSessionUnlocked();
    // Pushed before the start record so the flag governs that record too.
    if (pushEnable)
        DPushEnableUnlocked(enable);
    m_pushesEnable = pushEnable;
    try {
        // With no context, nothing is written and nothing is indented.
        if (TDThreadContext* context = debugger.ThreadContext()) {
            DWriteUnlocked(m_channel, m_level, m_file, m_function, line, startMessage, args, false);
            // Indenting after the write leaves the start record at the outer level and shifts only
            // what follows it.
            context->Indent(m_channel, false);
        }
    } catch (...) {
        // No destructor runs for a scope whose construction failed.
        if (pushEnable)
            DPopEnableUnlocked();
        throw;
    }
}

TDScope::~TDScope()
{
    try {
        CMutexLocker lock(DTraceLock());
        TDebugger* debugger = DGetDebuggerUnlocked();
        // The debug system the scope began in was closed: nothing to write
        // to and no enable flag of ours to take back.
        if (debugger == nullptr || DSessionUnlocked() != m_session)
            return;
        // Unindenting before the write lines "finished" up with its "started" record.
        if (TDThreadContext* context = debugger->FindThreadContext(std::this_thread::get_id())) {
            context->Unindent(m_channel, false);
            CFmtArgs args;
            args << m_scopeName;
            DWriteUnlocked(m_channel, m_level, m_file, m_function, 0, "%s finished", args, false);
            // A context released meanwhile took our enable flag with it.
            if (m_pushesEnable)
                context->PopEnable();
        }
    } catch (...) {
        // A destructor must not throw; a trace record is not worth ending the program.
    }
}

std::string TDScope::namedFormat(const std::string& format) const
{
    CFmtArgs named;
    named << m_scopeName << format;
    // The format passes through as text: "Load" and "%d done" give "Load: %d done", with the
    // specifiers left for the record's args. Throws EDebugNotOpened when no debug system is open.
    return CppFmtFormat("%s: %s", named, openDebugger().FormatCache());
}

void TDScope::Write(const std::string& file, const std::string& function, int line,
                    const std::string& format)
{
    // These overloads supply the scope's level and an empty argument list, and all end in the
    // locked Write below.
    Write(m_level, file, function, line, format, CFmtArgs());
}

void TDScope::Write(const std::string& file, const std::string& function, int line,
                    const std::string& format, const CFmtArgs& args)
{
    Write(m_level, file, function, line, format, args);
}

void TDScope::Write(int level, const std::string& file, const std::string& function, int line,
                    const std::string& format)
{
    Write(level, file, function, line, format, CFmtArgs());
}

void TDScope::Write(int level, const std::string& file, const std::string& function, int line,
                    const std::string& format, const CFmtArgs& args)
{
    CMutexLocker lock(DTraceLock());
    DWriteUnlocked(m_channel, level, file, function, line, namedFormat(format), args, false);
}

void TDScope::WriteNumbered(const std::string& file, const std::string& function, int line, int n,
                            const std::string& format, const CFmtArgs& args)
{
    WriteNumbered(m_level, file, function, line, n, format, args);
}

void TDScope::WriteNumbered(int level, const std::string& file, const std::string& function,
                            int line, int n, const std::string& format, const CFmtArgs& args)
{
    CMutexLocker lock(DTraceLock());
    // Called only for its EDebugNotOpened check; the number format below uses no cache.
    openDebugger();
    CFmtArgs named;
    named << m_scopeName << n << format;
    // The number is formatted now, while the caller's format stays text for args.
    const std::string scopedFormat = CppFmtFormat("%s %2d: %s", named, nullptr);
    DWriteUnlocked(m_channel, level, file, function, line, scopedFormat, args, false);
}

void TDScope::WriteNumber(const std::string& file, const std::string& function, int line, int n)
{
    WriteNumber(m_level, file, function, line, n);
}

void TDScope::WriteNumber(int level, const std::string& file, const std::string& function, int line,
                          int n)
{
    CMutexLocker lock(DTraceLock());
    CFmtArgs args;
    args << m_scopeName << n;
    DWriteUnlocked(m_channel, level, file, function, line, "%s %2d", args, false);
}

void TDScope::WriteStrings(int level, const std::string& file, const std::string& function,
                           int line, const std::vector<std::string>& strings,
                           const std::string& format, const CFmtArgs& args)
{
    CMutexLocker lock(DTraceLock());
    // The title gets the scope-name prefix; the strings are handed on as given.
    DWriteStringsUnlocked(m_channel, level, file, function, line, namedFormat(format), args,
                          strings, false);
}
