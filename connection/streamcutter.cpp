#include "connection/streamcutter.h"

#include <QString>
#include <QVarLengthArray>
#include <QtEndian>

#include <cstring>

namespace {

inline ushort unitAt(const char* data, int offset)
{
    return qFromLittleEndian<quint16>(data + offset);
}

// Whether the code units before the '>' at offset spell the given tag start
// ("</tb" or "<tb"), all of them at or after from.
bool precededBy(const char* data, int offset, int from, const char* tag, int length)
{
    const int start = offset - 2 * length;
    if (start < from)
        return false;
    for (int i = 0; i < length; ++i) {
        if (unitAt(data, start + 2 * i) != ushort(uchar(tag[i])))
            return false;
    }
    return true;
}

// Whether one of the four little-endian code units of a word is NUL or '>',
// the only units that need a closer look.
inline bool hasSpecialUnit(quint64 word)
{
    constexpr quint64 ones = 0x0001000100010001ULL;
    constexpr quint64 highs = 0x8000800080008000ULL;
    constexpr quint64 closing = 0x003E003E003E003EULL;
    const quint64 other = word ^ closing;
    return (((word - ones) & ~word) | ((other - ones) & ~other)) & highs;
}

} // namespace

StreamCutter::StreamCutter(int capacity)
    : m_capacity(capacity)
{
}

void StreamCutter::clear()
{
    m_buffer.clear();
    m_scanned = 0;
    m_lastStart = -1;
}

bool StreamCutter::append(const QByteArray& bytes, QStringList& documents)
{
    m_buffer.append(bytes);

    // One pass over the code units not examined yet: NUL units are dropped
    // (moving the rest down over them) and every '>' is checked for the end
    // of "</tb>" and of "<tb>". The buffer starts at a document boundary, so
    // code units sit at even offsets; an odd last byte waits for its partner.
    char* data = m_buffer.data();
    const int end = m_buffer.size() & ~1;
    int read = m_scanned;
    int write = m_scanned;
    int documentStart = 0;
    int lastStart = m_lastStart;
    QVarLengthArray<int, 16> cuts; // document end, then where its text starts
    for (; read < end; read += 2) {
        // Most of an answer is text between tags: skip it a word at a time.
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            quint64 word;
            while (end - read >= 8 && (std::memcpy(&word, data + read, 8), !hasSpecialUnit(word))) {
                if (write != read)
                    std::memmove(data + write, data + read, 8);
                read += 8;
                write += 8;
            }
            if (read == end)
                break;
        }
        const ushort unit = unitAt(data, read);
        if (unit == 0)
            continue;
        if (write != read) {
            data[write] = data[read];
            data[write + 1] = data[read + 1];
        }
        if (unit == '>') {
            if (precededBy(data, write, documentStart, "</tb", 4)) {
                const int documentEnd = write + 2;
                // A document holding the remains of a broken earlier one is
                // cut to its last start: only that part can be whole.
                cuts.append(documentEnd);
                cuts.append(lastStart > documentStart ? lastStart : documentStart);
                documentStart = documentEnd;
                lastStart = -1;
            } else if (precededBy(data, write, documentStart, "<tb", 3)) {
                lastStart = write - 6;
            }
        }
        write += 2;
    }
    if (write != read) {
        if (m_buffer.size() > end)
            data[write] = data[end];
        m_buffer.resize(write + (m_buffer.size() - end));
    }
    m_scanned = write;

    for (int i = 0; i < cuts.size(); i += 2) {
        const int textStart = cuts[i + 1];
        const int units = (cuts[i] - textStart) / 2;
        QString text(units, Qt::Uninitialized);
        qFromLittleEndian<quint16>(m_buffer.constData() + textStart, units, text.data());
        documents.append(text);
    }

    if (documentStart > 0) {
        // One move of the unfinished rest per read that completed documents.
        m_buffer.remove(0, documentStart);
        // After a large answer the buffer keeps its room; a station keeps
        // its cutter for its whole life, so that room is given back.
        if (m_buffer.capacity() > 64 * 1024 && m_buffer.size() < m_buffer.capacity() / 4)
            m_buffer.squeeze();
        m_scanned -= documentStart;
        if (lastStart >= 0)
            lastStart -= documentStart;
    }
    m_lastStart = lastStart;

    if (m_buffer.size() > m_capacity) {
        clear();
        return false;
    }
    return true;
}
