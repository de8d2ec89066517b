/*
 * Tests conversion between code-page bytes and wide text. CCodePageString is built either from
 * narrow bytes in a given code page or from wide text, and is read back with Wide() or
 * Narrow(codePage); the free helpers AnsiCodePage, WideToAnsi, AnsiToWide and the charset-name
 * lookups are tested too. Each *_data slot fills the QFETCH columns of the slot with the same
 * name. Locale checks go through LocaleScope because the ANSI code page is taken from LC_CTYPE at
 * each call. Failures must degrade: unmappable wide characters become '?', invalid narrow bytes
 * become U+FFFD, and an unknown code page gives empty text that is still non-null.
 */
#include "util/ccodepagestring.h"
#include "util/codepage.h"

#include <QtTest>

#include <clocale>
#include <cstring>
#include <iconv.h>
#include <string>

// Needed so that QTest::addColumn and QFETCH can carry std::string and std::wstring values.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::wstring)

namespace {

// Switches the C locale's character set for one scope; the ANSI code page
// follows it.
class LocaleScope
{
public:
    // The current LC_CTYPE name is copied into a std::string because the pointer setlocale returns
    // may be overwritten by the next setlocale call. A locale the system lacks records a failure
    // carrying its name.
    explicit LocaleScope(const char* name)
        : m_saved(std::setlocale(LC_CTYPE, nullptr))
    {
        QVERIFY2(std::setlocale(LC_CTYPE, name) != nullptr, name);
    }
    // Restores the saved locale, so later slots see the process's original character set.
    ~LocaleScope() { std::setlocale(LC_CTYPE, m_saved.c_str()); }

private:
    std::string m_saved;
};

// QByteArray(const char*) stops at the first NUL, so comparisons also check that each result ends
// where expected.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

} // namespace

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void crossCodePage();
    void narrowConvertsAgainOnlyForAnotherCodePage();
    void missingCharacterBecomesDefault_data();
    void missingCharacterBecomesDefault();
    void invalidInputBecomesReplacement_data();
    void invalidInputBecomesReplacement();
    void unknownCodePageGivesEmptyText();
    void textEndsAtEmbeddedNul();
    void utf8LongerThanTwoBytesPerCharacterFits();
    void ansiFollowsLocale();
    void charsetNames_data();
    void charsetNames();
    void everyKnownCodePageOpensAConverter();
};

// Each row is a code page, its bytes and the wide text they stand for; roundTrip checks both
// directions, including that empty input gives empty output.
void TestCodePage::roundTrip_data()
{
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<std::string>("narrow");
    QTest::addColumn<std::wstring>("wide");

    QTest::newRow("empty") << 1251u << std::string() << std::wstring();
    QTest::newRow("ascii in 1251") << 1251u << std::string("abc") << std::wstring(L"abc");
    QTest::newRow("Cyrillic in 1251")
        << 1251u << std::string("\xC1\xE0\xE7\xE0") << std::wstring(L"\u0411\u0430\u0437\u0430");
    QTest::newRow("Cyrillic in 866") << 866u << std::string("\x81") << std::wstring(L"\u0411");
    QTest::newRow("Cyrillic in KOI8-R") << 20866u << std::string("\xE2") << std::wstring(L"\u0411");
    QTest::newRow("Cyrillic in UTF-8")
        << 65001u << std::string("\xD0\x91") << std::wstring(L"\u0411");
    QTest::newRow("Latin-1 letters in 1252")
        << 1252u << std::string("\xE9\xFC") << std::wstring(L"\u00E9\u00FC");
    QTest::newRow("euro sign in 1252") << 1252u << std::string("\x80") << std::wstring(L"\u20AC");
    QTest::newRow("ascii in 20127") << 20127u << std::string("x y") << std::wstring(L"x y");
}

void TestCodePage::roundTrip()
{
    QFETCH(unsigned, codePage);
    QFETCH(std::string, narrow);
    QFETCH(std::wstring, wide);

    CCodePageString fromNarrow(codePage, narrow);
    QCOMPARE(std::wstring(fromNarrow.Wide()), wide);

    // A separate object built from the wide text, so the narrow direction is checked on its own
    // and not read from a cached copy of the input.
    CCodePageString fromWide(wide);
    QCOMPARE(bytes(fromWide.Narrow(codePage)), QByteArray::fromStdString(narrow));
}

// Bytes read in code page 1251 come out as U+0411 in both UTF-8 and 866, matching the rows above.
void TestCodePage::crossCodePage()
{
    CCodePageString s(1251, std::string("\xC1"));
    QCOMPARE(bytes(s.Narrow(65001)), QByteArray("\xD0\x91"));
    QCOMPARE(bytes(s.Narrow(866)), QByteArray("\x81"));
}

// Same code page twice must return the very same pointer. Switching to UTF-8 and back must still
// give the 1251 bytes, so the reused buffer has to match the code page asked for.
void TestCodePage::narrowConvertsAgainOnlyForAnotherCodePage()
{
    CCodePageString s(1251, std::string("\xC1"
                                        "abc"));
    const char* first = s.Narrow(1251);
    QCOMPARE(bytes(first), QByteArray("\xC1"
                                      "abc"));
    QCOMPARE(s.Narrow(1251), first); // the same buffer, no new conversion

    QCOMPARE(bytes(s.Narrow(65001)), QByteArray("\xD0\x91"
                                                "abc"));
    QCOMPARE(bytes(s.Narrow(1251)), QByteArray("\xC1"
                                               "abc"));
}

// One '?' stands for each wide character the target lacks, and the text around it survives. An
// unpaired high surrogate counts as unmappable even for UTF-8.
void TestCodePage::missingCharacterBecomesDefault_data()
{
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<std::wstring>("wide");
    QTest::addColumn<QByteArray>("narrow");

    QTest::newRow("Cyrillic in 1252") << 1252u << std::wstring(L"a\u0411c") << QByteArray("a?c");
    QTest::newRow("CJK in 1251") << 1251u << std::wstring(L"\u65E5\u0411") << QByteArray("?\xC1");
    QTest::newRow("accent in US-ASCII")
        << 20127u << std::wstring(L"caf\u00E9") << QByteArray("caf?");
    QTest::newRow("lone surrogate in UTF-8")
        << 65001u << std::wstring(1, wchar_t(0xD800)) + L"x" << QByteArray("?x");
}

void TestCodePage::missingCharacterBecomesDefault()
{
    QFETCH(unsigned, codePage);
    QFETCH(std::wstring, wide);
    QFETCH(QByteArray, narrow);

    CCodePageString s(wide);
    QCOMPARE(bytes(s.Narrow(codePage)), narrow);
}

// Each invalid byte or sequence cut off at the end becomes one U+FFFD, and decoding goes on after
// it.
void TestCodePage::invalidInputBecomesReplacement_data()
{
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<std::string>("narrow");
    QTest::addColumn<std::wstring>("wide");

    QTest::newRow("stray byte in UTF-8") << 65001u
                                         << std::string("a\xFF"
                                                        "b")
                                         << std::wstring(L"a\uFFFDb");
    QTest::newRow("cut sequence at the end")
        << 65001u << std::string("a\xD0") << std::wstring(L"a\uFFFD");
    QTest::newRow("high byte in US-ASCII")
        << 20127u << std::string("\xC1z") << std::wstring(L"\uFFFDz");
}

void TestCodePage::invalidInputBecomesReplacement()
{
    QFETCH(unsigned, codePage);
    QFETCH(std::string, narrow);
    QFETCH(std::wstring, wide);

    CCodePageString s(codePage, narrow);
    QCOMPARE(std::wstring(s.Wide()), wide);
}

// 12345 is used as a code page with no charset. Both directions must give an empty, non-null
// result.
void TestCodePage::unknownCodePageGivesEmptyText()
{
    CCodePageString fromNarrow(12345, std::string("abc"));
    QVERIFY(fromNarrow.Wide() != nullptr);
    QCOMPARE(std::wstring(fromNarrow.Wide()), std::wstring());

    CCodePageString fromWide(std::wstring(L"abc"));
    const char* narrow = fromWide.Narrow(12345);
    QVERIFY(narrow != nullptr);
    QCOMPARE(bytes(narrow), QByteArray());
    // Asking a known code page afterwards converts properly again.
    QCOMPARE(bytes(fromWide.Narrow(1251)), QByteArray("abc"));
}

// The length 5 is passed explicitly, yet the text stops at the embedded NUL, in both directions.
void TestCodePage::textEndsAtEmbeddedNul()
{
    CCodePageString narrow(1251, std::string("ab\0cd", 5));
    QCOMPARE(std::wstring(narrow.Wide()), std::wstring(L"ab"));

    CCodePageString wide(std::wstring(L"xy\0z", 4));
    QCOMPARE(bytes(wide.Narrow(1251)), QByteArray("xy"));
}

// Three characters need nine UTF-8 bytes, so an output buffer sized at two bytes per character
// (six) would cut the text.
void TestCodePage::utf8LongerThanTwoBytesPerCharacterFits()
{
    // Three and four UTF-8 bytes per character exceed twice the character
    // count; the whole text must still come out, NUL-terminated.
    const std::wstring cjk = L"\u65E5\u672C\u8A9E";
    CCodePageString s(cjk);
    const char* narrow = s.Narrow(65001);
    QCOMPARE(std::strlen(narrow), size_t(9));
    QCOMPARE(bytes(narrow), QByteArray("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"));

    // One wchar_t holding U+1F600, which fits only where wchar_t is 32 bits wide, must become four
    // bytes.
    CCodePageString emoji(std::wstring(1, wchar_t(0x1F600)));
    QCOMPARE(bytes(emoji.Narrow(65001)), QByteArray("\xF0\x9F\x98\x80"));

    CCodePageString back(65001, std::string(narrow));
    QCOMPARE(std::wstring(back.Wide()), cjk);
}

// The C.UTF-8 locale maps to 65001 and the plain "C" locale to 20127. Code page 0, and the
// constructor that takes only bytes, both mean the ANSI code page.
void TestCodePage::ansiFollowsLocale()
{
    const std::wstring cyrillic = L"\u0411\u0430";
    {
        LocaleScope utf8("C.UTF-8");
        QCOMPARE(AnsiCodePage(), 65001u);
        QCOMPARE(QByteArray::fromStdString(WideToAnsi(cyrillic)), QByteArray("\xD0\x91\xD0\xB0"));
        QCOMPARE(AnsiToWide(std::string("\xD0\x91\xD0\xB0")), cyrillic);
        QCOMPARE(std::wstring(CCodePageString(std::string("\xD0\x91")).Wide()),
                 std::wstring(L"\u0411"));
        QCOMPARE(std::wstring(CCodePageString(0, std::string("\xD0\x91")).Wide()),
                 std::wstring(L"\u0411"));
    }
    {
        LocaleScope plain("C");
        QCOMPARE(AnsiCodePage(), 20127u);
        QCOMPARE(QByteArray::fromStdString(WideToAnsi(cyrillic)), QByteArray("??"));
        QCOMPARE(AnsiToWide(std::string("abc")), std::wstring(L"abc"));
    }

    // Narrow() uses the ANSI code page of the moment of the call.
    CCodePageString s(cyrillic);
    {
        LocaleScope utf8("C.UTF-8");
        // s was built before either scope, yet each scope gives different bytes, so the ANSI code
        // page is looked up at each Narrow() call.
        QCOMPARE(bytes(s.Narrow()), QByteArray("\xD0\x91\xD0\xB0"));
    }
    {
        LocaleScope plain("C");
        QCOMPARE(bytes(s.Narrow()), QByteArray("??"));
    }
}

// Names match regardless of case; an unknown name gives 0.
void TestCodePage::charsetNames_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<unsigned>("codePage");

    QTest::newRow("UTF-8") << QByteArray("UTF-8") << 65001u;
    QTest::newRow("lower case") << QByteArray("utf-8") << 65001u;
    QTest::newRow("C locale") << QByteArray("ANSI_X3.4-1968") << 20127u;
    QTest::newRow("CP1251") << QByteArray("CP1251") << 1251u;
    QTest::newRow("KOI8-R") << QByteArray("KOI8-R") << 20866u;
    QTest::newRow("IBM866") << QByteArray("IBM866") << 866u;
    QTest::newRow("ISO-8859-5") << QByteArray("ISO-8859-5") << 28595u;
    QTest::newRow("unknown") << QByteArray("NOT-A-CHARSET") << 0u;
}

void TestCodePage::charsetNames()
{
    QFETCH(QByteArray, charset);
    QFETCH(unsigned, codePage);
    QCOMPARE(CodePageFromCharset(charset.constData()), codePage);
}

// Walks every 16-bit value. Each one with a charset name must map back to the same number, and
// iconv must open a converter to it from WCHAR_T. At least 21 code pages must be known, and 0 must
// have no name.
void TestCodePage::everyKnownCodePageOpensAConverter()
{
    int known = 0;
    for (unsigned codePage = 0; codePage <= 65535; ++codePage) {
        const char* charset = CodePageCharset(codePage);
        if (charset == nullptr)
            continue;
        ++known;
        QCOMPARE(CodePageFromCharset(charset), codePage);
        iconv_t cd = iconv_open(charset, "WCHAR_T");
        QVERIFY2(cd != reinterpret_cast<iconv_t>(-1), charset);
        iconv_close(cd);
    }
    QVERIFY(known > 20);
    QCOMPARE(CodePageCharset(0), static_cast<const char*>(nullptr));
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "test_codepage.moc"
