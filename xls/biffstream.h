#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The BIFF8 record layer of the workbook writer: records built in memory
// (little-endian), and the shared string table with its continuations.

namespace Biff {
// Record types.
constexpr quint16 Bof = 0x0809;
constexpr quint16 Eof = 0x000A;
constexpr quint16 Codepage = 0x0042;
constexpr quint16 Window1 = 0x003D;
constexpr quint16 DateMode = 0x0022;
constexpr quint16 Font = 0x0031;
constexpr quint16 Xf = 0x00E0;
constexpr quint16 Style = 0x0293;
constexpr quint16 BoundSheet = 0x0085;
constexpr quint16 Sst = 0x00FC;
constexpr quint16 Continue = 0x003C;
constexpr quint16 ExtSst = 0x00FF;
constexpr quint16 DefaultRowHeight = 0x0225;
constexpr quint16 DefColWidth = 0x0055;
constexpr quint16 ColInfo = 0x007D;
constexpr quint16 Dimensions = 0x0200;
constexpr quint16 Row = 0x0208;
constexpr quint16 LabelSst = 0x00FD;
constexpr quint16 Number = 0x0203;
constexpr quint16 Rk = 0x027E;
constexpr quint16 Blank = 0x0201;
constexpr quint16 Window2 = 0x023E;
constexpr quint16 MergedCells = 0x00E5;

// Kinds of substream, named by their BOF record.
constexpr quint16 GlobalsStream = 0x0005;
constexpr quint16 WorksheetStream = 0x0010;

// The most data one record holds; longer data goes on in CONTINUE records.
constexpr int MaxRecordData = 8224;
} // namespace Biff

// A BIFF stream under construction. Records are opened with begin(), filled
// with the put functions and closed with end(), which writes their length.
class BiffStream
{
public:
    void begin(quint16 type);
    void end();
    // A record without data.
    void empty(quint16 type);
    // The BOF record that starts a substream of `kind`.
    void bof(quint16 kind);

    void putU8(quint8 value) { m_data.append(static_cast<char>(value)); }
    void putU16(quint16 value);
    void putU32(quint32 value);
    void putDouble(double value);
    // The characters of `text` as UTF-16LE, or as one byte each when `compressed`.
    void putChars(const ushort* units, int count, bool compressed);
    // A name with a one-byte length (font and sheet names).
    void putShortString(const QString& text);

    // Overwrites 4 bytes written before.
    void patchU32(int offset, quint32 value);

    int size() const { return m_data.size(); }
    // Data bytes of the open record so far.
    int recordLength() const { return m_data.size() - m_recordStart - 4; }
    int recordStart() const { return m_recordStart; }
    const QByteArray& data() const { return m_data; }
    void append(const QByteArray& bytes) { m_data.append(bytes); }

private:
    QByteArray m_data;
    int m_recordStart = -1;
};

// The shared string table: every distinct text of the workbook once, in the
// order of first use; cells refer to it by index.
class SharedStrings
{
public:
    // The index of `text`, adding it when it is new; counts one use.
    int add(const QString& text);

    int uniqueCount() const { return m_texts.size(); }
    int useCount() const { return m_uses; }

    // Appends the SST record, with CONTINUE records when the table is longer
    // than one record, and the EXTSST record that indexes it. The stream
    // must start at offset 0 of the workbook stream (the offsets it holds
    // are stream positions).
    void appendRecords(BiffStream& stream) const;

private:
    QStringList m_texts;
    QHash<QString, int> m_index;
    int m_uses = 0;
};
