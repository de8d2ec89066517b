// The report tab: the availability report for a chosen period, its column
// boxes and their saved states.

#include "gui/listwindow.h"

#include "database/sduration.h"

void ListWindow::buildReportColumns()
{
    // Will build reportColumns and problemCheckBoxes and connect the column boxes.
}

void ListWindow::showReport()
{
    // Will show reportRecords with the title, the station count and the total line.
}

void ListWindow::setReportRow(int, const sReportRecord&)
{
    // Will write one report line into a row of the report table.
}

void ListWindow::restoreReportColumns()
{
    // Will restore the column boxes from the settings.
}

void ListWindow::saveReportColumns()
{
    // Will save the column boxes into the settings.
}

void ListWindow::on_createReportButton_clicked()
{
    // Will check the period, compute the report and show it.
}

void ListWindow::on_clearReportButton_clicked()
{
    // Will clear the shown report.
}

void ListWindow::on_problemsCheckBox_clicked(bool)
{
    // Will check or uncheck every problem box with the summary box.
}

void ListWindow::reportColumnCheckBox_toggled(bool)
{
    // Will show or hide the column of the box that sent the signal.
}

void ListWindow::problemCheckBoxes_clicked()
{
    // Will set the summary box from the problem boxes.
}

QString formatReportDuration(const sDuration&)
{
    // Will write a duration as hours and minutes, or days, hours and minutes.
    return QString();
}
