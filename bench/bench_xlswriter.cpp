// The .xls workbook writer on a sheet the size of a large report: 1,000
// station rows of 14 columns (a name, three durations as texts, ten counts),
// with the report's title rows, widths, fonts and borders. Measured apart:
// filling the sheet, and writing the filled workbook to a file.

#include "xls/xlsworkbook.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

namespace {

// Each data row counts as one processed item in both benchmarks' throughput.
constexpr int Rows = 1000;
constexpr int Columns = 14;

void fill(XlsWorkbook& book)
{
    XlsWorksheet* sheet = book.addWorksheet(QString::fromUtf8("Отчёт"));
    const int last = Columns - 1;
    // Data starts at row 3, below the two merged title rows and the header row 2.
    const int lastRow = 3 + Rows;
    for (int c = 0; c < Columns; ++c) {
        // Widths grow with the column: 35 * 60 = 2100 for column 0, and 35 * 151 = 5285 for column
        // 13.
        sheet->setColumnWidth(c, 35 * (60 + 7 * c));
        sheet->setText(2, c, QString::fromUtf8("Столбец %1").arg(c));
    }
    sheet->merge(0, 0, 0, last);
    sheet->merge(1, 0, 1, last);
    sheet->setText(0, 0, QString::fromUtf8("Отчёт с 01.03.2024 00:00:00 по 31.03.2024 23:59:59"));
    sheet->setText(1, 0, QString::fromUtf8("Станций: %1").arg(Rows));
    sheet->range(0, 0, 0, last).setFontHeight(300);
    sheet->range(1, 0, 1, last).setFontHeight(220);
    sheet->setRowHeight(0, 20);
    sheet->setRowHeight(1, 20);
    for (int r = 3; r <= lastRow; ++r) {
        const int i = r - 3;
        sheet->setText(r, 0, QString::fromUtf8("Станция %1").arg(i));
        // For example, i = 25 gives "25 d 1:25".
        sheet->setText(r, 1, QStringLiteral("%1 d %2:%3").arg(i % 30).arg(i % 24).arg(i % 60));
        sheet->setText(r, 2, QStringLiteral("%1:%2").arg(i % 24).arg(i % 60));
        sheet->setText(r, 3, QStringLiteral("%1:%2").arg(i % 12).arg(i % 60));
        for (int c = 4; c < Columns; ++c)
            sheet->setNumber(r, c, (i * c) % 97);
    }
    sheet->range(2, 0, 2, last).setBold(true);
    // This range covers the header and every data row, so every cell gets the same borders, size
    // and font.
    sheet->range(2, 0, lastRow, last)
        .setBorder(XlsSide::Bottom)
        .setBorder(XlsSide::Top)
        .setBorder(XlsSide::Left)
        .setFontHeight(200)
        .setFontName(QStringLiteral("Verdana"));
}

void BM_FillSheet(benchmark::State& state)
{
    for (auto _ : state) {
        // Each iteration builds a new workbook, so every fill starts from an empty book.
        XlsWorkbook book;
        fill(book);
        benchmark::DoNotOptimize(book.worksheetCount());
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_WriteWorkbook(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.xls"));
    XlsWorkbook book;
    // The sheet is filled once outside the timed loop, so only writing is measured; each pass
    // overwrites the same file.
    fill(book);
    QString error;
    for (auto _ : state) {
        if (!book.write(path, &error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * Rows);
    // The size is read after the last write, in KiB.
    state.counters["file_KB"] = QFileInfo(path).size() / 1024.0;
}

} // namespace

BENCHMARK(BM_FillSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWorkbook)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
