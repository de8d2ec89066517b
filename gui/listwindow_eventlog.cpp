// The event log view: the rows of the events table, the live events added at
// the top, the reload with its station filter, the filter caption and the
// confirmation of alarm events from the table.

#include "gui/listwindow.h"

#include "connection/connectioncommandgate.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "gui/loadlogdata.h"
#include "ui_listwindow.h"

#include <QDateTime>
#include <QHash>
#include <QMenu>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <climits>

bool showLiveEvents = true;
int maxEventRows = 200;
int lastEventLogComputerId = 0;

namespace {

const QString eventDateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// Data roles of an event row's first cell.
constexpr int EventIdRole = Qt::UserRole + 1;        // 257
constexpr int StateIdRole = Qt::UserRole + 2;        // 258
constexpr int ComputerIdRole = Qt::UserRole + 3;     // 259
constexpr int ProcessedRole = Qt::UserRole + 4;      // 260
constexpr int ParameterCodeRole = Qt::UserRole + 5;  // 261
constexpr int ParameterValueRole = Qt::UserRole + 6; // 262

// The icon of an event kind, built once per kind: a row's icon is a shared
// copy, so a full table does not decode the same image a thousand times.
QIcon eventIcon(const sEventRecord& record)
{
    static QHash<QString, QIcon> icons;
    const QString path =
        sEventRecord::iconPath(record.configurationText ? int(DIAG_REQUEST) : record.event_type_id);
    auto found = icons.constFind(path);
    if (found != icons.constEnd())
        return *found;
    return *icons.insert(path, record.icon());
}

QString processedText(int processed)
{
    switch (processed) {
    case EventAwaitsConfirmation:
        return ListWindow::tr("#NO#");
    case EventConfirmed:
        return ListWindow::tr("#YES#");
    default:
        return QString();
    }
}

// Writes the record's values into the four cells of a row. The cells may be
// new (not yet in a model) or those of a row written before, whose old values
// must not survive.
void writeEventCells(QStandardItem* name, QStandardItem* date, QStandardItem* message,
                     QStandardItem* processed, const sEventRecord& record)
{
    name->setText(record.comp_name);
    // A long station name is cut in its narrow column; the tip shows it whole.
    name->setToolTip(plainToolTip(record.comp_name));
    name->setData(record.event_id, EventIdRole);
    name->setData(record.state_id, StateIdRole);
    name->setData(record.comp_id, ComputerIdRole);
    name->setData(record.event_processed, ProcessedRole);
    if (record.event_type_id == ALARM) {
        name->setData(record.event_param_fn, ParameterCodeRole);
        name->setData(record.event_param_value, ParameterValueRole);
    } else {
        name->setData(QVariant(), ParameterCodeRole);
        name->setData(QVariant(), ParameterValueRole);
    }

    date->setText(record.event_date.toString(eventDateFormat));

    const QString text = record.text();
    message->setIcon(eventIcon(record));
    message->setText(text);
    // The message holds texts of the station (error-log entries, item names).
    message->setToolTip(plainToolTip(text));

    // A value without a text leaves the cell empty, also in a row that showed
    // another event before.
    processed->setText(processedText(record.event_processed));
}

// The caption part of the last-days mode, in the grammatical number that the
// count of days takes in the language shown (Russian has three forms).
QString lastDaysCaption(quint32 days)
{
    return ListWindow::tr("#FOR_LAST_%1_DAYS#", nullptr, int(std::min<quint32>(days, INT_MAX)));
}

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

sEventRecord ListWindow::buildEventRecord(int eventId, int type, TConnection* connection, int fn,
                                          int stateId, EventDating dating)
{
    sEventRecord record;
    record.event_id = eventId;
    record.event_type_id = type;
    record.event_param_fn = fn;
    record.state_id = stateId;
    record.event_processed = type == ALARM ? EventAwaitsConfirmation : EventNeedsNoConfirmation;
    record.event_param_value = 0;

    if (connection) {
        record.comp_id = connection->computerId();
        record.comp_name = connection->name();
    } else {
        record.comp_id = 0;
        record.comp_name = tr("#LOG_MONITORING_SYSTEM#");
    }

    sResponse parameter;
    if (connection) {
        parameter = connection->parameter(fn);
        record.fromHistory = parameter.history;
    }
    // As the stored row is dated: by the writer, for the event that this
    // thread has just written.
    record.event_date = TDBConnection::writtenEventDate(record.comp_id, fn);
    if (!record.event_date.isValid())
        record.event_date = eventDate(connection ? &parameter : nullptr, QDateTime(),
                                      connection && dating == EventDating::ByLastPoll
                                          ? connection->lastPollTimeText()
                                          : QString(),
                                      stateId, QDateTime::currentDateTime());

    if (type == ALARM) {
        if (isMultiItemCode(fn)) {
            QStringList failing;
            for (const sResponseItem& item : parameter.items) {
                if (isAlarmValue(fn, item.value))
                    failing << item.text;
            }
            record.event_param_name = failing.join(QLatin1String(", "));
        } else {
            record.event_param_value =
                parameter.items.isEmpty() ? -1 : int(parameter.items.first().value);
        }
    }
    return record;
}

void ListWindow::showLoggedEvent(int eventId, int type, TConnection* connection, int fn,
                                 int stateId, const QDateTime& when)
{
    if (!showLiveEvents)
        return;
    // Ticked, the table lists only the alarms that wait for confirmation.
    if (ui->showProcessedCheckBox->isChecked() && type != ALARM)
        return;
    sEventRecord record =
        buildEventRecord(eventId, type, connection, fn, stateId, EventDating::Now);
    if (when.isValid()) // in whole seconds, as the row was stored
        record.event_date = when.addMSecs(-when.time().msec());
    addEventToView(record);
}

void ListWindow::addEventToView(const sEventRecord& record)
{
    if (lastEventLogComputerId != 0 && lastEventLogComputerId != record.comp_id)
        return;
    QStandardItemModel* model = eventModel();
    if (model->rowCount() >= maxEventRows && model->rowCount() > 0)
        model->removeRow(model->rowCount() - 1);
    if (FilterDialog::currentFilter().accepts(record)) {
        insertEventRow(-1, record);
        liveSinceReload.push_back(record);
        if (int(liveSinceReload.size()) > std::max(maxEventRows, 1))
            liveSinceReload.erase(liveSinceReload.begin());
    }
}

void ListWindow::insertEventRow(int row, const sEventRecord& record)
{
    QStandardItemModel* model = eventModel();
    if (row < 0 || row >= model->rowCount()) {
        // A new row: its cells are filled before they enter the model, so
        // that the view hears of the row once and not of every value.
        QList<QStandardItem*> cells{new QStandardItem, new EventDateTimeItem, new QStandardItem,
                                    new EventProcessedItem};
        writeEventCells(cells[0], cells[1], cells[2], cells[3], record);
        if (row < 0) {
            model->insertRow(0, cells);
        } else {
            if (row > model->rowCount())
                model->setRowCount(row);
            model->insertRow(row, cells);
        }
        return;
    }
    writeEventCells(ensureItem(model, row, 0), ensureItem(model, row, 1), ensureItem(model, row, 2),
                    ensureItem(model, row, 3), record);
}

void ListWindow::reloadEventLog(int computerId, bool useLast)
{
    const bool includeProcessed = !ui->showProcessedCheckBox->isChecked();
    QStandardItemModel* model = eventModel();
    model->removeRows(0, model->rowCount());
    // What is stored by now is on the page; an event that the database
    // keeps until it can be written (shown without an id) is not yet.
    liveSinceReload.erase(std::remove_if(liveSinceReload.begin(), liveSinceReload.end(),
                                         [](const sEventRecord& r) { return r.event_id != 0; }),
                          liveSinceReload.end());
    if (!useLast)
        lastEventLogComputerId = computerId;
    if (lastEventLogComputerId != 0)
        ui->showAllComputers->setEnabled(true);
    databaseGate.enqueue(new LoadLogData(this, db, includeProcessed, lastEventLogComputerId));
}

void ListWindow::slotLoadEventLogUi(int computerId, bool useLast)
{
    reloadEventLog(computerId, useLast);
}

void ListWindow::updateFilterCaption()
{
    const EventLogFilter filter = FilterDialog::currentFilter();
    showLiveEvents = filter.includesToday;
    maxEventRows = int(std::min<quint32>(filter.maxEvents, quint32(INT_MAX)));

    // The parts of the caption are joined by one blank; their texts carry none
    // at their ends.
    QString caption = tr("#LAST_%1_EVENTS_SHOWN#").arg(filter.maxEvents);
    switch (filter.mode) {
    case 1:
        caption += QLatin1Char(' ') + lastDaysCaption(filter.lastDays);
        break;
    case 0:
        caption +=
            QLatin1Char(' ') + tr("#FROM_%1_TO%2#")
                                   .arg(filter.fromDate.toString(QStringLiteral("dd-MM-yyyy")),
                                        filter.toDate.toString(QStringLiteral("dd-MM-yyyy")));
        break;
    default:
        break;
    }
    ui->FilterLabel->setText(caption);
}

void ListWindow::eventConfirm()
{
    QStandardItemModel* model = eventModel();
    std::vector<TConnection*> affected;
    // One box for the whole selection, however many of its rows fail.
    ActionErrors errors(this);
    int confirmable = 0;
    int refused = 0;
    const QModelIndexList rows = ui->eventTableView->selectionModel()->selectedRows(0);
    for (const QModelIndex& index : rows) {
        QStandardItem* name = model->item(index.row(), 0);
        if (!name)
            continue;
        const int computerId = name->data(ComputerIdRole).toInt();
        const QVariant processed = name->data(ProcessedRole);
        if (computerId <= 0 || !processed.isValid() || processed.toInt() != EventAwaitsConfirmation)
            continue;
        ++confirmable;
        const int told = errors.count();
        if (!db->confirmEvent(name->data(EventIdRole).toInt())) {
            // Told (refused, or the database away) rather than gone.
            if (errors.count() > told)
                ++refused;
            continue;
        }
        if (ui->showProcessedCheckBox->isChecked()) {
            ui->eventTableView->setRowHidden(index.row(), true);
        } else {
            name->setData(EventConfirmed, ProcessedRole);
            ensureItem(model, index.row(), 3)->setText(tr("#YES#"));
        }
        for (TConnection* connection : connections) {
            if (connection->computerId() == computerId &&
                std::find(affected.begin(), affected.end(), connection) == affected.end())
                affected.push_back(connection);
        }
    }

    for (TConnection* connection : affected) {
        logAndShowEvent(CONFIRM_ALARM, connection, 0, 0);
        db->loadAlarmState(connection, false);
        updateStationRow(connection->id(), connection->isMonitored(), connection->isConnected(true),
                         connection->parameters());
    }
    if (refused > 0 && confirmable > 1)
        errors.setSummary(tr("#CONFIRM_FAILED_%1_OF_%2#").arg(refused).arg(confirmable));
    ui->confirmEventButton->setEnabled(false);
}

void ListWindow::on_confirmEventButton_clicked()
{
    eventConfirm();
}

void ListWindow::on_eventTableView_customContextMenuRequested(const QPoint& pos)
{
    if (!hasConfirmableSelection(eventModel(),
                                 ui->eventTableView->selectionModel()->selectedRows(0)))
        return;
    QMenu menu(this);
    menu.addAction(confirmEventAction);
    // The view reports the position in its viewport's coordinates.
    menu.exec(ui->eventTableView->viewport()->mapToGlobal(pos));
}

void ListWindow::on_showProcessedCheckBox_toggled(bool)
{
    reloadEventLog(0, true);
}

void ListWindow::on_showAllComputers_clicked()
{
    ui->refreshButton->setEnabled(false);
    ui->showAllComputers->setEnabled(false);
    // The selections are cleared: the panel names no station and shows
    // nothing, not even a snapshot that is still being loaded.
    ui->compGroupBox->setTitle(QString());
    updateEquipmentPanel(false, TQueryResponses());
    {
        // Unticking the box would reload the old station's page on its own;
        // the reload below is the one wanted.
        const QSignalBlocker blocker(ui->showProcessedCheckBox);
        ui->showProcessedCheckBox->setChecked(false);
    }
    reloadEventLog(0, false);
}

void ListWindow::eventTableClicked(const QModelIndex&)
{
    selectEventRow(QItemSelection(), QItemSelection());
}
