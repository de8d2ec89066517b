// The report tab and its .xls export, end to end: stations and their events
// stored in SQLite files and on the private PostgreSQL server, the window
// building the report from them, the column boxes and their settings, and
// the workbook read back with xlrd. Each test function runs in a process of
// its own (see tests/CMakeLists.txt): destroying a window stops the
// process-wide command queues for good.

#include "connection/tconnection.h"
#include "database/eventtype.h"
#include "database/tdbconnection.h"
#include "gui/qmessageboxex.h"
#include "tests/support/eventrows.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"
#include "tests/support/xlsreadback.h"

#include <QActionGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDirIterator>
#include <QFileDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTextCodec>
#include <QtTest>

#include <memory>

using A = ListWindowTestAccess;

namespace {

const QString englishTitleFormat = QStringLiteral("Report %1 - %2");
const QString exportDialogKey = QStringLiteral("b01b450f-982d-4148-86c1-d91df1c33430/0");
const QString exportFolderKey = QStringLiteral("b01b450f-982d-4148-86c1-d91df1c33430/folder");
const QString reportGroup = QStringLiteral("7afa496e-2024-4fda-b74a-4c4e804ff096");

// The first day of the report period of these tests: three days ago, so
// that the period lies wholly in the past.
QDate periodStart()
{
    return QDate::currentDate().addDays(-3);
}

QDateTime at(int dayOffset, int hour, int minute = 0)
{
    return QDateTime(periodStart().addDays(dayOffset), QTime(hour, minute));
}

// Three stations, added ten days before the period:
//  Alpha: an alarm of code 4 an hour into the period, confirmed an hour
//         later and reset an hour after that;
//  Beta:  disconnected from 05:00 to 06:00 on the first day, then a camera
//         error (code 18, value 2) from 06:00 on the second day to the end;
//  Gamma: monitoring switched off five days before the period.
bool storeHistory(TestDatabase& tdb)
{
    QList<RegisteredStation> stations;
    for (const auto& [name, port] :
         {std::pair<const char*, quint16>{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}}) {
        RegisteredStation s;
        s.name = QLatin1String(name);
        s.port = port;
        s.monitored = false; // no connection attempts during the test
        stations << s;
    }
    QString error;
    if (!registerStations(tdb.settings(), stations, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    const auto id = [&tdb](int port) {
        return tdb
            .scalar(QStringLiteral("select comp_id from computers where comp_port = ?"), {port})
            .toInt();
    };
    const auto event = [&tdb](int type, int compId, const QDateTime& date, int code = 0,
                              int value = 0) {
        EventRow e;
        e.type = type;
        e.compId = compId;
        e.date = date;
        e.code = code;
        e.value = value;
        return insertEvent(tdb, e) > 0;
    };
    const int alpha = id(1), beta = id(2), gamma = id(3);
    return alpha > 0 && beta > 0 && gamma > 0 && event(1, alpha, at(-10, 8, 30)) &&
           event(1, beta, at(-10, 8, 30)) && event(1, gamma, at(-10, 8, 30)) &&
           event(8, gamma, at(-5, 12)) && event(5, alpha, at(0, 1), 4) &&
           event(7, alpha, at(0, 2), 4) && event(6, alpha, at(0, 3), 4) &&
           event(9, beta, at(0, 5)) && event(0, beta, at(0, 6)) && event(5, beta, at(1, 6), 18, 2);
}

// What the table shows for the stations above (English), total line first.
// Columns: device, undisturbed work, emergency, errors, longest repair, then
// keys 55, 47, 53, 16, 6, 8, 10, 12, 4.
const char* const expectedTexts[4][14] = {
    {"All", "3d 2h 59m", "20h 59m", "3", "1h 0m", "1", "0", "1", "0", "0", "0", "0", "0", "1"},
    {"Alpha", "1d 21h 59m", "2h 0m", "1", "1h 0m", "0", "0", "0", "0", "0", "0", "0", "0", "1"},
    {"Beta", "1d 5h 0m", "18h 59m", "2", "0h 0m", "1", "0", "1", "0", "0", "0", "0", "0", "0"},
    {"Gamma", "0h 0m", "0h 0m", "0", "0h 0m", "0", "0", "0", "0", "0", "0", "0", "0", "0"},
};

QStringList expectedRow(int row)
{
    QStringList texts;
    for (const char* text : expectedTexts[row])
        texts << QString::fromUtf8(text);
    return texts;
}

QStringList rowTexts(QStandardItemModel* model, int row)
{
    QStringList texts;
    for (int c = 0; c < model->columnCount(); ++c)
        texts << model->index(row, c).data().toString();
    return texts;
}

// Answers the export's save-file question each time it shows, with the
// answers in order: an answer selects its path and accepts, an empty one
// cancels. A path in a folder that does not exist is typed whole into the
// file name, as an operator would. Keeps what each question showed.
struct SaveQuestion
{
    QString title;
    QStringList filters;
    QString directory;
    bool saveMode = false;
};

std::unique_ptr<QTimer> answerSaveQuestions(const QStringList& answers,
                                            QList<SaveQuestion>* seen = nullptr)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    QTimer* t = timer.get();
    auto pending = std::make_shared<QStringList>(answers);
    // Set from an answer until it took effect: a dialog that still shows
    // after that (its own question was answered No) is answered again.
    auto busy = std::make_shared<bool>(false);
    QObject::connect(t, &QTimer::timeout, [t, pending, busy, seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || *busy || pending->isEmpty())
            return;
        const QString path = pending->takeFirst();
        if (pending->isEmpty())
            t->stop();
        if (seen) {
            SaveQuestion q;
            q.title = dialog->windowTitle();
            q.filters = dialog->nameFilters();
            q.directory = dialog->directory().absolutePath();
            q.saveMode = dialog->acceptMode() == QFileDialog::AcceptSave;
            *seen << q;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (QFileInfo(path).absoluteDir().exists()) {
            dialog->selectFile(path);
            // selectFile() changes the folder but leaves a name field that
            // has the focus as it is.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (name && name->text() != QFileInfo(path).fileName())
                name->setText(QFileInfo(path).fileName());
        } else if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            name->setText(path);
        }
        *busy = true;
        // Accepted from the event loop, as a click would be; returns once
        // the dialog's own question, if any, was answered.
        QMetaObject::invokeMethod(
            dialog,
            [dialog, busy] {
                QMetaObject::invokeMethod(dialog, "accept");
                *busy = false;
            },
            Qt::QueuedConnection);
    });
    t->start();
    return timer;
}

std::unique_ptr<QTimer> answerSaveQuestion(const QString& path)
{
    return answerSaveQuestions({path});
}

// Answers every message box with OK, or a question with `questionAnswer`
// (Yes unless changed), and keeps their titles and texts in order, the
// format each text was shown in and the class of the window that asked.
struct Boxes
{
    QStringList seen; // "title: text"
    QList<Qt::TextFormat> formats;
    QStringList askedBy;
    QMessageBox::StandardButton questionAnswer = QMessageBox::Yes;
    QTimer timer;

    Boxes()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("answered").toBool())
                return;
            box->setProperty("answered", true);
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            formats << box->textFormat();
            askedBy << QString::fromLatin1(
                box->parentWidget() ? box->parentWidget()->metaObject()->className() : "");
            QAbstractButton* b = box->button(QMessageBox::Ok);
            if (!b)
                b = box->button(questionAnswer);
            if (b)
                b->click();
            else
                box->reject();
        });
        timer.start();
    }
};

// Names the report's sheet with a text that no sheet can have, as a faulty
// translation would; every other text comes from the translators below it.
class ForbiddenSheetName : public QTranslator
{
public:
    static QString name() { return QStringLiteral("Отчёт: июнь"); }

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override
    {
        if (qstrcmp(context, "ListWindow") == 0 && qstrcmp(source, "#REPORT#") == 0)
            return name();
        return QString();
    }
};

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestReportTab : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<windowtest::PrivateHome> home;
    std::unique_ptr<QTemporaryDir> tmp;

    // A window on the database with the stations loaded and the period of
    // the stored history chosen, in English.
    std::unique_ptr<ListWindow> openWindow(TestDatabase& tdb)
    {
        windowtest::useDatabase(tdb.settings());
        auto w = std::make_unique<ListWindow>();
        if (!w->connectDatabase())
            return nullptr;
        w->loadConfiguration();
        A::ui(*w)->fromDateTimeEdit->setDate(periodStart());
        A::ui(*w)->toDateTimeEdit->setDate(periodStart().addDays(1));
        return w;
    }

    // Creates the report, waits until it is built and checks that the
    // window took it.
    static bool createReport(ListWindow& w)
    {
        return A::createReport(w) && A::ui(w)->exportReportButton->isEnabled() &&
               A::ui(w)->clearReportButton->isEnabled();
    }

    static void switchLanguage(ListWindow& w, const QString& locale)
    {
        for (QAction* a : A::languageGroup(w)->actions())
            if (a->data().toString() == locale)
                a->trigger();
    }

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
        QSettings s;
        s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
        s.setValue(QStringLiteral("GUILanguage"), QStringLiteral("en"));
        // A temporary folder of the test's own, to see what the export
        // leaves in it.
        tmp = std::make_unique<QTemporaryDir>();
        qputenv("TMPDIR", tmp->path().toUtf8());
    }

    void cleanup()
    {
        qunsetenv("TMPDIR");
        tmp.reset();
        home.reset();
    }

    void durationText_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("seconds below a minute dropped")
            << 0 << 3 * 3600 + 5 * 60 + 59 << "3h 5m" << QStringLiteral("3ч 5мин");
        QTest::newRow("days with seconds only")
            << 2 << 40 << "2d 0h 0m" << QStringLiteral("2д 0ч 0мин");
        QTest::newRow("nothing") << 0 << 0 << "0h 0m" << QStringLiteral("0ч 0мин");
        QTest::newRow("last second of a day")
            << 1 << 86399 << "1d 23h 59m" << QStringLiteral("1д 23ч 59мин");
        QTest::newRow("many days") << 400 << 7260 << "400d 2h 1m" << QStringLiteral("400д 2ч 1мин");
    }

    void durationText()
    {
        QFETCH(int, days);
        QFETCH(int, seconds);
        QTranslator english, russian;
        QVERIFY(english.load(QStringLiteral(":/resources/languages/ocm_en")));
        QVERIFY(russian.load(QStringLiteral(":/resources/languages/ocm_ru")));
        QCoreApplication::installTranslator(&english);
        QTEST(formatReportDuration(days, seconds), "english");
        QCoreApplication::removeTranslator(&english);
        QCoreApplication::installTranslator(&russian);
        QTEST(formatReportDuration(days, seconds), "russian");
        QCoreApplication::removeTranslator(&russian);
    }

    void endToEnd_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // A report over stored events: the same figures as loadReport, the
    // total line, the lines per station in station-list order, the labels;
    // re-shown in another language; clearing; the boxes and the report's
    // columns after a restart of the window.
    void endToEnd()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        QVERIFY(storeHistory(tdb));
        {
            std::unique_ptr<ListWindow> w = openWindow(tdb);
            QVERIFY(w);
            Ui_ListWindow* ui = A::ui(*w);
            // No saved boxes: every column shows, with a line per station.
            QVERIFY(ui->eachCompCheckBox->isChecked());
            QCOMPARE(ui->problemsCheckBox->checkState(), Qt::Checked);
            for (int c = 0; c < 14; ++c)
                QVERIFY(!ui->reportTableView->isColumnHidden(c));

            QVERIFY(createReport(*w));
            const QDateTime from = ui->fromDateTimeEdit->dateTime();
            const QDateTime to = ui->toDateTimeEdit->dateTime();
            QCOMPARE(from, at(0, 0));
            QCOMPARE(to, QDateTime(periodStart().addDays(1), QTime(23, 59, 59)));

            // The window's records are loadReport's for the same period.
            std::vector<sReportRecord> direct;
            QVERIFY(A::db(*w)->loadReport(A::connections(*w), from, to, direct));
            const std::vector<sReportRecord>& shown = A::reportRecords(*w);
            QCOMPARE(shown.size(), direct.size());
            for (size_t i = 0; i < direct.size(); ++i) {
                QCOMPARE(shown[i].name, direct[i].name);
                QVERIFY(shown[i].work == direct[i].work);
                QVERIFY(shown[i].emergency == direct[i].emergency);
                QVERIFY(shown[i].longestRepair == direct[i].longestRepair);
                QCOMPARE(shown[i].errors, direct[i].errors);
                QVERIFY(shown[i].counts == direct[i].counts);
            }

            QStandardItemModel* model = A::reportModel(*w);
            QCOMPARE(model->rowCount(), 4);
            QCOMPARE(model->columnCount(), 14);
            for (int r = 0; r < 4; ++r)
                QCOMPARE(rowTexts(model, r), expectedRow(r));
            QCOMPARE(ui->reportLabel->text(),
                     englishTitleFormat.arg(from.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                                            to.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
            QCOMPARE(ui->reportCompsLabel->text(), QStringLiteral("Video stations: 3"));
            QCOMPARE(model->horizontalHeaderItem(0)->text(), QStringLiteral("Video station"));
            QCOMPARE(model->horizontalHeaderItem(13)->text(), QStringLiteral("CPU usage"));

            // Only the total line without the lines per station.
            ui->eachCompCheckBox->setChecked(false);
            QVERIFY(createReport(*w));
            QCOMPARE(model->rowCount(), 1);
            QCOMPARE(rowTexts(model, 0), expectedRow(0));
            ui->eachCompCheckBox->setChecked(true);
            QVERIFY(createReport(*w));
            QCOMPARE(model->rowCount(), 4);

            // A language switch shows the report again in the new language.
            switchLanguage(*w, QStringLiteral("ru"));
            QCOMPARE(rowTexts(model, 0).mid(0, 3),
                     QStringList({QStringLiteral("Все"), QStringLiteral("3д 2ч 59мин"),
                                  QStringLiteral("20ч 59мин")}));
            QVERIFY(ui->reportLabel->text().startsWith(QStringLiteral("Отчёт ")));
            QCOMPARE(ui->reportCompsLabel->text(), QStringLiteral("Видеостанций: 3"));
            QCOMPARE(model->horizontalHeaderItem(0)->text(), QStringLiteral("Видеостанция"));
            switchLanguage(*w, QStringLiteral("en"));
            QCOMPARE(rowTexts(model, 0), expectedRow(0));

            // Clearing.
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            ui->tabWidget->setCurrentIndex(1);
            ui->clearReportButton->click();
            QCOMPARE(model->rowCount(), 0);
            QCOMPARE(model->columnCount(), 14);
            QCOMPARE(ui->reportLabel->text(), QStringLiteral("Report"));
            QVERIFY(ui->reportCompsLabel->text().isEmpty());
            QVERIFY(!ui->clearReportButton->isEnabled());
            QVERIFY(!ui->exportReportButton->isEnabled());
            QVERIFY(A::reportRecords(*w).empty());
            QCOMPARE(w->focusWidget(), ui->createReportButton);

            // A failed computation shows nothing new and disables the buttons;
            // the report before stays, its rows and its records.
            QVERIFY(createReport(*w));
            A::db(*w)->stop();
            QVERIFY(A::createReport(*w));
            QVERIFY(!ui->exportReportButton->isEnabled());
            QVERIFY(!ui->clearReportButton->isEnabled());
            QCOMPARE(model->rowCount(), 4);
            QCOMPARE(A::reportRecords(*w).size(), size_t(3));
            QCOMPARE(rowTexts(model, 1), expectedRow(1));

            // Boxes that the next window must find as they are left here.
            ui->sumEmergencyCheckBox->click();
            ui->ocFailCheckBox->click();
            ui->cpuLoadCheckBox->click();
            ui->eachCompCheckBox->click();
        }

        // What the destructor saved: the box group as an array without
        // indices.
        {
            QSettings s;
            s.beginGroup(reportGroup);
            QCOMPARE(s.value(QStringLiteral("size")).toInt(), 14);
            QStringList keys = s.childKeys();
            keys.sort();
            QStringList expected = {QStringLiteral("35f066b7-01aa-46c0-a962-b10a853b1cea"),
                                    QStringLiteral("size")};
            for (int c = 1; c <= 13; ++c)
                expected << QString::number(c);
            expected.sort();
            QCOMPARE(keys, expected);
            for (int c = 1; c <= 13; ++c)
                QCOMPARE(s.value(QString::number(c)).toBool(), c != 2 && c != 6 && c != 13);
            QCOMPARE(s.value(QStringLiteral("35f066b7-01aa-46c0-a962-b10a853b1cea")).toBool(),
                     false);
        }

        std::unique_ptr<ListWindow> again = openWindow(tdb);
        QVERIFY(again);
        Ui_ListWindow* ui = A::ui(*again);
        QVERIFY(!ui->sumEmergencyCheckBox->isChecked());
        QVERIFY(!ui->ocFailCheckBox->isChecked());
        QVERIFY(!ui->cpuLoadCheckBox->isChecked());
        QVERIFY(!ui->eachCompCheckBox->isChecked());
        QVERIFY(ui->sumWorkCheckBox->isChecked());
        QCOMPARE(ui->problemsCheckBox->checkState(), Qt::PartiallyChecked);
        QVERIFY(createReport(*again));
        QStandardItemModel* model = A::reportModel(*again);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(rowTexts(model, 0), expectedRow(0)); // hidden columns are filled too
        for (int c = 0; c < 14; ++c)
            QCOMPARE(ui->reportTableView->isColumnHidden(c), c == 2 || c == 6 || c == 13);
    }

    // The corrections of the period before a report is built.
    void typedDates_data()
    {
        QTest::addColumn<bool>("intoTo");    // typed into the to-date, else the from-date
        QTest::addColumn<int>("field");      // QDateTimeEdit::Section
        QTest::addColumn<QString>("keys");   // typed into that field of 16.12.2026
        QTest::addColumn<QString>("typed");  // the edit's text while it has the focus
        QTest::addColumn<QDateTime>("left"); // its date and time once the focus left it
        // The oldest stored event: 10.12.2026 08:30.
        const QDateTime oldest(QDate(2026, 12, 10), QTime(8, 30));
        QTest::newRow("from: month 11, below the oldest event")
            << false << int(QDateTimeEdit::MonthSection) << QStringLiteral("11")
            << QStringLiteral("16.11.2026") << oldest;
        QTest::newRow("to: month 11, below the oldest event")
            << true << int(QDateTimeEdit::MonthSection) << QStringLiteral("11")
            << QStringLiteral("16.11.2026") << oldest;
        QTest::newRow("from: year 2025")
            << false << int(QDateTimeEdit::YearSection) << QStringLiteral("2025")
            << QStringLiteral("16.12.2025") << oldest;
        QTest::newRow("from: day 12, above the oldest event")
            << false << int(QDateTimeEdit::DaySection) << QStringLiteral("12")
            << QStringLiteral("12.12.2026") << QDateTime(QDate(2026, 12, 12), QTime(0, 0));
    }

    // A date typed into a field of the period's edits is taken as typed,
    // field by field, also when it lies before the oldest stored event
    // (which is the edits' minimum); once the focus leaves the edit, a date
    // below that minimum moves up to it, as the calendar allows no earlier
    // day.
    void typedDates()
    {
        QFETCH(bool, intoTo);
        QFETCH(int, field);
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(QDateTime, left);
        TestDatabase tdb(TestDatabase::SQLite);
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        ui->tabWidget->setCurrentIndex(1);
        QDateTimeEdit* edit = intoTo ? ui->toDateTimeEdit : ui->fromDateTimeEdit;
        A::applyOldestEventDate(*w, QDateTime(QDate(2026, 12, 10), QTime(8, 30)));
        edit->setDateTime(QDateTime(QDate(2026, 12, 16), QTime(0, 0)));
        QCOMPARE(edit->text().trimmed(), QStringLiteral("16.12.2026"));
        QVERIFY(windowtest::typeIntoDateField(edit, QDateTimeEdit::Section(field), keys));
        QCOMPARE(edit->text().trimmed(), typed);
        ui->createReportButton->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(edit->dateTime(), left);
        QCOMPARE(edit->minimumDateTime(), QDateTime(QDate(2026, 12, 10), QTime(8, 30)));
        // The calendar offers no day before the oldest event.
        QCOMPARE(edit->calendarWidget()->minimumDate(), QDate(2026, 12, 10));
    }

    void periodCorrections()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        // An event older than all others, removed after the window took its
        // date as the edits' minimum (as a clean-up would).
        EventRow oldest;
        oldest.type = 4;
        oldest.date = at(-20, 0);
        QVERIFY(insertEvent(tdb, oldest) > 0);
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        QDateTimeEdit* from = ui->fromDateTimeEdit;
        QDateTimeEdit* to = ui->toDateTimeEdit;
        Boxes boxes;

        // A to-date in the future.
        to->setDate(QDate::currentDate().addDays(1));
        ui->createReportButton->click();
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("Error: Date cannot be in future")});
        QCOMPARE(to->date(), QDate::currentDate());
        QVERIFY(!ui->exportReportButton->isEnabled());
        QCOMPARE(A::reportModel(*w)->rowCount(), 0);

        // A from-date after the to-date: the from edit goes to the oldest
        // event.
        boxes.seen.clear();
        from->setDate(periodStart().addDays(1));
        to->setDate(periodStart());
        ui->createReportButton->click();
        QCOMPARE(boxes.seen, QStringList{QStringLiteral(
                                 "Error: The start date must not be later than the end date")});
        QCOMPARE(from->dateTime(), at(-20, 0));
        QVERIFY(!ui->exportReportButton->isEnabled());

        // Equal dates pass; today runs from midnight to now.
        boxes.seen.clear();
        from->setDateTime(QDateTime(QDate::currentDate(), QTime(10, 0)));
        to->setDateTime(QDateTime(QDate::currentDate(), QTime(10, 0)));
        const QTime before = QTime::currentTime();
        QVERIFY(createReport(*w));
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(from->dateTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
        QCOMPARE(to->date(), QDate::currentDate());
        QVERIFY(to->time() >= before.addMSecs(-before.msec()));
        QVERIFY(to->time() <= QTime::currentTime());

        // A from-date before the oldest stored event jumps to that event's
        // date and time; a past to-date ends at 23:59:59.
        QVERIFY(tdb.exec(QStringLiteral("delete from event_log where event_type_id = 4")));
        from->setDateTime(at(-20, 0));
        to->setDate(periodStart());
        QVERIFY(createReport(*w));
        QCOMPARE(from->dateTime(), at(-10, 8, 30));
        QCOMPARE(to->dateTime(), QDateTime(periodStart(), QTime(23, 59, 59)));
        QVERIFY(boxes.seen.isEmpty());
    }

    void datesAfterRefusal_data()
    {
        QTest::addColumn<TestDatabase::Backend>("backend");
        QTest::newRow("SQLite: locked by another session") << TestDatabase::SQLite;
        QTest::newRow("PostgreSQL: connections lost") << TestDatabase::PostgreSQL;
    }

    // A clean-up told while the database refuses the window's reads, and a
    // report asked for then, leave the date edits' minimum and the dates the
    // operator chose; the first read that succeeds afterwards moves the
    // minimum to the oldest event left. The refused clean-up events reach
    // the log once the database takes writes again.
    void datesAfterRefusal()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        QVERIFY(storeHistory(tdb));

        // A cleaner on PATH that says "DBCleanUp" for each line it reads.
        QTemporaryDir bin;
        const QString script = bin.filePath(ListWindow::cleanerProgramName());
        QVERIFY(writeFile(script, "#!/bin/sh\n[ \"$1\" = Quorvane ] || exit 3\n"
                                  "while read go; do printf 'DBCleanUp\\n'; done\n"));
        QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toUtf8() + ':' + path);
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        qputenv("PATH", path);
        QVERIFY(w);
        TDBConnection* conn = A::db(*w);
        QProcess* cleaner = A::cleanerProcess(*w);
        QVERIFY(cleaner->waitForStarted(10000));
        QSignalSpy reads(cleaner, &QProcess::readyReadStandardOutput);
        const auto cleanUp = [&] {
            const int before = reads.count();
            cleaner->write("\n");
            // The window's slot is connected first: it has read the word
            // by the time the spy counts it.
            return QTest::qWaitFor([&] { return reads.count() > before; }, 10000);
        };

        Ui_ListWindow* ui = A::ui(*w);
        QDateTimeEdit* from = ui->fromDateTimeEdit;
        QDateTimeEdit* to = ui->toDateTimeEdit;
        QCOMPARE(from->minimumDateTime(), at(-10, 8, 30));
        QCOMPARE(to->minimumDateTime(), at(-10, 8, 30));
        from->setDateTime(at(-4, 0));
        to->setDateTime(at(-1, 0));
        const auto chosenKept = [&] {
            return from->minimumDateTime() == at(-10, 8, 30) &&
                   to->minimumDateTime() == at(-10, 8, 30) && from->dateTime() == at(-4, 0) &&
                   to->date() == at(-1, 0).date();
        };

        Boxes boxes;
        QSqlDatabase locker;
        const QString lockerName = QStringLiteral("locker");
        if (backend == TestDatabase::SQLite) {
            locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(tdb.settings().databaseName);
            QVERIFY(locker.open());
            QVERIFY(QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        } else {
            QVERIFY(tdb.loseConnections());
        }
        // The clean-up's own event meets the fault and is kept; once the
        // window knows, the next clean-up's read is refused outright.
        QVERIFY(cleanUp());
        QTRY_VERIFY_WITH_TIMEOUT(conn->guiThreadMustNotWait() || conn->isFailed(), 30000);
        QVERIFY(cleanUp());
        QVERIFY(conn->keptEvents() >= 2);
        QVERIFY2(chosenKept(), qPrintable(from->dateTime().toString() + QLatin1Char(' ') +
                                          from->minimumDateTime().toString()));

        // A report asked for now leaves the dates: on SQLite, whose readers
        // the writer's lock leaves alone, it is built from the log as it
        // stands; on a lost server it is refused and told.
        const int boxesBefore = boxes.seen.size();
        QVERIFY(A::createReport(*w));
        if (backend == TestDatabase::SQLite) {
            QCOMPARE(boxes.seen.size(), boxesBefore);
            QVERIFY(ui->exportReportButton->isEnabled());
        } else {
            QTRY_VERIFY(boxes.seen.size() > boxesBefore);
            QVERIFY2(
                boxes.seen.last().contains(QLatin1String("creating the report is not possible")),
                qPrintable(boxes.seen.join(QLatin1Char('\n'))));
            QVERIFY(!ui->exportReportButton->isEnabled());
        }
        QVERIFY2(chosenKept(), qPrintable(from->dateTime().toString() + QLatin1Char(' ') +
                                          from->minimumDateTime().toString()));

        // Meanwhile the clean-up removed the three oldest events.
        const QString removeOldest = QStringLiteral("delete from event_log where event_date < ?");
        if (backend == TestDatabase::SQLite) {
            QSqlQuery q(locker);
            QVERIFY(q.prepare(removeOldest));
            q.addBindValue(at(-9, 0));
            QVERIFY(q.exec());
            QCOMPARE(q.numRowsAffected(), 3);
            QVERIFY(QSqlQuery(locker).exec(QStringLiteral("COMMIT")));
            locker.close();
            locker = QSqlDatabase();
            QSqlDatabase::removeDatabase(lockerName);
        } else {
            QVERIFY(tdb.exec(removeOldest, {at(-9, 0)}));
            QVERIFY(tdb.restoreConnections());
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !conn->isFailed() && !conn->guiThreadMustNotWait() && conn->keptEvents() == 0, 60000);
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from event_log where "
                                           "event_type_id = ?"),
                            {int(DB_CLEAN_UP)})
                     .toInt(),
                 2);

        // The next read sets the minimum; the chosen dates lie above it.
        QVERIFY(cleanUp());
        QCOMPARE(from->minimumDateTime(), at(-5, 12));
        QCOMPARE(to->minimumDateTime(), at(-5, 12));
        QCOMPARE(from->dateTime(), at(-4, 0));
        QCOMPARE(to->date(), at(-1, 0).date());
        QTRY_COMPARE(tdb.scalar(QStringLiteral("select count(*) from event_log where "
                                               "event_type_id = ?"),
                                {int(DB_CLEAN_UP)})
                         .toInt(),
                     3);
    }

    // The title and the workbook name the period that the figures were
    // computed for, also once the date edits show another period and the
    // language was switched; a computation that fails part way leaves the
    // report before it whole, to be shown again and exported.
    void reportKeepsItsPeriod()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        QStandardItemModel* model = A::reportModel(*w);
        QVERIFY(createReport(*w));
        const QString from = at(0, 0).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        const QString to = QDateTime(periodStart().addDays(1), QTime(23, 59, 59))
                               .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        const QString title = englishTitleFormat.arg(from, to);
        QCOMPARE(ui->reportLabel->text(), title);

        // Another period in the edits, not created.
        ui->fromDateTimeEdit->setDateTime(at(-2, 0));
        ui->toDateTimeEdit->setDateTime(at(-1, 12));
        switchLanguage(*w, QStringLiteral("ru"));
        QCOMPARE(ui->reportLabel->text(), QStringLiteral("Отчёт %1 – %2").arg(from, to));
        switchLanguage(*w, QStringLiteral("en"));
        QCOMPARE(ui->reportLabel->text(), title);

        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("report.xls"));
        {
            Boxes boxes;
            auto answer = answerSaveQuestion(path);
            ui->exportReportButton->click();
            XlsReadBack book(path);
            QVERIFY2(book.ok(), qPrintable(book.error()));
            QCOMPARE(book.cell(0, 0, 0).value(QStringLiteral("value")).toString(), title);
        }

        // From here on every read of Beta's event types fails: the
        // computation stops at the second of the three stations (the oldest
        // event's date still reads).
        const int beta =
            tdb.scalar(QStringLiteral("select comp_id from computers where comp_port = 2")).toInt();
        QVERIFY(beta > 0);
        QVERIFY(tdb.exec(QStringLiteral("alter table event_log rename to event_rows")));
        QVERIFY(tdb.exec(QStringLiteral("create view event_log as select event_id, case when "
                                        "comp_id = %1 then json(comp_name) else event_type_id end "
                                        "as event_type_id, comp_id, comp_name, state_id, "
                                        "event_param_fn, event_param_name, event_param_value, "
                                        "event_date, event_processed from event_rows")
                             .arg(beta)));
        {
            // The database's error, told for each Create with what failed
            // and the database's reason.
            Boxes boxes;
            ui->fromDateTimeEdit->setDate(periodStart());
            ui->toDateTimeEdit->setDate(periodStart());
            // The second Create once the first box is answered, as the
            // modal box lets an operator do.
            ui->createReportButton->click();
            QTRY_COMPARE(boxes.seen.size(), 1);
            QVERIFY(A::waitForReport(*w));
            ui->createReportButton->click();
            QTRY_COMPARE(boxes.seen.size(), 2);
            QVERIFY(A::waitForReport(*w));
            for (const QString& seen : qAsConst(boxes.seen))
                QVERIFY2(seen.startsWith(QStringLiteral("Error: Database error while creating the "
                                                        "report.\nThe database answered: ")) &&
                             seen.size() > 70,
                         qPrintable(seen));
        }
        // Nothing to export; the records are still the whole report before.
        QVERIFY(!ui->exportReportButton->isEnabled());
        QCOMPARE(A::reportRecords(*w).size(), size_t(3));
        // Shown again: the whole report before, with its own period.
        switchLanguage(*w, QStringLiteral("en"));
        QCOMPARE(ui->reportLabel->text(), title);
        QCOMPARE(ui->reportCompsLabel->text(), QStringLiteral("Video stations: 3"));
        QCOMPARE(model->rowCount(), 4);
        for (int r = 0; r < 4; ++r)
            QCOMPARE(rowTexts(model, r), expectedRow(r));
    }

    void buildsWhileWindowLives_data()
    {
        TestDatabase::addBackendColumn();
        TestDatabase::addBackendRows();
    }

    // While a report is built against a database that answers each
    // statement slowly, the window's event loop runs (a timer ticks), the
    // progress dialog counts the stations done, and the report shown at the
    // end has the replay's figures; a report cancelled part way changes
    // nothing that is shown, also once its thread has ended.
    void buildsWhileWindowLives()
    {
        QFETCH(TestDatabase::Backend, backend);
        TestDatabase tdb(backend);
        QUORVANE_REQUIRE_DATABASE(tdb);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        QStandardItemModel* model = A::reportModel(*w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        ui->tabWidget->setCurrentIndex(1);

        // Every statement on the event log now waits a while on the server:
        // a constant of the view's condition that takes time to compute.
        QVERIFY(tdb.exec(QStringLiteral("alter table event_log rename to event_rows")));
        const QString slow =
            backend == TestDatabase::PostgreSQL
                ? QStringLiteral("(select true from pg_sleep(0.25))")
                : QStringLiteral("(with recursive c(n) as (select 1 union all select n + 1 "
                                 "from c where n < 1500000) select count(*) from c) > 0");
        QVERIFY(
            tdb.exec(QStringLiteral("create view event_log as select * from event_rows where %1")
                         .arg(slow)));

        // Ticks of the window's event loop that come while a report is built.
        int ticksWhileBuilt = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, [&] {
            if (A::reportBuilding(*w))
                ++ticksWhileBuilt;
        });
        ticker.start();

        ui->createReportButton->click();
        QVERIFY(A::reportBuilding(*w));
        QPointer<QProgressDialog> progress = A::reportProgress(*w);
        QVERIFY(progress);
        QCOMPARE(progress->maximum(), 3);
        QCOMPARE(progress->windowTitle(), QStringLiteral("Creating the report"));
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 1, 60000);
        QVERIFY(progress->labelText().startsWith(QStringLiteral("Video stations done: ")));
        QVERIFY(A::waitForReport(*w));
        QTRY_VERIFY(!progress); // gone with the build
        QVERIFY2(ticksWhileBuilt >= 5, qPrintable(QString::number(ticksWhileBuilt)));
        QVERIFY(ui->exportReportButton->isEnabled());
        for (int r = 0; r < 4; ++r)
            QCOMPARE(rowTexts(model, r), expectedRow(r));
        const std::vector<sReportRecord> shown = A::reportRecords(*w);
        const QString title = ui->reportLabel->text();

        // Cancelled after its first station: the report before stays, its
        // rows, records, title and buttons.
        ui->eachCompCheckBox->setChecked(false);
        ui->fromDateTimeEdit->setDate(periodStart().addDays(1));
        ui->createReportButton->click();
        progress = A::reportProgress(*w);
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->value() >= 1, 60000);
        QVERIFY(A::reportBuilding(*w));
        QPushButton* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        cancel->click();
        const auto unchanged = [&] {
            QVERIFY(!A::reportBuilding(*w));
            QVERIFY(ui->exportReportButton->isEnabled());
            QVERIFY(ui->clearReportButton->isEnabled());
            QCOMPARE(model->rowCount(), 4);
            for (int r = 0; r < 4; ++r)
                QCOMPARE(rowTexts(model, r), expectedRow(r));
            QCOMPARE(A::reportRecords(*w).size(), shown.size());
            QCOMPARE(ui->reportLabel->text(), title);
        };
        unchanged();
        QTRY_VERIFY(!progress);
        QTRY_VERIFY_WITH_TIMEOUT(A::reportThreadsGone(*w), 60000);
        QCoreApplication::processEvents();
        unchanged();

        QVERIFY(tdb.exec(QStringLiteral("drop view event_log")));
        QVERIFY(tdb.exec(QStringLiteral("alter table event_rows rename to event_log")));
    }

    // The column boxes, the summary box over the nine problem boxes, and the
    // defaults without saved settings.
    void columnBoxes()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        QTableView* table = ui->reportTableView;
        QCheckBox* problems = ui->problemsCheckBox;
        const std::vector<ReportColumn>& columns = A::reportColumns(*w);
        QCOMPARE(columns.size(), size_t(14));
        QVERIFY(!columns[0].checkBox);
        QVERIFY(ui->driveTempCheckBox->isHidden());
        for (const ReportColumn& c : columns)
            QVERIFY(c.checkBox != ui->driveTempCheckBox);

        ui->ocFailCheckBox->click();
        QVERIFY(table->isColumnHidden(6));
        QCOMPARE(problems->checkState(), Qt::PartiallyChecked);
        problems->click();
        QCOMPARE(problems->checkState(), Qt::Checked);
        for (int c = 5; c < 14; ++c) {
            QVERIFY(columns[size_t(c)].checkBox->isChecked());
            QVERIFY(!table->isColumnHidden(c));
        }
        problems->click();
        QCOMPARE(problems->checkState(), Qt::Unchecked);
        for (int c = 5; c < 14; ++c)
            QVERIFY(table->isColumnHidden(c));
        for (int c = 0; c < 5; ++c)
            QVERIFY(!table->isColumnHidden(c));
        // From unchecked a click checks all, never partially.
        problems->click();
        QCOMPARE(problems->checkState(), Qt::Checked);

        ui->sumEmergencyCheckBox->click();
        QVERIFY(table->isColumnHidden(2));
        QCOMPARE(problems->checkState(), Qt::Checked);
        ui->sumEmergencyCheckBox->click();
        QVERIFY(!table->isColumnHidden(2));

        // One problem box left checked: partially; that one unchecked too:
        // unchecked.
        for (QCheckBox* box : {ui->noConnectCheckBox, ui->ocFailCheckBox, ui->camErrCheckBox,
                               ui->archErrCheckBox, ui->cpuTempCheckBox, ui->cpuCoolerCheckBox,
                               ui->caseTempCheckBox, ui->caseCoolerCheckBox})
            box->click();
        QCOMPARE(problems->checkState(), Qt::PartiallyChecked);
        ui->cpuLoadCheckBox->click();
        QCOMPARE(problems->checkState(), Qt::Unchecked);

        // Only the enabled boxes count; none enabled reads unchecked.
        ui->cpuLoadCheckBox->click();
        ui->noConnectCheckBox->setEnabled(false);
        QMetaObject::invokeMethod(w.get(), "problemCheckBoxes_clicked");
        QCOMPARE(problems->checkState(), Qt::PartiallyChecked);
        for (int c = 5; c < 14; ++c)
            columns[size_t(c)].checkBox->setEnabled(c == 13);
        QMetaObject::invokeMethod(w.get(), "problemCheckBoxes_clicked");
        QCOMPARE(problems->checkState(), Qt::Checked);
        ui->cpuLoadCheckBox->setEnabled(false);
        QMetaObject::invokeMethod(w.get(), "problemCheckBoxes_clicked");
        QCOMPARE(problems->checkState(), Qt::Unchecked);
    }

    void exportWorkbook_data()
    {
        QTest::addColumn<QList<int>>("unchecked"); // report columns whose box is unchecked
        QTest::addColumn<bool>("eachStation");
        QTest::newRow("every column, station lines") << QList<int>() << true;
        QTest::newRow("every column, total only") << QList<int>() << false;
        QTest::newRow("emergency and CPU usage unchecked, station lines")
            << QList<int>({2, 13}) << true;
        QTest::newRow("emergency and CPU usage unchecked, total only")
            << QList<int>({2, 13}) << false;
        QTest::newRow("only the device column and CPU usage")
            << QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) << true;
    }

    // The workbook as another program reads it: every cell with its type,
    // value, font and borders, the merges, the widths and heights, and the
    // columns side by side without gaps.
    void exportWorkbook()
    {
        QFETCH(QList<int>, unchecked);
        QFETCH(bool, eachStation);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        const std::vector<ReportColumn>& columns = A::reportColumns(*w);
        for (int c : unchecked)
            columns[size_t(c)].checkBox->setChecked(false);
        ui->eachCompCheckBox->setChecked(eachStation);
        QVERIFY(createReport(*w));

        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("report.xls"));
        const QStringList tmpBefore =
            QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        Boxes boxes;
        QList<SaveQuestion> questions;
        auto answer = answerSaveQuestions({path}, &questions);
        ui->exportReportButton->click();
        QCOMPARE(questions.size(), 1);
        const SaveQuestion& question = questions.constFirst();
        QCOMPARE(question.title, QStringLiteral("Save as"));
        QCOMPARE(question.filters, QStringList{QStringLiteral("Excel worksheet *.xls")});
        QVERIFY(question.saveMode);
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("Export: Export successful: ") + path});

        XlsReadBack book(path);
        QVERIFY2(book.ok(), qPrintable(book.error()));
        QVERIFY2(book.log().isEmpty(), qPrintable(book.log()));
        QCOMPARE(book.sheets().size(), 1);
        const QJsonObject sheet = book.sheet(0);
        QCOMPARE(sheet.value(QStringLiteral("name")).toString(), QStringLiteral("Report"));

        // The exported columns: the visible ones, in order.
        QList<int> exported;
        for (int c = 0; c < 14; ++c)
            if (!unchecked.contains(c))
                exported << c;
        const int last = exported.size() - 1;
        QCOMPARE(exported.size(), 14 - unchecked.size());
        QStandardItemModel* model = A::reportModel(*w);
        const int lastRow = eachStation ? 6 : 3;

        QFont measured(QStringLiteral("Verdana"), 10);
        measured.setBold(true);
        const QFontMetrics metrics(measured);
        qInfo("column widths measured in %s for Verdana", qPrintable(QFontInfo(measured).family()));

        const QString title = englishTitleFormat.arg(
            ui->fromDateTimeEdit->dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
            ui->toDateTimeEdit->dateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        int expectedCells = 0;
        for (int r = 0; r <= lastRow; ++r) {
            for (int c = 0; c <= last; ++c) {
                const QJsonObject cell = book.cell(0, r, c);
                const QString where = QStringLiteral("row %1, column %2").arg(r).arg(c);
                QVERIFY2(!cell.isEmpty(), qPrintable(where));
                ++expectedCells;
                const QJsonObject font = cell.value(QStringLiteral("font")).toObject();
                const QJsonObject borders = cell.value(QStringLiteral("borders")).toObject();
                const QString type = cell.value(QStringLiteral("type")).toString();
                const QJsonValue value = cell.value(QStringLiteral("value"));
                if (r < 2) {
                    // The merged title rows: the text in the first cell, the
                    // default font at 15 and 11 pt, no borders.
                    if (c == 0) {
                        QCOMPARE(type, QStringLiteral("text"));
                        QCOMPARE(value.toString(),
                                 r == 0 ? title : QStringLiteral("Video stations: 3"));
                    } else {
                        QCOMPARE(type, QStringLiteral("blank"));
                    }
                    QCOMPARE(font.value(QStringLiteral("name")).toString(),
                             QStringLiteral("Arial"));
                    QCOMPARE(font.value(QStringLiteral("height")).toInt(), r == 0 ? 300 : 220);
                    QVERIFY(!font.value(QStringLiteral("bold")).toBool());
                    for (const char* side : {"top", "bottom", "left", "right"})
                        QCOMPARE(borders.value(QLatin1String(side)).toInt(), 0);
                    continue;
                }
                // Header, total and station lines: Verdana 10 pt, the header
                // bold, thin lines at the top, bottom and left only.
                QCOMPARE(font.value(QStringLiteral("name")).toString(), QStringLiteral("Verdana"));
                QCOMPARE(font.value(QStringLiteral("height")).toInt(), 200);
                QCOMPARE(font.value(QStringLiteral("bold")).toBool(), r == 2);
                QCOMPARE(borders.value(QStringLiteral("top")).toInt(), 1);
                QCOMPARE(borders.value(QStringLiteral("bottom")).toInt(), 1);
                QCOMPARE(borders.value(QStringLiteral("left")).toInt(), 1);
                QCOMPARE(borders.value(QStringLiteral("right")).toInt(), 0);
                const int column = exported[c];
                if (r == 2) {
                    QCOMPARE(type, QStringLiteral("text"));
                    QCOMPARE(value.toString(), model->horizontalHeaderItem(column)->text());
                    continue;
                }
                // The same texts as the table's row (total first), counts as
                // numbers.
                const QString shown = QString::fromUtf8(expectedTexts[r - 3][column]);
                if (column == 3 || column >= 5) {
                    QCOMPARE(type, QStringLiteral("number"));
                    QCOMPARE(value.toDouble(), shown.toDouble());
                } else {
                    QCOMPARE(type, QStringLiteral("text"));
                    QCOMPARE(value.toString(), shown);
                }
            }
        }
        // Nothing beside or below.
        QCOMPARE(book.cells(0).size(), expectedCells);

        QJsonArray merges = sheet.value(QStringLiteral("merges")).toArray();
        QCOMPARE(merges.size(), 2);
        QCOMPARE(merges.at(0).toArray(), QJsonArray({0, 0, 0, last}));
        QCOMPARE(merges.at(1).toArray(), QJsonArray({1, 0, 1, last}));

        const QJsonObject widths = sheet.value(QStringLiteral("columnWidths")).toObject();
        QCOMPARE(widths.size(), exported.size());
        for (int c = 0; c <= last; ++c)
            QCOMPARE(widths.value(QString::number(c)).toInt(),
                     metrics.horizontalAdvance(model->horizontalHeaderItem(exported[c])->text()) *
                         35);
        const QJsonObject heights = sheet.value(QStringLiteral("rowHeights")).toObject();
        for (const char* row : {"0", "1"}) {
            const QJsonObject h = heights.value(QLatin1String(row)).toObject();
            QCOMPARE(h.value(QStringLiteral("height")).toInt(), 400); // 20 pt
            QVERIFY(h.value(QStringLiteral("custom")).toBool());
        }
        for (int r = 2; r <= lastRow; ++r)
            QVERIFY(!heights.value(QString::number(r))
                         .toObject()
                         .value(QStringLiteral("custom"))
                         .toBool());

        // The export's temporary folder is gone, and it never used the fixed
        // folder at the root of the file system.
        QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), tmpBefore);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/ocmonitoring_export_temp_dir")));
    }

    void exportFileName_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("without extension") << "june"
                                           << "june.xls";
        QTest::newRow("with extension") << "june.xls"
                                        << "june.xls";
        QTest::newRow("extension in capitals") << "june.XLS"
                                               << "june.XLS.xls";
        QTest::newRow("Cyrillic letters")
            << QStringLiteral("Отчёт за июнь") << QStringLiteral("Отчёт за июнь.xls");
        QTest::newRow("Cyrillic folder and name")
            << QStringLiteral("Отчёты/сводка.xls") << QStringLiteral("Отчёты/сводка.xls");
        QTest::newRow("markup in the name") << "<b>june"
                                            << "<b>june.xls";
    }

    // The name that the operator chose, as it is written; the process-wide
    // 8-bit codec stays as it was.
    void exportFileName()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));

        QTemporaryDir out;
        QVERIFY(QDir(out.path()).mkpath(QStringLiteral("Отчёты")));
        const QTextCodec* codec = QTextCodec::codecForLocale();
        Boxes boxes;
        auto answer = answerSaveQuestion(out.filePath(chosen));
        A::ui(*w)->exportReportButton->click();
        const QString path = out.filePath(written);
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("Export: Export successful: ") + path});
        QCOMPARE(boxes.formats, QList<Qt::TextFormat>{Qt::PlainText});
        QCOMPARE(QTextCodec::codecForLocale(), codec);
        QStringList files;
        QDirIterator it(out.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(out.path()).relativeFilePath(it.next());
        QCOMPARE(files, QStringList{written});
        // Found under its name through the platform's own file names.
        QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path.toLocal8Bit())));
        XlsReadBack book(path);
        QVERIFY2(book.ok(), qPrintable(book.error()));
        QCOMPARE(book.cell(0, 3, 0).value(QStringLiteral("value")).toString(),
                 QStringLiteral("All"));
        QCOMPARE(book.cell(0, 4, 0).value(QStringLiteral("value")).toString(),
                 QStringLiteral("Alpha"));
    }

    // An existing file of the chosen name is replaced once the operator
    // agreed; the file dialog's state is kept under its key and brings the
    // next question back to the same folder; a cancelled question writes
    // nothing and shows nothing.
    void exportReplaceAndCancel()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("report.xls"));
        QVERIFY(writeFile(path, "an earlier file"));
        QVERIFY(!QSettings().contains(exportDialogKey));

        {
            Boxes boxes;
            auto answer = answerSaveQuestion(path);
            A::ui(*w)->exportReportButton->click();
            QCOMPARE(boxes.seen.size(), 2);
            QVERIFY2(boxes.seen[0].contains(QStringLiteral("already exists")),
                     qPrintable(boxes.seen[0]));
            QCOMPARE(boxes.seen[1], QStringLiteral("Export: Export successful: ") + path);
            XlsReadBack book(path);
            QVERIFY2(book.ok(), qPrintable(book.error()));
        }
        QVERIFY(!QSettings().value(exportDialogKey).toByteArray().isEmpty());

        const QByteArray exported = fileBytes(path);
        Boxes boxes;
        QList<SaveQuestion> questions;
        auto answer = answerSaveQuestions({QString()}, &questions);
        A::ui(*w)->exportReportButton->click();
        QCOMPARE(questions.size(), 1);
        QCOMPARE(questions.constFirst().directory, QDir(out.path()).absolutePath());
        QVERIFY(boxes.seen.isEmpty());
        QCOMPARE(fileBytes(path), exported);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("report.xls")});
    }

    void exportReplaceQuestion_data()
    {
        QTest::addColumn<QString>("typed");    // the name typed into the dialog
        QTest::addColumn<QString>("existing"); // a file there before
        QTest::addColumn<QString>("askedBy");  // the window that asks
        QTest::addColumn<bool>("replace");     // the answer to the question
        // The dialog gives a name without a suffix its ".xls" before it asks;
        // a name with another suffix gets it only after the dialog, and the
        // console asks.
        QTest::newRow("no suffix typed, the workbook exists: replaced") << "report"
                                                                        << "report.xls"
                                                                        << "QFileDialog" << true;
        QTest::newRow("no suffix typed, the workbook exists: kept") << "report"
                                                                    << "report.xls"
                                                                    << "QFileDialog" << false;
        QTest::newRow("suffix in capitals, the workbook with .xls after it exists: replaced")
            << "june.XLS"
            << "june.XLS.xls"
            << "ListWindow" << true;
        QTest::newRow("a date in the name, the workbook exists: kept") << "report 01.06.2024"
                                                                       << "report 01.06.2024.xls"
                                                                       << "ListWindow" << false;
    }

    // The question whether to replace an existing file is asked about the
    // file that is written, whatever the operator typed. Kept, the question
    // goes back to the dialog, which the operator then cancels.
    void exportReplaceQuestion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(QString, askedBy);
        QFETCH(bool, replace);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));
        QTemporaryDir out;
        const QByteArray earlier = "the operator's earlier workbook";
        QVERIFY(writeFile(out.filePath(existing), earlier));

        Boxes boxes;
        boxes.questionAnswer = replace ? QMessageBox::Yes : QMessageBox::No;
        QList<SaveQuestion> questions;
        auto answer = answerSaveQuestions(replace ? QStringList{out.filePath(typed)}
                                                  : QStringList{out.filePath(typed), QString()},
                                          &questions);
        A::ui(*w)->exportReportButton->click();
        QStringList expected = {QStringLiteral("Save as: %1 already exists.\nDo you want to "
                                               "replace it?")
                                    .arg(existing)};
        if (replace)
            expected << QStringLiteral("Export: Export successful: ") + out.filePath(existing);
        QCOMPARE(boxes.seen, expected);
        QCOMPARE(boxes.askedBy.constFirst(), askedBy);
        QCOMPARE(questions.size(), replace ? 1 : 2);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{existing});
        if (replace) {
            XlsReadBack book(out.filePath(existing));
            QVERIFY2(book.ok(), qPrintable(book.error()));
        } else {
            QCOMPARE(fileBytes(out.filePath(existing)), earlier);
        }
    }

    void exportEndsOnClose_data()
    {
        QTest::addColumn<QString>("typed");    // the name typed into the dialog
        QTest::addColumn<QString>("existing"); // a file there before
        QTest::addColumn<QString>("askedBy");  // the window whose question is open
        QTest::newRow("the console's own question") << "june.XLS"
                                                    << "june.XLS.xls"
                                                    << "ListWindow";
        QTest::newRow("the dialog's own question") << "report"
                                                   << "report.xls"
                                                   << "QFileDialog";
    }

    // A close of the window (as on a request to end) while a question
    // whether to replace a file is open ends the export: the save dialog is
    // not shown again and nothing is written.
    void exportEndsOnClose()
    {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(QString, askedBy);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));
        QTemporaryDir out;
        const QByteArray earlier = "the operator's earlier workbook";
        QVERIFY(writeFile(out.filePath(existing), earlier));

        // The close comes while the question is open, from the event loop.
        QStringList asked;
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !asked.isEmpty())
                return;
            asked << QString::fromLatin1(box->parentWidget()->metaObject()->className());
            w->closeWithoutQuestion();
        });
        closer.start();
        // A second showing of the dialog would be cancelled here.
        QList<SaveQuestion> questions;
        auto answer = answerSaveQuestions({out.filePath(typed), QString()}, &questions);
        A::ui(*w)->exportReportButton->click();
        QCOMPARE(asked, QStringList{askedBy});
        QCOMPARE(questions.size(), 1);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{existing});
        QCOMPARE(fileBytes(out.filePath(existing)), earlier);
        QVERIFY(A::closeTimer(*w).isActive() || A::closeAllowed(*w));
    }

    void exportFolder_data()
    {
        QTest::addColumn<QString>("saved"); // the folder kept from an earlier run
        QTest::addColumn<QString>("opens"); // where the question opens
        QTest::newRow("first use: the home folder") << ""
                                                    << "home";
        QTest::newRow("the folder of an earlier run's export") << "earlier"
                                                               << "earlier";
        QTest::newRow("that folder is gone: the home folder") << "gone"
                                                              << "home";
    }

    // The save question opens in the folder of the last export, or in the
    // home folder; never in the folder the console was started from. A
    // failed export does not move it.
    void exportFolder()
    {
        QFETCH(QString, saved);
        QFETCH(QString, opens);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        QTemporaryDir out;
        const QString started = out.filePath(QStringLiteral("started"));
        for (const char* folder : {"started", "earlier", "later"})
            QVERIFY(QDir(out.path()).mkpath(QLatin1String(folder)));
        const QString home = QDir(QDir::homePath()).absolutePath();
        if (!saved.isEmpty())
            QSettings().setValue(exportFolderKey, out.filePath(saved));
        // Started from a folder of its own, as from the source tree.
        struct CurrentFolder
        {
            const QString before = QDir::currentPath();
            ~CurrentFolder() { QDir::setCurrent(before); }
        } restore;
        QVERIFY(QDir::setCurrent(started));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));

        const auto ask = [&w](const QString& answer) {
            Boxes boxes;
            QList<SaveQuestion> questions;
            auto answering = answerSaveQuestions({answer}, &questions);
            A::ui(*w)->exportReportButton->click();
            return questions.isEmpty() ? QString() : questions.constFirst().directory;
        };
        const QString later = out.filePath(QStringLiteral("later"));
        QCOMPARE(ask(later + QStringLiteral("/report.xls")),
                 opens == QLatin1String("home") ? home : out.filePath(opens));
        QVERIFY(QFileInfo::exists(later + QStringLiteral("/report.xls")));
        QCOMPARE(ask(out.filePath(QStringLiteral("missing/report.xls"))), later);
        QVERIFY(!QFileInfo::exists(out.filePath(QStringLiteral("missing"))));
        QCOMPARE(ask(QString()), later);
    }

    void exportRowLimit_data()
    {
        QTest::addColumn<int>("stations");
        QTest::addColumn<bool>("fits");
        QTest::newRow("as many station lines as the sheet holds") << 65532 << true;
        QTest::newRow("one more") << 65533 << false;
    }

    // A report with more station lines than a sheet has rows is not
    // exported in part: the export fails and says why.
    void exportRowLimit()
    {
        QFETCH(int, stations);
        QFETCH(bool, fits);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        Ui_ListWindow* ui = A::ui(*w);
        QVERIFY(createReport(*w));
        // Only the device column, to keep the workbook small.
        for (const ReportColumn& column : A::reportColumns(*w))
            if (column.checkBox)
                column.checkBox->setChecked(false);
        std::vector<sReportRecord>& records = A::reportRecords(*w);
        records.assign(size_t(stations), sReportRecord());
        for (int i = 0; i < stations; ++i)
            records[size_t(i)].name = QStringLiteral("Station %1").arg(i + 1);

        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("report.xls"));
        Boxes boxes;
        auto answer = answerSaveQuestion(path);
        ui->exportReportButton->click();
        if (!fits) {
            QCOMPARE(boxes.seen, QStringList{QStringLiteral("Error: Export failed: %1\nThe report "
                                                            "needs 65537 rows; a sheet holds at "
                                                            "most 65536.")
                                                 .arg(path)});
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QCOMPARE(boxes.seen, QStringList{QStringLiteral("Export: Export successful: ") + path});
        XlsReadBack book(path);
        QVERIFY2(book.ok(), qPrintable(book.error()));
        QCOMPARE(book.cell(0, 4, 0).value(QStringLiteral("value")).toString(),
                 QStringLiteral("Station 1"));
        QCOMPARE(book.cell(0, 65535, 0).value(QStringLiteral("value")).toString(),
                 QStringLiteral("Station 65532"));
    }

    void exportFailure_data()
    {
        QTest::addColumn<QString>("fault");
        // The system's reason, after the file's path; empty where the
        // system has no words for it.
        QTest::addColumn<QString>("reason");
        QTest::newRow("no temporary folder can be made") << "tmpdir"
                                                         << "%1: Not a directory";
        QTest::newRow("the chosen file cannot be replaced") << "replace"
                                                            << "";
        QTest::newRow("the chosen folder does not exist") << "missing"
                                                          << "No such file or directory";
        QTest::newRow("the chosen folder is a plain file") << "notfolder"
                                                           << "Not a directory";
        // Told in the window's language, Russian here.
        QTest::newRow("the sheet's name is not allowed")
            << "sheetname" << QStringLiteral("«%1» не может быть именем листа.");
    }

    // A failed export names the file and the system's reason, as plain
    // text, and leaves the file that had the chosen name before as it was.
    void exportFailure()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        TestDatabase tdb(TestDatabase::SQLite);
        QVERIFY(storeHistory(tdb));
        std::unique_ptr<ListWindow> w = openWindow(tdb);
        QVERIFY(w);
        QVERIFY(createReport(*w));

        QTemporaryDir out;
        QString path = out.filePath(QStringLiteral("report.xls"));
        const QByteArray earlier = "the operator's earlier workbook";
        if (fault == QLatin1String("tmpdir")) {
            // The temporary folder's parent is a plain file.
            const QString notAFolder = out.filePath(QStringLiteral("not-a-folder"));
            QVERIFY(writeFile(notAFolder, "x"));
            qputenv("TMPDIR", notAFolder.toUtf8());
            reason = reason.arg(notAFolder);
            QVERIFY(writeFile(path, earlier));
        } else if (fault == QLatin1String("replace")) {
            // A name as long as a name can be: no file beside it can be
            // made under a longer name to replace it with, whoever runs
            // the test.
            path = out.filePath(QString(251, QLatin1Char('r')) + QStringLiteral(".xls"));
            QVERIFY(writeFile(path, earlier));
        } else if (fault == QLatin1String("missing")) {
            path = out.filePath(QStringLiteral("missing/report.xls"));
        } else if (fault == QLatin1String("sheetname")) {
            switchLanguage(*w, QStringLiteral("ru"));
            reason = reason.arg(ForbiddenSheetName::name());
        } else {
            QVERIFY(writeFile(out.filePath(QStringLiteral("plain")), "x"));
            path = out.filePath(QStringLiteral("plain/report.xls"));
        }
        const QStringList before =
            QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        ForbiddenSheetName sheetNames;
        if (fault == QLatin1String("sheetname"))
            QVERIFY(QCoreApplication::installTranslator(&sheetNames));

        Boxes boxes;
        auto answer = answerSaveQuestion(path);
        A::ui(*w)->exportReportButton->click();
        QVERIFY(!boxes.seen.isEmpty());
        const QString failed = (fault == QLatin1String("sheetname")
                                    ? QStringLiteral("Ошибка: Не удалось выполнить экспорт: %1\n")
                                    : QStringLiteral("Error: Export failed: %1\n"))
                                   .arg(path);
        if (reason.isEmpty())
            QVERIFY2(boxes.seen.last().startsWith(failed) &&
                         boxes.seen.last().size() > failed.size(),
                     qPrintable(boxes.seen.last().right(40)));
        else
            QCOMPARE(boxes.seen.last(), failed + reason);
        QCOMPARE(boxes.formats.last(), Qt::PlainText);
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (fault == QLatin1String("tmpdir") || fault == QLatin1String("replace"))
            QCOMPARE(fileBytes(path), earlier);
    }
};

QTEST_MAIN(TestReportTab)
#include "test_reporttab.moc"
