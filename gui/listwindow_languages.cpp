// Languages (the menu built from the embedded translation files, switching at
// run time, re-labelling the window), the menu of optional station table
// columns, and restoring the saved window layout.

#include "gui/listwindow.h"

#include "gui/fillingcolumn.h"
#include "gui/qmessageboxex.h"
#include "gui/settingskeys.h"
#include "gui/stationcolumn.h"
#include "ui_listwindow.h"

#include <QActionGroup>
#include <QCalendarWidget>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>

#include <iterator>
#include <vector>

namespace {

const QString languageFolder = QStringLiteral(":/resources/languages");

// The event log's column of the messages.
constexpr int EventMessageColumn = 2;

// A calendar's rows: the day names and six weeks.
constexpr int CalendarRows = 7;

struct EventColumn
{
    const char* headerKey;
    int defaultWidth;
};

const EventColumn eventColumns[] = {
    {QT_TRANSLATE_NOOP("ListWindow", "#HDR_EV_OCSERVER#"), 50},
    {QT_TRANSLATE_NOOP("ListWindow", "#HDR_EV_DATETIME#"), 140},
    {QT_TRANSLATE_NOOP("ListWindow", "#HDR_EV_MESSAGE#"), 200},
    {QT_TRANSLATE_NOOP("ListWindow", "#HDR_EV_PROCESSED#"), 50},
};

// Qt's own texts (standard buttons, file dialogs, calendars) for the locale:
// the catalogue embedded with the console, else the system's Qt catalogue of
// the widgets module. English is Qt's own language and needs none; without
// either file Qt's texts stay English.
void loadQtCatalogue(QTranslator& translator, const QString& locale)
{
    // A load that finds no file leaves the translator empty.
    if (translator.load(languageFolder + QStringLiteral("/qt_") + locale) ||
        QLocale(locale).language() == QLocale::English)
        return;
    translator.load(QStringLiteral("qtbase_") + locale,
                    QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

// Sizes a date edit's calendar pop-up for the day names of its locale, and
// for its header row and six weeks whole.
void fitCalendarPopup(QCalendarWidget* calendar)
{
    if (!calendar)
        return;
    QWidget* popup = calendar->window();
    popup->ensurePolished();
    if (auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
        const QFontMetrics metrics(days->font());
        int column = metrics.horizontalAdvance(QStringLiteral("30"));
        for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
            column = qMax(column, metrics.horizontalAdvance(
                                      calendar->locale().dayName(day, QLocale::ShortFormat)));
        // The cell's margins on both sides and its grid line.
        column +=
            2 * (days->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, days) + 1) + 1;
        calendar->setMinimumWidth(7 * column + 2 * days->frameWidth());
        // Qt sizes the calendar without the frame that the style sheet gives
        // its days, and the rows never get below their least height: the
        // last week was cut. Each row as tall as its text with the cells'
        // margins, inside the frame, below the navigation bar.
        const int row = qMax(
            days->verticalHeader()->minimumSectionSize(),
            metrics.height() +
                2 * (days->style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, days) + 1));
        int above = 0;
        if (auto* bar = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar")))
            above += bar->sizeHint().height();
        if (QLayout* layout = calendar->layout()) {
            const QMargins margins = layout->contentsMargins();
            above += layout->spacing() + margins.top() + margins.bottom();
        }
        calendar->setMinimumHeight(above + CalendarRows * row + 2 * days->frameWidth());
    }
    // The pop-up's layout keeps the calendar's old size hint until told.
    calendar->updateGeometry();
    popup->adjustSize();
}

// The header's own font as the style sheet sets it, also before the window
// was shown.
QFontMetrics headerMetrics(QHeaderView* header)
{
    header->ensurePolished();
    return QFontMetrics(header->font());
}

} // namespace

void ListWindow::buildLanguageMenu()
{
    const QDir dir(languageFolder, QStringLiteral("ocm_*.qm"));
    const QStringList files = dir.entryList();
    if (files.isEmpty()) {
        ui->menuBar->removeAction(ui->menuLang->menuAction());
        return;
    }
    const QString stored =
        settings.value(SettingsKeys::language(), SettingsKeys::defaultLanguage()).toString();
    for (const QString& file : files) {
        const int first = file.indexOf(QLatin1Char('_'));
        const int last = file.lastIndexOf(QLatin1Char('.'));
        const QString locale = file.mid(first + 1, last - first - 1);

        QTranslator probe;
        probe.load(file, dir.absolutePath());
        auto* action = new QAction(probe.translate("ListWindow", "#THIS_LANGUAGE#"), this);
        action->setCheckable(true);
        action->setData(locale);
        ui->menuLang->addAction(action);
        languageGroup->addAction(action);
        if (stored == locale) {
            action->setChecked(true);
            applyLanguage(locale);
        }
    }
}

void ListWindow::applyLocale(const QLocale& language)
{
    // Widgets made from now on (the export's file dialog, message boxes)
    // take the default; those that exist take it here. A window among the
    // window's children (its dialogs, a menu) follows only when told itself.
    QLocale::setDefault(language);
    setLocale(language);
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->isWindow())
            child->setLocale(language);
    }
    // A calendar pop-up keeps the size of its first showing, and the
    // calendar measures its day names without the margins that its cells
    // draw them with: it is fitted here to the names of the language in the
    // style sheet's font ("Mon" and "Wed" were cut in English).
    for (QDateTimeEdit* edit : findChildren<QDateTimeEdit*>()) {
        if (edit->calendarPopup())
            fitCalendarPopup(edit->calendarWidget());
    }
}

void ListWindow::switchLanguage(QAction* action)
{
    const QString locale = action->data().toString();
    applyLanguage(locale);
    settings.setValue(SettingsKeys::language(), locale);
    // The re-translation emptied the filter caption and the statistics
    // counts; write them again at once rather than at the next tick.
    updateFilterCaption();
    updateOnlineStats();
    // Captions and state texts of the other language may need more room.
    if (isVisible())
        fitEquipmentPanel();
}

void ListWindow::applyLanguage(QString locale)
{
    // Both translators are installed, so each load posts a language change
    // event; the dialogs re-translate themselves on it.
    appTranslator.load(languageFolder + QStringLiteral("/ocm_") + locale);
    loadQtCatalogue(qtTranslator, locale);
    applyLocale(QLocale(locale));

    ui->retranslateUi(this);

    for (QAction* action : ui->menuDisplay->actions()) {
        const uint column = action->data().toUInt();
        if (column < uint(StationColumnCount))
            action->setText(tr(stationColumns[column].headerKey));
    }
    confirmEventAction->setText(tr("#CONFIRM_EVENT#"));

    labelStationColumns();
    if (stationModel()->rowCount() > 0) {
        for (size_t i = 0; i < connections.size(); ++i)
            fillStationRow(int(i), connections[i]);
    }

    {
        int c = 0;
        for (const EventColumn& column : eventColumns)
            eventModel()->setHorizontalHeaderItem(c++, new QStandardItem(tr(column.headerKey)));
        fitEventLogColumns(ui->eventTableView);
    }
    if (eventModel()->rowCount() > 0)
        reloadEventLog(0, true);

    {
        const QFontMetrics metrics = headerMetrics(ui->reportTableView->horizontalHeader());
        int c = 0;
        for (const ReportColumn& column : reportColumns) {
            const QString text = tr(column.headerKey);
            reportModel()->setHorizontalHeaderItem(c, new QStandardItem(text));
            setFittingColumnWidth(ui->reportTableView, c,
                                  qMax(column.minimumWidth, metrics.horizontalAdvance(text) + 20));
            ++c;
        }
    }
    if (reportModel()->rowCount() > 0)
        showReport();

    selectRow(QItemSelection(), QItemSelection());

    QMessageBoxEx::setStandardButtonText(QMessageBox::Yes, tr("#YES#"));
    QMessageBoxEx::setStandardButtonText(QMessageBox::No, tr("#NO#"));
}

void ListWindow::buildColumnMenu()
{
    for (int c = FirstParameterColumn; c < StationColumnCount; ++c) {
        auto* action = new QAction(this);
        action->setCheckable(true);
        action->setChecked(
            settings.value(SettingsKeys::stationColumn(c), stationColumns[size_t(c)].visible)
                .toBool());
        action->setData(uint(c));
        ui->menuDisplay->addAction(action);
        columnGroup->addAction(action);
    }
}

void ListWindow::setColumnHidden(QAction* action)
{
    const uint column = action->data().toUInt();
    ui->tableView->setColumnHidden(int(column), !action->isChecked());
    // Its width may come from a layout saved in another language.
    if (action->isChecked())
        setFittingColumnWidth(ui->tableView, int(column), ui->tableView->columnWidth(int(column)));
    settings.setValue(SettingsKeys::stationColumn(int(column)), action->isChecked());
}

void ListWindow::restoreLayout()
{
    // An absent key gives an empty state, which each restore ignores.
    geometryRestored =
        restoreGeometry(settings.value(SettingsKeys::windowGeometry()).toByteArray());
    restoreState(settings.value(SettingsKeys::windowState()).toByteArray(), 0);
    ui->tableView->horizontalHeader()->restoreState(
        settings.value(SettingsKeys::stationHeader()).toByteArray());
    // Widths saved in another language, or narrowed by hand, may cut the
    // headers of this one: each shown column is at least as wide as its
    // header needs. A hidden one is fitted when it is shown.
    for (int c = 0; c < StationColumnCount; ++c)
        setFittingColumnWidth(ui->tableView, c, ui->tableView->columnWidth(c));
    ui->SplitterTopBottom->restoreState(settings.value(SettingsKeys::splitter(0)).toByteArray());
    ui->SplitterStatsEquipment->restoreState(
        settings.value(SettingsKeys::splitter(1)).toByteArray());
    panelSplitterRestored = ui->SplitterEquipmentLog->restoreState(
        settings.value(SettingsKeys::splitter(2)).toByteArray());
}

namespace {

// The width that each column of the event log needs: at least its default,
// its header text whole, and the time column its dates whole; `sorted` with
// the room of the sort indicator, which only the sorted column shows (Qt's
// size hint leaves that room in every section). For the messages, only what
// their header needs. Empty while the log has no model.
struct EventLogWidths
{
    std::vector<int> plain;
    std::vector<int> sorted;
};

EventLogWidths eventLogWidths(QTableView* log)
{
    EventLogWidths widths;
    QHeaderView* header = log->horizontalHeader();
    const auto* model = log->model();
    if (!model || header->count() != int(std::size(eventColumns)))
        return widths;
    const QFontMetrics metrics = headerMetrics(header);
    // The time column shows its dates whole in the table's own font.
    const int dateWidth = cellTextWidth(log, QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58))
                                                 .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    for (int c = 0; c < header->count(); ++c)
        widths.sorted.push_back(header->sectionSizeHint(c));
    const bool indicator = header->isSortIndicatorShown();
    header->setSortIndicatorShown(false);
    for (int c = 0; c < header->count(); ++c)
        widths.plain.push_back(header->sectionSizeHint(c));
    header->setSortIndicatorShown(indicator);
    for (int c = 0; c < header->count(); ++c) {
        if (c == EventMessageColumn)
            continue;
        const QString text = model->headerData(c, Qt::Horizontal).toString();
        int least = qMax(eventColumns[c].defaultWidth, metrics.horizontalAdvance(text) + 20);
        if (c == 1)
            least = qMax(least, dateWidth);
        widths.plain[size_t(c)] = qMax(least, widths.plain[size_t(c)]);
        widths.sorted[size_t(c)] = qMax(least, widths.sorted[size_t(c)]);
    }
    return widths;
}

} // namespace

void fitEventLogColumns(QTableView* log)
{
    const EventLogWidths widths = eventLogWidths(log);
    if (widths.plain.empty())
        return;
    QHeaderView* header = log->horizontalHeader();
    const int sortedColumn = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    const auto width = [&](int c) {
        return c == sortedColumn ? widths.sorted[size_t(c)] : widths.plain[size_t(c)];
    };
    for (int c = 0; c < header->count(); ++c)
        if (c != EventMessageColumn)
            log->setColumnWidth(c, width(c));
    // The messages take the room that the other columns leave, so that the
    // column after them shows without scrolling, and never less than their
    // header needs (the table scrolls then); a message longer than its cell
    // is elided, and its tool tip carries it whole.
    FillingColumn::set(log, EventMessageColumn, width(EventMessageColumn));
}

int eventLogNeeds(QTableView* log)
{
    const EventLogWidths widths = eventLogWidths(log);
    int needs = 0;
    int indicator = 0;
    for (size_t c = 0; c < widths.plain.size(); ++c) {
        if (log->isColumnHidden(int(c)))
            continue;
        needs += widths.plain[c];
        indicator = qMax(indicator, widths.sorted[c] - widths.plain[c]);
    }
    return needs + indicator;
}
