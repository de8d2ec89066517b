/*
 * Builds the trace helpers on the open debugger. Accumulator calls reach the calling thread's
 * context, the text provider is stored on the debugger itself, and named columns handed out by the
 * debugger become a thread's base indentation. Each locked function takes DTraceLock and delegates
 * to its Unlocked twin, which code already holding the recursive lock may call directly.
 * DCheckOpened is the common gate, so anything reaching the debugger through it throws
 * EDebugNotOpened while none is open. TDOpenGuard keeps the session number of the opening it made,
 * so its destructor closes only that session.
 */
#include "util/dtracehelpers.h"

#include "util/cmutexitem.h"
#include "util/dtrace.h"
#include "util/tdthreadcontext.h"

#include <thread>

namespace {

// Throws before any context is asked for; the context may still be null, and every caller here
// tests for that.
TDThreadContext* callingContext()
{
    return DCheckOpened()->ThreadContext();
}

} // namespace

TDebugger* DCheckOpened()
{
    TDebugger* debugger = DGetDebuggerUnlocked();
    if (debugger == nullptr)
        throw EDebugNotOpened();
    return debugger;
}

void DCheckNotOpened()
{
    if (DGetDebuggerUnlocked() != nullptr)
        throw EDebugAlreadyOpened();
}

// --- accumulator -----------------------------------------------------------

void DSetAccumulatorUnlocked(const std::string& format, int count, int start)
{
    if (TDThreadContext* context = callingContext())
        context->SetAccumulator(format, count, start);
}

void DSetAccumulator(const std::string& format, int count, int start)
{
    CMutexLocker lock(DTraceLock());
    DSetAccumulatorUnlocked(format, count, start);
}

void DAccumulateUnlocked(const CFmtArgs& args)
{
    if (TDThreadContext* context = callingContext())
        context->Accumulate(args);
}

void DAccumulate(const CFmtArgs& args)
{
    CMutexLocker lock(DTraceLock());
    DAccumulateUnlocked(args);
}

std::string DGetAccumulatedUnlocked()
{
    TDThreadContext* context = callingContext();
    // A thread without a context reads an empty text, not an error.
    return context != nullptr ? context->Accumulated() : std::string();
}

std::string DGetAccumulated()
{
    CMutexLocker lock(DTraceLock());
    return DGetAccumulatedUnlocked();
}

std::string DGetAccumulatorFormatUnlocked()
{
    TDThreadContext* context = callingContext();
    return context != nullptr ? context->AccumulatorFormat() : std::string();
}

std::string DGetAccumulatorFormat()
{
    CMutexLocker lock(DTraceLock());
    return DGetAccumulatorFormatUnlocked();
}

// --- text provider ---------------------------------------------------------

void DSetTextProviderUnlocked(void* data, TDTextFunction function)
{
    TDebugger* debugger = DCheckOpened();
    // The old provider is discarded before the null test, so a call with null data clears any
    // provider set earlier.
    debugger->textProvider.reset();
    if (data == nullptr)
        return;
    debugger->textProvider = std::make_unique<TDTextProvider>();
    debugger->textProvider->data = data;
    debugger->textProvider->function = function;
}

void DSetTextProvider(void* data, TDTextFunction function)
{
    CMutexLocker lock(DTraceLock());
    DSetTextProviderUnlocked(data, function);
}

void DClearTextProviderUnlocked()
{
    DCheckOpened()->textProvider.reset();
}

void DClearTextProvider()
{
    CMutexLocker lock(DTraceLock());
    DClearTextProviderUnlocked();
}

bool DHasTextProviderUnlocked()
{
    return DCheckOpened()->textProvider != nullptr;
}

bool DHasTextProvider()
{
    CMutexLocker lock(DTraceLock());
    return DHasTextProviderUnlocked();
}

void* DGetTextProviderDataUnlocked()
{
    const TDTextProvider* provider = DCheckOpened()->textProvider.get();
    return provider != nullptr ? provider->data : nullptr;
}

void* DGetTextProviderData()
{
    CMutexLocker lock(DTraceLock());
    return DGetTextProviderDataUnlocked();
}

std::string DGetProviderTextUnlocked()
{
    const TDTextProvider* provider = DCheckOpened()->textProvider.get();
    // A provider stored with a null function gives empty text instead of being called.
    if (provider == nullptr || provider->function == nullptr)
        return std::string();
    return provider->function(provider->data);
}

std::string DGetProviderText()
{
    CMutexLocker lock(DTraceLock());
    return DGetProviderTextUnlocked();
}

// --- names and texts -------------------------------------------------------

std::string DMakeThreadName(const std::string& name)
{
    const std::thread::id self = std::this_thread::get_id();
    CFmtArgs args;
    args << name << self;
    return CppFmtFormat("%s_%t", args, nullptr);
}

std::string DBoolText(bool value, const std::string& name)
{
    // An empty name falls back to placeholder texts, so the result is never empty.
    if (value)
        return name.empty() ? std::string("<T>") : name;
    if (name.empty())
        return "<F>";
    CFmtArgs args;
    args << name;
    return CppFmtFormat("Not %s", args, nullptr);
}

// --- columns ---------------------------------------------------------------

void DAssignColumnUnlocked(const std::string& name, unsigned step, bool enable)
{
    TDebugger* debugger = DCheckOpened();
    // The opening thread keeps its base indentation, and so does a disabled call; both still throw
    // first when no debugger is open.
    if (!enable || std::this_thread::get_id() == debugger->OwnerThread())
        return;
    if (TDThreadContext* context = debugger->ThreadContext()) {
        // The column returned for the name, computed from the current base indentation and step,
        // becomes the thread's new base indentation, cast to int.
        const std::uint32_t column = debugger->AssignColumn(name, context->BaseIndent(), step);
        context->SetBaseIndent(static_cast<int>(column));
    }
}

void DAssignColumn(const std::string& name, unsigned step, bool enable)
{
    CMutexLocker lock(DTraceLock());
    DAssignColumnUnlocked(name, step, enable);
}

// --- scope objects ---------------------------------------------------------

TDOpenGuard::TDOpenGuard(const std::string& recordSettings, const std::string& name,
                         const std::string& storageSettings)
{
    bool open = false;
    {
        CMutexLocker lock(DTraceLock());
        open = DIsOpenedUnlocked();
    }
    if (!open) {
        CMutexLocker lock(DTraceLock());
        DOpenUnlocked(recordSettings, name, storageSettings);
        // The session number read right after opening identifies this opening, so the destructor
        // can tell it from a later reopen.
        m_opened = true;
        m_session = DSessionUnlocked();
    }
}

TDOpenGuard::~TDOpenGuard()
{
    if (!m_opened)
        return;
    // Exceptions are swallowed because the destructor must not throw; a failed close goes
    // unreported.
    try {
        CMutexLocker lock(DTraceLock());
        // Someone may have closed (and reopened) the system meanwhile.
        if (DIsOpenedUnlocked() && DSessionUnlocked() == m_session)
            DCloseUnlocked();
    } catch (...) {
    }
}

TDBaseIndent::TDBaseIndent(int indent)
{
    // Only sets the indentation; nothing restores the previous value when the object goes away.
    DSetBaseIndent(indent);
}
