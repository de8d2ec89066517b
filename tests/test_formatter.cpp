/*
 * Tests a printf-like formatter. CppFmtParse splits a format into text/specifier segments, and
 * CppFmtFormat walks those segments, taking CFmtArg items from a CFmtArgs list in order. Each item
 * either renders its specifier or throws ECppFmtTypeException. Table rows hold ArgFill closures,
 * so each row builds its argument list only when it runs, and the integer, float, text and pointer
 * tables all reuse the engine slot. Further tests cover CFmtCache, the %t thread numbering and
 * CFmtThreadRegistry, and CMutexItem. The later %t checks expect the main thread to be number 1,
 * which holds only because initTestCase formats a thread id before anything else does.
 */
#include "util/cfmtitems.h"
#include "util/cfmtthreadregistry.h"
#include "util/cmutexitem.h"
#include "util/cppfmt.h"

#include <QtTest>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Fills an argument list for one table row.
using ArgFill = std::function<void(CFmtArgs&)>;
// Registering the closure type lets QTest use ArgFill as a column type and QFETCH it back out.
Q_DECLARE_METATYPE(ArgFill)

namespace {

template <class T>
ArgFill arg(T value)
{
    // The value is captured by copy, and a new CFmtArg is built from that copy each time the fill
    // runs.
    return [value](CFmtArgs& args) { args.push_back(new CFmtArg(value)); };
}

// Objects kept by address (exceptions, threads) must outlive the row.
template <class T>
ArgFill argRef(const T& object)
{
    const T* address = &object;
    // The CFmtArg is built from the referenced object when the fill runs, not when the row is
    // created. That is why someError lives at namespace scope and the std::thread in threadFormats
    // outlives its use.
    return [address](CFmtArgs& args) { args.push_back(new CFmtArg(*address)); };
}

ArgFill args(std::initializer_list<ArgFill> fills)
{
    // An initializer_list's backing array dies with the call expression, so the fills are copied
    // into a vector that the returned closure owns.
    std::vector<ArgFill> all(fills);
    return [all](CFmtArgs& list) {
        for (const ArgFill& fill : all)
            fill(list);
    };
}

// Leaves the list empty, for rows that check what happens when a specifier finds no argument.
const ArgFill noArgs = [](CFmtArgs&) {};

QByteArray format(const QByteArray& text, const ArgFill& fill, CFmtCache* cache = nullptr)
{
    CFmtArgs list;
    fill(list);
    // The cache pointer, null by default, is handed to CppFmtFormat unchanged.
    return QByteArray::fromStdString(CppFmtFormat(text.toStdString(), list, cache));
}

// Segments as "text|specifier" pairs, for readable comparisons.
QByteArrayList segmentTexts(const std::vector<CFmtSegment>& segments)
{
    QByteArrayList texts;
    // For example the segment {"a", "%d"} becomes "a|%d", and a trailing text-only segment becomes
    // "b|".
    for (const CFmtSegment& segment : segments)
        texts << QByteArray::fromStdString(segment.text + "|" + segment.specifier);
    return texts;
}

// Switches the character set of the C locale for one scope.
class CTypeLocale
{
public:
    // m_saved is declared before m_ok, so it is initialised first and the current LC_CTYPE name is
    // copied before the switch. The copy is needed because setlocale's returned string may be
    // overwritten by the next call.
    explicit CTypeLocale(const char* name)
        : m_saved(std::setlocale(LC_CTYPE, nullptr))
        , m_ok(std::setlocale(LC_CTYPE, name) != nullptr)
    {
    }
    // Restores the saved locale even when a failed QCOMPARE returns early from the test function.
    ~CTypeLocale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    // False when the requested locale is not installed; wideTextsFollowTheLocale reports this
    // through QVERIFY2 instead of comparing output.
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok;
};

// Builds the leading zeros of the expected %b outputs, which print every bit of the type.
QByteArray zeros(int count)
{
    return QByteArray(count, '0');
}

// A process-lifetime object, so the argRef rows that point at it stay valid whenever they run.
const std::runtime_error someError("disk full");

} // namespace

class TestFormatter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parse_data();
    void parse();
    void specType_data();
    void specType();
    void engine_data();
    void engine();
    void integers_data();
    void integers();
    void floats_data();
    void floats();
    void texts_data();
    void texts();
    void pointers_data();
    void pointers();
    void rejections_data();
    void rejections();
    void rejectionLeavesListUsable();
    void typeNamesDifferFromRejectionNames_data();
    void typeNamesDifferFromRejectionNames();
    void badWidthOrPrecision_data();
    void badWidthOrPrecision();
    void convertSegmentAdvancesOnlyForArguments();
    void wholeNumberText_data();
    void wholeNumberText();
    void formatToBuffer();

    void wideTextsFollowTheLocale_data();
    void wideTextsFollowTheLocale();

    void cacheParsesOnce();
    void cacheFindReturnsFirstEntry();
    void sharedCacheAcrossThreads();

    void threadOrdinals();
    void threadFormats();
    void registryNumbersInOrderOfFirstSight();

    void mutexIsRecursive();
    void mutexExcludesOtherThreads();

private:
    // Declares the format, fill and expected columns shared by every table that engine runs.
    void addFormatColumns();
};

// The expected "[00001]" also shows that an ordinal is zero-padded to five digits.
void TestFormatter::initTestCase()
{
    // Nothing in this process has asked for a thread number before: the
    // first thread seen is number 1.
    QCOMPARE(format("[%t]", arg(std::this_thread::get_id())), QByteArray("[00001]"));
}

void TestFormatter::parse_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArrayList>("segments");

    // An empty format yields no segments at all, not one empty segment.
    QTest::newRow("empty format") << QByteArray() << QByteArrayList();
    QTest::newRow("plain text") << QByteArray("hello") << QByteArrayList{"hello|"};
    QTest::newRow("ends in a specifier") << QByteArray("<fn>%d") << QByteArrayList{"<fn>|%d"};
    QTest::newRow("text after the last specifier")
        << QByteArray("a%db") << QByteArrayList{"a|%d", "b|"};
    QTest::newRow("adjacent specifiers") << QByteArray("%s%s") << QByteArrayList{"|%s", "|%s"};
    QTest::newRow("width, precision, modifier")
        << QByteArray("x=%5.2f y=%ld;") << QByteArrayList{"x=|%5.2f", " y=|%ld", ";|"};
    // A percent sign with a width, such as "%5%", forms a specifier segment of its own, just like
    // "%%".
    QTest::newRow("percent signs") << QByteArray("%d%%%5%") << QByteArrayList{"|%d", "|%%", "|%5%"};
    // As the rows below show, a flag, a second modifier, or a modifier followed by a blank does
    // not form a specifier; that stretch stays in the text part of a segment.
    QTest::newRow("flag is literal") << QByteArray("%-5d") << QByteArrayList{"%-5d|"};
    QTest::newRow("percent before blank")
        << QByteArray("100% done") << QByteArrayList{"100% done|"};
    QTest::newRow("modifier without letter") << QByteArray("%i x") << QByteArrayList{"%i x|"};
    QTest::newRow("modifier with letter") << QByteArray("%is") << QByteArrayList{"|%is"};
    QTest::newRow("two modifiers are literal") << QByteArray("%lld") << QByteArrayList{"%lld|"};
    QTest::newRow("T passes the pattern") << QByteArray("%T") << QByteArrayList{"|%T"};
    // "50%-" cannot start a specifier, so it becomes text and the "%d" after it becomes the
    // specifier of the same segment.
    QTest::newRow("literal then specifier") << QByteArray("50%-%d") << QByteArrayList{"50%-|%d"};
}

void TestFormatter::parse()
{
    QFETCH(QByteArray, format);
    QFETCH(QByteArrayList, segments);

    // The vector is pre-filled with a stale segment to show that CppFmtParse replaces its contents
    // rather than appending.
    std::vector<CFmtSegment> parsed{{"stale", "%d"}};
    CppFmtParse(format.toStdString(), parsed);
    QCOMPARE(segmentTexts(parsed), segments);
}

void TestFormatter::specType_data()
{
    QTest::addColumn<QByteArray>("specifier");
    QTest::addColumn<QByteArray>("type");

    // CppFmtSpecType drops the percent sign, width and precision and keeps any modifier and the
    // letter, so "%10Lx" gives "Lx" and "%5%" gives "%".
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain") << QByteArray("%d") << QByteArray("d");
    QTest::newRow("width and precision") << QByteArray("%5.2f") << QByteArray("f");
    QTest::newRow("modifier") << QByteArray("%ld") << QByteArray("ld");
    QTest::newRow("wide modifier") << QByteArray("%ws") << QByteArray("ws");
    QTest::newRow("width and modifier") << QByteArray("%10Lx") << QByteArray("Lx");
    QTest::newRow("percent") << QByteArray("%%") << QByteArray("%");
    QTest::newRow("percent with width") << QByteArray("%5%") << QByteArray("%");
}

void TestFormatter::specType()
{
    QFETCH(QByteArray, specifier);
    QFETCH(QByteArray, type);
    QCOMPARE(QByteArray::fromStdString(CppFmtSpecType(specifier.toStdString())), type);
}

void TestFormatter::addFormatColumns()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<ArgFill>("fill");
    QTest::addColumn<QByteArray>("expected");
}

void TestFormatter::engine_data()
{
    addFormatColumns();
    // With no specifier, nothing consumes the argument and the output is the text alone, empty
    // here.
    QTest::newRow("empty format ignores arguments") << QByteArray() << arg(1) << QByteArray();
    QTest::newRow("no specifier") << QByteArray("plain") << arg(1) << QByteArray("plain");
    QTest::newRow("percent after a number") << QByteArray("%d%%") << arg(5) << QByteArray("5%");
    // The "%5%" segment prints one '%' and takes no argument, so the following %d receives 7 and
    // the result is "%7".
    QTest::newRow("percent with width uses no argument")
        << QByteArray("%5%%d") << arg(7) << QByteArray("%7");
    // A specifier with no argument left prints nothing rather than failing.
    QTest::newRow("missing argument gives empty text")
        << QByteArray("%d and %d") << arg(7) << QByteArray("7 and ");
    QTest::newRow("no arguments at all") << QByteArray("[%s]") << noArgs << QByteArray("[]");
    // "%-5d" parses as literal text, so it is printed verbatim and 3 is never used.
    QTest::newRow("flag stays literal, argument left over")
        << QByteArray("%-5d") << arg(3) << QByteArray("%-5d");
    QTest::newRow("surplus arguments ignored")
        << QByteArray("%d") << args({arg(1), arg(2)}) << QByteArray("1");
    QTest::newRow("arguments in order")
        << QByteArray("%s<a>%d</a>%s")
        << args({arg(std::string("x")), arg(3), arg(QStringLiteral("y"))})
        << QByteArray("x<a>3</a>y");
}

void TestFormatter::engine()
{
    QFETCH(QByteArray, format);
    QFETCH(ArgFill, fill);
    QFETCH(QByteArray, expected);
    // QFETCH declared a local named format, so the helper in the anonymous namespace has to be
    // reached as ::format.
    QCOMPARE(::format(format, fill), expected);
}

void TestFormatter::integers_data()
{
    addFormatColumns();

    QTest::newRow("int negative") << QByteArray("%d") << arg(-5) << QByteArray("-5");
    // Lowercase d pads with zeros placed in front of the sign, giving "00-5"; uppercase D pads
    // with spaces.
    QTest::newRow("int zero pad keeps sign in place")
        << QByteArray("%4d") << arg(-5) << QByteArray("00-5");
    QTest::newRow("int space pad") << QByteArray("%4D") << arg(-5) << QByteArray("  -5");
    QTest::newRow("int longer than width")
        << QByteArray("%2d") << arg(12345) << QByteArray("12345");
    // On an integer, %s prints <T> for any nonzero value and <F> for zero.
    QTest::newRow("int truth") << QByteArray("%s") << arg(-5) << QByteArray("<T>");
    QTest::newRow("int zero truth") << QByteArray("%s") << arg(0) << QByteArray("<F>");
    QTest::newRow("int is") << QByteArray("%is") << arg(1) << QByteArray("<T>");
    QTest::newRow("int minimum") << QByteArray("%d") << arg(std::numeric_limits<int>::min())
                                 << QByteArray("-2147483648");
    QTest::newRow("short sign-extended") << QByteArray("%d") << arg(short(-3)) << QByteArray("-3");
    QTest::newRow("bool true") << QByteArray("%s") << arg(true) << QByteArray("<T>");
    QTest::newRow("bool false") << QByteArray("%s") << arg(false) << QByteArray("<F>");

    // %x prints each byte of the value, most significant first, between bars: 300 is 0x12C, so
    // four bytes 00 00 01 2C.
    QTest::newRow("unsigned hex") << QByteArray("%x") << arg(300u) << QByteArray("|00|00|01|2C|");
    // %b prints all 32 bits: 300 is 100101100 in binary, nine digits after 23 zeros.
    QTest::newRow("unsigned bits") << QByteArray("%b") << arg(300u) << zeros(23) + "100101100";
    QTest::newRow("unsigned bits of 5") << QByteArray("%b") << arg(5u) << zeros(29) + "101";
    QTest::newRow("unsigned u") << QByteArray("%6u") << arg(300u) << QByteArray("000300");
    QTest::newRow("unsigned U") << QByteArray("%6U") << arg(300u) << QByteArray("   300");
    QTest::newRow("unsigned maximum")
        << QByteArray("%d") << arg(4294967295u) << QByteArray("4294967295");
    QTest::newRow("unsigned truth") << QByteArray("%s") << arg(0u) << QByteArray("<F>");

    QTest::newRow("char c") << QByteArray("%c") << arg('A') << QByteArray("A");
    QTest::newRow("char d") << QByteArray("%d") << arg('A') << QByteArray("65");
    // A char of -1 prints as -1, so char values are read as signed here.
    QTest::newRow("char sign-extended") << QByteArray("%d") << arg(char(-1)) << QByteArray("-1");
    QTest::newRow("char truth") << QByteArray("%s") << arg('\0') << QByteArray("<F>");
    // An unsigned char still dumps four bytes, and 'A' ends up in the last one.
    QTest::newRow("unsigned char hex")
        << QByteArray("%x") << arg((unsigned char)'A') << QByteArray("|00|00|00|41|");
    QTest::newRow("unsigned char zero-extended")
        << QByteArray("%d") << arg((unsigned char)255) << QByteArray("255");
    QTest::newRow("unsigned char bits")
        << QByteArray("%b") << arg((unsigned char)1) << zeros(31) + "1";
    QTest::newRow("unsigned char c")
        << QByteArray("%c") << arg((unsigned char)'z') << QByteArray("z");

    // long and unsigned long are 64 bits here: eight bytes, 64 bits.
    QTest::newRow("long ld") << QByteArray("%ld") << arg(-7L) << QByteArray("-7");
    // Capital D pads with spaces to the width of 4, the same as for int.
    QTest::newRow("long lD") << QByteArray("%4lD") << arg(-7L) << QByteArray("  -7");
    QTest::newRow("long 64-bit value") << QByteArray("%d") << arg(std::numeric_limits<long>::max())
                                       << QByteArray("9223372036854775807");
    QTest::newRow("long ls") << QByteArray("%ls") << arg(2L) << QByteArray("<T>");
    QTest::newRow("unsigned long lu") << QByteArray("%lu") << arg(42UL) << QByteArray("42");
    QTest::newRow("unsigned long d") << QByteArray("%3d") << arg(42UL) << QByteArray("042");
    QTest::newRow("unsigned long lU") << QByteArray("%3lU") << arg(42UL) << QByteArray(" 42");
    QTest::newRow("unsigned long hex, eight bytes")
        << QByteArray("%lx") << arg(300UL) << QByteArray("|00|00|00|00|00|00|01|2C|");
    QTest::newRow("unsigned long bits, 64 digits")
        << QByteArray("%lb") << arg(5UL) << zeros(61) + "101";
    // 1UL << 63 sets only the top bit: a single 1 followed by 63 zeros.
    QTest::newRow("unsigned long b") << QByteArray("%b") << arg(1UL << 63) << "1" + zeros(63);

    QTest::newRow("long long Ld") << QByteArray("%Ld") << arg(-9000000000LL)
                                  << QByteArray("-9000000000");
    QTest::newRow("long long LD") << QByteArray("%6LD") << arg(12LL) << QByteArray("    12");
    QTest::newRow("long long Ls") << QByteArray("%Ls") << arg(0LL) << QByteArray("<F>");
    QTest::newRow("unsigned long long Lu")
        << QByteArray("%Lu") << arg(std::numeric_limits<unsigned long long>::max())
        << QByteArray("18446744073709551615");
    QTest::newRow("unsigned long long LU") << QByteArray("%3LU") << arg(7ULL) << QByteArray("  7");
    // The bytes 01 to 08 come out in order, which confirms most significant first.
    QTest::newRow("unsigned long long hex") << QByteArray("%Lx") << arg(0x0102030405060708ULL)
                                            << QByteArray("|01|02|03|04|05|06|07|08|");
    QTest::newRow("unsigned long long bits") << QByteArray("%Lb") << arg(3ULL) << zeros(62) + "11";

    // A wide character's code for every type text but c and wc.
    QTest::newRow("wchar_t c") << QByteArray("%c") << arg(L'A') << QByteArray("A");
    QTest::newRow("wchar_t wc") << QByteArray("%wc") << arg(L'A') << QByteArray("A");
    QTest::newRow("wchar_t d") << QByteArray("%d") << arg(L'A') << QByteArray("65");
    QTest::newRow("wchar_t width") << QByteArray("%5d") << arg(L'A') << QByteArray("00065");
    // %s on a wide character prints its code, not a truth value as it would for other integers.
    QTest::newRow("wchar_t s is its code") << QByteArray("%s") << arg(L'A') << QByteArray("65");
    // Width 3 zero-pads the decimal code 65 to "065"; the precision has no effect and the output
    // is not hex.
    QTest::newRow("wchar_t x is its code") << QByteArray("%3.2x") << arg(L'A') << QByteArray("065");
    QTest::newRow("wchar_t beyond 16 bits")
        << QByteArray("%d") << arg(wchar_t(0x1F600)) << QByteArray("128512");
}

void TestFormatter::integers()
{
    // Runs the same check as engine, which fetches its columns from the current row of whichever
    // table is active.
    engine();
}

void TestFormatter::floats_data()
{
    addFormatColumns();
    const double pi = 3.14159265358979;

    // Without a precision, six fraction digits are printed.
    QTest::newRow("default precision") << QByteArray("%f") << arg(pi) << QByteArray("3.141593");
    QTest::newRow("precision 2") << QByteArray("%0.2f") << arg(pi) << QByteArray("3.14");
    // The width covers the whole text and is filled with spaces on the left.
    QTest::newRow("width fills whole text")
        << QByteArray("%10.2f") << arg(pi) << QByteArray("      3.14");
    QTest::newRow("width with sign")
        << QByteArray("%12f") << arg(-1.5) << QByteArray("   -1.500000");
    // A width smaller than the text never cuts the number.
    QTest::newRow("width too small") << QByteArray("%3.2f") << arg(123.5) << QByteArray("123.50");
    QTest::newRow("negative, one digit") << QByteArray("%0.1f") << arg(-2.5) << QByteArray("-2.5");
    QTest::newRow("negative below one") << QByteArray("%f") << arg(-0.5) << QByteArray("-0.500000");
    QTest::newRow("small fraction") << QByteArray("%f") << arg(0.05) << QByteArray("0.050000");
    QTest::newRow("zero") << QByteArray("%f") << arg(0.0) << QByteArray("0.000000");
    // -0.0 prints without a minus sign.
    QTest::newRow("negative zero has no sign")
        << QByteArray("%f") << arg(-0.0) << QByteArray("0.000000");
    // 0.25 is exactly a half at one digit, and it rounds up to 0.3 rather than to the even digit.
    QTest::newRow("half rounds away from zero")
        << QByteArray("%0.1f") << arg(0.25) << QByteArray("0.3");
    QTest::newRow("lf") << QByteArray("%lf") << arg(1.25) << QByteArray("1.250000");

    // A fraction that rounds up to a whole unit carries into the whole part.
    QTest::newRow("carry") << QByteArray("%f") << arg(0.9999999) << QByteArray("1.000000");
    // 0.9999999 rounds to 1000000 millionths, so the carry turns the whole part into 1 and keeps
    // the sign.
    QTest::newRow("carry, negative")
        << QByteArray("%f") << arg(-0.9999999) << QByteArray("-1.000000");
    // 9.96 at one digit rounds to 100 tenths, and the carry adds a digit to the whole part: 10.0.
    QTest::newRow("carry adds a digit") << QByteArray("%0.1f") << arg(9.96) << QByteArray("10.0");

    QTest::newRow("infinity") << QByteArray("%f") << arg(std::numeric_limits<double>::infinity())
                              << QByteArray("inf");
    // Infinity prints as lowercase "inf" with its sign, still padded to the width of 6.
    QTest::newRow("negative infinity")
        << QByteArray("%6f") << arg(-std::numeric_limits<double>::infinity())
        << QByteArray("  -inf");
    QTest::newRow("not a number") << QByteArray("%f") << arg(std::nan("")) << QByteArray("nan");

    // 1e20 exceeds the 64-bit integer range, yet the whole part is still printed digit for digit.
    QTest::newRow("beyond the integer range")
        << QByteArray("%0.1f") << arg(1e20) << QByteArray("100000000000000000000.0");
    QTest::newRow("largest double")
        << QByteArray("%0.1f") << arg(DBL_MAX)
        << QByteArray("17976931348623157081452742373170435679807056752584499659891747680315726078"
                      "00285387605895586327668781715404589535143824642343213268894641827684675467"
                      "03537516986049910576551282076245490090389328944075868508455133942304583236"
                      "90322294816580855933212334827479782620414472316873817718091929988125040402"
                      "6184124858368.0");
    // With 20 fraction digits, everything past the digits a double holds comes out as zeros.
    QTest::newRow("digits beyond what a double holds are zeros")
        << QByteArray("%0.20f") << arg(0.1) << QByteArray("0.10000000000000000000");

    // A float is widened and shown with six digits, which hides its small representation error.
    QTest::newRow("float widened") << QByteArray("%f") << arg(0.1f) << QByteArray("0.100000");
    QTest::newRow("float width") << QByteArray("%8.3f") << arg(-2.5f) << QByteArray("  -2.500");
    QTest::newRow("long double") << QByteArray("%Lf") << arg(2.5L) << QByteArray("2.500000");
    QTest::newRow("long double f")
        << QByteArray("%0.3f") << arg(-1234.5678L) << QByteArray("-1234.568");
}

void TestFormatter::floats()
{
    engine();
}

void TestFormatter::texts_data()
{
    addFormatColumns();
    const char* abc = "abc";

    QTest::newRow("char* s") << QByteArray("%s") << arg(abc) << QByteArray("abc");
    // A C string shorter than the width is padded with spaces on the right, and one longer than
    // the width is cut to it.
    QTest::newRow("char* padded") << QByteArray("%5s") << arg(abc) << QByteArray("abc  ");
    QTest::newRow("char* cut") << QByteArray("%2s") << arg(abc) << QByteArray("ab");
    QTest::newRow("char* precision ignored")
        << QByteArray("%5.1s") << arg(abc) << QByteArray("abc  ");
    QTest::newRow("char* dump") << QByteArray("%x") << arg(abc) << QByteArray("|61|62|63|");
    // In the dumps below, the width caps how many bytes are taken and the precision caps how many
    // are shown, with "..." when fewer are shown. Here width 3 takes "abc" and precision 1 shows
    // only 61.
    QTest::newRow("char* dump, partly shown")
        << QByteArray("%3.1x") << arg(abc) << QByteArray("|61|...");
    QTest::newRow("char* dump, width and precision")
        << QByteArray("%5.2x") << arg("ABCDEFG") << QByteArray("|41|42|...");
    // Width 2 takes two bytes, and a precision of 9 shows both with no "..." after them.
    QTest::newRow("char* dump, precision above count")
        << QByteArray("%2.9x") << arg(abc) << QByteArray("|61|62|");
    // An empty dump prints just the opening bar.
    QTest::newRow("char* empty dump") << QByteArray("%x") << arg("") << QByteArray("|");
    // A null char pointer prints "(null)", which %s pads to the width like other C strings.
    QTest::newRow("char* null") << QByteArray("%s") << arg(static_cast<const char*>(nullptr))
                                << QByteArray("(null)");
    QTest::newRow("char* null padded")
        << QByteArray("%8s") << arg(static_cast<char*>(nullptr)) << QByteArray("(null)  ");
    QTest::newRow("char* null dump")
        << QByteArray("%4x") << arg(static_cast<const char*>(nullptr)) << QByteArray("(null)");

    // Unlike a C string, a std::string is neither padded nor cut by the width.
    QTest::newRow("std::string ignores width")
        << QByteArray("%5s") << arg(std::string("abc")) << QByteArray("abc");
    QTest::newRow("std::string dump")
        << QByteArray("%x") << arg(std::string("abc")) << QByteArray("|61|62|63|");
    // The dump follows the string's length, so the embedded NUL appears as 00 and the byte after
    // it is still shown.
    QTest::newRow("std::string dump with NUL")
        << QByteArray("%x") << arg(std::string("a\0b", 3)) << QByteArray("|61|00|62|");
    QTest::newRow("std::string dump, precision")
        << QByteArray("%0.2x") << arg(std::string("abc")) << QByteArray("|61|62|...");
    QTest::newRow("std::string empty dump")
        << QByteArray("%x") << arg(std::string()) << QByteArray("|");
    QTest::newRow("std::string through push_back")
        << QByteArray("<%s>")
        << ArgFill([](CFmtArgs& list) { list.push_back(new CFmtArg(std::string("v"))); })
        << QByteArray("<v>");

    QTest::newRow("QString s") << QByteArray("%s") << arg(QStringLiteral("abc"))
                               << QByteArray("abc");
    QTest::newRow("QString ignores width")
        << QByteArray("%5s") << arg(QStringLiteral("abc")) << QByteArray("abc");
    // A QString comes out as UTF-8, so one BMP character becomes two bytes.
    QTest::newRow("QString as UTF-8")
        << QByteArray("%s") << arg(QString(QChar(0x0411))) << QByteArray("\xD0\x91");
    QTest::newRow("QString dump") << QByteArray("%4.1x") << arg(QStringLiteral("abc"))
                                  << QByteArray("|61|...");
    QTest::newRow("QString empty") << QByteArray("[%s]") << arg(QString()) << QByteArray("[]");

    QTest::newRow("wchar_t* s") << QByteArray("%s") << arg(L"abc") << QByteArray("abc");
    // The w modifier with s is accepted for wide strings and pads like a C string.
    QTest::newRow("wchar_t* ws padded") << QByteArray("%5ws") << arg(L"abc") << QByteArray("abc  ");
    QTest::newRow("wchar_t* null")
        << QByteArray("%s") << arg(static_cast<const wchar_t*>(nullptr)) << QByteArray("(null)");
    QTest::newRow("std::wstring ignores width")
        << QByteArray("%5s") << arg(std::wstring(L"abc")) << QByteArray("abc");

    // Bound as std::exception by reference, the argument prints its what() text.
    QTest::newRow("exception") << QByteArray("error: %s") << argRef<std::exception>(someError)
                               << QByteArray("error: disk full");
}

void TestFormatter::texts()
{
    engine();
}

void TestFormatter::pointers_data()
{
    addFormatColumns();
    const void* null = nullptr;
    // An arbitrary address that is never dereferenced; only its digits are checked.
    const auto* address = reinterpret_cast<const void*>(0x12FF3C);

    // Pointers are eight bytes here: sixteen digits.
    QTest::newRow("void* null p") << QByteArray("%p") << arg(null)
                                  << QByteArray("[0000000000000000]");
    // %p prints the pointer as sixteen uppercase hex digits in brackets.
    QTest::newRow("void* p") << QByteArray("%p") << arg(address)
                             << QByteArray("[000000000012FF3C]");
    QTest::newRow("void* null truth") << QByteArray("%s") << arg(null) << QByteArray("<F>");
    QTest::newRow("void* rs") << QByteArray("%rs") << arg(const_cast<void*>(address))
                              << QByteArray("<T>");
    // The pointer value is not a readable address, so the row passes only if %p prints the address
    // without reading the text behind it.
    QTest::newRow("char* p does not read the text")
        << QByteArray("%p") << arg(reinterpret_cast<const char*>(0xABCDEF))
        << QByteArray("[0000000000ABCDEF]");
}

void TestFormatter::pointers()
{
    engine();
}

void TestFormatter::rejections_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<ArgFill>("fill");
    QTest::addColumn<QByteArray>("message");

    // The expected message uses the type text (the specifier minus %, width and precision) and the
    // name the item gives in rejections.
    const auto row = [](const char* name, const char* format, const ArgFill& fill,
                        const char* typeText, const char* typeName) {
        QTest::newRow(name) << QByteArray(format) << fill
                            << QByteArray("Format specifier '%") + typeText +
                                   "' not supported for type '" + typeName + "'";
    };
    row("int x", "%x", arg(1), "x", "int");
    // The width 5 does not appear in the message, only "x".
    row("width is not in the type text", "%5x", arg(1), "x", "int");
    row("modifier case matters", "%Ld", arg(1L), "Ld", "long int");
    // "%T" parses as a specifier, but int has no conversion for it.
    row("T passes the pattern, no type takes it", "%T", arg(1), "T", "int");
    // bool rejects %d even though int accepts it.
    row("bool d", "%d", arg(true), "d", "bool");
    row("char x rejected as char", "%x", arg('A'), "x", "char");
    row("unsigned char u", "%u", arg((unsigned char)1), "u", "unsigned char");
    row("unsigned ld", "%ld", arg(1u), "ld", "unsigned");
    row("long is long int", "%lu", arg(1L), "lu", "long int");
    row("unsigned long u", "%u", arg(1UL), "u", "unsigned long");
    row("long long ld", "%ld", arg(1LL), "ld", "long long");
    row("unsigned long long lx", "%lx", arg(1ULL), "lx", "unsigned long long");
    row("float lf", "%lf", arg(1.0f), "lf", "float");
    row("double Lf", "%Lf", arg(1.0), "Lf", "double");
    row("long double lf", "%lf", arg(1.0L), "lf", "long double");
    row("double d", "%d", arg(1.0), "d", "double");
    row("char* d", "%d", arg("x"), "d", "char*");
    row("void* x", "%x", arg(static_cast<const void*>(nullptr)), "x", "pointer type");
    row("wchar_t* x", "%x", arg(L"x"), "x", "wchar_t*");
    row("std::string d", "%d", arg(std::string("x")), "d", "std::string");
    row("std::wstring x", "%x", arg(std::wstring(L"x")), "x", "std::wstring");
    // A QString's rejections name std::string, and the same holds with a width and the l modifier
    // below.
    row("QString d is rejected as std::string", "%d", arg(QStringLiteral("abc")), "d",
        "std::string");
    row("QString with width", "%8ls", arg(QStringLiteral("abc")), "ls", "std::string");
    row("exception d", "%d", argRef<std::exception>(someError), "d", "exception type");
    row("thread id d", "%d", arg(std::this_thread::get_id()), "d", "std::thread::id");
    // The error comes from the second specifier after "ok 1" has been formatted, and the whole
    // call throws with no partial result.
    row("rejection after text and arguments", "ok %d %x", args({arg(1), arg(2)}), "x", "int");
}

void TestFormatter::rejections()
{
    QFETCH(QByteArray, format);
    QFETCH(ArgFill, fill);
    QFETCH(QByteArray, message);

    // Only ECppFmtTypeException is caught; any other exception escapes and QTest reports it as a
    // failure.
    try {
        ::format(format, fill);
        QFAIL("no exception");
    } catch (const ECppFmtTypeException& e) {
        QCOMPARE(QByteArray(e.what()), message);
    }
}

void TestFormatter::rejectionLeavesListUsable()
{
    CFmtArgs list;
    list << 5 << std::string("five");
    CFmtCache cache;
    // The type check fails at format time, after parsing, so the format is already in the cache
    // when the call throws.
    QVERIFY_EXCEPTION_THROWN(CppFmtFormat("%x", list, &cache), ECppFmtTypeException);
    QCOMPARE(cache.Count(), std::size_t(1));
    QCOMPARE(list.size(), std::size_t(2));
    // The same list and cache still work afterwards, so the failed call neither consumed nor freed
    // the arguments.
    QCOMPARE(CppFmtFormat("%d=%s", list, &cache), std::string("5=five"));
}

void TestFormatter::typeNamesDifferFromRejectionNames_data()
{
    QTest::addColumn<ArgFill>("fill");
    QTest::addColumn<QByteArray>("typeName");

    // Rejected as "long int", "pointer type", "exception type", "std::string".
    QTest::newRow("long") << arg(1L) << QByteArray("long");
    QTest::newRow("void*") << arg(static_cast<const void*>(nullptr)) << QByteArray("void*");
    QTest::newRow("exception") << argRef<std::exception>(someError) << QByteArray("std::exception");
    QTest::newRow("QString") << arg(QString()) << QByteArray("QString");
    // A short is stored as an int item, which is why its value prints with int's rules.
    QTest::newRow("short is an int") << arg(short(1)) << QByteArray("int");
}

void TestFormatter::typeNamesDifferFromRejectionNames()
{
    QFETCH(ArgFill, fill);
    QFETCH(QByteArray, typeName);

    CFmtArgs list;
    fill(list);
    // front() is the only argument each row's fill adds.
    QCOMPARE(QByteArray::fromStdString(list.front()->Item().TypeName()), typeName);
}

void TestFormatter::badWidthOrPrecision_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("outOfRange");

    // A dot with no number on one side throws std::invalid_argument, and a number too large for
    // int throws std::out_of_range.
    QTest::newRow("no width before the dot") << QByteArray("%.3s") << false;
    QTest::newRow("no width before the dot, fixed point") << QByteArray("%.2f") << false;
    QTest::newRow("no precision after the dot") << QByteArray("%5.s") << false;
    QTest::newRow("width beyond int") << QByteArray("%99999999999d") << true;
    QTest::newRow("precision beyond int") << QByteArray("%1.99999999999f") << true;
}

void TestFormatter::badWidthOrPrecision()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, outOfRange);

    CFmtArgs list;
    list << 1;
    if (outOfRange)
        QVERIFY_EXCEPTION_THROWN(CppFmtFormat(format.toStdString(), list), std::out_of_range);
    else
        QVERIFY_EXCEPTION_THROWN(CppFmtFormat(format.toStdString(), list), std::invalid_argument);
}

void TestFormatter::convertSegmentAdvancesOnlyForArguments()
{
    CFmtArgs list;
    list << 1 << 2;
    unsigned index = 0;
    // An empty segment and a "%5%" segment both produce output without using an argument, so index
    // stays 0.
    QCOMPARE(CppFmtConvertSegment("", list, index), std::string());
    QCOMPARE(CppFmtConvertSegment("%5%", list, index), std::string("%"));
    QCOMPARE(index, 0u);
    // Each argument-taking segment moves index by one: 1 prints zero-padded as "001", then 2
    // prints as "2".
    QCOMPARE(CppFmtConvertSegment("%3d", list, index), std::string("001"));
    QCOMPARE(CppFmtConvertSegment("%d", list, index), std::string("2"));
    QCOMPARE(index, 2u);
    // Once index reaches the list's size, the segment prints nothing and index stays at 2.
    QCOMPARE(CppFmtConvertSegment("%d", list, index), std::string());
    QCOMPARE(index, 2u);
}

void TestFormatter::wholeNumberText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("ten") << 10.0 << QByteArray("10");
    QTest::newRow("123") << 123.0 << QByteArray("123");
    QTest::newRow("2^53") << 9007199254740992.0 << QByteArray("9007199254740992");
    // The nearest double to 1e23 is exactly 99999999999999991611392, and the text shows that exact
    // value.
    QTest::newRow("1e23 is not exactly representable")
        << 1e23 << QByteArray("99999999999999991611392");
}

void TestFormatter::wholeNumberText()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(CppFmtWholeNumberText(value)), text);
    // The long double overload must give the same digits for a value widened from double.
    QCOMPARE(QByteArray::fromStdString(CppFmtWholeNumberText(static_cast<long double>(value))),
             text);
}

void TestFormatter::formatToBuffer()
{
    CFmtArgs list;
    list << 42;
    // The buffer is allocated with new[] and the caller frees it with delete[].
    char* buffer = CppFmtFormatToBuffer("<%d>", list);
    QCOMPARE(QByteArray(buffer), QByteArray("<42>"));
    delete[] buffer;
}

void TestFormatter::wideTextsFollowTheLocale_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<ArgFill>("fill");
    QTest::addColumn<QByteArray>("expected");

    // "Бa" and 'Б' (U+0411): two UTF-8 bytes each; the plain C locale lacks it.
    const wchar_t* text = L"\x0411"
                          L"a";
    QTest::newRow("wchar_t* in UTF-8") << QByteArray("C.UTF-8") << QByteArray("%s") << arg(text)
                                       << QByteArray("\xD0\x91"
                                                     "a");
    QTest::newRow("std::wstring in UTF-8 is not cut")
        << QByteArray("C.UTF-8") << QByteArray("%s") << arg(std::wstring(text))
        << QByteArray("\xD0\x91"
                      "a");
    // The output keeps the string's length of three: the text stops at the NUL and the rest is
    // filled with spaces, giving "[a  ]".
    QTest::newRow("std::wstring with NUL keeps its length")
        << QByteArray("C.UTF-8") << QByteArray("[%s]") << arg(std::wstring(L"a\0b", 3))
        << QByteArray("[a  ]");
    QTest::newRow("wchar_t in UTF-8") << QByteArray("C.UTF-8") << QByteArray("%c")
                                      << arg(wchar_t(0x0411)) << QByteArray("\xD0\x91");
    // In the plain C locale a wide character that cannot be converted becomes '?', while the ASCII
    // 'a' passes through.
    QTest::newRow("wchar_t* in C")
        << QByteArray("C") << QByteArray("%s") << arg(text) << QByteArray("?a");
    QTest::newRow("wchar_t in C") << QByteArray("C") << QByteArray("%c") << arg(wchar_t(0x0411))
                                  << QByteArray("?");
    // %d prints the numeric code, 0x0411 = 1041, whatever the locale.
    QTest::newRow("wchar_t code does not depend on the locale")
        << QByteArray("C") << QByteArray("%d") << arg(wchar_t(0x0411)) << QByteArray("1041");
}

void TestFormatter::wideTextsFollowTheLocale()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, format);
    QFETCH(ArgFill, fill);
    QFETCH(QByteArray, expected);

    // The scope restores LC_CTYPE when the function ends, so later tests run in the original
    // locale.
    CTypeLocale scope(locale.constData());
    QVERIFY2(scope.ok(), locale.constData());
    QCOMPARE(::format(format, fill), expected);
}

void TestFormatter::cacheParsesOnce()
{
    CFmtCache cache;
    QCOMPARE(format("%s=%3d", args({arg(std::string("a")), arg(1)}), &cache), QByteArray("a=001"));
    // The second call with the same format text reuses the entry, so the count stays 1.
    QCOMPARE(cache.Count(), std::size_t(1));
    QCOMPARE(format("%s=%3d", args({arg(std::string("b")), arg(2)}), &cache), QByteArray("b=002"));
    QCOMPARE(cache.Count(), std::size_t(1));

    std::vector<CFmtSegment> cached;
    QVERIFY(cache.Find("%s=%3d", cached));
    std::vector<CFmtSegment> parsed;
    CppFmtParse("%s=%3d", parsed);
    QCOMPARE(segmentTexts(cached), segmentTexts(parsed));
    // Find matches the exact format text, so "%3D" finds nothing even though only one letter
    // differs.
    QVERIFY(!cache.Find("%s=%3D", cached));

    // The process-wide cache is an ordinary cache.
    const std::size_t before = CppFmtGlobalCache.Count();
    QCOMPARE(
        format("%s:%s", args({arg(std::string("p")), arg(std::string("f"))}), &CppFmtGlobalCache),
        QByteArray("p:f"));
    // "%s:%s" is used nowhere else in this file, so the global cache gains exactly one entry.
    QCOMPARE(CppFmtGlobalCache.Count(), before + 1);
}

void TestFormatter::cacheFindReturnsFirstEntry()
{
    CFmtCache cache;
    cache.Insert("%d", {{"first", "%d"}});
    // Insert does not replace an entry with the same key; both are kept, as the count of 2 shows.
    cache.Insert("%d", {{"second", "%d"}});
    QCOMPARE(cache.Count(), std::size_t(2));

    // Parsing through the cache takes what the cache holds.
    std::vector<CFmtSegment> segments;
    // With a cache passed in, CppFmtParse returns the first cached entry instead of parsing, and
    // adds nothing.
    CppFmtParse("%d", segments, &cache);
    QCOMPARE(segmentTexts(segments), QByteArrayList{"first|%d"});
    QCOMPARE(cache.Count(), std::size_t(2));
}

void TestFormatter::sharedCacheAcrossThreads()
{
    CFmtCache cache;
    const int formats = 20;
    const int threads = 4;
    // Each thread writes only its own slot, failures[t], so the counters need no lock.
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&cache, &failures, t] {
            for (int round = 0; round < 50; ++round) {
                for (int f = 0; f < formats; ++f) {
                    const std::string fmt = "#" + std::to_string(f) + " %d/%s";
                    CFmtArgs list;
                    list << round << std::string("x");
                    // Any wrong output, for example segments from another format, counts as a
                    // failure for this thread.
                    if (CppFmtFormat(fmt, list, &cache) !=
                        "#" + std::to_string(f) + " " + std::to_string(round) + "/x")
                        ++failures[t];
                }
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    QCOMPARE(failures, std::vector<int>(threads, 0));
    // Each thread inserts a format at most once: after its own insert it finds it.
    QVERIFY(cache.Count() >= std::size_t(formats));
    // The upper bound allows every thread to insert every format once before it finds that format
    // in the cache.
    QVERIFY(cache.Count() <= std::size_t(formats * threads));
}

void TestFormatter::threadOrdinals()
{
    const std::thread::id mainId = std::this_thread::get_id();
    // The main thread was numbered first in initTestCase. A width above five widens the number,
    // and a smaller width keeps five digits.
    QCOMPARE(format("%t", arg(mainId)), QByteArray("00001"));
    QCOMPARE(format("%8t", arg(mainId)), QByteArray("00000001"));
    QCOMPARE(format("%3t", arg(mainId)), QByteArray("00001"));

    // A thread never seen before gets the next free number; numbers stay.
    QByteArray first, again;
    std::thread worker([&first, &again] {
        first = format("%t", arg(std::this_thread::get_id()));
        again = format("%t", arg(std::this_thread::get_id()));
    });
    worker.join();
    QCOMPARE(first.size(), 5);
    // The worker's exact number depends on how many threads were seen before it, so only its size
    // and its being above 1 are checked.
    QVERIFY(first.toUInt() > 1);
    QCOMPARE(again, first);
    // Numbering the worker leaves the main thread's number unchanged.
    QCOMPARE(format("%t", arg(mainId)), QByteArray("00001"));
}

void TestFormatter::threadFormats()
{
    std::thread worker([] {});
    const std::thread::id workerId = worker.get_id();
    // A std::thread object formats with %t to the same number as its id; it is read before join,
    // while the id is still the worker's.
    const QByteArray byObject = format("%t", argRef(worker));
    QCOMPARE(byObject, format("%t", arg(workerId)));
    worker.join();

    // The id's bytes, sixteen digits for the eight bytes of an id here.
    const QByteArray hex = format("%x", arg(workerId));
    // A thread id dumps as two hex digits per byte with no bars, unlike the %x dumps of integers.
    QCOMPARE(hex.size(), int(2 * sizeof(std::thread::id)));
    static_assert(sizeof(std::thread::id) == sizeof(unsigned long), "an id is a pthread_t");
    unsigned long raw = 0;
    std::memcpy(&raw, &workerId, sizeof raw);
    // Copying the id's raw bytes into an unsigned long and printing that value in uppercase hex,
    // padded to 16 digits, must match the dump.
    QCOMPARE(hex, QByteArray::number(qulonglong(raw), 16).toUpper().rightJustified(16, '0'));
    // Different threads must give different dumps.
    QVERIFY(hex != format("%x", arg(std::this_thread::get_id())));

    try {
        // The std::thread object itself rejects %x, although its id accepts it.
        format("%x", argRef(worker));
        QFAIL("no exception");
    } catch (const ECppFmtTypeException& e) {
        QCOMPARE(QByteArray(e.what()),
                 QByteArray("Format specifier '%x' not supported for type 'std::thread'"));
    }

    // The id is kept by value: a list built from a temporary id still formats.
    CFmtArgs list;
    list << std::this_thread::get_id();
    QCOMPARE(QByteArray::fromStdString(CppFmtFormat("%t", list)), QByteArray("00001"));
}

void TestFormatter::registryNumbersInOrderOfFirstSight()
{
    // Threads not yet joined keep distinct ids.
    std::thread a([] {});
    std::thread b([] {});
    const std::thread::id self = std::this_thread::get_id();

    CFmtThreadRegistry registry;
    // A fresh registry numbers from 1, independently of the numbers %t has already handed out.
    QCOMPARE(registry.Ordinal(self), 1u);
    QCOMPARE(registry.Ordinal(a.get_id()), 2u);
    // Asking again for a known id returns its first number; new ids take the next one.
    QCOMPARE(registry.Ordinal(self), 1u);
    QCOMPARE(registry.Ordinal(b.get_id()), 3u);
    QCOMPARE(registry.Ordinal(a.get_id()), 2u);
    // Both threads are joined only after all lookups, so their ids cannot be reused while they are
    // being numbered.
    a.join();
    b.join();
}

void TestFormatter::mutexIsRecursive()
{
    CMutexItem mutex;
    {
        CMutexLocker outer(mutex);
        CMutexLocker inner(mutex); // a plain mutex would deadlock here
    }
    // Each take was released: another thread gets the lock.
    bool taken = false;
    // The other thread can take the lock only if both nested takes above were released; otherwise
    // join would hang.
    std::thread other([&mutex, &taken] {
        CMutexLocker locker(mutex);
        taken = true;
    });
    other.join();
    QVERIFY(taken);
}

void TestFormatter::mutexExcludesOtherThreads()
{
    CMutexItem mutex;
    long counter = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&mutex, &counter] {
            for (int i = 0; i < 20000; ++i) {
                // The locker is released at the end of each iteration, so the threads take turns
                // one increment at a time.
                CMutexLocker locker(mutex);
                // A read-modify-write that loses updates without exclusion.
                const long seen = counter;
                counter = seen + 1;
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    // Four threads each add 20000, so any lost update leaves the counter below 80000.
    QCOMPARE(counter, 80000L);
}

QTEST_GUILESS_MAIN(TestFormatter)
#include "test_formatter.moc"
