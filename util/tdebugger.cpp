/*
 * Runs the debug output system, which holds outputs made from prototypes registered by storage
 * type, one context per thread, and named columns. Record settings parsed before AddOutput decide
 * the code pages, since CreateOutput passes them to the prototype just before each creation.
 */
#include "util/tdebugger.h"

#include "util/pathutils.h"
#include "util/tdthreadcontext.h"
#include "util/tdwritetofile.h"
#include "util/tracesettings.h"

#include <algorithm>

const char* EDebugNotOpened::what() const noexcept
{
    return "You must call DOpen before using debug system";
}

const char* EDebugAlreadyOpened::what() const noexcept
{
    return "Debug system already opened";
}

// An empty channel means the first output, so AddOutput refuses an empty channel once any output
// exists.
TDWriteOutputObject* FindOutputByChannel(const TDOutputList& outputs, const std::string& channel)
{
    if (channel.empty())
        return outputs.empty() ? nullptr : outputs.front().get();
    for (const auto& output : outputs) {
        if (output->HasChannel(channel))
            return output.get();
    }
    return nullptr;
}

TDebugger::TDebugger()
{
    m_registry["DW"] = std::make_unique<TDWriteToFile>();
}

TDebugger::~TDebugger()
{
    textProvider.reset();
    for (auto& output : m_outputs) {
        output->Flush();
        output.reset();
    }
    m_outputs.clear();
    m_contexts.clear();
    m_registry.clear();
    columns.clear();
}

void TDebugger::ParseRecordSettings(const std::string& settings)
{
    TDRecordSettings s;
    ForEachSetting(settings, [&s](const std::string& key, const std::string& value) {
        if (key == "DWRec.Tabs")
            s.Tabs = ParseBoolSetting(value);
        else if (key == "DWRec.ThreadInfo")
            s.ThreadInfo = ParseBoolSetting(value);
        else if (key == "DWRec.TimeInfo")
            s.TimeInfo = ParseBoolSetting(value);
        else if (key == "DWRec.UtcShift")
            s.UtcShift = ParseIntSetting(value);
        else if (key == "DWRec.Interval")
            s.Interval = ParseBoolSetting(value);
        else if (key == "DWRec.UseDictionary")
            s.UseDictionary = ParseBoolSetting(value);
        else if (key == "DWRec.InCodePage")
            s.InCodePage = ParseUnsignedSetting(value);
        else if (key == "DWRec.OutCodePage")
            s.OutCodePage = ParseUnsignedSetting(value);
    });
    // A code page left out or given as 0 gets the fixed default. A UtcShift of 0, even one set on
    // purpose, is replaced by the local standard shift.
    if (s.InCodePage == 0)
        s.InCodePage = 65001;
    if (s.OutCodePage == 0)
        s.OutCodePage = 1251;
    if (s.UtcShift == 0)
        s.UtcShift = LocalStandardUtcShift();
    m_settings = s;
}

CFmtCache* TDebugger::FormatCache()
{
    // There is no cache unless DWRec.UseDictionary was set in the settings parsed last.
    return m_settings.UseDictionary ? &m_formatCache : nullptr;
}

TDWriteOutputObject* TDebugger::AddOutput(const std::string& storageSettings,
                                          const std::string& channel)
{
    const std::string type = ParseStorageType(storageSettings);
    const std::string key = TDWriteOutputObject::MakeKey(storageSettings);
    TDWriteOutputObject* output = FindOutputByKey(key);
    // An output with the same key but another type or settings string is a conflict, not a match,
    // and nothing is added.
    if (output != nullptr && (output->GetType() != type || output->Settings() != storageSettings))
        return nullptr;
    // A channel already held by any output is refused, even when this call's key names a different
    // output.
    if (FindOutputByChannel(m_outputs, channel) != nullptr)
        return nullptr;
    if (output == nullptr) {
        std::unique_ptr<TDWriteOutputObject> created = CreateOutput(type, storageSettings);
        if (!created)
            return nullptr;
        output = created.get();
        m_outputs.push_back(std::move(created));
    }
    output->AddChannel(channel);
    return output;
}

std::unique_ptr<TDWriteOutputObject> TDebugger::CreateOutput(const std::string& type,
                                                             const std::string& storageSettings)
{
    const auto prototype = m_registry.find(type);
    if (prototype == m_registry.end())
        return nullptr;
    // The registry starts with only DW, so any other type yields nullptr. The defaults are set on
    // the shared prototype just before Create, so Create runs with the code pages of the settings
    // parsed last.
    prototype->second->SetDefaultCodePages(m_settings.InCodePage, m_settings.OutCodePage);
    return prototype->second->Create(storageSettings);
}

TDWriteOutputObject* TDebugger::FindOutputByKey(const std::string& key) const
{
    for (const auto& output : m_outputs) {
        if (output->Key() == key)
            return output.get();
    }
    return nullptr;
}

TDThreadContext* TDebugger::ThreadContext()
{
    const std::thread::id self = std::this_thread::get_id();
    if (TDThreadContext* context = FindThreadContext(self))
        return context;
    // A thread gets a context here only when at least one already exists; with none, the result is
    // nullptr. A new context starts at base indent 0.
    if (m_contexts.empty())
        return nullptr;
    return NewThreadContext(self, 0);
}

TDThreadContext* TDebugger::FindThreadContext(std::thread::id thread) const
{
    for (const auto& context : m_contexts) {
        if (context->Thread() == thread)
            return context.get();
    }
    return nullptr;
}

TDThreadContext* TDebugger::NewThreadContext(std::thread::id thread, int baseIndent)
{
    m_contexts.push_back(std::make_unique<TDThreadContext>(this, thread, baseIndent));
    return m_contexts.back().get();
}

void TDebugger::ReleaseThreadContext(std::thread::id thread)
{
    // The owner thread's context is never released. For any other thread, every context with its
    // id is removed and destroyed.
    if (thread == m_ownerThread)
        return;
    m_contexts.erase(std::remove_if(m_contexts.begin(), m_contexts.end(),
                                    [thread](const std::unique_ptr<TDThreadContext>& context) {
                                        return context->Thread() == thread;
                                    }),
                     m_contexts.end());
}

std::uint32_t TDebugger::AssignColumn(const std::string& name, int baseIndent, unsigned step)
{
    // The first call for a name fixes its column; later calls return that column whatever they
    // pass. Example: baseIndent 4 and step 2 give 6, and baseIndent -3 and step 2 give 2.
    auto entry = columns.find(name);
    if (entry == columns.end()) {
        const std::uint32_t base = baseIndent > 0 ? static_cast<std::uint32_t>(baseIndent) : 0;
        entry = columns.emplace(name, std::make_pair(base + step, step)).first;
    }
    return entry->second.first;
}
