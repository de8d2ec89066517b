// The main window against SQLite files and the private PostgreSQL server: its
// form, the settings revision, closing, what the destructor saves, and the
// cleaner child process. Each test function runs in a process of its own
// (see tests/CMakeLists.txt): closing or destroying a window stops the
// process-wide command queues for good.

#include "connection/connectioncommandgate.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/qmessageboxex.h"
#include "gui/tableviewdelegate.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QDateTimeEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include <unistd.h>

using windowtest::answerNextBox;
using A = ListWindowTestAccess;

namespace {

// Every object of the form with its class and the widget it sits in (empty:
// not checked here, e.g. layouts and tab pages).
struct FormObject
{
    // Object name passed to findChild; the loop in formTree stops at the first name it cannot
    // find, reporting that name.
    const char* name;
    const char* className;
    // Object name of the expected parent widget; formTree tests only its first character, so an
    // empty string skips the parent check.
    const char* parent;
};

// Walked in order by formTree: widgets are checked against parentWidget, layouts against
// QLayout::parentWidget, and objects that are neither, such as the QAction entries, only by name
// and class, their parent column being listed but never compared.
const FormObject formObjects[] = {
    {"actionAddComp", "QAction", "ListWindow"},
    {"actionDelComp", "QAction", "ListWindow"},
    {"actionExit", "QAction", "ListWindow"},
    {"actionAbout", "QAction", "ListWindow"},
    {"actionConfigComp", "QAction", "ListWindow"},
    {"actionConfirmComp", "QAction", "ListWindow"},
    {"actionConfigFilter", "QAction", "ListWindow"},
    {"centralWidget", "QWidget", "ListWindow"},
    {"gridLayout", "QGridLayout", "centralWidget"},
    {"tabWidget", "QTabWidget", "centralWidget"},
    {"tabMonitoring", "QWidget", ""},
    {"gridLayout_3", "QGridLayout", "tabMonitoring"},
    {"SplitterTopBottom", "QSplitter", "tabMonitoring"},
    {"tableView", "QTableView", "SplitterTopBottom"},
    {"SplitterStatsEquipment", "QSplitter", "SplitterTopBottom"},
    {"statsGroupBox", "QGroupBox", "SplitterStatsEquipment"},
    {"formLayout_2", "QFormLayout", "statsGroupBox"},
    {"label", "QLabel", "statsGroupBox"},
    {"statsAllCompsLbl", "QLabel", "statsGroupBox"},
    {"label_6", "QLabel", "statsGroupBox"},
    {"statsNotConnectedLbl", "QLabel", "statsGroupBox"},
    {"label_18", "QLabel", "statsGroupBox"},
    {"statsCompsAlarmLbl", "QLabel", "statsGroupBox"},
    {"label_20", "QLabel", "statsGroupBox"},
    {"statsConfirmedLbl", "QLabel", "statsGroupBox"},
    {"label_19", "QLabel", "statsGroupBox"},
    {"statsCompsOkLbl", "QLabel", "statsGroupBox"},
    {"label_15", "QLabel", "statsGroupBox"},
    {"statsNotConfigLbl", "QLabel", "statsGroupBox"},
    {"SplitterEquipmentLog", "QSplitter", "SplitterStatsEquipment"},
    {"compGroupBox", "QGroupBox", "SplitterEquipmentLog"},
    {"gridLayout_4", "QGridLayout", "compGroupBox"},
    {"refreshButton", "QPushButton", "compGroupBox"},
    {"scrollArea", "QScrollArea", "compGroupBox"},
    {"scrollAreaWidgetContents", "QWidget", ""},
    {"gridLayout_2", "QGridLayout", "scrollAreaWidgetContents"},
    {"label_3", "QLabel", "scrollAreaWidgetContents"},
    {"eqProcLoadLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_13", "QLabel", "scrollAreaWidgetContents"},
    {"eqVirtMemLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_5", "QLabel", "scrollAreaWidgetContents"},
    {"eqProcTempLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_12", "QLabel", "scrollAreaWidgetContents"},
    {"eqLastArchiveLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_4", "QLabel", "scrollAreaWidgetContents"},
    {"eqProcCoolerLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_14", "QLabel", "scrollAreaWidgetContents"},
    {"eqOCRebootLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_8", "QLabel", "scrollAreaWidgetContents"},
    {"eqCaseTempLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_16", "QLabel", "scrollAreaWidgetContents"},
    {"eqWinRebootLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_7", "QLabel", "scrollAreaWidgetContents"},
    {"eqCaseCoolerLabel", "QLabel", "scrollAreaWidgetContents"},
    {"label_17", "QLabel", "scrollAreaWidgetContents"},
    {"eqLastInspection", "QLabel", "scrollAreaWidgetContents"},
    {"label_9", "QLabel", "scrollAreaWidgetContents"},
    {"lblVolState", "QLabel", "scrollAreaWidgetContents"},
    {"label_21", "QLabel", "scrollAreaWidgetContents"},
    {"eqOCVersion", "QLabel", "scrollAreaWidgetContents"},
    {"label_2", "QLabel", "scrollAreaWidgetContents"},
    {"lblCamState", "QLabel", "scrollAreaWidgetContents"},
    {"eventsGroupBox", "QGroupBox", "SplitterEquipmentLog"},
    {"gridLayout_6", "QGridLayout", "eventsGroupBox"},
    {"showProcessedCheckBox", "QCheckBox", "eventsGroupBox"},
    {"configFilterButton", "QPushButton", "eventsGroupBox"},
    {"showAllComputers", "QPushButton", "eventsGroupBox"},
    {"confirmEventButton", "QPushButton", "eventsGroupBox"},
    {"FilterLabel", "QLabel", "eventsGroupBox"},
    {"eventTableViewLoading", "QFrame", "eventsGroupBox"},
    {"label_23", "QLabel", "eventTableViewLoading"},
    {"eventTableView", "QTableView", "eventsGroupBox"},
    {"tabReports", "QWidget", ""},
    {"gridLayout_5", "QGridLayout", "tabReports"},
    {"scrollArea_2", "QScrollArea", "tabReports"},
    {"scrollAreaWidgetContents_2", "QWidget", ""},
    {"formLayout", "QFormLayout", "scrollAreaWidgetContents_2"},
    {"verticalLayout_3", "QVBoxLayout", ""},
    {"horizontalLayout", "QHBoxLayout", ""},
    {"label_10", "QLabel", "scrollAreaWidgetContents_2"},
    {"fromDateTimeEdit", "QDateTimeEdit", "scrollAreaWidgetContents_2"},
    {"label_11", "QLabel", "scrollAreaWidgetContents_2"},
    {"toDateTimeEdit", "QDateTimeEdit", "scrollAreaWidgetContents_2"},
    {"verticalLayout_2", "QVBoxLayout", ""},
    {"sumWorkCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"sumEmergencyCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"sumErrorCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"maxRepairCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"problemsCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"verticalLayout", "QVBoxLayout", ""},
    {"noConnectCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"ocFailCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"camErrCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"archErrCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"cpuTempCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"cpuCoolerCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"driveTempCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"caseTempCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"caseCoolerCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"cpuLoadCheckBox", "QCheckBox", "scrollAreaWidgetContents_2"},
    {"reportLabel", "QLabel", "tabReports"},
    {"reportCompsLabel", "QLabel", "tabReports"},
    {"reportTableView", "QTableView", "tabReports"},
    {"eachCompCheckBox", "QCheckBox", "tabReports"},
    {"horizontalLayout_2", "QHBoxLayout", ""},
    {"createReportButton", "QPushButton", "tabReports"},
    {"clearReportButton", "QPushButton", "tabReports"},
    {"exportReportButton", "QPushButton", "tabReports"},
    {"menuBar", "QMenuBar", "ListWindow"},
    {"menuComp", "QMenu", "menuBar"},
    {"menuDisplay", "QMenu", "menuBar"},
    {"menuLang", "QMenu", "menuBar"},
    {"statusBar", "QStatusBar", "ListWindow"},
};

// The fifteen report check boxes that formTree expects to be fully checked after construction;
// they are the check boxes placed in scrollAreaWidgetContents_2 in formObjects, including the
// hidden driveTempCheckBox.
const char* const reportBoxes[] = {"sumWorkCheckBox",   "sumEmergencyCheckBox", "sumErrorCheckBox",
                                   "maxRepairCheckBox", "problemsCheckBox",     "noConnectCheckBox",
                                   "ocFailCheckBox",    "camErrCheckBox",       "archErrCheckBox",
                                   "cpuTempCheckBox",   "cpuCoolerCheckBox",    "driveTempCheckBox",
                                   "caseTempCheckBox",  "caseCoolerCheckBox",   "cpuLoadCheckBox"};

// Callers dereference the result directly, so every name used must exist and be of type T;
// findChild searches all descendants, not only direct children.
template <typename T = QWidget>
T* child(ListWindow& w, const char* name)
{
    return w.findChild<T*>(QLatin1String(name));
}

// Gives the object name of the widget at a grid cell, or an empty QString when the cell is empty
// or holds a layout or spacer rather than a widget.
QString gridName(QGridLayout* grid, int row, int column)
{
    // itemAtPosition also returns an item for every cell it spans, so a widget spanning several
    // columns is found at each of them.
    QLayoutItem* item = grid->itemAtPosition(row, column);
    return item && item->widget() ? item->widget()->objectName() : QString();
}

// Counts event_log rows of one event type with a bound parameter; tests compare it before and
// after an action to see how many entries that action added.
int countEvents(TestDatabase& db, int type)
{
    return db
        .scalar(QStringLiteral("select count(*) from event_log where event_type_id = ?"), {type})
        .toInt();
}

// A copy of a small program under another executable name, for processes
// that look like cleaners to the console.
QString namedCopy(const QString& folder, const QString& name)
{
    // The running copy has the given file name as its executable name while doing nothing but wait
    // for the seconds passed as its argument.
    const QString path = folder + QLatin1Char('/') + name;
    // QFile::copy does not overwrite an existing file, so each call needs a new name or folder;
    // this is why staleCleanersEnded puts its second copy of the same name in a subfolder.
    QFile::copy(QStringLiteral("/bin/sleep"), path);
    // Read and execute for owner, group and others: otherUsersCleanerKept runs the copy as another
    // user, who needs the other-bits.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther);
    return path;
}

} // namespace

// init and cleanup give each test function its own PrivateHome instance, while cleanerName is set
// once for the whole process.
class TestListWindow : public QObject
{
    Q_OBJECT

private:
    // Created in init and released in cleanup, so each test function has a separate instance.
    std::unique_ptr<windowtest::PrivateHome> home;
    // Set once in initTestCase and used as the file name of the fake cleaner and of the processes
    // that pose as leftover cleaners.
    QString cleanerName;

    // A fake cleaner on PATH: it prints one piece of output each time a line
    // arrives on its standard input, so the test decides what each read holds.
    QString installFakeCleaner(const QString& folder)
    {
        // The script is named cleanerName, so putting its folder first on PATH lets the window
        // start it; it exits with 3 unless its first argument is Quorvane, then waits for one
        // input line before each printf.
        const QString path = folder + QLatin1Char('/') + cleanerName;
        QFile script(path);
        // An empty path tells the caller the script could not be written; cleanerOutput checks for
        // that before relying on it.
        if (!script.open(QIODevice::WriteOnly))
            return QString();
        // The third and fourth pieces split one word over two writes with no newline between, and
        // the final read only keeps the process alive without printing anything.
        script.write("#!/bin/sh\n"
                     "[ \"$1\" = Quorvane ] || exit 3\n"
                     "read go; printf 'DBCleanUp\\n'\n"
                     "read go; printf 'pass DBSizeWarning then DBCleanUp\\n'\n"
                     "read go; printf 'DBClean'\n"
                     "read go; printf 'Up\\n'\n"
                     "read go; printf 'nothing of interest\\n'\n"
                     "read go\n");
        script.close();
        // Owner-only permissions are enough because the same user starts it; the execute bit is
        // what lets the process start at all.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        return path;
    }

private slots:
    // Runs once, before any test function and before any QSettings object is created.
    void initTestCase()
    {
        // Default-constructed QSettings objects take organization and application name from here,
        // so these must be set before the first one is made.
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        // Ours alone: the window ends every cleaner of this name at start.
        cleanerName = windowtest::isolateCleaner();
        // Registers the compiled resources of the quorvane collection in this executable before
        // any window is built.
        Q_INIT_RESOURCE(quorvane);
    }

    void init()
    {
        // A new instance for every test function; cleanup destroys it again.
        home = std::make_unique<windowtest::PrivateHome>();
        // The texts are static and the window fills them from its applied language; clearing them
        // means formTree only sees what its own window set.
        QMessageBoxEx::standardButtonTexts.clear();
    }

    // Releases this test function's home before the next one's init.
    void cleanup() { home.reset(); }

    // Checks the default name and then restores the isolated name for the rest of the process.
    void cleanerNameDefault()
    {
        // An empty name makes cleanerProgramName fall back to its built-in default, checked on the
        // next line.
        ListWindow::setCleanerProgramNameForTests(QString());
        QCOMPARE(ListWindow::cleanerProgramName(), QStringLiteral("QuorvaneDBCyclicCleaner"));
        ListWindow::setCleanerProgramNameForTests(cleanerName);
        QCOMPARE(ListWindow::cleanerProgramName(), cleanerName);
    }

    void formTree_data()
    {
        // Rows come from TestDatabase, one per backend, so formTree runs once for each of them.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // The form's objects, their places and initial states, and what the
    // constructor and connectDatabase add to them.
    void formTree()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        // Must come before the window is constructed, since every test does it in this order.
        windowtest::useDatabase(tdb.settings());

        // Constructed only; the database stays unopened until connectDatabase at the end of this
        // test.
        ListWindow w;
        QCOMPARE(w.objectName(), QStringLiteral("ListWindow"));
        for (const FormObject& o : formObjects) {
            QObject* object = w.findChild<QObject*>(QLatin1String(o.name));
            QVERIFY2(object, o.name);
            // The exact class name is compared, so a subclass with its own Q_OBJECT would not
            // match here.
            QCOMPARE(QLatin1String(object->metaObject()->className()), QLatin1String(o.className));
            // For a layout, QLayout::parentWidget is the widget the layout is installed on, which
            // is what the parent column names.
            if (*o.parent && object->isWidgetType())
                QCOMPARE(static_cast<QWidget*>(object)->parentWidget()->objectName(),
                         QLatin1String(o.parent));
            else if (*o.parent && object->inherits("QLayout"))
                QCOMPARE(static_cast<QLayout*>(object)->parentWidget()->objectName(),
                         QLatin1String(o.parent));
        }

        // The window.
        QCOMPARE(w.size(), QSize(1024, 768));
        QCOMPARE(w.contextMenuPolicy(), Qt::DefaultContextMenu);
        QCOMPARE(int(w.dockOptions()), 31);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(w.styleSheet().isEmpty());

        // Actions: only the selection enables three of them later.
        const QPair<const char*, bool> actions[] = {
            {"actionAddComp", true},      {"actionDelComp", false},    {"actionExit", true},
            {"actionAbout", true},        {"actionConfigComp", false}, {"actionConfirmComp", false},
            {"actionConfigFilter", false}};
        // Besides the enabled state, no action may carry a shortcut or an icon.
        for (const auto& a : actions) {
            auto* action = w.findChild<QAction*>(QLatin1String(a.first));
            QCOMPARE(action->isEnabled(), a.second);
            QVERIFY(action->shortcut().isEmpty());
            QVERIFY(action->icon().isNull());
        }
        auto* menuComp = child<QMenu>(w, "menuComp");
        QStringList compActions;
        // QMenu::actions lists actions in insertion order, so the comparison below checks their
        // order too.
        for (QAction* a : menuComp->actions())
            compActions << a->objectName();
        QCOMPARE(
            compActions,
            QStringList({QStringLiteral("actionAddComp"), QStringLiteral("actionConfigComp"),
                         QStringLiteral("actionConfirmComp"), QStringLiteral("actionDelComp")}));
        QStringList barEntries;
        // A bar entry is either a submenu, named by its menu, or an action placed directly on the
        // bar, named by itself; actionExit and actionAbout sit there that way.
        for (QAction* a : child<QMenuBar>(w, "menuBar")->actions())
            barEntries << (a->menu() ? a->menu()->objectName() : a->objectName());
        QCOMPARE(barEntries, QStringList({QStringLiteral("menuComp"), QStringLiteral("menuDisplay"),
                                          QStringLiteral("menuLang"), QStringLiteral("actionExit"),
                                          QStringLiteral("actionAbout")}));
        QCOMPARE(w.menuBar()->objectName(), QStringLiteral("menuBar"));
        QCOMPARE(w.statusBar()->objectName(), QStringLiteral("statusBar"));

        // The equipment grid and the events grid, cell by cell.
        auto* eq = child<QGridLayout>(w, "gridLayout_2");
        // Seven rows of label, value, label, value; the first two cells of the last row are empty,
        // which gridName reports as an empty string.
        const char* const grid[7][4] = {
            {"label_3", "eqProcLoadLabel", "label_13", "eqVirtMemLabel"},
            {"label_5", "eqProcTempLabel", "label_12", "eqLastArchiveLabel"},
            {"label_4", "eqProcCoolerLabel", "label_14", "eqOCRebootLabel"},
            {"label_8", "eqCaseTempLabel", "label_16", "eqWinRebootLabel"},
            {"label_7", "eqCaseCoolerLabel", "label_17", "eqLastInspection"},
            {"label_9", "lblVolState", "label_21", "eqOCVersion"},
            {"", "", "label_2", "lblCamState"}};
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 4; ++c)
                QCOMPARE(gridName(eq, r, c), QLatin1String(grid[r][c]));
        // The value labels of the first value column each keep a minimum width of 50 pixels.
        for (const char* name : {"eqProcLoadLabel", "eqProcTempLabel", "eqProcCoolerLabel",
                                 "eqCaseTempLabel", "eqCaseCoolerLabel"})
            QCOMPARE(child<QLabel>(w, name)->minimumWidth(), 50);
        // The log's check box, buttons and filter caption on rows of their
        // own, so that the log can be narrow.
        auto* events = child<QGridLayout>(w, "gridLayout_6");
        QCOMPARE(gridName(events, 0, 0), QStringLiteral("showProcessedCheckBox"));
        // The same check box at columns 0 and 3 shows that it spans the whole first row.
        QCOMPARE(gridName(events, 0, 3), QStringLiteral("showProcessedCheckBox"));
        QCOMPARE(gridName(events, 1, 0), QStringLiteral("configFilterButton"));
        QCOMPARE(gridName(events, 1, 2), QStringLiteral("confirmEventButton"));
        QCOMPARE(gridName(events, 2, 0), QStringLiteral("FilterLabel"));
        QCOMPARE(gridName(events, 4, 3), QStringLiteral("eventTableView"));
        QCOMPARE(child<QLabel>(w, "FilterLabel")->styleSheet(),
                 QStringLiteral("font: 8pt \"Arial\";"));
        QCOMPARE(child<QSplitter>(w, "SplitterTopBottom")->orientation(), Qt::Vertical);
        QCOMPARE(child<QSplitter>(w, "SplitterStatsEquipment")->orientation(), Qt::Horizontal);
        auto* tabs = child<QTabWidget>(w, "tabWidget");
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(tabs->widget(0)->objectName(), QStringLiteral("tabMonitoring"));
        QCOMPARE(tabs->widget(1)->objectName(), QStringLiteral("tabReports"));
        QCOMPARE(child<QScrollArea>(w, "scrollArea")->widget()->objectName(),
                 QStringLiteral("scrollAreaWidgetContents"));
        // The equipment contents keep their own size and scroll, while the report contents are
        // resized to fit their scroll area.
        QVERIFY(!child<QScrollArea>(w, "scrollArea")->widgetResizable());
        QVERIFY(child<QScrollArea>(w, "scrollArea_2")->widgetResizable());

        // Tables.
        auto* stations = child<QTableView>(w, "tableView");
        QCOMPARE(stations->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(stations->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(stations->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(stations->contextMenuPolicy(), Qt::CustomContextMenu);
        QVERIFY(stations->isCornerButtonEnabled());
        QVERIFY(!stations->isSortingEnabled());
        QVERIFY(stations->horizontalHeader()->sectionsMovable());
        auto* eventsView = child<QTableView>(w, "eventTableView");
        QCOMPARE(eventsView->selectionMode(), QAbstractItemView::ExtendedSelection);
        QVERIFY(eventsView->isSortingEnabled());
        QVERIFY(!eventsView->isCornerButtonEnabled());
        auto* report = child<QTableView>(w, "reportTableView");
        QCOMPARE(report->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(report->focusPolicy(), Qt::NoFocus);
        // Shared by all three tables: no row numbers, fixed 23-pixel rows, standard item models
        // and scroll bars without their default context menu.
        for (QTableView* view : {stations, eventsView, report}) {
            QVERIFY(!view->verticalHeader()->isVisible());
            QCOMPARE(view->verticalHeader()->defaultSectionSize(), 23);
            QCOMPARE(view->verticalHeader()->minimumSectionSize(), 23);
            QVERIFY(!view->horizontalHeader()->highlightSections());
            QVERIFY(qobject_cast<QStandardItemModel*>(view->model()));
            QCOMPARE(view->horizontalScrollBar()->contextMenuPolicy(), Qt::NoContextMenu);
            QCOMPARE(view->verticalScrollBar()->contextMenuPolicy(), Qt::NoContextMenu);
        }
        QVERIFY(dynamic_cast<tableViewDelegate*>(stations->itemDelegate()));
        QVERIFY(dynamic_cast<tableViewDelegate*>(eventsView->itemDelegate()));
        // Each table has a delegate instance of its own.
        QVERIFY(stations->itemDelegate() != eventsView->itemDelegate());
        // Column counts of the station and event models as built by the constructor.
        QCOMPARE(A::stationModel(w)->columnCount(), 16);
        QCOMPARE(A::eventModel(w)->columnCount(), 4);

        // What the constructor changes after the form.
        QVERIFY(!child(w, "refreshButton")->isEnabled());
        QVERIFY(child(w, "eventTableViewLoading")->isHidden());
        QVERIFY(child(w, "driveTempCheckBox")->isHidden());
        QVERIFY(child(w, "compGroupBox")->isEnabled());
        QVERIFY(!child(w, "showAllComputers")->isEnabled());
        QVERIFY(!child(w, "confirmEventButton")->isEnabled());
        QVERIFY(!child(w, "clearReportButton")->isEnabled());
        QVERIFY(!child(w, "exportReportButton")->isEnabled());
        QVERIFY(!child<QCheckBox>(w, "showProcessedCheckBox")->isChecked());
        // Unchecked in the form; without saved report boxes the constructor's
        // restore checks it.
        QVERIFY(child<QCheckBox>(w, "eachCompCheckBox")->isChecked());
        // checkState rather than isChecked: problemsCheckBox is tristate, and a partially checked
        // box would also pass isChecked.
        for (const char* name : reportBoxes)
            QVERIFY2(child<QCheckBox>(w, name)->checkState() == Qt::Checked, name);
        QVERIFY(child<QCheckBox>(w, "problemsCheckBox")->isTristate());
        // The default report range runs from seven days ago to today.
        QCOMPARE(child<QDateTimeEdit>(w, "fromDateTimeEdit")->date(),
                 QDate::currentDate().addDays(-7));
        QCOMPARE(child<QDateTimeEdit>(w, "toDateTimeEdit")->date(), QDate::currentDate());
        QCOMPARE(child<QDateTimeEdit>(w, "fromDateTimeEdit")->displayFormat(),
                 QStringLiteral(" dd.MM.yyyy "));
        // The form's maximum width of 89 is lifted (it cut the date off).
        QCOMPARE(child<QDateTimeEdit>(w, "toDateTimeEdit")->maximumWidth(), QWIDGETSIZE_MAX);
        QCOMPARE(child<QScrollArea>(w, "scrollArea")->horizontalScrollBar()->contextMenuPolicy(),
                 Qt::NoContextMenu);
        QCOMPARE(child<QScrollArea>(w, "scrollArea_2")->verticalScrollBar()->contextMenuPolicy(),
                 Qt::NoContextMenu);
        // Both timers are created stopped with a one-second interval; the closing test relies on
        // the close timer's tick.
        QCOMPARE(A::statsTimer(w)->interval(), 1000);
        QVERIFY(!A::statsTimer(w)->isActive());
        QCOMPARE(A::closeTimer(w).interval(), 1000);
        QVERIFY(!A::closeTimer(w).isActive());
        // No row has been chosen from the context menu yet.
        QCOMPARE(A::contextMenuRow(w), -1);
        QVERIFY(!A::closeAllowed(w));
        QVERIFY(A::columnGroup(w) && !A::columnGroup(w)->isExclusive());
        QVERIFY(A::languageGroup(w) && A::languageGroup(w)->isExclusive());
        // QMenu::actions counts separators as well, so the 14 covers every entry of the menu.
        QCOMPARE(child<QMenu>(w, "menuDisplay")->actions().size(), 14);

        // Focus order of the form: the widgets follow each other in the focus
        // chain (compound widgets bring their own parts in between).
        const char* const focus[] = {"tabWidget",         "tableView",
                                     "refreshButton",     "showProcessedCheckBox",
                                     "eventTableView",    "confirmEventButton",
                                     "scrollArea_2",      "fromDateTimeEdit",
                                     "sumWorkCheckBox",   "sumEmergencyCheckBox",
                                     "sumErrorCheckBox",  "eachCompCheckBox",
                                     "createReportButton"};
        // Walks nextInFocusChain from the tab widget until the next step would come back to it,
        // capped at 1000 steps in case the chain does not close.
        QStringList chain;
        QWidget* start = child(w, "tabWidget");
        for (QWidget* f = start; chain.size() < 1000; f = f->nextInFocusChain()) {
            chain << f->objectName();
            if (f->nextInFocusChain() == start)
                break;
        }
        // Each expected name must appear after the previous one's position; other widgets may sit
        // in between, so only the relative order is checked.
        int last = -1;
        for (const char* name : focus) {
            const int at = chain.indexOf(QLatin1String(name), last + 1);
            QVERIFY2(at > last, name);
            last = at;
        }

        // The stored language (none: Russian) is applied: translated texts.
        QCOMPARE(w.windowTitle(), QStringLiteral("Система мониторинга и диагностики Quorvane"));
        QCOMPARE(child<QTabWidget>(w, "tabWidget")->tabText(1), QStringLiteral("Отчёты"));
        QCOMPARE(A::stationModel(w)->horizontalHeaderItem(0)->text(),
                 QStringLiteral("Видеостанция"));
        QCOMPARE(A::eventModel(w)->horizontalHeaderItem(1)->text(), QStringLiteral("Время"));
        QCOMPARE(A::confirmEventAction(w)->text(), QStringLiteral("Подтвердить"));
        // The window also fills the shared message-box button texts in the applied language.
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::Yes), QStringLiteral("Да"));
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::No), QStringLiteral("Нет"));

        // The form's direct connections.
        QSignalSpy configure(child<QAction>(w, "actionConfigComp"), &QAction::triggered);
        QSignalSpy filter(child<QAction>(w, "actionConfigFilter"), &QAction::triggered);
        // Emits doubleClicked by name with an invalid index; the form connects it straight to the
        // configure action, so one trigger is counted without any station existing.
        QMetaObject::invokeMethod(stations, "doubleClicked", Q_ARG(QModelIndex, QModelIndex()));
        QCOMPARE(configure.count(), 1);
        // The filter action runs the filter dialog: cancelled once it shows.
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        closer.start();
        // The form connects this button's click to actionConfigFilter, which is what the spy
        // counts.
        QMetaObject::invokeMethod(child(w, "configFilterButton"), "clicked", Q_ARG(bool, false));
        closer.stop();
        QCOMPARE(filter.count(), 1);

        // Nothing above opened the database; connectDatabase does and logs
        // the session start.
        QCOMPARE(countEvents(tdb, SESSION_START), 0);
        // Only now does a session-start entry appear, one for this call.
        QVERIFY(w.connectDatabase());
        QCOMPARE(countEvents(tdb, SESSION_START), 1);
    }

    // Without a translation for the stored language the keys show.
    void unknownLanguageShowsKeys()
    {
        {
            // The revision is written as current so the start keeps the store; a wipe would also
            // drop the language, as settingsRevision shows.
            QSettings s;
            s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            s.setValue(QStringLiteral("GUILanguage"), QStringLiteral("xx"));
        }
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        // With no matching translation the title is shown as its untranslated key.
        QCOMPARE(w.windowTitle(), QStringLiteral("#APPLICATION_TITLE#"));
        // The language menu still lists both translations, but none is checked because none
        // matches the stored code.
        QCOMPARE(A::languageGroup(w)->actions().size(), 2);
        QVERIFY(!A::languageGroup(w)->checkedAction());
        QStringList names;
        for (QAction* a : A::languageGroup(w)->actions())
            names << a->text() + QLatin1Char('=') + a->data().toString();
        QCOMPARE(names, QStringList({QStringLiteral("English=en"), QStringLiteral("Русский=ru")}));
    }

    void settingsRevision_data()
    {
        // wiped says whether the start should drop the stored keys: with no revision or with
        // revision 1 it does, with revision 2 it keeps them.
        QTest::addColumn<QVariant>("revision");
        QTest::addColumn<bool>("wiped");
        QTest::newRow("no revision: first start") << QVariant() << true;
        QTest::newRow("revision 1") << QVariant(1) << true;
        QTest::newRow("revision 2") << QVariant(2) << false;
    }

    void settingsRevision()
    {
        QFETCH(QVariant, revision);
        QFETCH(bool, wiped);
        // A sample layout key whose survival tells whether the store was wiped.
        const QString layoutKey = QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/state");
        {
            QSettings s;
            if (revision.isValid())
                s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), revision);
            // Written with the language so that each row can see what the start kept.
            s.setValue(layoutKey, QByteArray("old layout"));
            s.setValue(QStringLiteral("GUILanguage"), QStringLiteral("en"));
        }
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        QSettings s;
        // Whatever was found, the constructor leaves revision 2 behind.
        QCOMPARE(s.value(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev")).toInt(), 2);
        QCOMPARE(s.contains(layoutKey), !wiped);
        // The language is read after the wipe: a wiped store comes up Russian.
        QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(),
                 wiped ? QStringLiteral("ru") : QStringLiteral("en"));
    }

    void destructorKeys_data()
    {
        // One row per backend, as in formTree.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // The destructor logs the session end and saves the layout keys of a
    // window that was shown, which restoreLayout reads back.
    void destructorKeys()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());
        // The header state as the shown window had it, kept for comparison after the destructor.
        QByteArray header;
        {
            // The inner scope ends the window, so its destructor has run before the checks after
            // it.
            ListWindow w;
            QVERIFY(w.connectDatabase());
            w.loadConfiguration();
            w.restoreLayout();
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The window is shown and then resized, so geometry and state are those of a window
            // that was really on screen.
            w.resize(1200, 800);
            // Moves logical column 5 to visual position 2; after a restore, visualIndex(5) must be
            // 2 again.
            A::ui(w)->tableView->horizontalHeader()->moveSection(5, 2);
            header = A::ui(w)->tableView->horizontalHeader()->saveState();
            // No session-end entry while the window still exists.
            QCOMPARE(countEvents(tdb, SESSION_END), 0);
        }
        // Exactly one session-end entry, written by the destructor.
        QCOMPARE(countEvents(tdb, SESSION_END), 1);
        // The newest type-18 entry has a higher event id than the newest type-17 entry, so it was
        // written later.
        QVERIFY(tdb.scalar(QStringLiteral("select max(event_id) from event_log where "
                                          "event_type_id = 18"))
                    .toInt() >
                tdb.scalar(QStringLiteral("select max(event_id) from event_log where "
                                          "event_type_id = 17"))
                    .toInt());

        QSettings s;
        // The saved header state equals, byte for byte, what the header produced before the window
        // was destroyed.
        QCOMPARE(s.value(QStringLiteral("46353c34-6ded-4dd9-ae69-1e3c2b94d6db/TBLV")).toByteArray(),
                 header);
        QVERIFY(!s.value(QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/geometry"))
                     .toByteArray()
                     .isEmpty());
        QVERIFY(!s.value(QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/state"))
                     .toByteArray()
                     .isEmpty());
        // Three numbered entries under one group, none of them empty.
        for (const char* key : {"0", "1", "2"})
            QVERIFY(!s.value(QStringLiteral("1be75c51-4fa0-43ff-8756-1c89a0cb485a/") +
                             QLatin1String(key))
                         .toByteArray()
                         .isEmpty());

        // A new window takes the moved column back from the saved header.
        {
            ListWindow again;
            // Only restoreLayout, with no database and no show: the saved header alone puts the
            // moved column back.
            again.restoreLayout();
            QCOMPARE(A::ui(again)->tableView->horizontalHeader()->visualIndex(5), 2);
        }

        // A window that is never shown (the start without the database was
        // refused) leaves the saved layout as it was.
        QStringList layoutKeys;
        // Collects every key of the three layout groups: geometry and state, the header, and the
        // three numbered entries make six.
        for (const QString& key : s.allKeys())
            if (key.startsWith(QLatin1String("a4d6fc4a-")) ||
                key.startsWith(QLatin1String("46353c34-")) ||
                key.startsWith(QLatin1String("1be75c51-")))
                layoutKeys << key;
        QCOMPARE(layoutKeys.size(), 6);
        // A snapshot of the saved values to compare after the next window is gone.
        QHash<QString, QVariant> saved;
        for (const QString& key : layoutKeys)
            saved.insert(key, s.value(key));
        {
            // Resized and given a moved column but never shown, then destroyed at the end of the
            // scope.
            ListWindow never;
            never.restoreLayout();
            never.resize(640, 480);
            A::ui(never)->tableView->horizontalHeader()->moveSection(2, 7);
        }
        // sync writes pending changes and rereads the store, so any value the destructor changed
        // would show up.
        s.sync();
        for (const QString& key : layoutKeys)
            QVERIFY2(s.value(key) == saved.value(key), qPrintable(key));
    }

    // No keeps everything running; Yes stops both queues and closes about a
    // second after they finished; a close while stopping asks again.
    void closing()
    {
        // SQLite only: this test needs both queues running but no particular backend.
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QString title, text;
        // The callback records the title and text of the question before it is answered No.
        answerNextBox(QMessageBox::No, [&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
        });
        // close returns false because the close event was ignored; with No nothing begins to stop.
        QVERIFY(!w.close());
        QCOMPARE(title, QStringLiteral("Подтверждение"));
        QVERIFY(text.startsWith(QStringLiteral("После выхода из Quorvane")));
        QVERIFY(w.isVisible());
        QVERIFY(!A::closeTimer(w).isActive());
        // Both command queues are still running after the refusal.
        QVERIFY(!socketDataGate.isFinished());
        QVERIFY(!databaseGate.isFinished());

        // Answered Yes this time.
        answerNextBox(QMessageBox::Yes);
        // Yes starts stopping the queues, yet the close is still refused while the close timer
        // runs and the window stays visible.
        QVERIFY(!w.close());
        QVERIFY(A::closeTimer(w).isActive());
        QVERIFY(w.isVisible());

        // A station's error reported while the window closes opens no box
        // that would hold the close up.
        bool looked = false;
        bool boxOpened = false;
        // Looks 50 ms later, from the event loop, for any modal box the error opened, and closes
        // it so the test cannot hang on it.
        QTimer::singleShot(50, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                boxOpened = true;
                box->close();
            }
            looked = true;
        });
        // Reported while the close timer runs, so the window is already stopping.
        w.connectionError(QStringLiteral("S0: refused"));
        QTRY_VERIFY(looked);
        QVERIFY(!boxOpened);

        // Asked again while stopping; the answer does not matter any more.
        bool askedAgain = false;
        // The question is shown and answered No, but the close is refused anyway and the stop
        // already begun goes on, as the waits below show.
        answerNextBox(QMessageBox::No, [&](QMessageBox*) { askedAgain = true; });
        QVERIFY(!w.close());
        QVERIFY(askedAgain);

        // Up to ten seconds for both queues to finish.
        QTRY_VERIFY_WITH_TIMEOUT(socketDataGate.isFinished() && databaseGate.isFinished(), 10000);
        // Started when both queues are seen finished, so the time measured covers the close
        // timer's tick plus the test's own polling.
        QElapsedTimer sinceFinished;
        sinceFinished.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        // The window now permits the close it refused before.
        QVERIFY(A::closeAllowed(w));
        // One tick of the close timer, with room for a loaded machine.
        QVERIFY2(sinceFinished.elapsed() < 5000,
                 qPrintable(QString::number(sinceFinished.elapsed())));
    }

    // The errors of the stations and of the database: one box at a time,
    // each opened from the event loop once the one before is closed; one
    // box per source, counting that source's later errors; a few sources
    // wait, the errors of further ones are only traced; a station deleted
    // while its box waits leaves its text. A close on a request cancels the
    // open box and those that wait.
    void errorBoxes()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        using windowtest::shownMessageBoxes;
        // The suffix added to a box whose source reported again: a blank line and the translated
        // counting text with %1 as the count of further errors, for instance 2 for "S0: a"
        // followed by b and c.
        const QString more = QStringLiteral("\n\n") + ListWindow::tr("#ERROR_BOX_MORE_%1#");

        // first lives to the end, deleted is freed while its box waits, and crowd adds twenty
        // further sources.
        QObject first;
        auto* deleted = new QObject;
        std::vector<std::unique_ptr<QObject>> crowd;
        A::queueErrorBox(w, &first, QStringLiteral("S0: a"));
        A::queueErrorBox(w, &first, QStringLiteral("S0: b"));
        A::queueErrorBox(w, deleted, QStringLiteral("S1: a"));
        // A database error comes through connectionError instead of queueErrorBox.
        w.connectionError(QStringLiteral("database: a"));
        A::queueErrorBox(w, &first, QStringLiteral("S0: c"));
        // Each cause of the database is a box of its own; the same cause
        // again is counted in it.
        w.connectionError(QStringLiteral("database: b"));
        w.connectionError(QStringLiteral("database: a"));
        for (int i = 0; i < 20; ++i) {
            crowd.push_back(std::make_unique<QObject>());
            A::queueErrorBox(w, crowd.back().get(), QStringLiteral("C%1: a").arg(i));
        }
        // Freed before its box opens; the box must still show "S1: a".
        delete deleted;
        // Nothing opens inside the report.
        QCOMPARE(shownMessageBoxes().size(), 0);

        // One box per source in the order each source first reported: S0 with two later errors, S1
        // with none, database cause a with one repeat, then cause b.
        QStringList expected{QStringLiteral("S0: a") + more.arg(2), QStringLiteral("S1: a"),
                             QStringLiteral("database: a") + more.arg(1),
                             QStringLiteral("database: b")};
        // Filled up with crowd sources until the list is as long as the waiting limit; for
        // instance, with a limit of 8 the list would end with C3, and C4 to C19 would never get a
        // box.
        for (int i = 0; expected.size() < int(A::maxWaitingErrorBoxes()); ++i)
            expected << QStringLiteral("C%1: a").arg(i);
        for (int i = 0; i < expected.size(); ++i) {
            QTRY_COMPARE(shownMessageBoxes().size(), 1);
            QMessageBox* box = shownMessageBoxes().value(0);
            QCOMPARE(box->windowTitle(), ListWindow::tr("#ERROR#"));
            QCOMPARE(box->text(), expected[i]);
            // The box is the active modal widget, so it blocks the rest of the window while it is
            // open.
            QCOMPARE(QApplication::activeModalWidget(), box);
            if (i == 0) {
                // Counted while it is open.
                A::queueErrorBox(w, &first, QStringLiteral("S0: d"));
                QTRY_COMPARE(box->text(), QStringLiteral("S0: a") + more.arg(3));
                QCOMPARE(shownMessageBoxes().size(), 1);
            }
            // Clicking Ok closes the box at once; the next one is only opened later from the event
            // loop, which the QTRY_COMPARE at the top of the loop waits for.
            box->button(QMessageBox::Ok)->click();
            QCOMPARE(shownMessageBoxes().size(), 0);
        }
        // The sources beyond the waiting ones got no box: the next one is a
        // new error's.
        QObject late;
        QObject later;
        // After all waiting boxes are done, a new source gets a box again.
        A::queueErrorBox(w, &late, QStringLiteral("late: a"));
        QTRY_COMPARE(shownMessageBoxes().size(), 1);
        QCOMPARE(shownMessageBoxes().value(0)->text(), QStringLiteral("late: a"));
        // Queued behind the open box for late, so it waits.
        A::queueErrorBox(w, &later, QStringLiteral("later: a"));

        int shownWhileClosing = 0;
        // Adds up every box seen every 10 ms while the window closes; a box that opened at any
        // point would make the sum non-zero.
        QTimer watch;
        connect(&watch, &QTimer::timeout, this,
                [&] { shownWhileClosing += shownMessageBoxes().size(); });
        watch.start(10);
        // Closes without a question: the open box for late goes at once and the waiting one for
        // later is dropped.
        w.closeWithoutQuestion();
        QCOMPARE(shownMessageBoxes().size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        QCOMPARE(shownWhileClosing, 0);
    }

    void cleanerOutput_data()
    {
        // One row per backend, as in formTree.
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // The cleaner's output as the console reads it: each word logs its event
    // once, both words log 12 then 13, a word split over two reads is lost;
    // a clean-up moves the report boxes' minimum dates to the oldest event.
    void cleanerOutput()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        windowtest::useDatabase(tdb.settings());
        // An event with a fixed date, older than any the test adds, so it is the oldest event when
        // a clean-up looks for one.
        QVERIFY(tdb.exec(QStringLiteral("insert into event_log (event_type_id, comp_id, comp_name, "
                                        "event_date) values (9, 0, '', ?)"),
                         {QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7))}));

        QTemporaryDir bin;
        QVERIFY(!installFakeCleaner(bin.path()).isEmpty());
        const QByteArray path = qgetenv("PATH");
        // PATH is changed only around the constructor, which starts the cleaner, and restored
        // right after.
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        ListWindow w;
        qputenv("PATH", path);
        QVERIFY(w.connectDatabase());
        // The fake cleaner has to be running before the test writes lines to it.
        QProcess* cleaner = A::cleanerProcess(w);
        QVERIFY(cleaner->waitForStarted(10000));
        // The fake script checks this argument and exits with 3 on any other.
        QCOMPARE(cleaner->arguments(), QStringList{QStringLiteral("Quorvane")});
        // Merged channels put the cleaner's standard error into the output the window reads.
        QCOMPARE(cleaner->processChannelMode(), QProcess::MergedChannels);
        auto* from = A::ui(w)->fromDateTimeEdit;
        auto* to = A::ui(w)->toDateTimeEdit;
        // Lowered first, so the move to the oldest event's date after a clean-up can be seen.
        from->setMinimumDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        to->setMinimumDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));

        QSignalSpy reads(cleaner, &QProcess::readyReadStandardOutput);
        // Writes one line so the script prints its next piece, then waits up to ten seconds for
        // one more readyRead signal.
        auto next = [&] {
            const int before = reads.count();
            cleaner->write("\n");
            // The window's slot is connected first, so it has read the piece
            // by the time the spy counts it.
            return QTest::qWaitFor([&] { return reads.count() > before; }, 10000);
        };

        // One clean-up: one entry, and both minimum dates moved to the oldest event's date.
        QVERIFY(next()); // DBCleanUp
        QTRY_COMPARE(countEvents(tdb, DB_CLEAN_UP), 1);
        QCOMPARE(countEvents(tdb, DBSIZE_PRECRITICAL), 0);
        QCOMPARE(from->minimumDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));
        QCOMPARE(to->minimumDateTime(), QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)));

        // One read holding both words logs one entry of each, the size warning first, as the
        // comparison of ids below shows.
        QVERIFY(next()); // both words in one read: 12, then 13
        QCOMPARE(countEvents(tdb, DBSIZE_PRECRITICAL), 1);
        QCOMPARE(countEvents(tdb, DB_CLEAN_UP), 2);
        QVERIFY(tdb.scalar(QStringLiteral("select max(event_id) from event_log where "
                                          "event_type_id = 13"))
                    .toInt() >
                tdb.scalar(QStringLiteral("select max(event_id) from event_log where "
                                          "event_type_id = 12"))
                    .toInt());

        // Neither half of the split word matches on its own, so these three reads log nothing.
        QVERIFY(next()); // "DBClean"
        QVERIFY(next()); // "Up"
        QVERIFY(next()); // neither word
        QCOMPARE(countEvents(tdb, DB_CLEAN_UP), 2);
        QCOMPARE(countEvents(tdb, DBSIZE_PRECRITICAL), 1);
        // Nothing is left unread, so the window consumed every piece it was sent.
        QCOMPARE(cleaner->bytesAvailable(), 0);
    }

    // No cleaner anywhere: the console runs on without a word.
    void missingCleaner()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        // An empty folder as the whole PATH, so no cleaner can be found.
        qputenv("PATH", empty.path().toUtf8());
        ListWindow w;
        qputenv("PATH", path);
        QProcess* cleaner = A::cleanerProcess(w);
        // The start fails in the background; the process ends as NotRunning with FailedToStart.
        QTRY_COMPARE(cleaner->state(), QProcess::NotRunning);
        QCOMPARE(cleaner->error(), QProcess::FailedToStart);
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The window shows no modal box about the missing cleaner.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Cleaners left over from an earlier run are ended before the window
    // starts its own; a process of another name is left alone.
    void staleCleanersEnded()
    {
        QTemporaryDir bin;
        QProcess stale1, stale2, other;
        // Two processes with the cleaner's name from different folders, and one with a longer
        // name, all sleeping for 600 seconds.
        stale1.start(namedCopy(bin.path(), cleanerName), {QStringLiteral("600")});
        const QString copy2 = bin.path() + QStringLiteral("/second");
        // A second folder, since a second copy with the same name cannot sit in the first one.
        QDir().mkpath(copy2);
        stale2.start(namedCopy(copy2, cleanerName), {QStringLiteral("600")});
        other.start(namedCopy(bin.path(), cleanerName + QStringLiteral("-other")),
                    {QStringLiteral("600")});
        QVERIFY(stale1.waitForStarted() && stale2.waitForStarted() && other.waitForStarted());

        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        const QByteArray path = qgetenv("PATH");
        QTemporaryDir empty;
        // Empty PATH: the window finds no cleaner of its own to start, so only the ending of the
        // old ones is tested.
        qputenv("PATH", empty.path().toUtf8());
        ListWindow w;
        qputenv("PATH", path);
        QVERIFY(stale1.waitForFinished(10000));
        QVERIFY(stale2.waitForFinished(10000));
        // CrashExit: ended by a signal rather than finishing by themselves.
        QCOMPARE(stale1.exitStatus(), QProcess::CrashExit);
        QCOMPARE(stale2.exitStatus(), QProcess::CrashExit);
        // Only the exact name is ended; the name with a suffix keeps running.
        QCOMPARE(other.state(), QProcess::Running);
        QVERIFY(w.isEnabled()); // the console itself goes on
        // Ends the remaining process so it does not outlive the test.
        other.kill();
        other.waitForFinished();
    }

    // A cleaner of another user is never ended (needs root to start one).
    void otherUsersCleanerKept()
    {
        if (::getuid() != 0)
            QSKIP("starting a process as another user needs root");
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv is not installed");
        QTemporaryDir bin;
        // The folder must be readable and searchable by others so the other user can run the copy
        // inside it.
        QFile::setPermissions(bin.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
        QProcess foreign;
        // setpriv switches to another real and effective user and group id with no supplementary
        // groups before running the copy.
        foreign.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                       QStringLiteral("--clear-groups"), namedCopy(bin.path(), cleanerName),
                       QStringLiteral("600")});
        QVERIFY(foreign.waitForStarted());
        // setpriv replaces itself with the program: wait until it has.
        QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(foreign.processId()))
                         .symLinkTarget()
                         .section(QLatin1Char('/'), -1),
                     cleanerName);

        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        {
            const QByteArray path = qgetenv("PATH");
            QTemporaryDir empty;
            qputenv("PATH", empty.path().toUtf8());
            ListWindow w;
            qputenv("PATH", path);
        }
        // The other user's process is still running after the window came and went.
        QCOMPARE(foreign.state(), QProcess::Running);
        // Ends it so it does not outlive the test.
        foreign.kill();
        foreign.waitForFinished();
    }
};

// Creates the application object widgets need and runs the private slots in declaration order,
// once per data row for those with data functions.
QTEST_MAIN(TestListWindow)
#include "test_listwindow.moc"
