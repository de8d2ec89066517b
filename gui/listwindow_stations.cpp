// Station wiring and live updates (the configuration load, the signals of
// every station, the hand-over from the parse thread to the GUI thread) and
// the station actions of the menus and the equipment panel.
//
// Three numbers name a station: its connection's id, which is its row in the
// station table; its index in `connections` and `pendingBuffers` (the two
// lists are parallel), kept in role 257 of the row's name cell; and its
// database key. A deletion moves the last station into the freed index and
// renumbers the rows below the deleted one, so id and index may differ.
//
// The slots that run on the parse thread touch no widget: they write events
// through the database, put what the GUI thread is to show into the
// station's pending buffer and emit a queued signal of the window. Lookups of
// the lists from that thread take stationListMutex; the GUI thread changes
// the lists and the ids under it.

#include "gui/listwindow.h"

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"
#include "gui/filterdialog.h"
#include "gui/logging.h"
#include "gui/qmessageboxex.h"
#include "gui/stationcolumn.h"
#include "gui/stationpendingbuffer.h"
#include "ui_listwindow.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QThread>

#include <algorithm>
#include <stdexcept>

namespace {

// The station table's data role that holds a row's index into the window's
// lists of connections and pending buffers.
constexpr int StationIndexRole = Qt::UserRole + 1;

// The product's version as the program holds it; shown with dots.
const QString productVersion = QStringLiteral("1, 1, 0, 7129");

const QString titleTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// Runs a slot's body; a station that is gone ("Computer not found.") or any
// other standard exception ends the slot without effect, so that nothing
// reaches the event loop or the parse gate.
template <typename Body>
void guarded(Body&& body)
{
    try {
        body();
    } catch (const std::exception&) {
    }
}

} // namespace

void hookConnection(TConnection* connection, ListWindow* window)
{
    // The direct signals are emitted while the connection is alive (its
    // destructor waits for a parse command of it that is running); the
    // queued ones may arrive after it was deleted, hence the guarded pointer.
    const QPointer<TConnection> station(connection);
    // Direct, on the GUI thread, while the login's connection is still the
    // current one and before the parse thread takes the answers that follow
    // the login: the connection is logged before anything they bring.
    QObject::connect(
        connection, &TConnection::connected, window,
        [window, connection](int, int overallState, const QDateTime& since) {
            window->stationEstablished(connection, overallState, since);
        },
        Qt::DirectConnection);
    QObject::connect(
        connection, &TConnection::disconnected, window,
        [window, connection](int) { window->stationClosed(connection); }, Qt::DirectConnection);
    QObject::connect(
        connection, &TConnection::authorizationfail, window,
        [window, station](int) {
            if (station)
                window->stationAuthorizationFailure(station);
        },
        Qt::QueuedConnection);
    QObject::connect(
        connection, &TConnection::readyResponse, window,
        [window, connection](int, fnresponse code, const sResponse& response) {
            guarded([&] {
                int id = -1;
                if (StationPendingBuffer* buffer = window->pendingBufferOf(connection, &id))
                    window->stationResponse(buffer, id, code, response);
            });
        },
        Qt::DirectConnection);
    QObject::connect(
        connection, &TConnection::readyBatchResponse, window,
        [window, connection](int, const TQueryResponses& params, bool success,
                             TResponseSet fullRequestCodes) {
            guarded([&] {
                int id = -1;
                if (StationPendingBuffer* buffer = window->pendingBufferOf(connection, &id))
                    window->stationBatchResponse(buffer, id, params, success, fullRequestCodes);
            });
        },
        Qt::DirectConnection);
    QObject::connect(
        connection, &TConnection::readyErrorLogEntry, window,
        [window, connection](int, int computerId, const sResponse& entry, uint nextHistoryTime) {
            guarded([&] {
                int id = -1;
                if (StationPendingBuffer* buffer = window->pendingBufferOf(connection, &id))
                    window->stationErrorLogEntry(buffer, id, computerId, entry, nextHistoryTime);
            });
        },
        Qt::DirectConnection);
    // Queued when reported on the parse thread; the box is opened later, from
    // the event loop, either way.
    QObject::connect(
        connection, &TConnection::error, window,
        [window, station](const QString& text) { window->queueErrorBox(station, text); },
        Qt::AutoConnection);
    QObject::connect(connection, &TConnection::timerProgress, window,
                     qOverload<int>(&ListWindow::connectionTimerProgress), Qt::QueuedConnection);
}

bool ListWindow::isSavedStation(const TConnection* connection)
{
    return connection->computerId() != 0;
}

StationPendingBuffer* ListWindow::pendingBufferById(int id)
{
    std::lock_guard<std::mutex> lock(stationListMutex);
    for (StationPendingBuffer* buffer : pendingBuffers) {
        if (buffer->connection && buffer->connection->id() == id &&
            isSavedStation(buffer->connection))
            return buffer;
    }
    throw std::invalid_argument("Computer not found.");
}

int ListWindow::currentStationId(const TConnection* connection)
{
    std::lock_guard<std::mutex> lock(stationListMutex);
    return connection->id();
}

StationPendingBuffer* ListWindow::pendingBufferOf(const TConnection* connection, int* id)
{
    std::lock_guard<std::mutex> lock(stationListMutex);
    if (!isSavedStation(connection))
        return nullptr;
    for (StationPendingBuffer* buffer : pendingBuffers) {
        if (buffer->connection == connection) {
            *id = connection->id();
            return buffer;
        }
    }
    return nullptr;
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
    // All rows at once: growing the model row by row makes the view's
    // header renumber its sections for every station.
    stationModel()->setRowCount(int(connections.size()));
    {
        std::lock_guard<std::mutex> lock(stationListMutex);
        pendingBuffers.reserve(connections.size());
        for (TConnection* connection : connections)
            pendingBuffers.push_back(new StationPendingBuffer(connection));
    }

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

    applyOldestEventDate(db->oldestEventDate());
}

// --- the slots, addressed by the station's id ------------------------------------

void ListWindow::connectionEstablished(int id, int overallState)
{
    guarded([&] {
        // No moment given: dated now.
        stationEstablished(pendingBufferById(id)->connection, overallState, QDateTime());
    });
}

void ListWindow::connectionClosed(int id)
{
    guarded([&] { stationClosed(pendingBufferById(id)->connection); });
}

void ListWindow::authorizationFailure(int id)
{
    guarded([&] { stationAuthorizationFailure(pendingBufferById(id)->connection); });
}

void ListWindow::connectionResponse(int id, fnresponse code, const sResponse& response)
{
    guarded([&] { stationResponse(pendingBufferById(id), id, code, response); });
}

void ListWindow::connectionBatchResponse(int id, const TQueryResponses& params, bool success,
                                         TResponseSet fullRequestCodes)
{
    guarded([&] {
        stationBatchResponse(pendingBufferById(id), id, params, success, fullRequestCodes);
    });
}

void ListWindow::connectionErrorLogEntry(int id, int computerId, const sResponse& entry,
                                         uint nextHistoryTime)
{
    guarded([&] {
        stationErrorLogEntry(pendingBufferById(id), id, computerId, entry, nextHistoryTime);
    });
}

void ListWindow::connectionResponseUI(int id)
{
    guarded([&] { showPendingResponses(pendingBufferById(id)); });
}

void ListWindow::connectionBatchResponseGui(int id, bool success, bool historyFlag)
{
    guarded([&] {
        StationPendingBuffer* buffer = pendingBufferById(id);
        TConnection* connection = buffer->connection;
        const int row = connection->id();
        const TQueryResponses params = connection->parameters();
        const bool monitored = connection->isMonitored();
        const bool loggedIn = connection->isConnected(true);
        if (!historyFlag)
            updateStationRow(row, monitored, loggedIn, params);

        // Every record of the poll goes to the view; only its own station and
        // date filters apply.
        showPendingEvents(buffer);

        if (success && !historyFlag && loggedIn && selectedStationRow() == row) {
            const QString name = shortStationName(ensureItem(stationModel(), row, 0)->text());
            const QString pollTime = connection->lastPollTimeText();
            ui->compGroupBox->setTitle(pollTime.isEmpty()
                                           ? tr("#EQUIPMENT_%1#").arg(name)
                                           : tr("#EQUIPMENT_%1_%2#").arg(name, pollTime));
            updateEquipmentPanel(true, params);
            ui->refreshButton->setEnabled(monitored && loggedIn && !connection->isBusy());
        }
        if (!historyFlag)
            connectionTimerProgress(0);
    });
}

// --- what the stations report, by connection -------------------------------------

void ListWindow::stationEstablished(TConnection* connection, int overallState,
                                    const QDateTime& since)
{
    guarded([&] {
        int id = -1;
        if (!pendingBufferOf(connection, &id))
            return;
        QStandardItem* status = ensureItem(stationModel(), id, 1);
        status->setText(TConnection::tr("#CONNECTIONSTATUS_CONNECTED#"));
        status->setForeground(stateColors[0]);
        ensureItem(stationModel(), id, 0)->setForeground(stateColor(overallState));
        // Dated when it began, before what its poll brings.
        logAndShowEvent(CONNECT, connection, 0, 0, since);
    });
}

void ListWindow::stationClosed(TConnection* connection)
{
    guarded([&] {
        if (QThread::currentThread() != thread()) {
            // A disconnect caused on the parse thread: the row and the view
            // change on the GUI thread, if the station still exists then.
            const QPointer<TConnection> station(connection);
            QMetaObject::invokeMethod(
                this,
                [this, station] {
                    if (station)
                        stationClosed(station);
                },
                Qt::QueuedConnection);
            return;
        }
        int id = -1;
        if (!pendingBufferOf(connection, &id))
            return;
        updateStationRow(id, connection->isMonitored(), false, connection->parameters());
        logAndShowEvent(DISCONNECT, connection, 0, 0);
    });
}

void ListWindow::stationAuthorizationFailure(TConnection* connection)
{
    guarded([&] {
        int id = -1;
        if (!pendingBufferOf(connection, &id))
            return;
        logAndShowEvent(AUTH_FAIL, connection, 0, 0);
    });
}

int ListWindow::logParameterEvent(int type, TConnection* connection, fnresponse code)
{
    int stateId = 0;
    // An answer outside the poll count happens when it arrives.
    const int eventId = db->logEvent(type, connection, code, &stateId, EventDating::Now);
    // A kept event is shown without an id until it is stored.
    if (eventId == TDBConnection::keptEventId)
        return 0;
    return eventId != 0 ? eventId : -1;
}

void ListWindow::stationResponse(StationPendingBuffer* buffer, int id, fnresponse code,
                                 const sResponse& response)
{
    TConnection* connection = buffer->connection;
    PendingResponse record;
    record.connection = connection;
    record.stationId = id;
    record.code = code;
    record.response = response;
    if (response.present) {
        record.eventType = response.state != AlarmNormal ? ALARM : RESET_ALARM;
        switch (response.state) {
        case AlarmActive:
            // An alarm that goes on (another camera lost beside the first)
            // is in the log already: only the cell and the panel change.
            if (response.previous == AlarmActive && !response.history) {
                record.refreshPanel = true;
                copyQueryResponses(record.params, connection->parameters());
                record.overallState = AlarmActive;
                break;
            }
            // A station that polls everything on an alarm writes the alarm
            // with the poll that it has just started.
            if (connection->fullRequestOnAlarm.load() && !response.history) {
                record.overallState = AlarmActive;
                break;
            }
            record.eventId = logParameterEvent(ALARM, connection, code);
            record.refreshPanel = true;
            copyQueryResponses(record.params, connection->parameters());
            record.overallState = AlarmActive;
            break;
        case AlarmNormal:
            if (response.previous != AlarmNormal || response.history)
                record.eventId = logParameterEvent(RESET_ALARM, connection, code);
            record.refreshPanel = true;
            copyQueryResponses(record.params, connection->parameters());
            record.overallState = connection->overallState(true);
            break;
        default:
            // Confirmed: only the cell changes.
            break;
        }
    }
    // The row's date as the writer gave it on this thread.
    if (record.eventId >= 0)
        record.eventDate = TDBConnection::writtenEventDate(connection->computerId(), code);
    buffer->pushResponse(record);
    // Read after the push: a renumbering before the read sends the signal to
    // the station's new row, one after it finds the record when the deletion
    // shows what the stations it moved have in their buffers.
    emit connectionResponseCompleted(currentStationId(connection));
}

void ListWindow::pushEventRecords(StationPendingBuffer* buffer, const std::vector<int>& ids,
                                  int type, TConnection* connection, const TResponseSet& codes,
                                  int stateId)
{
    auto code = codes.cbegin();
    for (int eventId : ids) {
        if (code == codes.cend())
            break;
        buffer->pushEvent(
            buildEventRecord(eventId, type, connection, *code, stateId, EventDating::ByLastPoll));
        ++code;
    }
}

void ListWindow::stationBatchResponse(StationPendingBuffer* buffer, int,
                                      const TQueryResponses& params, bool success,
                                      const TResponseSet& fullRequestCodes)
{
    TConnection* connection = buffer->connection;
    TResponseSet alarmSet;
    TResponseSet resetSet;
    for (const auto& entry : params) {
        const sResponse& parameter = entry.second;
        if (!parameter.present)
            continue;
        // A confirmed parameter has its alarm in the log already, also when
        // the operator confirmed it before any further answer came.
        if (parameter.state == AlarmActive && parameter.previous == AlarmNormal)
            alarmSet.insert(entry.first);
        else if (parameter.state == AlarmNormal && parameter.previous != AlarmNormal)
            resetSet.insert(entry.first);
    }

    int stateId = 0;
    bool historyFlag = false;
    if (success && !fullRequestCodes.empty()) {
        // A poll that alarms started: the alarms it was started for, with one
        // snapshot, and what else its answers changed. A change that only this
        // poll brought (an answer pushed under the poll before it, which the
        // station sent as this one began, is not taken) is in the log only
        // from here.
        TResponseSet alarms = fullRequestCodes;
        alarms.insert(alarmSet.cbegin(), alarmSet.cend());
        const std::vector<int> ids =
            db->logEvents(ALARM, connection, alarms, &stateId, EventDating::ByLastPoll);
        pushEventRecords(buffer, ids, ALARM, connection, alarms, stateId);
        const std::vector<int> resets =
            db->logEvents(RESET_ALARM, connection, resetSet, &stateId, EventDating::ByLastPoll);
        pushEventRecords(buffer, resets, RESET_ALARM, connection, resetSet, stateId);
    } else if (success) {
        // 19 names no event: a batch that the time-out already reported as
        // failed and whose last answers were still on their way.
        const int type = connection->pendingEventType();
        if (type >= CONNECT && type <= SESSION_END) {
            const int eventId =
                db->logEvent(type, connection, 0, &stateId, EventDating::ByLastPoll);
            if (eventId != 0) {
                const sEventRecord record = buildEventRecord(std::max(eventId, 0), type, connection,
                                                             0, stateId, EventDating::ByLastPoll);
                historyFlag = record.fromHistory;
                buffer->pushEvent(record);
            }
        }
        const std::vector<int> alarms =
            db->logEvents(ALARM, connection, alarmSet, &stateId, EventDating::ByLastPoll);
        pushEventRecords(buffer, alarms, ALARM, connection, alarmSet, stateId);
        const std::vector<int> resets =
            db->logEvents(RESET_ALARM, connection, resetSet, &stateId, EventDating::ByLastPoll);
        pushEventRecords(buffer, resets, RESET_ALARM, connection, resetSet, stateId);
    } else if (!fullRequestCodes.empty()) {
        // A failed poll that alarms started: only those alarms, which their
        // pushed answers brought.
        const std::vector<int> ids =
            db->logEvents(ALARM, connection, fullRequestCodes, &stateId, EventDating::ByLastPoll);
        pushEventRecords(buffer, ids, ALARM, connection, fullRequestCodes, stateId);
    }
    // Read after the pushes, as in stationResponse.
    emit signalConnectionBatchResponseGui(currentStationId(connection), success, historyFlag);
}

void ListWindow::stationErrorLogEntry(StationPendingBuffer* buffer, int, int computerId,
                                      const sResponse& entry, uint nextHistoryTime)
{
    TConnection* connection = buffer->connection;
    const bool configurationChanged = entry.isConfigurationChanged();
    db->logErrorLogEntries(connection, entry);
    db->setComputerParameter(computerId, nextHistoryTime);
    // The GUI thread reloads the page, which is how the entries reach the view.
    emit signalLoadEventLog(0, true);
    if (configurationChanged) {
        // Called here, sendPending hands the write to the GUI thread.
        connection->poll();
        connection->sendPending(AwaitingResponse);
    }
}

// --- the GUI thread's side of the hand-over ---------------------------------------

int ListWindow::selectedStationRow() const
{
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows(0);
    return rows.size() == 1 ? rows.first().row() : -1;
}

int ListWindow::stationIndexOfRow(int row) const
{
    const QVariant value = stationModel()->data(stationModel()->index(row, 0), StationIndexRole);
    bool ok = false;
    const int index = value.toInt(&ok);
    return ok && index >= 0 && size_t(index) < connections.size() ? index : -1;
}

int ListWindow::firstSelectedStationIndex() const
{
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows(0);
    return rows.isEmpty() ? -1 : stationIndexOfRow(rows.first().row());
}

void ListWindow::showPendingResponses(StationPendingBuffer* buffer)
{
    const std::vector<PendingResponse> records = buffer->takeResponses();
    if (records.empty())
        return;
    TConnection* connection = buffer->connection;
    QStandardItemModel* model = stationModel();
    const int row = connection->id();
    const int selected = selectedStationRow();
    const QString notAvailable = tr("#N/A#");
    for (const PendingResponse& record : records) {
        for (int c = FirstParameterColumn; c < StationColumnCount; ++c) {
            if (stationColumns[size_t(c)].code != record.code)
                continue;
            QStandardItem* item = ensureItem(model, row, c);
            if (record.response.present) {
                item->setText(TConnection::tr(record.response.text().toUtf8().constData()));
                item->setForeground(stateColor(record.response.state));
                item->setBackground(stationCellBackground);
            } else {
                item->setText(notAvailable);
                item->setForeground(stateColors[0]);
            }
        }
        if (record.refreshPanel && selected == row) {
            ui->compGroupBox->setTitle(
                tr("#EQUIPMENT_%1_%2#")
                    .arg(shortStationName(ensureItem(model, row, 0)->text()),
                         QDateTime::currentDateTime().toString(titleTimeFormat)));
            updateEquipmentPanel(true, record.params);
        }
        if (record.overallState >= 0) {
            QStandardItem* name = ensureItem(model, row, 0);
            name->setForeground(stateColor(record.overallState));
            name->setBackground(stationCellBackground);
        }
        if (record.eventId >= 0 && showLiveEvents &&
            (!ui->showProcessedCheckBox->isChecked() || record.eventType == ALARM)) {
            sEventRecord event = buildEventRecord(record.eventId, record.eventType, connection,
                                                  record.code, 0, EventDating::Now);
            if (record.eventDate.isValid())
                event.event_date = record.eventDate;
            addEventToView(event);
        }
    }
}

void ListWindow::showPendingEvents(StationPendingBuffer* buffer)
{
    for (const sEventRecord& record : buffer->takeEvents())
        addEventToView(record);
}

void ListWindow::connectionError(QString text)
{
    if (actionErrors) {
        qCWarning(lcGui, "error of the operator's action: %s", qUtf8Printable(text));
        actionErrors->texts << text;
        return;
    }
    queueErrorBox(db, text);
}

ListWindow::ActionErrors::ActionErrors(ListWindow* w)
    : window(w)
    , outer(w->actionErrors)
{
    window->actionErrors = this;
}

ListWindow::ActionErrors::~ActionErrors()
{
    window->actionErrors = outer;
    if (texts.isEmpty())
        return;
    QString text = texts.first();
    if (!summary.isEmpty())
        text += QLatin1String("\n\n") + summary;
    else if (texts.size() > 1)
        text += QLatin1String("\n\n") + tr("#ERROR_BOX_MORE_%1#").arg(texts.size() - 1);
    // Inside an outer action, one box for both.
    if (outer)
        outer->texts << text;
    else
        window->queueErrorBox(window->db, text);
}

bool ListWindow::isClosing() const
{
    return closeTimer.isActive() || closeAllowed;
}

QString ListWindow::errorBoxText(const ErrorBox& box)
{
    if (box.more == 0)
        return box.text;
    return box.text + QLatin1String("\n\n") + tr("#ERROR_BOX_MORE_%1#").arg(box.more);
}

bool ListWindow::joinsErrorBox(const ErrorBox& box, const QObject* source,
                               const QString& text) const
{
    return box.source == source && (source != db || box.text == text);
}

void ListWindow::queueErrorBox(QObject* source, const QString& text)
{
    // Once the window is closing, a box would only hold the close up.
    if (isClosing()) {
        qCWarning(lcGui, "no error box while closing: %s", qUtf8Printable(text));
        return;
    }
    if (source) {
        if (errorBox && joinsErrorBox(shownErrorBox, source, text)) {
            ++shownErrorBox.more;
            if (!errorBoxRefresh.isActive())
                errorBoxRefresh.start();
            qCWarning(lcGui, "error with its source's box open: %s", qUtf8Printable(text));
            return;
        }
        for (ErrorBox& waiting : waitingErrorBoxes) {
            if (joinsErrorBox(waiting, source, text)) {
                ++waiting.more;
                qCWarning(lcGui, "error with its source's box waiting: %s", qUtf8Printable(text));
                return;
            }
        }
    }
    if (waitingErrorBoxes.size() >= MaxWaitingErrorBoxes) {
        qCWarning(lcGui, "error with %d error boxes waiting: %s", int(waitingErrorBoxes.size()),
                  qUtf8Printable(text));
        return;
    }
    waitingErrorBoxes.push_back({source, text, 0});
    scheduleErrorBox();
}

void ListWindow::scheduleErrorBox()
{
    // Opened from the event loop rather than inside the emit: a station
    // reports a refused login from within the hand-over that the parse
    // thread waits for, which building a box would lengthen.
    if (errorBoxScheduled || errorBox || waitingErrorBoxes.empty())
        return;
    errorBoxScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            errorBoxScheduled = false;
            showNextErrorBox();
        },
        Qt::QueuedConnection);
}

void ListWindow::showNextErrorBox()
{
    if (errorBox || isClosing() || waitingErrorBoxes.empty())
        return;
    shownErrorBox = std::move(waitingErrorBoxes.front());
    waitingErrorBoxes.pop_front();
    // Modal like every box of the console, but shown without an event loop
    // of its own: the next box opens from the event loop once this one is
    // closed, never inside it.
    auto* box = new QMessageBoxEx(this);
    box->setUp(QMessageBox::Warning, tr("#ERROR#"), errorBoxText(shownErrorBox), QMessageBox::Ok,
               QMessageBox::NoButton);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QDialog::finished, this, [this, box] {
        box->deleteLater();
        if (errorBox == box) {
            errorBox = nullptr;
            shownErrorBox = ErrorBox();
            errorBoxRefresh.stop();
        }
        scheduleErrorBox();
    });
    errorBox = box;
    box->show();
}

void ListWindow::refreshErrorBoxText()
{
    if (errorBox)
        errorBox->setText(errorBoxText(shownErrorBox));
}

void ListWindow::cancelErrorBoxes()
{
    waitingErrorBoxes.clear();
    errorBoxRefresh.stop();
    if (errorBox)
        errorBox->reject();
}

void ListWindow::connectionTimerProgress(int progress)
{
    if (progress > 100) {
        progressTextQueued = false;
        statusBar()->clearMessage();
        return;
    }
    // Every station's timer reports its progress each second: a thousand
    // stations waiting for their first poll would rebuild the text from every
    // station a thousand times a second. The reports that arrive together
    // are answered by one rebuild, after them.
    if (progressTextQueued)
        return;
    progressTextQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!progressTextQueued)
                return;
            progressTextQueued = false;
            showProgressText();
        },
        Qt::QueuedConnection);
}

void ListWindow::showProgressText()
{
    QString text;
    for (TConnection* connection : connections) {
        if (!connection->isMonitored() || !connection->isConnected(true))
            continue;
        const int percent = connection->progressPercent();
        if (percent < 0 || percent > 99)
            continue;
        if (!text.isEmpty())
            text += QLatin1String("; ");
        text +=
            connection->name() + QLatin1String(" - ") + QString::number(percent) + QLatin1Char('%');
    }
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(tr("#AWAITING_RESPONSE#") + text);
}

void ListWindow::connectionTimerProgress()
{
    connectionTimerProgress(0);
}

// --- station actions ---------------------------------------------------------------

int ListWindow::logAndShowEvent(int type, TConnection* connection, int fn, int stateId,
                                const QDateTime& when)
{
    const int eventId = db->logEvent(type, connection, fn, &stateId, EventDating::Now, when);
    // A kept event (keptEventId) is shown without an id until it is stored.
    if (eventId != 0)
        showLoggedEvent(std::max(eventId, 0), type, connection, fn, stateId, when);
    return stateId;
}

TConnection* ListWindow::addStation()
{
    auto* connection = new TConnection(stationModel()->rowCount());
    hookConnection(connection, this);
    std::lock_guard<std::mutex> lock(stationListMutex);
    connections.push_back(connection);
    pendingBuffers.push_back(new StationPendingBuffer(connection));
    return connection;
}

void ListWindow::destroyStation(TConnection* connection, StationPendingBuffer* buffer)
{
    // A parse command of the station that has not started skips it once the
    // connection is gone; one that is running, and may be using the buffer,
    // is waited for by the connection's destructor.
    delete connection;
    delete buffer;
}

void ListWindow::dropLastStation()
{
    if (connections.empty() || pendingBuffers.empty())
        return;
    TConnection* connection;
    StationPendingBuffer* buffer;
    {
        std::lock_guard<std::mutex> lock(stationListMutex);
        connection = connections.back();
        buffer = pendingBuffers.back();
        connections.pop_back();
        pendingBuffers.pop_back();
    }
    destroyStation(connection, buffer);
}

void ListWindow::editStation(int index)
{
    const bool adding = index < 0;
    TConnection* connection;
    if (adding) {
        addCompDialog->setWindowTitle(AddCompDialog::tr("#DLG_ADD_COMP#"));
        connection = addStation();
    } else {
        if (size_t(index) >= connections.size())
            return;
        addCompDialog->setWindowTitle(AddCompDialog::tr("#DLG_CONFIG_COMP#"));
        connection = connections[size_t(index)];
    }

    const bool wasMonitored = connection->isMonitored();
    addCompDialog->setParametersMode(wasMonitored);
    addCompDialog->setConnection(connection);
    bool saved = false;
    // A save that the database did not take opens the dialog again with what
    // the operator entered, and the box that tells why over it: the operator
    // tries again or cancels, which puts back the station as it was stored
    // (an added one leaves the lists).
    while (addCompDialog->exec() == QDialog::Accepted) {
        connection->reportErrors = false;
        bool outcomeUnknown = false;
        {
            ActionErrors errors(this);
            saved = db->saveComputer(connection);
            if (saved)
                stationSaved(connection, adding ? int(connections.size()) - 1 : index, adding,
                             wasMonitored);
            else
                outcomeUnknown = db->changeOutcomePending(connection->computerId());
        }
        if (saved)
            break;
        if (outcomeUnknown) {
            // Perhaps stored, perhaps not: the window shows the station as it
            // was stored until the database says (changeDoneAfterAll); what
            // the operator entered is kept for then.
            pendingSaves[connection->computerId()] = {adding, wasMonitored,
                                                      StationValues::of(*connection)};
            addCompDialog->restoreStation();
            break;
        }
        addCompDialog->setParametersMode(connection->isMonitored());
        addCompDialog->setConnection(connection, true);
    }
    if (adding && !saved)
        dropLastStation();
}

void ListWindow::stationSaved(TConnection* connection, int index, bool adding, bool wasMonitored,
                              bool pollNow)
{
    pendingSaves.erase(connection->computerId());
    const bool monitored = connection->isMonitored();
    // What a new station reported while the dialog was open went nowhere:
    // its alarms are news to the log, under its new key.
    if (adding) {
        connection->clearAlarmStates();
        logAndShowEvent(ADD_COMP, connection, 0, 0);
    }
    if (monitored) {
        if (!adding && !wasMonitored)
            logAndShowEvent(MONITORING_ON, connection, 0, 0);
        if (!adding)
            logAndShowEvent(CONFIG_COMP, connection, 0, 0);
    } else {
        logAndShowEvent(NOT_CONFIG_COMP, connection, 0, 0);
    }
    updateEquipmentPanel(monitored, TQueryResponses());
    fillStationRow(index, connection);
    if (monitored && pollNow) {
        connection->poll();
        connection->sendPending(AwaitingResponse);
    }
}

ListWindow::StationValues ListWindow::StationValues::of(const TConnection& station)
{
    StationValues v;
    v.name = station.name();
    v.description = station.description();
    v.host = station.host();
    v.port = station.port();
    v.login = station.login();
    v.password = station.password();
    v.monitored = station.isMonitored();
    v.fullRequestOnAlarm = station.fullRequestOnAlarm.load();
    v.arguments = station.queryArguments();
    return v;
}

void ListWindow::StationValues::applyTo(TConnection& station) const
{
    station.setNameAndDescription(name, description);
    station.setConnectionParams(host, port, login, password);
    station.setMonitored(monitored);
    station.setFullRequestOnAlarm(fullRequestOnAlarm);
    station.setQueryArguments(arguments);
}

void ListWindow::on_actionAddComp_triggered()
{
    editStation(-1);
}

void ListWindow::on_actionConfigComp_triggered()
{
    const int index = firstSelectedStationIndex();
    if (index >= 0)
        editStation(index);
}

void ListWindow::on_actionDelComp_triggered()
{
    int row = contextMenuRow;
    if (row != -1) {
        contextMenuRow = -1;
    } else {
        const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows(0);
        if (rows.isEmpty())
            return;
        row = rows.first().row();
    }
    const int index = stationIndexOfRow(row);
    if (index < 0)
        return;
    TConnection* doomed = connections[size_t(index)];

    // The station's name on one line of the question; one wider than the
    // box's text is at least (half the screen, at most 500 pixels, with
    // the box's icon and margins, as Qt sizes its boxes) is cut in the
    // middle.
    const int screenWidth = screen() ? screen()->availableGeometry().width() : 1024;
    const QString name =
        unbrokenName(doomed->name(), fontMetrics(), std::min(screenWidth / 2, 500) - 100);
    if (QMessageBoxEx::question(
            this, tr("#CONFIRMATION#"), tr("#CONFIRM_DELETE_COMPUTER_%1#").arg(name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;

    // Deleted first, closed only then: a deletion that the database does not
    // take leaves the station connected, with nothing of it logged. One
    // whose outcome is not known yet leaves it too, until the database says
    // (changeDoneAfterAll); its events are held meanwhile.
    {
        ActionErrors errors(this);
        if (!db->deleteComputer(doomed))
            return;
        stationDeleted(index);
    }
}

void ListWindow::stationDeleted(int index)
{
    TConnection* doomed = connections[size_t(index)];
    pendingSaves.erase(doomed->computerId());
    int row = -1;
    QStandardItemModel* model = stationModel();
    for (int r = 0; r < model->rowCount() && row < 0; ++r)
        if (stationIndexOfRow(r) == index)
            row = r;
    logAndShowEvent(DEL_COMP, doomed, 0, 0);
    // Its disconnection is not logged: nothing of a deleted station is
    // written after its deletion's event.
    doomed->closeConnection();
    reloadEventLog(0, true);
    if (row < 0)
        return;

    // Renumber, then take the station out of the lists by moving the last
    // one into its place; the parse thread sees either the old or the new
    // numbering, never a mix.
    const int lastIndex = int(connections.size()) - 1;
    std::vector<StationPendingBuffer*> renumbered;
    StationPendingBuffer* doomedBuffer;
    {
        std::lock_guard<std::mutex> lock(stationListMutex);
        for (int r = 0; r < model->rowCount(); ++r) {
            if (r == row)
                continue;
            const int i = stationIndexOfRow(r);
            if (i < 0)
                continue;
            if (r > row) {
                connections[size_t(i)]->setId(r - 1);
                renumbered.push_back(pendingBuffers[size_t(i)]);
            }
            if (i == lastIndex)
                model->item(r, 0)->setData(index, StationIndexRole);
        }
        doomedBuffer = pendingBuffers[size_t(index)];
        pendingBuffers[size_t(index)] = pendingBuffers[size_t(lastIndex)];
        pendingBuffers.pop_back();
        connections[size_t(index)] = connections[size_t(lastIndex)];
        connections.pop_back();
    }
    destroyStation(doomed, doomedBuffer);
    model->removeRow(row);

    // What a renumbered station handed over before the renumbering was
    // announced under its old id, which may now name another station or
    // none: show it here, on its own row.
    for (StationPendingBuffer* buffer : renumbered) {
        showPendingResponses(buffer);
        showPendingEvents(buffer);
    }

    ui->tableView->selectRow(index);
    selectRow(QItemSelection(), QItemSelection());
}

void ListWindow::on_actionConfirmComp_triggered()
{
    const int index = firstSelectedStationIndex();
    if (index < 0)
        return;
    TConnection* connection = connections[size_t(index)];
    ActionErrors errors(this);
    if (!db->confirmComputerAlarms(connection->computerId()))
        return;
    stationAlarmsConfirmed(connection);
}

void ListWindow::stationAlarmsConfirmed(TConnection* connection)
{
    logAndShowEvent(CONFIRM_ALARM, connection, 0, 0);
    connection->confirmAlarms();
    updateStationRow(connection->id(), connection->isMonitored(), connection->isConnected(true),
                     connection->parameters());
    reloadEventLog(0, true);
    if (firstSelectedStationIndex() >= 0 &&
        connections[size_t(firstSelectedStationIndex())] == connection)
        updateEquipmentPanel(connection->isMonitored(), connection->parameters());
}

void ListWindow::changeDoneAfterAll(const QByteArray& what, int station)
{
    // The views read the log again (databaseBack); the station's own
    // change takes effect here.
    if (station <= 0)
        return;
    int index = -1;
    for (size_t i = 0; i < connections.size() && index < 0; ++i)
        if (connections[i]->computerId() == station)
            index = int(i);
    if (what == "#DB_OP_SAVE_STATION#") {
        const auto pending = pendingSaves.find(station);
        if (pending == pendingSaves.end())
            return;
        const PendingSave save = pending->second;
        pendingSaves.erase(pending);
        TConnection* connection;
        if (save.adding) {
            connection = addStation();
            connection->setComputerId(station);
            index = int(connections.size()) - 1;
        } else {
            if (index < 0)
                return;
            connection = connections[size_t(index)];
        }
        const bool wasMonitored = connection->isMonitored();
        const bool moved = connection->host() != save.values.host ||
                           connection->port() != save.values.port ||
                           connection->login() != save.values.login ||
                           connection->password() != save.values.password;
        // A station that moved, or whose monitoring changed, gets a
        // connection of its new settings; one that only changed its
        // thresholds keeps its own.
        if (moved || wasMonitored != save.values.monitored)
            connection->closeConnection();
        save.values.applyTo(*connection);
        if (save.values.monitored && !connection->isConnected(false))
            connection->connectToStation(false);
        // A station that connects anew is polled once it has logged in.
        stationSaved(connection, index, save.adding, save.adding ? false : wasMonitored,
                     connection->isConnected(true));
        return;
    }
    if (index < 0)
        return;
    if (what == "#DB_OP_CONFIRM_ALARMS#")
        stationAlarmsConfirmed(connections[size_t(index)]);
    else if (what == "#DB_OP_DELETE_STATION#")
        stationDeleted(index);
}

void ListWindow::on_refreshButton_clicked()
{
    ui->refreshButton->setEnabled(false);
    const int index = firstSelectedStationIndex();
    if (index < 0)
        return;
    TConnection* connection = connections[size_t(index)];
    connection->setPendingEventType(DIAG_REQUEST);
    connection->poll();
    connection->sendPending(AwaitingResponse);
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
    QString version = productVersion;
    version.replace(QLatin1String(", "), QLatin1String("."));
    QMessageBox::about(this, tr("#ABOUT_MSG_HEADER#"), tr("#ABOUT_MSG_TEXT_%1#").arg(version));
}

void ListWindow::on_actionExit_triggered()
{
    close();
}
