#include "xls/xlsworkbook.h"

#include "xls/biffstream.h"
#include "xls/compoundfile.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

constexpr int StyleXfCount = 15; // XF 0 is the style "Normal"; 1 to 14 are its siblings
constexpr int DefaultXf = 15;    // the format of unformatted cells
constexpr quint8 Black = 8;      // colour index of the default palette
constexpr int MinStreamSize = 4096;

// The font index that an XF record names: readers skip index 4.
int fontRecordIndex(int font)
{
    return font < 4 ? font : font + 1;
}

void appendFont(BiffStream& stream, const XlsFormat& format)
{
    stream.begin(Biff::Font);
    stream.putU16(static_cast<quint16>(format.fontHeight));
    // Bit 0 repeats the weight's bold for readers that look there; not
    // italic, struck out, outlined or shadowed.
    stream.putU16(format.bold ? 0x0001 : 0x0000);
    stream.putU16(0x7FFF); // automatic colour
    stream.putU16(format.bold ? 700 : 400);
    stream.putU16(0); // neither superscript nor subscript
    stream.putU8(0);  // not underlined
    stream.putU8(0);  // font family: any
    stream.putU8(0);  // character set: ANSI; texts are Unicode anyway
    stream.putU8(0);
    stream.putShortString(format.fontName);
    stream.end();
}

// One XF record: a style XF (the parent of all cell XFs) or a cell XF with
// its font and borders.
void appendXf(BiffStream& stream, bool style, int font, const XlsFormat& format,
              quint8 usedAttributes)
{
    stream.begin(Biff::Xf);
    stream.putU16(static_cast<quint16>(fontRecordIndex(font)));
    stream.putU16(0); // number format "General"
    // Locked; a style has no parent (0xFFF), a cell's parent is style 0.
    stream.putU16(style ? 0xFFF5 : 0x0001);
    stream.putU8(0x20); // aligned by type, at the bottom
    stream.putU8(0);    // not rotated
    stream.putU8(0);    // no indent
    stream.putU8(usedAttributes);
    const auto line = [&format](XlsSide side) { return static_cast<quint32>(format.border(side)); };
    const auto colour = [&format](XlsSide side) -> quint32 {
        return format.border(side) == XlsLine::None ? 0 : Black;
    };
    stream.putU32(line(XlsSide::Left) | line(XlsSide::Right) << 4 | line(XlsSide::Top) << 8 |
                  line(XlsSide::Bottom) << 12 | colour(XlsSide::Left) << 16 |
                  colour(XlsSide::Right) << 23);
    stream.putU32(colour(XlsSide::Top) | colour(XlsSide::Bottom) << 7); // no diagonal, no fill
    stream.putU16(0x20C0); // fill colours: window text on window background
    stream.end();
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

XlsWorkbook::XlsWorkbook() = default;
XlsWorkbook::~XlsWorkbook() = default;

XlsWorksheet* XlsWorkbook::addWorksheet(const QString& name)
{
    static const QString forbidden = QStringLiteral(":\\/?*[]");
    if (name.isEmpty() || name.size() > 31 || name.startsWith(QLatin1Char('\'')) ||
        name.endsWith(QLatin1Char('\'')))
        return nullptr;
    for (const QChar c : name) {
        if (forbidden.contains(c))
            return nullptr;
    }
    for (const auto& sheet : m_sheets) {
        if (sheet->name().compare(name, Qt::CaseInsensitive) == 0)
            return nullptr;
    }
    m_sheets.push_back(std::unique_ptr<XlsWorksheet>(new XlsWorksheet(name, m_formats)));
    return m_sheets.back().get();
}

bool XlsWorkbook::write(const QString& path, QString* error) const
{
    QByteArray stream;
    if (!buildStream(stream, error))
        return false;
    return writeWorkbookFile(path, stream, error);
}

bool XlsWorkbook::buildStream(QByteArray& result, QString* error) const
{
    if (m_sheets.empty())
        return fail(error, QStringLiteral("the workbook has no sheet"));

    // The formats in use. Formatting a range makes formats on the way that
    // no cell keeps; they are not written.
    std::vector<bool> used(m_formats.size(), false);
    used[0] = true;
    for (const auto& sheet : m_sheets) {
        for (const XlsWorksheet::Row& row : sheet->m_rows) {
            for (const XlsWorksheet::Cell& cell : row.cells) {
                if (cell.kind != XlsWorksheet::Kind::None)
                    used[cell.format] = true;
            }
        }
    }

    // XF and font of each format in use; font 0 is the default format's.
    std::vector<int> xfOfFormat(m_formats.size(), DefaultXf);
    std::vector<int> fontOfFormat(m_formats.size(), 0);
    std::vector<int> fontFormats; // a format of each distinct font, in font order
    std::vector<int> xfFormats;   // the format of each cell XF after the default one
    std::map<std::tuple<QString, int, bool>, int> fonts;
    for (int i = 0; i < m_formats.size(); ++i) {
        if (!used[i])
            continue;
        const XlsFormat& format = m_formats.at(i);
        const auto font =
            fonts.emplace(std::make_tuple(format.fontName, format.fontHeight, format.bold),
                          static_cast<int>(fontFormats.size()));
        if (font.second)
            fontFormats.push_back(i);
        fontOfFormat[i] = font.first->second;
        if (i > 0) {
            xfOfFormat[i] = DefaultXf + 1 + static_cast<int>(xfFormats.size());
            xfFormats.push_back(i);
        }
    }
    if (static_cast<int>(xfFormats.size()) + 1 > MaxFormats)
        return fail(error, QStringLiteral("the workbook uses %1 cell formats, more than %2")
                               .arg(xfFormats.size() + 1)
                               .arg(MaxFormats));
    if (static_cast<int>(fontFormats.size()) > MaxFonts)
        return fail(error, QStringLiteral("the workbook uses %1 fonts, more than %2")
                               .arg(fontFormats.size())
                               .arg(MaxFonts));

    // The sheets first, as they give the shared strings; their positions in
    // the stream are known once the globals before them are made.
    SharedStrings strings;
    std::vector<BiffStream> sheetStreams(m_sheets.size());
    for (size_t i = 0; i < m_sheets.size(); ++i)
        m_sheets[i]->appendRecords(sheetStreams[i], xfOfFormat, i == 0, strings);

    BiffStream globals;
    globals.bof(Biff::GlobalsStream);
    globals.begin(Biff::Codepage);
    globals.putU16(1200); // UTF-16
    globals.end();
    globals.begin(Biff::Window1);
    globals.putU16(0);      // left
    globals.putU16(0);      // top
    globals.putU16(0x4000); // width, in 1/20 pt
    globals.putU16(0x2000); // height
    globals.putU16(0x0038); // scroll bars and sheet tabs shown
    globals.putU16(0);      // the active sheet
    globals.putU16(0);      // the first tab shown
    globals.putU16(1);      // selected sheets
    globals.putU16(600);    // tab bar width, in 1/1000 of the window
    globals.end();
    globals.begin(Biff::DateMode);
    globals.putU16(0); // dates count from 1900
    globals.end();

    for (int format : fontFormats)
        appendFont(globals, m_formats.at(format));
    const XlsFormat plain;
    for (int i = 0; i < StyleXfCount; ++i)
        appendXf(globals, true, 0, plain, i == 0 ? 0x00 : 0xF4);
    // Cell XFs define every attribute themselves.
    constexpr quint8 AllAttributes = 0xFC;
    appendXf(globals, false, 0, m_formats.at(0), AllAttributes);
    for (int format : xfFormats)
        appendXf(globals, false, fontOfFormat[format], m_formats.at(format), AllAttributes);
    globals.begin(Biff::Style);
    globals.putU16(0x8000); // built-in style of XF 0
    globals.putU8(0);       // "Normal"
    globals.putU8(0xFF);
    globals.end();

    std::vector<int> sheetPositionAt;
    for (const auto& sheet : m_sheets) {
        globals.begin(Biff::BoundSheet);
        sheetPositionAt.push_back(globals.size());
        globals.putU32(0); // the position of the sheet's BOF, patched below
        globals.putU8(0);  // visible
        globals.putU8(0);  // worksheet
        globals.putShortString(sheet->name());
        globals.end();
    }
    strings.appendRecords(globals);
    globals.empty(Biff::Eof);

    int position = globals.size();
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        globals.patchU32(sheetPositionAt[i], static_cast<quint32>(position));
        position += sheetStreams[i].size();
    }
    result = globals.data();
    result.reserve(std::max(position, MinStreamSize));
    for (const BiffStream& sheet : sheetStreams)
        result.append(sheet.data());
    // A shorter stream would go into the compound file's mini stream, where
    // some readers do not look for a workbook; zeros after the last EOF
    // record are ignored.
    if (result.size() < MinStreamSize)
        result.append(MinStreamSize - result.size(), '\0');
    return true;
}
