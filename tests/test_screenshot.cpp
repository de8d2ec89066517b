// Pictures of the main window for a person to look at: a database with
// stations in several states (connected, in alarm, with a confirmed alarm,
// unreachable, without monitoring) served by the station peer, the style
// sheet applied, in Russian and in English; and the report tab with a report
// of stored events at the form's own size. Writes
// build/screenshots/main-window-ru.png, main-window-en.png, report-tab-ru.png
// and report-tab-en.png with the export's file dialog (file-dialog-*.png);
// the boxes of a database that does not answer (database-no-answer-*.png,
// database-silent-*.png); the station table's headers, the filter dialog and
// a calendar at 1600 x 1000 (station-headers-*.png, filter-dialog-*.png,
// calendar-*.png). Each test function runs in a process of its own (see
// tests/CMakeLists.txt).

#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "gui/qmessageboxex.h"
#include "gui/settingskeys.h"
#include "tests/support/builtpath.h"
#include "tests/support/eventrows.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTreeView>
#include <QtTest>

#include <memory>

using A = ListWindowTestAccess;

namespace {

QString styleSheet()
{
    QFile file(QStringLiteral(":/resources/OC9.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

QString screenshotDir()
{
    const QString dir = builtPath(QUORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

void switchLanguage(ListWindow& w, const QString& locale)
{
    for (QAction* a : A::languageGroup(w)->actions())
        if (a->data().toString() == locale)
            a->trigger();
}

// The equipment grid fits the panel's viewport: no caption or value is cut
// off at its right edge.
void panelShowsWholeGrid(ListWindow& w)
{
    Ui_ListWindow* ui = A::ui(w);
    QVERIFY2(ui->scrollArea->viewport()->width() >= ui->scrollAreaWidgetContents->width(),
             qPrintable(QStringLiteral("%1 < %2")
                            .arg(ui->scrollArea->viewport()->width())
                            .arg(ui->scrollAreaWidgetContents->width())));
    QVERIFY(!ui->scrollArea->horizontalScrollBar()->isVisible());
    // The log's time column shows its dates whole.
    const QString date = A::eventModel(w)->item(0, 1)->text();
    QVERIFY2(ui->eventTableView->columnWidth(1) >=
                 QFontMetrics(ui->eventTableView->font()).horizontalAdvance(date) + 8,
             qPrintable(date));
}

// Whether the texts of a widget inside `picture` (a grab of `top`) stand out
// from their background: enough pixels inside its frame differ clearly in
// lightness from the colour that most of them have.
bool textReadable(const QImage& picture, QWidget* top, QWidget* widget, QString* why)
{
    // Inside its frame, where only the background and the text are.
    const QRect area =
        QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()).adjusted(4, 4, -4, -4);
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    int standingOut = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (std::abs(qGray(it.key()) - qGray(background)) >= 80)
            standingOut += it.value();
    }
    *why = QStringLiteral("%1 \"%2\": %3 pixels stand out from %4")
               .arg(QString::fromLatin1(widget->metaObject()->className()),
                    widget->property("text").toString())
               .arg(standingOut)
               .arg(QColor(background).name());
    return standingOut >= 20;
}

// The texts of the labels and buttons shown in `top` (and its title) that
// hold a Latin letter, but for Qt's "OK", the product names and the words
// given in `allowed`: none may show in the Russian window.
QStringList latinTexts(QWidget* top, const QStringList& allowed = {})
{
    QStringList found;
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    const auto look = [&](const QWidget* widget, QString text) {
        for (const QString& word :
             allowed + QStringList{QStringLiteral("OK"), QStringLiteral("Oculane")})
            text.remove(word);
        if (text.contains(latin))
            found << QStringLiteral("%1 \"%2\"")
                         .arg(QString::fromLatin1(widget->metaObject()->className()), text);
    };
    look(top, top->windowTitle());
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(top))
            continue;
        if (auto* label = qobject_cast<QLabel*>(widget))
            look(label, label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            look(button, button->text());
    }
    return found;
}

} // namespace

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        Q_INIT_RESOURCE(quorvane);
    }

    // The save dialog's own question whether to replace a file, with the
    // style sheet, in Russian and in English: its text and buttons stand
    // out from the background. Writes file-dialog-question-ru.png and
    // file-dialog-question-en.png.
    void fileDialogQuestion()
    {
        qApp->setStyleSheet(styleSheet());
        QTemporaryDir folder;
        const QString existing = folder.filePath(QStringLiteral("report.xls"));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        for (const QString& locale : {QStringLiteral("ru"), QStringLiteral("en")}) {
            QTranslator qt;
            if (locale == QLatin1String("ru")) {
                QVERIFY(qt.load(QStringLiteral(":/resources/languages/qt_ru")));
                QCoreApplication::installTranslator(&qt);
            }
            // As the export asks.
            QFileDialog dialog(nullptr, QStringLiteral("Save"), folder.path(),
                               QStringLiteral("Excel (*.xls)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix(QStringLiteral("xls"));
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));

            // The dialog asks from within its accept(), in the box's own event
            // loop: a timer looks at the box there and answers No.
            QStringList faults;
            QString text;
            bool done = false;
            QTimer answer;
            answer.setInterval(10);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (done || !box || !box->isVisible())
                    return;
                done = true;
                text = box->text();
                if (box->parentWidget() != &dialog)
                    faults << QStringLiteral("the box is not the file dialog's");
                const QImage picture = box->grab().toImage();
                picture.save(screenshotDir() +
                             QStringLiteral("/file-dialog-question-%1.png").arg(locale));
                QList<QWidget*> parts;
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    if (!label->text().isEmpty())
                        parts << label;
                }
                for (QPushButton* button : box->findChildren<QPushButton*>())
                    parts << button;
                for (QWidget* part : parts) {
                    QString why;
                    if (!textReadable(picture, box, part, &why))
                        faults << why;
                }
                box->button(QMessageBox::No)->click();
            });
            answer.start();
            QMetaObject::invokeMethod(
                &dialog,
                [&] {
                    // Typed, as an operator would: selectFile() leaves a name
                    // field that has the focus as it is.
                    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    QVERIFY(name);
                    name->setText(QFileInfo(existing).fileName());
                    QMetaObject::invokeMethod(&dialog, "accept");
                },
                Qt::QueuedConnection);
            QTRY_VERIFY(done);
            QVERIFY2(text.contains(QStringLiteral("report.xls")), qPrintable(text));
            if (locale == QLatin1String("ru"))
                QVERIFY2(text.contains(QStringLiteral("существует")), qPrintable(text));
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));

            // A button in the file dialog (the box's buttons take the same
            // rules) stays readable under the mouse.
            QTRY_VERIFY(dialog.isVisible() && !QApplication::activeModalWidget());
            auto* buttons = dialog.findChild<QDialogButtonBox*>();
            QVERIFY(buttons && !buttons->buttons().isEmpty());
            QAbstractButton* button = buttons->buttons().constLast();
            QTest::mouseMove(button, button->rect().center());
            QTRY_VERIFY(button->underMouse());
            QString why;
            const QImage hovered = dialog.grab().toImage();
            hovered.save(screenshotDir() +
                         QStringLiteral("/file-dialog-hovered-%1.png").arg(locale));
            QVERIFY2(textReadable(hovered, &dialog, button, &why), qPrintable(why));
            dialog.reject();
            QCoreApplication::removeTranslator(&qt);
        }
    }

    // The boxes of a database that does not answer and of one that answers
    // again after a long silence, as the window shows them, with the style
    // sheet, in Russian and in English: their texts and button stand out.
    // Writes database-no-answer-ru.png, database-silent-ru.png, the boxes
    // of a refusal (database-refused-ru.png, database-refused-report-ru.png)
    // and of a report without the database (database-stopped-report-ru.png),
    // and the same in English.
    void databaseBoxes()
    {
        qApp->setStyleSheet(styleSheet());
        for (const QString& locale : {QStringLiteral("ru"), QStringLiteral("en")}) {
            QTranslator ocm;
            QVERIFY(ocm.load(QStringLiteral(":/resources/languages/ocm_") + locale));
            QCoreApplication::installTranslator(&ocm);
            const QList<QPair<QString, QString>> boxes{
                {QStringLiteral("database-no-answer"), TDBConnection::tr("#ERROR_DB_NO_ANSWER#")},
                {QStringLiteral("database-silent"),
                 TDBConnection::tr("#ERROR_DB_SILENT_%1#").arg(46)},
                {QStringLiteral("database-refused"),
                 TDBConnection::tr("#ERROR_DB_REFUSED_STORED_%1#")
                     .arg(TDBConnection::tr("#DB_OP_CONFIRM_ALARMS#"))},
                {QStringLiteral("database-refused-report"),
                 TDBConnection::tr("#ERROR_DB_REFUSED_DONE_%1#")
                     .arg(TDBConnection::tr("#DB_OP_REPORT#"))},
                {QStringLiteral("database-stopped-report"),
                 TDBConnection::tr("#ERROR_DB_STOPPED_%1#")
                     .arg(TDBConnection::tr("#DB_OP_REPORT#"))}};
            for (const auto& [name, text] : boxes) {
                QVERIFY(!text.startsWith(QLatin1Char('#')));
                QMessageBoxEx box;
                box.setUp(QMessageBox::Warning, ListWindow::tr("#ERROR#"), text, QMessageBox::Ok,
                          QMessageBox::NoButton);
                box.show();
                QVERIFY(QTest::qWaitForWindowExposed(&box));
                const QImage picture = box.grab().toImage();
                QVERIFY(
                    picture.save(screenshotDir() + QStringLiteral("/%1-%2.png").arg(name, locale)));
                QList<QWidget*> parts;
                for (QLabel* label : box.findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        parts << label;
                for (QPushButton* button : box.findChildren<QPushButton*>())
                    parts << button;
                QVERIFY(parts.size() >= 2);
                for (QWidget* part : parts) {
                    QString why;
                    QVERIFY2(textReadable(picture, &box, part, &why), qPrintable(why));
                }
            }
            QCoreApplication::removeTranslator(&ocm);
        }
    }

    // The station table's headers, the filter dialog and the calendar of a
    // date field at the operator's default size (1600 x 1000), with the
    // style sheet, in Russian and in English: every header fits its section,
    // and the Russian dialog and calendar show no English word (Qt's "OK"
    // aside). Writes station-headers-*.png, filter-dialog-*.png and
    // calendar-*.png.
    void datesAndHeaders_data()
    {
        // The languages in the order the window shows them, the first at
        // its start: a calendar first built in either language.
        QTest::addColumn<QStringList>("languages");
        QTest::newRow("russian-first") << QStringList{QStringLiteral("ru"), QStringLiteral("en")};
        QTest::newRow("english-first") << QStringList{QStringLiteral("en"), QStringLiteral("ru")};
    }

    void datesAndHeaders()
    {
        QFETCH(QStringList, languages);
        windowtest::PrivateHome home;
        {
            // A current settings revision, which the window does not wipe.
            QSettings s;
            s.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            s.setValue(QStringLiteral("GUILanguage"), languages.first());
        }
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        qApp->setStyleSheet(styleSheet());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        w.resize(1600, 1000);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* filter = w.findChild<FilterDialog*>();
        QVERIFY(filter);
        auto* from = filter->findChild<QDateEdit*>(QStringLiteral("logFromDate"));
        auto* byDate = filter->findChild<QRadioButton*>(QStringLiteral("filterByDateRadioBtn"));
        QVERIFY(from && byDate);
        const QString dir = screenshotDir();

        for (const QString& locale : languages) {
            if (locale != languages.first())
                switchLanguage(w, locale);
            QCoreApplication::processEvents();

            // The headers whole, scrolled through the view's width.
            QHeaderView* header = A::ui(w)->tableView->horizontalHeader();
            QStringList cut;
            for (int c = 0; c < header->count(); ++c) {
                if (header->sectionSize(c) < header->sectionSizeHint(c))
                    cut << A::stationModel(w)->horizontalHeaderItem(c)->text();
            }
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
            const int view = header->viewport()->width();
            QPixmap headers(header->length(), header->height());
            {
                QPainter painter(&headers);
                for (int x = 0; x < header->length(); x += view) {
                    header->setOffset(x);
                    painter.drawPixmap(x, 0, header->viewport()->grab());
                }
                header->setOffset(0);
            }
            QVERIFY(headers.save(dir + QStringLiteral("/station-headers-%1.png").arg(locale)));

            // The filter dialog with its dates open, then the calendar of
            // its from-date, opened as a click on the edit's arrow does.
            byDate->setChecked(true);
            filter->show();
            QVERIFY(QTest::qWaitForWindowExposed(filter));
            QCoreApplication::processEvents();
            QVERIFY(filter->grab().save(dir + QStringLiteral("/filter-dialog-%1.png").arg(locale)));
            QTest::mouseClick(from, Qt::LeftButton, {},
                              QPoint(from->width() - 6, from->height() / 2));
            QTRY_VERIFY(QApplication::activePopupWidget());
            QWidget* popup = QApplication::activePopupWidget();
            QVERIFY(popup->findChild<QCalendarWidget*>());
            // The day names of this language whole in their cells (with the
            // cells' margins), also when the calendar was first shown in the
            // other one.
            auto* days = popup->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
            QVERIFY(days);
            const int margins =
                2 * (days->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, days) + 1);
            for (int c = 0; c < 7; ++c) {
                const QString name = days->model()->index(0, c).data().toString();
                const int needs = QFontMetrics(days->font()).horizontalAdvance(name) + margins;
                QVERIFY2(days->columnWidth(c) >= needs, qPrintable(QStringLiteral("%1: %2 < %3")
                                                                       .arg(name)
                                                                       .arg(days->columnWidth(c))
                                                                       .arg(needs)));
            }
            QCoreApplication::processEvents();
            QVERIFY(popup->grab().save(dir + QStringLiteral("/calendar-%1.png").arg(locale)));
            if (locale == QLatin1String("ru")) {
                const QStringList english = latinTexts(filter) + latinTexts(popup);
                QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
            }
            popup->close();
            filter->reject();
        }
    }

    void mainWindow()
    {
        windowtest::PrivateHome home;
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());

        // The stations and what each of them answers.
        std::vector<std::unique_ptr<StationPeer>> peers;
        auto peer = [&](const std::function<void(StationPeer&)>& setup) {
            peers.push_back(std::make_unique<StationPeer>());
            StationPeer& p = *peers.back();
            p.setPlausible(true);
            setup(p);
            return p.listen() ? p.port() : quint16(0);
        };
        QList<RegisteredStation> stations;
        auto add = [&](const char* name, quint16 port, bool monitored = true) {
            RegisteredStation s;
            s.name = QString::fromUtf8(name);
            s.port = port;
            s.monitored = monitored;
            stations << s;
        };
        add("Склад, ворота 1", peer([](StationPeer&) {}));
        add("Проходная", peer([](StationPeer& p) {
                p.setPollAnswer(5, PeerAnswer::value(QStringLiteral("92"), 1));
            }));
        const quint16 parking = peer(
            [](StationPeer& p) { p.setPollAnswer(9, PeerAnswer::value(QStringLiteral("61"), 1)); });
        add("Парковка", parking);
        add("Офис, 3 этаж", peer([](StationPeer&) {}));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 nobody = closed.serverPort();
        closed.close();
        add("Котельная", nobody);
        add("Резервный сервер", 1, false);
        add("Цех 2", peer([](StationPeer&) {}));
        QString error;
        QVERIFY2(registerStations(tdb.settings(), stations, &error), qPrintable(error));
        // The parking's case temperature alarm was confirmed earlier.
        QVERIFY(tdb.exec(QStringLiteral("update computer_alarms set comp_param_alarm = 2 where "
                                        "comp_param_fn = 10 and comp_id = (select comp_id from "
                                        "computers where comp_port = ?)"),
                         {parking}));

        qApp->setStyleSheet(styleSheet());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        // An operator's full-HD screen rather than the form's 1024 x 768: the
        // statistics, the whole equipment grid and the event log with its row
        // of buttons side by side need about 1,850 pixels in Russian.
        w.resize(1920, 1080);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Every reachable station has finished its first poll.
        auto& connections = A::connections(w);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(connections.begin(), connections.end(),
                                             [nobody](TConnection* c) {
                                                 return !c->isMonitored() || c->port() == nobody ||
                                                        !c->lastPollTimeText().isEmpty();
                                             }),
                                 60000);
        for (size_t i = 0; i < connections.size(); ++i)
            w.fillStationRow(int(i), connections[i]);
        w.updateOnlineStats();
        A::ui(w)->tableView->selectRow(1);
        QCoreApplication::processEvents(); // the layouts follow the texts
        // The station's page of the log arrives from the database gate; the
        // statistics count the unreachable station.
        QTRY_VERIFY_WITH_TIMEOUT(A::eventModel(w)->rowCount() > 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(A::ui(w)->statsNotConnectedLbl->text(), QStringLiteral("1"),
                                  20000);
        QCoreApplication::processEvents();
        panelShowsWholeGrid(w);

        const QString dir = screenshotDir();
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-ru.png")));

        switchLanguage(w, QStringLiteral("en"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane monitoring and diagnostics system"));
        // The switch counts the stations again rather than leave the
        // statistics empty until the next tick.
        QCOMPARE(A::ui(w)->statsAllCompsLbl->text(), QStringLiteral("7"));
        QCOMPARE(A::ui(w)->statsNotConnectedLbl->text(), QStringLiteral("1"));
        A::ui(w)->tableView->selectRow(1);
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(A::eventModel(w)->rowCount() > 0, 20000);
        QCoreApplication::processEvents();
        panelShowsWholeGrid(w);
        QVERIFY(w.grab().save(dir + QStringLiteral("/main-window-en.png")));
    }

    // The report tab at the form's size, with a report of three stations
    // over a week of stored events and a line per station.
    void reportTab()
    {
        windowtest::PrivateHome home;
        TestDatabase tdb(TestDatabase::SQLite);
        windowtest::useDatabase(tdb.settings());
        QList<RegisteredStation> stations;
        for (const char* name : {"Склад, ворота 1", "Проходная", "Парковка"}) {
            RegisteredStation s;
            s.name = QString::fromUtf8(name);
            s.port = quint16(stations.size() + 1);
            s.monitored = false;
            stations << s;
        }
        QString error;
        QVERIFY2(registerStations(tdb.settings(), stations, &error), qPrintable(error));
        const QDateTime start(QDate::currentDate().addDays(-8), QTime(0, 0));
        int k = 0;
        for (quint16 port = 1; port <= 3; ++port) {
            const QVariant id = tdb.scalar(
                QStringLiteral("select comp_id from computers where comp_port = ?"), {port});
            QVERIFY(id.isValid());
            const auto event = [&](int type, const QDateTime& date, int code = 0) {
                EventRow e;
                e.type = type;
                e.compId = id.toInt();
                e.date = date;
                e.code = code;
                return insertEvent(tdb, e) > 0;
            };
            QVERIFY(event(1, start.addDays(-3)));
            // Alarms of several kinds, each reset some hours later.
            for (int code : {4, 6, 10, 18, 47}) {
                const QDateTime alarm = start.addDays(k % 7).addSecs(3600 * (code % 9 + k));
                QVERIFY(event(5, alarm, code));
                QVERIFY(event(6, alarm.addSecs(1800 * (code + k)), code));
                ++k;
            }
            QVERIFY(event(9, start.addDays(5).addSecs(7200 * k)));
            QVERIFY(event(0, start.addDays(5).addSecs(7200 * k + 5400)));
        }

        qApp->setStyleSheet(styleSheet());
        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        w.restoreLayout();
        w.resize(1024, 768);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Ui_ListWindow* ui = A::ui(w);
        ui->tabWidget->setCurrentIndex(1);
        ui->fromDateTimeEdit->setDate(start.date());
        ui->toDateTimeEdit->setDate(start.date().addDays(6));
        ui->ocFailCheckBox->click(); // one hidden column, the summary box partially checked
        QVERIFY(A::createReport(w));
        QVERIFY(ui->exportReportButton->isEnabled());
        QCoreApplication::processEvents();
        // Both dates show whole in the style sheet's font.
        const auto datesFit = [ui] {
            for (QDateTimeEdit* edit : {ui->fromDateTimeEdit, ui->toDateTimeEdit})
                QVERIFY2(edit->width() >= edit->sizeHint().width(),
                         qPrintable(QStringLiteral("%1: %2 < %3")
                                        .arg(edit->objectName())
                                        .arg(edit->width())
                                        .arg(edit->sizeHint().width())));
        };
        datesFit();
        const QString dir = screenshotDir();
        QVERIFY(w.grab().save(dir + QStringLiteral("/report-tab-ru.png")));

        // The export's file dialog over a folder with a workbook in it: its
        // dates in the console's one form, its sizes and texts in the
        // language shown, the names of its places whole.
        QTemporaryDir folder;
        QFile book(folder.filePath(QStringLiteral("report.xls")));
        QVERIFY(book.open(QIODevice::WriteOnly));
        book.write(QByteArray(20000, 'x'));
        book.close();
        QSettings().setValue(SettingsKeys::exportFolder(), folder.path());
        const auto fileDialogShot = [&](const QString& locale) {
            QStringList faults;
            bool done = false;
            QTimer look;
            look.setInterval(10);
            QObject::connect(&look, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (done || !dialog || !dialog->isVisible())
                    return;
                auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
                QAbstractItemModel* model = files ? files->model() : nullptr;
                if (!model || model->rowCount(files->rootIndex()) == 0)
                    return;
                done = true;
                QCoreApplication::processEvents();
                const QModelIndex name = model->index(0, 0, files->rootIndex());
                const QString size = name.siblingAtColumn(1).data().toString();
                const QString modified = name.siblingAtColumn(3).data().toString();
                if (!QRegularExpression(
                         QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"))
                         .match(modified)
                         .hasMatch())
                    faults << QStringLiteral("modified: ") + modified;
                if (locale == QLatin1String("ru")) {
                    if (size.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                        faults << QStringLiteral("size: ") + size;
                    faults += latinTexts(dialog, {QStringLiteral("Excel"), QStringLiteral("xls")});
                }
                auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
                if (!places || places->viewport()->width() < places->sizeHintForColumn(0))
                    faults << QStringLiteral("the places are cut");
                QHeaderView* header = files->header();
                for (int c = 0; c < header->count(); ++c) {
                    if (header->sectionSize(c) < header->sectionSizeHint(c))
                        faults << QStringLiteral("header cut: ") +
                                      model->headerData(c, Qt::Horizontal).toString();
                }
                if (files->columnWidth(3) < files->fontMetrics().horizontalAdvance(modified) + 8)
                    faults << QStringLiteral("date cut: ") + modified;
                // The test's screen is narrower than an operator's: the
                // picture shows every column.
                dialog->resize(qMax(dialog->width(), places->width() + header->length() + 80),
                               dialog->height());
                QCoreApplication::processEvents();
                QVERIFY(
                    dialog->grab().save(dir + QStringLiteral("/file-dialog-%1.png").arg(locale)));
                dialog->reject();
            });
            look.start();
            ui->exportReportButton->click();
            QVERIFY(done);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        };
        fileDialogShot(QStringLiteral("ru"));

        // The progress dialog of a report being built, over the tab: every
        // statement on the log is slowed by a view that computes a constant
        // for a while (the table is back before anything is written, which
        // the view would refuse), and the report is cancelled once the
        // picture is taken.
        const auto progressShot = [&](const QString& file, const QString& title,
                                      const QString& cancelText) {
            QVERIFY(tdb.exec(QStringLiteral("alter table event_log rename to event_rows")));
            QVERIFY(tdb.exec(QStringLiteral(
                "create view event_log as select * from event_rows where (with recursive c(n) as "
                "(select 1 union all select n + 1 from c where n < 1500000) select count(*) from "
                "c) > 0")));
            ui->createReportButton->click();
            QPointer<QProgressDialog> dialog = A::reportProgress(w);
            QVERIFY(dialog);
            QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible() && dialog->value() >= 1, 60000);
            QCoreApplication::processEvents();
            QCOMPARE(dialog->windowTitle(), title);
            auto* label = dialog->findChild<QLabel*>();
            QVERIFY(label);
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            auto* cancel = dialog->findChild<QPushButton*>();
            QVERIFY(cancel);
            QCOMPARE(cancel->text(), cancelText);
            QVERIFY(cancel->width() >= cancel->sizeHint().width());
            // The dialog is a window of its own: drawn where it shows, in a
            // frame where the window manager's would be.
            QPixmap shot = w.grab();
            {
                QPainter painter(&shot);
                const QRect at(dialog->mapToGlobal(QPoint()) - w.mapToGlobal(QPoint()),
                               dialog->size());
                painter.drawPixmap(at.topLeft(), dialog->grab());
                painter.setPen(QColor(127, 127, 127));
                painter.drawRect(at.adjusted(-1, -1, 0, 0));
            }
            QVERIFY(shot.save(dir + file));
            cancel->click();
            QTRY_VERIFY_WITH_TIMEOUT(A::reportThreadsGone(w), 60000);
            QVERIFY(tdb.exec(QStringLiteral("drop view event_log")));
            QVERIFY(tdb.exec(QStringLiteral("alter table event_rows rename to event_log")));
        };
        progressShot(QStringLiteral("/report-progress-ru.png"),
                     QString::fromUtf8("Создание отчёта"), QString::fromUtf8("Отмена"));

        switchLanguage(w, QStringLiteral("en"));
        QCoreApplication::processEvents();
        datesFit();
        QVERIFY(w.grab().save(dir + QStringLiteral("/report-tab-en.png")));
        fileDialogShot(QStringLiteral("en"));
        progressShot(QStringLiteral("/report-progress-en.png"),
                     QStringLiteral("Creating the report"), QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
