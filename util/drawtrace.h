#pragma once

#include "util/cppfmt.h"

#include <string>

// The raw trace: plain lines appended to "dbg_trace.nfo" in the current
// working folder, without any debug system. The first raw trace of the process
// empties the file. The locked forms hold a lock of their own (not the trace
// API lock) around opening, writing and closing.

void DRawTrace(const std::string& text);
void DRawTrace(const std::string& format, const CFmtArgs& args);
void DRawTraceUnlocked(const std::string& text);
void DRawTraceUnlocked(const std::string& format, const CFmtArgs& args);
