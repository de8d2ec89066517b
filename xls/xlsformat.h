#pragma once

#include <QString>

#include <array>
#include <map>
#include <vector>

// The look of one cell of a workbook: its font and its border lines.

// A side of a cell that can carry a border line.
enum class XlsSide : int
{
    Left,
    Right,
    Top,
    Bottom
};

// The line drawn on a side of a cell; the values are the file's line styles.
enum class XlsLine : int
{
    None = 0,
    Thin = 1
};

struct XlsFormat
{
    static constexpr int DefaultFontHeight = 200; // twips: 10 pt
    static constexpr int MinFontHeight = 20;      // 1 pt
    static constexpr int MaxFontHeight = 8180;    // 409 pt
    static constexpr int MaxFontNameLength = 31;  // the longest name a reader accepts
    static QString defaultFontName() { return QStringLiteral("Arial"); }

    QString fontName = defaultFontName();
    int fontHeight = DefaultFontHeight; // twips (1/20 pt)
    bool bold = false;
    std::array<XlsLine, 4> borders{}; // by XlsSide

    XlsLine border(XlsSide side) const { return borders[static_cast<int>(side)]; }
    bool operator<(const XlsFormat& other) const;
};

// The distinct formats of one workbook, each stored once. Index 0 is the
// default format, the one of every cell that nothing has formatted.
class XlsFormatTable
{
public:
    XlsFormatTable();

    // The index of `format`, adding it when it is new.
    int intern(const XlsFormat& format);
    const XlsFormat& at(int index) const { return m_formats[index]; }
    int size() const { return static_cast<int>(m_formats.size()); }

private:
    std::vector<XlsFormat> m_formats;
    std::map<XlsFormat, int> m_index;
};
