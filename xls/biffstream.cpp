#include "xls/biffstream.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <vector>

void BiffStream::begin(quint16 type)
{
    Q_ASSERT(m_recordStart < 0);
    m_recordStart = m_data.size();
    putU16(type);
    putU16(0); // the length, written by end()
}

void BiffStream::end()
{
    Q_ASSERT(m_recordStart >= 0);
    const int length = recordLength();
    Q_ASSERT(length <= Biff::MaxRecordData);
    qToLittleEndian<quint16>(static_cast<quint16>(length), m_data.data() + m_recordStart + 2);
    m_recordStart = -1;
}

void BiffStream::empty(quint16 type)
{
    begin(type);
    end();
}

void BiffStream::bof(quint16 kind)
{
    begin(Biff::Bof);
    putU16(0x0600); // BIFF8
    putU16(kind);
    putU16(0x0DBB); // build
    putU16(0x07CC); // year
    putU32(0);      // file history
    putU32(0x06);   // the lowest version that reads the file: BIFF8
    end();
}

void BiffStream::putU16(quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    m_data.append(bytes, 2);
}

void BiffStream::putU32(quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    m_data.append(bytes, 4);
}

void BiffStream::putDouble(double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[8];
    qToLittleEndian(bits, bytes);
    m_data.append(bytes, 8);
}

void BiffStream::putChars(const ushort* units, int count, bool compressed)
{
    const int start = m_data.size();
    if (compressed) {
        m_data.resize(start + count);
        char* out = m_data.data() + start;
        for (int i = 0; i < count; ++i)
            out[i] = static_cast<char>(units[i]);
    } else {
        m_data.resize(start + 2 * count);
        qToLittleEndian<quint16>(units, count, m_data.data() + start);
    }
}

namespace {

bool fitsOneByte(const ushort* units, int count)
{
    return std::all_of(units, units + count, [](ushort unit) { return unit <= 0xFF; });
}

} // namespace

void BiffStream::putShortString(const QString& text)
{
    const int count = std::min<int>(text.size(), 255);
    const bool compressed = fitsOneByte(text.utf16(), count);
    putU8(static_cast<quint8>(count));
    putU8(compressed ? 0 : 1);
    putChars(text.utf16(), count, compressed);
}

void BiffStream::patchU32(int offset, quint32 value)
{
    qToLittleEndian(value, m_data.data() + offset);
}

int SharedStrings::add(const QString& text)
{
    ++m_uses;
    const auto found = m_index.constFind(text);
    if (found != m_index.constEnd())
        return found.value();
    const int index = m_texts.size();
    m_texts.append(text);
    m_index.insert(text, index);
    return index;
}

// Each text is written as its length (2 bytes), a flags byte (1: UTF-16,
// 0: one byte per character, for texts within Latin-1) and its characters.
// When the record is full, the table goes on in a CONTINUE record. The
// length and flags of a text never part from its first character; when the
// characters of a text are parted, the CONTINUE record starts with the flags
// byte again. A character is never cut, nor a surrogate pair parted, so that
// each record holds whole characters.
void SharedStrings::appendRecords(BiffStream& stream) const
{
    // EXTSST: the position of every perBucket-th text, at most 128 of them.
    const int count = uniqueCount();
    const int perBucket = std::max(8, count / 128 + 1);
    struct Bucket
    {
        quint32 position; // in the workbook stream
        quint16 offset;   // from the start of the record that holds it
    };
    std::vector<Bucket> buckets;

    const auto room = [&stream] { return Biff::MaxRecordData - stream.recordLength(); };
    const auto continueRecord = [&stream] {
        stream.end();
        stream.begin(Biff::Continue);
    };

    stream.begin(Biff::Sst);
    stream.putU32(static_cast<quint32>(m_uses));
    stream.putU32(static_cast<quint32>(count));
    for (int i = 0; i < count; ++i) {
        const QString& text = m_texts[i];
        const ushort* units = text.utf16();
        const int length = text.size();
        const bool compressed = fitsOneByte(units, length);
        const int unitSize = compressed ? 1 : 2;
        int firstCharacter = 0;
        if (length > 0)
            firstCharacter = length > 1 && QChar::isHighSurrogate(units[0]) ? 4 : unitSize;
        if (room() < 3 + firstCharacter)
            continueRecord();
        if (i % perBucket == 0)
            buckets.push_back({static_cast<quint32>(stream.size()),
                               static_cast<quint16>(stream.size() - stream.recordStart())});

        stream.putU16(static_cast<quint16>(length));
        stream.putU8(compressed ? 0 : 1);
        int done = 0;
        for (;;) {
            int take = std::min(length - done, room() / unitSize);
            if (take < length - done && take > 0 && QChar::isHighSurrogate(units[done + take - 1]))
                --take;
            stream.putChars(units + done, take, compressed);
            done += take;
            if (done == length)
                break;
            continueRecord();
            stream.putU8(compressed ? 0 : 1);
        }
    }
    stream.end();

    stream.begin(Biff::ExtSst);
    stream.putU16(static_cast<quint16>(perBucket));
    for (const Bucket& bucket : buckets) {
        stream.putU32(bucket.position);
        stream.putU16(bucket.offset);
        stream.putU16(0);
    }
    stream.end();
}
