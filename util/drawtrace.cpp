/*
 * Appends plain lines to a trace file through one process-wide state that is never destroyed. That
 * state holds its own lock, the open mode, the folder and the file name. The first write of the
 * process opens the file with w+ and empties it, and every later write appends. The locked forms
 * take that lock, while the unlocked ones leave locking to the caller.
 */
#include "util/drawtrace.h"

#include "util/cmutexitem.h"

#include <cstdio>

namespace {

struct RawTraceState
{
    CMutexItem lock;
    const char* mode = "w+"; // the first raw trace of the process empties the file
    std::string folder;      // empty: the current working folder
    std::string fileName = "dbg_trace.nfo";
};

RawTraceState& rawTrace()
{
    static auto* state = new RawTraceState;
    return *state;
}

const bool stateMadeEarly = (rawTrace(), true);

} // namespace

void DRawTraceUnlocked(const std::string& text)
{
    RawTraceState& state = rawTrace();
    // The folder is joined without a separator, so a non-empty folder has to end in one.
    const std::string path = state.folder + state.fileName;
    if (std::FILE* file = std::fopen(path.c_str(), state.mode)) {
        std::fputs(text.c_str(), file);
        std::fputs("\n", file);
        std::fclose(file);
    }
    // The mode turns to append even when the open failed, so a later successful write never
    // empties the file.
    state.mode = "a";
}

void DRawTraceUnlocked(const std::string& format, const CFmtArgs& args)
{
    DRawTraceUnlocked(CppFmtFormat(format, args, nullptr));
}

void DRawTrace(const std::string& text)
{
    CMutexLocker lock(rawTrace().lock);
    DRawTraceUnlocked(text);
}

void DRawTrace(const std::string& format, const CFmtArgs& args)
{
    const std::string text = CppFmtFormat(format, args, nullptr);
    CMutexLocker lock(rawTrace().lock);
    DRawTraceUnlocked(text);
}
