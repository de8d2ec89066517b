/*
 * Keeps the one open debugger in a list guarded by a process-wide lock and routes every trace call
 * to it. Calls come in pairs: the plain form takes the lock and calls the Unlocked form, which
 * expects the caller to hold DTraceLock(), so a caller can run several Unlocked calls under one
 * lock. A debugger must be opened before any other call, or openDebugger throws. After that, the
 * debugger's thread context takes enable pushes, indentation and records. Writes format their text
 * with the debugger's cache first, then build a record in the context, optionally forcing it past
 * the enable stack.
 */
#include "util/dtrace.h"

#include "util/cmutexitem.h"
#include "util/tdthreadcontext.h"

#include <memory>

namespace {

// Process-wide state, never destroyed: trace calls may come from the
// destructors of other static objects at exit.
CMutexItem& apiLock()
{
    static CMutexItem* lock = new CMutexItem;
    return *lock;
}

std::vector<TDebugger*>& debuggers()
{
    // The list never holds more than one debugger, because DOpenUnlocked throws while one is
    // registered. Its pointer is owned here and deleted by DCloseUnlocked.
    static auto* list = new std::vector<TDebugger*>;
    return *list;
}

// Counts successful opens and is never lowered. It has no lock of its own, so both
// DSessionUnlocked and DOpenUnlocked rely on the caller holding DTraceLock().
unsigned long session = 0;
// Made before main runs, so that the lock exists before any thread traces.
const bool lockMadeEarly = (apiLock(), true);

// Throws EDebugNotOpened when none is open. Every call that passes through here, the enable and
// indent calls included, therefore throws before DOpen.
TDebugger& openDebugger()
{
    TDebugger* debugger = DGetDebuggerUnlocked();
    if (debugger == nullptr)
        throw EDebugNotOpened();
    return *debugger;
}

// May return null. The callers below then do nothing, report not enabled, or report indentation 0.
TDThreadContext* callingContext()
{
    return openDebugger().ThreadContext();
}

void writeMessage(TDThreadContext* context, const std::string& channel, int level,
                  const std::string& file, const std::string& function, int line,
                  const std::string& message, bool force)
{
    // An unforced record goes through the context's own enabling. A forced one pushes enable true
    // for exactly one BuildRecord and pops it on both the normal and the exception path, so the
    // enable stack stays balanced even when building throws.
    if (!force) {
        context->BuildRecord(file, function, line, message, level, channel);
        return;
    }
    context->PushEnable(true);
    try {
        context->BuildRecord(file, function, line, message, level, channel);
    } catch (...) {
        context->PopEnable();
        throw;
    }
    context->PopEnable();
}

} // namespace

// Exposed so that a caller can hold the lock around a run of Unlocked calls.
CMutexItem& DTraceLock()
{
    return apiLock();
}

unsigned long DSessionUnlocked()
{
    return session;
}

// --- opening and closing --------------------------------------------------

void DOpenUnlocked(const std::string& recordSettings, const std::string& name,
                   const std::string& storageSettings)
{
    if (DGetDebuggerUnlocked() != nullptr)
        throw EDebugAlreadyOpened();
    // The debugger stays in a unique_ptr until it is registered, so a throw from setting the
    // owner, parsing settings or adding output deletes it. No debugger is then open, and session
    // is unchanged.
    auto debugger = std::make_unique<TDebugger>();
    debugger->SetOwnerThread(std::this_thread::get_id());
    debugger->ParseRecordSettings(recordSettings);
    debugger->AddOutput(storageSettings, name); // an unknown type leaves it without output
    debugger->NewThreadContext(std::this_thread::get_id(), 0);
    debuggers().push_back(debugger.release());
    // session is raised only after the debugger is in the list.
    ++session;
}

void DOpen(const std::string& recordSettings, const std::string& name,
           const std::string& storageSettings)
{
    CMutexLocker lock(apiLock());
    DOpenUnlocked(recordSettings, name, storageSettings);
}

void DCloseUnlocked()
{
    // The debugger is fetched before erasing, so closing with none open throws and leaves the list
    // untouched. The front entry is removed, then deleted.
    TDebugger* debugger = &openDebugger();
    debuggers().erase(debuggers().begin());
    delete debugger;
}

void DClose()
{
    CMutexLocker lock(apiLock());
    DCloseUnlocked();
}

bool DIsOpenedUnlocked()
{
    return !debuggers().empty();
}

bool DIsOpened()
{
    CMutexLocker lock(apiLock());
    return DIsOpenedUnlocked();
}

TDebugger* DGetDebuggerUnlocked()
{
    // The front entry is the only one the list can hold.
    return debuggers().empty() ? nullptr : debuggers().front();
}

TDebugger* DGetDebugger()
{
    CMutexLocker lock(apiLock());
    return DGetDebuggerUnlocked();
}

bool DAddOutputUnlocked(const std::string& storageSettings, const std::string& channel)
{
    // True when AddOutput returns an output, false when it returns null.
    return openDebugger().AddOutput(storageSettings, channel) != nullptr;
}

bool DAddOutput(const std::string& storageSettings, const std::string& channel)
{
    CMutexLocker lock(apiLock());
    return DAddOutputUnlocked(storageSettings, channel);
}

void DReleaseThreadUnlocked()
{
    openDebugger().ReleaseThreadContext(std::this_thread::get_id());
}

void DReleaseThread()
{
    CMutexLocker lock(apiLock());
    DReleaseThreadUnlocked();
}

// --- enable stack and indentation -----------------------------------------

void DPushEnableUnlocked(bool enable)
{
    // A thread without a context skips the push silently.
    if (TDThreadContext* context = callingContext())
        context->PushEnable(enable);
}

void DPushEnable(bool enable)
{
    CMutexLocker lock(apiLock());
    DPushEnableUnlocked(enable);
}

void DPopEnableUnlocked()
{
    if (TDThreadContext* context = callingContext())
        context->PopEnable();
}

void DPopEnable()
{
    CMutexLocker lock(apiLock());
    DPopEnableUnlocked();
}

bool DIsEnabledUnlocked()
{
    TDThreadContext* context = callingContext();
    return context != nullptr && context->IsEnabled();
}

bool DIsEnabled()
{
    CMutexLocker lock(apiLock());
    return DIsEnabledUnlocked();
}

void DPushEnableEveryUnlocked(unsigned n, bool enable)
{
    if (TDThreadContext* context = callingContext())
        context->PushEnableEvery(n, enable);
}

void DPushEnableEvery(unsigned n, bool enable)
{
    CMutexLocker lock(apiLock());
    DPushEnableEveryUnlocked(n, enable);
}

void DSetBaseIndentUnlocked(int indent)
{
    if (TDThreadContext* context = callingContext())
        context->SetBaseIndent(indent);
}

void DSetBaseIndent(int indent)
{
    CMutexLocker lock(apiLock());
    DSetBaseIndentUnlocked(indent);
}

int DGetIndentUnlocked()
{
    TDThreadContext* context = callingContext();
    // Reports indentation 0 when there is no thread context.
    return context != nullptr ? context->Indentation() : 0;
}

int DGetIndent()
{
    CMutexLocker lock(apiLock());
    return DGetIndentUnlocked();
}

// --- writing --------------------------------------------------------------

void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format,
                    const CFmtArgs& args, bool force)
{
    // A closed debugger throws here, while a missing thread context returns before anything is
    // formatted.
    TDebugger& debugger = openDebugger();
    TDThreadContext* context = debugger.ThreadContext();
    if (context == nullptr)
        return;
    // Formatted first, so that a rejected format changes nothing.
    const std::string message = CppFmtFormat(format, args, debugger.FormatCache());
    writeMessage(context, channel, level, file, function, line, message, force);
}

void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format, bool force)
{
    DWriteUnlocked(channel, level, file, function, line, format, CFmtArgs(), force);
}

// The overloads without a force argument pass true, so their records are always forced past the
// enable stack.
void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format,
                    const CFmtArgs& args)
{
    DWriteUnlocked(channel, level, file, function, line, format, args, true);
}

void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format)
{
    DWriteUnlocked(channel, level, file, function, line, format, CFmtArgs(), true);
}

void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, const CFmtArgs& args,
            bool force)
{
    CMutexLocker lock(apiLock());
    DWriteUnlocked(channel, level, file, function, line, format, args, force);
}

void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, bool force)
{
    CMutexLocker lock(apiLock());
    DWriteUnlocked(channel, level, file, function, line, format, CFmtArgs(), force);
}

void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, const CFmtArgs& args)
{
    CMutexLocker lock(apiLock());
    DWriteUnlocked(channel, level, file, function, line, format, args, true);
}

void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format)
{
    CMutexLocker lock(apiLock());
    DWriteUnlocked(channel, level, file, function, line, format, CFmtArgs(), true);
}

void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          const CFmtArgs& args, int nesting, bool force)
{
    TDebugger& debugger = openDebugger();
    TDThreadContext* context = debugger.ThreadContext();
    if (context == nullptr)
        return;
    // Formatting happens before any indentation change, so a rejected format leaves the
    // indentation untouched.
    const std::string message = CppFmtFormat(format, args, debugger.FormatCache());
    // nesting 1 closes a block by unindenting before the record, and nesting 0 opens one by
    // indenting after it; any other value writes flat. For example, enter with 0, a body line,
    // then leave with 1 puts the body one level deeper than both.
    if (nesting == 1)
        context->Unindent(channel, force);
    writeMessage(context, channel, level, file, function, line, message, force);
    if (nesting == 0)
        context->Indent(channel, force);
}

void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          int nesting, bool force)
{
    DWriteNestedUnlocked(channel, level, file, function, line, format, CFmtArgs(), nesting, force);
}

void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          const CFmtArgs& args, int nesting)
{
    DWriteNestedUnlocked(channel, level, file, function, line, format, args, nesting, true);
}

void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          int nesting)
{
    DWriteNestedUnlocked(channel, level, file, function, line, format, CFmtArgs(), nesting, true);
}

void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format,
                  const CFmtArgs& args, int nesting, bool force)
{
    CMutexLocker lock(apiLock());
    DWriteNestedUnlocked(channel, level, file, function, line, format, args, nesting, force);
}

void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format, int nesting,
                  bool force)
{
    CMutexLocker lock(apiLock());
    DWriteNestedUnlocked(channel, level, file, function, line, format, CFmtArgs(), nesting, force);
}

void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format,
                  const CFmtArgs& args, int nesting)
{
    CMutexLocker lock(apiLock());
    DWriteNestedUnlocked(channel, level, file, function, line, format, args, nesting, true);
}

void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format, int nesting)
{
    CMutexLocker lock(apiLock());
    DWriteNestedUnlocked(channel, level, file, function, line, format, CFmtArgs(), nesting, true);
}

void DWriteStringsUnlocked(const std::string& channel, int level, const std::string& file,
                           const std::string& function, int line, const std::string& format,
                           const CFmtArgs& args, const std::vector<std::string>& strings,
                           bool force)
{
    TDebugger& debugger = openDebugger();
    TDThreadContext* context = debugger.ThreadContext();
    if (context == nullptr)
        return;
    // The title is formatted without the format cache, unlike the records written below.
    const std::string title = CppFmtFormat(format, args, nullptr);

    CFmtArgs head;
    // A title files with two strings gives "***** files (2 strings)", then each string with its
    // index from 0, indented one level, then a closing "*****" at the original level.
    head << title << static_cast<unsigned>(strings.size());
    DWriteUnlocked(channel, level, file, function, line, "***** %s (%d strings)", head, force);
    context->Indent(channel, force);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        CFmtArgs item;
        item << static_cast<unsigned>(i) << strings[i];
        DWriteUnlocked(channel, level, file, function, line, "%3d: %s", item, force);
    }
    context->Unindent(channel, force);
    DWriteUnlocked(channel, level, file, function, line, "*****", CFmtArgs(), force);
}

void DWriteStrings(const std::string& channel, int level, const std::string& file,
                   const std::string& function, int line, const std::string& format,
                   const CFmtArgs& args, const std::vector<std::string>& strings, bool force)
{
    CMutexLocker lock(apiLock());
    DWriteStringsUnlocked(channel, level, file, function, line, format, args, strings, force);
}

void DWriteBinUnlocked(const std::string& channel, std::uint32_t a, std::uint32_t b, double value,
                       const std::string& text)
{
    TDebugger& debugger = openDebugger();
    if (debugger.ThreadContext() == nullptr)
        return;
    // A binary record bypasses the context's record building and goes straight to the output found
    // by channel. If no output matches, the record is dropped silently, and the context is only
    // checked to exist.
    if (TDWriteOutputObject* output = FindOutputByChannel(debugger.Outputs(), channel))
        output->AddBinRecord(a, b, value, text);
}

// Takes the channel last; both argument orders end in the channel-first form.
void DWriteBinUnlocked(std::uint32_t a, std::uint32_t b, double value, const std::string& text,
                       const std::string& channel)
{
    DWriteBinUnlocked(channel, a, b, value, text);
}

void DWriteBin(const std::string& channel, std::uint32_t a, std::uint32_t b, double value,
               const std::string& text)
{
    CMutexLocker lock(apiLock());
    DWriteBinUnlocked(channel, a, b, value, text);
}

void DWriteBin(std::uint32_t a, std::uint32_t b, double value, const std::string& text,
               const std::string& channel)
{
    CMutexLocker lock(apiLock());
    DWriteBinUnlocked(channel, a, b, value, text);
}

void DControlOutputUnlocked(const std::string& channel, unsigned value)
{
    // Unlike the writes, controlling an output needs no thread context, and an unknown channel
    // does nothing.
    if (TDWriteOutputObject* output = FindOutputByChannel(openDebugger().Outputs(), channel))
        output->Control(value);
}

void DControlOutput(const std::string& channel, unsigned value)
{
    CMutexLocker lock(apiLock());
    DControlOutputUnlocked(channel, value);
}
