/*
 * Implements the formatter. CppFmtFormat cuts the format into literal-plus-specifier segments with
 * CppFmtParse, reusing a cache when one is given. It then appends each literal and the text
 * CppFmtConvertSegment makes for its specifier. Each conversion reads width and precision from the
 * specifier's digits and hands the type text to the next argument's item. A shared index advances
 * only when a specifier consumes an argument. CFmtArgs owns raw CFmtArg pointers and frees them
 * itself, and CFmtCache guards its entry list with a recursive lock.
 */
#include "util/cppfmt.h"

#include "util/cfmtitems.h"

#include <QString>

#include <cstring>
#include <regex>

namespace {

// Built once: a const std::regex may be searched by any number of threads.
const std::regex& specifierPattern()
{
    static const std::regex pattern("%(\\d*(\\.\\d*)?)?[lLirw]?[cdDxbfsptTuU%]");
    return pattern;
}

// Alphabetic in the "C" locale, whatever the process locale says.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at every '.' and keeps empty pieces: "5.2" gives {"5","2"}, "5." gives {"5",""} and ".3"
// gives {"","3"}. An empty input gives no pieces, so the caller's padding turns it into width and
// precision 0.
std::vector<std::string> splitAtDots(const std::string& digits)
{
    std::vector<std::string> parts;
    if (digits.empty())
        return parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type dot = digits.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(digits.substr(start));
            return parts;
        }
        parts.push_back(digits.substr(start, dot - start));
        start = dot + 1;
    }
}

} // namespace

ECppFmtTypeException::ECppFmtTypeException(const std::string& typeText, const std::string& typeName)
    : m_message("Format specifier '%" + typeText + "' not supported for type '" + typeName + "'")
{
}

const char* ECppFmtTypeException::what() const noexcept
{
    return m_message.c_str();
}

CFmtArg::CFmtArg(bool value)
    : m_item(std::make_unique<CFmtItem_Bool>(value))
{
}

CFmtArg::CFmtArg(char value)
    : m_item(std::make_unique<CFmtItem_Char>(value))
{
}

CFmtArg::CFmtArg(unsigned char value)
    : m_item(std::make_unique<CFmtItem_UChar>(value))
{
}

// A short has no item of its own: it is widened to int and stored in the same item type as an int
// argument.
CFmtArg::CFmtArg(short value)
    : m_item(std::make_unique<CFmtItem_Int>(value))
{
}

CFmtArg::CFmtArg(wchar_t value)
    : m_item(std::make_unique<CFmtItem_WChar>(value))
{
}

CFmtArg::CFmtArg(int value)
    : m_item(std::make_unique<CFmtItem_Int>(value))
{
}

CFmtArg::CFmtArg(unsigned value)
    : m_item(std::make_unique<CFmtItem_Unsigned>(value))
{
}

CFmtArg::CFmtArg(long value)
    : m_item(std::make_unique<CFmtItem_Long>(value))
{
}

CFmtArg::CFmtArg(unsigned long value)
    : m_item(std::make_unique<CFmtItem_ULong>(value))
{
}

CFmtArg::CFmtArg(long long value)
    : m_item(std::make_unique<CFmtItem_LongLong>(value))
{
}

CFmtArg::CFmtArg(unsigned long long value)
    : m_item(std::make_unique<CFmtItem_ULongLong>(value))
{
}

CFmtArg::CFmtArg(float value)
    : m_item(std::make_unique<CFmtItem_Float>(value))
{
}

CFmtArg::CFmtArg(double value)
    : m_item(std::make_unique<CFmtItem_Double>(value))
{
}

CFmtArg::CFmtArg(long double value)
    : m_item(std::make_unique<CFmtItem_LongDouble>(value))
{
}

CFmtArg::CFmtArg(char* value)
    : m_item(std::make_unique<CFmtItem_PChar>(value))
{
}

CFmtArg::CFmtArg(const char* value)
    : m_item(std::make_unique<CFmtItem_PChar>(value))
{
}

CFmtArg::CFmtArg(wchar_t* value)
    : m_item(std::make_unique<CFmtItem_PWChar>(value))
{
}

CFmtArg::CFmtArg(const wchar_t* value)
    : m_item(std::make_unique<CFmtItem_PWChar>(value))
{
}

CFmtArg::CFmtArg(void* value)
    : m_item(std::make_unique<CFmtItem_PVoid>(value))
{
}

CFmtArg::CFmtArg(const void* value)
    : m_item(std::make_unique<CFmtItem_PVoid>(value))
{
}

CFmtArg::CFmtArg(const std::string& value)
    : m_item(std::make_unique<CFmtItem_StdString>(value))
{
}

CFmtArg::CFmtArg(const std::wstring& value)
    : m_item(std::make_unique<CFmtItem_StdWString>(value))
{
}

CFmtArg::CFmtArg(const std::exception& value)
    : m_item(std::make_unique<CFmtItem_StdException>(value))
{
}

CFmtArg::CFmtArg(const std::thread& value)
    : m_item(std::make_unique<CFmtItem_StdThread>(value))
{
}

CFmtArg::CFmtArg(const std::thread::id& value)
    : m_item(std::make_unique<CFmtItem_StdThreadId>(value))
{
}

CFmtArg::CFmtArg(const QString& value)
    : m_item(std::make_unique<CFmtItem_User<QString>>(value))
{
}

CFmtArg::~CFmtArg() = default;

std::string CFmtArg::Format(const std::string& type, unsigned width, unsigned precision) const
{
    return m_item->Format(type, width, precision);
}

CFmtArgs::~CFmtArgs()
{
    deleteAll();
}

// The moved-from vector is cleared explicitly so that its destructor cannot delete the holders now
// owned here.
CFmtArgs::CFmtArgs(CFmtArgs&& other) noexcept
    : std::vector<CFmtArg*>(std::move(other))
{
    other.clear();
}

CFmtArgs& CFmtArgs::operator=(CFmtArgs&& other) noexcept
{
    if (this != &other) {
        // This list's own holders are freed before it takes over the other's; the self-check keeps
        // a self-move from deleting holders it still needs.
        deleteAll();
        std::vector<CFmtArg*>::operator=(std::move(other));
        other.clear();
    }
    return *this;
}

void CFmtArgs::deleteAll() noexcept
{
    for (CFmtArg* arg : *this)
        delete arg;
    clear();
}

CFmtArgs& CFmtArgs::operator<<(int value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(unsigned value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(long value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(long long value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(unsigned long long value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(const std::string& value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(const QString& value)
{
    push_back(new CFmtArg(value));
    return *this;
}

CFmtArgs& CFmtArgs::operator<<(const std::thread::id& value)
{
    push_back(new CFmtArg(value));
    return *this;
}

bool CFmtCache::Find(const std::string& format, std::vector<CFmtSegment>& segments) const
{
    CMutexLocker locker(m_lock);
    // A linear scan with full string comparison; the first match wins, so a duplicate appended
    // later by Insert is never returned.
    for (const auto& entry : m_entries) {
        if (entry.first == format) {
            segments = entry.second;
            return true;
        }
    }
    return false;
}

void CFmtCache::Insert(const std::string& format, const std::vector<CFmtSegment>& segments)
{
    CMutexLocker locker(m_lock);
    // There is no check for an existing key: two threads that both miss on one format may both
    // append, and Find still returns the earlier entry.
    m_entries.emplace_back(format, segments);
}

std::size_t CFmtCache::Count() const
{
    CMutexLocker locker(m_lock);
    return m_entries.size();
}

CFmtCache CppFmtGlobalCache;

void CppFmtParse(const std::string& format, std::vector<CFmtSegment>& segments, CFmtCache* cache)
{
    // A cache hit overwrites segments with the stored copy and skips the regex entirely.
    if (cache && cache->Find(format, segments))
        return;

    segments.clear();
    const std::regex& pattern = specifierPattern();
    std::smatch match;
    auto rest = format.cbegin();
    const auto end = format.cend();
    while (rest != end) {
        // With no further specifier, the remainder becomes one trailing segment with an empty
        // specifier. An empty format never enters the loop and yields no segments, and a format
        // ending in a specifier has no trailing segment.
        if (!std::regex_search(rest, end, match, pattern)) {
            segments.push_back({std::string(rest, end), std::string()});
            break;
        }
        segments.push_back({match.prefix().str(), match.str()});
        // Every match contains at least '%' and a final letter, so rest always moves forward and
        // the loop ends.
        rest = match[0].second;
    }

    if (cache)
        cache->Insert(format, segments);
}

std::string CppFmtSpecType(const std::string& specifier)
{
    const std::string::size_type size = specifier.size();
    if (size == 0)
        return std::string();
    // Only the last two characters are checked, because the pattern allows at most one modifier
    // letter before the final one; "%5d" has a digit there and stays "d".
    if (size >= 2 && isAsciiLetter(specifier[size - 2]))
        return specifier.substr(size - 2);
    return specifier.substr(size - 1);
}

std::string CppFmtConvertSegment(const std::string& specifier, const CFmtArgs& args,
                                 unsigned& index)
{
    if (specifier.empty())
        return std::string();
    const std::string type = CppFmtSpecType(specifier);
    // '%%' returns before any argument is taken, so it does not advance index.
    if (type == "%")
        return type;

    // Between the '%' and the type text: "width", "width.precision" or nothing.
    std::string digits;
    // For "%5.2f" the type "f" leaves 3 characters after the '%', giving "5.2"; for "%ld" nothing
    // lies between, so digits stays empty.
    if (specifier.size() > type.size() + 1)
        digits = specifier.substr(1, specifier.size() - 1 - type.size());
    std::vector<std::string> parts = splitAtDots(digits);
    while (parts.size() < 2)
        parts.push_back("0");
    // std::stoi throws on an empty piece, such as the width of "%.3s". This runs before the
    // argument check below, so a malformed specifier throws even when no argument is left.
    const auto width = static_cast<unsigned>(std::stoi(parts[0], nullptr, 10));
    const auto precision = static_cast<unsigned>(std::stoi(parts[1], nullptr, 10));

    // A surplus specifier yields empty text and leaves index unchanged.
    if (index >= args.size())
        return std::string();
    const CFmtArg* arg = args[index];
    ++index;
    return arg->Format(type, width, precision);
}

std::string CppFmtFormat(const std::string& format, const CFmtArgs& args, CFmtCache* cache)
{
    std::vector<CFmtSegment> segments;
    CppFmtParse(format, segments, cache);
    std::string result;
    unsigned index = 0;
    for (const CFmtSegment& segment : segments) {
        result += segment.text;
        result += CppFmtConvertSegment(segment.specifier, args, index);
    }
    return result;
}

char* CppFmtFormatToBuffer(const std::string& format, const CFmtArgs& args, CFmtCache* cache)
{
    const std::string text = CppFmtFormat(format, args, cache);
    // Copying size()+1 bytes takes along the terminating NUL that c_str() provides.
    char* buffer = new char[text.size() + 1];
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}
