// The .xls workbook writer, each workbook read back by xlrd (formatting on)
// through tests/support/xlsdump.py.

#include "tests/support/xlsreadback.h"
#include "xls/xlsworkbook.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <sys/resource.h>

using SheetSetup = std::function<void(XlsWorksheet&)>;
// Registering the std::function alias as a metatype lets the data functions put a sheet setup
// lambda into a QTest column, which QFETCH then pulls back out and runs against a fresh worksheet.
Q_DECLARE_METATYPE(SheetSetup)

namespace {

// Record type codes passed to XlsReadBack::records, which reports how many records of that type
// the written file holds. The tests use these counts to check how the writer chose to encode
// values, merges, fonts and formats, not just what xlrd reads back.
constexpr int SstRecord = 0x00FC;
constexpr int ContinueRecord = 0x003C;
constexpr int FontRecord = 0x0031;
constexpr int XfRecord = 0x00E0;
constexpr int RkRecord = 0x027E;
constexpr int NumberRecord = 0x0203;
constexpr int LabelSstRecord = 0x00FD;
constexpr int MergedCellsRecord = 0x00E5;

// The font and borders of a cell, as one text that shows well in a failure:
// "Verdana 200 bold T1 B1 L1 R0".
QString lookOf(const QJsonObject& cell)
{
    // A missing "font" or "borders" key gives an empty object, so every field below reads as an
    // empty name, 0 or false rather than failing here. The comparison that follows then shows what
    // went wrong.
    const QJsonObject font = cell.value(QStringLiteral("font")).toObject();
    const QJsonObject borders = cell.value(QStringLiteral("borders")).toObject();
    // The borders are printed as the raw integers xlrd reports, so "T1" is the line style value 1
    // and "T0" is no border; bold only appears when it is set, giving "Arial 200 T0 B0 L0 R0" for
    // an unformatted cell.
    return QStringLiteral("%1 %2%3 T%4 B%5 L%6 R%7")
        .arg(font.value(QStringLiteral("name")).toString())
        .arg(font.value(QStringLiteral("height")).toInt())
        .arg(font.value(QStringLiteral("bold")).toBool() ? QStringLiteral(" bold") : QString())
        .arg(borders.value(QStringLiteral("top")).toInt())
        .arg(borders.value(QStringLiteral("bottom")).toInt())
        .arg(borders.value(QStringLiteral("left")).toInt())
        .arg(borders.value(QStringLiteral("right")).toInt());
}

// The cell kind as xlrd's dump names it; the tests expect "text", "number" or "blank".
QString typeOf(const QJsonObject& cell)
{
    return cell.value(QStringLiteral("type")).toString();
}

QString textOf(const QJsonObject& cell)
{
    return cell.value(QStringLiteral("value")).toString();
}

// Builds `count` copies of `unit`, used to make texts of an exact length, e.g. repeated("Я", 3) is
// "ЯЯЯ"; a count of 0 gives an empty string.
QString repeated(const QString& unit, int count)
{
    QString text;
    // Reserving up front keeps the long texts (up to 32000 code units in the surrogate pair rows)
    // from reallocating on every append.
    text.reserve(unit.size() * count);
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Rejects a write with a file size limit of `bytes` for this process, so that
// the file system refuses the write part way through.
class FileSizeLimit
{
public:
    // Lowers only the soft limit (rlim_cur) and keeps the hard limit, so the destructor can raise
    // it back to the saved value.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Exceeding RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring
        // it makes the oversized write return an error instead, which is what the writer must
        // report.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The current limits are saved before the change so the destructor restores exactly what
        // the process had, not an assumed unlimited value.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the signal handler, so the process never runs with SIG_IGN dropped
    // back to the default while the small limit is still in force.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits as they were before construction; the destructor writes them back.
    rlimit m_saved{};
    // The SIGXFSZ disposition that was in place before construction, reinstated on destruction.
    void (*m_oldHandler)(int);
};

} // namespace

// Each private slot is a QtTest function; a slot with a `_data` partner runs once per row that the
// partner adds, and init runs before each of those runs.
class TestXlsWriter : public QObject
{
    Q_OBJECT

private slots:
    // Gives every test function and every data row its own empty temporary folder, so no file from
    // one case can be mistaken for output of another.
    void init();

    void cellValues_data();
    void cellValues();
    void sharedStringsAcrossRecords_data();
    void sharedStringsAcrossRecords();
    void tenThousandRows();
    void merges();
    void reportLayout();
    void formatChanges_data();
    void formatChanges();
    void columnWidths_data();
    void columnWidths();
    void rowHeights_data();
    void rowHeights();
    void positionsOutsideTheSheet();
    void sheetNames_data();
    void sheetNames();
    void twoSheets();
    void fileNames_data();
    void fileNames();
    void writeFailures_data();
    void writeFailures();
    void failedWriteKeepsEarlierFile();

private:
    // Every file a test writes or expects goes through this, so all of them land in the current
    // temporary folder.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Writes the workbook to a new file and reads it back; fails the test
    // when either fails or xlrd reported anything.
    std::unique_ptr<XlsReadBack> writeAndRead(const XlsWorkbook& book);

    // Replaced in init for each run; the QTemporaryDir it held is destroyed then, which by default
    // removes that folder and its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Counts files written by writeAndRead to give each a distinct name; it is not reset in init,
    // so names keep rising across tests.
    int m_files = 0;
};

// A folder that cannot be created fails the test here, before any test body relies on path().
void TestXlsWriter::init()
{
    // Assigning a new QTemporaryDir destroys the previous one, so the last case's files are gone
    // before this case starts.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<XlsReadBack> TestXlsWriter::writeAndRead(const XlsWorkbook& book)
{
    // Pre-increment makes the first file book1.xls, then book2.xls and so on, so a second call in
    // one test never overwrites the first file.
    const QString file = path(QStringLiteral("book%1.xls").arg(++m_files));
    QString error;
    // qFail records the failure; returning nullptr makes the caller's QVERIFY(read) stop the test,
    // since qFail alone does not leave the calling test function.
    if (!book.write(file, &error)) {
        QTest::qFail(qPrintable(QStringLiteral("write failed: ") + error), __FILE__, __LINE__);
        return nullptr;
    }
    // The readback runs xlrd over the file when constructed; ok() covers whether that run and its
    // parse succeeded at all.
    auto result = std::make_unique<XlsReadBack>(file);
    if (!result->ok()) {
        QTest::qFail(qPrintable(result->error()), __FILE__, __LINE__);
        return nullptr;
    }
    // Any message in xlrd's log fails the test even though the parse succeeded, so warnings about
    // a malformed record are not silently accepted.
    if (!result->log().isEmpty()) {
        QTest::qFail(qPrintable(QStringLiteral("xlrd reported: ") + result->log()), __FILE__,
                     __LINE__);
        return nullptr;
    }
    return result;
}

// --- values --------------------------------------------------------------------

void TestXlsWriter::cellValues_data()
{
    // The `record` column names the one record type the value must be stored as, checked against
    // the file's record counts in cellValues.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("record");

    // Every text row is expected to come back as "text" and be stored in one LABELSST record,
    // which refers to the shared string table.
    const auto text = [](const char* name, const QString& value) {
        QTest::newRow(name) << QVariant(value) << "text" << LabelSstRecord;
    };
    text("ascii", QStringLiteral("Work time"));
    // An empty string must still make a text cell, not be dropped or turned into a blank.
    text("empty", QLatin1String(""));
    text("latin-1, one byte a character", QString::fromUtf8("Grüße, naïve café ±½"));
    text("cyrillic", QString::fromUtf8("Время работы — отчёт за сутки"));
    text("latin-1 and cyrillic", QString::fromUtf8("Ä and Я"));
    text("east asian", QString::fromUtf8("監視カメラ"));
    text("outside the BMP", QString::fromUtf8("Камера 📷, ключ 𝄞"));
    text("line break and tab", QStringLiteral("first\nsecond\tthird"));
    // Exactly MaxTextLength characters is the longest text setText accepts; one more is rejected
    // in positionsOutsideTheSheet.
    text("longest cell text", repeated(QString::fromUtf8("Я"), XlsWorksheet::MaxTextLength));

    // Number rows give their own record type, because the expected encoding depends on the value.
    const auto number = [](const char* name, double value, int record) {
        QTest::newRow(name) << QVariant(value) << "number" << record;
    };
    number("zero", 0, RkRecord);
    number("whole", 42, RkRecord);
    number("negative", -17, RkRecord);
    // The rows mark the bounds of the compact RK encoding: whole numbers from -(1 << 29) =
    // -536870912 to (1 << 29) - 1 = 536870911 use RkRecord, and one step beyond either end,
    // 536870912 or -536870913, must fall back to NumberRecord.
    number("largest compact", (1 << 29) - 1, RkRecord);
    number("smallest compact", -(1 << 29), RkRecord);
    number("above compact", 1 << 29, NumberRecord);
    number("below compact", -(1 << 29) - 1, NumberRecord);
    // 1e15 is whole but far outside the compact range, so it must also be a NUMBER record.
    number("large whole", 1e15, NumberRecord);
    // A fraction is expected as a NUMBER record even though 2.5 is small, so the compact form is
    // only expected for whole numbers here.
    number("fraction", 2.5, NumberRecord);
}

// Writes one value at row 3, column 2 of an otherwise empty sheet and checks its kind, its value,
// the record type used and that it carries the default look.
void TestXlsWriter::cellValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(int, record);

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Values"));
    QVERIFY(sheet);
    // The value's kind follows the `type` column, not the QVariant's own type, so the empty text
    // row still goes through setText.
    if (type == QLatin1String("text"))
        QVERIFY(sheet->setText(3, 2, value.toString()));
    else
        QVERIFY(sheet->setNumber(3, 2, value.toDouble()));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    // Exactly one cell: a write must not add extra blank cells around the value.
    QCOMPARE(read->cells(0).size(), 1);
    const QJsonObject cell = read->cell(0, 3, 2);
    QCOMPARE(typeOf(cell), type);
    if (type == QLatin1String("text"))
        QCOMPARE(textOf(cell), value.toString());
    else
        QCOMPARE(cell.value(QStringLiteral("value")).toDouble(), value.toDouble());
    // Exactly one record of the expected type, which for the number rows proves the RK versus
    // NUMBER choice made for that value.
    QCOMPARE(read->records(record), 1);
    // Arial at height 200 with no borders is the look of a cell no range has formatted.
    QCOMPARE(lookOf(cell), QStringLiteral("Arial 200 T0 B0 L0 R0"));
}

// --- the shared string table ---------------------------------------------------

void TestXlsWriter::sharedStringsAcrossRecords_data()
{
    // Each row's texts go one per row in column 0; the sets are sized so the shared string table
    // cannot fit in a single record.
    QTest::addColumn<QStringList>("texts");

    QStringList latin;
    // Zero-padded numbers, e.g. "Station 0042, café", keep every text distinct and of one length,
    // so each is stored separately in the table.
    for (int i = 0; i < 3000; ++i)
        latin << QStringLiteral("Station %1, café").arg(i, 4, 10, QLatin1Char('0'));
    QTest::newRow("latin-1 texts") << latin;

    QStringList cyrillic;
    for (int i = 0; i < 2000; ++i)
        cyrillic << QString::fromUtf8("Станция №%1, время работы").arg(i);
    QTest::newRow("cyrillic texts") << cyrillic;

    // Lengths 0 to 599, one byte and two bytes a character in turn, so that
    // the record boundaries fall at every kind of place within a text.
    QStringList mixed;
    // Row i is i copies of one character plus the number i; even i use "é" and odd i use "ж", e.g.
    // i = 3 gives "жжж3".
    for (int i = 0; i < 600; ++i)
        mixed << repeated(i % 2 ? QString::fromUtf8("ж") : QStringLiteral("é"), i) +
                     QString::number(i);
    QTest::newRow("texts of every length") << mixed;

    // One text far longer than a record can hold, placed between two short ones, so the split
    // happens inside the long text and the following one must still be found.
    QTest::newRow("one long cyrillic text") << QStringList{
        QStringLiteral("first"), repeated(QString::fromUtf8("Ж"), 20000), QStringLiteral("last")};
    QTest::newRow("one long latin-1 text")
        << QStringList{repeated(QString::fromUtf8("é"), 30000), QStringLiteral("last")};
    // Two code units a character; with one unit before them, a record boundary
    // that counts whole units would fall between the halves of a pair.
    const QString pairs = repeated(QString::fromUtf8("😀"), 16000);
    // 16000 emoji are 32000 UTF-16 units; the table must split this text only between whole pairs.
    QTest::newRow("surrogate pairs") << QStringList{pairs, QStringLiteral("last")};
    QTest::newRow("surrogate pairs after one unit")
        << QStringList{QString::fromUtf8("Ж") + pairs, QStringLiteral("last")};
    // pairs.left(30000) is 15000 whole pairs; the three texts before the final one make the
    // boundaries fall at several offsets within the pairs.
    QTest::newRow("surrogate pairs after a latin-1 text")
        << QStringList{QStringLiteral("abc"), pairs.left(30000), QString::fromUtf8("Ж") + pairs};
}

// Writes each text to its own row, reads them back, and checks the table's record layout as well
// as the texts.
void TestXlsWriter::sharedStringsAcrossRecords()
{
    QFETCH(QStringList, texts);

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Texts"));
    // Cells are filled in row order, so row i holds texts[i] and the check below compares by row.
    for (int row = 0; row < texts.size(); ++row)
        QVERIFY(sheet->setText(row, 0, texts[row]));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    QCOMPARE(read->cells(0).size(), texts.size());
    for (int row = 0; row < texts.size(); ++row) {
        const QJsonObject cell = read->cell(0, row, 0);
        QCOMPARE(typeOf(cell), QStringLiteral("text"));
        // QCOMPARE of these long texts would print the whole strings on failure; naming only the
        // row keeps the message short.
        if (textOf(cell) != texts[row])
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(row)));
    }

    // The whole table is one SST record followed by CONTINUE records, never a second SST.
    QCOMPARE(read->records(SstRecord), 1);
    QVERIFY(read->records(ContinueRecord) >= 1);
    // sstRecordSizes lists the size of the SST record and then of each CONTINUE after it, which is
    // why its length is one more than the CONTINUE count.
    const QJsonArray sizes = read->dump().value(QStringLiteral("sstRecordSizes")).toArray();
    QCOMPARE(sizes.size(), read->records(ContinueRecord) + 1);
    // No part of the table may exceed 8224, the bound this test holds every SST and CONTINUE
    // record to.
    for (const QJsonValue& size : sizes)
        QVERIFY(size.toInt() <= 8224);
    // The dump's extsstErrors must be empty, so any entry there fails the test even when all texts
    // read back right.
    QCOMPARE(read->dump().value(QStringLiteral("extsstErrors")).toArray(), QJsonArray());
}

// Checks a large sheet cell by cell, and that one format over 30000 cells is stored as a single
// extra format rather than one per cell.
void TestXlsWriter::tenThousandRows()
{
    constexpr int Rows = 10000;
    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QString::fromUtf8("Отчёт"));
    for (int row = 0; row < Rows; ++row) {
        QVERIFY(sheet->setText(row, 0, QString::fromUtf8("Станция %1").arg(row)));
        QVERIFY(sheet->setNumber(row, 1, row));
        QVERIFY(
            sheet->setText(row, 2, row % 2 ? QString::fromUtf8("Да") : QString::fromUtf8("Нет")));
    }
    // The range covers all three columns of every row, so text, number and the two answer texts
    // all share one look: Verdana with a left border.
    sheet->range(0, 0, Rows - 1, 2).setBorder(XlsSide::Left).setFontName(QStringLiteral("Verdana"));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    // Three cells a row and nothing else, so the format range added no cells outside the written
    // ones.
    QCOMPARE(read->cells(0).size(), 3 * Rows);
    for (int row = 0; row < Rows; ++row) {
        const QJsonObject name = read->cell(0, row, 0);
        const QJsonObject number = read->cell(0, row, 1);
        const QJsonObject answer = read->cell(0, row, 2);
        // All four checks are folded into one condition so that 10000 rows produce one short
        // failure naming the row, not thousands of comparisons.
        if (textOf(name) != QString::fromUtf8("Станция %1").arg(row) ||
            number.value(QStringLiteral("value")).toDouble() != row ||
            textOf(answer) != (row % 2 ? QString::fromUtf8("Да") : QString::fromUtf8("Нет")) ||
            lookOf(answer) != QStringLiteral("Verdana 200 T0 B0 L1 R0"))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(row)));
    }
    // Every distinct text once: the names and the two answers.
    QCOMPARE(read->records(LabelSstRecord), 2 * Rows);
    // 17 is the 16 formats every workbook holds plus the one format shared by every cell of the
    // range.
    QCOMPARE(read->records(XfRecord), 17);
}

// --- merges, formats, widths and heights ---------------------------------------

void TestXlsWriter::merges()
{
    // Checks which merges are accepted and rejected, and that accepted ones come back in the order
    // they were added.
    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Merges"));
    QVERIFY(sheet->merge(0, 0, 0, 11));
    QVERIFY(sheet->merge(1, 0, 1, 11));
    QVERIFY(sheet->merge(3, 2, 5, 4));
    // The last two rows and columns of the sheet are valid merge bounds.
    QVERIFY(sheet->merge(65534, 254, 65535, 255));
    // Accepted, but a one-cell merge is left out of the file: it does not appear among the
    // expected merges below.
    QVERIFY(sheet->merge(7, 7, 7, 7)); // a single cell: nothing to merge

    // Rejected because it shares cells with a merge already made; a rejected merge is not added at
    // all, as the expected list below shows.
    QVERIFY(!sheet->merge(0, 11, 1, 12)); // overlaps the title rows
    QVERIFY(!sheet->merge(5, 4, 6, 6));   // overlaps the block at one corner
    QVERIFY(!sheet->merge(2, 3, 2, 1));   // reversed
    // Column 256 is past the last column, 255, so the whole merge is refused rather than cut to
    // fit.
    QVERIFY(!sheet->merge(0, 250, 0, 256));

    // More than one record holds.
    for (int i = 0; i < 1100; ++i)
        QVERIFY(sheet->merge(100 + i, 0, 100 + i, 1));
    QVERIFY(sheet->setText(0, 0, QStringLiteral("Title")));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    // The four merges plus 1100 two-cell merges are 1104 in all, which the writer must spread over
    // exactly two MERGEDCELLS records.
    QCOMPARE(read->records(MergedCellsRecord), 2);
    QJsonArray expected{QJsonArray{0, 0, 0, 11}, QJsonArray{1, 0, 1, 11}, QJsonArray{3, 2, 5, 4},
                        QJsonArray{65534, 254, 65535, 255}};
    for (int i = 0; i < 1100; ++i)
        expected.append(QJsonArray{100 + i, 0, 100 + i, 1});
    // The merges read back in the order they were added, with one-cell and rejected merges absent.
    QCOMPARE(read->sheet(0).value(QStringLiteral("merges")).toArray(), expected);
}

// The layout of the report export: title rows merged over the columns with
// their own font heights, a bold header row, and Verdana with the top, bottom
// and left borders on the header, total and station rows, including their
// empty cells.
void TestXlsWriter::reportLayout()
{
    // The report occupies columns 0 to 3 and rows 0 to 5: two title rows, a header in row 2, a
    // total in row 3 and station rows 4 and 5.
    constexpr int LastColumn = 3;
    constexpr int LastRow = 5;
    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QString::fromUtf8("Отчёт"));
    QVERIFY(sheet);
    for (int c = 0; c <= LastColumn; ++c)
        QVERIFY(sheet->setText(2, c, QStringLiteral("Header %1").arg(c)));
    QVERIFY(sheet->merge(0, 0, 0, LastColumn));
    QVERIFY(sheet->merge(1, 0, 1, LastColumn));
    QVERIFY(sheet->setText(0, 0, QString::fromUtf8("Отчёт с 01.03.2024 00:00:00")));
    QVERIFY(sheet->setText(1, 0, QString::fromUtf8("Станций: 3")));
    // isValid on the returned range shows the range covers real cells, which every range here
    // must.
    QVERIFY(sheet->range(0, 0, 0, LastColumn).setFontHeight(300).isValid());
    QVERIFY(sheet->range(1, 0, 1, LastColumn).setFontHeight(220).isValid());
    QVERIFY(sheet->setRowHeight(0, 20));
    QVERIFY(sheet->setRowHeight(1, 20));
    QVERIFY(sheet->setText(3, 0, QString::fromUtf8("Итого")));
    QVERIFY(sheet->setNumber(3, 1, 12));
    // The bold header range lies inside the bordered range below, so header cells get bold plus
    // the borders, while rows 3 to 5 get the borders alone.
    sheet->range(2, 0, 2, LastColumn).setBold(true);
    // setFontHeight(200) and the font name apply from row 2 on; the title rows keep Arial at their
    // own heights, as the checks below expect.
    sheet->range(2, 0, LastRow, LastColumn)
        .setBorder(XlsSide::Bottom, XlsLine::Thin)
        .setBorder(XlsSide::Top, XlsLine::Thin)
        .setBorder(XlsSide::Left, XlsLine::Thin)
        .setFontHeight(200)
        .setFontName(QStringLiteral("Verdana"));
    // Values written into formatted cells keep the format.
    QVERIFY(sheet->setText(4, 0, QStringLiteral("Station A")));
    // Column 3 of row 4 has no earlier value, so this number lands on a cell that so far only had
    // a format.
    QVERIFY(sheet->setNumber(4, 3, 7));
    // A cell outside every range keeps the default look, checked after the loop.
    QVERIFY(sheet->setText(8, 8, QStringLiteral("outside")));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    // Every cell of the 6 x 4 block is checked, empty ones included; the failure message names the
    // position and the look found.
    for (int r = 0; r <= LastRow; ++r) {
        for (int c = 0; c <= LastColumn; ++c) {
            const QJsonObject cell = read->cell(0, r, c);
            QString look;
            if (r == 0)
                look = QStringLiteral("Arial 300 T0 B0 L0 R0");
            else if (r == 1)
                look = QStringLiteral("Arial 220 T0 B0 L0 R0");
            else if (r == 2)
                look = QStringLiteral("Verdana 200 bold T1 B1 L1 R0");
            else
                look = QStringLiteral("Verdana 200 T1 B1 L1 R0");
            QVERIFY2(lookOf(cell) == look,
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(r).arg(c).arg(lookOf(cell))));
        }
    }
    QCOMPARE(textOf(read->cell(0, 0, 0)), QString::fromUtf8("Отчёт с 01.03.2024 00:00:00"));
    QCOMPARE(typeOf(read->cell(0, 0, 1)), QStringLiteral("blank"));
    QCOMPARE(textOf(read->cell(0, 2, 3)), QStringLiteral("Header 3"));
    QCOMPARE(textOf(read->cell(0, 3, 0)), QString::fromUtf8("Итого"));
    QCOMPARE(read->cell(0, 3, 1).value(QStringLiteral("value")).toDouble(), 12.0);
    QCOMPARE(typeOf(read->cell(0, 3, 2)), QStringLiteral("blank"));
    QCOMPARE(textOf(read->cell(0, 4, 0)), QStringLiteral("Station A"));
    QCOMPARE(read->cell(0, 4, 3).value(QStringLiteral("value")).toDouble(), 7.0);
    QCOMPARE(typeOf(read->cell(0, 5, 3)), QStringLiteral("blank"));
    QCOMPARE(lookOf(read->cell(0, 8, 8)), QStringLiteral("Arial 200 T0 B0 L0 R0"));
    // 24 cells in the block, each present as a value or a blank that carries its format, plus the
    // one at (8, 8).
    QCOMPARE(read->cells(0).size(), 6 * 4 + 1);

    // Row heights are reported in twips, 20 a point, so the 20 pt set on rows 0 and 1 reads back
    // as 400.
    const QJsonObject heights = read->sheet(0).value(QStringLiteral("rowHeights")).toObject();
    QCOMPARE(heights.value(QStringLiteral("0")).toObject().value(QStringLiteral("height")).toInt(),
             400);
    QCOMPARE(heights.value(QStringLiteral("1")).toObject().value(QStringLiteral("height")).toInt(),
             400);
    // Only the two title merges; they cover columns 0 to 3, the same columns as the formatted
    // block.
    QCOMPARE(read->sheet(0).value(QStringLiteral("merges")).toArray(),
             (QJsonArray{QJsonArray{0, 0, 0, 3}, QJsonArray{1, 0, 1, 3}}));
    // Each font and format in use once, none of those passed on the way:
    // fonts Arial 200 (default), 300, 220, Verdana bold and Verdana; the 16
    // built-in XFs and four of the cells.
    QCOMPARE(read->records(FontRecord), 5);
    // Four formats beyond the built-in 16: one for each title row, one for the bold header and one
    // for the bordered rows; the cell at (8, 8) uses a built-in one.
    QCOMPARE(read->records(XfRecord), 16 + 4);
}

void TestXlsWriter::formatChanges_data()
{
    // Each row builds the sheet its own way, and the expected kind and look are those of cell (1,
    // 1).
    QTest::addColumn<SheetSetup>("setup");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("look"); // of cell (1, 1)

    QTest::newRow("unformatted") << SheetSetup([](XlsWorksheet& s) {
        s.setText(1, 1, QStringLiteral("x"));
    }) << "text"
                                 << "Arial 200 T0 B0 L0 R0";
    // Cell (1, 1) is the one cell shared by both ranges, so it alone gets bold and the right
    // border; it has no value, so it reads back blank.
    QTest::newRow("overlapping ranges combine") << SheetSetup([](XlsWorksheet& s) {
        s.range(0, 0, 1, 1).setBold(true);
        s.range(1, 1, 2, 2).setBorder(XlsSide::Right);
    }) << "blank"
                                                << "Arial 200 bold T0 B0 L0 R1";
    // XlsLine::None on the top side removes the border set on row 1 earlier while the other three
    // sides stay.
    QTest::newRow("a border taken off again") << SheetSetup([](XlsWorksheet& s) {
        XlsRange all = s.range(0, 0, 3, 3);
        all.setBorder(XlsSide::Top).setBorder(XlsSide::Bottom).setBorder(XlsSide::Left);
        all.setBorder(XlsSide::Right);
        s.range(1, 0, 1, 3).setBorder(XlsSide::Top, XlsLine::None);
    }) << "blank"
                                              << "Arial 200 T0 B1 L1 R1";
    // Setting bold and clearing it again leaves the default look, but the cell still reads back as
    // a blank.
    QTest::newRow("bold taken off again")
        << SheetSetup([](XlsWorksheet& s) { s.range(1, 1, 1, 1).setBold(true).setBold(false); })
        << "blank"
        << "Arial 200 T0 B0 L0 R0";
    QTest::newRow("format, then value") << SheetSetup([](XlsWorksheet& s) {
        s.range(1, 1, 1, 1).setFontName(QString::fromUtf8("Times New Roman")).setFontHeight(240);
        s.setNumber(1, 1, 5);
    }) << "number"
                                        << "Times New Roman 240 T0 B0 L0 R0";
    QTest::newRow("value, then format") << SheetSetup([](XlsWorksheet& s) {
        s.setText(1, 1, QStringLiteral("x"));
        s.range(1, 1, 1, 1).setBorder(XlsSide::Bottom);
    }) << "text"
                                        << "Arial 200 T0 B1 L0 R0";
    // Replacing the value keeps the format set after the text went in, so the number reads back
    // bold.
    QTest::newRow("a number replaces a text, the format stays") << SheetSetup([](XlsWorksheet& s) {
        s.setText(1, 1, QStringLiteral("x"));
        s.range(0, 0, 1, 1).setBold(true);
        s.setNumber(1, 1, 3);
    }) << "number"
                                                                << "Arial 200 bold T0 B0 L0 R0";
    // 36 characters are given and the first 31 come back, so longer names are cut rather than
    // rejected.
    QTest::newRow("font name of more than 31 characters is cut")
        << SheetSetup([](XlsWorksheet& s) {
               s.range(1, 1, 1, 1)
                   .setFontName(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij"));
           })
        << "blank"
        << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde 200 T0 B0 L0 R0";
    // An empty name is ignored, so the Verdana set just before stays.
    QTest::newRow("an empty font name changes nothing") << SheetSetup([](XlsWorksheet& s) {
        s.range(1, 1, 1, 1).setFontName(QStringLiteral("Verdana")).setFontName(QString());
    }) << "blank"
                                                        << "Verdana 200 T0 B0 L0 R0";
    QTest::newRow("cyrillic font name") << SheetSetup([](XlsWorksheet& s) {
        s.range(1, 1, 1, 1).setFontName(QString::fromUtf8("Шрифт"));
    }) << "blank" << QString::fromUtf8("Шрифт 200 T0 B0 L0 R0");
    // Font heights are clamped to the range the expected looks show: 5 comes back as 20 and 100000
    // as 8180.
    QTest::newRow("font height below 1 pt")
        << SheetSetup([](XlsWorksheet& s) { s.range(1, 1, 1, 1).setFontHeight(5); }) << "blank"
        << "Arial 20 T0 B0 L0 R0";
    QTest::newRow("font height above 409 pt")
        << SheetSetup([](XlsWorksheet& s) { s.range(1, 1, 1, 1).setFontHeight(100000); }) << "blank"
        << "Arial 8180 T0 B0 L0 R0";
}

// Runs the row's setup on a fresh sheet, writes and reads it, then compares only cell (1, 1).
void TestXlsWriter::formatChanges()
{
    QFETCH(SheetSetup, setup);
    QFETCH(QString, type);
    QFETCH(QString, look);

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Formats"));
    // The setup lambdas call the sheet's methods without checking their results; only the final
    // kind and look are checked.
    setup(*sheet);
    const auto read = writeAndRead(book);
    QVERIFY(read);
    // A cell with a format but no value must still be present, as type "blank", for its look to be
    // read.
    const QJsonObject cell = read->cell(0, 1, 1);
    QCOMPARE(typeOf(cell), type);
    QCOMPARE(lookOf(cell), look);
}

void TestXlsWriter::columnWidths_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("expected");

    // Widths are passed through unchanged up to 65280; 35 * 118 is 4130.
    QTest::newRow("measured header") << 0 << 35 * 118 << 35 * 118;
    QTest::newRow("narrow") << 3 << 256 << 256;
    QTest::newRow("zero") << 1 << 0 << 0;
    QTest::newRow("widest") << 255 << 65280 << 65280;
    // 70000 is above 65280, which is 255 * 256, so it is clamped to 65280 and not refused.
    QTest::newRow("wider than 255 characters") << 7 << 70000 << 65280;
}

// Sets one width, writes one text so the sheet has a cell, and expects exactly that one column to
// report a width.
void TestXlsWriter::columnWidths()
{
    QFETCH(int, column);
    QFETCH(int, width);
    QFETCH(int, expected);

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Widths"));
    QVERIFY(sheet->setColumnWidth(column, width));
    QVERIFY(sheet->setText(0, 0, QStringLiteral("x")));
    const auto read = writeAndRead(book);
    QVERIFY(read);
    const QJsonObject widths = read->sheet(0).value(QStringLiteral("columnWidths")).toObject();
    // Only the column that was set is listed, so no default widths are written for other columns.
    QCOMPARE(widths.size(), 1);
    QCOMPARE(widths.value(QString::number(column)).toInt(), expected);
}

void TestXlsWriter::rowHeights_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("withCell");
    QTest::addColumn<int>("twips");

    // Points times 20 give twips: 20 pt is 400, 12.75 pt is 255 and 30 pt is 600.
    QTest::newRow("title row") << 0 << 20.0 << true << 400;
    QTest::newRow("fraction of a point") << 2 << 12.75 << true << 255;
    QTest::newRow("row without cells") << 9 << 30.0 << false << 600;
    // 409.5 pt is 8190 twips, the highest height here; 1000 pt is clamped to that rather than
    // refused.
    QTest::newRow("tallest") << 1 << 409.5 << true << 8190;
    QTest::newRow("taller than 409.5 pt") << 1 << 1000.0 << true << 8190;
    QTest::newRow("last row") << 65535 << 15.0 << true << 300;
    // A height of 0 is accepted and read back as 0 twips.
    QTest::newRow("zero hides the row") << 4 << 0.0 << true << 0;
}

// Sets one row's height and checks it reads back in twips and flagged custom, whether or not that
// row has a cell.
void TestXlsWriter::rowHeights()
{
    QFETCH(int, row);
    QFETCH(double, points);
    QFETCH(bool, withCell);
    QFETCH(int, twips);

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Heights"));
    QVERIFY(sheet->setRowHeight(row, points));
    // Without a cell in the row, the text goes to row 5, so the height must be written for a row
    // that holds nothing.
    QVERIFY(sheet->setText(withCell ? row : 5, 0, QStringLiteral("x")));
    const auto read = writeAndRead(book);
    QVERIFY(read);
    const QJsonObject heights = read->sheet(0).value(QStringLiteral("rowHeights")).toObject();
    const QJsonObject height = heights.value(QString::number(row)).toObject();
    QCOMPARE(height.value(QStringLiteral("height")).toInt(), twips);
    // The custom flag must be set, including for the row with no cells.
    QVERIFY(height.value(QStringLiteral("custom")).toBool());
    if (!withCell) {
        // The row that holds the cell keeps the default height.
        const QJsonObject other = heights.value(QStringLiteral("5")).toObject();
        QCOMPARE(other.value(QStringLiteral("height")).toInt(), 255);
        QVERIFY(!other.value(QStringLiteral("custom")).toBool());
    }
}

// Positions outside the sheet and values the file cannot hold change nothing.
void TestXlsWriter::positionsOutsideTheSheet()
{
    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Edges"));
    QVERIFY(!sheet->setText(-1, 0, QStringLiteral("x")));
    QVERIFY(!sheet->setText(0, -1, QStringLiteral("x")));
    QVERIFY(!sheet->setText(65536, 0, QStringLiteral("x")));
    QVERIFY(!sheet->setText(0, 256, QStringLiteral("x")));
    // One character more than MaxTextLength is rejected, not cut.
    QVERIFY(!sheet->setText(0, 0, QString(XlsWorksheet::MaxTextLength + 1, QLatin1Char('x'))));
    QVERIFY(!sheet->setNumber(65536, 0, 1));
    QVERIFY(!sheet->setNumber(0, 0, std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!sheet->setNumber(0, 0, std::numeric_limits<double>::infinity()));
    QVERIFY(!sheet->setColumnWidth(256, 100));
    QVERIFY(!sheet->setColumnWidth(0, -1));
    QVERIFY(!sheet->setRowHeight(65536, 12));
    QVERIFY(!sheet->setRowHeight(0, -1));
    // NaN is rejected for a row height just as for a number value above.
    QVERIFY(!sheet->setRowHeight(0, std::nan("")));
    // Row 65536 is one past the last row, so the range is invalid as a whole.
    XlsRange outside = sheet->range(0, 0, 65536, 0);
    QVERIFY(!outside.isValid());
    // Formatting an invalid range must change nothing; the XF count of 16 at the end shows no
    // format was made.
    outside.setBold(true).setBorder(XlsSide::Top);
    QVERIFY(!sheet->range(2, 0, 1, 0).isValid());
    // A default-constructed range is invalid, and setting a font height on it keeps it invalid.
    QVERIFY(!XlsRange().setFontHeight(300).isValid());

    // Row 65535 and column 255 are the last valid cell, accepted at the very corner.
    QVERIFY(sheet->setText(65535, 255, QStringLiteral("last cell")));
    QVERIFY(sheet->setNumber(0, 0, 1));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    QCOMPARE(read->cells(0).size(), 2);
    QCOMPARE(textOf(read->cell(0, 65535, 255)), QStringLiteral("last cell"));
    QCOMPARE(read->cell(0, 0, 0).value(QStringLiteral("value")).toDouble(), 1.0);
    QCOMPARE(lookOf(read->cell(0, 0, 0)), QStringLiteral("Arial 200 T0 B0 L0 R0"));
    QVERIFY(read->sheet(0).value(QStringLiteral("columnWidths")).toObject().isEmpty());
    // Only the built-in formats: none of the rejected calls above added one.
    QCOMPARE(read->records(XfRecord), 16);
}

// --- sheets and files ----------------------------------------------------------

void TestXlsWriter::sheetNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("plain") << "Sheet" << true;
    QTest::newRow("cyrillic") << QString::fromUtf8("Отчёт") << true;
    QTest::newRow("31 characters") << QString(31, QLatin1Char('n')) << true;
    QTest::newRow("apostrophe inside") << "it's" << true;
    QTest::newRow("blanks") << "two words" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("32 characters") << QString(32, QLatin1Char('n')) << false;
    // Each of these characters in a name is rejected; the row names say which one.
    for (const char* c : {":", "\\", "/", "?", "*", "[", "]"})
        QTest::newRow(qPrintable(QStringLiteral("with %1").arg(QLatin1String(c))))
            << QStringLiteral("a%1b").arg(QLatin1String(c)) << false;
    // An apostrophe is allowed inside a name but not at its start or end.
    QTest::newRow("leading apostrophe") << "'a" << false;
    QTest::newRow("trailing apostrophe") << "a'" << false;
    // Refused because "Report" is added first in sheetNames, so names differing only in case count
    // as the same.
    QTest::newRow("name of another sheet") << "REPORT" << false;
}

// Adds "Report" first, then the row's name, and checks whether the second sheet exists and, if so,
// that its name survives a write.
void TestXlsWriter::sheetNames()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);

    XlsWorkbook book;
    // The first sheet is what "REPORT" clashes with; the other rows don't depend on it.
    QVERIFY(book.addWorksheet(QStringLiteral("Report")));
    XlsWorksheet* sheet = book.addWorksheet(name);
    QCOMPARE(sheet != nullptr, accepted);
    // A refused name adds no sheet, so the count stays 1.
    QCOMPARE(book.worksheetCount(), accepted ? 2 : 1);
    if (!accepted)
        return;
    QCOMPARE(sheet->name(), name);
    const auto read = writeAndRead(book);
    QVERIFY(read);
    QCOMPARE(read->sheet(1).value(QStringLiteral("name")).toString(), name);
}

// Each sheet found where its BOUNDSHEET record says, with its own cells.
void TestXlsWriter::twoSheets()
{
    XlsWorkbook book;
    XlsWorksheet* first = book.addWorksheet(QString::fromUtf8("Отчёт"));
    XlsWorksheet* second = book.addWorksheet(QStringLiteral("Second"));
    QVERIFY(first && second);
    // worksheet(1) returns the same pointer addWorksheet gave, so the sheets are indexed in the
    // order they were added.
    QCOMPARE(book.worksheet(1), second);
    for (int row = 0; row < 500; ++row) {
        QVERIFY(first->setText(row, 0, QString::fromUtf8("первый %1").arg(row)));
        QVERIFY(second->setNumber(row, 1, row * 3));
    }
    second->range(0, 1, 0, 1).setBold(true);
    // A merge on the second sheet only; the first sheet must read back with no merges.
    QVERIFY(second->merge(600, 0, 600, 2));

    const auto read = writeAndRead(book);
    QVERIFY(read);
    QCOMPARE(read->sheets().size(), 2);
    QCOMPARE(read->sheet(0).value(QStringLiteral("name")).toString(), QString::fromUtf8("Отчёт"));
    QCOMPARE(read->sheet(1).value(QStringLiteral("name")).toString(), QStringLiteral("Second"));
    QCOMPARE(read->cells(0).size(), 500);
    QCOMPARE(read->cells(1).size(), 500);
    QCOMPARE(textOf(read->cell(0, 499, 0)), QString::fromUtf8("первый 499"));
    QCOMPARE(read->cell(1, 499, 1).value(QStringLiteral("value")).toDouble(), 1497.0);
    QCOMPARE(lookOf(read->cell(1, 0, 1)), QStringLiteral("Arial 200 bold T0 B0 L0 R0"));
    QVERIFY(read->sheet(0).value(QStringLiteral("merges")).toArray().isEmpty());
    // Exactly one merge on the second sheet.
    QCOMPARE(read->sheet(1).value(QStringLiteral("merges")).toArray().size(), 1);
}

void TestXlsWriter::fileNames_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "report.xls";
    // Non-ASCII folder and file names with a blank must work; the folder is created first by the
    // test.
    QTest::newRow("cyrillic") << QString::fromUtf8("Отчёты/отчёт за март.xls");
    // No extension is added: the file must exist at exactly the given path.
    QTest::newRow("no extension") << "report";
}

void TestXlsWriter::fileNames()
{
    QFETCH(QString, name);

    const QString file = path(name);
    // mkpath creates any folder the name includes, such as "Отчёты", because the writer is not
    // expected to create folders.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    XlsWorkbook book;
    // A single text cell, enough to check that the file reads back from its odd path.
    book.addWorksheet(QStringLiteral("S"))->setText(0, 0, QString::fromUtf8("текст"));
    QString error;
    QVERIFY2(book.write(file, &error), qPrintable(error));
    QVERIFY(QFile::exists(file));
    XlsReadBack read(file);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(textOf(read.cell(0, 0, 0)), QString::fromUtf8("текст"));
}

void TestXlsWriter::writeFailures_data()
{
    // Each target is a path inside the test's temporary folder, in which "folder" and "file.txt"
    // exist.
    QTest::addColumn<QString>("target"); // below the test's folder
    QTest::addColumn<SheetSetup>("setup");
    QTest::addColumn<bool>("withSheet");

    const SheetSetup text = [](XlsWorksheet& s) { s.setText(0, 0, QStringLiteral("x")); };
    QTest::newRow("folder missing") << "missing/out.xls" << text << true;
    QTest::newRow("target is a folder") << "folder" << text << true;
    QTest::newRow("below a regular file") << "file.txt/out.xls" << text << true;
    // With withSheet false no sheet is added, so this row checks that a workbook with no sheet is
    // refused.
    QTest::newRow("no sheet") << "out.xls" << text << false;
    // One more font height than MaxFonts allows, one distinct height per row, so the write must
    // fail even though each call succeeds.
    QTest::newRow("more fonts than a workbook holds")
        << "out.xls" << SheetSetup([](XlsWorksheet& s) {
               for (int i = 0; i < XlsWorkbook::MaxFonts + 1; ++i)
                   s.range(i, 0, i, 0).setFontHeight(100 + i);
           })
        << true;
}

// Every row must fail with a reason, fail again without one, and leave the folder holding only
// what the test put there.
void TestXlsWriter::writeFailures()
{
    QFETCH(QString, target);
    QFETCH(SheetSetup, setup);
    QFETCH(bool, withSheet);

    // The folder and the empty regular file are made for each row, so "target is a folder" and
    // "below a regular file" have something to hit.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QFile regular(path(QStringLiteral("file.txt")));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();

    XlsWorkbook book;
    if (withSheet)
        setup(*book.addWorksheet(QStringLiteral("S")));
    QString error;
    // A failure must come with a non-empty reason when one is asked for.
    QVERIFY(!book.write(path(target), &error));
    QVERIFY(!error.isEmpty());
    // Writing without the error pointer must also fail cleanly.
    QVERIFY(!book.write(path(target))); // without asking for the reason
    // For "folder" the path exists already as a folder; every other target must still be absent
    // after the failures.
    if (target != QLatin1String("folder"))
        QVERIFY(!QFileInfo::exists(path(target)));
    // Nothing left behind in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("file.txt"), QStringLiteral("folder")}));
}

// A write that the file system refuses part way through fails and leaves the
// earlier file as it was; a write that succeeds replaces it.
void TestXlsWriter::failedWriteKeepsEarlierFile()
{
    // The earlier file holds just "earlier", so any change to it shows in the comparison after the
    // failed write.
    const QString file = path(QStringLiteral("report.xls"));
    QFile earlier(file);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    XlsWorkbook book;
    XlsWorksheet* sheet = book.addWorksheet(QStringLiteral("Big"));
    // 5000 texts make the workbook larger than the 64 KiB limit set below, so the write runs into
    // the limit.
    for (int row = 0; row < 5000; ++row)
        QVERIFY(sheet->setText(row, 0, QStringLiteral("text %1").arg(row)));

    QString error;
    bool written = false;
    {
        // The limit lives only in this block, so it is lifted again before the second write.
        FileSizeLimit limit(64 * 1024);
        // The write is run while the limit is in force, so the file system refuses it before the
        // workbook is fully written.
        written = book.write(file, &error);
    }
    // The result must be false, with a reason, and the earlier file must still hold "earlier".
    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    earlier.close();
    // Hidden files are listed too, so no partial or temporary file may be left beside report.xls.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("report.xls")});

    // Without the limit the same workbook writes and replaces the earlier file, and all 5000 cells
    // read back.
    QVERIFY2(book.write(file, &error), qPrintable(error));
    XlsReadBack read(file);
    QVERIFY2(read.ok(), qPrintable(read.error()));
    QCOMPARE(read.cells(0).size(), 5000);
}

QTEST_GUILESS_MAIN(TestXlsWriter)
#include "test_xlswriter.moc"
