// The station table: its columns and colours, how one row is painted, the
// delegate that keeps the colours in a selected row, what selecting a row
// does, and the row's context menu.

#include "gui/listwindow.h"

#include "connection/responsecodes.h"
#include "connection/tconnection.h"
#include "gui/stationcolumn.h"
#include "gui/tableviewdelegate.h"
#include "ui_listwindow.h"
#include "util/softassert.h"

#include <QCursor>
#include <QDateTime>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QStandardItemModel>
#include <QTextDocument>

const std::array<StationColumn, StationColumnCount> stationColumns = {{
    {0, 90, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_DEVICE#")},
    {0, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_CONNECTION#")},
    {47, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_OC_CONNECTION#")},
    {4, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_PROC_LOAD#")},
    {6, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_PROC_TEMP#")},
    {8, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_PROC_COOLER_RPM#")},
    {10, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_CASE_TEMP#")},
    {12, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_CASE_COOLER_RPM#")},
    {16, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_VOL_STATE#")},
    {18, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_CAM_STATE#")},
    {22, 100, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_VIRT_MEM#")},
    {30, 120, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_LAST_ARCHIVE#")},
    {34, 150, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_LAST_OC_REBOOT#")},
    {36, 150, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_LAST_WIN_REBOOT#")},
    {49, 150, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_LAST_INSPECTION#")},
    {2, 60, true, QT_TRANSLATE_NOOP("ListWindow", "#HDR_OC_VERSION#")},
}};

const std::array<QColor, 3> stateColors = {{
    QColor(200, 200, 200, 255),
    QColor(255, 62, 26, 255),
    QColor(255, 171, 17, 255),
}};

const QColor stationCellBackground(41, 41, 41);
const QColor unmonitoredCellBackground(56, 56, 56);

const QColor& stateColor(int state)
{
    // A state outside 0 to 2 can only come from stored data of another
    // version; show it as normal rather than read past the table.
    QV_ASSERT(state >= 0 && state < int(stateColors.size()), return stateColors[0]);
    return stateColors[size_t(state)];
}

namespace {

// The station table's data role that holds a row's index into the window's
// lists of connections and pending buffers.
constexpr int StationIndexRole = Qt::UserRole + 1;

// Station names longer than this are cut in the equipment panel's title.
constexpr int TitleNameLength = 30;
constexpr int TitleNameCut = 27;

void paintCell(QStandardItem* item, const QString& text, const QColor& foreground,
               const QColor& background)
{
    // QStandardItem ignores values that do not change, so repainting an
    // unchanged row costs no view updates.
    item->setText(text);
    item->setForeground(foreground);
    item->setBackground(background);
}

// The texts that a cell of the column takes from a fixed set, in the
// language shown: the column is wide enough for each of them. The station's
// name and its software version are free texts, shown whole in their tool
// tips; the dates have one form.
QStringList fixedCellTexts(int column)
{
    QStringList texts{ListWindow::tr("#N/A#")};
    const int code = stationColumns[size_t(column)].code;
    if (column == 0 || code == CodeVersion)
        return texts;
    if (column == 1) {
        texts << TConnection::tr("#CONNECTIONSTATUS_CONNECTED#")
              << TConnection::tr("#CONNECTIONSTATUS_DISCONNECTED#");
    } else if (isDateTimeCode(code)) {
        texts << QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58))
                     .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    } else {
        sResponse parameter;
        for (int state : {AlarmNormal, AlarmActive}) {
            parameter.state = state;
            texts << TConnection::tr(parameter.valueText(code).toUtf8().constData());
        }
    }
    return texts;
}

} // namespace

int cellTextWidth(QTableView* view, const QString& text)
{
    // The table's own font as the style sheet sets it, and the delegate's
    // margins on both sides.
    view->ensurePolished();
    return QFontMetrics(view->font()).horizontalAdvance(text) + 16;
}

QString shortStationName(const QString& name)
{
    return name.length() > TitleNameLength ? name.left(TitleNameCut) + QLatin1String("...") : name;
}

QString unbrokenName(const QString& name, const QFontMetrics& metrics, int maxWidth)
{
    QString shown = name;
    if (metrics.horizontalAdvance(shown) > maxWidth)
        shown = metrics.elidedText(shown, Qt::ElideMiddle, maxWidth);
    // Blanks that do not break; the other characters after which a line may
    // break (hyphens and dashes, a slash, the ellipsis of the cut) are
    // joined to the next one.
    static const QString breaksAfter = QStringLiteral("-/\u2010\u2013\u2014\u2026");
    QString out;
    out.reserve(shown.size() * 2);
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        out += c == QLatin1Char(' ') ? QChar(QChar::Nbsp) : c;
        if (breaksAfter.contains(c) && i + 1 < shown.size())
            out += QChar(0x2060); // word joiner
    }
    return out;
}

QString plainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

QStandardItem* ensureItem(QStandardItemModel* model, int row, int column)
{
    if (QStandardItem* item = model->item(row, column))
        return item;
    QStandardItem* item;
    if (column == 1)
        item = new ListWindow::EventDateTimeItem;
    else if (column == 3)
        item = new ListWindow::EventProcessedItem;
    else
        item = new QStandardItem;
    model->setItem(row, column, item);
    return item;
}

void ListWindow::updateStationRow(int row, bool monitored, bool connected,
                                  const TQueryResponses& parameters)
{
    QStandardItemModel* model = stationModel();
    const QString notAvailable = tr("#N/A#");
    int overall = connected ? 0 : 1;
    for (int c = FirstParameterColumn; c < StationColumnCount; ++c) {
        QStandardItem* item = ensureItem(model, row, c);
        const auto found = parameters.find(stationColumns[size_t(c)].code);
        if (connected && found != parameters.end() && found->second.present) {
            const sResponse& parameter = found->second;
            const QString text = TConnection::tr(parameter.text().toUtf8().constData());
            paintCell(item, text, stateColor(parameter.state), stationCellBackground);
            // The version is the station's own text, whole in the tool tip.
            if (stationColumns[size_t(c)].code == CodeVersion)
                item->setToolTip(plainToolTip(text));
            if (parameter.state == AlarmActive)
                overall = AlarmActive;
            else if (parameter.state == AlarmConfirmed && overall != AlarmActive)
                overall = AlarmConfirmed;
        } else {
            paintCell(item, notAvailable, stateColors[0],
                      monitored ? stationCellBackground : unmonitoredCellBackground);
            item->setToolTip(QString());
        }
    }

    QStandardItem* connection = ensureItem(model, row, 1);
    QStandardItem* name = ensureItem(model, row, 0);
    if (monitored) {
        if (connected)
            paintCell(connection, TConnection::tr("#CONNECTIONSTATUS_CONNECTED#"), stateColors[0],
                      stationCellBackground);
        else
            paintCell(connection, TConnection::tr("#CONNECTIONSTATUS_DISCONNECTED#"),
                      stateColors[1], stationCellBackground);
        name->setForeground(stateColor(overall));
        name->setBackground(stationCellBackground);
    } else {
        paintCell(connection, notAvailable, stateColors[0], unmonitoredCellBackground);
        name->setForeground(stateColors[0]);
        name->setBackground(unmonitoredCellBackground);
    }
}

void ListWindow::fillStationRow(int index, TConnection* connection)
{
    const int row = connection->id();
    updateStationRow(row, connection->isMonitored(), connection->isConnected(true),
                     connection->parameters());
    QStandardItem* name = ensureItem(stationModel(), row, 0);
    name->setText(connection->name());
    // A long name is cut in its column; the tool tip shows it whole.
    name->setToolTip(plainToolTip(connection->name()));
    name->setData(index, StationIndexRole);
}

void ListWindow::labelStationColumns()
{
    QStandardItemModel* model = stationModel();
    QHeaderView* header = ui->tableView->horizontalHeader();
    // The style sheet gives the header its font when it is polished; measure
    // with that font even before the window was shown.
    header->ensurePolished();
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < StationColumnCount; ++c) {
        const StationColumn& column = stationColumns[size_t(c)];
        const bool firstLabelling = model->horizontalHeaderItem(c) == nullptr;
        const QString text = tr(column.headerKey);
        model->setHorizontalHeaderItem(c, new QStandardItem(text));
        int width = qMax(column.defaultWidth, metrics.horizontalAdvance(text) + 20);
        for (const QString& cell : fixedCellTexts(c))
            width = qMax(width, cellTextWidth(ui->tableView, cell));
        setFittingColumnWidth(ui->tableView, c, width);
        if (firstLabelling && !column.visible)
            ui->tableView->setColumnHidden(c, true);
    }
}

void ListWindow::setFittingColumnWidth(QTableView* view, int column, int width)
{
    QHeaderView* header = view->horizontalHeader();
    // Zero for a hidden section: it is fitted when it is shown again.
    view->setColumnWidth(column, qMax(width, header->sectionSizeHint(column)));
}

void ListWindow::selectRow(const QItemSelection&, const QItemSelection&)
{
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows(0);
    if (rows.size() == 1) {
        const int row = rows.first().row();
        const int index = stationIndexOfRow(row);
        if (index < 0)
            return;
        TConnection* connection = connections[size_t(index)];

        const QString name = stationModel()->data(stationModel()->index(row, 0)).toString();
        ui->compGroupBox->setToolTip(plainToolTip(name));
        const QString time = connection->fullRequestOnAlarm ? connection->lastPollTimeText()
                                                            : connection->lastResponseTimeText();
        if (time.isEmpty())
            ui->compGroupBox->setTitle(tr("#EQUIPMENT_%1#").arg(shortStationName(name)));
        else
            ui->compGroupBox->setTitle(tr("#EQUIPMENT_%1_%2#").arg(shortStationName(name), time));

        const bool loggedIn = connection->isConnected(true);
        ui->refreshButton->setEnabled(connection->isMonitored() && loggedIn &&
                                      !connection->isBusy());
        ui->actionConfigComp->setEnabled(true);
        ui->actionDelComp->setEnabled(true);
        ui->actionConfirmComp->setEnabled(connection->isMonitored() &&
                                          connection->overallState(false) == AlarmActive);

        if (!loggedIn)
            updateEquipmentPanel(false, TQueryResponses());
        else if (connection->lastPollTimeText().isEmpty())
            updateEquipmentPanel(connection->isMonitored(), TQueryResponses());
        else
            updateEquipmentPanel(connection->isMonitored(), connection->parameters());

        reloadEventLog(connection->computerId(), false);
    } else {
        ui->actionConfigComp->setEnabled(false);
        ui->actionConfirmComp->setEnabled(false);
        ui->actionDelComp->setEnabled(false);
        updateEquipmentPanel(false, TQueryResponses());
    }
    ui->eventTableView->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void ListWindow::on_tableView_customContextMenuRequested(const QPoint&)
{
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows(0);
    if (rows.size() != 1)
        return;
    const int row = rows.first().row();
    const int index = stationIndexOfRow(row);
    if (index < 0)
        return;
    TConnection* connection = connections[size_t(index)];

    QMenu menu(this);
    menu.addAction(ui->actionConfigComp);
    if (connection->isMonitored() && connection->overallState(false) == AlarmActive &&
        connection->isConnected(true))
        menu.addAction(ui->actionConfirmComp);
    menu.addAction(ui->actionDelComp);
    // The delete action takes the row from here while the menu runs; a menu
    // closed without it, or used for another action, leaves no row behind
    // for the menu bar's Remove.
    contextMenuRow = row;
    menu.exec(QCursor::pos());
    contextMenuRow = -1;
}

void ListWindow::tableClicked(const QModelIndex&) {}

tableViewDelegate::tableViewDelegate(QObject* parent)
    : QItemDelegate(parent)
{
}

tableViewDelegate::~tableViewDelegate() = default;

void tableViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    QStyleOptionViewItem copy(option);
    const QColor foreground = index.data(Qt::ForegroundRole).value<QBrush>().color();
    if (index.data(Qt::ForegroundRole).isValid() && foreground.isValid() &&
        foreground != option.palette.color(QPalette::WindowText))
        copy.palette.setBrush(QPalette::HighlightedText, QBrush(foreground));
    QItemDelegate::paint(painter, copy, index);
}
