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
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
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

// Every header width is at least the column's default and fits its text.
void checkWidths(QTableView* view, const QList<int>& defaults)
{
    QHeaderView* header = view->horizontalHeader();
    const QFontMetrics metrics(header->font());
    for (int c = 0; c < defaults.size(); ++c) {
        const QString text = view->model()->headerData(c, Qt::Horizontal).toString();
        const int expected = qMax(defaults[c], metrics.horizontalAdvance(text) + 20);
        QVERIFY2(header->sectionSize(c) == expected || header->isSectionHidden(c),
                 qPrintable(QStringLiteral("%1 column %2 \"%3\": %4, not %5")
                                .arg(view->objectName())
                                .arg(c)
                                .arg(text)
                                .arg(header->sectionSize(c))
                                .arg(expected)));
    }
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
            checkWidths(ui->tableView, stationDefaults);
            checkWidths(ui->eventTableView, eventDefaults);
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
};

QTEST_MAIN(TestLanguages)
#include "test_languages.moc"
