// The receive stream cutter fed arbitrary bytes in reads of arbitrary sizes.
//
// Input: one option byte, two bytes that seed the read lengths, then the
// stream. Option bits 0-2 choose the largest read (one byte to 4 KiB, or the
// whole stream at once); bit 3 gives the cutter a small capacity (bits 4-7
// choose it) instead of the 16 MiB of a connection.
//
// With the connection's capacity, the documents and the bytes left over must
// be exactly those of a plain cutting of the whole stream at once (below),
// however the stream was split. With a small capacity, the buffer must stay
// within it and every overflow must empty it.

#include "connection/streamcutter.h"
#include "fuzz/fuzzinput.h"

#include <QStringList>
#include <QVector>

using fuzzinput::check;

namespace {

struct Cutting
{
    QStringList documents;
    int leftBytes = 0;
};

bool spells(const QVector<ushort>& units, int at, const char* text)
{
    for (int i = 0; text[i]; ++i)
        if (at + i >= units.size() || units[at + i] != ushort(uchar(text[i])))
            return false;
    return true;
}

// The cutting of a whole stream in the simplest form: the code units, NUL
// units dropped, cut after every "</tb>"; a document that holds a "<tb>"
// after its first unit starts at its last one.
Cutting plainCutting(const QByteArray& stream)
{
    QVector<ushort> units;
    for (int i = 0; i + 1 < stream.size(); i += 2) {
        const ushort u = ushort(uchar(stream[i]) | (uchar(stream[i + 1]) << 8));
        if (u != 0)
            units.append(u);
    }
    Cutting result;
    int start = 0;
    int lastStart = -1;
    for (int i = 0; i < units.size(); ++i) {
        if (units[i] != '>')
            continue;
        if (i - 4 >= start && spells(units, i - 4, "</tb>")) {
            const int from = lastStart > start ? lastStart : start;
            QString text;
            for (int k = from; k <= i; ++k)
                text.append(QChar(units[k]));
            result.documents.append(text);
            start = i + 1;
            lastStart = -1;
        } else if (i - 3 >= start && spells(units, i - 3, "<tb>")) {
            lastStart = i - 3;
        }
    }
    result.leftBytes = 2 * (units.size() - start) + (stream.size() & 1);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader input(data, size);
    const uint8_t options = input.byte();
    fuzzinput::Reads reads(input.word(), fuzzinput::maxReadFor(options));
    const QByteArray stream = input.rest();
    const bool small = options & 0x08;
    const int capacity = small ? 16 << (options >> 4 & 7) : StreamCutter::DefaultCapacity;

    StreamCutter cutter(capacity);
    QStringList documents;
    bool overflowed = false;
    for (int at = 0; at < stream.size();) {
        const int length = reads.next(stream.size() - at);
        const int before = documents.size();
        const bool fits = cutter.append(stream.mid(at, length), documents);
        at += length;
        overflowed = overflowed || !fits;
        check(fits ? cutter.bufferedBytes() <= capacity : cutter.bufferedBytes() == 0,
              "the buffer stays within the capacity, and an overflow empties it");
        for (int i = before; i < documents.size(); ++i) {
            const QString& document = documents.at(i);
            check(document.endsWith(QLatin1String("</tb>")), "a document ends with </tb>");
            check(!document.contains(QChar(0)), "a document holds no NUL unit");
        }
    }

    if (!overflowed) {
        const Cutting plain = plainCutting(stream);
        check(documents == plain.documents, "the same documents as the plain cutting");
        check(cutter.bufferedBytes() == plain.leftBytes, "the same bytes left over");
    }
    return 0;
}
