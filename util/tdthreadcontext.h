#pragma once

#include "util/cppfmt.h"
#include "util/tdebugger.h"

#include <cstdint>
#include <deque>
#include <string>
#include <thread>

//! The trace state of one thread: its enable stack, indentations, the time of
//! its previous record and its accumulator. Owned by the debugger and used
//! only under the trace API lock, by its own thread.
class TDThreadContext
{
public:
    TDThreadContext(TDebugger* debugger, std::thread::id thread, int baseIndent);

    TDThreadContext(const TDThreadContext&) = delete;
    TDThreadContext& operator=(const TDThreadContext&) = delete;

    std::thread::id Thread() const { return m_thread; }

    //! Builds the record text (base indentation, prefix, message) and hands
    //! it to the channel's output, when the top of the enable stack is true
    //! and an output carries the channel.
    void BuildRecord(const std::string& file, const std::string& function, int line,
                     const std::string& message, int level, const std::string& channel);
    //! Whether a record on the channel would be written now.
    bool WouldWrite(const std::string& channel, bool force) const;
    //! One nesting level deeper or back, only while such records are written.
    void Indent(const std::string& channel, bool force);
    void Unindent(const std::string& channel, bool force);

    void PushEnable(bool enable);
    //! Throws the text "Debugger stack is empty" when there is nothing to pop.
    void PopEnable();
    bool IsEnabled() const;
    //! Pushes true on every n-th call with `enable` set, false otherwise.
    void PushEnableEvery(unsigned n, bool enable);
    std::size_t EnableDepth() const { return m_enableStack.size(); }

    int BaseIndent() const { return m_baseIndent; }
    void SetBaseIndent(int indent) { m_baseIndent = indent; }
    int Indentation() const { return m_indentation; }

    //! Milliseconds since the previous record (or since the context was made).
    int MillisecondsSincePrevious() const;

    void SetAccumulator(const std::string& format, int count, int start);
    void Accumulate(const CFmtArgs& args);
    const std::string& Accumulated() const { return m_accumulated; }
    const std::string& AccumulatorFormat() const { return m_accumulatorFormat; }

private:
    std::string buildPrefix();

    TDebugger* m_debugger;
    std::thread::id m_thread;
    std::deque<bool> m_enableStack;
    const TDOutputList* m_outputs;
    bool m_tabs;
    bool m_threadInfo;
    bool m_timeInfo;
    int m_utcShift;
    bool m_interval;
    int m_baseIndent;
    int m_indentation = 0;
    std::int64_t m_previousRecord;
    int m_samplingCounter = 0;
    std::string m_accumulated;
    std::string m_accumulatorFormat;
    int m_accumulatorCount = 0;
    int m_accumulatorStart = 0;
    int m_accumulatorCounter = 0;
};

//! The time of day "hh:mm:ss.uuuuuu" with the hour shifted by `utcShift`
//! (minutes and seconds are those of UTC).
std::string TDTimeText(int utcShift);
//! The same for a given tick count.
std::string TDTimeTextAt(std::int64_t ticks, int utcShift, CFmtCache* cache = nullptr);
