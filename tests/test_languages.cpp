// Languages at run time, as the window switches them: the window's own
// dialogs, Qt's standard buttons in real widgets and the console's Yes and No
// follow; the widths of the event and report columns follow the new headers
// and a hidden station column stays hidden. Each test function runs in a
// process of its own (see tests/CMakeLists.txt).

#include "gui/addcompdialog.h"
#include "gui/filterdialog.h"
#include "gui/qmessageboxex.h"
#include "gui/stationcolumn.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <memory>

using A = ListWindowTestAccess;

namespace {

const int eventDefaultWidths[] = {50, 140, 200, 50};

void switchLanguage(ListWindow& w, const QString& locale)
{
    for (QAction* a : A::languageGroup(w)->actions())
        if (a->data().toString() == locale)
            a->trigger();
}

QAction* columnAction(ListWindow& w, int column)
{
    for (QAction* a : A::columnGroup(w)->actions())
        if (a->data().toUInt() == uint(column))
            return a;
    return nullptr;
}

// The texts of a message box's buttons as it shows them: the console's
// question with Yes and No, and Qt's own box with OK and Cancel.
QStringList boxButtonTexts(bool console)
{
    QStringList texts;
    windowtest::answerNextBox(QMessageBox::No, [&texts](QMessageBox* box) {
        // A language change that reaches the open box, as one still posted
        // from the last switch may: Qt re-labels its standard buttons.
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(box, &change);
        for (QAbstractButton* b : box->buttons())
            texts << b->text();
        texts.sort();
    });
    if (console)
        QMessageBoxEx::question(nullptr, QStringLiteral("q"), QStringLiteral("q"));
    else
        QMessageBox::question(nullptr, QStringLiteral("q"), QStringLiteral("q"),
                              QMessageBox::Ok | QMessageBox::Cancel);
    return texts;
}

// Every header width is at least the column's default and fits its text;
// where `cellsWiden`, a column may be wider still for its cells' fixed texts;
// the column `fills` takes the room that the others leave.
void checkWidths(QTableView* view, const QList<int>& defaults, bool cellsWiden = false,
                 int fills = -1)
{
    QHeaderView* header = view->horizontalHeader();
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < defaults.size(); ++c) {
        const QString text = view->model()->headerData(c, Qt::Horizontal).toString();
        // Wider still where the header needs more to show whole (padding, a
        // sort indicator that shows): the event log leaves the indicator's
        // room to the sorted column, the other tables to every column, as
        // Qt's size hint does. A column that takes the room the others leave
        // is at least as wide as its header needs.
        const int least = qMax(defaults[c], metrics.horizontalAdvance(text) + 20);
        const int expected = qMax(least, windowtest::headerSectionNeeds(header, c));
        const int hinted = qMax(least, header->sectionSizeHint(c));
        const int width = header->sectionSize(c);
        const bool filling = c == fills;
        QVERIFY2(width == expected || width == hinted ||
                     ((cellsWiden || filling) && width > expected) ||
                     (filling && width >= windowtest::headerSectionNeeds(header, c)) ||
                     header->isSectionHidden(c),
                 qPrintable(QStringLiteral("%1 column %2 \"%3\": %4, not %5")
                                .arg(view->objectName())
                                .arg(c)
                                .arg(text)
                                .arg(header->sectionSize(c))
                                .arg(expected)));
    }
}

// The columns of the table whose header does not show its whole text: each
// shown section must be at least as wide as the header's own size hint for
// it (its text in the header's font, the style sheet's padding and borders,
// the room of the sort indicator).
QStringList cutHeaders(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    QStringList cut;
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        const int needed = windowtest::headerSectionNeeds(header, c);
        if (header->sectionSize(c) < needed)
            cut << QStringLiteral("%1 column %2 \"%3\": %4 < %5")
                       .arg(view->objectName())
                       .arg(c)
                       .arg(view->model()->headerData(c, Qt::Horizontal).toString())
                       .arg(header->sectionSize(c))
                       .arg(needed);
    }
    return cut;
}

QString styleSheet()
{
    QFile file(QStringLiteral(":/resources/OC9.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

class TestLanguages : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;
    std::unique_ptr<TestDatabase> tdb;

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        Q_INIT_RESOURCE(quorvane);
    }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        QMessageBoxEx::standardButtonTexts.clear();
        tdb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        windowtest::useDatabase(tdb->settings());
    }

    void cleanup()
    {
        tdb.reset();
        home.reset();
    }

    // Russian without a stored language; English and back at run time,
    // everything that shows a text following.
    void switchRelabels()
    {
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        auto* filter = w.findChild<FilterDialog*>();
        auto* station = w.findChild<AddCompDialog*>();
        QVERIFY(filter && station);
        auto* filterButtons = filter->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(filterButtons);

        struct Texts
        {
            QString reportHeader, filterTitle, stationTitle, qtCancel;
            QStringList consoleButtons, qtButtons;
        };
        const auto current = [&] {
            Texts t;
            t.reportHeader = A::reportModel(w)->horizontalHeaderItem(1)->text();
            t.filterTitle = filter->windowTitle();
            t.stationTitle = station->windowTitle();
            t.qtCancel = filterButtons->button(QDialogButtonBox::Cancel)->text();
            t.consoleButtons = boxButtonTexts(true);
            t.qtButtons = boxButtonTexts(false);
            return t;
        };
        const auto checkRussian = [&] {
            QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), QStringLiteral("ru"));
            QVERIFY(!A::qtTranslator(w).isEmpty());
            // The dialogs follow on the posted language change events.
            QTRY_COMPARE(filter->windowTitle(), QStringLiteral("Настройка фильтра"));
            const Texts t = current();
            QCOMPARE(t.reportHeader, QStringLiteral("Время работы"));
            QCOMPARE(t.stationTitle, QStringLiteral("Добавить видеостанцию"));
            QCOMPARE(t.qtCancel, QStringLiteral("Отмена"));
            QCOMPARE(t.consoleButtons, QStringList({QStringLiteral("Да"), QStringLiteral("Нет")}));
            QCOMPARE(t.qtButtons, QStringList({QStringLiteral("OK"), QStringLiteral("Отмена")}));
            // The switch writes the filter caption again in the new language.
            QVERIFY2(A::ui(w)->FilterLabel->text().startsWith(QStringLiteral("Фильтр: ")),
                     qPrintable(A::ui(w)->FilterLabel->text()));
        };
        checkRussian();

        switchLanguage(w, QStringLiteral("en"));
        QCOMPARE(QSettings().value(QStringLiteral("GUILanguage")).toString(), QStringLiteral("en"));
        QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), QStringLiteral("en"));
        // No Qt catalogue for English: Qt's built-in texts.
        QVERIFY(A::qtTranslator(w).isEmpty());
        QTRY_COMPARE(filter->windowTitle(), QStringLiteral("Filter configuration"));
        const Texts t = current();
        QCOMPARE(t.reportHeader, QStringLiteral("Operation time"));
        QCOMPARE(t.stationTitle, QStringLiteral("Add video station"));
        QCOMPARE(t.qtCancel, QStringLiteral("Cancel"));
        QCOMPARE(t.consoleButtons, QStringList({QStringLiteral("No"), QStringLiteral("Yes")}));
        QCOMPARE(t.qtButtons, QStringList({QStringLiteral("Cancel"), QStringLiteral("OK")}));
        QVERIFY2(A::ui(w)->FilterLabel->text().startsWith(QStringLiteral("Filter: ")),
                 qPrintable(A::ui(w)->FilterLabel->text()));

        switchLanguage(w, QStringLiteral("ru"));
        QCOMPARE(QSettings().value(QStringLiteral("GUILanguage")).toString(), QStringLiteral("ru"));
        checkRussian();
    }

    // The chosen language's locale reaches every widget, Qt's own ones
    // included: the calendars of the date fields name their months and
    // weekdays in it and start the week as it does, Qt's file dialog and
    // standard buttons speak it, the dates keep the console's one form; a
    // switch at run time reaches the widgets that exist, and the next ones.
    void localeFollowsLanguage()
    {
        ListWindow w;
        auto* filter = w.findChild<FilterDialog*>();
        QVERIFY(filter);
        Ui_ListWindow* ui = A::ui(w);
        auto* filterFrom = filter->findChild<QDateEdit*>(QStringLiteral("logFromDate"));
        QVERIFY(filterFrom);
        filterFrom->setDate(QDate(2026, 12, 15));
        ui->fromDateTimeEdit->setDate(QDate(2026, 12, 16));

        struct Expected
        {
            QLocale::Language language;
            Qt::DayOfWeek firstDay;
            QString month, monday, fileName, cancel;
        };
        const auto check = [&](const Expected& e) {
            QCOMPARE(QLocale().language(), e.language);
            // Existing widgets and windows, and the calendars (the first
            // use of a calendar builds it).
            for (QDateTimeEdit* edit : {static_cast<QDateTimeEdit*>(filterFrom),
                                        static_cast<QDateTimeEdit*>(ui->fromDateTimeEdit)}) {
                QCOMPARE(edit->locale().language(), e.language);
                QCalendarWidget* calendar = edit->calendarWidget();
                QVERIFY(calendar);
                QCOMPARE(calendar->locale().language(), e.language);
                QCOMPARE(calendar->firstDayOfWeek(), e.firstDay);
                auto* month =
                    calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
                QVERIFY(month);
                QCOMPARE(month->text(), e.month);
                auto* days =
                    calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
                QVERIFY(days);
                // Row 0 holds the weekdays' names, Monday first or second.
                const int mondayColumn = e.firstDay == Qt::Monday ? 0 : 1;
                QCOMPARE(days->model()->index(0, mondayColumn).data().toString(), e.monday);
            }
            // Both date fields show the console's one form of a date.
            QCOMPARE(filterFrom->text(), QStringLiteral("15.12.2026"));
            QCOMPARE(ui->fromDateTimeEdit->text().trimmed(), QStringLiteral("16.12.2026"));
            // A dialog made now, as the export makes its own.
            QFileDialog files(nullptr);
            files.setOption(QFileDialog::DontUseNativeDialog);
            QCOMPARE(files.locale().language(), e.language);
            QCOMPARE(files.labelText(QFileDialog::FileName), e.fileName);
            QCOMPARE(files.labelText(QFileDialog::Reject), e.cancel);
        };
        const Expected russian{QLocale::Russian,
                               Qt::Monday,
                               QLocale(QLocale::Russian).standaloneMonthName(12),
                               QLocale(QLocale::Russian).dayName(1, QLocale::ShortFormat),
                               QStringLiteral("&Имя файла:"),
                               QStringLiteral("Отмена")};
        check(russian);
        QVERIFY(!russian.month.contains(QLatin1String("Dec")));

        switchLanguage(w, QStringLiteral("en"));
        check({QLocale::English, Qt::Sunday, QStringLiteral("December"), QStringLiteral("Mon"),
               QStringLiteral("File &name:"), QStringLiteral("Cancel")});
        switchLanguage(w, QStringLiteral("ru"));
        check(russian);
    }

    // Every header keeps at least its default width and widens to its
    // translated text, in both languages and after each switch; a hidden
    // column stays hidden through a switch.
    void columnWidthsAfterSwitch()
    {
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        QList<int> stationDefaults, reportMinimums;
        for (const StationColumn& c : stationColumns)
            stationDefaults << c.defaultWidth;
        for (const ReportColumn& c : A::reportColumns(w))
            reportMinimums << c.minimumWidth;
        QList<int> eventDefaults(std::begin(eventDefaultWidths), std::end(eventDefaultWidths));
        Ui_ListWindow* ui = A::ui(w);
        // The time column is at least as wide as its dates in the table's font.
        eventDefaults[1] = qMax(eventDefaults[1],
                                QFontMetrics(ui->eventTableView->font())
                                        .horizontalAdvance(QStringLiteral("28.12.2000 20:58:58")) +
                                    16);
        const auto checkAll = [&] {
            checkWidths(ui->tableView, stationDefaults, true);
            checkWidths(ui->eventTableView, eventDefaults, false, 2);
            checkWidths(ui->reportTableView, reportMinimums);
        };

        checkAll();
        const int russianWidth = ui->tableView->columnWidth(12);
        columnAction(w, 9)->trigger(); // hides the camera column
        QVERIFY(ui->tableView->isColumnHidden(9));
        switchLanguage(w, QStringLiteral("en"));
        checkAll();
        QVERIFY(ui->tableView->isColumnHidden(9));
        // The headers differ, so some widths must have changed.
        QVERIFY(ui->tableView->columnWidth(12) != russianWidth ||
                A::stationModel(w)->horizontalHeaderItem(12)->text().size() < 5);
        switchLanguage(w, QStringLiteral("ru"));
        checkAll();
        QCOMPARE(ui->tableView->columnWidth(12), russianWidth);
        columnAction(w, 9)->trigger();
        QVERIFY(!ui->tableView->isColumnHidden(9));
        checkAll();
    }

    void restoredWidthsFit_data()
    {
        QTest::addColumn<QString>("saved");  // the language the widths were saved in
        QTest::addColumn<QString>("opened"); // the language of the next run
        QTest::addColumn<bool>("narrowed");  // by hand below every header, else fitted to them
        QTest::newRow("fitted in Russian, opened in English")
            << QStringLiteral("ru") << QStringLiteral("en") << false;
        QTest::newRow("fitted in English, opened in Russian")
            << QStringLiteral("en") << QStringLiteral("ru") << false;
        QTest::newRow("narrowed in Russian, opened in English")
            << QStringLiteral("ru") << QStringLiteral("en") << true;
        QTest::newRow("narrowed in English, opened in Russian")
            << QStringLiteral("en") << QStringLiteral("ru") << true;
    }

    // Station column widths set in one language, one column then hidden, are
    // saved with the window; the next window, in the other language, keeps
    // each saved width where its header fits and widens the column to its
    // header where not, also the hidden column once it is shown again; all
    // tables' headers fit after switching the language at run time either way.
    void restoredWidthsFit()
    {
        QFETCH(QString, saved);
        QFETCH(QString, opened);
        QFETCH(bool, narrowed);
        // The product's style sheet: its padding is part of what a header needs.
        qApp->setStyleSheet(styleSheet());
        const int hiddenColumn = 8;
        QMap<int, int> savedWidths;
        {
            // A current settings revision, which the window does not wipe.
            QSettings s;
            s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            s.setValue(QStringLiteral("GUILanguage"), saved);
        }
        {
            ListWindow w;
            QVERIFY(w.connectDatabase());
            w.loadConfiguration();
            w.restoreLayout();
            QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), saved);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QHeaderView* header = A::ui(w)->tableView->horizontalHeader();
            for (int c = 0; c < StationColumnCount; ++c) {
                header->resizeSection(c, narrowed ? 30 : header->sectionSizeHint(c));
                savedWidths[c] = header->sectionSize(c);
            }
            columnAction(w, hiddenColumn)->trigger();
            QVERIFY(header->isSectionHidden(hiddenColumn));
        }

        // As main() does it: the layout is restored before the window shows.
        QSettings().setValue(QStringLiteral("GUILanguage"), opened);
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        Ui_ListWindow* ui = A::ui(w);
        QHeaderView* header = ui->tableView->horizontalHeader();
        QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), opened);
        QVERIFY(header->isSectionHidden(hiddenColumn));
        // Each saved width that fits is kept; a narrower one becomes just wide
        // enough.
        const auto restoredWrongly = [&](int c) {
            const int wanted = qMax(savedWidths[c], header->sectionSizeHint(c));
            return header->sectionSize(c) == wanted
                       ? QString()
                       : QStringLiteral("column %1 \"%2\": %3, saved %4, wanted %5")
                             .arg(c)
                             .arg(A::stationModel(w)->horizontalHeaderItem(c)->text())
                             .arg(header->sectionSize(c))
                             .arg(savedWidths[c])
                             .arg(wanted);
        };
        QStringList wrong;
        int wider = 0;
        for (int c = 0; c < StationColumnCount; ++c) {
            if (c == hiddenColumn)
                continue;
            if (header->sectionSizeHint(c) > savedWidths[c])
                ++wider;
            if (const QString s = restoredWrongly(c); !s.isEmpty())
                wrong << s;
        }
        // Either language has headers that need more room than in the other.
        QVERIFY(wider > 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList cut = cutHeaders(ui->tableView);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // A column saved hidden comes back at least as wide as its header
        // needs (the saved header state keeps no width of a hidden column:
        // without the fitting it came back zero pixels wide).
        columnAction(w, hiddenColumn)->trigger();
        QVERIFY(!header->isSectionHidden(hiddenColumn));
        cut = cutHeaders(ui->tableView);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));

        for (const QString& locale : {saved, opened}) {
            switchLanguage(w, locale);
            QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), locale);
            for (QTableView* view : {ui->tableView, ui->eventTableView, ui->reportTableView})
                cut += cutHeaders(view);
            QVERIFY2(cut.isEmpty(),
                     qPrintable(locale + QLatin1Char('\n') + cut.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_MAIN(TestLanguages)
#include "test_languages.moc"
