/*
 * Builds one thread's records. A context holds the enable stack that gates its records, the
 * nesting indentation kept by Indent and Unindent, the time of its last written record, a sampling
 * counter and an accumulator. BuildRecord puts together the base indentation, an optional thread,
 * time, interval and tab prefix, and the message. It hands the text to the first output that
 * carries the channel. TDTimeTextAt turns a count of 100 ns ticks into a time of day.
 */
#include "util/tdthreadcontext.h"

#include "util/cmutexitem.h"
#include "util/dtrace.h"
#include "util/dtraceclock.h"

#include <algorithm>

namespace {

std::string spaces(int count)
{
    // A negative count gives an empty string instead of a huge size_t length.
    return std::string(static_cast<std::size_t>(std::max(count, 0)), ' ');
}

std::string format2(const char* format, const std::string& a, const std::string& b,
                    CFmtCache* cache)
{
    CFmtArgs args;
    args << a << b;
    return CppFmtFormat(format, args, cache);
}

} // namespace

TDThreadContext::TDThreadContext(TDebugger* debugger, std::thread::id thread, int baseIndent)
    : m_debugger(debugger)
    , m_thread(thread)
    , m_enableStack(1, false)
    , m_outputs(&debugger->Outputs())
    , m_tabs(debugger->RecordSettings().Tabs)
    , m_threadInfo(debugger->RecordSettings().ThreadInfo)
    , m_timeInfo(debugger->RecordSettings().TimeInfo)
    , m_utcShift(debugger->RecordSettings().UtcShift)
    , m_interval(debugger->RecordSettings().Interval)
    , m_baseIndent(baseIndent)
    , m_previousRecord(DTimeTicks())
{
}

void TDThreadContext::BuildRecord(const std::string& file, const std::string& function, int line,
                                  const std::string& message, int level, const std::string& channel)
{
    if (!IsEnabled())
        return;
    TDWriteOutputObject* output = FindOutputByChannel(*m_outputs, channel);
    if (output == nullptr)
        return;

    CFmtCache* cache = m_debugger->FormatCache();
    std::string prefix;
    // Prefix pieces join in a fixed order: thread, time, interval, then nesting spaces. With
    // thread and time on and indentation 4, the prefix is "[<thread>]:[<time>] " followed by four
    // spaces.
    if (m_threadInfo) {
        CFmtArgs args;
        args << m_thread;
        prefix = CppFmtFormat("[%t]", args, cache);
    }
    if (m_timeInfo) {
        const std::string time = TDTimeText(m_utcShift);
        if (prefix.empty()) {
            CFmtArgs args;
            args << time;
            prefix = CppFmtFormat("[%s]", args, cache);
        } else {
            prefix = format2("%s:[%s]", prefix, time, cache);
        }
    }
    if (m_interval) {
        CFmtArgs args;
        if (prefix.empty()) {
            args << MillisecondsSincePrevious();
            prefix = CppFmtFormat("%8d", args, cache);
        } else {
            args << prefix << MillisecondsSincePrevious();
            prefix = CppFmtFormat("%s:%8d", args, cache);
        }
    }
    if (m_tabs) {
        if (prefix.empty()) {
            CFmtArgs args;
            args << spaces(m_indentation);
            prefix = CppFmtFormat("%s", args, cache);
        } else {
            prefix = format2("%s %s", prefix, spaces(m_indentation), cache);
        }
    } else if (!prefix.empty()) {
        prefix += ' ';
    }

    CFmtArgs args;
    // The base indentation goes before the prefix, so it shifts the whole line, while the nesting
    // spaces come after the thread and time.
    args << spaces(m_baseIndent) << prefix << message;
    output->AddRecord(file, function, line, CppFmtFormat("%s%s%s", args, cache), level);
    // Updated only when a record is handed on, so the interval measures from the previous written
    // record.
    m_previousRecord = DTimeTicks();
}

bool TDThreadContext::WouldWrite(const std::string& channel, bool force) const
{
    // force overrides only the enable stack; a channel that no output carries is never written.
    return (force || IsEnabled()) && FindOutputByChannel(*m_outputs, channel) != nullptr;
}

void TDThreadContext::Indent(const std::string& channel, bool force)
{
    // Indentation changes only when a record would be written, which keeps it matched to the
    // records that actually reach the output.
    if (WouldWrite(channel, force))
        m_indentation += 2;
}

void TDThreadContext::Unindent(const std::string& channel, bool force)
{
    if (WouldWrite(channel, force))
        m_indentation = m_indentation < 2 ? 0 : m_indentation - 2;
}

void TDThreadContext::PushEnable(bool enable)
{
    m_enableStack.push_back(enable);
}

void TDThreadContext::PopEnable()
{
    // Throws a string literal, not a std::exception. The base false entry can be popped too, after
    // which IsEnabled reports false.
    if (m_enableStack.empty())
        throw "Debugger stack is empty";
    m_enableStack.pop_back();
}

bool TDThreadContext::IsEnabled() const
{
    return !m_enableStack.empty() && m_enableStack.back();
}

void TDThreadContext::PushEnableEvery(unsigned n, bool enable)
{
    if (!enable) {
        PushEnable(false);
        return;
    }
    // The counter advances only on enabled calls. With n of 3, calls one and two push false, and
    // the third pushes true and restarts the count.
    ++m_samplingCounter;
    const bool push = static_cast<unsigned>(m_samplingCounter) == n;
    PushEnable(push);
    if (push)
        m_samplingCounter = 0;
}

int TDThreadContext::MillisecondsSincePrevious() const
{
    // Ticks are 100 ns units, as TDTimeTextAt's divisors show, so 10000 ticks make one
    // millisecond.
    return static_cast<int>((DTimeTicks() - m_previousRecord) / 10000);
}

void TDThreadContext::SetAccumulator(const std::string& format, int count, int start)
{
    m_accumulated.clear();
    m_accumulatorFormat = format;
    m_accumulatorCount = count;
    m_accumulatorStart = start;
    m_accumulatorCounter = 0;
}

void TDThreadContext::Accumulate(const CFmtArgs& args)
{
    // The counter starts at 1. With start 2 and count 3, calls 2, 3 and 4 are kept, giving "a; b;
    // c", and the first kept call replaces any earlier text.
    ++m_accumulatorCounter;
    if (m_accumulatorCounter < m_accumulatorStart ||
        m_accumulatorCounter - m_accumulatorStart >= m_accumulatorCount)
        return;
    const std::string item = CppFmtFormat(m_accumulatorFormat, args, nullptr);
    if (m_accumulatorCounter == m_accumulatorStart)
        m_accumulated = item;
    else
        m_accumulated = format2("%s; %s", m_accumulated, item, nullptr);
}

std::string TDTimeText(int utcShift)
{
    // BuildRecord calls this while it already holds DTraceLock, so the same thread takes the lock
    // again here.
    CMutexLocker lock(DTraceLock());
    TDebugger* debugger = DGetDebuggerUnlocked();
    return TDTimeTextAt(DTimeTicks(), utcShift, debugger ? debugger->FormatCache() : nullptr);
}

std::string TDTimeTextAt(std::int64_t ticks, int utcShift, CFmtCache* cache)
{
    // Adding 24 and reducing twice keeps the hour in 0..23 for negative shifts: a UTC hour of 1
    // with a shift of -3 gives 22.
    const std::int64_t hours = ticks / 36000000000LL + utcShift + 24;
    const int hour = static_cast<int>((hours % 24 + 24) % 24);
    // Minutes, seconds and microseconds come from the raw ticks, so the shift moves only the hour.
    const int minute = static_cast<int>((ticks / 600000000LL) % 60);
    const int second = static_cast<int>((ticks / 10000000LL) % 60);
    const int microsecond = static_cast<int>((ticks / 10) % 1000000);
    CFmtArgs args;
    args << hour << minute << second << microsecond;
    return CppFmtFormat("%2d:%2d:%2d.%6d", args, cache);
}
