// unescapeXml on arbitrary text.
//
// Input: one option byte, then the text: UTF-8 when bit 0 is clear (where
// the dictionary's references fit), otherwise UTF-16LE code units, unpaired
// surrogates included. The result must be that of a plain decoding, one
// character at a time, and never longer than the text.

#include "connection/wireprotocol.h"
#include "fuzz/fuzzinput.h"

using fuzzinput::check;

namespace {

QString plainUnescape(const QString& text)
{
    static const char* const references[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    static const char characters[] = {'&', '<', '>', '"', '\''};
    QString result;
    for (int i = 0; i < text.size();) {
        int matched = -1;
        if (text.at(i) == QLatin1Char('&')) {
            for (int r = 0; r < 5 && matched < 0; ++r)
                if (text.midRef(i).startsWith(QLatin1String(references[r])))
                    matched = r;
        }
        if (matched < 0) {
            result.append(text.at(i));
            ++i;
        } else {
            result.append(QLatin1Char(characters[matched]));
            i += int(qstrlen(references[matched]));
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader input(data, size);
    const uint8_t options = input.byte();
    const QByteArray bytes = input.rest();
    const QString text = options & 1 ? fuzzinput::fromUtf16le(bytes) : QString::fromUtf8(bytes);

    const QString decoded = unescapeXml(text);
    check(decoded.size() <= text.size(), "decoding never lengthens the text");
    check(decoded == plainUnescape(text), "the same result as the plain decoding");
    if (!text.contains(QLatin1Char('&')))
        check(decoded.isSharedWith(text) || text.isEmpty(),
              "a text without '&' is returned as it is");
    return 0;
}
