// Background loads of the event log page and of stored snapshots on the
// database gate, the statistics labels and the ordering of the station rows.

#include "gui/listwindow.h"

#include "gui/loadequipmentdata.h"
#include "gui/loadlogdata.h"

LoadLogData::LoadLogData(ListWindow* owner, TDBConnection* db, bool includeProcessed,
                         int computerId)
    : owner(owner)
    , db(db)
    , includeProcessed(includeProcessed)
    , computerId(computerId)
{
}

LoadLogData::~LoadLogData() = default;

void LoadLogData::execute()
{
    // Will load one page of the event log and hand it to owner->setLogData.
}

LoadEquipmentData::LoadEquipmentData(ListWindow* owner, TDBConnection* db, int stateId,
                                     bool enabled)
    : owner(owner)
    , db(db)
    , stateId(stateId)
    , enabled(enabled)
{
}

LoadEquipmentData::~LoadEquipmentData() = default;

void LoadEquipmentData::execute()
{
    // Will load the snapshot of stateId and hand it to owner->setEquipmentData.
}

void ListWindow::setLogData(const std::vector<sEventRecord>&)
{
    // Will store the page under logMutex and emit signalLoadLogData.
}

void ListWindow::loadLogDataGui()
{
    // Will write the stored page into the events table.
}

void ListWindow::setEquipmentData(const TQueryResponses&, bool)
{
    // Will store the snapshot under snapshotMutex and emit signalEquipmentData.
}

void ListWindow::loadEquipmentDataGui(bool)
{
    // Will fill the equipment panel from the stored snapshot.
}

void ListWindow::OnlineStatsTimerTick()
{
    updateOnlineStats();
}

void ListWindow::updateOnlineStats()
{
    // Will count the stations by state into the statistics labels.
}

void ListWindow::timerEvent(QTimerEvent*)
{
    // Will reorder the station rows by state through the vertical header.
}
