/*
 * Base behaviour of an output. Text records wait in a queue until Flush, or are flushed at once by
 * immediate outputs, while binary records are flushed as they arrive. Subclasses store both kinds
 * through WriteRecords and WriteBinRecords.
 */
#include "util/tdwriteoutputobject.h"

#include "util/cppfmt.h"
#include "util/tracesettings.h"

#include <algorithm>

TDWriteOutputObject::TDWriteOutputObject() = default;

TDWriteOutputObject::TDWriteOutputObject(const std::string& settings)
    : m_settings(settings)
    , m_key(MakeKey(settings))
{
}

TDWriteOutputObject::~TDWriteOutputObject() = default;

void TDWriteOutputObject::AddRecord(const std::string& file, const std::string& function, int line,
                                    const std::string& text, int level)
{
    TDRecord record;
    record.level = level;
    record.text = text;
    record.file = file;
    record.function = function;
    record.line = line;
    m_records.push_back(std::move(record));
    if (IsImmediatlyWrite())
        Flush();
}

void TDWriteOutputObject::AddBinRecord(std::uint32_t a, std::uint32_t b, double value,
                                       const std::string& text)
{
    TDBinRecord record;
    record.a = a;
    record.b = b;
    record.value = value;
    record.text = text;
    m_binRecords.push_back(std::move(record));
    FlushBin();
}

void TDWriteOutputObject::Flush()
{
    WriteRecords(m_records);
    // Cleared after the write returns, so a subclass must not keep the vector it was given.
    m_records.clear();
}

void TDWriteOutputObject::FlushBin()
{
    WriteBinRecords(m_binRecords);
    m_binRecords.clear();
}

void TDWriteOutputObject::AddChannel(const std::string& name)
{
    // Duplicates are ignored, so each name appears at most once.
    if (!HasChannel(name))
        m_channels.push_back(name);
}

void TDWriteOutputObject::RemoveChannel(const std::string& name)
{
    m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), name), m_channels.end());
}

bool TDWriteOutputObject::HasChannel(const std::string& name) const
{
    return std::find(m_channels.begin(), m_channels.end(), name) != m_channels.end();
}

void TDWriteOutputObject::SetDefaultCodePages(unsigned inCodePage, unsigned outCodePage)
{
    m_defaultInCodePage = inCodePage;
    m_defaultOutCodePage = outCodePage;
}

std::string TDWriteOutputObject::MakeKey(const std::string& settings)
{
    std::string path;
    std::string file;
    bool append = false;
    bool immediate = true;
    unsigned inCodePage = 0;
    unsigned outCodePage = 0;
    // Only the path and file count, so outputs whose settings differ only in append mode,
    // immediacy or code pages get the same key. Path "logs" and file "a.nfo" give "logs:a.nfo".
    ParseStorageSettings(settings, path, file, append, immediate, inCodePage, outCodePage);
    CFmtArgs args;
    args << path << file;
    return CppFmtFormat("%s:%s", args, &CppFmtGlobalCache);
}
