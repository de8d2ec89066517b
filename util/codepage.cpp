#include "util/codepage.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <langinfo.h>

namespace {

struct CodePageName
{
    unsigned codePage;
    const char* charset;
};

// Windows code page numbers and the names under which the C library's
// converter knows the same character sets. The first entry of a number is
// the one used for converting; further entries only serve the reverse look-up
// of locale character-set names.
const CodePageName codePageNames[] = {
    {437, "CP437"},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "CP858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864"},
    {865, "CP865"},
    {866, "CP866"},
    {866, "IBM866"},
    {869, "CP869"},
    {874, "CP874"},
    {932, "CP932"},
    {932, "SHIFT_JIS"},
    {936, "CP936"},
    {936, "GBK"},
    {936, "GB2312"},
    {949, "CP949"},
    {950, "CP950"},
    {950, "BIG5"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {10000, "MACINTOSH"},
    {10007, "MAC-CYRILLIC"},
    {20127, "US-ASCII"},
    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
    {51932, "EUC-JP"},
    {51949, "EUC-KR"},
    {54936, "GB18030"},
    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// The converter's name for wchar_t text in the machine's byte order.
const char wideCharset[] = "WCHAR_T";

const wchar_t replacementCharacter = 0xFFFD;
const char defaultCharacter = '?';

class Converter
{
public:
    Converter(const char* to, const char* from)
        : m_cd(iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Runs the converter over `inBytes` bytes of input into a byte buffer that
// grows as needed. An input unit that cannot be converted is skipped
// (`unitSize` bytes) and `replace` appends its stand-in; an incomplete
// sequence at the end is replaced once.
template <typename Replace>
std::string convert(const Converter& conv, const char* input, std::size_t inBytes,
                    std::size_t unitSize, Replace replace)
{
    std::string out(inBytes + 16, '\0');
    std::size_t used = 0;
    char* in = const_cast<char*>(input);
    std::size_t inLeft = inBytes;

    auto room = [&](std::size_t need) {
        if (out.size() - used < need)
            out.resize(out.size() * 2 + need);
    };
    // Writes pending shift state (`flush`) or converts the rest of the input.
    auto step = [&](bool flush) {
        for (;;) {
            char* dst = &out[used];
            std::size_t dstLeft = out.size() - used;
            std::size_t r = flush ? iconv(conv.handle(), nullptr, nullptr, &dst, &dstLeft)
                                  : iconv(conv.handle(), &in, &inLeft, &dst, &dstLeft);
            used = out.size() - dstLeft;
            if (r != static_cast<std::size_t>(-1))
                return 0;
            if (errno != E2BIG)
                return errno;
            room(64);
        }
    };

    while (inLeft > 0) {
        const int err = step(false);
        if (err == 0)
            break;
        step(true);
        room(8);
        used += replace(&out[used]);
        if (err == EILSEQ && inLeft >= unitSize) {
            in += unitSize;
            inLeft -= unitSize;
        } else {
            break; // incomplete sequence at the end, or an unexpected failure
        }
    }
    step(true);
    out.resize(used);
    return out;
}

} // namespace

unsigned AnsiCodePage()
{
    const unsigned codePage = CodePageFromCharset(nl_langinfo(CODESET));
    return codePage != 0 ? codePage : 20127;
}

const char* CodePageCharset(unsigned codePage)
{
    for (const CodePageName& entry : codePageNames) {
        if (entry.codePage == codePage)
            return entry.charset;
    }
    return nullptr;
}

unsigned CodePageFromCharset(const char* charset)
{
    if (charset == nullptr)
        return 0;
    for (const CodePageName& entry : codePageNames) {
        if (strcasecmp(entry.charset, charset) == 0)
            return entry.codePage;
    }
    return 0;
}

std::wstring CodePageToWide(unsigned codePage, const char* text, std::size_t length)
{
    const char* charset = CodePageCharset(codePage);
    if (charset == nullptr || text == nullptr)
        return std::wstring();
    const std::size_t bytes = strnlen(text, length);
    if (bytes == 0)
        return std::wstring();
    Converter conv(wideCharset, charset);
    if (!conv.valid())
        return std::wstring();

    const std::string raw = convert(conv, text, bytes, 1, [](char* dst) {
        std::memcpy(dst, &replacementCharacter, sizeof(wchar_t));
        return sizeof(wchar_t);
    });
    std::wstring result(raw.size() / sizeof(wchar_t), L'\0');
    std::memcpy(&result[0], raw.data(), result.size() * sizeof(wchar_t));
    // A NUL produced by the conversion ends the text, as it would in C.
    result.resize(wcsnlen(result.c_str(), result.size()));
    return result;
}

std::string WideToCodePage(unsigned codePage, const wchar_t* text, std::size_t length)
{
    const char* charset = CodePageCharset(codePage);
    if (charset == nullptr || text == nullptr)
        return std::string();
    const std::size_t chars = wcsnlen(text, length);
    if (chars == 0)
        return std::string();
    Converter conv(charset, wideCharset);
    if (!conv.valid())
        return std::string();

    return convert(conv, reinterpret_cast<const char*>(text), chars * sizeof(wchar_t),
                   sizeof(wchar_t), [](char* dst) {
                       *dst = defaultCharacter;
                       return std::size_t(1);
                   });
}
