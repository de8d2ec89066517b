/*
 * Unit tests for the trace settings parser, the numeric value readers, the local standard UTC
 * offset and the time-of-day text. `readSettings` runs one settings string through both the record
 * parser on a fresh `TDebugger` and the storage parsers. It flattens the results into name/value
 * words, and `settingsStrings` checks only the words each row names. Tests that depend on the time
 * zone set `TZ` through `TimeZoneScope`, so the previous zone comes back when each test body ends.
 */
#include "util/tdebugger.h"
#include "util/tdthreadcontext.h"
#include "util/tdwriteoutputobject.h"
#include "util/tracesettings.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

// Sets the time zone for one scope.
class TimeZoneScope
{
public:
    // Copies the current `TZ` into a string before changing it, because a later `setenv` may reuse
    // the memory `getenv` returned. `tzset` makes the C library reread the zone at once.
    explicit TimeZoneScope(const char* zone)
    {
        const char* saved = std::getenv("TZ");
        m_hadZone = saved != nullptr;
        if (m_hadZone)
            m_saved = saved;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the exact earlier state: an unset `TZ` is unset again rather than set to an empty
    // string, since the two can select different zones.
    ~TimeZoneScope()
    {
        if (m_hadZone)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Separates "`TZ` was unset" from "`TZ` was empty", which `m_saved` alone cannot express.
    bool m_hadZone = false;
    std::string m_saved;
};

// The zone of the settings table: standard offset UTC+5, so that "local"
// differs from every shift the table writes.
const char tableZone[] = "QVT-5";

// Everything the settings strings control, as "name=value" words.
std::map<QString, QString> readSettings(const std::string& settings)
{
    // Keys are the names used in the expected column of `settingsStrings_data`; record settings
    // use their field names, storage settings use lowercase names.
    std::map<QString, QString> values;
    // A fresh debugger per call, so no record setting from an earlier row can leak into this one.
    TDebugger debugger;
    debugger.ParseRecordSettings(settings);
    const TDRecordSettings& r = debugger.RecordSettings();
    const auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    values[QStringLiteral("Tabs")] = flag(r.Tabs);
    values[QStringLiteral("ThreadInfo")] = flag(r.ThreadInfo);
    values[QStringLiteral("TimeInfo")] = flag(r.TimeInfo);
    // Prints "local" whenever the parsed shift equals the zone's standard offset. Under
    // `tableZone` that offset is 5, so rows expecting "local" pass only if the parser fell back to
    // the local offset.
    values[QStringLiteral("UtcShift")] = r.UtcShift == LocalStandardUtcShift()
                                             ? QStringLiteral("local")
                                             : QString::number(r.UtcShift);
    values[QStringLiteral("Interval")] = flag(r.Interval);
    values[QStringLiteral("UseDictionary")] = flag(r.UseDictionary);
    values[QStringLiteral("InCodePage")] = QString::number(r.InCodePage);
    values[QStringLiteral("OutCodePage")] = QString::number(r.OutCodePage);

    // Sentinel values that `ParseStorageSettings` leaves untouched when a key is absent. The empty
    // row expects path=(unset), append=0 and immediate=1, which are exactly these starting values.
    std::string path = "(unset)";
    std::string file = "(unset)";
    bool append = false;
    bool immediate = true;
    unsigned in = 0;
    unsigned out = 0;
    ParseStorageSettings(settings, path, file, append, immediate, in, out);
    values[QStringLiteral("type")] = QString::fromStdString(ParseStorageType(settings));
    values[QStringLiteral("key")] = QString::fromStdString(TDWriteOutputObject::MakeKey(settings));
    values[QStringLiteral("path")] = QString::fromStdString(path);
    values[QStringLiteral("file")] = QString::fromStdString(file);
    values[QStringLiteral("append")] = flag(append);
    values[QStringLiteral("immediate")] = flag(immediate);
    values[QStringLiteral("in")] = QString::number(in);
    values[QStringLiteral("out")] = QString::number(out);
    return values;
}

} // namespace

// Data-driven Qt test: each `_data` slot builds a row table and its partner slot runs once per
// row, with the columns fetched by `QFETCH`.
class TestTraceSettings : public QObject
{
    Q_OBJECT

private slots:
    void settingsStrings_data();
    void settingsStrings();
    void valueReaders_data();
    void valueReaders();
    void localStandardShift_data();
    void localStandardShift();
    void timeOfDay_data();
    void timeOfDay();
};

void TestTraceSettings::settingsStrings_data()
{
    QTest::addColumn<QString>("settings");
    // The values the row checks, "name=value" separated by blanks; every
    // other value is left unchecked.
    QTest::addColumn<QString>("expected");

    // Pins every default: no settings text at all gives these record values, storage type DW and
    // the key ":" built from an empty path and file.
    QTest::newRow("empty: every default")
        << QString()
        << QStringLiteral("Tabs=1 ThreadInfo=1 TimeInfo=1 UtcShift=local Interval=0 "
                          "UseDictionary=1 InCodePage=65001 OutCodePage=1251 type=DW key=: "
                          "path=(unset) file=(unset) append=0 immediate=1 in=0 out=0");
    QTest::newRow("bool 0 is false") << QStringLiteral("DWRec.Tabs=0") << QStringLiteral("Tabs=0");
    // Only the exact text "0" is false; any other value, even "false", turns the flag on.
    QTest::newRow("bool 'false' is true")
        << QStringLiteral("DWRec.Tabs=false") << QStringLiteral("Tabs=1");
    QTest::newRow("bool empty value is true")
        << QStringLiteral("DWRec.Tabs=") << QStringLiteral("Tabs=1");
    QTest::newRow("bool without '=' is true")
        << QStringLiteral("DWRec.Tabs") << QStringLiteral("Tabs=1");
    // Items are split at '#', and blanks around names and values are dropped. Tabs=1 confirms
    // untouched flags keep their default.
    QTest::newRow("blanks trimmed") << QStringLiteral(" DWRec.Interval = 1 #DWRec.TimeInfo=0")
                                    << QStringLiteral("Interval=1 TimeInfo=0 Tabs=1");
    QTest::newRow("keys are case-sensitive")
        << QStringLiteral("dwrec.interval=1") << QStringLiteral("Interval=0");
    QTest::newRow("empty items and unknown keys ignored")
        << QStringLiteral("##DWRec.ThreadInfo=0#Other=1#")
        << QStringLiteral("ThreadInfo=0 TimeInfo=1");
    QTest::newRow("last item of a key wins")
        << QStringLiteral("DWRec.UseDictionary=0#DWRec.UseDictionary=1")
        << QStringLiteral("UseDictionary=1");
    QTest::newRow("shift 3") << QStringLiteral("DWRec.UtcShift=3") << QStringLiteral("UtcShift=3");
    QTest::newRow("shift -2") << QStringLiteral("DWRec.UtcShift=-2")
                              << QStringLiteral("UtcShift=-2");
    // An unreadable shift or one outside 32 bits reads as 0, and 0 falls back to the local
    // standard offset.
    QTest::newRow("shift unreadable")
        << QStringLiteral("DWRec.UtcShift=abc") << QStringLiteral("UtcShift=local");
    QTest::newRow("shift 0 means local")
        << QStringLiteral("DWRec.UtcShift=0") << QStringLiteral("UtcShift=local");
    QTest::newRow("shift overflow")
        << QStringLiteral("DWRec.UtcShift=99999999999") << QStringLiteral("UtcShift=local");
    // The unsigned reader turns -1 into 0 (see `valueReaders`), and a 0 code page keeps the
    // default 65001.
    QTest::newRow("in code page -1")
        << QStringLiteral("DWRec.InCodePage=-1") << QStringLiteral("InCodePage=65001");
    QTest::newRow("in code page overflow")
        << QStringLiteral("DWRec.InCodePage=4294967295") << QStringLiteral("InCodePage=65001");
    // "in=0" shows that the record's code page does not feed the storage code page.
    QTest::newRow("out code page 866")
        << QStringLiteral("DWRec.OutCodePage=866") << QStringLiteral("OutCodePage=866 in=0");
    QTest::newRow("last file wins") << QStringLiteral("DWStor.File=a.nfo#DWStor.File=b.nfo")
                                    << QStringLiteral("file=b.nfo key=:b.nfo");
    // Unlike File and Path, where the last item wins, the storage type takes the first Type item,
    // even when that value is not a known type.
    QTest::newRow("first type wins")
        << QStringLiteral("DWStor.Type=DW#DWStor.Type=XY") << QStringLiteral("type=DW");
    QTest::newRow("first type wins, unknown")
        << QStringLiteral("DWStor.Type=XY#DWStor.Type=DW") << QStringLiteral("type=XY");
    QTest::newRow("type without value is empty")
        << QStringLiteral("DWStor.Type") << QStringLiteral("type=");
    // The key is the path and file joined by ':', so a missing file leaves a trailing colon.
    QTest::newRow("key from the path") << QStringLiteral("DWStor.Path=/logs")
                                       << QStringLiteral("key=/logs: path=/logs file=(unset)");
    QTest::newRow("key from path and file, any order")
        << QStringLiteral("DWStor.File=x.nfo#DWStor.Path=/t") << QStringLiteral("key=/t:x.nfo");
    // Only the first '=' separates name from value.
    QTest::newRow("value keeps later '='")
        << QStringLiteral("DWStor.Path=/a=b") << QStringLiteral("path=/a=b key=/a=b:");
    QTest::newRow("storage flags and code pages")
        << QStringLiteral("DWStor.AppendToExisting=1#DWStor.ImmediatlyWrite=0#"
                          "DWStor.InCodePage=1251#DWStor.OutCodePage=65001")
        << QStringLiteral("append=1 immediate=0 in=1251 out=65001 key=:");
    QTest::newRow("record and storage keys do not mix")
        << QStringLiteral("DWRec.InCodePage=866#DWStor.OutCodePage=20866")
        << QStringLiteral("InCodePage=866 OutCodePage=1251 in=0 out=20866");
}

void TestTraceSettings::settingsStrings()
{
    QFETCH(QString, settings);
    QFETCH(QString, expected);

    TimeZoneScope zone(tableZone);
    // Guards the zone switch itself: if `TZ` did not take effect, the "local" checks above would
    // compare against the wrong offset.
    QCOMPARE(LocalStandardUtcShift(), 5);
    const std::map<QString, QString> values = readSettings(settings.toStdString());
    // Each word is split at its first '=', so values that contain ':' or '=' are still compared
    // whole. Rebuilding name=value makes a failure print both full words.
    for (const QString& word : expected.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = word.indexOf(QLatin1Char('='));
        const QString name = word.left(eq);
        const auto found = values.find(name);
        // A misspelled name in the expected column fails the row instead of being skipped.
        QVERIFY2(found != values.end(), qPrintable(name));
        QCOMPARE(name + QLatin1Char('=') + found->second, word);
    }
}

void TestTraceSettings::valueReaders_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("result");

    QTest::newRow("bool 0") << QStringLiteral("bool") << QByteArray("0") << qint64(0);
    // "00" and "no" are true: the bool reader compares against "0" exactly and does not parse a
    // number.
    QTest::newRow("bool 00") << QStringLiteral("bool") << QByteArray("00") << qint64(1);
    QTest::newRow("bool no") << QStringLiteral("bool") << QByteArray("no") << qint64(1);
    QTest::newRow("bool empty") << QStringLiteral("bool") << QByteArray() << qint64(1);
    QTest::newRow("int digits then text")
        << QStringLiteral("int") << QByteArray(" 42abc") << qint64(42);
    QTest::newRow("int signs") << QStringLiteral("int") << QByteArray("-7") << qint64(-7);
    QTest::newRow("int plus") << QStringLiteral("int") << QByteArray("+5") << qint64(5);
    QTest::newRow("int no digits") << QStringLiteral("int") << QByteArray("x1") << qint64(0);
    // The int reader rejects both 32-bit limits as overflow and returns 0. 2147483646 is the
    // largest value it passes through.
    QTest::newRow("int largest is overflow")
        << QStringLiteral("int") << QByteArray("2147483647") << qint64(0);
    QTest::newRow("int smallest is overflow")
        << QStringLiteral("int") << QByteArray("-2147483648") << qint64(0);
    QTest::newRow("int just inside")
        << QStringLiteral("int") << QByteArray("2147483646") << qint64(2147483646);
    QTest::newRow("int beyond 32 bits")
        << QStringLiteral("int") << QByteArray("99999999999") << qint64(0);
    QTest::newRow("int below 32 bits")
        << QStringLiteral("int") << QByteArray("-99999999999") << qint64(0);
    QTest::newRow("unsigned plain")
        << QStringLiteral("unsigned") << QByteArray("866") << qint64(866);
    QTest::newRow("unsigned blanks and text")
        << QStringLiteral("unsigned") << QByteArray("  12x") << qint64(12);
    QTest::newRow("unsigned minus one")
        << QStringLiteral("unsigned") << QByteArray("-1") << qint64(0);
    // A negative value wraps modulo 2^32: -5 becomes 4294967296 - 5 = 4294967291. The table
    // expects 0 for -1, which is the same result as 4294967295 being rejected as overflow.
    QTest::newRow("unsigned minus five wraps")
        << QStringLiteral("unsigned") << QByteArray("-5") << qint64(4294967291LL);
    QTest::newRow("unsigned largest is overflow")
        << QStringLiteral("unsigned") << QByteArray("4294967295") << qint64(0);
    QTest::newRow("unsigned beyond 32 bits")
        << QStringLiteral("unsigned") << QByteArray("4294967296") << qint64(0);
    QTest::newRow("unsigned no digits")
        << QStringLiteral("unsigned") << QByteArray("abc") << qint64(0);
}

void TestTraceSettings::valueReaders()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, value);
    QFETCH(qint64, result);

    // Converts the bytes to `std::string` before dispatch; an empty `QByteArray` gives an empty
    // string.
    const std::string text = value.toStdString();
    // Any reader name other than "bool" or "int" runs the unsigned reader.
    if (reader == QLatin1String("bool"))
        QCOMPARE(qint64(ParseBoolSetting(text)), result);
    else if (reader == QLatin1String("int"))
        QCOMPARE(qint64(ParseIntSetting(text)), result);
    else
        QCOMPARE(qint64(ParseUnsignedSetting(text)), result);
}

void TestTraceSettings::localStandardShift_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("shift");

    QTest::newRow("UTC") << QByteArray("UTC0") << 0;
    QTest::newRow("UTC+3") << QByteArray("MSK-3") << 3;
    // Both hemispheres, so that one of them is in daylight saving time
    // whenever the test runs: the standard offset must not move.
    QTest::newRow("UTC-5 with northern summer time") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << -5;
    QTest::newRow("UTC+10 with southern summer time")
        << QByteArray("AEST-10AEDT,M10.1.0,M4.1.0/3") << 10;
    // Half-hour zones check rounding: +5:30 gives 5, and -3:30 gives -3, not -4.
    QTest::newRow("UTC+5:30 truncates") << QByteArray("IST-5:30") << 5;
    QTest::newRow("UTC-3:30 truncates toward zero") << QByteArray("NST3:30") << -3;
}

void TestTraceSettings::localStandardShift()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, shift);
    TimeZoneScope scope(zone.constData());
    QCOMPARE(LocalStandardUtcShift(), shift);
}

void TestTraceSettings::timeOfDay_data()
{
    QTest::addColumn<qint64>("utcSeconds");
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<int>("shift");
    QTest::addColumn<QString>("text");

    // 2024-05-17 23:30:00 UTC
    const qint64 lateEvening = 1715988600;
    QTest::newRow("shift past midnight")
        << lateEvening << 123 << 3 << QStringLiteral("02:30:00.000123");
    // 65 seconds and 999999 microseconds check that seconds and the six-digit fraction are carried
    // without rounding up.
    QTest::newRow("no shift") << lateEvening + 65 << 999999 << 0
                              << QStringLiteral("23:31:05.999999");
    QTest::newRow("negative shift") << lateEvening << 0 << -5 << QStringLiteral("18:30:00.000000");
    QTest::newRow("early morning, negative shift")
        << lateEvening + 3 * 3600 << 0 << -5 << QStringLiteral("21:30:00.000000");
}

void TestTraceSettings::timeOfDay()
{
    QFETCH(qint64, utcSeconds);
    QFETCH(int, microseconds);
    QFETCH(int, shift);
    QFETCH(QString, text);

    // Builds a count of 100-ns ticks since the Unix epoch: 10,000,000 per second and 10 per
    // microsecond. The extra 7 ticks are below one microsecond and must not appear in the text;
    // for example, 123 µs gives ".000123".
    const std::int64_t ticks = utcSeconds * 10000000 + std::int64_t(microseconds) * 10 + 7;
    QCOMPARE(QString::fromStdString(TDTimeTextAt(ticks, shift)), text);
}

// Runs the tests without creating a GUI application. The moc include supplies the meta-object code
// that `Q_OBJECT` needs in a source file.
QTEST_GUILESS_MAIN(TestTraceSettings)
#include "test_tracesettings.moc"
