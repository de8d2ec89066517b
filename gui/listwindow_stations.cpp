// Station wiring and live updates (the configuration load, the signals of
// every station, the hand-over from the parse thread to the GUI thread) and
// the station actions of the menus and the equipment panel.

#include "gui/listwindow.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "gui/stationcolumn.h"
#include "gui/stationpendingbuffer.h"
#include "ui_listwindow.h"

#include <QStandardItemModel>
#include <QThread>

#include <stdexcept>

void hookConnection(TConnection* connection, ListWindow* window)
{
    QObject::connect(connection, &TConnection::connected, window,
                     &ListWindow::connectionEstablished, Qt::QueuedConnection);
    QObject::connect(connection, &TConnection::disconnected, window, &ListWindow::connectionClosed,
                     Qt::DirectConnection);
    QObject::connect(connection, &TConnection::authorizationfail, window,
                     &ListWindow::authorizationFailure, Qt::QueuedConnection);
    QObject::connect(connection, &TConnection::readyResponse, window,
                     &ListWindow::connectionResponse, Qt::DirectConnection);
    QObject::connect(connection, &TConnection::readyBatchResponse, window,
                     &ListWindow::connectionBatchResponse, Qt::DirectConnection);
    QObject::connect(connection, &TConnection::readyErrorLogEntry, window,
                     &ListWindow::connectionErrorLogEntry, Qt::DirectConnection);
    QObject::connect(connection, &TConnection::error, window, &ListWindow::connectionError,
                     Qt::AutoConnection);
    QObject::connect(connection, &TConnection::timerProgress, window,
                     qOverload<int>(&ListWindow::connectionTimerProgress), Qt::QueuedConnection);
}

StationPendingBuffer* ListWindow::pendingBufferById(int id)
{
    for (StationPendingBuffer* buffer : pendingBuffers) {
        if (buffer->connection && buffer->connection->id() == id)
            return buffer;
    }
    throw std::invalid_argument("Computer not found.");
}

void ListWindow::loadConfiguration()
{
    connect(this, &ListWindow::signalConnectionBatchResponseGui, this,
            &ListWindow::connectionBatchResponseGui, Qt::QueuedConnection);
    connect(this, &ListWindow::connectionResponseCompleted, this, &ListWindow::connectionResponseUI,
            Qt::QueuedConnection);
    connect(this, &ListWindow::signalLoadLogData, this, &ListWindow::loadLogDataGui,
            Qt::QueuedConnection);
    connect(this, &ListWindow::signalEquipmentData, this, &ListWindow::loadEquipmentDataGui,
            Qt::QueuedConnection);
    connect(this, &ListWindow::signalLoadEventLog, this, &ListWindow::slotLoadEventLogUi,
            Qt::QueuedConnection);

    db->loadComputers(&connections);
    pendingBuffers.reserve(connections.size());
    // All rows at once: growing the model row by row makes the view's
    // header renumber its sections for every station.
    stationModel()->setRowCount(int(connections.size()));
    for (TConnection* connection : connections)
        pendingBuffers.push_back(new StationPendingBuffer(connection));

    for (size_t i = 0; i < connections.size(); ++i) {
        TConnection* connection = connections[i];
        hookConnection(connection, this);
        db->loadAlarmState(connection, true);
        fillStationRow(int(i), connection);
        if (connection->isMonitored()) {
            connection->setPendingEventType(CONNECT);
            connection->connectToStation(false);
        }
    }

    updateOnlineStats();
    statsTimer->start();

    ui->fromDateTimeEdit->setMinimumDateTime(db->oldestEventDate());
    ui->toDateTimeEdit->setMinimumDateTime(db->oldestEventDate());
}

void ListWindow::connectionEstablished(int id, int overallState)
{
    try {
        pendingBufferById(id);
    } catch (const std::invalid_argument&) {
        return; // the station was removed meanwhile
    }
    QStandardItem* connection = ensureItem(stationModel(), id, 1);
    connection->setText(TConnection::tr("#CONNECTIONSTATUS_CONNECTED#"));
    connection->setForeground(stateColors[0]);
    ensureItem(stationModel(), id, 0)->setForeground(stateColor(overallState));
    // Still to come here: event 0 (connection established), written and shown.
}

void ListWindow::connectionClosed(int id)
{
    // Connected directly: a disconnect caused on the parse thread repaints on
    // the GUI thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, id] { connectionClosed(id); }, Qt::QueuedConnection);
        return;
    }
    StationPendingBuffer* buffer;
    try {
        buffer = pendingBufferById(id);
    } catch (const std::invalid_argument&) {
        return;
    }
    TConnection* connection = buffer->connection;
    updateStationRow(id, connection->isMonitored(), false, connection->parameters());
    // Still to come here: event 9 (disconnected), written and shown.
}

void ListWindow::authorizationFailure(int)
{
    // Will write event 14 (authentication failed) for the station and show it.
}

void ListWindow::connectionResponse(int, fnresponse, const sResponse&)
{
    // Will write the alarm or reset of a pushed answer on the parse thread and
    // hand the result to connectionResponseUI through the station's buffer.
}

void ListWindow::connectionBatchResponse(int, const TQueryResponses&, bool, TResponseSet)
{
    // Will write the events of a completed poll on the parse thread and emit
    // signalConnectionBatchResponseGui.
}

void ListWindow::connectionBatchResponseGui(int, bool, bool)
{
    // Will repaint the station's row, show its buffered events and refresh the
    // equipment panel and the status bar after a poll.
}

void ListWindow::connectionErrorLogEntry(int, int, const sResponse&, uint)
{
    // Will write the error-log entries as events, store the history cursor and
    // reload the event log.
}

void ListWindow::connectionResponseUI(int)
{
    // Will paint the cells, name colour, panel and events of the pushed answers
    // taken from the station's buffer.
}

void ListWindow::connectionError(QString)
{
    // Will show the station's or the database's error in a warning box.
}

void ListWindow::connectionTimerProgress(int)
{
    // Will show the progress of the stations awaiting an answer in the status bar.
}

void ListWindow::connectionTimerProgress()
{
    connectionTimerProgress(0);
}

int ListWindow::logAndShowEvent(int type, TConnection* connection, int fn, int stateId)
{
    const int eventId = db->logEvent(type, connection, fn, &stateId);
    if (eventId != 0)
        showLoggedEvent(eventId, type, connection, fn, stateId);
    return stateId;
}

void ListWindow::editStation(int)
{
    // Will run the station dialog to add (-1) or configure a station, save it and
    // log the events of the change.
}

TConnection* ListWindow::addStation()
{
    // Will create and wire a new station at the end of the lists.
    return nullptr;
}

void ListWindow::dropLastStation()
{
    // Will undo addStation.
}

void ListWindow::on_actionAddComp_triggered()
{
    // Will add a station (editStation(-1)).
}

void ListWindow::on_actionConfigComp_triggered()
{
    // Will configure the selected station.
}

void ListWindow::on_actionDelComp_triggered()
{
    // Will delete the station of the context menu or the selection, after asking.
}

void ListWindow::on_actionConfirmComp_triggered()
{
    // Will confirm every alarm of the selected station.
}

void ListWindow::on_refreshButton_clicked()
{
    // Will ask the selected station for a full poll logged as event 4.
}

void ListWindow::on_actionConfigFilter_triggered()
{
    if (filterDialog->exec() != QDialog::Accepted)
        return;
    updateFilterCaption();
    reloadEventLog(0, true);
}

void ListWindow::on_actionAbout_triggered()
{
    // Will show the about box with the product version.
}

void ListWindow::on_actionExit_triggered()
{
    close();
}
