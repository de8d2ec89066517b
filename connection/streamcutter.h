#pragma once

#include <QByteArray>
#include <QStringList>

// Cuts a station's receive stream into answer documents.
//
// A station sends UTF-16LE documents, each ending with the code units of
// "</tb>". The cutter owns the receive buffer: append() takes the bytes of
// one read and hands back every document that they complete, decoded, in
// arrival order. NUL code units are dropped; when a document holds the
// remains of a broken earlier one, it is cut to its last "<tb>".
//
// Each received byte is examined once, however the stream is split into
// reads, so a large answer arriving in small pieces costs linear time. Bytes
// that never reach an end marker are bounded: once the unfinished part of the
// buffer grows past the capacity, append() reports an overflow and drops it.
class StreamCutter
{
public:
    // Ample for the largest answer a station sends (a long error log).
    static constexpr int DefaultCapacity = 16 * 1024 * 1024;

    explicit StreamCutter(int capacity = DefaultCapacity);

    // Appends the bytes of one read and appends every completed document to
    // documents. Returns false on overflow: the documents completed before
    // it are still delivered, the unfinished bytes are dropped and the
    // cutter starts again from an empty buffer.
    bool append(const QByteArray& bytes, QStringList& documents);

    // Forgets everything buffered (a new connection).
    void clear();

    // Bytes received but not yet cut into a document.
    int bufferedBytes() const { return m_buffer.size(); }
    int capacity() const { return m_capacity; }

private:
    QByteArray m_buffer;  // starts at a document boundary
    int m_scanned = 0;    // even; the bytes before it are examined and free of NUL units
    int m_lastStart = -1; // offset of the last "<tb>" of the unfinished document, or -1
    int m_capacity;
};
