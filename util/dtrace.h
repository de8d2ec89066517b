#pragma once

// The trace system: one debug system per process, opened with DOpen, with
// named channels attached to outputs. Records of levels 1 (debug) to 5
// (fatal) are written only while the top of the calling thread's enable
// stack is true (or the call forces them) and only when an output carries
// their channel.
//
// Every D operation takes the process-wide trace lock for its whole run; its
// ...Unlocked twin does not, for code that holds the lock already (see
// DTraceLock). Every operation but DOpen, DIsOpened and DGetDebugger throws
// EDebugNotOpened while no debug system is open.

#include "util/cppfmt.h"
#include "util/tdebugger.h"

#include <cstdint>
#include <string>
#include <vector>

class CMutexItem;

//! The trace API lock (recursive).
CMutexItem& DTraceLock();

// --- opening and closing --------------------------------------------------

//! Opens the debug system; `name` is the channel of its first output, made
//! from `storageSettings`. Throws EDebugAlreadyOpened when open.
void DOpen(const std::string& recordSettings, const std::string& name,
           const std::string& storageSettings);
void DOpenUnlocked(const std::string& recordSettings, const std::string& name,
                   const std::string& storageSettings);
//! Writes what the outputs still hold queued and destroys the debugger.
void DClose();
void DCloseUnlocked();
bool DIsOpened();
bool DIsOpenedUnlocked();
//! The open debugger, or null.
TDebugger* DGetDebugger();
TDebugger* DGetDebuggerUnlocked();
//! Attaches a channel to an output; false when refused (see TDebugger::AddOutput).
bool DAddOutput(const std::string& storageSettings, const std::string& channel);
bool DAddOutputUnlocked(const std::string& storageSettings, const std::string& channel);
//! Drops the calling thread's context; nothing for the thread that opened the system.
void DReleaseThread();
void DReleaseThreadUnlocked();

// --- enable stack and indentation of the calling thread -------------------

void DPushEnable(bool enable);
void DPushEnableUnlocked(bool enable);
//! Throws the text "Debugger stack is empty" when the stack is empty.
void DPopEnable();
void DPopEnableUnlocked();
bool DIsEnabled();
bool DIsEnabledUnlocked();
//! `enable` false pushes false; otherwise every n-th such call pushes true
//! and the others false.
void DPushEnableEvery(unsigned n, bool enable);
void DPushEnableEveryUnlocked(unsigned n, bool enable);
void DSetBaseIndent(int indent);
void DSetBaseIndentUnlocked(int indent);
//! The nesting indentation of the calling thread.
int DGetIndent();
int DGetIndentUnlocked();

// --- writing --------------------------------------------------------------

//! One record. The forms without `args` use an empty list, the forms
//! without `force` always force.
void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, const CFmtArgs& args,
            bool force);
void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, bool force);
void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format, const CFmtArgs& args);
void DWrite(const std::string& channel, int level, const std::string& file,
            const std::string& function, int line, const std::string& format);
void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format,
                    const CFmtArgs& args, bool force);
void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format, bool force);
void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format,
                    const CFmtArgs& args);
void DWriteUnlocked(const std::string& channel, int level, const std::string& file,
                    const std::string& function, int line, const std::string& format);

//! One record with nesting: 0 indents one level after the record, 1
//! unindents one level before it, any other value neither.
void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format,
                  const CFmtArgs& args, int nesting, bool force);
void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format, int nesting,
                  bool force);
void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format,
                  const CFmtArgs& args, int nesting);
void DWriteNested(const std::string& channel, int level, const std::string& file,
                  const std::string& function, int line, const std::string& format, int nesting);
void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          const CFmtArgs& args, int nesting, bool force);
void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          int nesting, bool force);
void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          const CFmtArgs& args, int nesting);
void DWriteNestedUnlocked(const std::string& channel, int level, const std::string& file,
                          const std::string& function, int line, const std::string& format,
                          int nesting);

//! A framed block: "***** <title> (<n> strings)", one indented "nnn: <string>"
//! record per string, "*****".
void DWriteStrings(const std::string& channel, int level, const std::string& file,
                   const std::string& function, int line, const std::string& format,
                   const CFmtArgs& args, const std::vector<std::string>& strings, bool force);
void DWriteStringsUnlocked(const std::string& channel, int level, const std::string& file,
                           const std::string& function, int line, const std::string& format,
                           const CFmtArgs& args, const std::vector<std::string>& strings,
                           bool force);

//! One binary record, written at once; no enable test, prefix or level.
void DWriteBin(const std::string& channel, std::uint32_t a, std::uint32_t b, double value,
               const std::string& text);
void DWriteBin(std::uint32_t a, std::uint32_t b, double value, const std::string& text,
               const std::string& channel);
void DWriteBinUnlocked(const std::string& channel, std::uint32_t a, std::uint32_t b, double value,
                       const std::string& text);
void DWriteBinUnlocked(std::uint32_t a, std::uint32_t b, double value, const std::string& text,
                       const std::string& channel);

//! Hands a control value to the output that carries the channel.
void DControlOutput(const std::string& channel, unsigned value);
void DControlOutputUnlocked(const std::string& channel, unsigned value);

//! Counts the openings of the debug system, so that an object made while one
//! debugger was open can tell it from a later one.
unsigned long DSessionUnlocked();
