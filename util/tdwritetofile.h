#pragma once

#include "util/tdwriteoutputobject.h"

#include <cstdio>

//! The level tag that starts a text line: "[DEBUG]", "[INFO ]", "[WARN ]",
//! "[ERROR]", "[FATAL]" for levels 1 to 5, nothing for any other level.
std::string TDLevelTag(int level);

//! The file output, type "DW". Text records become lines (level tag, text,
//! line end) converted from the input to the output code page; binary records
//! become little-endian blocks in the same file:
//!
//!   offset 0   size of the block (text length + 32)
//!          4   zero
//!          8   a
//!         12   b
//!         16   value (IEEE 754 double)
//!         24   the text up to its first NUL, a NUL, zero bytes to the size
//!
//! The file is made (or emptied, unless appending to an existing one) at the
//! first write. When its folder or the file cannot be made the output is
//! disabled for good and drops every record silently.
class TDWriteToFile : public TDWriteOutputObject
{
public:
    //! The registry prototype.
    TDWriteToFile();
    TDWriteToFile(const std::string& settings, unsigned defaultInCodePage,
                  unsigned defaultOutCodePage);
    ~TDWriteToFile() override;

    std::string GetType() const override;
    std::unique_ptr<TDWriteOutputObject> Create(const std::string& settings) const override;
    bool IsImmediatlyWrite() const override { return m_immediatlyWrite; }
    void WriteRecords(const std::vector<TDRecord>& records) override;
    void WriteBinRecords(const std::vector<TDBinRecord>& records) override;
    //! The file output has no control values; the call is ignored.
    void Control(unsigned value) override;

    //! The trace file: the folder (the program's when empty), a separator and
    //! the name (the program's with extension "nfo" when empty).
    static std::string BuildPath(const std::string& pathValue, const std::string& fileValue);

    //! Readies the file once, before the first write.
    void Prepare();

    //! Writes one text line: level tag, text and "\n", cut at the first NUL,
    //! converted from `inCodePage` to `outCodePage`.
    static void WriteLine(std::FILE* file, int level, const std::string& text, unsigned inCodePage,
                          unsigned outCodePage);
    //! Writes one binary block.
    static void WriteBlock(std::FILE* file, std::uint32_t a, std::uint32_t b, double value,
                           const std::string& text);

    //! The file path; empty once the output is disabled.
    const std::string& Path() const { return m_path; }
    bool AppendToExisting() const { return m_appendToExisting; }
    bool IsPrepared() const { return m_prepared; }
    unsigned InCodePage() const { return m_inCodePage; }
    unsigned OutCodePage() const { return m_outCodePage; }

private:
    template <typename Record, typename Write>
    void writeBatch(const std::vector<Record>& records, const char* mode, Write write);

    std::string m_path;
    bool m_appendToExisting = false;
    bool m_immediatlyWrite = true;
    bool m_prepared = false;
    unsigned m_inCodePage = 0;
    unsigned m_outCodePage = 0;
};
