// The station table: how a row is painted and labelled, the delegate that
// keeps state colours in a selected row, what selecting a row does, the
// languages and the column menu, and live stations of the station peer.
// Each test function runs in a process of its own (tests/CMakeLists.txt).

#include "connection/tconnection.h"
#include "gui/qmessageboxex.h"
#include "gui/stationcolumn.h"
#include "gui/stationpendingbuffer.h"
#include "gui/tableviewdelegate.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <QActionGroup>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QStandardItemModel>
#include <QTableView>
#include <QTcpServer>
#include <QTextLayout>
#include <QtTest>

using A = ListWindowTestAccess;

namespace {

// The colours the tests compare against: normal text, alarm text, confirmed-alarm text, the usual
// cell background and the background of a row without monitoring. Every colour check in painting
// and liveStations uses these exact RGB values.
const QColor normal(200, 200, 200);
const QColor alarmColour(255, 62, 26);
const QColor confirmed(255, 171, 17);
const QColor cell(41, 41, 41);
const QColor greyed(56, 56, 56);

// One expected cell: its text and colours.
struct Look
{
    // The text as the item holds it after the window has translated it, so the Russian labels
    // compare directly.
    QString text;
    QColor foreground;
    QColor background;
};

// Reads an item's text and the colours of its foreground and background brushes. A missing item
// gives a marker text and invalid colours, so a comparison fails with a readable message instead
// of dereferencing null.
Look lookOf(QStandardItemModel* model, int row, int column)
{
    QStandardItem* item = model->item(row, column);
    if (!item)
        return {QStringLiteral("<no item>"), QColor(), QColor()};
    return {item->text(), item->foreground().color(), item->background().color()};
}

// Folds a Look into one string so that a failed QCOMPARE shows the text and both colours.
// QColor::name gives #rrggbb, so normal (200,200,200) on cell (41,41,41) reads '...' #c8c8c8 on
// #292929.
QString describe(const Look& l)
{
    return QStringLiteral("'%1' %2 on %3").arg(l.text, l.foreground.name(), l.background.name());
}

// Builds one response as a poll would deliver it. The painting rows read state 0 as normal, 1 as
// alarm and 2 as confirmed; present false marks a value the station did not report.
sResponse parameter(int code, int state, const QString& text, bool present = true)
{
    sResponse r(code);
    r.present = present;
    r.state = state;
    r.setText(text);
    return r;
}

// Column of the station table that shows an answer code.
int columnOf(int code)
{
    // Columns 0 and 1 are the name and connection columns, which the tests check separately, so
    // the search starts at 2. An unknown code gives -1.
    for (int c = 2; c < StationColumnCount; ++c)
        if (stationColumns[size_t(c)].code == code)
            return c;
    return -1;
}

// Puts a station into the window's lists as the configuration load would.
TConnection* addConnection(ListWindow& w, const QString& name, bool monitored)
{
    // The new station's number is the current list size. One pending buffer is pushed per station,
    // so both lists keep the same length.
    auto& list = A::connections(w);
    auto* c = new TConnection(int(list.size()));
    c->setNameAndDescription(name, QString());
    c->setMonitored(monitored);
    list.push_back(c);
    A::pendingBuffers(w).push_back(new StationPendingBuffer(c));
    // The first argument is the list index stored in the name cell, and the row follows the
    // station's own number (see fillStationRowIndex). For a station added here the two are the
    // same value.
    w.fillStationRow(int(list.size()) - 1, c);
    return c;
}

// Finds the language menu entry whose data holds the locale code, or returns nullptr when no entry
// carries that code.
QAction* languageAction(ListWindow& w, const QString& locale)
{
    for (QAction* a : A::languageGroup(w)->actions())
        if (a->data().toString() == locale)
            return a;
    return nullptr;
}

// The actions of the next popup menu, which is then closed.
QStringList nextMenuActions(std::function<void()> open)
{
    // When open() runs a popup menu in its own event loop, a 10 ms timer keeps firing inside that
    // loop. It finds the active popup, records the object names of its actions and closes it,
    // which lets open() return. If open() shows no menu, open() simply returns and the list stays
    // empty.
    QStringList names;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // The timer is stopped before the menu is closed, so a later tick cannot act on the same
        // menu again.
        timer.stop();
        for (QAction* a : menu->actions())
            names << a->objectName();
        menu->close();
    });
    timer.start();
    open();
    return names;
}

} // namespace

using LookMap = QMap<int, Look>;
// Lets addColumn and QFETCH carry the map from answer code to expected look. The alias is needed
// because the comma in QMap<int, Look> cannot be written inside the macro.
Q_DECLARE_METATYPE(LookMap)

class TestStationTable : public QObject
{
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so each test function starts with a fresh one.
    std::unique_ptr<windowtest::PrivateHome> home;
    // An SQLite test database whose settings init hands to windowtest::useDatabase; liveStations
    // registers its stations into it.
    std::unique_ptr<TestDatabase> tdb;

private slots:
    void initTestCase()
    {
        // The organisation and application names decide where a default QSettings stores its
        // values. languageSwitch and columnMenu read back through such a QSettings.
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
        windowtest::isolateCleaner();
        // Loads the compiled-in resources, from which cellsFit and deleteQuestionName read the
        // style sheet.
        Q_INIT_RESOURCE(quorvane);
        // Sets the stations' tick to 100 ms through a static call, once, before any test makes a
        // station.
        TConnection::setTickIntervalForTests(100);
    }

    void init()
    {
        home = std::make_unique<windowtest::PrivateHome>();
        tdb = std::make_unique<TestDatabase>(TestDatabase::SQLite);
        windowtest::useDatabase(tdb->settings());
    }

    void cleanup()
    {
        // The two are reset in the reverse order of init.
        tdb.reset();
        home.reset();
    }

    void painting_data()
    {
        QTest::addColumn<bool>("monitored");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<TQueryResponses>("parameters");
        QTest::addColumn<QColor>("nameColour");
        QTest::addColumn<QColor>("nameBackground");
        // Answer code -> the look of its column; codes not listed show "н/д"
        // on the background of the station.
        QTest::addColumn<LookMap>("cells");

        // The text a cell shows when it has no value, taken from the default Russian catalogue.
        const QString na = QStringLiteral("н/д");
        TQueryResponses healthy;
        // Every answer-code column starts normal with state 0. The version (code 2) and the
        // connection status (code 47) then get their own texts: the first is shown as it is, the
        // second translated.
        for (int c = 2; c < StationColumnCount; ++c) {
            const int code = stationColumns[size_t(c)].code;
            healthy[code] = parameter(code, 0, QStringLiteral("#PARAM_OK#"));
        }
        healthy[2] = parameter(2, 0, QStringLiteral("7.4.2"));
        healthy[47] = parameter(47, 0, QStringLiteral("#CONNECTIONSTATUS_CONNECTED#"));
        QMap<int, Look> healthyCells;
        // healthy is iterated as key/value pairs, so p.first is the answer code. Each normal
        // parameter is expected to show 'Норма' in the normal colour.
        for (const auto& p : healthy)
            healthyCells[p.first] = {QStringLiteral("Норма"), normal, cell};
        healthyCells[2] = {QStringLiteral("7.4.2"), normal, cell};
        healthyCells[47] = {QStringLiteral("Подключено"), normal, cell};
        QTest::newRow("connected, every parameter normal")
            << true << true << healthy << normal << cell << healthyCells;

        // There are two ways for a value to be absent. Code 6 has no response at all, and code 10
        // has one with present false. Both cells read 'н/д' in normal colours, and the name stays
        // normal.
        TQueryResponses gaps = healthy;
        gaps.erase(6);
        gaps[10].present = false;
        QMap<int, Look> gapCells = healthyCells;
        gapCells[6] = {na, normal, cell};
        gapCells[10] = {na, normal, cell};
        QTest::newRow("connected, a parameter missing and one not present")
            << true << true << gaps << normal << cell << gapCells;

        // Monitored but not connected: whatever the responses hold, every parameter cell shows
        // 'н/д', and only the name takes the alarm colour.
        QMap<int, Look> allNa;
        for (int c = 2; c < StationColumnCount; ++c)
            allNa[stationColumns[size_t(c)].code] = {na, normal, cell};
        QTest::newRow("monitored, not connected: name in the alarm colour")
            << true << false << healthy << alarmColour << cell << allNa;

        // State 2 paints a cell in the confirmed colour and state 1 in the alarm colour. The name
        // takes the alarm colour whichever code comes first, as the next row checks with the two
        // states swapped.
        TQueryResponses mixed = healthy;
        mixed[6] = parameter(6, 2, QStringLiteral("#PARAM_ALARM#"));
        mixed[12] = parameter(12, 1, QStringLiteral("#PARAM_ALARM#"));
        QMap<int, Look> mixedCells = healthyCells;
        mixedCells[6] = {QStringLiteral("Авария"), confirmed, cell};
        mixedCells[12] = {QStringLiteral("Авария"), alarmColour, cell};
        QTest::newRow("confirmed before alarm: alarm wins")
            << true << true << mixed << alarmColour << cell << mixedCells;
        TQueryResponses mixedOtherWay = healthy;
        mixedOtherWay[6] = parameter(6, 1, QStringLiteral("#PARAM_ALARM#"));
        mixedOtherWay[12] = parameter(12, 2, QStringLiteral("#PARAM_ALARM#"));
        QMap<int, Look> otherCells = healthyCells;
        otherCells[6] = {QStringLiteral("Авария"), alarmColour, cell};
        otherCells[12] = {QStringLiteral("Авария"), confirmed, cell};
        QTest::newRow("alarm before confirmed: alarm wins")
            << true << true << mixedOtherWay << alarmColour << cell << otherCells;

        // With only a state 2 present, the name takes the confirmed colour. Code 18 uses the
        // camera texts, so its cell reads 'Ошибка'.
        TQueryResponses onlyConfirmed = healthy;
        onlyConfirmed[18] = parameter(18, 2, QStringLiteral("#CAMERA_ERROR#"));
        QMap<int, Look> confirmedCells = healthyCells;
        confirmedCells[18] = {QStringLiteral("Ошибка"), confirmed, cell};
        QTest::newRow("only confirmed alarms")
            << true << true << onlyConfirmed << confirmed << cell << confirmedCells;

        // Without monitoring and without a connection, every cell is 'н/д' on the greyed
        // background and the name keeps the normal colour, even with the alarms of mixed.
        QMap<int, Look> greyCells;
        for (int c = 2; c < StationColumnCount; ++c)
            greyCells[stationColumns[size_t(c)].code] = {na, normal, greyed};
        QTest::newRow("monitoring off, not connected: greyed whatever it holds")
            << false << false << mixed << normal << greyed << greyCells;

        // A state that only stored data of another version could hold.
        TQueryResponses odd = healthy;
        // State 7 is neither 0, 1 nor 2. The cell keeps its alarm text but is drawn in the normal
        // colour, and painting expects a SOFT ASSERT critical message for this row.
        odd[4] = parameter(4, 7, QStringLiteral("#PARAM_ALARM#"));
        QMap<int, Look> oddCells = healthyCells;
        oddCells[4] = {QStringLiteral("Авария"), normal, cell};
        QTest::newRow("unknown state drawn as normal")
            << true << true << odd << normal << cell << oddCells;
    }

    void painting()
    {
        QFETCH(bool, monitored);
        QFETCH(bool, connected);
        QFETCH(TQueryResponses, parameters);
        QFETCH(QColor, nameColour);
        QFETCH(QColor, nameBackground);
        QFETCH(LookMap, cells);
        // The data tag picks the row with the unknown state. Declaring its critical message as
        // expected keeps that message from failing the test, and QTest fails the row if the
        // message never comes.
        if (QByteArray(QTest::currentDataTag()).startsWith("unknown state"))
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("SOFT ASSERT")));

        ListWindow w;
        QStandardItemModel* model = A::stationModel(w);
        // The name text is set before the update. updateStationRow colours the name cell but must
        // leave its text, which the next comparison checks.
        ensureItem(model, 0, 0)->setText(QStringLiteral("Station"));
        w.updateStationRow(0, monitored, connected, parameters);

        QCOMPARE(model->item(0, 0)->text(), QStringLiteral("Station")); // not touched
        QCOMPARE(model->item(0, 0)->foreground().color(), nameColour);
        QCOMPARE(model->item(0, 0)->background().color(), nameBackground);
        const Look connection = lookOf(model, 0, 1);
        if (!monitored)
            QCOMPARE(describe(connection), describe({QStringLiteral("н/д"), normal, greyed}));
        else if (connected)
            QCOMPARE(describe(connection), describe({QStringLiteral("Подключено"), normal, cell}));
        else
            QCOMPARE(describe(connection),
                     describe({QStringLiteral("Нет связи"), alarmColour, cell}));
        // Every answer-code column needs an expected look in cells. A column added to
        // stationColumns without a matching entry fails here, and the failure names the code.
        for (int c = 2; c < StationColumnCount; ++c) {
            const int code = stationColumns[size_t(c)].code;
            QVERIFY2(cells.contains(code), qPrintable(QString::number(code)));
            QCOMPARE(describe(lookOf(model, 0, c)), describe(cells.value(code)));
        }
        // The item kinds that the columns sort by.
        QCOMPARE(model->item(0, 1)->type(), 1011);
        QCOMPARE(model->item(0, 3)->type(), 1012);
        QCOMPARE(model->item(0, 2)->type(), int(QStandardItem::Type));
    }

    // The name cell carries the station's list index, which may differ from
    // its row.
    void fillStationRowIndex()
    {
        ListWindow w;
        TConnection station(4);
        station.setNameAndDescription(QStringLiteral("North gate"), QString());
        station.setMonitored(true);
        w.fillStationRow(2, &station);
        QStandardItemModel* model = A::stationModel(w);
        // Row 4 follows the station's number 4, so the model grows to five rows to reach it.
        QCOMPARE(model->rowCount(), 5);
        QCOMPARE(model->item(4, 0)->text(), QStringLiteral("North gate"));
        // UserRole + 1 holds the list index 2 that was passed in. Selection reads this index to
        // find the station (see the stray row in selection).
        QCOMPARE(model->item(4, 0)->data(Qt::UserRole + 1).toInt(), 2);
        // A station that has just been made has no connection yet, so its connection cell reads as
        // lost.
        QCOMPARE(model->item(4, 1)->text(), QStringLiteral("Нет связи"));
    }

    // Every fixed text that a cell can show (the states, the connection,
    // "n/a", a date) shows whole in its column, with the product's style
    // sheet, in both languages; the free texts (a long station name, the
    // station's version) show whole in their tool tips.
    void cellsFit()
    {
        // The style sheet changes fonts and paddings, so widths are measured with it applied. It
        // is removed again at the end of the function.
        QFile sheet(QStringLiteral(":/resources/OC9.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
        ListWindow w;
        QTableView* view = A::ui(w)->tableView;
        QStandardItemModel* model = A::stationModel(w);
        // A date in the form the date columns show. It is used for both states of codes 30, 34, 36
        // and 49.
        const QString date = QStringLiteral("28.12.2026 23:58:58");
        // The keys of a parameter's texts when normal and in alarm.
        const auto texts = [&](int code) -> QPair<QString, QString> {
            switch (code) {
            case 16:
            case 18:
                return {QStringLiteral("#CAMERA_NOERROR#"), QStringLiteral("#CAMERA_ERROR#")};
            case 47:
                return {QStringLiteral("#CONNECTIONSTATUS_CONNECTED#"),
                        QStringLiteral("#CONNECTIONSTATUS_DISCONNECTED#")};
            case 30:
            case 34:
            case 36:
            case 49:
                return {date, date};
            case 2:
                return {QStringLiteral("7.4.2 (build 20261228, x64)"),
                        QStringLiteral("7.4.2 (build 20261228, x64)")};
            default:
                return {QStringLiteral("#PARAM_OK#"), QStringLiteral("#PARAM_ALARM#")};
            }
        };
        // healthy puts every parameter into state 0 with its normal text, and failing puts every
        // parameter into state 1 with its alarm text, so both sets of fixed texts get painted.
        TQueryResponses healthy, failing;
        for (int c = 2; c < StationColumnCount; ++c) {
            const int code = stationColumns[size_t(c)].code;
            healthy[code] = parameter(code, 0, texts(code).first);
            failing[code] = parameter(code, 1, texts(code).second);
        }
        const QString longName =
            QString::fromUtf8("Резервный сервер видеонаблюдения, корпус Б, северный въезд");
        // The four rows cover connected and normal, connected in alarm, monitored but lost, and
        // not monitored. Together they paint every fixed text of the connection column and the
        // 'н/д' cells.
        addConnection(w, longName, true);
        addConnection(w, QStringLiteral("b"), true);
        addConnection(w, QStringLiteral("c"), true);
        addConnection(w, QStringLiteral("d"), false);
        const auto paint = [&] {
            w.updateStationRow(0, true, true, healthy);
            w.updateStationRow(1, true, true, failing);
            w.updateStationRow(2, true, false, healthy);
            w.updateStationRow(3, false, false, failing);
        };
        // The window is shown and exposed before measuring, so the view has its styled font and
        // column widths.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The delegate's margin on each side of a cell's text.
        const int margins =
            2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        // Each language is switched through its menu action. The rows are then painted again, so
        // every cell holds texts from that catalogue.
        for (const QString& locale : {QStringLiteral("ru"), QStringLiteral("en")}) {
            languageAction(w, locale)->trigger();
            paint();
            const QFontMetrics metrics(view->font());
            QStringList cut;
            for (int row = 0; row < model->rowCount(); ++row) {
                // The loop runs from column 1 to the one before the version. The name (0) and the
                // version (last) hold free texts, which are checked through their tool tips
                // instead.
                for (int c = 1; c < StationColumnCount - 1; ++c) {
                    const QString text = model->item(row, c)->text();
                    // A text that still starts with '#' is an untranslated key, and it would be
                    // measured and shown as the key.
                    QVERIFY2(!text.startsWith(QLatin1Char('#')), qPrintable(text));
                    // A cell counts as cut when its text advance plus the margins exceeds the
                    // column width. For example, a 90 px text with 6 px of margins in a 94 px
                    // column is cut.
                    if (metrics.horizontalAdvance(text) + margins > view->columnWidth(c))
                        cut << QStringLiteral("%1 column %2 \"%3\": %4 + %5 > %6")
                                   .arg(locale)
                                   .arg(c)
                                   .arg(text)
                                   .arg(metrics.horizontalAdvance(text))
                                   .arg(margins)
                                   .arg(view->columnWidth(c));
                }
            }
            // Cut cells are gathered first and reported together, one per line, so a single run
            // names every column that is too narrow.
            QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
            QCOMPARE(model->item(0, 0)->toolTip(), longName);
            // The last column holds the version. Its tool tip carries the full version text of row
            // 0.
            const int version = StationColumnCount - 1;
            QCOMPARE(model->item(0, version)->toolTip(), texts(2).first);
            // A cell that shows "n/a" has no tip of an earlier version.
            QCOMPARE(model->item(2, version)->toolTip(), QString());
        }
        qApp->setStyleSheet(QString());
    }

    // Headers follow the language; a column is at least its default width
    // and as wide as its header text needs, by its text width and by the
    // header's own size hint.
    void headerLabelling()
    {
        ListWindow w;
        QHeaderView* header = A::ui(w)->tableView->horizontalHeader();
        QStandardItemModel* model = A::stationModel(w);
        auto check = [&](const QStringList& texts) {
            const QFontMetrics metrics(header->font());
            for (int c = 0; c < StationColumnCount; ++c) {
                const QString text = model->horizontalHeaderItem(c)->text();
                QCOMPARE(text, texts.at(c));
                // wanted is the largest of the default width, the text advance plus 20 pixels, and
                // the header's size hint. For example, a default of 100, a text of 130 (130 + 20 =
                // 150) and a hint of 140 give 150.
                const int wanted = qMax(qMax(stationColumns[size_t(c)].defaultWidth,
                                             metrics.horizontalAdvance(text) + 20),
                                        header->sectionSizeHint(c));
                // Wider where the column's fixed cell texts need more
                // (cellsFit); the free texts of the name and the version
                // never widen theirs.
                if (c == 0 || c == StationColumnCount - 1)
                    QCOMPARE(header->sectionSize(c), wanted);
                else
                    QVERIFY2(header->sectionSize(c) >= wanted,
                             qPrintable(QStringLiteral("%1: %2 < %3")
                                            .arg(text)
                                            .arg(header->sectionSize(c))
                                            .arg(wanted)));
                QVERIFY(!header->isSectionHidden(c));
            }
        };
        check({QStringLiteral("Видеостанция"), QStringLiteral("Связь с видеостанцией"),
               QStringLiteral("Связь с Oculane"), QStringLiteral("Загрузка ЦП"),
               QStringLiteral("Температура ЦП"), QStringLiteral("Вентилятор ЦП"),
               QStringLiteral("Температура корпуса"), QStringLiteral("Вентилятор корпуса"),
               QStringLiteral("Тома"), QStringLiteral("Камеры"), QStringLiteral("Память Oculane"),
               QStringLiteral("Последняя запись в архив"), QStringLiteral("Запуск Oculane"),
               QStringLiteral("Запуск Windows"), QStringLiteral("Последняя проверка"),
               QStringLiteral("Версия Oculane")});
        // A long header widens its column.
        QVERIFY(header->sectionSize(1) > stationColumns[1].defaultWidth);

        // After switching to English, the same sizing rules are checked against the English
        // labels.
        languageAction(w, QStringLiteral("en"))->trigger();
        check({QStringLiteral("Video station"), QStringLiteral("Connection to video station"),
               QStringLiteral("Connection to Oculane"), QStringLiteral("CPU usage"),
               QStringLiteral("CPU temperature"), QStringLiteral("CPU fan speed"),
               QStringLiteral("Chassis temperature"), QStringLiteral("Chassis fan speed"),
               QStringLiteral("Volume state"), QStringLiteral("Camera state"),
               QStringLiteral("Oculane virtual memory usage"),
               QStringLiteral("Newest archive record"), QStringLiteral("Oculane startup timestamp"),
               QStringLiteral("Windows startup timestamp"), QStringLiteral("Last inspection"),
               QStringLiteral("Oculane version")});
        // The column menu carries the headers too.
        QCOMPARE(A::ui(w)->menuDisplay->actions().at(7)->text(), QStringLiteral("Camera state"));
        // A menu entry's data is the column it controls: entry 7 controls column 9, whose header
        // is the cameras column.
        QCOMPARE(A::ui(w)->menuDisplay->actions().at(7)->data().toUInt(), 9u);
    }

    // A selected cell keeps its state colour instead of the selection's
    // text colour; the selection background stays.
    void delegateKeepsStateColour()
    {
        // Renders one selected cell of block characters in alarm red, with a highlight of
        // (80,80,80) and highlighted text of (250,250,250). It then counts three kinds of pixels:
        // red (r > 200, g < 120), near white (r and g > 240) and exact highlight grey.
        auto render = [](QAbstractItemDelegate* delegate) {
            QStandardItemModel model(1, 1);
            // Block characters fill most of their glyph boxes, so the text colour covers many
            // pixels.
            auto* item = new QStandardItem(QStringLiteral("████████"));
            item->setForeground(alarmColour);
            model.setItem(0, 0, item);
            QTableView view;
            view.setItemDelegate(delegate);
            view.setModel(&model);
            view.setColumnWidth(0, 120);
            QPalette palette = view.palette();
            palette.setColor(QPalette::Highlight, QColor(80, 80, 80));
            palette.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
            view.setPalette(palette);
            view.resize(200, 80);
            view.selectRow(0);
            view.show();
            // Only the cell's rectangle is grabbed from the viewport, so the counts come from that
            // one cell.
            const QImage image =
                view.viewport()->grab(view.visualRect(model.index(0, 0))).toImage();
            int red = 0, white = 0, grey = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    red += c.red() > 200 && c.green() < 120 ? 1 : 0;
                    white += c.red() > 240 && c.green() > 240 ? 1 : 0;
                    grey += c == QColor(80, 80, 80) ? 1 : 0;
                }
            return std::make_tuple(red, white, grey);
        };
        // The same cell is drawn through the window's delegate and through a plain QItemDelegate.
        // With the window's delegate the red text survives the selection; with the plain one it
        // turns white. Both keep the grey selection background.
        tableViewDelegate ours;
        QItemDelegate plain;
        const auto [oursRed, oursWhite, oursGrey] = render(&ours);
        const auto [plainRed, plainWhite, plainGrey] = render(&plain);
        QVERIFY(oursRed > 20);
        QCOMPARE(oursWhite, 0);
        QVERIFY(oursGrey > 20);
        QCOMPARE(plainRed, 0); // without it the selection colour wins
        QVERIFY(plainWhite > 20);
        QVERIFY(plainGrey > 20);
    }

    // Selecting a row: the panel title with the short name, the actions; two
    // rows count as none.
    void selection()
    {
        ListWindow w;
        // A 30-character name is shown whole in the panel title. One more character makes the
        // title keep 27 characters and add '...', so the shown name is again 27 + 3 = 30 long.
        const QString thirty = QStringLiteral("Station name of thirty chars!!");
        const QString thirtyOne = thirty + QLatin1Char('1');
        QCOMPARE(thirty.size(), 30);
        addConnection(w, thirty, true);
        addConnection(w, thirtyOne, false);
        QTableView* view = A::ui(w)->tableView;
        Ui_ListWindow* ui = A::ui(w);

        view->selectRow(0);
        QCOMPARE(ui->compGroupBox->title(), QStringLiteral("Оборудование - ") + thirty);
        // The selection sets the name as tool tip; the panel of a station that
        // is not connected is disabled, which empties it again.
        QCOMPARE(ui->compGroupBox->toolTip(), QString());
        // Both stations were added without a connection, so the station panel's scroll area stays
        // disabled.
        QVERIFY(!ui->scrollArea->isEnabled());
        QVERIFY(ui->actionConfigComp->isEnabled());
        QVERIFY(ui->actionDelComp->isEnabled());
        // Confirm stays off for a freshly added station; liveStations shows it switching on once
        // an alarm arrives.
        QVERIFY(!ui->actionConfirmComp->isEnabled());
        QVERIFY(!ui->refreshButton->isEnabled()); // not connected

        view->selectRow(1);
        QCOMPARE(ui->compGroupBox->title(),
                 QStringLiteral("Оборудование - ") + thirtyOne.left(27) + QStringLiteral("..."));
        QCOMPARE(ui->compGroupBox->toolTip(), QString());

        // A programmatic selection of two rows: no station.
        view->selectionModel()->select(A::stationModel(w)->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Select with Rows adds row 0 to the selected row 1 instead of replacing it, which gives
        // two selected rows.
        QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
        QVERIFY(!ui->actionConfigComp->isEnabled());
        QVERIFY(!ui->actionDelComp->isEnabled());
        QVERIFY(!ui->actionConfirmComp->isEnabled());
        // The title keeps what it had.
        QCOMPARE(ui->compGroupBox->title(),
                 QStringLiteral("Оборудование - ") + thirtyOne.left(27) + QStringLiteral("..."));

        // Nothing is offered for no single selection; a station offers its two.
        QVERIFY(nextMenuActions([&] {
                    w.on_tableView_customContextMenuRequested(QPoint());
                }).isEmpty());
        // With one row selected again, the menu offers configure and delete. Confirm is left out
        // because actionConfirmComp is disabled for this station.
        view->selectRow(1);
        const QStringList offered =
            nextMenuActions([&] { w.on_tableView_customContextMenuRequested(QPoint()); });
        QCOMPARE(offered, QStringList({QStringLiteral("actionConfigComp"),
                                       QStringLiteral("actionDelComp")}));

        // A row whose name cell holds no station index names no station (not
        // the first one): selecting it changes nothing, its menu offers nothing.
        ensureItem(A::stationModel(w), 2, 0)->setText(QStringLiteral("Stray"));
        const QString title = ui->compGroupBox->title();
        view->selectRow(2);
        QCOMPARE(ui->compGroupBox->title(), title);
        QVERIFY(nextMenuActions([&] {
                    w.on_tableView_customContextMenuRequested(QPoint());
                }).isEmpty());
    }

    // The menu bar's Remove after a context menu that was closed without a
    // choice asks about, and would delete, the selected station.
    void removeAfterDismissedMenu()
    {
        ListWindow w;
        addConnection(w, QStringLiteral("S0"), true);
        addConnection(w, QStringLiteral("S1"), true);
        QTableView* view = A::ui(w)->tableView;
        // The context menu is opened on row 0 and closed without a choice. This must not leave row
        // 0 as the target of later actions.
        view->selectRow(0);
        QCOMPARE(
            nextMenuActions([&] { w.on_tableView_customContextMenuRequested(QPoint()); }).size(),
            2);

        // Row 1 is then selected and the menu bar's Remove is triggered, so the question must name
        // S1.
        view->selectRow(1);
        QString asked;
        // The box is answered No, so nothing is deleted and both rows stay.
        windowtest::answerNextBox(QMessageBox::No, [&](QMessageBox* box) { asked = box->text(); });
        A::ui(w)->actionDelComp->trigger();
        QCOMPARE(asked, ListWindow::tr("#CONFIRM_DELETE_COMPUTER_%1#").arg(QStringLiteral("S1")));
        QCOMPARE(A::stationModel(w)->rowCount(), 2);
    }

    // The delete question, with the style sheet, in both languages: the
    // station's name stands on one line of the box, whole, or cut in the
    // middle when it is wider than any box; no line is wider than the box's
    // text.
    void deleteQuestionName_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("whole");
        QTest::newRow("four words, Russian")
            << "ru" << QString::fromUtf8("Резервная станция, въезд 2") << true;
        QTest::newRow("six words, English") << "en"
                                            << "Spare station of the north gate" << true;
        QTest::newRow("hyphens and a slash, Russian")
            << "ru" << QString::fromUtf8("Склад-2/ворота-11/въезд-север") << true;
        // 18 repeats of the 14-character phrase plus 'end' give 255 characters. That is wider than
        // any box, so the name must be cut in the middle. The Russian row gives 12 × 17 + 3 = 207.
        QTest::newRow("longer than a box, English")
            << "en" << QStringLiteral("Camera server ").repeated(18) + QStringLiteral("end")
            << false;
        QTest::newRow("longer than a box, Russian")
            << "ru" << QString::fromUtf8("Резервный сервер-").repeated(12) + QStringLiteral("end")
            << false;
    }
    void deleteQuestionName()
    {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(bool, whole);
        QFile sheet(QStringLiteral(":/resources/OC9.qss"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        // As in cellsFit, the style sheet is applied so the box lays out its text with the
        // product's fonts, and it is cleared at the end.
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
        ListWindow w;
        languageAction(w, language)->trigger();
        addConnection(w, QStringLiteral("S0"), true);
        addConnection(w, name, true);
        A::ui(w)->tableView->selectRow(1);
        QString text;
        QStringList lines;
        int widest = 0;
        int width = 0;
        // The box is inspected while it is open. Its label's text is laid out again with the
        // label's font, wrap mode and content width, which gives the lines as shown and the widest
        // natural line width.
        windowtest::answerNextBox(QMessageBox::No, [&](QMessageBox* box) {
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            text = label->text();
            // The lines as the label lays its text out.
            width = label->contentsRect().width();
            QTextLayout layout(text, label->font());
            QTextOption option;
            option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                lines << text.mid(line.textStart(), line.textLength());
                // naturalTextWidth is fractional, so it is rounded up before being compared with
                // the integer content width.
                widest = qMax(widest, qCeil(line.naturalTextWidth()));
            }
            layout.endLayout();
        });
        A::ui(w)->actionDelComp->trigger();
        QVERIFY(!lines.isEmpty());
        // The label may hold word joiners (U+2060) and non-breaking spaces that keep the name on
        // one line. They are removed, or turned into plain spaces, before the name is searched
        // for.
        const auto plain = [](QString line) {
            return line.remove(QChar(0x2060)).replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        };
        // A cut name is found by its first 12 and last 8 characters, and both must sit on the one
        // line that holds it.
        const QString head = name.left(12);
        const QString tail = name.right(8);
        QStringList holding;
        for (const QString& line : lines)
            if (plain(line).contains(whole ? name : head))
                holding << line;
        QVERIFY2(holding.size() == 1, qPrintable(lines.join(QStringLiteral(" | "))));
        if (!whole) {
            QVERIFY2(plain(holding.first()).contains(tail), qPrintable(holding.first()));
            // The whole text must stay shorter than the name plus 80 characters, which bounds how
            // much of the question and name the box shows.
            QVERIFY(plain(text).size() < name.size() + 80);
        }
        // No laid-out line may be wider than the label's content width, so no line runs past the
        // box's text.
        QVERIFY2(widest <= width, qPrintable(QStringLiteral("%1 > %2: %3")
                                                 .arg(widest)
                                                 .arg(width)
                                                 .arg(lines.join(QStringLiteral(" | ")))));
        QVERIFY(plain(text).startsWith(language == QLatin1String("ru")
                                           ? QString::fromUtf8("Вы действительно")
                                           : QStringLiteral("Do you really")));
        // The box was answered No, so both stations stay.
        QCOMPARE(A::stationModel(w)->rowCount(), 2);
        qApp->setStyleSheet(QString());
    }

    // Switching the language re-labels the window, loads or drops Qt's own
    // catalogue and gives the message boxes the new Yes and No.
    void languageSwitch()
    {
        ListWindow w;
        // Russian is the starting language, with Qt's own catalogue loaded, so its Cancel reads
        // 'Отмена'.
        QCOMPARE(A::languageGroup(w)->checkedAction()->data().toString(), QStringLiteral("ru"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        // standardButtonTexts is a static table of button labels, and each language switch
        // rewrites it.
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::Yes), QStringLiteral("Да"));

        languageAction(w, QStringLiteral("en"))->trigger();
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane monitoring and diagnostics system"));
        QCOMPARE(A::ui(w)->menuLang->title(), QStringLiteral("Language"));
        QCOMPARE(A::eventModel(w)->horizontalHeaderItem(3)->text(), QStringLiteral("Confirmed"));
        QCOMPARE(A::confirmEventAction(w)->text(), QStringLiteral("Confirm"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::Yes), QStringLiteral("Yes"));
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::No), QStringLiteral("No"));
        // The choice is stored under GUILanguage in the default settings.
        QCOMPARE(QSettings().value(QStringLiteral("GUILanguage")).toString(), QStringLiteral("en"));

        languageAction(w, QStringLiteral("ru"))->trigger();
        QCOMPARE(w.windowTitle(), QStringLiteral("Система мониторинга и диагностики Quorvane"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
        QCOMPARE(QMessageBoxEx::standardButtonTexts.value(QMessageBox::No), QStringLiteral("Нет"));
        QCOMPARE(QSettings().value(QStringLiteral("GUILanguage")).toString(), QStringLiteral("ru"));
    }

    // Unchecking a column hides it at once and stores it; after a restart the
    // saved header keeps it hidden and the menu unchecked.
    void columnMenu()
    {
        {
            ListWindow w;
            w.show(); // only a window that was shown saves its header
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Entry 7 controls column 9. Unchecking it hides the column and writes false for
            // column 9 to the settings at once.
            QAction* cameras = A::ui(w)->menuDisplay->actions().at(7);
            QCOMPARE(cameras->data().toUInt(), 9u);
            QVERIFY(cameras->isChecked());
            cameras->trigger();
            QVERIFY(A::ui(w)->tableView->isColumnHidden(9));
            QCOMPARE(QSettings().value(QStringLiteral("91af0cca-b582-4f7c-ad30-680f312f4b03/9")),
                     QVariant(false));
            // Column 8 beside it stays visible, so only the chosen column is hidden.
            QVERIFY(!A::ui(w)->tableView->isColumnHidden(8));
        }
        // A second window reads the same settings. Its menu shows the stored flags as soon as it
        // is made, but the view hides the column only after restoreLayout.
        ListWindow again;
        QVERIFY(!A::ui(again)->menuDisplay->actions().at(7)->isChecked());
        QVERIFY(A::ui(again)->menuDisplay->actions().at(6)->isChecked());
        again.restoreLayout();
        QVERIFY(A::ui(again)->tableView->isColumnHidden(9));
        // Checking the entry again shows the column and stores true.
        A::ui(again)->menuDisplay->actions().at(7)->trigger();
        QVERIFY(!A::ui(again)->tableView->isColumnHidden(9));
        QCOMPARE(QSettings().value(QStringLiteral("91af0cca-b582-4f7c-ad30-680f312f4b03/9")),
                 QVariant(true));
    }

    // Live stations of the station peer: a logged-in one shows connected, an
    // unreachable one disconnected in the alarm colour, one without
    // monitoring is greyed; a lost connection repaints the row.
    void liveStations()
    {
        StationPeer up, refusing;
        QVERIFY(up.listen());
        QVERIFY(refusing.listen());
        // This peer answers the login with result 3, and the station behind it must show no
        // connection.
        refusing.setLoginResult(3);
        up.setPollAnswer(5, PeerAnswer::value(QStringLiteral("91"), 1)); // processor too hot
        // A port is taken by listening on it and then freed, so a connection to it is refused and
        // the station using it is unreachable.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 nobody = closed.serverPort();
        closed.close();

        RegisteredStation a;
        a.name = QStringLiteral("Up");
        a.port = up.port();
        RegisteredStation b;
        b.name = QStringLiteral("Unreachable");
        b.port = nobody;
        RegisteredStation c;
        c.name = QStringLiteral("Not monitored");
        c.port = 1;
        // Monitoring is off for c, so its row is greyed whatever its port.
        c.monitored = false;
        RegisteredStation d;
        d.name = QStringLiteral("Refusing");
        d.port = refusing.port();
        QString error;
        // The four stations are written into the test database, from which connectDatabase and
        // loadConfiguration then read them.
        QVERIFY2(registerStations(tdb->settings(), {a, b, c, d}, &error), qPrintable(error));

        ListWindow w;
        QVERIFY(w.connectDatabase());
        w.loadConfiguration();
        QStandardItemModel* model = A::stationModel(w);
        QCOMPARE(model->rowCount(), 4);
        // The timer that A::statsTimer returns is running once the configuration is loaded.
        QVERIFY(A::statsTimer(w)->isActive());
        // Rows are found by name, so the test does not rely on the order in which stations are
        // loaded.
        auto rowOf = [&](const QString& name) {
            for (int r = 0; r < model->rowCount(); ++r)
                if (model->item(r, 0)->text() == name)
                    return r;
            return -1;
        };
        const int rowUp = rowOf(QStringLiteral("Up"));
        const int rowGone = rowOf(QStringLiteral("Unreachable"));
        const int rowOff = rowOf(QStringLiteral("Not monitored"));
        const int rowRefused = rowOf(QStringLiteral("Refusing"));

        // Connecting and polling happen through the event loop, so QTRY keeps processing events
        // and waits up to 20 seconds for the row to change.
        QTRY_COMPARE_WITH_TIMEOUT(model->item(rowUp, 1)->text(), QStringLiteral("Подключено"),
                                  20000);
        QCOMPARE(model->item(rowUp, 1)->foreground().color(), normal);
        QCOMPARE(describe(lookOf(model, rowGone, 1)),
                 describe({QStringLiteral("Нет связи"), alarmColour, cell}));
        QCOMPARE(model->item(rowGone, 0)->foreground().color(), alarmColour);
        QCOMPARE(describe(lookOf(model, rowOff, 1)),
                 describe({QStringLiteral("н/д"), normal, greyed}));
        QCOMPARE(model->item(rowOff, 0)->foreground().color(), normal);
        QCOMPARE(model->item(rowRefused, 1)->text(), QStringLiteral("Нет связи"));

        // Once the poll brought the alarm, the row is painted from it.
        TConnection* upStation = A::connections(w)[size_t(rowUp)];
        // A non-empty last poll time shows that the poll has run and its answer is stored in the
        // station.
        QTRY_VERIFY_WITH_TIMEOUT(!upStation->lastPollTimeText().isEmpty(), 20000);
        QCOMPARE(upStation->overallState(true), 1);
        // The row is filled again from the station, so the alarm cell and the name show the polled
        // state without waiting for the next repaint.
        w.fillStationRow(rowUp, upStation);
        QCOMPARE(describe(lookOf(model, rowUp, columnOf(6))),
                 describe({QStringLiteral("Авария"), alarmColour, cell}));
        QCOMPARE(model->item(rowUp, 0)->foreground().color(), alarmColour);

        // Connected with an alarm: the context menu offers the confirmation.
        A::ui(w)->tableView->selectRow(rowUp);
        QVERIFY(A::ui(w)->actionConfirmComp->isEnabled());
        QCOMPARE(
            nextMenuActions([&] { w.on_tableView_customContextMenuRequested(QPoint()); }),
            QStringList({QStringLiteral("actionConfigComp"), QStringLiteral("actionConfirmComp"),
                         QStringLiteral("actionDelComp")}));

        // The station goes away: its row shows the lost connection, its
        // alarm stays, and the menu offers no confirmation without a
        // connection while the menu bar's action stays enabled.
        up.shutdown();
        QTRY_COMPARE_WITH_TIMEOUT(model->item(rowUp, 1)->text(), QStringLiteral("Нет связи"),
                                  20000);
        // After the loss the alarm cell reads 'н/д' in normal colours, while the station keeps its
        // alarm, as the enabled actionConfirmComp below shows.
        QCOMPARE(describe(lookOf(model, rowUp, columnOf(6))),
                 describe({QStringLiteral("н/д"), normal, cell}));
        // The selection is cleared first, so selecting the same row again is a real selection
        // change.
        A::ui(w)->tableView->clearSelection();
        A::ui(w)->tableView->selectRow(rowUp);
        QVERIFY(A::ui(w)->actionConfirmComp->isEnabled());
        QCOMPARE(
            nextMenuActions([&] { w.on_tableView_customContextMenuRequested(QPoint()); }),
            QStringList({QStringLiteral("actionConfigComp"), QStringLiteral("actionDelComp")}));
    }
};

// A full application object is made, because windows are shown, styled and grabbed here.
QTEST_MAIN(TestStationTable)
#include "test_stationtable.moc"
