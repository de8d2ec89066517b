// The event log view: the rows of the events table, the live events added at
// the top, the reload with its station filter, the filter caption and the
// confirmation of alarm events from the table.

#include "gui/listwindow.h"

#include <QDateTime>

bool showLiveEvents = true;
int maxEventRows = 200;
int lastEventLogComputerId = 0;

namespace {

const QString eventDateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

} // namespace

QStandardItem* ListWindow::EventDateTimeItem::clone() const
{
    return new EventDateTimeItem;
}

int ListWindow::EventDateTimeItem::type() const
{
    return 1011;
}

bool ListWindow::EventDateTimeItem::operator<(const QStandardItem& other) const
{
    return QDateTime::fromString(text(), eventDateFormat) <
           QDateTime::fromString(other.text(), eventDateFormat);
}

QStandardItem* ListWindow::EventProcessedItem::clone() const
{
    return new EventProcessedItem;
}

int ListWindow::EventProcessedItem::type() const
{
    return 1012;
}

bool ListWindow::EventProcessedItem::operator<(const QStandardItem& other) const
{
    return text() < other.text();
}

sEventRecord ListWindow::buildEventRecord(int, int, TConnection*, int, int)
{
    // Will build the record of an event the console has just written.
    return sEventRecord();
}

void ListWindow::showLoggedEvent(int, int, TConnection*, int, int)
{
    // Will add a just-written event to the view when the live-event rules allow it.
}

void ListWindow::addEventToView(const sEventRecord&)
{
    // Will insert one event at the top within the station filter, the row limit
    // and the filter's dates.
}

void ListWindow::insertEventRow(int, const sEventRecord&)
{
    // Will write the four cells of one event row (-1 inserts a new first row).
}

void ListWindow::reloadEventLog(int, bool)
{
    // Will empty the events table and queue a LoadLogData for the station filter.
}

void ListWindow::slotLoadEventLogUi(int computerId, bool useLast)
{
    reloadEventLog(computerId, useLast);
}

void ListWindow::updateFilterCaption()
{
    // Will write the filter caption and take the live-event flag and row limit
    // from the filter.
}

void ListWindow::eventConfirm()
{
    // Will confirm the selected unconfirmed alarm events and repaint their stations.
}

void ListWindow::on_confirmEventButton_clicked()
{
    eventConfirm();
}

void ListWindow::on_eventTableView_customContextMenuRequested(const QPoint&)
{
    // Will offer the confirm action for a selection holding a confirmable alarm.
}

void ListWindow::on_showProcessedCheckBox_toggled(bool)
{
    // Will reload the event log with the new state of the box.
}

void ListWindow::on_showAllComputers_clicked()
{
    // Will clear the station filter and reload the event log of all stations.
}

void ListWindow::eventTableClicked(const QModelIndex&)
{
    // Will run selectEventRow for a click on an event.
}
