#pragma once

#include <QString>

#include <cstddef>
#include <exception>
#include <string>
#include <thread>

// The items of a CFmtArgs list: one class per argument type. Each receives
// the type text of its specifier (the letters without '%', width and
// precision: "d", "ld", "x", "ws", ...), the width and the precision, and
// either returns the text or throws ECppFmtTypeException. A width or
// precision of 0 counts as not given. Type texts are case-sensitive.
//
//   int            d (zero-padded), D (space-padded), s is (truth text)
//   bool           s
//   char           c, d s (as int)
//   unsigned char  c, d s x b (as unsigned)
//   unsigned       d u, D U, x (hex bytes), s, b (bits)
//   long           d ld, D lD, s ls
//   unsigned long  d lu, D lU, x lx, s, b lb
//   long long      d Ld, D LD, s Ls
//   unsigned long long  d Lu, D LU, x Lx, s, b Lb
//   float f; double f lf; long double f Lf (fixed point)
//   char*          s (padded text), x (byte dump), p
//   void*          p ([hex digits]), s rs (not null)
//   wchar_t*       s ws;  std::string s x;  std::wstring s
//   std::exception s;  std::thread t;  std::thread::id t x
//   wchar_t        c wc (the character), anything else (its code)
//   QString        what std::string accepts
//
// Byte, digit and bit counts follow from sizeof of the real type.

/// The base of every item.
class CFmtItem_Abstract
{
public:
    virtual ~CFmtItem_Abstract();
    /// The argument type's fixed name.
    virtual std::string TypeName() const = 0;
    virtual std::string Format(const std::string& type, unsigned width,
                               unsigned precision) const = 0;
};

class CFmtItem_Bool : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Bool(bool value)
        : m_value(value ? 1 : 0)
    {
    }
    std::string TypeName() const override { return "bool"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    int m_value;
};

class CFmtItem_Char : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Char(char value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "char"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    char m_value;
};

class CFmtItem_UChar : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_UChar(unsigned char value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "unsigned char"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    unsigned char m_value;
};

class CFmtItem_WChar : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_WChar(wchar_t value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "wchar_t"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    wchar_t m_value;
};

class CFmtItem_Int : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Int(int value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "int"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    int m_value;
};

class CFmtItem_Unsigned : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Unsigned(unsigned value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "unsigned"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    unsigned m_value;
};

class CFmtItem_Long : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Long(long value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "long"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    long m_value;
};

class CFmtItem_ULong : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_ULong(unsigned long value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "unsigned long"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    unsigned long m_value;
};

class CFmtItem_LongLong : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_LongLong(long long value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "long long"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    long long m_value;
};

class CFmtItem_ULongLong : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_ULongLong(unsigned long long value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "unsigned long long"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    unsigned long long m_value;
};

class CFmtItem_Float : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Float(float value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "float"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    float m_value;
};

class CFmtItem_Double : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_Double(double value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "double"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    double m_value;
};

class CFmtItem_LongDouble : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_LongDouble(long double value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "long double"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    long double m_value;
};

class CFmtItem_PChar : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_PChar(const char* value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "char*"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    const char* m_value;
};

class CFmtItem_PWChar : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_PWChar(const wchar_t* value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "wchar_t*"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    const wchar_t* m_value;
};

class CFmtItem_PVoid : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_PVoid(const void* value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "void*"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    const void* m_value;
};

class CFmtItem_StdString : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_StdString(const std::string& value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "std::string"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    std::string m_value;
};

class CFmtItem_StdWString : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_StdWString(const std::wstring& value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "std::wstring"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    std::wstring m_value;
};

// Keeps the exception's address: the object must outlive the formatting.
class CFmtItem_StdException : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_StdException(const std::exception& value)
        : m_value(&value)
    {
    }
    std::string TypeName() const override { return "std::exception"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    const std::exception* m_value;
};

class CFmtItem_StdThread : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_StdThread(const std::thread& value)
        : m_value(&value)
    {
    }
    std::string TypeName() const override { return "std::thread"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    const std::thread* m_value;
};

// Keeps a copy of the id, so that a list may be built from a temporary id.
class CFmtItem_StdThreadId : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_StdThreadId(const std::thread::id& value)
        : m_value(value)
    {
    }
    std::string TypeName() const override { return "std::thread::id"; }
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    std::thread::id m_value;
};

/// The item of a type of the system's own; QString is its one instance.
template <class T>
class CFmtItem_User : public CFmtItem_Abstract
{
public:
    explicit CFmtItem_User(const T& value)
        : m_value(value)
    {
    }
    std::string TypeName() const override;
    std::string Format(const std::string& type, unsigned width, unsigned precision) const override;

private:
    T m_value;
};

template <>
std::string CFmtItem_User<QString>::TypeName() const;
template <>
std::string CFmtItem_User<QString>::Format(const std::string& type, unsigned width,
                                           unsigned precision) const;

// The conversions that the items share.

/// "<T>" for true, "<F>" for false.
std::string CppFmtBoolText(bool value);

/// Two uppercase hex digits per byte in memory order, each followed by the
/// separator.
std::string CppFmtHexBytes(const void* data, std::size_t count, const std::string& separator);

/// The separator, then two uppercase hex digits per byte from the last byte
/// in memory to the first (most significant first on this little-endian
/// platform), each followed by the separator: 300u with "|" gives
/// "|00|00|01|2C|".
std::string CppFmtHexValue(const void* data, std::size_t size, const std::string& separator);

template <class T>
std::string CppFmtHexValue(const T& value, const std::string& separator)
{
    return CppFmtHexValue(&value, sizeof value, separator);
}

/// The lowest bits bits of the value, most significant first.
std::string CppFmtBinary(unsigned long long value, unsigned bits);

/// "|41|42|" for "AB": width bytes (the text up to its NUL when 0), of which
/// the first precision ones are shown (all when 0), "..." when some are not.
/// The width counts bytes whether or not they lie beyond a NUL.
std::string CppFmtHexDump(const char* text, unsigned width, unsigned precision);

/// The text cut or padded with spaces on the right to the width; a width of
/// 0 gives the whole text.
std::string CppFmtPadString(const char* text, unsigned width);

/// Fixed-point text with precision digits (6 when 0), the whole part padded
/// with spaces on the left so that the whole text fills the width. A
/// fraction that rounds up to a whole unit carries into the whole part;
/// infinities and NaN give "inf", "-inf" and "nan" padded to the width.
std::string CppFmtFloatText(double value, unsigned width, unsigned precision);
std::string CppFmtFloatText(long double value, unsigned width, unsigned precision);

/// The exact decimal digits of a whole, non-negative value of any
/// magnitude; "0" for zero (and for anything not above zero).
std::string CppFmtWholeNumberText(double value);
std::string CppFmtWholeNumberText(long double value);
