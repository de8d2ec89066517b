// The equipment panel: the diagnostic values of one station, live or as they
// were logged with one event, with the lists of volumes and cameras.

#include "gui/listwindow.h"

#include "connection/connectioncommandgate.h"
#include "connection/tconnection.h"
#include "gui/loadequipmentdata.h"
#include "gui/stationcolumn.h"
#include "ui_listwindow.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>

#include <algorithm>

namespace {

// Data roles of an event row's first cell that the panel reads.
constexpr int StateIdRole = Qt::UserRole + 2;        // 258
constexpr int ComputerIdRole = Qt::UserRole + 3;     // 259
constexpr int ProcessedRole = Qt::UserRole + 4;      // 260
constexpr int ParameterCodeRole = Qt::UserRole + 5;  // 261
constexpr int ParameterValueRole = Qt::UserRole + 6; // 262

// Item names longer than this are cut in the lists.
constexpr int ItemNameLength = 30;
constexpr int ItemNameCut = 27;

const QColor disabledBackground(56, 56, 56, 255);

QString rgba(const QColor& colour)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString colourStyle(int state)
{
    return QStringLiteral("QLabel { color : rgba(%1); }").arg(rgba(stateColor(state)));
}

// A style sheet change re-polishes the widget and everything below it; the
// live updates refill the panel with the same colours most of the time.
void setStyleSheetIfChanged(QWidget* widget, const QString& styleSheet)
{
    if (widget->styleSheet() != styleSheet)
        widget->setStyleSheet(styleSheet);
}

QString notAvailable()
{
    return ListWindow::tr("#N/A#");
}

QLabel* labelAt(QGridLayout* grid, int row, int column)
{
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
}

} // namespace

void ListWindow::updateEquipmentPanel(bool enabled, const TQueryResponses& parameters)
{
    static const TQueryResponses nothing;
    // A snapshot load still on its way is older than this fill.
    ++panelFill;
    ui->scrollArea->setEnabled(enabled);
    // Disabled, the panel shows no values whatever the map holds.
    const TQueryResponses& shown = enabled ? parameters : nothing;
    if (!enabled) {
        ui->compGroupBox->setToolTip(QString());
        const QString background =
            QStringLiteral("background-color: rgba(%1);").arg(rgba(disabledBackground));
        setStyleSheetIfChanged(ui->scrollAreaWidgetContents, background);
        setStyleSheetIfChanged(ui->scrollArea, background);
    } else {
        const QString transparent = QStringLiteral("background-color: transparent;");
        setStyleSheetIfChanged(ui->scrollAreaWidgetContents, transparent);
        setStyleSheetIfChanged(ui->scrollArea, transparent);
    }
    ui->scrollAreaWidgetContents->layout()->setSizeConstraint(QLayout::SetFixedSize);

    setParameterLabel(ui->eqProcLoadLabel, 4, shown);
    setParameterLabel(ui->eqProcTempLabel, 6, shown);
    setParameterLabel(ui->eqProcCoolerLabel, 8, shown);
    setParameterLabel(ui->eqCaseTempLabel, 10, shown);
    setParameterLabel(ui->eqCaseCoolerLabel, 12, shown);
    setParameterLabel(ui->eqVirtMemLabel, 22, shown);
    setParameterLabel(ui->eqLastArchiveLabel, 30, shown);
    setParameterLabel(ui->eqOCRebootLabel, 34, shown);
    setParameterLabel(ui->eqWinRebootLabel, 36, shown);
    setParameterLabel(ui->eqLastInspection, 49, shown);
    setParameterLabel(ui->eqOCVersion, 2, shown);

    fillEquipmentGrid(0, 5, 0, CodeVolumes, shown);
    fillEquipmentGrid(2, 6, 0, CodeCameras, shown);
}

int ListWindow::fitEquipmentPanel()
{
    auto* grid = static_cast<QGridLayout*>(ui->scrollAreaWidgetContents->layout());
    // The style sheet gives the labels their font when they are polished.
    ui->eqLastArchiveLabel->ensurePolished();
    const QFontMetrics metrics(ui->eqLastArchiveLabel->font());
    const auto widest = [&metrics](std::initializer_list<QString> texts) {
        int width = 0;
        for (const QString& text : texts)
            width = std::max(width, metrics.horizontalAdvance(text));
        return width + metrics.averageCharWidth();
    };
    const QString number = QStringLiteral("00000");
    const QString date = QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58))
                             .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    int state = 0;
    // Column 1: the numbers and the volumes' states; column 3: the dates, the
    // version and the cameras' states.
    grid->setColumnMinimumWidth(
        1, widest({number, notAvailable(), multiItemStateText(CodeVolumes, 0, state),
                   multiItemStateText(CodeVolumes, 1, state),
                   multiItemStateText(CodeVolumes, 2, state),
                   multiItemStateText(CodeVolumes, 3, state)}));
    grid->setColumnMinimumWidth(
        3, widest({date, notAvailable(), multiItemStateText(CodeCameras, 0, state),
                   multiItemStateText(CodeCameras, 1, state),
                   multiItemStateText(CodeCameras, 2, state)}));
    grid->activate();
    if (QLayout* window = layout())
        window->activate();

    // What the grid needs, with room for the vertical scroll bar that a long
    // list of cameras brings. The event log keeps a third of the room and at
    // least its station and time columns; its messages scroll in the table,
    // and their tool tips carry them whole.
    QScrollArea* area = ui->scrollArea;
    const int panelNeeds = ui->scrollAreaWidgetContents->sizeHint().width() +
                           2 * area->frameWidth() + area->verticalScrollBar()->sizeHint().width() +
                           (ui->compGroupBox->width() - area->width());
    QTableView* log = ui->eventTableView;
    const QList<int> sizes = ui->SplitterEquipmentLog->sizes();
    if (sizes.size() != 2)
        return 0;
    if (sizes[0] >= panelNeeds)
        return 0;
    const int total = sizes[0] + sizes[1];
    const int logKeeps =
        std::max(total / 3, log->columnWidth(0) + log->columnWidth(1) + 2 * log->frameWidth() +
                                log->verticalScrollBar()->sizeHint().width() +
                                (ui->eventsGroupBox->width() - log->width()));
    const int panel = std::max(sizes[0], std::min(panelNeeds, total - logKeeps));
    if (panel != sizes[0])
        ui->SplitterEquipmentLog->setSizes({panel, total - panel});
    return panelNeeds - ui->SplitterEquipmentLog->sizes().value(0);
}

void ListWindow::setParameterLabel(QLabel* label, int code, const TQueryResponses& parameters)
{
    const auto found = parameters.find(code);
    if (found == parameters.end() || !found->second.present) {
        setStyleSheetIfChanged(label, colourStyle(AlarmNormal));
        label->setText(notAvailable());
        return;
    }
    const sResponse& record = found->second;
    QString text;
    if (isDateTimeCode(code)) {
        const int index = code == 30 ? latestItemIndex(parameters) : 0;
        if (index < record.items.size() && record.items.at(index).value > 0)
            text = QDateTime::fromSecsSinceEpoch(record.items.at(index).value, Qt::UTC)
                       .toLocalTime()
                       .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        else
            text = notAvailable();
    } else if (code == CodeVersion) {
        text = record.items.isEmpty() ? QString() : record.items.first().versionText;
        if (text.isEmpty())
            text = notAvailable();
    } else if (!record.items.isEmpty()) {
        text = QString::number(record.items.first().value);
    }
    setStyleSheetIfChanged(label, colourStyle(record.state));
    label->setText(text);
}

void ListWindow::fillEquipmentGrid(int column, int row, int indent, int code,
                                   const TQueryResponses& parameters)
{
    auto* grid = static_cast<QGridLayout*>(ui->scrollAreaWidgetContents->layout());
    QLabel* anchor = labelAt(grid, row, column + 1);

    const auto found = parameters.find(code);
    const bool shown =
        found != parameters.end() && found->second.present && !found->second.items.isEmpty() &&
        !(found->second.items.size() == 1 && found->second.items.first().text.isEmpty());
    int count = 0;
    if (shown) {
        const sResponse& record = found->second;
        count = record.items.size();
        for (int i = 0; i < count; ++i) {
            const sResponseItem& item = record.items.at(i);
            const int r = row + 1 + i;
            // Plain text: the names are the station's, and a label would
            // render one that looks like markup as rich text.
            QLabel* name = labelAt(grid, r, column);
            if (!name) {
                name = new QLabel(ui->scrollAreaWidgetContents);
                name->setIndent(indent);
                name->setTextFormat(Qt::PlainText);
                grid->addWidget(name, r, column, 1, 1);
            }
            QLabel* value = labelAt(grid, r, column + 1);
            if (!value) {
                value = new QLabel(ui->scrollAreaWidgetContents);
                value->setIndent(indent);
                value->setTextFormat(Qt::PlainText);
                grid->addWidget(value, r, column + 1, 1, 1);
            }

            name->setText(item.text.length() > ItemNameLength
                              ? item.text.left(ItemNameCut) + QLatin1String("...")
                              : item.text);
            name->setToolTip(plainToolTip(item.text));

            // A negative value has no text and no state of its own: normal.
            int state = AlarmNormal;
            const QString text = multiItemStateText(code, item.value, state);
            if (state == AlarmActive && record.state == AlarmConfirmed)
                state = AlarmConfirmed;
            setStyleSheetIfChanged(value, colourStyle(state));
            value->setText(text);
        }
        if (anchor)
            anchor->setText(QString());
    } else if (anchor) {
        setStyleSheetIfChanged(anchor, colourStyle(AlarmNormal));
        anchor->setText(notAvailable());
        anchor->setToolTip(notAvailable());
    }

    // Rows beyond the list: the grid keeps its row count, so walk down to the
    // first row after the list; the other list's columns stay as they are.
    const int first = row + 1 + count;
    for (int r = grid->rowCount() - 1; r >= first; --r) {
        for (const int c : {column + 1, column}) {
            QLayoutItem* item = grid->itemAtPosition(r, c);
            if (!item)
                continue;
            grid->removeItem(item);
            delete item->widget();
            delete item;
        }
    }
}

void ListWindow::selectEventRow(const QItemSelection&, const QItemSelection&)
{
    QStandardItemModel* model = eventModel();
    const QModelIndexList rows = ui->eventTableView->selectionModel()->selectedRows(0);
    if (rows.size() == 1) {
        const int row = rows.first().row();
        ui->refreshButton->setEnabled(false);
        QStandardItem* name = model->item(row, 0);
        const QString title = tr("#EQUIPMENT_%1_%2#")
                                  .arg(model->index(row, 0).data().toString(),
                                       model->index(row, 1).data().toString());
        const int stateId = name ? name->data(StateIdRole).toInt() : 0;
        if (stateId != 0) {
            ui->compGroupBox->setTitle(title);
            databaseGate.enqueue(new LoadEquipmentData(this, db, stateId, true, ++panelFill));
        } else {
            const QVariant code = name ? name->data(ParameterCodeRole) : QVariant();
            if (code.isValid()) {
                ui->compGroupBox->setTitle(title);
                sResponse record;
                record.present = true;
                record.state = AlarmActive;
                sResponseItem item;
                item.value = name->data(ParameterValueRole).toInt();
                record.items.append(item);
                TQueryResponses parameters;
                parameters[code.toInt()] = record;
                updateEquipmentPanel(true, parameters);
            } else {
                updateEquipmentPanel(false, TQueryResponses());
            }
        }
    }
    ui->confirmEventButton->setEnabled(hasConfirmableSelection(model, rows));
}

QString multiItemStateText(int code, int value, int& state)
{
    if (value < 0)
        return QString();
    if (code == CodeVolumes) {
        switch (value) {
        case 0:
            state = AlarmActive;
            return QCoreApplication::translate("ListWindow", "#VS_UNKNOWN#");
        case 1:
            state = AlarmNormal;
            return QCoreApplication::translate("ListWindow", "#VS_OK#");
        case 2:
            state = AlarmNormal;
            return QCoreApplication::translate("ListWindow", "#VS_NOTFOUND#");
        case 3:
            state = AlarmActive;
            return QCoreApplication::translate("ListWindow", "#VS_ERROR#");
        default:
            state = AlarmActive;
            return QString();
        }
    }
    if (code == CodeCameras) {
        switch (value) {
        case 0:
            state = AlarmNormal;
            return TConnection::tr("#CAMERA_NOERROR#");
        case 1:
            state = AlarmActive;
            return QCoreApplication::translate("ListWindow", "#CS_ERROR#");
        case 2:
            state = AlarmActive;
            return QCoreApplication::translate("ListWindow", "#CS_NO_SIGNAL#");
        default:
            state = AlarmActive;
            return QString();
        }
    }
    return QString();
}

int latestItemIndex(const TQueryResponses& parameters)
{
    const auto found = parameters.find(30);
    if (found == parameters.end())
        return 0;
    int latest = 0;
    qint32 latestValue = 0;
    const QVector<sResponseItem>& items = found->second.items;
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i).value > latestValue) {
            latestValue = items.at(i).value;
            latest = i;
        }
    }
    return latest;
}

bool hasConfirmableSelection(QStandardItemModel* model, QModelIndexList rows)
{
    for (const QModelIndex& index : rows) {
        const QStandardItem* name = model->item(index.row(), 0);
        if (!name)
            continue;
        const QVariant processed = name->data(ProcessedRole);
        if (name->data(ComputerIdRole).toInt() > 0 && processed.isValid() && processed.toInt() == 0)
            return true;
    }
    return false;
}

void copyQueryResponses(TQueryResponses& target, TQueryResponses source)
{
    target.clear();
    for (const auto& entry : source)
        target[entry.first] = entry.second;
}
