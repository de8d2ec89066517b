/*
 * Keeps one worksheet's cells, column widths, row heights and merges in memory and writes them out
 * as BIFF8 worksheet records. XlsRange changes formats through the workbook's shared format table,
 * so each cell holds only an index into that table. Rows and cells are created on demand the first
 * time they are touched. appendRecords then walks them and writes the sheet records in order:
 * dimensions, ROW and cell records in blocks of 32 rows, the window record, then the merges.
 */
#include "xls/xlsworksheet.h"

#include "xls/biffstream.h"

#include <algorithm>
#include <cmath>

// --- XlsRange ----------------------------------------------------------------

XlsRange::XlsRange(XlsWorksheet* sheet, int firstRow, int firstColumn, int lastRow, int lastColumn)
    : m_sheet(sheet)
    , m_firstRow(firstRow)
    , m_firstColumn(firstColumn)
    , m_lastRow(lastRow)
    , m_lastColumn(lastColumn)
{
}

// Reads each cell's current format, changes a copy and stores the index that intern gives back for
// the result. Other cells that share the old index are therefore left untouched. Touching a cell
// creates it, so a range of rows 0 to 1 and columns 0 to 3 grows the sheet to at least 2 rows of 4
// cells.
template <typename Change>
XlsRange& XlsRange::change(Change&& apply)
{
    // A default-constructed range, which is what an invalid rectangle gives, has no sheet.
    if (!m_sheet)
        return *this;
    XlsFormatTable& formats = *m_sheet->m_formats;
    for (int row = m_firstRow; row <= m_lastRow; ++row) {
        for (int column = m_firstColumn; column <= m_lastColumn; ++column) {
            XlsWorksheet::Cell& cell = m_sheet->cell(row, column);
            XlsFormat format = formats.at(cell.format);
            apply(format);
            cell.format = formats.intern(format);
            // Without this, a cell that has a format but no value would stay None and be skipped
            // when records are written, losing its format.
            if (cell.kind == XlsWorksheet::Kind::None)
                cell.kind = XlsWorksheet::Kind::Blank;
        }
    }
    return *this;
}

XlsRange& XlsRange::setFontHeight(int twips)
{
    // Values outside the bounds are pulled to the nearest bound rather than rejected.
    const int height = std::clamp(twips, XlsFormat::MinFontHeight, XlsFormat::MaxFontHeight);
    return change([height](XlsFormat& format) { format.fontHeight = height; });
}

XlsRange& XlsRange::setBold(bool bold)
{
    return change([bold](XlsFormat& format) { format.bold = bold; });
}

XlsRange& XlsRange::setFontName(const QString& name)
{
    if (name.isEmpty())
        return *this;
    // Cuts to MaxFontNameLength UTF-16 code units. The lambda captures `cut` by reference, which
    // holds because change runs before this function returns.
    const QString cut = name.left(XlsFormat::MaxFontNameLength);
    return change([&cut](XlsFormat& format) { format.fontName = cut; });
}

XlsRange& XlsRange::setBorder(XlsSide side, XlsLine line)
{
    // The numeric value of the side picks the slot in the borders array.
    return change(
        [side, line](XlsFormat& format) { format.borders[static_cast<int>(side)] = line; });
}

// --- XlsWorksheet ------------------------------------------------------------

XlsWorksheet::XlsWorksheet(const QString& name, XlsFormatTable& formats)
    : m_name(name)
    , m_formats(&formats)
{
}

// Static check shared by every setter; negative positions fail here, so row() and cell() only ever
// see non-negative indices.
bool XlsWorksheet::contains(int row, int column)
{
    return row >= 0 && row < MaxRows && column >= 0 && column < MaxColumns;
}

// Grows the row vector up to `row`, so touching row 1000 creates 1001 rows, each with height -1
// and no cells.
XlsWorksheet::Row& XlsWorksheet::row(int row)
{
    if (row >= static_cast<int>(m_rows.size()))
        m_rows.resize(row + 1);
    return m_rows[row];
}

// Grows the row's cell vector the same way; the new cells are None with format 0.
XlsWorksheet::Cell& XlsWorksheet::cell(int rowIndex, int column)
{
    std::vector<Cell>& cells = row(rowIndex).cells;
    if (column >= static_cast<int>(cells.size()))
        cells.resize(column + 1);
    return cells[column];
}

bool XlsWorksheet::setText(int row, int column, const QString& text)
{
    // The length is counted in UTF-16 code units, so a character outside the BMP counts as 2. The
    // format and the stored number are left as they are.
    if (!contains(row, column) || text.size() > MaxTextLength)
        return false;
    Cell& target = cell(row, column);
    target.kind = Kind::Text;
    target.text = text;
    return true;
}

bool XlsWorksheet::setNumber(int row, int column, double value)
{
    // Clearing the text keeps a cell that held text from carrying its old string.
    if (!contains(row, column) || !std::isfinite(value))
        return false;
    Cell& target = cell(row, column);
    target.kind = Kind::Number;
    target.number = value;
    target.text.clear();
    return true;
}

bool XlsWorksheet::setColumnWidth(int column, int width)
{
    // Only the column is checked; row 0 is always inside the sheet.
    if (!contains(0, column) || width < 0)
        return false;
    // Columns that were never set are filled with -1, the default width, and get no COLINFO
    // record.
    if (column >= static_cast<int>(m_columnWidths.size()))
        m_columnWidths.resize(column + 1, -1);
    // For example, 70000 is stored as 65280.
    m_columnWidths[column] = std::min(width, MaxColumnWidth);
    return true;
}

bool XlsWorksheet::setRowHeight(int rowIndex, double points)
{
    // The negated comparison also rejects NaN, which a plain `points < 0` would let through.
    if (!contains(rowIndex, 0) || !(points >= 0))
        return false;
    // Stored in twips: 12.3 pt becomes lround(246) = 246, and 500 pt is first capped to 409.5,
    // giving 8190.
    row(rowIndex).height = static_cast<int>(std::lround(std::min(points, MaxRowHeight) * 20));
    return true;
}

bool XlsWorksheet::merge(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    if (!contains(firstRow, firstColumn) || !contains(lastRow, lastColumn) || firstRow > lastRow ||
        firstColumn > lastColumn)
        return false;
    // Rectangles are inclusive, so an existing merge of row 0, columns 0 to 3, overlaps a new
    // merge of rows 0 to 1, column 3, and the new merge is refused.
    for (const Rect& other : m_merges) {
        if (firstRow <= other.lastRow && other.firstRow <= lastRow &&
            firstColumn <= other.lastColumn && other.firstColumn <= lastColumn)
            return false;
    }
    // A one-cell rectangle passes every check but is not stored, so it writes no merge.
    if (firstRow != lastRow || firstColumn != lastColumn)
        m_merges.push_back({firstRow, firstColumn, lastRow, lastColumn});
    return true;
}

XlsRange XlsWorksheet::range(int firstRow, int firstColumn, int lastRow, int lastColumn)
{
    if (!contains(firstRow, firstColumn) || !contains(lastRow, lastColumn) || firstRow > lastRow ||
        firstColumn > lastColumn)
        return XlsRange();
    return XlsRange(this, firstRow, firstColumn, lastRow, lastColumn);
}

// --- records -----------------------------------------------------------------

namespace {

constexpr quint16 DefaultXf = 15;         // the default cell format
constexpr quint16 DefaultRowHeight = 255; // twips, of the default font
constexpr int RowsPerBlock = 32;          // ROW records are written in blocks of this many

// A whole number in the compact 30-bit form of an RK value, when it has one.
bool toRk(double value, quint32& rk)
{
    // The bounds are -2^29 and 2^29 - 1, the range of a 30-bit signed integer.
    constexpr double Low = -(1 << 29);
    constexpr double High = (1 << 29) - 1;
    if (value < Low || value > High || value != std::floor(value))
        return false;
    // The value is shifted past the two flag bits and 0x2 marks an integer that is not divided by
    // 100. For example, 5 becomes 22 and -1 becomes 0xFFFFFFFE.
    rk = (static_cast<quint32>(static_cast<qint32>(value)) << 2) | 0x2;
    return true;
}

} // namespace

void XlsWorksheet::appendRecords(BiffStream& stream, const std::vector<int>& xfOfFormat,
                                 bool selected, SharedStrings& strings) const
{
    stream.bof(Biff::WorksheetStream);

    stream.begin(Biff::DefaultRowHeight);
    stream.putU16(0);
    stream.putU16(DefaultRowHeight);
    stream.end();
    stream.begin(Biff::DefColWidth);
    stream.putU16(8); // characters
    stream.end();
    // One COLINFO record per column whose width was set, each covering just that column.
    for (int column = 0; column < static_cast<int>(m_columnWidths.size()); ++column) {
        if (m_columnWidths[column] < 0)
            continue;
        stream.begin(Biff::ColInfo);
        stream.putU16(static_cast<quint16>(column));
        stream.putU16(static_cast<quint16>(column));
        stream.putU16(static_cast<quint16>(m_columnWidths[column]));
        stream.putU16(DefaultXf);
        stream.putU16(0); // visible, not collapsed
        stream.putU16(0);
        stream.end();
    }

    // The extent of the cells that have a record.
    int firstRow = -1, lastRow = -1, firstColumn = MaxColumns, lastColumn = -1;
    // Records, for each row, the first column with a record and one past the last; rows without a
    // record keep {0, 0}.
    std::vector<std::pair<int, int>> rowExtents(m_rows.size(), {0, 0}); // first, last + 1
    for (int r = 0; r < static_cast<int>(m_rows.size()); ++r) {
        const std::vector<Cell>& cells = m_rows[r].cells;
        int first = -1, last = -1;
        for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
            if (cells[c].kind == Kind::None)
                continue;
            if (first < 0)
                first = c;
            last = c;
        }
        if (first < 0)
            continue;
        rowExtents[r] = {first, last + 1};
        if (firstRow < 0)
            firstRow = r;
        lastRow = r;
        firstColumn = std::min(firstColumn, first);
        lastColumn = std::max(lastColumn, last);
    }
    // An empty sheet writes all zeros. Otherwise the last row and column are written one past the
    // end: cells at (2,1) and (5,4) give rows 2 to 6 and columns 1 to 5.
    stream.begin(Biff::Dimensions);
    stream.putU32(firstRow < 0 ? 0 : static_cast<quint32>(firstRow));
    stream.putU32(firstRow < 0 ? 0 : static_cast<quint32>(lastRow + 1));
    stream.putU16(firstRow < 0 ? 0 : static_cast<quint16>(firstColumn));
    stream.putU16(firstRow < 0 ? 0 : static_cast<quint16>(lastColumn + 1));
    stream.putU16(0);
    stream.end();

    // Rows in blocks: the ROW records of a block, then the cells of its rows.
    const int rowCount = static_cast<int>(m_rows.size());
    // Each block of up to 32 rows writes its ROW records first, then the cell records of those
    // same rows.
    for (int blockStart = 0; blockStart < rowCount; blockStart += RowsPerBlock) {
        const int blockEnd = std::min(rowCount, blockStart + RowsPerBlock);
        for (int r = blockStart; r < blockEnd; ++r) {
            const Row& row = m_rows[r];
            // A row is skipped only when it has neither a set height nor any cell record.
            if (row.height < 0 && rowExtents[r].second == 0)
                continue;
            quint16 flags = 0x0100; // always set
            if (row.height >= 0)
                flags |= 0x0040; // the height was set, not taken from the font
            if (row.height == 0)
                flags |= 0x0020; // hidden
            stream.begin(Biff::Row);
            stream.putU16(static_cast<quint16>(r));
            stream.putU16(static_cast<quint16>(rowExtents[r].first));
            stream.putU16(static_cast<quint16>(rowExtents[r].second));
            // A height of 0 is written as given and, through the flag above, marks the row hidden.
            stream.putU16(row.height < 0 ? DefaultRowHeight : static_cast<quint16>(row.height));
            stream.putU16(0);
            stream.putU16(0);
            stream.putU16(flags);
            stream.putU16(DefaultXf);
            stream.end();
        }
        for (int r = blockStart; r < blockEnd; ++r) {
            const std::vector<Cell>& cells = m_rows[r].cells;
            for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
                const Cell& cell = cells[c];
                quint16 type = 0;
                quint32 rk = 0;
                switch (cell.kind) {
                case Kind::None:
                    continue;
                case Kind::Blank:
                    type = Biff::Blank;
                    break;
                case Kind::Text:
                    type = Biff::LabelSst;
                    break;
                case Kind::Number:
                    // Whole numbers in range take the 4-byte RK form; any other number is written
                    // as an 8-byte double.
                    type = toRk(cell.number, rk) ? Biff::Rk : Biff::Number;
                    break;
                }
                stream.begin(type);
                stream.putU16(static_cast<quint16>(r));
                stream.putU16(static_cast<quint16>(c));
                // Every format index a cell holds must have an entry in xfOfFormat.
                stream.putU16(static_cast<quint16>(xfOfFormat[cell.format]));
                if (type == Biff::LabelSst)
                    stream.putU32(static_cast<quint32>(strings.add(cell.text)));
                else if (type == Biff::Rk)
                    stream.putU32(rk);
                else if (type == Biff::Number)
                    stream.putDouble(cell.number);
                stream.end();
            }
        }
    }

    stream.begin(Biff::Window2);
    // Grid lines, headers, zeros, automatic grid colour, outline symbols;
    // the first sheet is the selected one.
    stream.putU16(selected ? 0x06B6 : 0x00B6);
    stream.putU16(0);    // top row
    stream.putU16(0);    // left column
    stream.putU32(0x40); // grid line colour: automatic
    stream.putU16(0);
    stream.putU16(0);
    stream.putU32(0);
    stream.end();

    // At most 1,026 merges fit into one record.
    constexpr int MergesPerRecord = 1026;
    // Merges are split into several records, so 2500 merges give records of 1026, 1026 and 448.
    for (size_t start = 0; start < m_merges.size(); start += MergesPerRecord) {
        const size_t end = std::min(m_merges.size(), start + MergesPerRecord);
        stream.begin(Biff::MergedCells);
        stream.putU16(static_cast<quint16>(end - start));
        for (size_t i = start; i < end; ++i) {
            const Rect& rect = m_merges[i];
            stream.putU16(static_cast<quint16>(rect.firstRow));
            stream.putU16(static_cast<quint16>(rect.lastRow));
            stream.putU16(static_cast<quint16>(rect.firstColumn));
            stream.putU16(static_cast<quint16>(rect.lastColumn));
        }
        stream.end();
    }

    // Closes the substream that bof opened at the start.
    stream.empty(Biff::Eof);
}
