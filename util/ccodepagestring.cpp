#include "util/ccodepagestring.h"

#include "util/codepage.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

CCodePageString::CCodePageString(const std::string& text)
{
    ReadNarrow(AnsiCodePage(), text);
}

CCodePageString::CCodePageString(unsigned codePage, const std::string& text)
{
    ReadNarrow(codePage == 0 ? AnsiCodePage() : codePage, text);
}

CCodePageString::CCodePageString(const std::wstring& text)
    : m_count(static_cast<unsigned>(std::wcslen(text.c_str()) + 1))
    , m_wide(new wchar_t[m_count])
{
    std::wmemcpy(m_wide.get(), text.c_str(), m_count);
}

CCodePageString::~CCodePageString() = default;

void CCodePageString::ReadNarrow(unsigned codePage, const std::string& text)
{
    // Every code page needs at least one byte per character, so the byte
    // count bounds the wide length.
    const std::size_t bytes = std::strlen(text.c_str());
    m_count = static_cast<unsigned>(bytes + 1);
    m_wide.reset(new wchar_t[m_count]());
    const std::wstring wide = CodePageToWide(codePage, text.c_str(), bytes);
    std::wmemcpy(m_wide.get(), wide.c_str(), std::min<std::size_t>(wide.size(), m_count - 1));
    m_narrow.reset();
}

const char* CCodePageString::Narrow(unsigned codePage)
{
    if (m_narrow && codePage == m_narrowCodePage)
        return m_narrow.get();

    const unsigned effective = codePage == 0 ? AnsiCodePage() : codePage;
    const std::string narrow = WideToCodePage(effective, m_wide.get(), m_count - 1);
    // Twice the character count holds every single- and double-byte code
    // page; UTF-8 and the like may need more, and then the buffer grows.
    const std::size_t size = std::max<std::size_t>(2 * std::size_t(m_count), narrow.size() + 1);
    m_narrow.reset(new char[size]());
    std::memcpy(m_narrow.get(), narrow.data(), narrow.size());
    m_narrowCodePage = codePage;
    return m_narrow.get();
}

const char* CCodePageString::Narrow()
{
    return Narrow(AnsiCodePage());
}

std::string WideToAnsi(const std::wstring& text)
{
    CCodePageString s(text);
    return std::string(s.Narrow(AnsiCodePage()));
}

std::wstring AnsiToWide(const std::string& text)
{
    CCodePageString s(AnsiCodePage(), text);
    return std::wstring(s.Wide());
}
