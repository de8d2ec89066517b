/*
 * The "DW" file output. It builds its file path from the storage settings, falling back to the
 * module's folder and name. It creates or truncates the file once, on the first write, and then
 * opens it in append mode for each batch. Text records become lines with a level tag, converted
 * between code pages when they differ; binary records become blocks with a fixed header.
 */
#include "util/tdwritetofile.h"

#include "util/ccodepagestring.h"
#include "util/pathutils.h"
#include "util/tracesettings.h"

#include <cstring>
#include <limits>
#include <new>

namespace {

void putLittleEndian(unsigned char* at, std::uint64_t value, int bytes)
{
    // The lowest byte comes first, whatever the host byte order.
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

std::string TDLevelTag(int level)
{
    switch (level) {
    case 1:
        return "[DEBUG]";
    case 2:
        return "[INFO ]";
    case 3:
        return "[WARN ]";
    case 4:
        return "[ERROR]";
    case 5:
        return "[FATAL]";
    // Levels outside 1..5 get no tag, so the text starts the line directly.
    default:
        return std::string();
    }
}

TDWriteToFile::TDWriteToFile() = default;

TDWriteToFile::TDWriteToFile(const std::string& settings, unsigned defaultInCodePage,
                             unsigned defaultOutCodePage)
    : TDWriteOutputObject(settings)
{
    std::string pathValue;
    std::string fileValue;
    ParseStorageSettings(settings, pathValue, fileValue, m_appendToExisting, m_immediatlyWrite,
                         m_inCodePage, m_outCodePage);
    m_path = BuildPath(pathValue, fileValue);
    // A code page of 0 means unset in the settings, so the prototype's defaults apply.
    if (m_inCodePage == 0)
        m_inCodePage = defaultInCodePage;
    if (m_outCodePage == 0)
        m_outCodePage = defaultOutCodePage;
}

TDWriteToFile::~TDWriteToFile() = default;

std::string TDWriteToFile::GetType() const
{
    return "DW";
}

std::unique_ptr<TDWriteOutputObject> TDWriteToFile::Create(const std::string& settings) const
{
    return std::make_unique<TDWriteToFile>(settings, DefaultInCodePage(), DefaultOutCodePage());
}

void TDWriteToFile::Control(unsigned) {}

std::string TDWriteToFile::BuildPath(const std::string& pathValue, const std::string& fileValue)
{
    // An empty path value means the module's folder. An empty file value means the module's file
    // name with its extension changed to "nfo".
    const std::string folder = pathValue.empty() ? ExtractDir(GetModulePath()) : pathValue;
    const std::string name =
        fileValue.empty() ? ChangeFileExt(ExtractFileName(GetModulePath()), "nfo") : fileValue;
    return folder + PathSeparator() + name;
}

void TDWriteToFile::Prepare()
{
    if (m_prepared)
        return;
    // Set before any check, so a failed preparation is not retried. The cleared path then makes
    // every later write skip silently.
    m_prepared = true;
    if (!ForceDirectories(ExtractDir(m_path))) {
        m_path.clear();
        return;
    }
    // The file is truncated unless appending was asked for and the file already exists.
    if (!(m_appendToExisting && FileExists(m_path))) {
        if (std::FILE* file = std::fopen(m_path.c_str(), "w"))
            std::fclose(file);
    }
    if (!FileExists(m_path))
        m_path.clear();
}

template <typename Record, typename Write>
void TDWriteToFile::writeBatch(const std::vector<Record>& records, const char* mode, Write write)
{
    Prepare();
    if (m_path.empty())
        return;
    // The file is opened for each batch and closed after it, so nothing stays open between
    // flushes.
    std::FILE* file = std::fopen(m_path.c_str(), mode);
    if (file == nullptr)
        return;
    for (const Record& record : records)
        write(file, record);
    std::fclose(file);
}

void TDWriteToFile::WriteRecords(const std::vector<TDRecord>& records)
{
    // Text mode: on this platform a line ends with "\n" alone.
    writeBatch(records, "a", [this](std::FILE* file, const TDRecord& record) {
        WriteLine(file, record.level, record.text, m_inCodePage, m_outCodePage);
    });
}

void TDWriteToFile::WriteBinRecords(const std::vector<TDBinRecord>& records)
{
    writeBatch(records, "ab", [](std::FILE* file, const TDBinRecord& record) {
        WriteBlock(file, record.a, record.b, record.value, record.text);
    });
}

void TDWriteToFile::WriteLine(std::FILE* file, int level, const std::string& text,
                              unsigned inCodePage, unsigned outCodePage)
{
    const std::string line = TDLevelTag(level) + text + "\n";
    // When the code pages are equal there is no conversion, and the text is written byte for byte.
    if (inCodePage == outCodePage) {
        std::fputs(line.c_str(), file);
        return;
    }
    CCodePageString converted(inCodePage, line);
    std::fputs(converted.Narrow(outCodePage), file);
}

void TDWriteToFile::WriteBlock(std::FILE* file, std::uint32_t a, std::uint32_t b, double value,
                               const std::string& text)
{
    const std::size_t headerSize = 24;
    const std::size_t padding = 8;
    // Keeps the block size, which is written as a 4-byte field, within 32 bits.
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - headerSize - padding)
        return;
    // Text "abc" gives 3 + 24 + 8 = 35 bytes; the padding holds the terminator and the zero fill.
    const std::size_t size = text.size() + headerSize + padding;
    // Value-initialized, so the unused bytes 4-7 and the padding are zero. An allocation failure
    // drops the record.
    unsigned char* block = new (std::nothrow) unsigned char[size]();
    if (block == nullptr)
        return;
    std::uint64_t valueBits = 0;
    static_assert(sizeof valueBits == sizeof value, "double is 64 bits");
    std::memcpy(&valueBits, &value, sizeof value);
    // Layout: the size at offset 0, a at 8, b at 12, the double's bits at 16, and the text from
    // 24.
    putLittleEndian(block, size, 4);
    putLittleEndian(block + 8, a, 4);
    putLittleEndian(block + 12, b, 4);
    putLittleEndian(block + 16, valueBits, 8);
    // strlen stops at the first NUL, so text after an embedded NUL is not copied, though the block
    // keeps its full size.
    const std::size_t textBytes = std::strlen(text.c_str());
    std::memcpy(block + headerSize, text.c_str(), textBytes + 1);
    std::fwrite(block, 1, size, file);
    delete[] block;
}
