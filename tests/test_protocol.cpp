/*
 * Tests the station protocol helpers: building request texts, cutting a UTF-16LE byte stream into
 * XML documents with StreamCutter, reading response items from a parsed document, unescaping XML
 * entities, and building request ids and the login digest. Request texts are appended to a pending
 * string, and the test compares the whole text. Stream tests feed reads one at a time through cut,
 * then check how many documents are complete after each read and that no bytes stay buffered.
 * initTestCase fixes the time zone before any test runs, so local dates and times in requests and
 * parsed answers are predictable.
 */
#include "connection/streamcutter.h"
#include "connection/wireprotocol.h"
#include "tests/support/stationpeer.h"

#include <QDomDocument>
#include <QtTest>

#include <climits>
#include <ctime>

namespace {

// The bytes a station sends for a text: UTF-16LE.
QByteArray utf16le(const QString& text)
{
    return StationPeer::encode(text);
}

// Lets rows write their XML as UTF-8 literals, Cyrillic included, and still produce the station's
// byte encoding.
QByteArray wire(const char* utf8)
{
    return utf16le(QString::fromUtf8(utf8));
}

// One UTF-16 code unit of value zero; the explicit length keeps both bytes, since constructing
// from a C string alone would stop at the first zero.
const QByteArray nulUnit("\0\0", 2);

// Parses without namespace processing. XML that does not parse only triggers a warning and yields
// an empty document, so the failure appears in the comparisons that follow.
QDomDocument parsed(const QString& xml)
{
    QDomDocument document;
    QString message;
    if (!document.setContent(xml, false, &message))
        qWarning("test document does not parse: %s", qPrintable(message));
    return document;
}

// Feeds the reads one by one; returns the documents and the number of them
// after each read.
QStringList cut(StreamCutter& cutter, const QList<QByteArray>& reads, QList<int>* counts = nullptr)
{
    // All reads go through the same cutter, so bytes left over from one read are joined with the
    // next.
    QStringList documents;
    for (const QByteArray& read : reads) {
        // append returns false on overflow, which none of the callers of this helper expects.
        if (!cutter.append(read, documents))
            qWarning("unexpected overflow");
        // Records the running total, so reads of 10, 30 and the remaining bytes of one answer give
        // 0, 0, 1.
        if (counts)
            counts->append(documents.size());
    }
    return documents;
}

} // namespace

// Covers request building, stream cutting, response parsing, unescaping and ids, each with its own
// group of slots; initTestCase runs once before all of them.
class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestText_data();
    void requestText();
    void requestsAppendToThePendingText();

    void streamCutting_data();
    void streamCutting();
    void everySplitOfAStreamGivesTheSameDocuments();
    void unfinishedBytesStayBuffered();
    void overflowDropsTheUnfinishedBytes();
    void defaultCapacityIsSixteenMebibytes();

    void parseResponseItems_data();
    void parseResponseItems();
    void parseTimes();

    void unescapeXml_data();
    void unescapeXml();

    void idsAndDigest();
};

void TestProtocol::initTestCase()
{
    // Request dates are local times; a zone far from UTC shows that they are.
    qputenv("TZ", "Europe/Moscow");
    // tzset makes the C library read the TZ value just set, so later conversions between seconds
    // and local time use that zone and not the one the process started with.
    tzset();
}

// Each row gives a function code, a request id, the arguments, a cursor time and the expected
// text. The code decides which arguments become which elements: a maximum goes into lmax, a period
// into lparam, a minimum into lmin, and a login into two desc elements. Rows with too few
// arguments expect nothing appended and a false result, and surplus arguments are dropped.
void TestProtocol::requestText_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QVector<QVariant>>("args");
    QTest::addColumn<QDateTime>("cursor");
    QTest::addColumn<QString>("text"); // empty: nothing is appended

    const QDateTime cursor(QDate(2014, 2, 1), QTime(10, 20, 30, 40));
    // Fixed start of each sent request: %1 takes the code and %2 the id, while the date, written
    // day first with colons, and the time with milliseconds come from the cursor.
    const QString head = QStringLiteral("<tb>\n\t<fn>%1</fn>\n\t<id>%2</id>\n"
                                        "\t<reqdate>01:02:2014</reqdate>\n"
                                        "\t<reqtime>10:20:30.040</reqtime>\n");
    // A poll id joins the code and the cursor's stamp in the form that idsAndDigest checks with
    // pollRequestId.
    const QString id = QStringLiteral("poll5_20140201_102030040");

    QTest::newRow("threshold")
        << 5 << id << QVector<QVariant>{70} << cursor
        << QStringLiteral("<tb>\n\t<fn>5</fn>\n\t<id>poll5_20140201_102030040</id>\n"
                          "\t<reqdate>01:02:2014</reqdate>\n\t<reqtime>10:20:30.040</reqtime>\n"
                          "\t<lmax>70</lmax>\n</tb>\n");
    QTest::newRow("processor load: threshold and period")
        << 3 << id << QVector<QVariant>{85, quint64(60000)} << cursor
        << head.arg(3).arg(id) +
               QStringLiteral("\t<lmax>85</lmax>\n\t<lparam>60000</lparam>\n</tb>\n");
    QTest::newRow("processor load with one argument is not sent")
        << 3 << id << QVector<QVariant>{85} << cursor << QString();
    QTest::newRow("threshold without arguments is not sent")
        << 9 << id << QVector<QVariant>{} << cursor << QString();
    // quint64(3) << 30 is evaluated inside the initializer, giving 3 × 2^30 = 3221225472, which is
    // sent in lmax as bytes.
    QTest::newRow("virtual memory in bytes")
        << 21 << id << QVector<QVariant>{quint64(3) << 30} << cursor
        << head.arg(21).arg(id) + QStringLiteral("\t<lmax>3221225472</lmax>\n</tb>\n");
    // A numeric argument may arrive as text, and it is sent exactly as given.
    QTest::newRow("fan: lower threshold, a text from the defaults answer")
        << 11 << id << QVector<QVariant>{QStringLiteral("1500")} << cursor
        << head.arg(11).arg(id) + QStringLiteral("\t<lmin>1500</lmin>\n</tb>\n");
    QTest::newRow("cameras: period, surplus values ignored")
        << 17 << id << QVector<QVariant>{30000, 1, 2} << cursor
        << head.arg(17).arg(id) + QStringLiteral("\t<lparam>30000</lparam>\n</tb>\n");
    // Text that is not a number is inserted unchanged, with no check.
    QTest::newRow("a text value goes out as it is")
        << 19 << id << QVector<QVariant>{QString::fromUtf8("сорок")} << cursor
        << head.arg(19).arg(id) + QString::fromUtf8("\t<lmax>сорок</lmax>\n</tb>\n");
    // 1391250030 is 01.02.2014 10:20:30 UTC, 14:20:30 in Moscow.
    QTest::newRow("error log: the history cursor as a local date and time")
        << 23 << id << QVector<QVariant>{quint64(1391250030)} << cursor
        << head.arg(23).arg(id) +
               QStringLiteral("\t<date>01:02:2014</date>\n\t<time>14:20:30</time>\n</tb>\n");
    // The first desc holds the digest of the login, which idsAndDigest checks on its own; the
    // second desc holds the second argument unchanged.
    QTest::newRow("login: digest of the login, stored password value")
        << 39 << QStringLiteral("authorize")
        << QVector<QVariant>{QStringLiteral("admin"),
                             QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99")}
        << cursor
        << head.arg(39).arg(QStringLiteral("authorize")) +
               QStringLiteral("\t<desc>73acd9a5972130b75066c82595a1fae3</desc>\n"
                              "\t<desc>5f4dcc3b5aa765d61d8327deb882cf99</desc>\n</tb>\n");
    QTest::newRow("login with the login alone is not sent")
        << 39 << QStringLiteral("authorize") << QVector<QVariant>{QStringLiteral("admin")} << cursor
        << QString();
    // Without a valid cursor, the date and time elements are still sent, but empty.
    QTest::newRow("keepalive without a cursor: empty date and time")
        << 50 << QStringLiteral("keepalive") << QVector<QVariant>{} << QDateTime()
        << QStringLiteral("<tb>\n\t<fn>50</fn>\n\t<id>keepalive</id>\n\t<reqdate></reqdate>\n"
                          "\t<reqtime></reqtime>\n</tb>\n");
    QTest::newRow("withdrawal names the earlier request")
        << 41 << QStringLiteral("poll3_20140201_102030040") << QVector<QVariant>{} << cursor
        << head.arg(41).arg(QStringLiteral("poll3_20140201_102030040")) + QStringLiteral("</tb>\n");
    // Arguments given to code 1 are ignored, unlike the rows where missing arguments stop the
    // request.
    QTest::newRow("version: no arguments even when given")
        << 1 << id << QVector<QVariant>{7} << cursor
        << head.arg(1).arg(id) + QStringLiteral("</tb>\n");
}

void TestProtocol::requestText()
{
    QFETCH(int, fn);
    QFETCH(QString, id);
    QFETCH(QVector<QVariant>, args);
    QFETCH(QDateTime, cursor);
    QFETCH(QString, text);

    QString pending;
    // The result says whether anything was appended, so it must be true exactly when the row
    // expects text; pending starts empty, so it must then equal that text alone.
    QCOMPARE(appendRequestText(pending, fn, id, args, cursor), !text.isEmpty());
    QCOMPARE(pending, text);
}

// Requests build up in one pending text. A refused request, code 5 without its threshold, leaves
// the text unchanged, and the accepted ones follow the existing content in call order.
void TestProtocol::requestsAppendToThePendingText()
{
    QString pending = QStringLiteral("<tb>earlier</tb>\n");
    QVERIFY(appendRequestText(pending, 44, defaultsRequestId(), {}, QDateTime()));
    QVERIFY(!appendRequestText(pending, 5, QStringLiteral("poll5_x"), {}, QDateTime()));
    QVERIFY(appendRequestText(pending, 50, keepaliveRequestId(), {}, QDateTime()));
    QCOMPARE(pending,
             QStringLiteral("<tb>earlier</tb>\n"
                            "<tb>\n\t<fn>44</fn>\n\t<id>defaults</id>\n\t<reqdate></reqdate>\n"
                            "\t<reqtime></reqtime>\n</tb>\n"
                            "<tb>\n\t<fn>50</fn>\n\t<id>keepalive</id>\n\t<reqdate></reqdate>\n"
                            "\t<reqtime></reqtime>\n</tb>\n"));
}

// Rows vary where reads split the stream, put NUL code units inside and between documents, and add
// bytes that do not form a whole document. As the rows expect, NUL units are removed, and partial
// text before a document start is dropped. A segment that ends a document with no start in it is
// delivered as it is.
void TestProtocol::streamCutting_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<int>>("counts"); // documents completed after each read
    QTest::addColumn<QStringList>("documents");

    const QString a = QStringLiteral("<tb><fn>4</fn><lparam>12</lparam></tb>");
    const QString b = QStringLiteral("<tb><fn>6</fn><lparam>55</lparam></tb>");
    const QByteArray wa = utf16le(a);
    const QByteArray wb = utf16le(b);

    QTest::newRow("two answers in one read")
        << QList<QByteArray>{wa + wb} << QList<int>{2} << QStringList{a, b};
    QTest::newRow("one answer over three reads")
        << QList<QByteArray>{wa.left(10), wa.mid(10, 30), wa.mid(40)} << QList<int>{0, 0, 1}
        << QStringList{a};
    // Eleven bytes is an odd count, so the first read ends halfway through a code unit, and its
    // last byte must wait for its partner in the second read.
    QTest::newRow("split inside a code unit")
        << QList<QByteArray>{wa.left(11), wa.mid(11)} << QList<int>{0, 1} << QStringList{a};
    // The last five bytes hold part of the closing tag, so the first document is complete only
    // after the second read, which also carries the start of the next one.
    QTest::newRow("split inside the end marker")
        << QList<QByteArray>{wa.left(wa.size() - 5), wa.right(5) + wb.left(3), wb.mid(3)}
        << QList<int>{0, 1, 2} << QStringList{a, b};
    QTest::newRow("zero code unit between answers")
        << QList<QByteArray>{wa + nulUnit + wb} << QList<int>{2} << QStringList{a, b};
    // Eight bytes are four code units, followed by two NUL units; the last byte of the second NUL
    // unit arrives only in the next read, so bytes must be paired across reads before NUL units
    // are removed.
    QTest::newRow("zero code units inside an answer, split between their bytes")
        << QList<QByteArray>{wa.left(8) + nulUnit + nulUnit.left(1), nulUnit.right(1) + wa.mid(8)}
        << QList<int>{0, 1} << QStringList{a};
    QTest::newRow("zero code units before the first answer")
        << QList<QByteArray>{nulUnit + nulUnit + wa} << QList<int>{1} << QStringList{a};

    const QString wide = QString::fromUtf8("<tb><fn>18</fn><name>Камера \u0100\u0400</name></tb>");
    QTest::newRow("U+0100 and U+0400 survive")
        << QList<QByteArray>{utf16le(wide)} << QList<int>{1} << QStringList{wide};
    const QString oddZeros = QString::fromUtf8("<tb><name>a\u0100\u0001b</name></tb>");
    // The high byte of 'a' and the low byte of U+0100 form two zero bytes in a row across a unit
    // boundary, so only zero pairs aligned to a code unit may be removed.
    QTest::newRow("zero bytes that straddle two code units are kept")
        << QList<QByteArray>{utf16le(oddZeros)} << QList<int>{1} << QStringList{oddZeros};
    // Code units whose bytes, read one byte off, spell the end marker.
    const QString shifted = QStringLiteral("<tb><name>") + QChar(0x3C41) + QChar(0x2F00) +
                            QChar(0x7400) + QChar(0x6200) + QChar(0x3E00) + QChar(0x0041) +
                            QStringLiteral("</name></tb>");
    // Only matching at code-unit boundaries keeps this text whole.
    QTest::newRow("an end marker one byte off is no end marker")
        << QList<QByteArray>{utf16le(shifted)} << QList<int>{1} << QStringList{shifted};

    const QString broken = QStringLiteral("<tb><fn>4</fn><lpar");
    // The cut-off document is discarded when a new start follows, and only the whole document
    // after it is delivered.
    QTest::newRow("broken document followed by a whole one")
        << QList<QByteArray>{utf16le(broken) + wb} << QList<int>{1} << QStringList{b};
    QTest::newRow("two broken documents followed by a whole one")
        << QList<QByteArray>{utf16le(broken + broken) + wb} << QList<int>{1} << QStringList{b};
    QTest::newRow("remains without a document start")
        << QList<QByteArray>{wire("am>12</lparam>") + wb} << QList<int>{1} << QStringList{b};
    QTest::newRow("a document without a start stays as it is")
        << QList<QByteArray>{wire("<fn>4</fn></tb>")} << QList<int>{1}
        << QStringList{QStringLiteral("<fn>4</fn></tb>")};
    QTest::newRow("many answers, each in its own read")
        << QList<QByteArray>{wa, wb, wa, wb} << QList<int>{1, 2, 3, 4} << QStringList{a, b, a, b};
}

void TestProtocol::streamCutting()
{
    QFETCH(QList<QByteArray>, reads);
    StreamCutter cutter;
    QList<int> counts;
    const QStringList documents = cut(cutter, reads, &counts);
    // QTEST compares against the column of that name in the current row, so counts and documents
    // need no QFETCH.
    QTEST(counts, "counts");
    QTEST(documents, "documents");
    // Each row ends on a complete document, so nothing may stay buffered.
    QCOMPARE(cutter.bufferedBytes(), 0);
}

// The cutting must not depend on where the reads split the stream.
void TestProtocol::everySplitOfAStreamGivesTheSameDocuments()
{
    const QStringList answers{
        QStringLiteral("<tb><fn>16</fn><name>C:</name><lparam>1</lparam></tb>"),
        QString::fromUtf8("<tb><fn>24</fn><history/><desc>Ошибка \u0100</desc></tb>"),
        QStringLiteral("<tb><fn>51</fn></tb>"),
    };
    // A NUL unit sits between the first two answers but not between the last two, so both joins
    // are covered.
    const QByteArray stream =
        utf16le(answers.at(0)) + nulUnit + utf16le(answers.at(1)) + utf16le(answers.at(2));
    // first runs over each cut position, and second lies 1, 7 or 20 bytes after it, so each run
    // makes three reads, some split inside code units and inside end markers.
    for (int first = 1; first < stream.size(); ++first) {
        for (int second : {first + 1, first + 7, first + 20}) {
            if (second >= stream.size())
                continue;
            StreamCutter cutter;
            const QStringList documents =
                cut(cutter,
                    {stream.left(first), stream.mid(first, second - first), stream.mid(second)});
            // QFAIL stops at the first split that gives other documents and reports its two
            // positions and what came out, joined by '|'.
            if (documents != answers)
                QFAIL(qPrintable(QStringLiteral("split at %1 and %2: %3")
                                     .arg(first)
                                     .arg(second)
                                     .arg(documents.join(QLatin1Char('|')))));
        }
    }
    // And byte by byte.
    StreamCutter cutter;
    // One-byte reads split each code unit and assemble each marker byte by byte.
    QList<QByteArray> bytes;
    for (char c : stream)
        bytes.append(QByteArray(1, c));
    QCOMPARE(cut(cutter, bytes), answers);
}

void TestProtocol::unfinishedBytesStayBuffered()
{
    StreamCutter cutter;
    const QByteArray answer = wire("<tb><fn>4</fn></tb>");
    const QByteArray rest = wire("<tb><fn>6</f");
    QStringList documents;
    QVERIFY(cutter.append(answer + rest + "<", documents));
    QCOMPARE(documents.size(), 1);
    // The unfinished second document plus the lone '<' byte, which is half a code unit, stay
    // buffered for the next read.
    QCOMPARE(cutter.bufferedBytes(), rest.size() + 1);

    // A new connection starts from an empty buffer.
    cutter.clear();
    // clear empties the buffer, so bytes from one connection cannot join a document from the next.
    QCOMPARE(cutter.bufferedBytes(), 0);
    documents.clear();
    QVERIFY(cutter.append(answer, documents));
    QCOMPARE(documents, QStringList{QStringLiteral("<tb><fn>4</fn></tb>")});
}

void TestProtocol::overflowDropsTheUnfinishedBytes()
{
    StreamCutter cutter(64);
    const QByteArray answer = wire("<tb><fn>4</fn></tb>");
    QStringList documents;

    // Sixty-four bytes of 'x' contain no document and exactly fill the capacity of 64, so they are
    // all kept.
    QVERIFY(cutter.append(QByteArray(64, 'x'), documents));
    QCOMPARE(cutter.bufferedBytes(), 64);
    // Two more bytes would exceed the capacity, so append returns false and drops each buffered
    // byte.
    QVERIFY(!cutter.append(QByteArray(2, 'x'), documents));
    QCOMPARE(cutter.bufferedBytes(), 0);
    QVERIFY(documents.isEmpty());

    // Documents completed in the read that overflows are still delivered.
    QVERIFY(!cutter.append(answer + QByteArray(100, 'y'), documents));
    // The answer before the 100 'y' bytes is still cut out, even though the trailing bytes
    // overflow and are dropped.
    QCOMPARE(documents.size(), 1);
    QCOMPARE(cutter.bufferedBytes(), 0);

    // NUL code units do not count; afterwards cutting goes on.
    QByteArray zeros;
    // 100 NUL units are 200 bytes, over three times the 64-byte capacity, yet the append succeeds
    // and the answer after them still comes out.
    for (int i = 0; i < 100; ++i)
        zeros += nulUnit;
    QVERIFY(cutter.append(zeros + answer, documents));
    QCOMPARE(documents.size(), 2);
}

void TestProtocol::defaultCapacityIsSixteenMebibytes()
{
    StreamCutter cutter;
    QCOMPARE(cutter.capacity(), 16 * 1024 * 1024);
    // wire("<tb><desc>") is 20 bytes, so each chunk is exactly 64 KiB: a document start that never
    // ends.
    const QByteArray chunk = wire("<tb><desc>").append(QByteArray(64 * 1024 - 20, 'z'));
    QStringList documents;
    int reads = 0;
    while (cutter.append(chunk, documents))
        ++reads;
    // 16 MiB / 64 KiB = 256 reads fit; the 257th would exceed the capacity, so it returns false
    // and empties the buffer.
    QCOMPARE(reads, 256);
    QCOMPARE(cutter.bufferedBytes(), 0);
    QVERIFY(documents.isEmpty());
}

// Each row lists the expected text and value of each item in document order. Texts and values are
// matched by position, so the i-th name and the i-th lparam form item i. When an answer has some
// values but fewer than texts, the missing ones read 0; when it has none, items carry -1.
void TestProtocol::parseResponseItems_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("values");

    // Code 22 values arrive in bytes and are stored in MiB: 1073741824 / 1048576 = 1024, and
    // 5368709120 / 1048576 = 5120, although the byte count itself exceeds 32 bits.
    QTest::newRow("virtual memory in MiB")
        << QStringLiteral("<tb><fn>22</fn><lparam>1073741824</lparam></tb>") << 22
        << QStringList{QString()} << QList<int>{1024};
    QTest::newRow("virtual memory above 2 GiB")
        << QStringLiteral("<tb><fn>22</fn><lparam>5368709120</lparam></tb>") << 22
        << QStringList{QString()} << QList<int>{5120};
    QTest::newRow("more names than values")
        << QStringLiteral("<tb><fn>18</fn><name>cam1</name><lparam>1</lparam><name>cam2</name>"
                          "<lparam>0</lparam><name>cam3</name></tb>")
        << 18 << QStringList{QStringLiteral("cam1"), QStringLiteral("cam2"), QStringLiteral("cam3")}
        << QList<int>{1, 0, 0};
    QTest::newRow("elements anywhere, in document order")
        << QStringLiteral("<tb><fn>16</fn><list><item><name>C:</name><v><lparam>2</lparam></v>"
                          "</item><item><name>D:</name><lparam>3</lparam></item></list></tb>")
        << 16 << QStringList{QStringLiteral("C:"), QStringLiteral("D:")} << QList<int>{2, 3};
    // A text joins the character data of all descendants, CDATA included and comments left out,
    // and an empty element gives an empty text.
    QTest::newRow("mixed content, CDATA and empty elements read as the DOM gives them")
        << QStringLiteral("<tb><fn>18</fn><name>a<b>c</b>d</name><name><![CDATA[x<y]]></name>"
                          "<name/><name>p<!-- note -->q</name></tb>")
        << 18
        << QStringList{QStringLiteral("acd"), QStringLiteral("x<y"), QString(),
                       QStringLiteral("pq")}
        << QList<int>{-1, -1, -1, -1};
    // The inner name counts both inside the outer text and as an item of its own, giving outin and
    // in.
    QTest::newRow("nested elements of one tag count each")
        << QStringLiteral("<tb><fn>18</fn><name>out<name>in</name></name><lparam>1</lparam></tb>")
        << 18 << QStringList{QStringLiteral("outin"), QStringLiteral("in")} << QList<int>{1, 0};
    // Values are read as 32-bit integers after trimming blanks; non-numeric text and 99999999999,
    // which is beyond the int range, read as 0.
    QTest::newRow("no number reads as 0")
        << QStringLiteral("<tb><fn>6</fn><lparam>hot</lparam><lparam> 7 </lparam>"
                          "<lparam>99999999999</lparam></tb>")
        << 6 << QStringList{QString(), QString(), QString()} << QList<int>{0, 7, 0};
    // A sign, leading zeros and INT_MIN, -2147483648, are all accepted.
    QTest::newRow("signs and leading zeros")
        << QStringLiteral("<tb><fn>6</fn><lparam>-5</lparam><lparam>+7</lparam>"
                          "<lparam>007</lparam><lparam>-2147483648</lparam></tb>")
        << 6 << QStringList{QString(), QString(), QString(), QString()}
        << QList<int>{-5, 7, 7, INT_MIN};
    // For code 47 the value comes from alarm, and lparam is ignored.
    QTest::newRow("connection values come from alarm")
        << QStringLiteral("<tb><fn>47</fn><alarm>1</alarm><lparam>5</lparam></tb>") << 47
        << QStringList{QString()} << QList<int>{1};
    QTest::newRow("other codes ignore alarm")
        << QStringLiteral("<tb><fn>6</fn><alarm>1</alarm><lparam>71</lparam></tb>") << 6
        << QStringList{QString()} << QList<int>{71};
    // For code 24 the texts come from desc, and name is ignored.
    QTest::newRow("error log texts come from desc")
        << QStringLiteral("<tb><fn>24</fn><history/><name>x</name><desc>Disk full</desc>"
                          "<lparam>3</lparam></tb>")
        << 24 << QStringList{QStringLiteral("Disk full")} << QList<int>{3};
    QTest::newRow("other codes ignore desc")
        << QStringLiteral("<tb><fn>18</fn><desc>x</desc><name>cam1</name><lparam>1</lparam></tb>")
        << 18 << QStringList{QStringLiteral("cam1")} << QList<int>{1};
    // The DOM decodes the text once and the parser decodes it again, so &amp;quot; becomes a
    // quote, while &amp;amp;quot; stops at &quot;.
    QTest::newRow("texts escaped twice are decoded once more")
        << QStringLiteral("<tb><fn>18</fn><name>&amp;quot;Gate&amp;quot; &amp;amp;quot;"
                          "</name><lparam>0</lparam></tb>")
        << 18 << QStringList{QStringLiteral("\"Gate\" &quot;")} << QList<int>{0};
    // For code 2 each ocv makes an item with an empty text and a value of -1; the lone ocp adds
    // none, and parseTimes shows where these texts are stored.
    QTest::newRow("version texts make items")
        << QStringLiteral("<tb><fn>2</fn><ocv>7.1</ocv><ocp>Pro</ocp><ocv>7.2</ocv></tb>") << 2
        << QStringList{QString(), QString()} << QList<int>{-1, -1};
    // Event dates and times attach to items but do not create any.
    QTest::newRow("event times alone make no item")
        << QStringLiteral("<tb><fn>24</fn><eventdate>01:02:2014</eventdate>"
                          "<eventtime>10:20:30.040</eventtime></tb>")
        << 24 << QStringList{} << QList<int>{};
    QTest::newRow("no items") << QStringLiteral("<tb><fn>18</fn></tb>") << 18 << QStringList{}
                              << QList<int>{};
}

void TestProtocol::parseResponseItems()
{
    QFETCH(QString, xml);
    QFETCH(int, code);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, values);

    // The :: prefix calls the free function rather than this slot of the same name.
    const QVector<sResponseItem> items = ::parseResponseItems(parsed(xml), code);
    QCOMPARE(items.size(), texts.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(items.at(i).text, texts.at(i));
        QCOMPARE(items.at(i).value, values.at(i));
        // reserved1 and reserved2 must be zero in every item.
        QCOMPARE(items.at(i).reserved1, 0);
        QCOMPARE(items.at(i).reserved2, 0);
    }
}

void TestProtocol::parseTimes()
{
    // Reading and event times, and the reading time as the value of an
    // answer without values.
    const QString xml =
        QStringLiteral("<tb><fn>24</fn><history/>"
                       "<desc>first</desc><date>01:02:2014</date><time>10:20:30</time>"
                       "<eventdate>31:01:2014</eventdate><eventtime>23:59:58.125</eventtime>"
                       "<desc>second</desc><date>02:02:2014</date>"
                       "<desc>third</desc><date>2014-02-03</date><time>bad</time>"
                       "<eventdate>03:02:2014</eventdate>"
                       "<ocv>7.1</ocv><ocv>7.2</ocv><ocp>A</ocp>"
                       "</tb>");
    // The three desc elements make three items. Date and time, eventdate and eventtime, ocv and
    // ocp each form lists that are matched to items by position.
    const QVector<sResponseItem> items = ::parseResponseItems(parsed(xml), 24);
    QCOMPARE(items.size(), 3);

    const QDateTime first(QDate(2014, 2, 1), QTime(10, 20, 30));
    QCOMPARE(items[0].when, first);
    // With a reading time and no lparam, the value is that time in seconds since the epoch, read
    // as local time in the zone set by initTestCase.
    QCOMPARE(items[0].value, qint32(first.toSecsSinceEpoch()));
    // The event time keeps its milliseconds, written after a dot.
    QCOMPARE(items[0].eventTime, QDateTime(QDate(2014, 1, 31), QTime(23, 59, 58, 125)));
    QCOMPARE(items[0].versionText, QStringLiteral("7.1"));
    QCOMPARE(items[0].productText, QStringLiteral("A"));

    // A date without its time element: the date's midnight.
    QCOMPARE(items[1].when, QDateTime(QDate(2014, 2, 2), QTime(0, 0)));
    QVERIFY2(items[1].eventTime.isNull(), "only one of the two event lists reaches this item");
    // The second ocv reaches the second item, and the only ocp reaches just the first.
    QCOMPARE(items[1].versionText, QStringLiteral("7.2"));
    QVERIFY(items[1].productText.isEmpty());

    // A date in another form is no date.
    QVERIFY(!items[2].when.isValid());
    // A reading time that does not parse leaves the value at -1.
    QCOMPARE(items[2].value, -1);
    QVERIFY(items[2].eventTime.isNull());

    // Items without a date keep a null reading time.
    const QVector<sResponseItem> plain =
        ::parseResponseItems(parsed(QStringLiteral("<tb><fn>6</fn><lparam>60</lparam></tb>")), 6);
    QCOMPARE(plain.size(), 1);
    QVERIFY(plain[0].when.isNull());
    QVERIFY(plain[0].eventTime.isNull());
}

// Only the five named entities are decoded, in one left-to-right pass, so &amp;quot; gives &quot;
// and not a quote. A lone or incomplete ampersand, numeric references, other names and entities in
// another case stay as they are.
void TestProtocol::unescapeXml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plain") << QStringLiteral("Camera 1") << QStringLiteral("Camera 1");
    QTest::newRow("all five") << QStringLiteral("&amp;&lt;&gt;&quot;&apos;")
                              << QStringLiteral("&<>\"'");
    QTest::newRow("quote") << QStringLiteral("say &quot;hi&quot;") << QStringLiteral("say \"hi\"");
    QTest::newRow("escaped ampersand before a reference's letters")
        << QStringLiteral("&amp;quot;") << QStringLiteral("&quot;");
    QTest::newRow("double ampersand") << QStringLiteral("&&lt;") << QStringLiteral("&<");
    QTest::newRow("lone ampersand") << QStringLiteral("R&D") << QStringLiteral("R&D");
    QTest::newRow("incomplete at the end") << QStringLiteral("a &amp") << QStringLiteral("a &amp");
    QTest::newRow("other references stay")
        << QStringLiteral("&#65;&nbsp;") << QStringLiteral("&#65;&nbsp;");
    QTest::newRow("case matters") << QStringLiteral("&AMP;") << QStringLiteral("&AMP;");
    QTest::newRow("empty") << QString() << QString();
}

void TestProtocol::unescapeXml()
{
    QFETCH(QString, text);
    // The :: prefix calls the free function rather than this slot.
    QTEST(::unescapeXml(text), "decoded");
}

void TestProtocol::idsAndDigest()
{
    // The stamp writes the date and time zero-padded with milliseconds, so a time of 9:07:03.250
    // becomes 090703250 after the underscore.
    const QString stamp = pollStamp(QDateTime(QDate(2014, 3, 5), QTime(9, 7, 3, 250)));
    QCOMPARE(stamp, QStringLiteral("20140305_090703250"));
    // The code follows poll without padding, so ids for codes 3 and 46 differ in length.
    QCOMPARE(pollRequestId(3, stamp), QStringLiteral("poll3_20140305_090703250"));
    QCOMPARE(pollRequestId(46, stamp), QStringLiteral("poll46_20140305_090703250"));

    // The digest of the upper-cased login, whatever case the operator typed.
    QCOMPARE(loginDigest(QStringLiteral("admin")),
             QStringLiteral("73acd9a5972130b75066c82595a1fae3"));
    QCOMPARE(loginDigest(QStringLiteral("ADMIN")), loginDigest(QStringLiteral("Admin")));
    // The Cyrillic login fixes the digest for text outside Latin-1, so any change in how the
    // upper-cased login is encoded before hashing would show here.
    QCOMPARE(loginDigest(QString::fromUtf8("оператор")),
             QStringLiteral("23509063c8f95f1a9a6f160c4e460b25"));
}

// Runs every slot under a QCoreApplication without a GUI; the included moc file provides the
// meta-object that Qt Test reads to find them.
QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
