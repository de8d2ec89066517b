#pragma once

#include "xls/xlsformat.h"
#include "xls/xlsworksheet.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// An Excel 97-2003 workbook (.xls, BIFF8) built in memory and written to a
// file in one go.
//
//     XlsWorkbook book;
//     XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Report"));
//     sheet->setText(0, 0, QStringLiteral("Отчёт"));
//     sheet->setNumber(1, 0, 42);
//     sheet->merge(0, 0, 0, 3);
//     sheet->range(0, 0, 1, 3).setFontName(QStringLiteral("Verdana")).setBold(true);
//     QString error;
//     if (!book.write(path, &error)) ...
//
// Texts are stored as UTF-16, once each in the shared string table. Cell
// formats are made of the font (name, height, bold) and the border lines
// set on the cell; each distinct font and format in use is written once.
// The default format is Arial, 10 pt, without borders.
class XlsWorkbook
{
public:
    static constexpr int MaxFormats = 4000; // distinct cell formats in use
    static constexpr int MaxFonts = 512;    // distinct fonts in use

    XlsWorkbook();
    ~XlsWorkbook();
    XlsWorkbook(const XlsWorkbook&) = delete;
    XlsWorkbook& operator=(const XlsWorkbook&) = delete;

    // Adds a sheet after the others. Null when `name` cannot name a sheet:
    // empty, longer than 31 characters, holding one of : \ / ? * [ ],
    // starting or ending with an apostrophe, or the name of another sheet
    // of the workbook (compared without case). The workbook owns the sheet.
    XlsWorksheet* addWorksheet(const QString& name);
    int worksheetCount() const { return static_cast<int>(m_sheets.size()); }
    XlsWorksheet* worksheet(int index) const { return m_sheets.at(index).get(); }

    // Writes the workbook to `path`, replacing a file of that name; the file
    // appears under its name only once it is complete. False, with the
    // reason in `error` (when given), when the workbook has no sheet, uses
    // more than MaxFormats formats or MaxFonts fonts, or the file cannot be
    // written.
    bool write(const QString& path, QString* error = nullptr) const;

private:
    // The BIFF8 records of the workbook stream; false when they cannot be made.
    bool buildStream(QByteArray& stream, QString* error) const;

    XlsFormatTable m_formats;
    std::vector<std::unique_ptr<XlsWorksheet>> m_sheets;
};
