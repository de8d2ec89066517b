#pragma once

#include <memory>
#include <string>

//! Conversion object between narrow text in a code page and wide text.
//!
//! It holds the wide form and builds the narrow form in any code page on
//! demand, converting again only when another code page is asked for. Code
//! pages are Windows code page numbers; 0 stands for the ANSI code page
//! (AnsiCodePage()). An unknown code page converts nothing: the result is an
//! empty, NUL-terminated text. Text after an embedded NUL is not converted.
//! An object belongs to the thread that made it.
class CCodePageString
{
public:
    //! Reads `text` in the ANSI code page.
    explicit CCodePageString(const std::string& text);
    //! Reads `text` in `codePage` (0: the ANSI code page).
    CCodePageString(unsigned codePage, const std::string& text);
    //! Copies the wide text.
    explicit CCodePageString(const std::wstring& text);
    ~CCodePageString();

    CCodePageString(const CCodePageString&) = delete;
    CCodePageString& operator=(const CCodePageString&) = delete;

    //! The NUL-terminated narrow form in `codePage` (0: the ANSI code page).
    //! Valid until the next call with another code page or the object's end.
    const char* Narrow(unsigned codePage);
    //! The narrow form in the ANSI code page as it is at the call.
    const char* Narrow();
    //! The NUL-terminated wide form.
    const wchar_t* Wide() const { return m_wide.get(); }

private:
    void ReadNarrow(unsigned codePage, const std::string& text);

    unsigned m_count = 1;          // characters of the source text plus its NUL
    unsigned m_narrowCodePage = 0; // as requested; meaningless while m_narrow is null
    std::unique_ptr<wchar_t[]> m_wide;
    std::unique_ptr<char[]> m_narrow;
};

//! `text` in the ANSI code page.
std::string WideToAnsi(const std::wstring& text);
//! `text` read in the ANSI code page.
std::wstring AnsiToWide(const std::string& text);
