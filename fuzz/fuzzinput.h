#pragma once

// What the fuzz targets share: reading options off the front of an input,
// decoding its text and cutting a byte stream into reads.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzzinput {

// An input read from the front: option bytes first, the rest as payload.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size)
        : data(data)
        , size(size)
    {
    }

    // The next byte, 0 once the input is used up.
    uint8_t byte()
    {
        if (at >= size)
            return 0;
        return data[at++];
    }
    // The next two bytes as a little-endian number.
    uint16_t word()
    {
        const uint16_t low = byte();
        return uint16_t(low | (uint16_t(byte()) << 8));
    }
    // Everything not read yet.
    QByteArray rest() const
    {
        return at >= size ? QByteArray()
                          : QByteArray(reinterpret_cast<const char*>(data + at), int(size - at));
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// The code units of UTF-16LE bytes; an odd last byte is dropped. Any code
// unit may appear, unpaired surrogates and NUL included.
inline QString fromUtf16le(const QByteArray& bytes)
{
    const int units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    for (int i = 0; i < units; ++i)
        text[i] = QChar(ushort(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
    return text;
}

inline QByteArray toUtf16le(const QString& text)
{
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        bytes[2 * i] = char(u & 0xff);
        bytes[2 * i + 1] = char(u >> 8);
    }
    return bytes;
}

// The lengths of the reads that a stream arrives in, drawn from a seed that
// the input gives (xorshift), each between 1 and maxRead bytes; maxRead 0
// delivers the whole stream in one read. Keeping the stream itself in one
// piece lets the fuzzer mutate documents without breaking up the reads.
class Reads
{
public:
    Reads(uint16_t seed, int maxRead)
        : state(0x9E3779B9u ^ (uint32_t(seed) * 0x85EBCA6Bu))
        , maxRead(maxRead)
    {
        if (state == 0)
            state = 1;
    }

    int next(int remaining)
    {
        if (maxRead <= 0)
            return remaining;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int length = 1 + int(state % uint32_t(maxRead));
        return length < remaining ? length : remaining;
    }

private:
    uint32_t state;
    int maxRead;
};

// The largest read for the low three bits of an option byte.
inline int maxReadFor(uint8_t bits)
{
    static const int sizes[] = {0, 1, 2, 3, 7, 64, 512, 4096};
    return sizes[bits & 7];
}

// Ends the run with a message when a property of the code does not hold;
// libFuzzer reports the abort like a crash and keeps the input.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

} // namespace fuzzinput
