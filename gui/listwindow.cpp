// The main window's lifecycle: construction, the start-up operations that
// main calls, closing, destruction, the timers and the cleaner child process.

#include "gui/listwindow.h"

#include "connection/connectioncommandgate.h"
#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/reportbuilder.h"
#include "database/tdbconnection.h"
#include "gui/addcompdialog.h"
#include "gui/filterdialog.h"
#include "gui/qmessageboxex.h"
#include "gui/settingskeys.h"
#include "gui/stationpendingbuffer.h"
#include "gui/stationrowhold.h"
#include "gui/tableviewdelegate.h"
#include "ui_listwindow.h"
#include "util/processutils.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>

#include <algorithm>

namespace {

const QString cleanerDefaultName = QStringLiteral("QuorvaneDBCyclicCleaner");
QString cleanerNameOverride;

void noScrollBarMenus(QAbstractScrollArea* area)
{
    area->horizontalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
    area->verticalScrollBar()->setContextMenuPolicy(Qt::NoContextMenu);
}

} // namespace

QString ListWindow::cleanerProgramName()
{
    return cleanerNameOverride.isEmpty() ? cleanerDefaultName : cleanerNameOverride;
}

void ListWindow::setCleanerProgramNameForTests(const QString& name)
{
    cleanerNameOverride = name;
}

void terminateCleanerProcesses()
{
    TerminateProcessesByName(ListWindow::cleanerProgramName().toStdString());
}

ListWindow::ListWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui_ListWindow)
{
    terminateCleanerProcesses();

    // Installed while still empty; the language is loaded further down.
    QCoreApplication::installTranslator(&appTranslator);
    QCoreApplication::installTranslator(&qtTranslator);

    {
        QSettings revision;
        if (revision.value(SettingsKeys::revision(), 0).toInt() < SettingsKeys::currentRevision) {
            revision.clear();
            revision.setValue(SettingsKeys::revision(), SettingsKeys::currentRevision);
            revision.sync();
        }
    }
    settings.sync();

    ui->setupUi(this);

    buildReportColumns();

    auto* stations = new QStandardItemModel(this);
    ui->tableView->setModel(stations);
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListWindow::selectRow);
    connect(ui->tableView, &QTableView::clicked, this, &ListWindow::tableClicked);
    rowHold = new StationRowHold(ui->tableView->viewport());
    ui->tableView->horizontalHeader()->setSectionsMovable(true);

    auto* events = new QStandardItemModel(this);
    ui->eventTableView->setModel(events);
    connect(ui->eventTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListWindow::selectEventRow);
    connect(ui->eventTableView, &QTableView::clicked, this, &ListWindow::eventTableClicked);
    // The sorted column takes the room of its sort indicator.
    connect(ui->eventTableView->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this] { fitEventLogColumns(ui->eventTableView); });
    confirmEventAction = new QAction(this);
    connect(confirmEventAction, &QAction::triggered, this, &ListWindow::eventConfirm);

    ui->reportTableView->setModel(new QStandardItemModel(this));

    const DatabaseSettings databaseSettings = DatabaseSettings::load();
    passwordRefusal = databaseSettings.passwordRefusal;
    shownDatabase.driver = databaseSettings.driver;
    shownDatabase.databaseName =
        hideDatabaseSecrets(databaseSettings.databaseName, databaseSettings.password);
    db = new TDBConnection(databaseSettings);
    connect(db, &TDBConnection::error, this, &ListWindow::connectionError);
    // The page read during an outage lacks what happened before it: read it
    // again once the database is back and what it kept is stored.
    connect(db, &TDBConnection::databaseBack, this, [this] { reloadEventLog(0, true); });
    connect(db, &TDBConnection::changeDoneAfterAll, this, &ListWindow::changeDoneAfterAll,
            Qt::QueuedConnection);

    columnGroup = new QActionGroup(this);
    columnGroup->setExclusive(false);
    connect(columnGroup, &QActionGroup::triggered, this, &ListWindow::setColumnHidden);
    buildColumnMenu();
    languageGroup = new QActionGroup(this);
    languageGroup->setExclusive(true);
    connect(languageGroup, &QActionGroup::triggered, this, &ListWindow::switchLanguage);
    buildLanguageMenu();

    addCompDialog = new AddCompDialog(this);
    addCompDialog->setDatabase(db);
    filterDialog = new FilterDialog(this);
    filterDialog->applyFilter();
    // The dialogs came after the language: their calendars fit its day names.
    applyLocale(QLocale());

    ui->fromDateTimeEdit->setDate(QDate::currentDate().addDays(-7));
    ui->toDateTimeEdit->setDate(QDate::currentDate());
    // The form's narrow maximum for the to-date cuts its date off in the
    // fonts and style sheet here; it takes the width its date needs, like the
    // from-date beside it.
    ui->toDateTimeEdit->setMaximumWidth(QWIDGETSIZE_MAX);

    noScrollBarMenus(ui->tableView);
    noScrollBarMenus(ui->eventTableView);
    noScrollBarMenus(ui->reportTableView);
    noScrollBarMenus(ui->scrollArea);
    noScrollBarMenus(ui->scrollArea_2);
    ui->refreshButton->setEnabled(false);
    ui->eventTableViewLoading->hide();
    ui->driveTempCheckBox->hide();

    updateFilterCaption();

    ui->tableView->setItemDelegate(new tableViewDelegate(ui->tableView));
    ui->eventTableView->setItemDelegate(new tableViewDelegate(ui->eventTableView));

    statsTimer = new QTimer(this);
    statsTimer->setInterval(1000);
    connect(statsTimer, &QTimer::timeout, this, &ListWindow::OnlineStatsTimerTick);
    closeTimer.setInterval(1000);
    connect(&closeTimer, &QTimer::timeout, this, &ListWindow::CloseAppTimerTick);
    errorBoxRefresh.setSingleShot(true);
    errorBoxRefresh.setInterval(500);
    connect(&errorBoxRefresh, &QTimer::timeout, this, &ListWindow::refreshErrorBoxText);
    startTimer(250, Qt::CoarseTimer);

    cleanerProcess = new QProcess(this);
    connect(cleanerProcess, &QProcess::readyReadStandardOutput, this, &ListWindow::OnDBSizeWarning);
    cleanerProcess->setProcessChannelMode(QProcess::MergedChannels);
    startCleanerProcess();

    restoreReportColumns();
    ui->compGroupBox->setEnabled(true);
    contextMenuRow = -1;
}

ListWindow::~ListWindow()
{
    // Gone before the lists it reports on; a box that is destroyed reports
    // no answer.
    delete errorBox.data();
    // A report being built ends first: its thread runs on the database
    // connection. Its destructor waits for the station under way.
    endReportBuild();
    for (ReportBuilder* builder :
         findChildren<ReportBuilder*>(QString(), Qt::FindDirectChildrenOnly))
        delete builder;
    logAndShowEvent(SESSION_END, nullptr, 0, 0);
    saveReportColumns();

    // Only a window that was shown has a layout of its own: one that never
    // was (the operator would not start without the database) holds the
    // form's sizes, which would replace the layout saved last time.
    if (shownOnce) {
        settings.setValue(SettingsKeys::stationHeader(),
                          ui->tableView->horizontalHeader()->saveState());
        settings.setValue(SettingsKeys::windowGeometry(), saveGeometry());
        settings.setValue(SettingsKeys::windowState(), saveState(0));
        settings.setValue(SettingsKeys::splitter(0), ui->SplitterTopBottom->saveState());
        settings.setValue(SettingsKeys::splitter(1), ui->SplitterStatsEquipment->saveState());
        settings.setValue(SettingsKeys::splitter(2), ui->SplitterEquipmentLog->saveState());
    }
    settings.sync();

    socketDataGate.stop();
    databaseGate.stop();

    // The connections first: each one's destructor waits for a parse command
    // of it that is still running, and such a command may be using its
    // station's buffer (no lock is held here: that command may be waiting
    // for stationListMutex).
    for (TConnection* connection : connections)
        delete connection;
    connections.clear();
    {
        std::lock_guard<std::mutex> lock(stationListMutex);
        for (StationPendingBuffer* buffer : pendingBuffers)
            delete buffer;
        pendingBuffers.clear();
    }

    cleanerProcess->terminate();
    // A moment to end on the request, so that deleting the object below
    // seldom has to kill it.
    if (cleanerProcess->state() != QProcess::NotRunning)
        cleanerProcess->waitForFinished(3000);

    delete db;
    db = nullptr;
    delete filterDialog;
    delete addCompDialog;
    delete languageGroup;
    delete columnGroup;
    delete confirmEventAction;
    // Deleting a process object that still runs kills the process and waits
    // for it to end.
    delete cleanerProcess;
    delete ui;
}

bool ListWindow::connectDatabase()
{
    if (!db->open())
        return false;
    logAndShowEvent(SESSION_START, nullptr, 0, 0);
    return true;
}

QString ListWindow::databaseOpenError() const
{
    return db->lastOpenError();
}

QString ListWindow::databaseOpenFailureLine() const
{
    return shownDatabase.openFailureText(db->lastOpenError());
}

QString ListWindow::databaseOpenFailureText() const
{
    const QString reason = db->lastOpenError().trimmed();
    if (reason.isEmpty())
        return QString();
    if (shownDatabase.driver == QLatin1String("QSQLITE"))
        return tr("#DB_FILE_OPEN_FAILED_%1_%2#")
            .arg(QDir::toNativeSeparators(shownDatabase.databaseName), reason);
    return tr("#DB_SOURCE_OPEN_FAILED_%1_%2#").arg(shownDatabase.databaseName, reason);
}

void ListWindow::startWithoutDatabase()
{
    db->stop();
}

void ListWindow::startCleanerProcess()
{
    // Beside the console first, as the platform's own program search would
    // find it; only then by name through PATH. A missing program fails
    // silently: the console runs without clean-ups.
    const QString name = cleanerProgramName();
    const QFileInfo beside(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    const QString program =
        beside.isFile() && beside.isExecutable() ? beside.absoluteFilePath() : name;
    // The cleaner ends with the console even when the console is killed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(StartingParentVariable),
                       QString::number(QCoreApplication::applicationPid()));
    cleanerProcess->setProcessEnvironment(environment);
    cleanerProcess->start(program, {QStringLiteral("Quorvane")}, QIODevice::ReadWrite);
}

void ListWindow::OnDBSizeWarning()
{
    const QByteArray output = cleanerProcess->readAllStandardOutput();
    const QString text = QString::fromUtf8(output.constData(),
                                           int(qstrnlen(output.constData(), uint(output.size()))));
    if (text.contains(QLatin1String("DBSizeWarning")))
        logAndShowEvent(DBSIZE_PRECRITICAL, nullptr, 0, 0);
    if (text.contains(QLatin1String("DBCleanUp"))) {
        logAndShowEvent(DB_CLEAN_UP, nullptr, 0, 0);
        applyOldestEventDate(db->oldestEventDate());
    }
}

void ListWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownOnce)
        return;
    shownOnce = true;
    if (panelSplitterRestored)
        return;
    // Without a saved geometry the window opens at the form's size, where
    // the event log's row of buttons leaves the panel too little room: widen
    // it as far as the screen allows, then fit again.
    if (geometryRestored)
        fitEquipmentPanel();
    else
        widenForEquipmentPanel(3);
}

void ListWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The layouts have given the splitters the new size by now.
    if (shownOnce && ui->scrollAreaWidgetContents->minimumSizeHint().width() >
                         ui->scrollArea->viewport()->width())
        fitEquipmentPanel();
}

void ListWindow::widenForEquipmentPanel(int attempts)
{
    // Wider first; the captions wrap only when the window can widen no more.
    const int lacking = fitEquipmentPanel(false);
    if (lacking <= 0)
        return;
    if (attempts <= 0 || isMaximized() || isFullScreen() || !screen()) {
        fitEquipmentPanel();
        return;
    }
    const QRect available = screen()->availableGeometry();
    const int wider = std::min(width() + lacking, available.width());
    if (wider <= width()) {
        fitEquipmentPanel();
        return;
    }
    resize(wider, height());
    if (frameGeometry().right() > available.right())
        move(std::max(available.left(), available.right() - frameGeometry().width() + 1), y());
    // The splitters share the new width out once the layouts ran.
    QTimer::singleShot(0, this, [this, attempts] { widenForEquipmentPanel(attempts - 1); });
}

void ListWindow::closeEvent(QCloseEvent* event)
{
    if (closeAllowed) {
        event->accept();
        return;
    }
    if (QMessageBoxEx::question(this, tr("#CONFIRMATION#"), tr("#IS_EXIT#"),
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::NoButton) == QMessageBox::Yes)
        beginClosing();
    event->ignore();
}

void ListWindow::closeWithoutQuestion()
{
    // An open dialog or box ends as if cancelled, so that its own event loop
    // returns and nothing keeps the application from ending with the window.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    beginClosing();
}

void ListWindow::beginClosing()
{
    socketDataGate.stop();
    databaseGate.stop();
    closeTimer.start();
    cancelErrorBoxes();
}

void ListWindow::CloseAppTimerTick()
{
    // Never blocks on the gates: the parse thread may itself be waiting for
    // this thread in a blocking hand-over.
    if (socketDataGate.isFinished() && databaseGate.isFinished()) {
        closeAllowed = true;
        close();
    }
}

QStandardItemModel* ListWindow::stationModel() const
{
    return static_cast<QStandardItemModel*>(ui->tableView->model());
}

QStandardItemModel* ListWindow::eventModel() const
{
    return static_cast<QStandardItemModel*>(ui->eventTableView->model());
}

QStandardItemModel* ListWindow::reportModel() const
{
    return static_cast<QStandardItemModel*>(ui->reportTableView->model());
}
