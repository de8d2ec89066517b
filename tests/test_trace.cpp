/*
 * Exercises the trace library through its free functions and a few of its objects. Each slot opens
 * the debug system on a file in a fresh temporary folder, writes records, then reads the file back
 * and compares exact bytes or a regular expression. init makes the folder. cleanup closes the
 * debug system if a slot left it open, then deletes the folder, so each slot starts with the
 * system closed. The anonymous-namespace helpers build the '#'-separated storage settings, pass
 * text through DWrite as a "%s" argument, and run work on a joined thread. Thread numbers are
 * process-wide, so the order of the slots matters, as the class comment explains.
 */
#include "util/cmutexitem.h"
#include "util/drawtrace.h"
#include "util/dtrace.h"
#include "util/dtracehelpers.h"
#include "util/pathutils.h"
#include "util/tdscope.h"
#include "util/tdthreadcontext.h"
#include "util/tdwritetofile.h"

#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <thread>

namespace {

// Matches hours, minutes, seconds and six fractional digits, for example 12:34:56.123456. It is
// spliced into the bracketed time part of the expected prefix.
const QString timePattern = QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{6})");

// Returns the marker "(missing)" instead of empty bytes when the file cannot be opened. This lets
// a slot tell a file that was never created (enableStack) from one that was emptied
// (openAndCloseLeaveAnEmptyFile).
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    return file.readAll();
}

// Creates or truncates the file with exactly these bytes. It seeds files that the trace output
// must then empty, keep or leave untouched.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Splitting "a\nb\n" on '\n' yields "a", "b" and a trailing empty element. Dropping that element
// gives two lines, and empty input gives none. The "(missing)" marker counts as one line.
QList<QByteArray> lines(const QByteArray& bytes)
{
    QList<QByteArray> result = bytes.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Runs `work` on a thread of its own and waits for it.
void onThread(const std::function<void()>& work)
{
    // join blocks until the work finishes, so callers may capture locals by reference.
    std::thread thread(work);
    thread.join();
}

// The text goes in as an argument to a fixed "%s" format, so a '%' inside it is never read as a
// conversion. Level 2 carries the [INFO ] tag, as levelTags shows. force writes even while the
// enable stack holds false.
void write(const std::string& channel, const std::string& text, int level = 2, bool force = false)
{
    CFmtArgs args;
    args << text;
    // These location macros name this helper, not the calling slot. The record layouts tested here
    // do not print them.
    DWrite(channel, level, __FILE__, __func__, __LINE__, "%s", args, force);
}

// Builds, for folder "/tmp/x" and file "t.nfo", the string "DWStor.Path=/tmp/x#DWStor.File=t.nfo".
// Any extra settings follow after one more '#'.
std::string storage(const QString& folder, const QString& file, const QString& more = QString())
{
    // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the folder is not
    // substituted again.
    QString settings = QStringLiteral("DWStor.Path=%1#DWStor.File=%2").arg(folder, file);
    if (!more.isEmpty())
        settings += QLatin1Char('#') + more;
    return settings.toStdString();
}

} // namespace

// Thread numbers are handed out once per process in the order threads first
// trace; the main thread traces first, and twoThreadsAreNumbered must be the
// first test to trace from another thread.
class TestTrace : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultRecordLayout();
    void twoThreadsAreNumbered();
    void prefixSwitches_data();
    void prefixSwitches();
    void levelTags_data();
    void levelTags();
    void intervalCountsFromThePreviousRecord();
    void enableStack();
    void pushEnableEvery();
    void channels();
    void notOpenedAndAlreadyOpened();
    void rejectedFormatChangesNothing();
    void nesting();
    void writeStrings();
    void scopes();
    void scopeEndingAfterClose();
    void releaseThread();
    void cyrillicRecords_data();
    void cyrillicRecords();
    void binaryBlock_data();
    void binaryBlock();
    void immediateAndQueuedWriting();
    void appendOrTruncate_data();
    void appendOrTruncate();
    void openAndCloseLeaveAnEmptyFile();
    void missingFoldersAreMade();
    void folderThatCannotBeMade();
    void defaultFileBesideTheProgram();
    void twoChannelsOnOneOutput();
    void addOutputRefusals();
    void unknownTypeInOpen();
    void outputObject();
    void unlockedFormsUnderAHeldLock();
    void concurrentWritersDoNotInterleave();
    void rawTrace();
    void accumulator_data();
    void accumulator();
    void textProvider();
    void namesAndTexts();
    void clocks();
    void assignColumn();
    void openGuardAndBaseIndent();

private:
    // The default name matches the file that open() configures.
    QString tracePath(const QString& file = QStringLiteral("t.nfo")) const
    {
        return m_dir->filePath(file);
    }
    // Opens the debug system with one output "A" writing t.nfo.
    void open(const std::string& recordSettings = std::string(), const QString& more = QString())
    {
        // recordSettings carries the DWRec.* layout switches. more is appended to the DWStor.*
        // storage settings of output "A".
        DOpen(recordSettings, "A", storage(m_dir->path(), QStringLiteral("t.nfo"), more));
    }

    // Owned here: created in init, deleted in cleanup. Deleting a QTemporaryDir removes its
    // folder.
    QTemporaryDir* m_dir = nullptr;
};

void TestTrace::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void TestTrace::cleanup()
{
    // Closing comes before the folder is deleted, because closing is when queued records reach the
    // file (immediateAndQueuedWriting).
    if (DIsOpened())
        DClose();
    delete m_dir;
    m_dir = nullptr;
}

void TestTrace::defaultRecordLayout()
{
    // Expected layout: level tag, five-digit thread number, then ":[time] " and the text. Number
    // 00001 holds because the main thread traces first in the process.
    open();
    // The enable stack starts with a single false element, so nothing unforced is written without
    // this push.
    DPushEnable(true);
    write("A", "Connected");
    const QByteArray bytes = readFile(tracePath());
    // fromLatin1 maps each byte to one character, so the pattern sees the raw bytes. On failure
    // the file content is printed.
    QVERIFY2(QRegularExpression(
                 QStringLiteral(R"(^\[INFO \]\[00001\]:\[%1\] Connected\n$)").arg(timePattern))
                 .match(QString::fromLatin1(bytes))
                 .hasMatch(),
             bytes.constData());
    // No carriage return: lines end with "\n" alone on this platform.
    QVERIFY(!bytes.contains('\r'));

    // Formats are parsed once and then taken from the debugger's cache.
    const std::size_t cached = DGetDebugger()->FormatCache()->Count();
    QVERIFY(cached > 0);
    // A second record with the same "%s" format must be served from the cache, so the count does
    // not grow.
    write("A", "Again");
    QCOMPARE(DGetDebugger()->FormatCache()->Count(), cached);
    DClose();
    // With the dictionary switched off, no cache object exists at all.
    open("DWRec.UseDictionary=0");
    QCOMPARE(DGetDebugger()->FormatCache(), static_cast<CFmtCache*>(nullptr));
}

// The worker gets number 00002, and keeps it after DReleaseThread. Releasing drops the worker's
// context but not its number.
void TestTrace::twoThreadsAreNumbered()
{
    open();
    DPushEnable(true);
    write("A", "main");
    onThread([] {
        DPushEnable(true);
        write("A", "worker");
        DReleaseThread();
        // After a release the thread's context is new and its stack holds false again
        // (releaseThread), so it must push again before writing.
        DPushEnable(true);
        write("A", "worker again");
    });
    write("A", "main again");
    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 4);
    QVERIFY(got[0].startsWith("[INFO ][00001]:[") && got[0].endsWith(" main"));
    QVERIFY(got[1].startsWith("[INFO ][00002]:[") && got[1].endsWith(" worker"));
    QVERIFY(got[2].startsWith("[INFO ][00002]:[") && got[2].endsWith(" worker again"));
    QVERIFY(got[3].startsWith("[INFO ][00001]:[") && got[3].endsWith(" main again"));
}

// Each row sets the switches, the nesting depth, a base indentation and the whole expected line.
// For example, "defaults, nested once" gives two nesting spaces plus the separating space, so
// three spaces come before msg. Tabs=0 drops the nesting spaces. The separator space appears only
// after some prefix: "nesting spaces only" shows exactly four spaces, and "message alone" shows
// none. Interval=1 adds ":" and eight digits. A base indentation of 3 puts three spaces before the
// whole prefix.
void TestTrace::prefixSwitches_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("depth"); // nesting levels before the record
    QTest::addColumn<int>("baseIndent");
    QTest::addColumn<QString>("pattern");

    const QString t = timePattern;
    QTest::newRow("defaults") << QString() << 0 << 0
                              << QStringLiteral(R"(\[00001\]:\[%1\] msg)").arg(t);
    QTest::newRow("defaults, nested once")
        << QString() << 1 << 0 << QStringLiteral(R"(\[00001\]:\[%1\]   msg)").arg(t);
    QTest::newRow("interval") << QStringLiteral("DWRec.Interval=1") << 0 << 0
                              << QStringLiteral(R"(\[00001\]:\[%1\]:\d{8} msg)").arg(t);
    QTest::newRow("time only") << QStringLiteral("DWRec.ThreadInfo=0") << 0 << 0
                               << QStringLiteral(R"(\[%1\] msg)").arg(t);
    QTest::newRow("interval only")
        << QStringLiteral("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Interval=1") << 0 << 0
        << QStringLiteral(R"(\d{8} msg)");
    QTest::newRow("thread without tabs") << QStringLiteral("DWRec.TimeInfo=0#DWRec.Tabs=0") << 1
                                         << 0 << QStringLiteral(R"(\[00001\] msg)");
    QTest::newRow("nesting spaces only") << QStringLiteral("DWRec.ThreadInfo=0#DWRec.TimeInfo=0")
                                         << 2 << 0 << QStringLiteral("    msg");
    QTest::newRow("message alone")
        << QStringLiteral("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0") << 2 << 0
        << QStringLiteral("msg");
    QTest::newRow("base indentation before the prefix")
        << QStringLiteral("DWRec.TimeInfo=0") << 1 << 3 << QStringLiteral(R"(   \[00001\]   msg)");
    QTest::newRow("without the format cache") << QStringLiteral("DWRec.UseDictionary=0") << 0 << 0
                                              << QStringLiteral(R"(\[00001\]:\[%1\] msg)").arg(t);
}

void TestTrace::prefixSwitches()
{
    QFETCH(QString, settings);
    QFETCH(int, depth);
    QFETCH(int, baseIndent);
    QFETCH(QString, pattern);

    open(settings.toStdString());
    DPushEnable(true);
    DSetBaseIndent(baseIndent);
    // Indent is called on the thread context directly. Each level adds 2 to DGetIndent, hence the
    // check below.
    for (int i = 0; i < depth; ++i)
        DGetDebugger()->ThreadContext()->Indent("A", false);
    QCOMPARE(DGetIndent(), 2 * depth);
    // Level 7 carries no tag, so each pattern begins at the prefix itself.
    write("A", "msg", 7);
    const QByteArray bytes = readFile(tracePath());
    QVERIFY2(QRegularExpression(QLatin1Char('^') + pattern + QStringLiteral("\n$"))
                 .match(QString::fromLatin1(bytes))
                 .hasMatch(),
             bytes.constData());
}

// Levels 1 to 5 map to bracketed tags padded to five characters. Any other level, including 0 and
// 7, gets no tag at all.
void TestTrace::levelTags_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("tag");

    QTest::newRow("debug") << 1 << QByteArray("[DEBUG]");
    QTest::newRow("info") << 2 << QByteArray("[INFO ]");
    QTest::newRow("warn") << 3 << QByteArray("[WARN ]");
    QTest::newRow("error") << 4 << QByteArray("[ERROR]");
    QTest::newRow("fatal") << 5 << QByteArray("[FATAL]");
    QTest::newRow("other level: no tag") << 7 << QByteArray();
    QTest::newRow("zero: no tag") << 0 << QByteArray();
}

void TestTrace::levelTags()
{
    QFETCH(int, level);
    QFETCH(QByteArray, tag);
    // The stack is not pushed here, so the write is forced. With every prefix switched off, the
    // file holds only the tag and the text.
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0");
    write("A", "text", level, true);
    QCOMPARE(readFile(tracePath()), tag + "text\n");
    // TDLevelTag returns the same text that records carry.
    QCOMPARE(QByteArray::fromStdString(TDLevelTag(level)), tag);
}

// The eight-digit field counts milliseconds since the previous record, and the first record counts
// from open. Each bound is read by an outer timer started before that interval began and read
// after the write, so the printed value cannot exceed it.
void TestTrace::intervalCountsFromThePreviousRecord()
{
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Interval=1#DWRec.Tabs=0");
    write("A", "first", 7, true);
    const qint64 firstBound = sinceOpen.elapsed();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    write("A", "second", 7, true);
    const qint64 secondBound = sinceFirst.elapsed();

    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 2);
    // 8 digits, one separating space and "first" (5 characters) make 14. The second record has 8 +
    // 1 + 6 = 15.
    QCOMPARE(got[0].size(), 8 + 6);
    QCOMPARE(got[1].size(), 8 + 7);
    QVERIFY(got[0].left(8).toLongLong() <= firstBound);
    QVERIFY(got[1].left(8).toLongLong() <= secondBound);
}

void TestTrace::enableStack()
{
    open();
    // The record is dropped, and the file does not even exist afterwards: opening alone creates
    // nothing here.
    write("A", "dropped: the stack starts with false");
    QCOMPARE(readFile(tracePath()), QByteArray("(missing)"));

    write("A", "forced", 2, true);
    QVERIFY(!DIsEnabled()); // the forced write left the stack as it was
    DPushEnable(true);
    QVERIFY(DIsEnabled());
    write("A", "enabled");
    DPushEnable(false);
    write("A", "dropped again");
    // Two pops undo the two pushes and leave the initial false on top.
    DPopEnable();
    DPopEnable();
    QVERIFY(!DIsEnabled());

    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 2);
    QVERIFY(got[0].endsWith(" forced"));
    QVERIFY(got[1].endsWith(" enabled"));

    // Pops the initial false. An empty stack reports disabled.
    DPopEnable(); // the initial false
    QVERIFY(!DIsEnabled());
    bool thrown = false;
    // Popping an empty stack throws a plain C string with this exact text.
    try {
        DPopEnable();
    } catch (const char* text) {
        thrown = std::strcmp(text, "Debugger stack is empty") == 0;
    }
    QVERIFY(thrown);
    // A forced write on an empty stack still writes and leaves it empty.
    write("A", "forced on empty", 2, true);
    QCOMPARE(lines(readFile(tracePath())).size(), 3);
    QVERIFY(!DIsEnabled());
}

void TestTrace::pushEnableEvery()
{
    open();
    QString pushed;
    // Each probe pushes, records whether the top is enabled, and pops, so the stack stays at its
    // initial depth. The counter behind DPushEnableEvery is kept across probes.
    const auto push = [&pushed](unsigned n, bool enable) {
        DPushEnableEvery(n, enable);
        pushed += DIsEnabled() ? QLatin1Char('T') : QLatin1Char('F');
        DPopEnable();
    };
    // With n = 3, calls 3 and 6 enable, giving FFTFFT. In the next block the counter goes on: 7 F,
    // two uncounted false, 8 F, 9 T.
    for (int i = 0; i < 6; ++i)
        push(3, true);
    QCOMPARE(pushed, QStringLiteral("FFTFFT"));

    pushed.clear();
    push(3, true);
    push(3, false); // not counted
    push(3, false);
    push(3, true);
    push(3, true);
    QCOMPARE(pushed, QStringLiteral("FFFFT"));

    pushed.clear();
    // n = 1 enables every call, and n = 0 never enables.
    for (int i = 0; i < 3; ++i)
        push(1, true);
    for (int i = 0; i < 3; ++i)
        push(0, true);
    QCOMPARE(pushed, QStringLiteral("TTTFFF"));
}

void TestTrace::channels()
{
    open();
    DPushEnable(true);
    // A channel that no output carries drops the record. The empty channel goes to the first
    // output.
    write("nobody", "dropped: no output carries the channel");
    write("", "empty channel: the first output");
    write("A", "channel A");
    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 2);
    QVERIFY(got[0].endsWith(" empty channel: the first output"));
    QVERIFY(got[1].endsWith(" channel A"));
    DControlOutput("A", 42); // the file output ignores control values
    DControlOutput("nobody", 1);
    // A binary block on an unknown channel is dropped too, so the count stays at 2.
    DWriteBin("nobody", 1, 2, 3.0, "dropped");
    QCOMPARE(lines(readFile(tracePath())).size(), 2);
}

// Before DOpen, DGetDebugger returns null, and every listed operation, including constructing a
// TDScope, throws EDebugNotOpened with the same message.
void TestTrace::notOpenedAndAlreadyOpened()
{
    QVERIFY(!DIsOpened());
    QCOMPARE(DGetDebugger(), static_cast<TDebugger*>(nullptr));

    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"DWrite", [] { write("A", "x"); }},
        {"DWriteNested", [] { DWriteNested("A", 2, "f", "fn", 1, "x", 0); }},
        {"DWriteStrings", [] { DWriteStrings("A", 2, "f", "fn", 1, "t", CFmtArgs(), {}, true); }},
        {"DWriteBin", [] { DWriteBin("A", 1, 2, 3.0, "x"); }},
        {"DClose", [] { DClose(); }},
        {"DAddOutput", [] { DAddOutput("", "B"); }},
        {"DReleaseThread", [] { DReleaseThread(); }},
        {"DPushEnable", [] { DPushEnable(true); }},
        {"DPopEnable", [] { DPopEnable(); }},
        {"DIsEnabled", [] { DIsEnabled(); }},
        {"DGetIndent", [] { DGetIndent(); }},
        {"DControlOutput", [] { DControlOutput("A", 1); }},
        {"TDScope", [] { TDScope scope(2, "f", "fn", 1, "S", "A"); }},
        {"DSetAccumulator", [] { DSetAccumulator("%d", 1, 1); }},
        {"DHasTextProvider", [] { DHasTextProvider(); }},
        {"DAssignColumn", [] { DAssignColumn("c", 2, true); }},
        {"DCheckOpened", [] { DCheckOpened(); }},
    };
    for (const auto& operation : operations) {
        QString caught;
        try {
            operation.second();
        } catch (const EDebugNotOpened& e) {
            caught = QString::fromLatin1(e.what());
        }
        // The operation's name becomes the failure message.
        QVERIFY2(caught == QLatin1String("You must call DOpen before using debug system"),
                 operation.first);
    }

    open();
    TDebugger* first = DGetDebugger();
    QVERIFY(first != nullptr);
    QString caught;
    try {
        // A second DOpen throws EDebugAlreadyOpened and leaves the existing debugger in place.
        open();
    } catch (const EDebugAlreadyOpened& e) {
        caught = QString::fromLatin1(e.what());
    }
    QCOMPARE(caught, QStringLiteral("Debug system already opened"));
    QCOMPARE(DGetDebugger(), first);
    QVERIFY_EXCEPTION_THROWN(DCheckNotOpened(), EDebugAlreadyOpened);
    // DCheckOpened returns the live debugger when the system is open.
    QCOMPARE(DCheckOpened(), first);

    DClose();
    QVERIFY(!DIsOpened());
    DCheckNotOpened();
    // Closing permits a fresh DOpen.
    open(); // open again after closing
    QVERIFY(DIsOpened());
}

// "%x" with an int argument throws ECppFmtTypeException, even when forced. The test checks that
// the throw leaves no trace: the stack holds only its initial false, the indent is 0, and no file
// was created.
void TestTrace::rejectedFormatChangesNothing()
{
    open();
    CFmtArgs args;
    args << 5;
    QVERIFY_EXCEPTION_THROWN(DWrite("A", 2, "f", "fn", 1, "%x", args, true), ECppFmtTypeException);
    QVERIFY_EXCEPTION_THROWN(DWriteNested("A", 2, "f", "fn", 1, "%x", args, 0, true),
                             ECppFmtTypeException);
    QVERIFY(!DIsEnabled());
    DPopEnable();                                  // exactly the initial element is left
    QVERIFY_EXCEPTION_THROWN(DPopEnable(), char*); // caught as const char*
    QCOMPARE(DGetIndent(), 0);
    QCOMPARE(readFile(tracePath()), QByteArray("(missing)"));
}

// The last argument of DWriteNested selects the nesting step. 0 writes the record and then
// indents. 1 unindents and then writes. Any other value, such as 5, does neither. So "inside" gets
// two spaces, "close" returns to column 0, and "close below zero" stays there.
void TestTrace::nesting()
{
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0");
    DPushEnable(true);
    DWriteNested("A", 2, "f", "fn", 1, "open", 0, false);
    write("A", "inside");
    DWriteNested("A", 2, "f", "fn", 1, "close", 1, false);
    DWriteNested("A", 2, "f", "fn", 1, "close below zero", 1, false);
    DWriteNested("A", 2, "f", "fn", 1, "neither", 5, false);
    QCOMPARE(DGetIndent(), 0);
    QCOMPARE(readFile(tracePath()),
             QByteArray("[INFO ]open\n[INFO ]  inside\n[INFO ]close\n[INFO ]close below zero\n"
                        "[INFO ]neither\n"));

    // Nesting moves only while its records are written.
    DPushEnable(false);
    // While disabled, the record is skipped and the depth 0 step is skipped with it.
    DWriteNested("A", 2, "f", "fn", 1, "not written", 0, false);
    QCOMPARE(DGetIndent(), 0);
    // A forced record on a channel that no output carries also leaves the depth alone.
    DWriteNested("nobody", 2, "f", "fn", 1, "no output", 0, true);
    QCOMPARE(DGetIndent(), 0);

    // Unindenting from 1 leaves 0.
    TDThreadContext* context = DGetDebugger()->ThreadContext();
    DPushEnable(true);
    // One level in, two out: the depth stops at 0 and does not go negative.
    context->Indent("A", false);
    context->Unindent("A", false);
    context->Unindent("A", false);
    QCOMPARE(context->Indentation(), 0);
}

// DWriteStrings writes a header line from its format and arguments with the string count, one line
// per string with a three-digit index indented by two spaces, and a closing "*****". That is four
// records for two strings, and the nesting is back at 0 afterwards.
void TestTrace::writeStrings()
{
    open();
    DPushEnable(true);
    CFmtArgs args;
    args << std::string("T");
    DWriteStrings("A", 2, "f", "fn", 1, "%s", args, {"a", "b"}, false);
    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 4);
    const QString prefix = QStringLiteral(R"(^\[INFO \]\[00001\]:\[%1\] )").arg(timePattern);
    const QStringList bodies = {QStringLiteral(R"(\*\*\*\*\* T \(2 strings\)$)"),
                                QStringLiteral("  000: a$"), QStringLiteral("  001: b$"),
                                QStringLiteral(R"(\*\*\*\*\*$)")};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(
            QRegularExpression(prefix + bodies[i]).match(QString::fromLatin1(got[i])).hasMatch(),
            got[i].constData());
    QCOMPARE(DGetIndent(), 0);
}

void TestTrace::scopes()
{
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0");
    {
        // While the stack holds false, a scope writes neither its start nor its end and does not
        // indent.
        TDScope disabled(2, "f", "fn", 1, "Hidden", "A");
        write("A", "not written");
        QCOMPARE(DGetIndent(), 0);
    }
    QCOMPARE(readFile(tracePath()), QByteArray("(missing)"));

    DPushEnable(true);
    {
        CFmtArgs args;
        args << 3;
        // An enabled scope writes "Load started" followed by ": " and its formatted text, indents
        // its body, and on destruction unindents and writes "Load finished". Its own writers
        // prefix the name. WriteNumbered at level 4 gives [ERROR] and pads 5 to "05". WriteNumber
        // gives "Load 07". WriteStrings adds "Load: " to the header. The level-1 inner scope shows
        // [DEBUG].
        TDScope load(2, "f", "fn", 1, "Load", "%d files", args, "A");
        write("A", "inner");
        load.Write("f", "fn", 2, "step");
        CFmtArgs n;
        n << std::string("x");
        load.WriteNumbered(4, "f", "fn", 3, 5, "item %s", n);
        load.WriteNumber("f", "fn", 4, 7);
        load.WriteStrings(2, "f", "fn", 5, {"s"}, "list", CFmtArgs());
        {
            TDScope inner(1, "f", "fn", 6, "Inner", "A");
        }
    }
    QCOMPARE(DGetIndent(), 0);
    QCOMPARE(readFile(tracePath()), QByteArray("[INFO ]Load started: 3 files\n"
                                               "[INFO ]  inner\n"
                                               "[INFO ]  Load: step\n"
                                               "[ERROR]  Load 05: item x\n"
                                               "[INFO ]  Load 07\n"
                                               "[INFO ]  ***** Load: list (1 strings)\n"
                                               "[INFO ]    000: s\n"
                                               "[INFO ]  *****\n"
                                               "[DEBUG]  Inner started\n"
                                               "[DEBUG]  Inner finished\n"
                                               "[INFO ]Load finished\n"));

    // A scope that enables itself governs its own records and what lies between.
    QFile::remove(tracePath());
    DPushEnable(false);
    {
        // The bool form pushes an enable for the scope's lifetime and pops it at the end, so
        // records between are written and the stack returns to false.
        TDScope enabled(3, true, "f", "fn", 1, "On", "A");
        write("A", "between");
        QVERIFY(DIsEnabled());
    }
    QVERIFY(!DIsEnabled());
    QCOMPARE(readFile(tracePath()),
             QByteArray("[WARN ]On started\n[INFO ]  between\n[WARN ]On finished\n"));
}

// A scope built in one session ends after that session closed and a new one opened on second.nfo.
// Its end must not throw, must not write to the new file, and must not pop the new session's
// enable push, which is why DIsEnabled is still true.
void TestTrace::scopeEndingAfterClose()
{
    open();
    DPushEnable(true);
    {
        TDScope scope(2, true, "f", "fn", 1, "Orphan", "A");
        DClose();
        // Opened anew with another file: the old scope's end must not reach it.
        DOpen("", "A", storage(m_dir->path(), QStringLiteral("second.nfo")));
        DPushEnable(true);
    } // must neither throw nor write
    write("A", "after");
    QVERIFY(DIsEnabled());
    const QList<QByteArray> got = lines(readFile(tracePath(QStringLiteral("second.nfo"))));
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].endsWith(" after"));

    {
        // The same scope end with nothing open must be silent as well.
        TDScope scope(2, "f", "fn", 1, "Closed", "A");
        DClose();
    } // nothing open at all
    QVERIFY(!DIsOpened());
}

// On the thread that opened the system, DReleaseThread keeps that thread's context: the enable
// push survives and only one context exists. On a worker, the context is dropped, and the next
// call builds a new one with false on its stack and indent 0. The worker releases twice, so after
// the join the count is back to 1.
void TestTrace::releaseThread()
{
    open();
    DPushEnable(true);
    DReleaseThread(); // the owner thread keeps its context
    QVERIFY(DIsEnabled());
    QCOMPARE(DGetDebugger()->ThreadContextCount(), size_t(1));

    bool enabledBefore = false;
    bool enabledAfter = true;
    int indentAfter = -1;
    onThread([&] {
        DPushEnable(true);
        DWriteNested("A", 2, "f", "fn", 1, "x", 0, false);
        enabledBefore = DIsEnabled();
        DReleaseThread();
        enabledAfter = DIsEnabled(); // a fresh context
        indentAfter = DGetIndent();
        DReleaseThread();
    });
    QVERIFY(enabledBefore);
    QVERIFY(!enabledAfter);
    QCOMPARE(indentAfter, 0);
    QCOMPARE(DGetDebugger()->ThreadContextCount(), size_t(1));
}

// The code pages are numeric identifiers, as the row names say. By default, records are taken as
// UTF-8 and converted on output. An output page of 65001 passes UTF-8 through unchanged.
void TestTrace::cyrillicRecords_data()
{
    QTest::addColumn<QString>("more");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("UTF-8 records, Windows-1251 file")
        << QString() << QByteArray("[INFO ]\xCF\xF0\xE8\xE2\xE5\xF2\n");
    QTest::newRow("UTF-8 file: unchanged")
        << QStringLiteral("DWStor.OutCodePage=65001")
        << QByteArray("[INFO ]\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\n");
    QTest::newRow("KOI8-R file") << QStringLiteral("DWStor.OutCodePage=20866")
                                 << QByteArray("[INFO ]\xF0\xD2\xC9\xD7\xC5\xD4\n");
    QTest::newRow("Windows-1251 records unchanged into a Windows-1251 file")
        << QStringLiteral("DWStor.InCodePage=1251")
        << QByteArray("[INFO ]\xCF\xF0\xE8\xE2\xE5\xF2\n");
}

void TestTrace::cyrillicRecords()
{
    QFETCH(QString, more);
    QFETCH(QByteArray, bytes);
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0", more);
    // When the row sets input page 1251, the text is supplied as raw bytes in that page instead of
    // the UTF-8 literal.
    const bool in1251 = more.contains(QLatin1String("InCodePage=1251"));
    write("A", in1251 ? "\xCF\xF0\xE8\xE2\xE5\xF2" : "Привет", 2, true);
    QCOMPARE(readFile(tracePath()), bytes);
}

// Each expected block starts with four bytes that differ per row, then the shared head, then the
// text bytes and trailing zeros. For "ab\0cd", only "ab" is copied, but the zero padding (11
// bytes) still makes the block 5 + 32 long.
void TestTrace::binaryBlock_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("block");

    const QByteArray head = QByteArray::fromHex("0000000001000000feffffff000000000000f83f");
    QTest::newRow("abc") << QByteArray("abc")
                         << QByteArray::fromHex("23000000") + head + QByteArray("abc") +
                                QByteArray(8, '\0');
    QTest::newRow("empty text") << QByteArray()
                                << QByteArray::fromHex("20000000") + head + QByteArray(8, '\0');
    QTest::newRow("text with a NUL")
        << QByteArray("ab\0cd", 5)
        << QByteArray::fromHex("25000000") + head + QByteArray("ab") + QByteArray(11, '\0');
}

void TestTrace::binaryBlock()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, block);
    open();
    // Written at once, disabled or not, without prefix or tag.
    DWriteBin("A", 1, 0xFFFFFFFE, 1.5, text.toStdString());
    QCOMPARE(readFile(tracePath()), block);
    QCOMPARE(block.size(), text.size() + 32);
    // The overload that takes the channel last writes an identical block after the first one.
    DWriteBin(1, 0xFFFFFFFE, 1.5, text.toStdString(), "A");
    QCOMPARE(readFile(tracePath()), block + block);
}

void TestTrace::immediateAndQueuedWriting()
{
    // With immediate writing off, records wait in the output's queue. The file is not created
    // until DClose writes them.
    open("", QStringLiteral("DWStor.ImmediatlyWrite=0"));
    DPushEnable(true);
    write("A", "one");
    write("A", "two");
    QCOMPARE(DGetDebugger()->Outputs().front()->QueuedRecords(), size_t(2));
    QVERIFY(!QFile::exists(tracePath()));
    DClose();
    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), 2);
    QVERIFY(got[0].endsWith(" one"));
    QVERIFY(got[1].endsWith(" two"));

    // The default immediate mode empties the file left by the previous session on the first write,
    // then writes each record as it comes.
    open();
    DPushEnable(true);
    write("A", "three");
    QCOMPARE(lines(readFile(tracePath())).size(), 1); // emptied, then written at once
    write("A", "four");
    QCOMPARE(lines(readFile(tracePath())).size(), 2);
}

void TestTrace::appendOrTruncate_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("more");
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("default empties an existing file") << true << QString() << QByteArray();
    QTest::newRow("append keeps it")
        << true << QStringLiteral("DWStor.AppendToExisting=1") << QByteArray("old line\n");
    QTest::newRow("append without a file makes one")
        << false << QStringLiteral("DWStor.AppendToExisting=1") << QByteArray();
    QTest::newRow("append=0 empties")
        << true << QStringLiteral("DWStor.AppendToExisting=0") << QByteArray();
}

void TestTrace::appendOrTruncate()
{
    QFETCH(bool, existing);
    QFETCH(QString, more);
    QFETCH(QByteArray, before);
    // Seeds the file that open() will then either empty or extend.
    if (existing)
        writeFile(tracePath(), "old line\n");
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0", more);
    write("A", "new", 2, true);
    write("A", "newer", 2, true);
    // Append only decides what happens to the earlier content. The two new records always follow
    // each other.
    QCOMPARE(readFile(tracePath()), before + "[INFO ]new\n[INFO ]newer\n");
}

void TestTrace::openAndCloseLeaveAnEmptyFile()
{
    // Opening and closing with no record at all still empties an existing file.
    writeFile(tracePath(), "old content\n");
    open();
    DClose();
    QCOMPARE(readFile(tracePath()), QByteArray());
}

void TestTrace::missingFoldersAreMade()
{
    // None of the three nested folders exists beforehand. The write makes them.
    const QString folder = m_dir->filePath(QStringLiteral("a/b/c"));
    DOpen("", "A", storage(folder, QStringLiteral("deep.nfo")));
    write("A", "x", 2, true);
    QCOMPARE(lines(readFile(folder + QStringLiteral("/deep.nfo"))).size(), 1);
}

void TestTrace::folderThatCannotBeMade()
{
    // "plain" is a file, so the folder "plain/sub" can never be made.
    writeFile(m_dir->filePath(QStringLiteral("plain")), "a file, not a folder");
    const QString folder = m_dir->filePath(QStringLiteral("plain/sub"));
    DOpen("", "A", storage(folder, QStringLiteral("t.nfo")));
    write("A", "x", 2, true); // no error reaches the caller
    DWriteBin("A", 1, 2, 3.0, "y");
    // After the failed preparation, the output counts as prepared but has an empty path, so later
    // writes go nowhere. The blocking file and the folder are left as they were.
    auto* output = static_cast<TDWriteToFile*>(DGetDebugger()->Outputs().front().get());
    QVERIFY(output->IsPrepared());
    QCOMPARE(output->Path(), std::string()); // disabled for good
    DClose();
    QCOMPARE(readFile(m_dir->filePath(QStringLiteral("plain"))),
             QByteArray("a file, not a folder"));
    QVERIFY(!QFile::exists(folder));
}

void TestTrace::defaultFileBesideTheProgram()
{
    const QString program = QCoreApplication::applicationFilePath();
    // For a program at /opt/app/tool, the default is /opt/app/tool.nfo. completeBaseName removes
    // only the last suffix.
    const std::string expected = QFileInfo(program).path().toStdString() + "/" +
                                 QFileInfo(program).completeBaseName().toStdString() + ".nfo";
    QCOMPARE(TDWriteToFile::BuildPath("", ""), expected);
    // The folder and file are joined with "/" without trimming a trailing separator. That is why,
    // in addOutputRefusals, a folder with a final slash names a different output.
    QCOMPARE(TDWriteToFile::BuildPath("/logs/", "x.nfo"), std::string("/logs//x.nfo"));

    // The arguments are the settings, then the input and output code pages. With empty settings,
    // immediate writing is on and appending is off.
    TDWriteToFile output("", 65001, 1251);
    QCOMPARE(output.Path(), expected);
    QCOMPARE(output.InCodePage(), 65001u);
    QCOMPARE(output.OutCodePage(), 1251u);
    QVERIFY(output.IsImmediatlyWrite());
    QVERIFY(!output.AppendToExisting());
    QCOMPARE(output.Key(), std::string(":"));
    QCOMPARE(output.GetType(), std::string("DW"));
}

void TestTrace::twoChannelsOnOneOutput()
{
    const std::string settings = storage(m_dir->path(), QStringLiteral("t.nfo"));
    DOpen("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0", "A", settings);
    // The same settings string attaches a new channel to the existing output instead of creating a
    // second one. Channels keep the order in which they were added.
    QVERIFY(DAddOutput(settings, "B"));
    QVERIFY(DAddOutput(settings, "C"));
    QCOMPARE(DGetDebugger()->Outputs().size(), size_t(1));
    QCOMPARE(DGetDebugger()->Outputs().front()->Channels(),
             (std::vector<std::string>{"A", "B", "C"}));
    write("A", "from A", 2, true);
    write("B", "from B", 2, true);
    QCOMPARE(readFile(tracePath()), QByteArray("[INFO ]from A\n[INFO ]from B\n"));

    // A second file for another channel.
    QVERIFY(DAddOutput(storage(m_dir->path(), QStringLiteral("other.nfo")), "D"));
    write("D", "from D", 2, true);
    QCOMPARE(DGetDebugger()->Outputs().size(), size_t(2));
    QCOMPARE(readFile(tracePath(QStringLiteral("other.nfo"))), QByteArray("[INFO ]from D\n"));
}

void TestTrace::addOutputRefusals()
{
    const std::string settings = storage(m_dir->path(), QStringLiteral("t.nfo"));
    DOpen("", "A", settings);
    // DAddOutput returns false and changes nothing in each case here: same file with different
    // settings, a channel already attached anywhere, an unknown or wrongly cased type, or the
    // empty channel once outputs exist.
    QVERIFY(!DAddOutput(settings + "#DWStor.AppendToExisting=1", "B")); // same key, other settings
    QVERIFY(!DAddOutput(settings, "A"));                                // attached already
    QVERIFY(!DAddOutput(storage(m_dir->path(), QStringLiteral("x.nfo")), "A"));
    QVERIFY(!DAddOutput("DWStor.Type=XY", "E")); // unknown type
    QVERIFY(!DAddOutput("DWStor.Type=dw", "E")); // types are case-sensitive
    QVERIFY(!DAddOutput("", ""));                // the empty channel is taken once outputs exist
    QCOMPARE(DGetDebugger()->Outputs().size(), size_t(1));
    QCOMPARE(DGetDebugger()->Outputs().front()->Channels(), std::vector<std::string>{"A"});
    // A folder with and without a final separator names two outputs.
    QVERIFY(DAddOutput(storage(m_dir->path() + QLatin1Char('/'), QStringLiteral("t.nfo")), "F"));
    QCOMPARE(DGetDebugger()->Outputs().size(), size_t(2));
}

void TestTrace::unknownTypeInOpen()
{
    // An unknown type still opens the system, but with no output. Records on any channel, the
    // empty one included, are dropped.
    DOpen("", "A", "DWStor.Type=XY");
    QVERIFY(DIsOpened());
    QVERIFY(DGetDebugger()->Outputs().empty());
    write("A", "nowhere", 2, true);
    write("", "nowhere", 2, true);
    // With no output present, the empty channel is accepted, unlike in addOutputRefusals. It then
    // reaches this first output.
    QVERIFY(DAddOutput(storage(m_dir->path(), QStringLiteral("t.nfo")), ""));
    write("", "first output", 2, true);
    QCOMPARE(lines(readFile(tracePath())).size(), 1);
}

void TestTrace::outputObject()
{
    const QString path = tracePath(QStringLiteral("o.nfo"));
    TDWriteToFile output(
        storage(m_dir->path(), QStringLiteral("o.nfo"), QStringLiteral("DWStor.ImmediatlyWrite=0")),
        65001, 1251);
    // A duplicate channel is ignored and the first order is kept. Removing an absent channel does
    // nothing.
    output.AddChannel("x");
    output.AddChannel("y");
    output.AddChannel("x");
    QCOMPARE(output.Channels(), (std::vector<std::string>{"x", "y"}));
    output.RemoveChannel("x");
    output.RemoveChannel("absent");
    QVERIFY(!output.HasChannel("x"));
    QVERIFY(output.HasChannel("y"));

    // Even an empty batch readies the file.
    output.FlushBin();
    QCOMPARE(readFile(path), QByteArray());
    // Immediate writing is off, so both records are queued and the file stays empty until Flush,
    // which also clears the queue. The numbers 2 and 3 are levels, giving [INFO ] and [WARN ].
    output.AddRecord("f", "fn", 1, std::string("ab\0cd", 5), 2);
    output.AddRecord("f", "fn", 2, "next", 3);
    QCOMPARE(output.QueuedRecords(), size_t(2));
    QCOMPARE(readFile(path), QByteArray());
    output.Flush();
    QCOMPARE(output.QueuedRecords(), size_t(0));
    // A NUL ends the line there, line end included.
    QCOMPARE(readFile(path), QByteArray("[INFO ]ab[WARN ]next\n"));
    output.Control(1);

    // A prototype hands its default code pages to what it creates.
    TDWriteToFile prototype;
    // SetDefaultCodePages takes the input page, then the output page. Create builds a new output
    // of the same type: its own settings override the input page to 1251, the output page 20866
    // comes from the prototype, and Settings keeps the string as given.
    prototype.SetDefaultCodePages(866, 20866);
    const auto made = prototype.Create("DWStor.InCodePage=1251");
    const auto* file = static_cast<const TDWriteToFile*>(made.get());
    QCOMPARE(file->GetType(), std::string("DW"));
    QCOMPARE(file->InCodePage(), 1251u);
    QCOMPARE(file->OutCodePage(), 20866u);
    QCOMPARE(file->Settings(), std::string("DWStor.InCodePage=1251"));
}

void TestTrace::unlockedFormsUnderAHeldLock()
{
    // Code that holds the trace lock already uses the unlocked forms; the
    // lock is recursive, so the locked forms work there as well.
    CMutexLocker lock(DTraceLock());
    DOpenUnlocked("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0", "A",
                  storage(m_dir->path(), QStringLiteral("t.nfo")));
    QVERIFY(DIsOpenedUnlocked());
    DPushEnableUnlocked(true);
    DWriteUnlocked("A", 2, "f", "fn", 1, "unlocked", false);
    DWriteNestedUnlocked("A", 2, "f", "fn", 1, "nested", 0);
    // The nested write indents to 2 after writing. With Tabs=0 that depth does not show in "locked
    // inside".
    QCOMPARE(DGetIndentUnlocked(), 2);
    DWrite("A", 2, "f", "fn", 1, "locked inside", false);
    // An empty binary text still produces a 32-byte block. That block follows the three text
    // lines.
    DWriteBinUnlocked("A", 1, 2, 0.0, "");
    DPopEnableUnlocked();
    QVERIFY(!DIsEnabledUnlocked());
    DCloseUnlocked();
    QVERIFY(!DIsOpenedUnlocked());
    const QByteArray lines("[INFO ]unlocked\n[INFO ]nested\n[INFO ]locked inside\n");
    QCOMPARE(readFile(tracePath()).left(lines.size()), lines);
    QCOMPARE(readFile(tracePath()).size(), lines.size() + 32); // and the binary block
}

// Four threads write 200 records each with a 300-character payload. Every line must match the
// whole pattern, so a torn or merged record fails. Each writer must keep one thread number, and
// its record numbers must arrive as 0, 1, 2 and so on, in order.
void TestTrace::concurrentWritersDoNotInterleave()
{
    open();
    const int threads = 4;
    const int records = 200;
    const std::string payload(300, 'p');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &payload] {
            DPushEnable(true);
            for (int i = 0; i < records; ++i) {
                CFmtArgs args;
                args << t << i << payload;
                DWrite("A", 2, __FILE__, __func__, __LINE__, "writer %d record %d %s", args, false);
            }
            // Releases the worker's context before the thread ends.
            DReleaseThread();
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    const QRegularExpression line(
        QStringLiteral(R"(^\[INFO \]\[(\d{5})\]:\[%1\] writer (\d) record (\d+) p{300}$)")
            .arg(timePattern));
    QMap<QString, QString> threadOfWriter;
    QMap<QString, int> nextRecord;
    const QList<QByteArray> got = lines(readFile(tracePath()));
    QCOMPARE(got.size(), threads * records);
    for (const QByteArray& text : got) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(text));
        QVERIFY2(m.hasMatch(), text.constData());
        const QString writer = m.captured(2);
        // Each writer has one thread number and its records arrive in order.
        if (!threadOfWriter.contains(writer))
            threadOfWriter[writer] = m.captured(1);
        QCOMPARE(m.captured(1), threadOfWriter[writer]);
        // QMap::operator[] inserts 0 for a writer not seen yet, so the first record expected is 0.
        QCOMPARE(m.captured(3).toInt(), nextRecord[writer]++);
    }
    QCOMPARE(threadOfWriter.size(), threads);
}

void TestTrace::rawTrace()
{
    const QString saved = QDir::currentPath();
    // DRawTrace writes dbg_trace.nfo in the current folder, so the current folder is pointed at
    // the temporary one and restored afterwards.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    writeFile(QStringLiteral("dbg_trace.nfo"), "left from an earlier run\n");
    DRawTrace("first"); // no debug system needed
    CFmtArgs args;
    args << 2;
    DRawTrace("line %d", args);
    DRawTraceUnlocked("third");
    // The seeded line is gone, and the three calls, including the formatted one, appear in order.
    QCOMPARE(readFile(QStringLiteral("dbg_trace.nfo")), QByteArray("first\nline 2\nthird\n"));
    QDir::setCurrent(saved);
}

// count limits how many calls are kept, start is the 1-based call where keeping begins, and kept
// values are joined with "; ". For example, count 2 and start 2 keep calls 2 and 3, giving "20;
// 30". Count 5 and start 3 keep only the calls that happen, 3 and 4. Count 0 keeps nothing.
void TestTrace::accumulator_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("text");

    QTest::newRow("window inside") << 2 << 2 << QStringLiteral("20; 30");
    QTest::newRow("from the first") << 2 << 1 << QStringLiteral("10; 20");
    QTest::newRow("start 0 never starts the text") << 2 << 0 << QStringLiteral("; 10");
    QTest::newRow("window beyond the calls") << 5 << 3 << QStringLiteral("30; 40");
    QTest::newRow("count 0") << 0 << 1 << QString();
}

void TestTrace::accumulator()
{
    QFETCH(int, count);
    QFETCH(int, start);
    QFETCH(QString, text);
    open();
    const auto accumulate = [](int value) {
        CFmtArgs args;
        args << value;
        DAccumulate(args);
    };
    // Before DSetAccumulator, values are ignored.
    accumulate(1); // before any DSetAccumulator: nothing
    QCOMPARE(DGetAccumulated(), std::string());

    DSetAccumulator("%d", count, start);
    QCOMPARE(DGetAccumulatorFormat(), std::string("%d"));
    for (int value : {10, 20, 30, 40})
        accumulate(value);
    QCOMPARE(QString::fromStdString(DGetAccumulated()), text);

    // A new setting clears the text and restarts counting, so with count 1 only 7 is kept.
    DSetAccumulator("<%d>", 1, 1); // restarts text and counter
    QCOMPARE(DGetAccumulated(), std::string());
    accumulate(7);
    accumulate(8);
    QCOMPARE(DGetAccumulated(), std::string("<7>"));
}

namespace {
// data must point to an int. The value is read each time the text is requested.
std::string providerText(void* data)
{
    return "provided " + std::to_string(*static_cast<int*>(data));
}
} // namespace

void TestTrace::textProvider()
{
    open();
    int value = 5;
    // A null data pointer leaves no provider, even with a function given. The text is then empty
    // and the data null.
    DSetTextProvider(nullptr, providerText);
    QVERIFY(!DHasTextProvider());
    QCOMPARE(DGetProviderText(), std::string());
    QCOMPARE(DGetTextProviderData(), static_cast<void*>(nullptr));

    DSetTextProvider(&value, providerText);
    QVERIFY(DHasTextProvider());
    QCOMPARE(DGetTextProviderData(), static_cast<void*>(&value));
    // The provider runs when the text is requested, so the later value 6 appears.
    value = 6;
    QCOMPARE(DGetProviderText(), std::string("provided 6"));

    DSetTextProvider(nullptr, providerText); // replaces: leaves none
    QVERIFY(!DHasTextProvider());
    DSetTextProvider(&value, providerText);
    DClearTextProvider();
    QVERIFY(!DHasTextProvider());
}

void TestTrace::namesAndTexts()
{
    // No debug system needed.
    QCOMPARE(DMakeThreadName("Main"), std::string("Main_00001"));
    std::string workerName;
    onThread([&workerName] { workerName = DMakeThreadName("Worker"); });
    QVERIFY(QRegularExpression(QStringLiteral(R"(^Worker_\d{5}$)"))
                .match(QString::fromStdString(workerName))
                .hasMatch());
    QVERIFY(workerName != "Worker_00001");

    // A true flag returns the label and a false one prefixes "Not ". An empty label gives <T> or
    // <F> instead.
    QCOMPARE(DBoolText(true, "Ready"), std::string("Ready"));
    QCOMPARE(DBoolText(false, "Ready"), std::string("Not Ready"));
    QCOMPARE(DBoolText(true, ""), std::string("<T>"));
    QCOMPARE(DBoolText(false, ""), std::string("<F>"));
}

void TestTrace::clocks()
{
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::int64_t ms = DTimeMilliseconds();
    const std::int64_t us = DTimeMicroseconds();
    const std::int64_t ns = DTimeNanoseconds();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The three clocks count from the same epoch as Qt's wall clock, and each finer value, scaled
    // down, falls between ms and after.
    QVERIFY(ms >= before && ms <= after);
    QVERIFY(us / 1000 >= ms && us / 1000 <= after);
    QVERIFY(ns / 1000000 >= ms && ns / 1000000 <= after);
    // Nanoseconds come in 100 ns steps, matching DSecondsToTicks: 3 seconds is 3 × 10,000,000 =
    // 30000000 ticks of 100 ns.
    QCOMPARE(ns % 100, std::int64_t(0));
    QCOMPARE(DSecondsToTicks(3), std::int64_t(30000000));

    open();
    TDThreadContext* context = DGetDebugger()->ThreadContext();
    // No record has been written yet. The value still stays within the time elapsed since before,
    // so its reference point lies after that instant.
    QVERIFY(context->MillisecondsSincePrevious() >= 0);
    QVERIFY(context->MillisecondsSincePrevious() <= QDateTime::currentMSecsSinceEpoch() - before);
}

void TestTrace::assignColumn()
{
    open("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0");
    // On the owner thread, DAssignColumn adds no column.
    DAssignColumn("owner", 4, true); // nothing for the owner thread
    QCOMPARE(DGetDebugger()->columns.size(), size_t(0));

    // On a worker, a new name takes the previous new column plus its step: "left" gets 0 + 2,
    // "right" gets 2 + 4 = 6. The map stores the pair (column, step). A known name returns to its
    // column and ignores the new step, and a disabled call changes nothing. The columns show as
    // leading spaces even with Tabs=0, and the map outlives the worker's released context.
    onThread([] {
        DPushEnable(true);
        DAssignColumn("left", 2, true); // new: base 0 + 2
        write("A", "left");
        DAssignColumn("right", 4, true); // new: base 2 + 4
        write("A", "right");
        DAssignColumn("left", 9, true); // known: its column, the step is not used
        write("A", "left again");
        DAssignColumn("elsewhere", 1, false); // disabled: unchanged
        write("A", "still left");
        DReleaseThread();
    });
    QCOMPARE(readFile(tracePath()),
             QByteArray("[INFO ]  left\n[INFO ]      right\n[INFO ]  left again\n"
                        "[INFO ]  still left\n"));
    QCOMPARE(DGetDebugger()->columns.at("left"),
             std::make_pair(std::uint32_t(2), std::uint32_t(2)));
    QCOMPARE(DGetDebugger()->columns.at("right"),
             std::make_pair(std::uint32_t(6), std::uint32_t(4)));
    QCOMPARE(DGetDebugger()->columns.count("elsewhere"), size_t(0));
}

void TestTrace::openGuardAndBaseIndent()
{
    {
        // A guard opens the system only if it is closed, and on destruction closes it only if it
        // did the opening.
        TDOpenGuard guard("DWRec.ThreadInfo=0#DWRec.TimeInfo=0#DWRec.Tabs=0", "A",
                          storage(m_dir->path(), QStringLiteral("t.nfo")));
        QVERIFY(guard.Opened());
        QVERIFY(DIsOpened());
        {
            // The system is already open here, so this guard reports not opened and leaves it open
            // when it ends.
            TDOpenGuard nested("", "B", "");
            QVERIFY(!nested.Opened());
        }
        QVERIFY(DIsOpened()); // only the guard that opened closes
        // Three spaces of base indentation apply while this object lives, even with Tabs=0.
        TDBaseIndent indent(3);
        write("A", "indented", 2, true);
    }
    QVERIFY(!DIsOpened());
    QCOMPARE(readFile(tracePath()), QByteArray("[INFO ]   indented\n"));

    {
        // This guard opened a session that was then closed and replaced. Its end leaves the new
        // session open, and cleanup closes it.
        TDOpenGuard guard("", "A", storage(m_dir->path(), QStringLiteral("t.nfo")));
        DClose(); // closed by someone else: the guard's end leaves it alone
        open();
    }
    QVERIFY(DIsOpened());
}

// Runs every private slot in declaration order under a QCoreApplication.
// defaultFileBesideTheProgram needs that application object for applicationFilePath.
QTEST_GUILESS_MAIN(TestTrace)
#include "test_trace.moc"
