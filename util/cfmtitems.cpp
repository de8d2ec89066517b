/*
 * Formats each argument type's value as text for a given type text, width and precision, and
 * provides the shared conversions the items use. Each Format compares the type text with the
 * letters its type accepts and either returns text or throws through reject. Many items forward to
 * another item so that one conversion serves several types: char to int, unsigned char to
 * unsigned, char pointers and strings to the char* item, and a thread to its id. Floating-point
 * fractions are rounded by hand, while whole parts, codes and thread numbers go through snprintf
 * or CppFmtFormat.
 */
#include "util/cfmtitems.h"

#include "util/ccodepagestring.h"
#include "util/cfmtthreadregistry.h"
#include "util/cppfmt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

// [[noreturn]] lets every Format end in a call to reject with no return statement after it.
[[noreturn]] void reject(const std::string& type, const char* typeName)
{
    throw ECppFmtTypeException(type, typeName);
}

// Only pads: a text already at or beyond the width comes back unchanged, never cut.
std::string padLeft(std::string text, std::size_t width, char fill)
{
    if (width > text.size())
        text.insert(0, width - text.size(), fill);
    return text;
}

// The sign stays where the standard library writes it: -5 in four places
// gives "00-5".
template <class T>
std::string zeroPadded(T value, unsigned width)
{
    return padLeft(std::to_string(value), width, '0');
}

template <class T>
std::string spacePadded(T value, unsigned width)
{
    return padLeft(std::to_string(value), width, ' ');
}

// With a 4-byte unsigned this gives 32, so "b" prints 32 digits.
template <class T>
constexpr unsigned bitsOf()
{
    return static_cast<unsigned>(sizeof(T) * 8);
}

// Used for "s" on a null char* or wchar_t*, and for "x" on a null char*.
const char* const nullText = "(null)";

// The wide text in the current C locale's multibyte encoding; a character
// that the locale cannot represent becomes '?'.
std::string narrowText(const wchar_t* text)
{
    std::string result;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        const std::size_t count = std::wcrtomb(bytes, *text, &state);
        // For a character the locale cannot encode, the shift state is left unspecified, so it is
        // reset before the next character.
        if (count == static_cast<std::size_t>(-1)) {
            result += '?';
            state = std::mbstate_t{};
        } else {
            result.append(bytes, count);
        }
    }
    // A stateful encoding may need a shift back to the initial state.
    const std::size_t count = std::wcrtomb(bytes, L'\0', &state);
    // Converting NUL writes any shift sequence plus the NUL byte; count - 1 keeps just the shift
    // bytes, and a count of 1 means none was needed.
    if (count != static_cast<std::size_t>(-1) && count > 1)
        result.append(bytes, count - 1);
    return result;
}

template <class T>
std::string wholeNumberText(T value, const char* conversion)
{
    // Zero, negatives and NaN all fail value > 0 and give "0", which is why floatText passes the
    // magnitude and adds the sign itself.
    if (!(value > 0))
        return "0";
    // The call with a null buffer only measures; the second writes into a string of exactly that
    // size, using the NUL slot std::string keeps past its end.
    const int size = std::snprintf(nullptr, 0, conversion, value);
    if (size <= 0)
        return "0";
    std::string text(static_cast<std::size_t>(size), '\0');
    std::snprintf(&text[0], text.size() + 1, conversion, value);
    return text;
}

template <class T>
std::string floatText(T value, unsigned width, unsigned precision)
{
    if (std::isnan(value))
        return padLeft("nan", width, ' ');
    if (std::isinf(value))
        return padLeft(value < 0 ? "-inf" : "inf", width, ' ');

    // A precision of 0 means six digits; q, the count of fraction digits printed, is never below
    // 1.
    const unsigned p = precision != 0 ? precision : 6;
    const unsigned long long q = static_cast<int>(p) > 0 ? p : 1;

    T whole;
    const T fraction = std::modf(value, &whole);
    T magnitude = std::fabs(whole);

    // Digits past what the type holds carry no information: they are
    // computed up to that limit and shown as zeros.
    const unsigned long long computed =
        std::min<unsigned long long>(q, std::numeric_limits<T>::max_digits10);
    // For double (max_digits10 is 17) at precision 20, 17 digits are computed and three zeros
    // appended.
    T scale = 1;
    for (unsigned long long i = 0; i < computed; ++i)
        scale *= 10;
    T scaled = std::round(std::fabs(fraction) * scale);
    if (scaled >= scale) {
        // 0.9999999 at six digits is a whole unit.
        magnitude += 1;
        scaled = 0;
    }

    // The sign is added by hand because the magnitude is printed unsigned: -0.5 gives "-0.500000".
    std::string wholeText = CppFmtWholeNumberText(magnitude);
    if (value < 0)
        wholeText.insert(0, 1, '-');
    // The width covers the whole part, the point and q digits: 2.5 with width 6 and precision 2
    // gives whole width 3 and "  2.50".
    const unsigned long long wholeWidth = width > q + 1 ? width - q - 1 : 1;
    wholeText = padLeft(std::move(wholeText), wholeWidth, ' ');

    // Zeros restore leading fraction digits lost in the integer: 0.05 at precision 2 scales to 5,
    // shown as "05".
    std::string digits = padLeft(CppFmtWholeNumberText(scaled), computed, '0');
    digits.append(q - computed, '0');
    return wholeText + "." + digits;
}

} // namespace

CFmtItem_Abstract::~CFmtItem_Abstract() = default;

std::string CppFmtBoolText(bool value)
{
    return value ? "<T>" : "<F>";
}

std::string CppFmtHexBytes(const void* data, std::size_t count, const std::string& separator)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(count * (2 + separator.size()));
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte is followed by the separator, so "|" leaves a trailing "|" and an empty
        // separator runs the digits together.
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
        text += separator;
    }
    return text;
}

std::string CppFmtHexValue(const void* data, std::size_t size, const std::string& separator)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text = separator;
    for (std::size_t i = size; i > 0; --i)
        text += CppFmtHexBytes(bytes + i - 1, 1, separator);
    return text;
}

std::string CppFmtBinary(unsigned long long value, unsigned bits)
{
    std::string text;
    text.reserve(bits);
    for (unsigned bit = bits; bit > 0; --bit)
        text += ((value >> (bit - 1)) & 1u) ? '1' : '0';
    return text;
}

std::string CppFmtHexDump(const char* text, unsigned width, unsigned precision)
{
    // A nonzero width counts bytes even past a NUL, so the caller must own that many bytes; only
    // width 0 stops at the NUL.
    const std::size_t count = width != 0 ? width : std::strlen(text);
    const std::size_t shown = precision != 0 ? std::min<std::size_t>(precision, count) : count;
    // "AB" with width 0 and precision 1 shows one of two bytes: "|41|...".
    std::string dump = "|" + CppFmtHexBytes(text, shown, "|");
    if (shown < count)
        dump += "...";
    return dump;
}

std::string CppFmtPadString(const char* text, unsigned width)
{
    std::string result(text);
    if (width == 0)
        return result;
    // resize pads with spaces and also cuts a longer text down to the width.
    result.resize(width, ' ');
    return result;
}

std::string CppFmtFloatText(double value, unsigned width, unsigned precision)
{
    return floatText(value, width, precision);
}

std::string CppFmtFloatText(long double value, unsigned width, unsigned precision)
{
    return floatText(value, width, precision);
}

std::string CppFmtWholeNumberText(double value)
{
    return wholeNumberText(value, "%.0f");
}

std::string CppFmtWholeNumberText(long double value)
{
    return wholeNumberText(value, "%.0Lf");
}

std::string CFmtItem_WChar::Format(const std::string& type, unsigned width,
                                   unsigned precision) const
{
    if (type == "c" || type == "wc") {
        // A single wide character goes through CCodePageString into the ANSI code page, not the C
        // locale used by narrowText.
        CCodePageString text(std::wstring(1, m_value));
        return text.Narrow();
    }
    // Every other type text gives the character's code.
    const std::string format = CppFmtFormat("%%%d.%dd", CFmtArgs() << static_cast<int>(width)
                                                                   << static_cast<int>(precision));
    CFmtArgs code;
    code.push_back(new CFmtArg(static_cast<unsigned long long>(m_value)));
    return CppFmtFormat(format, code);
}

std::string CFmtItem_Int::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d")
        return zeroPadded(m_value, width);
    if (type == "D")
        return spacePadded(m_value, width);
    if (type == "s" || type == "is")
        return CppFmtBoolText(m_value != 0);
    reject(type, "int");
}

std::string CFmtItem_Bool::Format(const std::string& type, unsigned width, unsigned precision) const
{
    if (type == "s")
        return CFmtItem_Int(m_value).Format(type, width, precision);
    reject(type, "bool");
}

std::string CFmtItem_Char::Format(const std::string& type, unsigned width, unsigned precision) const
{
    if (type == "c")
        return std::string(1, m_value);
    // The cast to signed char makes a char above 127 print as a negative number, whether or not
    // plain char is signed.
    if (type == "d" || type == "s")
        return CFmtItem_Int(static_cast<signed char>(m_value)).Format(type, width, precision);
    reject(type, "char");
}

std::string CFmtItem_UChar::Format(const std::string& type, unsigned width,
                                   unsigned precision) const
{
    if (type == "c")
        return std::string(1, static_cast<char>(m_value));
    if (type == "d" || type == "s" || type == "x" || type == "b")
        return CFmtItem_Unsigned(m_value).Format(type, width, precision);
    reject(type, "unsigned char");
}

std::string CFmtItem_Unsigned::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d" || type == "u")
        return zeroPadded(m_value, width);
    if (type == "D" || type == "U")
        return spacePadded(m_value, width);
    if (type == "x")
        return CppFmtHexValue(m_value, "|");
    if (type == "s")
        return CppFmtBoolText(m_value != 0);
    if (type == "b")
        return CppFmtBinary(m_value, bitsOf<unsigned>());
    reject(type, "unsigned");
}

std::string CFmtItem_Long::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d" || type == "ld")
        return zeroPadded(m_value, width);
    if (type == "D" || type == "lD")
        return spacePadded(m_value, width);
    if (type == "s" || type == "ls")
        return CppFmtBoolText(m_value != 0);
    reject(type, "long int");
}

std::string CFmtItem_ULong::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d" || type == "lu")
        return zeroPadded(m_value, width);
    if (type == "D" || type == "lU")
        return spacePadded(m_value, width);
    if (type == "x" || type == "lx")
        return CppFmtHexValue(m_value, "|");
    if (type == "s")
        return CppFmtBoolText(m_value != 0);
    if (type == "b" || type == "lb")
        return CppFmtBinary(m_value, bitsOf<unsigned long>());
    reject(type, "unsigned long");
}

std::string CFmtItem_LongLong::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d" || type == "Ld")
        return zeroPadded(m_value, width);
    if (type == "D" || type == "LD")
        return spacePadded(m_value, width);
    if (type == "s" || type == "Ls")
        return CppFmtBoolText(m_value != 0);
    reject(type, "long long");
}

std::string CFmtItem_ULongLong::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "d" || type == "Lu")
        return zeroPadded(m_value, width);
    if (type == "D" || type == "LU")
        return spacePadded(m_value, width);
    if (type == "x" || type == "Lx")
        return CppFmtHexValue(m_value, "|");
    if (type == "s")
        return CppFmtBoolText(m_value != 0);
    if (type == "b" || type == "Lb")
        return CppFmtBinary(m_value, bitsOf<unsigned long long>());
    reject(type, "unsigned long long");
}

std::string CFmtItem_Float::Format(const std::string& type, unsigned width,
                                   unsigned precision) const
{
    if (type == "f")
        return CppFmtFloatText(static_cast<double>(m_value), width, precision);
    reject(type, "float");
}

std::string CFmtItem_Double::Format(const std::string& type, unsigned width,
                                    unsigned precision) const
{
    if (type == "f" || type == "lf")
        return CppFmtFloatText(m_value, width, precision);
    reject(type, "double");
}

std::string CFmtItem_LongDouble::Format(const std::string& type, unsigned width,
                                        unsigned precision) const
{
    if (type == "f" || type == "Lf")
        return CppFmtFloatText(m_value, width, precision);
    reject(type, "long double");
}

std::string CFmtItem_PChar::Format(const std::string& type, unsigned width,
                                   unsigned precision) const
{
    if (type == "s")
        return CppFmtPadString(m_value ? m_value : nullText, width);
    if (type == "x")
        return m_value ? CppFmtHexDump(m_value, width, precision) : nullText;
    if (type == "p")
        return CFmtItem_PVoid(m_value).Format(type, width, precision);
    reject(type, "char*");
}

std::string CFmtItem_PVoid::Format(const std::string& type, unsigned, unsigned) const
{
    // The pointer's bytes inside brackets with no separators, most significant first.
    if (type == "p")
        return "[" + CppFmtHexValue(m_value, std::string()) + "]";
    if (type == "s" || type == "rs")
        return CppFmtBoolText(m_value != nullptr);
    reject(type, "pointer type");
}

std::string CFmtItem_PWChar::Format(const std::string& type, unsigned width,
                                    unsigned precision) const
{
    if (type != "s" && type != "ws")
        reject(type, "wchar_t*");
    if (!m_value)
        return CFmtItem_PChar(nullptr).Format("s", width, precision);
    const std::string narrow = narrowText(m_value);
    // narrow lives until this returns, so the char* item never outlives the text it points at.
    return CFmtItem_PChar(narrow.c_str()).Format("s", width, precision);
}

std::string CFmtItem_StdString::Format(const std::string& type, unsigned, unsigned precision) const
{
    // The string's length as the width: the string itself, whatever the
    // caller's width; "x" dumps every byte, NUL bytes too.
    const auto length = static_cast<unsigned>(m_value.size());
    if (type == "s" || type == "x")
        return CFmtItem_PChar(m_value.c_str()).Format(type, length, precision);
    reject(type, "std::string");
}

std::string CFmtItem_StdWString::Format(const std::string& type, unsigned, unsigned precision) const
{
    if (type != "s")
        reject(type, "std::wstring");
    // A character may take several bytes in the locale's encoding, so the
    // width is never below the converted length: the text is never cut.
    const std::string narrow = narrowText(m_value.c_str());
    const auto width = static_cast<unsigned>(std::max(m_value.size(), narrow.size()));
    return CFmtItem_PChar(narrow.c_str()).Format(type, width, precision);
}

std::string CFmtItem_StdException::Format(const std::string& type, unsigned, unsigned) const
{
    // Width and precision are ignored; the text is what() of the stored exception.
    if (type == "s")
        return m_value->what();
    reject(type, "exception type");
}

std::string CFmtItem_StdThread::Format(const std::string& type, unsigned width,
                                       unsigned precision) const
{
    if (type == "t")
        return CFmtItem_StdThreadId(m_value->get_id()).Format(type, width, precision);
    reject(type, "std::thread");
}

std::string CFmtItem_StdThreadId::Format(const std::string& type, unsigned width, unsigned) const
{
    if (type == "t") {
        // The thread's number, zero-padded to the width but to at least five
        // digits.
        int digits = static_cast<int>(width);
        if (digits < 5)
            digits = 5;
        const std::string format = CppFmtFormat("%%%dd", CFmtArgs() << digits);
        // Width 8 gives "%8d" and width 0 or 3 gives "%5d"; the number printed is the ordinal
        // CFmtThreadRegistry gives this id.
        return CppFmtFormat(format, CFmtArgs() << CFmtThreadRegistry::Instance().Ordinal(m_value));
    }
    if (type == "x")
        return CppFmtHexValue(m_value, std::string());
    reject(type, "std::thread::id");
}

template <>
std::string CFmtItem_User<QString>::TypeName() const
{
    return "QString";
}

template <>
std::string CFmtItem_User<QString>::Format(const std::string& type, unsigned width,
                                           unsigned precision) const
{
    // Formatted as its UTF-8 text, so it accepts what std::string accepts.
    const std::string format = CppFmtFormat(
        "%%%d.%d%s", CFmtArgs() << static_cast<int>(width) << static_cast<int>(precision) << type);
    // The type text is spliced into a new specifier, e.g. width 5, precision 0 and "s" give
    // "%5.0s"; the UTF-8 text is then formatted as a std::string argument, so types std::string
    // rejects throw here too.
    return CppFmtFormat(format, CFmtArgs() << m_value.toStdString());
}
