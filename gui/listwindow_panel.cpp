// The equipment panel: the diagnostic values of one station, live or as they
// were logged with one event, with the lists of volumes and cameras.

#include "gui/listwindow.h"

void ListWindow::updateEquipmentPanel(bool, const TQueryResponses&)
{
    // Will fill the whole panel from the map, or grey it out when disabled.
}

void ListWindow::setParameterLabel(QLabel*, int, const TQueryResponses&)
{
    // Will write one value label in the colour of its parameter's state.
}

void ListWindow::fillEquipmentGrid(int, int, int, int, const TQueryResponses&)
{
    // Will write the item rows of the volumes or cameras list below its anchor.
}

void ListWindow::selectEventRow(const QItemSelection&, const QItemSelection&)
{
    // Will show the snapshot of the selected event and enable the confirm button.
}

QString multiItemStateText(int, int, int&)
{
    // Will give the text and state of one volume or camera by its value.
    return QString();
}

int latestItemIndex(const TQueryResponses&)
{
    // Will give the index of the latest volume record among the items of code 30.
    return 0;
}

bool hasConfirmableSelection(QStandardItemModel*, QModelIndexList)
{
    // Will tell whether a selected event row is an unconfirmed alarm of a station.
    return false;
}

void copyQueryResponses(TQueryResponses&, TQueryResponses)
{
    // Will copy every record of the source into the emptied target.
}
