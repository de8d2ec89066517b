#pragma once

// The console's one main window. Its definition is split by area:
//   listwindow.cpp            lifecycle, timers, closing, the cleaner process
//   listwindow_table.cpp      the station table, its colours and delegate
//   listwindow_stations.cpp   station wiring and live updates, station actions
//   listwindow_eventlog.cpp   the event log view
//   listwindow_panel.cpp      the equipment panel
//   listwindow_loads.cpp      background loads, statistics, row order
//   listwindow_report.cpp     the report tab
//   listwindow_export.cpp     the report's .xls export
//   listwindow_languages.cpp  languages, the column menu, the saved layout

#include "connection/sresponse.h"
#include "database/seventrecord.h"
#include "database/sreportrecord.h"
#include "gui/reportcolumn.h"
#include "util/databasesettings.h"

#include <QDateTime>
#include <QItemSelection>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSettings>
#include <QStandardItem>
#include <QString>
#include <QTimer>
#include <QTranslator>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

class AddCompDialog;
class FilterDialog;
class QAction;
class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QFontMetrics;
class QLabel;
class QTableView;
class QMessageBox;
class QPoint;
class QProcess;
class QProgressDialog;
class QStandardItemModel;
class QTimerEvent;
class ReportBuilder;
class StationPendingBuffer;
class StationRowHold;
class TConnection;
class TDBConnection;
class Ui_ListWindow;
class XlsWorksheet;
struct sDuration;
enum class EventDating;

class ListWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ListWindow(QWidget* parent = nullptr);
    ~ListWindow() override;

    // Cells of the events table's time column (and of the station table's
    // connection column): sort by the date-time their text shows.
    class EventDateTimeItem : public QStandardItem
    {
    public:
        EventDateTimeItem() = default;
        explicit EventDateTimeItem(const QString& text)
            : QStandardItem(text)
        {
        }
        QStandardItem* clone() const override;
        int type() const override;
        bool operator<(const QStandardItem& other) const override;
    };

    // Cells of the events table's confirmed column: sort by their text.
    class EventProcessedItem : public QStandardItem
    {
    public:
        EventProcessedItem() = default;
        explicit EventProcessedItem(const QString& text)
            : QStandardItem(text)
        {
        }
        QStandardItem* clone() const override;
        int type() const override;
        bool operator<(const QStandardItem& other) const override;
    };

    // --- lifecycle, called by main in this order -----------------------------
    // Opens the database and logs the session start; false when it cannot be
    // opened.
    bool connectDatabase();
    // Switches the database off for the rest of the run.
    void startWithoutDatabase();
    // The password file of the database settings that was refused, if one was.
    const PasswordFileRefusal& passwordFileRefusal() const { return passwordRefusal; }
    // Why the database could not be opened at the start: the driver's text,
    // without secrets; the same as one English line for standard error; and
    // as the start question says it, naming the file (SQLite) or the data
    // source with the driver's answer on lines of its own, empty without a
    // reason.
    QString databaseOpenError() const;
    QString databaseOpenFailureLine() const;
    QString databaseOpenFailureText() const;
    // Reads the stations, wires them and starts the monitored ones.
    void loadConfiguration();
    // Restores the window geometry, its state, the station table's header and
    // the splitters from the settings.
    void restoreLayout();
    // Closes the window as a confirmed close does, without the question: on a
    // request to end from the system. Open dialogs and boxes are cancelled.
    void closeWithoutQuestion();

    // --- station wiring ---------------------------------------------------------
    // The pending buffer of the saved station with this connection id; throws
    // std::invalid_argument("Computer not found.") when there is none.
    StationPendingBuffer* pendingBufferById(int id);

    // --- station table ----------------------------------------------------------
    void fillStationRow(int index, TConnection* connection);
    void updateStationRow(int row, bool monitored, bool connected,
                          const TQueryResponses& parameters);

    // --- station actions ----------------------------------------------------------
    void editStation(int index);
    TConnection* addStation();
    void dropLastStation();
    // Writes one event that happens now (whatever snapshot it carries) and
    // shows it when it was written; returns the state id as the write left it.
    // A valid `when` dates it instead, in the log and in the view.
    int logAndShowEvent(int type, TConnection* connection, int fn, int stateId,
                        const QDateTime& when = QDateTime());

    // --- event log view -------------------------------------------------------------
    // The live record of a written event, dated by the writers' rule.
    sEventRecord buildEventRecord(int eventId, int type, TConnection* connection, int fn,
                                  int stateId, EventDating dating);
    // Shows an event written by logAndShowEvent.
    void showLoggedEvent(int eventId, int type, TConnection* connection, int fn, int stateId,
                         const QDateTime& when = QDateTime());
    void addEventToView(const sEventRecord& record);
    void insertEventRow(int row, const sEventRecord& record);
    void reloadEventLog(int computerId, bool useLast);
    void updateFilterCaption();

    // --- equipment panel ----------------------------------------------------------
    void updateEquipmentPanel(bool enabled, const TQueryResponses& parameters);
    // What a done confirmation of a station's alarms shows: its event in the
    // log, the station's confirmed alarms in its row and the panel.
    void stationAlarmsConfirmed(TConnection* connection);
    void setParameterLabel(QLabel* label, int code, const TQueryResponses& parameters);
    void fillEquipmentGrid(int column, int row, int indent, int code,
                           const TQueryResponses& parameters);

    // --- languages and the column menu ---------------------------------------------
    void buildLanguageMenu();
    void applyLanguage(QString locale);
    // The language's locale for the whole process and for the window's
    // widgets and dialogs: calendars, date edits and Qt's dialogs follow it.
    void applyLocale(const QLocale& language);
    void buildColumnMenu();

    // --- report tab -------------------------------------------------------------------
    // Builds reportColumns and problemCheckBoxes and connects the column boxes.
    void buildReportColumns();
    // Fills the tab from reportRecords, titled with the period they were
    // computed for.
    void showReport();
    void setReportRow(int row, const sReportRecord& record);
    void restoreReportColumns();
    void saveReportColumns();
    // Makes the oldest event's date the least that both date edits take. A
    // read that was refused or failed gives none: the edits keep their
    // minimum and the dates the operator chose until a read succeeds.
    void applyOldestEventDate(const std::optional<QDateTime>& oldest);
    // The report built aside has ended: a complete one is taken over and
    // shown. Nothing for a builder that was cancelled.
    void reportBuilt(ReportBuilder* builder, bool computed);
    // The operator cancelled the report being built: what is shown stays.
    void cancelReport();
    // No report is built any more: its progress dialog goes.
    void endReportBuild();

    // --- report export ------------------------------------------------------------------
    void writeReportSheetRow(int row, XlsWorksheet* sheet, const sReportRecord& record);

    // --- background loads (database gate's thread -> GUI thread) -------------------
    void setLogData(const std::vector<sEventRecord>& records);
    // `fill` is the number of the panel fill that queued the load.
    void setEquipmentData(const TQueryResponses& parameters, bool enabled, quint64 fill);
    void updateOnlineStats();

    // The name of the cleaner's executable that the window ends at start and
    // then starts; "QuorvaneDBCyclicCleaner" unless a test replaced it, so
    // that tests running side by side never end each other's cleaners.
    static QString cleanerProgramName();
    static void setCleanerProgramNameForTests(const QString& name);

signals:
    void signalConnectionBatchResponseGui(int id, bool success, bool historyFlag);
    void connectionResponseCompleted(int id);
    void signalLoadLogData();
    void signalEquipmentData(bool enabled);
    void signalLoadEventLog(int computerId, bool useLast);

public slots:
    // --- station wiring and live updates ----------------------------------------
    void connectionEstablished(int id, int overallState);
    void connectionClosed(int id);
    void authorizationFailure(int id);
    void connectionResponse(int id, fnresponse code, const sResponse& response);
    void connectionBatchResponse(int id, const TQueryResponses& params, bool success,
                                 TResponseSet fullRequestCodes);
    void connectionBatchResponseGui(int id, bool success, bool historyFlag);
    void connectionErrorLogEntry(int id, int computerId, const sResponse& entry,
                                 uint nextHistoryTime);
    void connectionResponseUI(int id);
    // An error of the database, for an error box; a station's errors reach
    // queueErrorBox through hookConnection instead.
    void connectionError(QString text);
    void connectionTimerProgress(int progress);
    void connectionTimerProgress();

    // --- station table ------------------------------------------------------------------
    void selectRow(const QItemSelection& selected, const QItemSelection& deselected);
    void on_tableView_customContextMenuRequested(const QPoint& pos);
    void tableClicked(const QModelIndex& index);

    // --- station actions --------------------------------------------------------------
    void on_actionAddComp_triggered();
    void on_actionConfigComp_triggered();
    void on_actionDelComp_triggered();
    void on_actionConfirmComp_triggered();
    // A change whose COMMIT had no answer was done after all: a station's
    // confirmation, deletion or save takes effect in the log and the window
    // as when it is done at once.
    void changeDoneAfterAll(const QByteArray& what, int station);
    void on_refreshButton_clicked();
    void on_actionConfigFilter_triggered();
    void on_actionAbout_triggered();
    void on_actionExit_triggered();

    // --- event log view -------------------------------------------------------------
    void slotLoadEventLogUi(int computerId, bool useLast);
    void eventConfirm();
    void on_confirmEventButton_clicked();
    void on_eventTableView_customContextMenuRequested(const QPoint& pos);
    void on_showProcessedCheckBox_toggled(bool checked);
    void on_showAllComputers_clicked();
    void eventTableClicked(const QModelIndex& index);

    // --- equipment panel ----------------------------------------------------------
    void selectEventRow(const QItemSelection& selected, const QItemSelection& deselected);

    // --- languages and the column menu ---------------------------------------------
    void switchLanguage(QAction* action);
    void setColumnHidden(QAction* action);

    // --- report tab -------------------------------------------------------------------
    void on_createReportButton_clicked();
    void on_clearReportButton_clicked();
    void on_problemsCheckBox_clicked(bool checked);
    void reportColumnCheckBox_toggled(bool checked);
    void problemCheckBoxes_clicked();

    // --- report export ------------------------------------------------------------------
    void on_exportReportButton_clicked();

    // --- background loads and statistics ------------------------------------------
    void loadLogDataGui();
    void loadEquipmentDataGui(bool enabled);
    void OnlineStatsTimerTick();

    // --- lifecycle ------------------------------------------------------------------
    void CloseAppTimerTick();
    void OnDBSizeWarning();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first show fits the equipment panel to its grid (see
    // fitEquipmentPanel) unless the operator's splitter layout was restored.
    void showEvent(QShowEvent* event) override;
    // A window whose size changes shares the change out over its splitters
    // in proportion, which may leave the equipment panel short: it takes
    // again what its grid needs, as far as the log keeps its room.
    void resizeEvent(QResizeEvent* event) override;
    // The 250 ms window timer: reorders the station rows by state.
    void timerEvent(QTimerEvent* event) override;

private:
    friend struct ListWindowTestAccess;

    QStandardItemModel* stationModel() const;
    // Gives the equipment grid's value columns the width of their widest
    // text, and widens the equipment panel beside the event log until the
    // whole grid shows, as far as the log keeps room for its controls and
    // columns. Where the room is short, and `wrapCaptions` allows, the grid's
    // captions take two lines. Narrows the panel only where the log needs
    // the room. Returns the width the panel still lacks.
    int fitEquipmentPanel(bool wrapCaptions = true);
    // Fits the panel again when the statistics' counts outgrew the width
    // that they were fitted for.
    void keepStatisticsFitted();
    // Widens a window shown without a saved geometry, within its screen, until
    // the panel fits; a few rounds, since the splitters share out each step.
    void widenForEquipmentPanel(int attempts);
    QStandardItemModel* eventModel() const;
    QStandardItemModel* reportModel() const;
    // Starts the cleaner from the console's folder, else by name through PATH.
    void startCleanerProcess();
    // A confirmed close: stops both queues and lets the close timer close the
    // window once they have finished.
    void beginClosing();
    // Station table headers and widths, columns 0 to 15.
    void labelStationColumns();
    // Sets the column's width to `width`, or wider where its header needs
    // more room to show its whole text (the header's own size hint: text,
    // padding, sort indicator). A hidden column gets `width`.
    static void setFittingColumnWidth(QTableView* view, int column, int width);
    // The title of the shown report: its period as it was computed.
    QString reportTitle() const;
    // Report export: asks for the file (with ".xls" appended where it is
    // missing); empty when the operator cancelled.
    QString askExportFileName();
    // Writes the shown report as a workbook under fileName, replacing a file
    // of that name only once the workbook is complete; false, with the
    // system's reason in `reason` (when given), when it could not be written.
    bool writeReportWorkbook(const QString& fileName, QString* reason = nullptr);

    // --- station wiring and live updates ---------------------------------------
    // The signals of a station reach these through hookConnection, which
    // hands over the emitting connection itself: an id read by the
    // connection before a deletion renumbered the rows would name another
    // station. They find the station's buffer by the connection.
    friend void hookConnection(TConnection* connection, ListWindow* window);
    // The buffer of this connection, with the connection's id read under the
    // same lock; null when the station is no longer in the lists or not saved
    // yet.
    StationPendingBuffer* pendingBufferOf(const TConnection* connection, int* id);
    // A station being added is in the lists while the station dialog probes
    // it, but has no database key and no table row before it is saved: what
    // it reports is neither written, nor shown, nor counted until then.
    static bool isSavedStation(const TConnection* connection);
    void stationEstablished(TConnection* connection, int overallState, const QDateTime& since);
    void stationClosed(TConnection* connection);
    void stationAuthorizationFailure(TConnection* connection);
    // The connection's id as it is now, read under the lock under which a
    // deletion renumbers the stations.
    int currentStationId(const TConnection* connection);
    // Parse thread (a failed poll: GUI thread). `id` is the id of the lookup;
    // the queued signal that announces the buffered records carries the id
    // read once they are in the buffer, since a deletion may renumber the
    // station while its answer is written.
    void stationResponse(StationPendingBuffer* buffer, int id, fnresponse code,
                         const sResponse& response);
    void stationBatchResponse(StationPendingBuffer* buffer, int id, const TQueryResponses& params,
                              bool success, const TResponseSet& fullRequestCodes);
    void stationErrorLogEntry(StationPendingBuffer* buffer, int id, int computerId,
                              const sResponse& entry, uint nextHistoryTime);
    // GUI thread: shows what the station's buffer holds.
    void showPendingResponses(StationPendingBuffer* buffer);
    void showPendingEvents(StationPendingBuffer* buffer);
    // Writes one alarm or reset event for a parameter; its id, -1 for none.
    int logParameterEvent(int type, TConnection* connection, fnresponse code);
    // Pushes the records of the events that a poll's answers brought for
    // `codes` (ascending) into the buffer, pairing the ids with the codes in
    // order.
    void pushEventRecords(StationPendingBuffer* buffer, const std::vector<int>& ids, int type,
                          TConnection* connection, const TResponseSet& codes, int stateId);
    // The single selected row of the station table, -1 for none or several.
    int selectedStationRow() const;
    // The station index (role 257) of a station table row, -1 when it names
    // no station of the lists.
    int stationIndexOfRow(int row) const;
    // The station index of the first selected row, -1 for none.
    int firstSelectedStationIndex() const;
    // The status bar's list of the stations whose poll is under way, built
    // from every station now.
    void showProgressText();
    // Destroys a station that is out of the lists: the connection first, which
    // waits for a parse command of it that is running, then its buffer.
    static void destroyStation(TConnection* connection, StationPendingBuffer* buffer);
    // A station whose deletion the database has done: its deletion's event is
    // logged, its connection closed, and its row and list entries removed.
    void stationDeleted(int index);
    // A station's save the database has done: its events, its panel, its row
    // and, when monitored and pollNow, a full poll (index: its list index).
    void stationSaved(TConnection* connection, int index, bool adding, bool wasMonitored,
                      bool pollNow = true);

    // What an operator's save stored, kept while its outcome is not known.
    struct StationValues
    {
        QString name;
        QString description;
        QString host;
        quint16 port = 0;
        QString login;
        QString password;
        bool monitored = false;
        bool fullRequestOnAlarm = false;
        TQueryArguments arguments;

        static StationValues of(const TConnection& station);
        void applyTo(TConnection& station) const;
    };
    struct PendingSave
    {
        bool adding = false;
        bool wasMonitored = false;
        StationValues values;
    };

    // --- error boxes (listwindow_stations.cpp) --------------------------------
    // The errors of the stations and of the database are shown one box at a
    // time, never one inside another, each box opened from the event loop.
    // A station's connection has at most one box open or waiting: its
    // further errors go to the trace and are counted in that box. The
    // database tells each cause of failure once, with a text of its own, so
    // its boxes are grouped by their text: only the same text again is
    // counted. At most MaxWaitingErrorBoxes boxes wait; further errors go to
    // the trace only. GUI thread.
    struct ErrorBox
    {
        QPointer<QObject> source; // null once the station is deleted (its text stays)
        QString text;
        int more = 0; // errors of the same source after this one
    };
    static constexpr size_t MaxWaitingErrorBoxes = 8;
    // `source` null: a station deleted before its error arrived, which
    // matches no other error.
    void queueErrorBox(QObject* source, const QString& text);
    void scheduleErrorBox();
    void showNextErrorBox();
    void refreshErrorBoxText();
    // The close drops the waiting boxes and closes the open one.
    void cancelErrorBoxes();
    // The window is closing: no box opens, and the export's question ends.
    bool isClosing() const;
    static QString errorBoxText(const ErrorBox& box);
    // Whether an error of that source and text is counted in the box.
    bool joinsErrorBox(const ErrorBox& box, const QObject* source, const QString& text) const;
    // One operator's action (saving, deleting or confirming, a report) gives
    // at most one error box, however many of its rows fail and for whatever
    // reasons: while it lives, the database's errors, which reach
    // connectionError on the GUI thread within the emit, are gathered, and
    // its end queues one box with the first error's text and, below it, its
    // summary or the number of the others. Made after any modal loop of the
    // action (the station dialog, the delete question), so that errors that
    // other threads queued meanwhile keep their own boxes. GUI thread.
    class ActionErrors
    {
    public:
        explicit ActionErrors(ListWindow* window);
        ~ActionErrors();
        ActionErrors(const ActionErrors&) = delete;
        ActionErrors& operator=(const ActionErrors&) = delete;
        int count() const { return int(texts.size()); }
        // Replaces the number of the other errors under the first one.
        void setSummary(const QString& text) { summary = text; }

    private:
        friend class ListWindow;
        ListWindow* window;
        ActionErrors* outer;
        QStringList texts;
        QString summary;
    };

    // Members in their order of construction.
    Ui_ListWindow* ui;
    QActionGroup* languageGroup = nullptr;
    QActionGroup* columnGroup = nullptr;
    QTranslator appTranslator;
    QTranslator qtTranslator;
    AddCompDialog* addCompDialog = nullptr;
    std::vector<TConnection*> connections;
    std::vector<StationPendingBuffer*> pendingBuffers;
    // Guards the lists and the stations' ids against the parse thread, which
    // looks buffers up while the GUI thread adds, removes and renumbers
    // stations. The GUI thread, the only writer, reads without it.
    std::mutex stationListMutex;
    TDBConnection* db = nullptr;
    PasswordFileRefusal passwordRefusal;
    // The database as the texts name it: its name without secrets, no
    // password.
    DatabaseSettings shownDatabase;
    QProcess* cleanerProcess = nullptr;
    FilterDialog* filterDialog = nullptr;
    QSettings settings;
    QTimer* statsTimer = nullptr;
    QTimer closeTimer;
    std::vector<sEventRecord> loadedLog;
    std::mutex logMutex;
    TQueryResponses loadedSnapshot;
    quint64 loadedSnapshotFill = 0; // the fill that loadedSnapshot answers
    std::mutex snapshotMutex;
    // GUI thread: the number of the equipment panel's latest fill. Every fill
    // and every queued snapshot load takes the next one; a snapshot whose
    // number is no longer the latest arrives too late and is not shown.
    quint64 panelFill = 0;
    QAction* confirmEventAction = nullptr;
    std::vector<sReportRecord> reportRecords;
    // The period reportRecords were computed for; null without a report.
    // The report being built, its progress dialog and its period; none while
    // no report is built.
    QPointer<ReportBuilder> reportBuilder;
    QPointer<QProgressDialog> reportProgress;
    QDateTime buildingFrom;
    QDateTime buildingTo;
    QDateTime reportFrom;
    QDateTime reportTo;
    std::vector<ReportColumn> reportColumns;
    std::vector<QCheckBox*> problemCheckBoxes;
    int contextMenuRow = -1;
    // Saves whose COMMIT had no answer, by the comp_id they stored, until
    // the database says they were done after all.
    std::map<int, PendingSave> pendingSaves;
    std::deque<ErrorBox> waitingErrorBoxes;
    ErrorBox shownErrorBox;         // what the open box shows
    QPointer<QMessageBox> errorBox; // the open box, null while none is
    // Brings the open box's count up to date, at most every half second.
    QTimer errorBoxRefresh;
    bool errorBoxScheduled = false;       // a showNextErrorBox is queued
    ActionErrors* actionErrors = nullptr; // the action running, null for none
    bool closeAllowed = false;
    // A rebuild of the status bar's progress text is queued.
    bool progressTextQueued = false;
    bool shownOnce = false;
    // The width of the statistics when the panel was last fitted.
    int statsFittedWidth = 0;
    // When the station rows keep their places (owned by the table's viewport).
    StationRowHold* rowHold = nullptr;
    // Events added to the view since its last reload, newest last: a page
    // that was read before they were stored must not wipe them out.
    std::vector<sEventRecord> liveSinceReload;
    bool panelSplitterRestored = false;
    bool geometryRestored = false;
};

// Station table (listwindow_table.cpp): the item of a model cell, created on
// first use (column 1 an EventDateTimeItem, column 3 an EventProcessedItem,
// every other column a plain item).
QStandardItem* ensureItem(QStandardItemModel* model, int row, int column);
// The width of a table column that shows `text` whole in its cells, in the
// table's font with the cells' margins.
int cellTextWidth(QTableView* view, const QString& text);
// A station name as the equipment panel's title shows it: names longer than
// 30 characters are cut to 27 and "...".
QString shortStationName(const QString& name);
// A station's name as a box's text shows it: on one line (its blanks and
// hyphens do not break it), cut in the middle when it is wider than
// `maxWidth` in `metrics`.
QString unbrokenName(const QString& name, const QFontMetrics& metrics, int maxWidth);
// A tool tip that shows `text` as it is. Qt renders a tool tip as HTML when it
// looks like HTML, and what a station sends or an operator types must not
// restyle the tip or load images: such a text is escaped into markup that
// shows it unchanged. Other texts, and an empty one (no tip), stay as they are.
QString plainToolTip(const QString& text);

// Languages (listwindow_languages.cpp): the widths of the event log's columns
// for their headers and the dates, the messages taking the rest; the sort
// indicator's room goes to the sorted column only.
void fitEventLogColumns(QTableView* log);
// The width that the event log's columns need side by side to show every
// header whole, whichever column is sorted.
int eventLogNeeds(QTableView* log);

// Station wiring (listwindow_stations.cpp): connects one station's signals to
// the window.
void hookConnection(TConnection* connection, ListWindow* window);

// Event log view (listwindow_eventlog.cpp): process-wide state of the view.
extern bool showLiveEvents;        // live events may be added (initially true)
extern int maxEventRows;           // row limit for live additions (initially 200)
extern int lastEventLogComputerId; // the view's station filter, 0 = all stations

// Equipment panel (listwindow_panel.cpp).
QString multiItemStateText(int code, int value, int& state);
int latestItemIndex(const TQueryResponses& parameters);
bool hasConfirmableSelection(QStandardItemModel* model, QModelIndexList rows);
void copyQueryResponses(TQueryResponses& target, TQueryResponses source);

// Report tab (listwindow_report.cpp): a duration of whole days and the
// seconds below a day as the report shows it, "3h 5m" or "2d 0h 0m" in
// English; seconds below a minute are dropped.
QString formatReportDuration(int days, int seconds);

// Lifecycle (listwindow.cpp): ends every cleaner of the current user left
// over from an earlier run, whose console has ended, and every cleaner
// started by hand; never the cleaner of another console that runs (one
// started from another folder, which the single-instance check lets
// through), never this process, never another program.
void terminateCleanerProcesses();
