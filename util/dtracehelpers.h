#pragma once

// Helpers on top of the trace system: the per-thread accumulator, a stored
// text provider, thread names, bool texts, named columns for the base
// indentation, and scope objects that open the debug system or set the base
// indentation. The D operations take the trace lock; their ...Unlocked twins
// do not. The accumulator, provider and column operations throw
// EDebugNotOpened while no debug system is open.

#include "util/cppfmt.h"
#include "util/dtraceclock.h"
#include "util/tdebugger.h"

#include <string>

//! Starts the calling thread's accumulator: items `start` to
//! `start + count - 1` of the following DAccumulate calls (counted from 1)
//! are formatted with `format` and joined with "; ".
void DSetAccumulator(const std::string& format, int count, int start);
void DSetAccumulatorUnlocked(const std::string& format, int count, int start);
void DAccumulate(const CFmtArgs& args);
void DAccumulateUnlocked(const CFmtArgs& args);
std::string DGetAccumulated();
std::string DGetAccumulatedUnlocked();
std::string DGetAccumulatorFormat();
std::string DGetAccumulatorFormatUnlocked();

//! Stores a text provider; a null `data` leaves none.
void DSetTextProvider(void* data, TDTextFunction function);
void DSetTextProviderUnlocked(void* data, TDTextFunction function);
void DClearTextProvider();
void DClearTextProviderUnlocked();
bool DHasTextProvider();
bool DHasTextProviderUnlocked();
void* DGetTextProviderData();
void* DGetTextProviderDataUnlocked();
//! The provider's text, empty when none is stored.
std::string DGetProviderText();
std::string DGetProviderTextUnlocked();

//! "<name>_<thread number>", e.g. "Worker_00002".
std::string DMakeThreadName(const std::string& name);
//! The name for true ("<T>" when empty), "Not <name>" for false ("<F>").
std::string DBoolText(bool value, const std::string& name);

//! Sets the calling thread's base indentation to the column of `name`; does
//! nothing for the thread that opened the system or when `enable` is false.
//! A name seen first gets the thread's current base indentation plus `step`
//! as its column; later calls with that name return that column.
void DAssignColumn(const std::string& name, unsigned step, bool enable);
void DAssignColumnUnlocked(const std::string& name, unsigned step, bool enable);

//! The open debugger; throws EDebugNotOpened when there is none.
TDebugger* DCheckOpened();
//! Throws EDebugAlreadyOpened when a debugger is open.
void DCheckNotOpened();

//! Opens the debug system for a scope when it is not open yet, and closes it
//! at the end only when this guard opened it.
class TDOpenGuard
{
public:
    TDOpenGuard(const std::string& recordSettings, const std::string& name,
                const std::string& storageSettings);
    ~TDOpenGuard();

    TDOpenGuard(const TDOpenGuard&) = delete;
    TDOpenGuard& operator=(const TDOpenGuard&) = delete;

    bool Opened() const { return m_opened; }

private:
    bool m_opened = false;
    unsigned long m_session = 0;
};

//! Sets the calling thread's base indentation when made.
class TDBaseIndent
{
public:
    explicit TDBaseIndent(int indent);
};
