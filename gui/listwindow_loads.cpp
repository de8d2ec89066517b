// Background loads of the event log page and of stored snapshots on the
// database gate, the statistics labels and the ordering of the station rows.

#include "gui/listwindow.h"

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "gui/loadequipmentdata.h"
#include "gui/loadlogdata.h"
#include "gui/stationrowhold.h"
#include "ui_listwindow.h"

#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QStandardItemModel>

#include <algorithm>
#include <array>

namespace {

// The station table's data role that holds a row's index into the window's
// lists of connections and pending buffers.
constexpr int StationIndexRole = Qt::UserRole + 1;

// One row of the station table as the row order sees it.
struct OrderedRow
{
    int logical; // the model row
    int visual;  // where it shows now
};

// Positions (into `rows`) of a longest run of rows whose current visual
// indices grow along `rows`: those rows are already in the right order
// relative to each other and need not move. Patience sorting, O(n log n).
std::vector<bool> rowsInPlace(const std::vector<OrderedRow>& rows)
{
    const size_t n = rows.size();
    std::vector<int> tailVisual; // smallest last visual index of a run of each length
    std::vector<int> tailAt;     // the position of that last element
    std::vector<int> previous(n, -1);
    for (size_t k = 0; k < n; ++k) {
        const int v = rows[k].visual;
        const size_t length =
            size_t(std::lower_bound(tailVisual.begin(), tailVisual.end(), v) - tailVisual.begin());
        previous[k] = length > 0 ? tailAt[length - 1] : -1;
        if (length == tailVisual.size()) {
            tailVisual.push_back(v);
            tailAt.push_back(int(k));
        } else {
            tailVisual[length] = v;
            tailAt[length] = int(k);
        }
    }
    std::vector<bool> inPlace(n, false);
    for (int k = tailAt.empty() ? -1 : tailAt.back(); k >= 0; k = previous[size_t(k)])
        inPlace[size_t(k)] = true;
    return inPlace;
}

} // namespace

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
    std::vector<sEventRecord> records;
    db->loadEventLog(&records, includeProcessed, computerId);
    owner->setLogData(records);
}

LoadEquipmentData::LoadEquipmentData(ListWindow* owner, TDBConnection* db, int stateId,
                                     bool enabled, quint64 fill)
    : owner(owner)
    , db(db)
    , stateId(stateId)
    , enabled(enabled)
    , fill(fill)
{
}

LoadEquipmentData::~LoadEquipmentData() = default;

void LoadEquipmentData::execute()
{
    TQueryResponses parameters;
    db->loadStateParameters(stateId, &parameters);
    owner->setEquipmentData(parameters, enabled, fill);
}

void ListWindow::setLogData(const std::vector<sEventRecord>& records)
{
    {
        std::lock_guard<std::mutex> lock(logMutex);
        loadedLog = records;
    }
    emit signalLoadLogData();
}

void ListWindow::loadLogDataGui()
{
    std::vector<sEventRecord> records;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        records = loadedLog;
    }
    QStandardItemModel* model = eventModel();
    for (size_t i = 0; i < records.size(); ++i)
        insertEventRow(int(i), records[i]);
    // The page replaces whatever an earlier, longer page of the same reload
    // left below it: the table shows this result and nothing of another.
    const int count = int(records.size());
    if (model->rowCount() > count)
        model->removeRows(count, model->rowCount() - count);

    // Events shown since the reload that the page was read too early to
    // hold go back on top, oldest first, as they were added. One kept
    // without an id is known by its contents once it is stored.
    auto onPage = [&records](const sEventRecord& live) {
        return std::any_of(records.begin(), records.end(), [&live](const sEventRecord& r) {
            if (live.event_id != 0)
                return r.event_id == live.event_id;
            return r.event_type_id == live.event_type_id && r.comp_id == live.comp_id &&
                   r.event_param_fn == live.event_param_fn && r.event_date == live.event_date;
        });
    };
    for (const sEventRecord& live : liveSinceReload) {
        // A filter changed since the event was shown may leave it out.
        if ((lastEventLogComputerId != 0 && live.comp_id != lastEventLogComputerId) ||
            !FilterDialog::currentFilter().accepts(live) || onPage(live))
            continue;
        if (model->rowCount() >= maxEventRows && model->rowCount() > 0)
            model->removeRow(model->rowCount() - 1);
        insertEventRow(-1, live);
    }
}

void ListWindow::setEquipmentData(const TQueryResponses& parameters, bool enabled, quint64 fill)
{
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        loadedSnapshot = parameters;
        loadedSnapshotFill = fill;
    }
    emit signalEquipmentData(enabled);
}

void ListWindow::loadEquipmentDataGui(bool enabled)
{
    TQueryResponses parameters;
    quint64 fill;
    {
        std::lock_guard<std::mutex> lock(snapshotMutex);
        parameters = loadedSnapshot;
        fill = loadedSnapshotFill;
    }
    // The panel was filled since this load was queued (another event, a
    // station row, a live answer): the snapshot would paint over it.
    if (fill != panelFill)
        return;
    updateEquipmentPanel(enabled, parameters);
}

void ListWindow::OnlineStatsTimerTick()
{
    updateOnlineStats();
}

void ListWindow::updateOnlineStats()
{
    int notMonitored = 0;
    int notConnected = 0;
    int normal = 0;
    int alarmed = 0;
    int confirmed = 0;
    int stations = 0;
    for (const TConnection* connection : connections) {
        if (!isSavedStation(connection))
            continue;
        ++stations;
        if (!connection->isMonitored()) {
            ++notMonitored;
        } else if (!connection->isConnected(true)) {
            ++notConnected;
        } else {
            switch (connection->overallState(true)) {
            case AlarmNormal:
                ++normal;
                break;
            case AlarmActive:
                ++alarmed;
                break;
            case AlarmConfirmed:
                ++confirmed;
                break;
            default:
                break;
            }
        }
    }
    ui->statsAllCompsLbl->setText(QString::number(stations));
    ui->statsNotConfigLbl->setText(QString::number(notMonitored));
    ui->statsNotConnectedLbl->setText(QString::number(notConnected));
    ui->statsCompsOkLbl->setText(QString::number(normal));
    ui->statsCompsAlarmLbl->setText(QString::number(alarmed));
    ui->statsConfirmedLbl->setText(QString::number(confirmed));
    keepStatisticsFitted();
}

void ListWindow::keepStatisticsFitted()
{
    // A count with more digits than the statistics were fitted for widens
    // them, and the splitter takes that from the panel and the log: they
    // are fitted again, once for each such growth.
    if (shownOnce && statsFittedWidth > 0 &&
        ui->statsGroupBox->sizeHint().width() > statsFittedWidth)
        fitEquipmentPanel();
}

void ListWindow::timerEvent(QTimerEvent*)
{
    // The rows keep their places while the operator aims at one; the alarm
    // flags wait for the next tick.
    if (rowHold->holds())
        return;
    QStandardItemModel* model = stationModel();
    QHeaderView* header = ui->tableView->verticalHeader();
    const int rowCount = std::min(model->rowCount(), header->count());

    // Groups in their order: newly alarmed, alarmed or unreachable,
    // confirmed, normal, not monitored; then the rows that take no part.
    // Each keeps the rows in their current visual order.
    std::array<std::vector<OrderedRow>, 6> groups;
    for (int visual = 0; visual < rowCount; ++visual) {
        const int logical = header->logicalIndex(visual);
        const QStandardItem* name = model->item(logical, 0);
        const QVariant indexData = name ? name->data(StationIndexRole) : QVariant();
        const int index = indexData.isValid() ? indexData.toInt() : -1;
        if (index < 0 || size_t(index) >= connections.size()) {
            groups[5].push_back({logical, visual});
            continue;
        }
        TConnection* connection = connections[size_t(index)];
        // Read and cleared in one step: the parse thread sets it.
        const bool raised = connection->alarmRaised.exchange(false);
        size_t group;
        if (!connection->isMonitored()) {
            group = 4;
        } else {
            switch (connection->overallState(true)) {
            case AlarmActive:
                group = raised ? 0 : 1;
                break;
            case AlarmConfirmed:
                group = 2;
                break;
            default:
                group = 3;
                break;
            }
        }
        groups[group].push_back({logical, visual});
    }

    std::vector<OrderedRow> order;
    order.reserve(size_t(rowCount));
    for (const std::vector<OrderedRow>& group : groups)
        order.insert(order.end(), group.begin(), group.end());

    bool inOrder = true;
    for (size_t k = 0; k < order.size() && inOrder; ++k)
        inOrder = order[k].visual == int(k);
    if (inOrder)
        return;

    // The same visual result as moving every row to its place in turn, with
    // the fewest moves: the longest run of rows already in the right relative
    // order stays, every other row moves once, right behind the row that
    // precedes it in the new order (which is already where it belongs
    // relative to the rows placed so far). The view hears of the moves once.
    const std::vector<bool> inPlace = rowsInPlace(order);
    {
        const QSignalBlocker blocker(header);
        for (size_t k = 0; k < order.size(); ++k) {
            if (inPlace[k])
                continue;
            const int from = header->visualIndex(order[k].logical);
            int to = 0;
            if (k > 0) {
                const int after = header->visualIndex(order[k - 1].logical);
                to = from > after ? after + 1 : after;
            }
            if (from != to)
                header->moveSection(from, to);
        }
    }
    ui->tableView->viewport()->update();
}
