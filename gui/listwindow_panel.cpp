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
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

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

// A caption as the form has it, on one line.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The width of `text` broken between words into two lines as evenly as its
// words allow (one line for a single word).
int twoLineWidth(const QString& text, const QFontMetrics& metrics)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int best = metrics.horizontalAdvance(words.join(QLatin1Char(' ')));
    for (int i = 1; i < words.size(); ++i)
        best = std::min(best,
                        std::max(metrics.horizontalAdvance(words.mid(0, i).join(QLatin1Char(' '))),
                                 metrics.horizontalAdvance(words.mid(i).join(QLatin1Char(' ')))));
    return best;
}

// `text` on one line when it is no wider than `width`, else broken between
// words into the two lines that are most even.
QString wrapAtWords(const QString& text, const QFontMetrics& metrics, int width)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2 || metrics.horizontalAdvance(text) <= width)
        return text;
    int bestAt = 1;
    int best = INT_MAX;
    for (int i = 1; i < words.size(); ++i) {
        const int wider =
            std::max(metrics.horizontalAdvance(words.mid(0, i).join(QLatin1Char(' '))),
                     metrics.horizontalAdvance(words.mid(i).join(QLatin1Char(' '))));
        if (wider < best) {
            best = wider;
            bestAt = i;
        }
    }
    return words.mid(0, bestAt).join(QLatin1Char(' ')) + QLatin1Char('\n') +
           words.mid(bestAt).join(QLatin1Char(' '));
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

int ListWindow::fitEquipmentPanel(bool wrapCaptions)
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
    // The captions of columns 0 and 2 on one line each, as the form has them,
    // until the room below says otherwise.
    const std::array<std::vector<QLabel*>, 2> captions = {
        std::vector<QLabel*>{ui->label_3, ui->label_5, ui->label_4, ui->label_8, ui->label_7,
                             ui->label_9},
        std::vector<QLabel*>{ui->label_13, ui->label_12, ui->label_14, ui->label_16, ui->label_17,
                             ui->label_21, ui->label_2}};
    // The statistics' captions, on one line each as well.
    const std::vector<QLabel*> statsCaptions = {ui->label,    ui->label_6,  ui->label_18,
                                                ui->label_20, ui->label_19, ui->label_15};
    for (const std::vector<QLabel*>& column : captions)
        for (QLabel* label : column)
            label->setText(oneLine(label->text()));
    for (QLabel* label : statsCaptions)
        label->setText(oneLine(label->text()));
    const auto activate = [this, grid] {
        grid->activate();
        // The log's and the statistics' own layouts give their minimum (the
        // statistics' also their maximum) for the texts they have now.
        ui->eventsGroupBox->layout()->activate();
        ui->statsGroupBox->layout()->activate();
        if (QLayout* window = layout())
            window->activate();
    };
    activate();

    // What the grid needs, with room for the vertical scroll bar that a long
    // list of cameras brings. The event log keeps a third of the room, its
    // controls, and its columns with the messages' header whole; its messages
    // are elided there, and their tool tips carry them whole.
    QScrollArea* area = ui->scrollArea;
    const int chrome = 2 * area->frameWidth() + area->verticalScrollBar()->sizeHint().width() +
                       (ui->compGroupBox->width() - area->width());
    int panelNeeds = ui->scrollAreaWidgetContents->sizeHint().width() + chrome;
    // The statistics keep their own width (the splitter may have given them
    // more, or less than their captions now need); the rest goes to the
    // panel and the log.
    QList<int> sizes;
    int total = 0;
    int room = 0;
    QTableView* log = ui->eventTableView;
    const auto share = [&] {
        const QList<int> outer = ui->SplitterStatsEquipment->sizes();
        const int statsWidth = ui->statsGroupBox->sizeHint().width();
        statsFittedWidth = statsWidth;
        if (outer.size() == 2 && outer[0] != statsWidth) {
            ui->SplitterStatsEquipment->setSizes({statsWidth, outer[1] + outer[0] - statsWidth});
            activate();
        }
        sizes = ui->SplitterEquipmentLog->sizes();
        total = sizes.value(0) + sizes.value(1);
        const int logKeeps = std::max({total / 3, ui->eventsGroupBox->minimumSizeHint().width(),
                                       eventLogNeeds(log) + 2 * log->frameWidth() +
                                           log->verticalScrollBar()->sizeHint().width() +
                                           (ui->eventsGroupBox->width() - log->width())});
        room = std::max(0, total - logKeeps);
    };
    share();
    if (sizes.size() != 2)
        return 0;
    if (sizes[0] >= panelNeeds && sizes[0] <= room)
        return 0;

    // Short of room, the captions take two lines where they must, between
    // words, the wider column first and only as narrow as the room asks, so
    // that no fixed text is cut off. A column is no narrower than its list's
    // item names.
    if (wrapCaptions && panelNeeds > room) {
        int lacking = panelNeeds - room;
        std::array<int, 2> width = {0, 0};    // the column's widest caption, on one line
        std::array<int, 2> twoLines = {0, 0}; // its widest caption on two lines at best
        std::array<int, 2> items = {0, 0};    // its widest item name
        for (size_t k = 0; k < 2; ++k) {
            for (QLabel* label : captions[k]) {
                width[k] = std::max(width[k], label->sizeHint().width());
                twoLines[k] =
                    std::max(twoLines[k], twoLineWidth(label->text(), label->fontMetrics()));
            }
            const int column = int(2 * k);
            for (int r = 0; r < grid->rowCount(); ++r) {
                QLayoutItem* item = grid->itemAtPosition(r, column);
                auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
                if (label &&
                    std::find(captions[k].begin(), captions[k].end(), label) == captions[k].end())
                    items[k] = std::max(items[k], label->sizeHint().width());
            }
        }
        const size_t first = width[0] - twoLines[0] >= width[1] - twoLines[1] ? 0 : 1;
        for (const size_t k : {first, 1 - first}) {
            const int before = std::max(width[k], items[k]);
            const int target = std::max({twoLines[k], items[k], before - lacking});
            if (lacking <= 0 || target >= before)
                continue;
            int reached = 0;
            for (QLabel* label : captions[k]) {
                label->setText(wrapAtWords(label->text(), label->fontMetrics(), target));
                reached = std::max(reached, label->sizeHint().width());
            }
            lacking -= before - std::max(reached, items[k]);
        }
        activate();
        panelNeeds = ui->scrollAreaWidgetContents->sizeHint().width() + chrome;
    }
    // Still short, the statistics' captions take two lines as well, all of
    // them no wider than the widest of them needs then, and leave the room
    // that they save to the panel.
    if (wrapCaptions && panelNeeds > room) {
        int target = 0;
        for (QLabel* label : statsCaptions)
            target = std::max(target, twoLineWidth(label->text(), label->fontMetrics()));
        for (QLabel* label : statsCaptions)
            label->setText(wrapAtWords(label->text(), label->fontMetrics(), target));
        activate();
        share();
    }
    // The panel takes what its grid needs, or more when it has it already;
    // it gives up only what the log needs, and all of that when even the
    // wrapped grid needs more.
    const int panel = panelNeeds <= room ? std::max(panelNeeds, std::min(sizes[0], room)) : room;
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
