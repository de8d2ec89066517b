#pragma once

#include "xls/xlsformat.h"

#include <QString>
#include <QtGlobal>

#include <vector>

class BiffStream;
class SharedStrings;
class XlsWorksheet;

// A rectangle of cells of one worksheet, for formatting them together.
//
// Each setter changes that one property on every cell of the rectangle and
// keeps the others. A cell of the range without a value still carries its
// format (it is written as a blank cell); a value written into it later
// keeps the format. An invalid range (made from a rectangle outside the
// sheet, or with its first row or column after its last) changes nothing.
// A range stays usable as long as the workbook of its sheet.
class XlsRange
{
public:
    XlsRange() = default;

    bool isValid() const { return m_sheet != nullptr; }

    // Font height in twips (1/20 pt), kept within 1 pt and 409 pt.
    XlsRange& setFontHeight(int twips);
    XlsRange& setBold(bool bold);
    // An empty name changes nothing; a name is cut to 31 characters.
    XlsRange& setFontName(const QString& name);
    XlsRange& setBorder(XlsSide side, XlsLine line = XlsLine::Thin);

private:
    friend class XlsWorksheet;
    XlsRange(XlsWorksheet* sheet, int firstRow, int firstColumn, int lastRow, int lastColumn);

    // Applies `apply` to the format of every cell of the range.
    template <typename Change>
    XlsRange& change(Change&& apply);

    XlsWorksheet* m_sheet = nullptr;
    int m_firstRow = 0;
    int m_firstColumn = 0;
    int m_lastRow = 0;
    int m_lastColumn = 0;
};

// One named sheet of an XlsWorkbook, which owns it.
//
// Rows and columns count from 0; a sheet has at most MaxRows rows and
// MaxColumns columns. Every operation on a position outside the sheet, or
// with a value the file cannot hold, changes nothing and returns false.
// Writing a value into a cell replaces its value and keeps its format.
class XlsWorksheet
{
public:
    static constexpr int MaxRows = 65536;
    static constexpr int MaxColumns = 256;
    static constexpr int MaxTextLength = 32767;      // UTF-16 code units of one cell
    static constexpr int MaxColumnWidth = 255 * 256; // 255 characters
    static constexpr double MaxRowHeight = 409.5;    // points

    XlsWorksheet(const XlsWorksheet&) = delete;
    XlsWorksheet& operator=(const XlsWorksheet&) = delete;

    const QString& name() const { return m_name; }

    // A text cell; any Unicode text of at most MaxTextLength code units.
    bool setText(int row, int column, const QString& text);
    // A number cell; false for NaN and infinities. Whole numbers between
    // -2^29 and 2^29 - 1 take the compact form.
    bool setNumber(int row, int column, double value);

    // Width in 1/256 of the width of a character of the default font; wider
    // than MaxColumnWidth is kept at MaxColumnWidth.
    bool setColumnWidth(int column, int width);
    // Height in points; taller than MaxRowHeight is kept at MaxRowHeight.
    bool setRowHeight(int row, double points);

    // Merges the rectangle into one cell showing the value of its first
    // cell. False when it overlaps a merge made before; a single cell is
    // left as it is (true).
    bool merge(int firstRow, int firstColumn, int lastRow, int lastColumn);

    // The rectangle as a range; an invalid range when it is not within the
    // sheet or its corners are reversed.
    XlsRange range(int firstRow, int firstColumn, int lastRow, int lastColumn);

private:
    friend class XlsWorkbook;
    friend class XlsRange;

    enum class Kind : quint8
    {
        None, // no record
        Blank,
        Text,
        Number
    };
    struct Cell
    {
        Kind kind = Kind::None;
        int format = 0; // index into the workbook's format table
        double number = 0;
        QString text;
    };
    struct Row
    {
        int height = -1; // twips; -1 for the default height
        std::vector<Cell> cells;
    };
    struct Rect
    {
        int firstRow, firstColumn, lastRow, lastColumn;
    };

    XlsWorksheet(const QString& name, XlsFormatTable& formats);

    static bool contains(int row, int column);
    Row& row(int row);
    Cell& cell(int row, int column);

    // Appends the sheet's records (BOF to EOF), its texts to strings.
    // xfOfFormat maps a format index to the index of its XF record.
    void appendRecords(BiffStream& stream, const std::vector<int>& xfOfFormat, bool selected,
                       SharedStrings& strings) const;

    QString m_name;
    XlsFormatTable* m_formats;
    std::vector<Row> m_rows;
    std::vector<int> m_columnWidths; // by column; -1 for the default width
    std::vector<Rect> m_merges;
};
