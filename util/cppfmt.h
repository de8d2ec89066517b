#pragma once

#include "util/cmutexitem.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QString;
class CFmtItem_Abstract;

// A type-safe, printf-like formatter. Every argument of a CFmtArgs list keeps
// its own type and decides which specifier letters it accepts; a specifier
// that does not suit the argument throws ECppFmtTypeException instead of
// reinterpreting the value. A specifier is '%', an optional width with an
// optional '.' and precision (digits only, no flags), an optional modifier
// out of l L i r w, and a final letter out of c d D x b f s p t T u U or '%'.
// Anything else, '%-5d' included, is literal text.

/// One piece of a parsed format: the literal text before a specifier and the
/// specifier itself as written ("%5.2f", "%ld", "%%"); the specifier is empty
/// for plain text at the end of a format.
struct CFmtSegment
{
    std::string text;
    std::string specifier;

    bool operator==(const CFmtSegment& other) const
    {
        return text == other.text && specifier == other.specifier;
    }
};

/// A specifier that the argument's type does not accept. The type text is
/// the specifier's letters without '%', width and precision.
class ECppFmtTypeException : public std::exception
{
public:
    ECppFmtTypeException(const std::string& typeText, const std::string& typeName);
    const char* what() const noexcept override;

private:
    std::string m_message;
};

/// The holder of one argument: owns the item that converts it. Value types
/// are copied; text pointers, void pointers, std::exception and std::thread
/// are kept by address and must outlive the formatting call.
class CFmtArg
{
public:
    explicit CFmtArg(bool value);
    explicit CFmtArg(char value);
    explicit CFmtArg(unsigned char value);
    explicit CFmtArg(short value);
    explicit CFmtArg(wchar_t value);
    explicit CFmtArg(int value);
    explicit CFmtArg(unsigned value);
    explicit CFmtArg(long value);
    explicit CFmtArg(unsigned long value);
    explicit CFmtArg(long long value);
    explicit CFmtArg(unsigned long long value);
    explicit CFmtArg(float value);
    explicit CFmtArg(double value);
    explicit CFmtArg(long double value);
    explicit CFmtArg(char* value);
    explicit CFmtArg(const char* value);
    explicit CFmtArg(wchar_t* value);
    explicit CFmtArg(const wchar_t* value);
    explicit CFmtArg(void* value);
    explicit CFmtArg(const void* value);
    explicit CFmtArg(const std::string& value);
    explicit CFmtArg(const std::wstring& value);
    explicit CFmtArg(const std::exception& value);
    explicit CFmtArg(const std::thread& value);
    explicit CFmtArg(const std::thread::id& value);
    explicit CFmtArg(const QString& value);
    ~CFmtArg();

    CFmtArg(const CFmtArg&) = delete;
    CFmtArg& operator=(const CFmtArg&) = delete;

    /// The argument's text for a type text ("d", "ld", "x", ...), width and
    /// precision (0: not given); throws ECppFmtTypeException.
    std::string Format(const std::string& type, unsigned width, unsigned precision) const;

    const CFmtItem_Abstract& Item() const { return *m_item; }

private:
    std::unique_ptr<CFmtItem_Abstract> m_item;
};

/// The argument list, in argument order. It owns its holders: append either
/// with push_back(new CFmtArg(value)) or with the chaining operator<<.
class CFmtArgs : public std::vector<CFmtArg*>
{
public:
    CFmtArgs() = default;
    ~CFmtArgs();
    CFmtArgs(CFmtArgs&& other) noexcept;
    CFmtArgs& operator=(CFmtArgs&& other) noexcept;

    CFmtArgs(const CFmtArgs&) = delete;
    CFmtArgs& operator=(const CFmtArgs&) = delete;

    CFmtArgs& operator<<(int value);
    CFmtArgs& operator<<(unsigned value);
    CFmtArgs& operator<<(long value);
    CFmtArgs& operator<<(long long value);
    CFmtArgs& operator<<(unsigned long long value);
    CFmtArgs& operator<<(const std::string& value);
    CFmtArgs& operator<<(const QString& value);
    CFmtArgs& operator<<(const std::thread::id& value);

private:
    void deleteAll() noexcept;
};

/// Parsed formats, kept so that a format used again and again is cut only
/// once. Entries are never evicted. Find and Insert may run on any thread.
class CFmtCache
{
public:
    /// Copies the segments of the first entry whose format equals the given
    /// one (byte for byte) and returns true; false when there is none.
    bool Find(const std::string& format, std::vector<CFmtSegment>& segments) const;
    /// Appends an entry; an existing entry for the same format is kept.
    void Insert(const std::string& format, const std::vector<CFmtSegment>& segments);
    /// The number of entries.
    std::size_t Count() const;

private:
    std::vector<std::pair<std::string, std::vector<CFmtSegment>>> m_entries;
    mutable CMutexItem m_lock;
};

/// The process-wide cache; the trace system builds the keys of its outputs
/// with it. It lives from static initialisation to the end of the process.
extern CFmtCache CppFmtGlobalCache;

/// Formats the arguments into the format; cache may be null. Surplus
/// specifiers give empty texts, surplus arguments are ignored. Throws
/// ECppFmtTypeException, and std::invalid_argument or std::out_of_range for
/// an empty or too large width or precision ("%.3s", "%5.s").
std::string CppFmtFormat(const std::string& format, const CFmtArgs& args,
                         CFmtCache* cache = nullptr);

/// The same text as a new NUL-terminated array that the caller delete[]s.
char* CppFmtFormatToBuffer(const std::string& format, const CFmtArgs& args,
                           CFmtCache* cache = nullptr);

/// Cuts a format into segments, replacing the vector's content.
void CppFmtParse(const std::string& format, std::vector<CFmtSegment>& segments,
                 CFmtCache* cache = nullptr);

/// The text of one specifier; index names the next unused argument and is
/// advanced when an argument is used.
std::string CppFmtConvertSegment(const std::string& specifier, const CFmtArgs& args,
                                 unsigned& index);

/// The type text of a specifier: its last letter, with the letter before it
/// when that is alphabetic ("%5.2f" -> "f", "%ld" -> "ld", "%%" -> "%").
std::string CppFmtSpecType(const std::string& specifier);
