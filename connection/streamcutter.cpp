#include "connection/streamcutter.h"

#include <QString>
#include <QtEndian>

#include <cstring>

namespace {

// "</tb>" in UTF-16LE.
constexpr char EndMarker[] = {'<', 0, '/', 0, 't', 0, 'b', 0, '>', 0};
constexpr int EndMarkerSize = sizeof(EndMarker);

QString decodeUtf16Le(const char* data, int bytes)
{
    const int units = bytes / 2;
    QString text(units, Qt::Uninitialized);
    qFromLittleEndian<quint16>(data, units, text.data());
    return text;
}

// A document that begins with the remains of a broken earlier one holds a
// further document start; only the part from the last one can be whole.
void resynchronise(QString& text)
{
    const int last = text.lastIndexOf(QLatin1String("<tb>"));
    if (last > 0)
        text.remove(0, last);
}

} // namespace

StreamCutter::StreamCutter(int capacity)
    : m_capacity(capacity)
{
}

void StreamCutter::clear()
{
    m_buffer.clear();
    m_cleanEnd = 0;
    m_searchFrom = 0;
}

// Removes the NUL code units among the bytes not yet examined. The buffer
// starts at a document boundary, so code units sit at even offsets; an odd
// last byte waits for its partner.
void StreamCutter::dropNulUnits()
{
    const int end = m_buffer.size() & ~1;
    if (m_cleanEnd >= end)
        return;
    char* data = m_buffer.data();
    int read = m_cleanEnd;
    while (read < end && (data[read] != 0 || data[read + 1] != 0))
        read += 2;
    if (read == end) {
        m_cleanEnd = end;
        return;
    }
    int write = read;
    for (; read < end; read += 2) {
        if (data[read] == 0 && data[read + 1] == 0)
            continue;
        data[write] = data[read];
        data[write + 1] = data[read + 1];
        write += 2;
    }
    if (m_buffer.size() > end)
        data[write] = data[end];
    m_buffer.resize(write + (m_buffer.size() - end));
    m_cleanEnd = write;
}

// The byte offset of the first end marker at an even offset, searching only
// bytes not searched before; -1 when there is none yet.
int StreamCutter::findEndMarker()
{
    const char* data = m_buffer.constData();
    const int end = m_cleanEnd;
    int at = m_searchFrom;
    while (end - at >= EndMarkerSize) {
        const void* hit = std::memchr(data + at, '<', size_t(end - EndMarkerSize + 1 - at));
        if (!hit)
            break;
        const int pos = int(static_cast<const char*>(hit) - data);
        if ((pos & 1) == 0 && std::memcmp(data + pos, EndMarker, EndMarkerSize) == 0)
            return pos;
        at = pos + 1;
    }
    // A marker may still start in the last few bytes and end in the next read.
    m_searchFrom = qMax(m_searchFrom, (end - EndMarkerSize + 2) & ~1);
    return -1;
}

bool StreamCutter::append(const QByteArray& bytes, QStringList& documents)
{
    m_buffer.append(bytes);
    dropNulUnits();

    int start = 0;
    for (;;) {
        const int marker = findEndMarker();
        if (marker < 0)
            break;
        const int documentEnd = marker + EndMarkerSize;
        QString text = decodeUtf16Le(m_buffer.constData() + start, documentEnd - start);
        resynchronise(text);
        documents.append(text);
        start = documentEnd;
        m_searchFrom = documentEnd;
    }

    if (start > 0) {
        // One move of the unfinished rest per read that completed documents.
        m_buffer.remove(0, start);
        m_cleanEnd -= start;
        m_searchFrom -= start;
    }

    if (m_buffer.size() > m_capacity) {
        clear();
        return false;
    }
    return true;
}
