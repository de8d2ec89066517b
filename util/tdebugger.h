#pragma once

#include "util/cppfmt.h"
#include "util/tdwriteoutputobject.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TDThreadContext;

//! Thrown by every trace operation that needs an open debug system when none is open.
class EDebugNotOpened : public std::exception
{
public:
    const char* what() const noexcept override;
};

//! Thrown when the debug system is opened while it is open already.
class EDebugAlreadyOpened : public std::exception
{
public:
    const char* what() const noexcept override;
};

//! How record texts are built; read from the record settings string.
struct TDRecordSettings
{
    bool Tabs = true;          //!< nesting spaces after the prefix
    bool ThreadInfo = true;    //!< the thread number, "[00001]"
    bool TimeInfo = true;      //!< the time of day
    int UtcShift = 0;          //!< hours added to the UTC hour
    bool Interval = false;     //!< milliseconds since the thread's previous record
    bool UseDictionary = true; //!< keep parsed formats in the debugger's cache
    unsigned InCodePage = 0;   //!< code page of record texts
    unsigned OutCodePage = 0;  //!< code page of trace files
};

//! A stored text source: a function called with the user's pointer.
using TDTextFunction = std::string (*)(void*);
struct TDTextProvider
{
    void* data = nullptr;
    TDTextFunction function = nullptr;
};

using TDOutputList = std::vector<std::unique_ptr<TDWriteOutputObject>>;
using TDOutputRegistry = std::map<std::string, std::unique_ptr<TDWriteOutputObject>>;
//! Named columns: name -> (column, step the column was made with).
using TDColumnTable = std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>;

//! The first output that carries the channel; the empty channel name selects
//! the first output. Null when there is none.
TDWriteOutputObject* FindOutputByChannel(const TDOutputList& outputs, const std::string& channel);

//! One open debug system: record settings, per-thread contexts, outputs and
//! the registry of output types. Used only under the trace API lock.
class TDebugger
{
public:
    TDebugger();
    //! Writes what the outputs still hold queued and destroys them.
    ~TDebugger();

    TDebugger(const TDebugger&) = delete;
    TDebugger& operator=(const TDebugger&) = delete;

    //! Reads the record settings string ("DWRec." keys); unset code pages
    //! become 65001 (records) and 1251 (files), a shift of 0 the local
    //! standard offset.
    void ParseRecordSettings(const std::string& settings);
    const TDRecordSettings& RecordSettings() const { return m_settings; }

    //! The format cache, or null when formats are not to be kept.
    CFmtCache* FormatCache();

    //! Attaches the channel to the output the storage settings describe,
    //! reusing an output made with the identical settings string. Null when
    //! refused: an output with the same key but another type or settings, a
    //! channel attached already, or an unknown output type.
    TDWriteOutputObject* AddOutput(const std::string& storageSettings, const std::string& channel);
    //! A new output of a registered type; null for an unknown type.
    std::unique_ptr<TDWriteOutputObject> CreateOutput(const std::string& type,
                                                      const std::string& storageSettings);
    //! The first output whose key equals `key`, or null.
    TDWriteOutputObject* FindOutputByKey(const std::string& key) const;
    const TDOutputList& Outputs() const { return m_outputs; }

    //! The calling thread's context, made on first use; null only while the
    //! debugger has no context at all.
    TDThreadContext* ThreadContext();
    //! The context of a thread, or null.
    TDThreadContext* FindThreadContext(std::thread::id thread) const;
    TDThreadContext* NewThreadContext(std::thread::id thread, int baseIndent);
    //! Destroys the context of a thread other than the owner.
    void ReleaseThreadContext(std::thread::id thread);
    std::size_t ThreadContextCount() const { return m_contexts.size(); }

    std::thread::id OwnerThread() const { return m_ownerThread; }
    void SetOwnerThread(std::thread::id thread) { m_ownerThread = thread; }

    //! The column of a name: a name seen first gets `baseIndent` + `step`;
    //! later calls return the column stored then, whatever they pass.
    std::uint32_t AssignColumn(const std::string& name, int baseIndent, unsigned step);

    std::unique_ptr<TDTextProvider> textProvider;
    TDColumnTable columns;

private:
    CFmtCache m_formatCache;
    TDRecordSettings m_settings;
    std::thread::id m_ownerThread;
    std::vector<std::unique_ptr<TDThreadContext>> m_contexts;
    TDOutputList m_outputs;
    TDOutputRegistry m_registry;
};
