#pragma once

#include <cstddef>
#include <string>

// Conversion between narrow text in a code page and wide text. Code pages are
// known by their Windows numbers (65001 UTF-8, 1251 Cyrillic, 866, 1252,
// 20127 US-ASCII, ...), because trace settings strings carry those numbers.
// This file is the one place that knows how the platform converts; the rest of
// the library only calls these functions.

//! The ANSI code page of the process: the character set of its current C
//! locale (programs set it from the environment at start, as Qt's application
//! object does). The plain "C" locale gives 20127; a character set without a
//! known number gives 20127 as well.
unsigned AnsiCodePage();

//! The character-set name that the converter uses for a Windows code page
//! number, or nullptr for a number it does not know. 0 is not a code page
//! here; callers replace it by AnsiCodePage() first.
const char* CodePageCharset(unsigned codePage);

//! The code page number of a character-set name as the C library reports it
//! (nl_langinfo(CODESET)); 0 when the name is not known.
unsigned CodePageFromCharset(const char* charset);

//! Decodes at most `length` bytes of `text` (stopping at a NUL) from
//! `codePage`. A byte sequence that is not valid in the code page becomes
//! U+FFFD. An unknown code page gives an empty text.
std::wstring CodePageToWide(unsigned codePage, const char* text, std::size_t length);

//! Encodes at most `length` characters of `text` (stopping at a NUL) into
//! `codePage`. A character that the code page lacks becomes its default
//! character '?'. An unknown code page gives an empty text.
std::string WideToCodePage(unsigned codePage, const wchar_t* text, std::size_t length);
