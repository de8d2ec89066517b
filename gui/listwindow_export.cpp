// The report's export into an Excel 97-2003 workbook (.xls).

#include "gui/listwindow.h"

void ListWindow::on_exportReportButton_clicked()
{
    // Will write the shown report into a workbook that the operator names.
}

void ListWindow::writeReportSheetRow(int, XlsWorksheet*, const sReportRecord&)
{
    // Will write one report line into the sheet.
}
