// Writes the fuzz targets' seed corpora and the protocol's dictionary from
// the documents that the scriptable station and the simulator send:
//
//   fuzz-seeds DIR    (DIR/corpus/<target>/<seed>, DIR/protocol.dict)
//
// The written files are kept in the repository (fuzz/); run this again when
// the documents change. Every answer goes under the poll stamp of
// fuzz_processsocketdata's fixed clock.

#include "tests/support/stationpeer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace {

const QString stamp = QStringLiteral("20140305_090703250");

// The polled functions in the console's sending order.
const int polledFunctions[] = {1,  3,  5,  7,  9,  11, 15, 17, 19, 21,
                               23, 25, 27, 29, 31, 33, 35, 37, 46, 48};

// The stamp of the poll that an alarm starts: one millisecond later.
const QString nextStamp = QStringLiteral("20140305_090703251");

QString pollId(int fn, const QString& pollStamp = stamp)
{
    return QStringLiteral("poll%1_%2").arg(fn).arg(pollStamp);
}

QString answer(int fn, const PeerAnswer& a, const QString& pollStamp = stamp)
{
    return StationPeer::answerDocument(fn + 1, pollId(fn, pollStamp), a);
}

// The plausible answers of a healthy station to one whole poll.
QString pollAnswers(const QString& pollStamp = stamp)
{
    QString text;
    quint32 seed = 7919;
    for (int fn : polledFunctions)
        text += answer(fn, StationPeer::plausibleAnswer(fn, seed += 104729), pollStamp);
    return text;
}

PeerAnswer cameras(int failing)
{
    PeerAnswer a;
    a.alarm = 0;
    const QStringList& names = StationPeer::cameraNames();
    for (int i = 1; i <= names.size(); ++i) {
        PeerItem item;
        item.name = names.at(i - 1);
        item.value = i == failing ? QStringLiteral("2") : QStringLiteral("0");
        a.items.append(item);
    }
    return a;
}

PeerAnswer volumes(bool failing)
{
    PeerAnswer a;
    a.alarm = 0;
    int i = 0;
    for (const char* volume : {"C:", "D:", "E:"}) {
        PeerItem item;
        item.name = QLatin1String(volume);
        item.value = failing && i == 2 ? QStringLiteral("3") : QStringLiteral("0");
        a.items.append(item);
        ++i;
    }
    return a;
}

PeerItem historyEntry(const QString& text, const QString& date, const QString& time,
                      const QString& eventTime)
{
    PeerItem item;
    item.name = text;
    item.date = date;
    item.time = time;
    item.eventDate = date;
    item.eventTime = eventTime;
    return item;
}

QString history()
{
    PeerAnswer a;
    a.history = true;
    a.items = {historyEntry(QString::fromUtf8("Камера 3: нет сигнала"),
                            QStringLiteral("05:03:2014"), QStringLiteral("08:59:01"),
                            QStringLiteral("08:59:01.125")),
               historyEntry(QStringLiteral("Disk E: \"Archive\" & <backup> failed"),
                            QStringLiteral("04:03:2014"), QStringLiteral("23:10:00"),
                            QStringLiteral("23:10:00.000")),
               historyEntry(QStringLiteral("Configuration of computers changed"),
                            QStringLiteral("05:03:2014"), QStringLiteral("09:00:00"),
                            QStringLiteral("09:00:00.500"))};
    return answer(23, a);
}

QString element(const char* tag, const QString& text)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), text);
}

QString loginAnswer(int result)
{
    return StationPeer::answerDocument(40, QStringLiteral("authorize"),
                                       PeerAnswer::value(QString::number(result)));
}

QString defaultsAnswer()
{
    PeerAnswer a;
    for (const char* v :
         {"90", "75", "1000", "55", "500", "55", "2147483648", "30", "60000", "60000"}) {
        PeerItem item;
        item.value = QLatin1String(v);
        a.items.append(item);
    }
    return StationPeer::answerDocument(45, QStringLiteral("defaults"), a);
}

QByteArray header(std::initializer_list<int> bytes)
{
    QByteArray h;
    for (int b : bytes)
        h.append(char(b));
    return h;
}

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz-seeds: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray utf16(const QString& text)
{
    return StationPeer::encode(text);
}

// One dictionary line: printable ASCII as it is, everything else escaped.
QString dictionaryEntry(const QByteArray& bytes)
{
    QString line = QStringLiteral("\"");
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (u == '"' || u == '\\')
            line += QStringLiteral("\\") + QLatin1Char(c);
        else if (u >= 0x20 && u < 0x7f)
            line += QLatin1Char(c);
        else
            line += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return line + QLatin1Char('"');
}

QByteArray dictionary()
{
    QStringList words;
    for (const char* tag :
         {"tb", "fn", "id", "reqdate", "reqtime", "lmax", "lmin", "lparam", "alarm", "history",
          "name", "desc", "date", "time", "ocv", "ocp", "eventdate", "eventtime", "item"}) {
        const QString t = QLatin1String(tag);
        words << QLatin1Char('<') + t + QLatin1Char('>')
              << QStringLiteral("</") + t + QLatin1Char('>')
              << QLatin1Char('<') + t + QStringLiteral("/>");
    }
    words << QStringLiteral("&amp;") << QStringLiteral("&lt;") << QStringLiteral("&gt;")
          << QStringLiteral("&quot;") << QStringLiteral("&apos;") << QStringLiteral("&#")
          << QStringLiteral("&#x") << QStringLiteral("<!--") << QStringLiteral("-->")
          << QStringLiteral("<![CDATA[") << QStringLiteral("]]>") << QStringLiteral("<?")
          << QStringLiteral("?>") << QStringLiteral("<!DOCTYPE") << QStringLiteral("<!ENTITY")
          << QStringLiteral("poll") << QLatin1Char('_') + stamp << QLatin1Char('_') + nextStamp
          << QStringLiteral("authorize") << QStringLiteral("defaults")
          << QStringLiteral("keepalive") << QStringLiteral("Configuration of computers")
          << QString::fromUtf8("Изменена конфигурация компьютеров") << QStringLiteral("05:03:2014")
          << QStringLiteral("09:07:03") << QStringLiteral("09:07:03.250")
          << QStringLiteral("2147483648") << QStringLiteral("-1");
    QString text = QStringLiteral(
        "# The station protocol's tags and texts, as UTF-8 (for the targets' UTF-8\n"
        "# inputs) and as UTF-16LE (what a station sends). Written by fuzz-seeds.\n");
    int n = 0;
    for (const QString& w : qAsConst(words)) {
        text += QStringLiteral("w%1=%2\n").arg(++n).arg(dictionaryEntry(w.toUtf8()));
        text += QStringLiteral("w%1=%2\n").arg(++n).arg(dictionaryEntry(utf16(w)));
    }
    text += QStringLiteral("nul=\"\\x00\\x00\"\n");
    return text.toUtf8();
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString corpus = dir + QStringLiteral("/corpus/");
    bool ok = write(dir + QStringLiteral("/protocol.dict"), dictionary());

    const QString zeroUnit(QChar(0));
    const QString garbage = QStringLiteral("<tb><fn>4</fn><id>poll3_x</id><lparam>1</lparm></tb>");

    // The stream cutter: options, read seed, stream.
    const QString cutter = corpus + QStringLiteral("fuzz_streamcutter/");
    ok &= write(cutter + QStringLiteral("poll-in-small-reads"),
                header({5, 1, 0}) + utf16(pollAnswers().left(1200)));
    ok &= write(cutter + QStringLiteral("byte-by-byte"),
                header({1, 0, 0}) + utf16(loginAnswer(0) + zeroUnit + defaultsAnswer()));
    ok &= write(cutter + QStringLiteral("broken-then-whole"),
                header({0, 0, 0}) +
                    utf16(QStringLiteral("<tb><fn>4</fn><lpar") +
                          QStringLiteral("<tb><fn>4</fn><lpar") + garbage + zeroUnit + zeroUnit +
                          answer(5, PeerAnswer::value(QStringLiteral("52")))) +
                    QByteArray(1, 'x'));
    ok &= write(cutter + QStringLiteral("endless-in-a-small-buffer"),
                header({0x08 | 0x20 | 4, 7, 0}) +
                    utf16(QStringLiteral("<tb><fn>4</fn><name>") + QString(200, QLatin1Char('x')) +
                          answer(3, PeerAnswer::value(QStringLiteral("12")))));

    // Whole answers through ProcessSocketData: station options, run options,
    // read seed, stream.
    const QString answers = corpus + QStringLiteral("fuzz_processsocketdata/");
    // Monitored, full poll on alarm, a poll runs, stored thresholds, UTF-8;
    // the GUI thread's work runs after every document.
    const int polling = 0x01 | 0x02 | 0x08 | 0x40;
    ok &=
        write(answers + QStringLiteral("login-and-poll"),
              header({polling | 0x80, 0x08 | 6, 0, 0}) + (loginAnswer(0) + pollAnswers()).toUtf8());
    // Without the full poll on alarm, so that every answer is taken in.
    ok &= write(answers + QStringLiteral("incidents"),
                header({(polling & ~0x02) | 0x80, 0x08 | 0x10, 0, 0}) +
                    (answer(5, PeerAnswer::value(QStringLiteral("88"), 1)) +
                     answer(17, cameras(3)) + answer(15, volumes(true)) + answer(17, cameras(5)) +
                     answer(5, PeerAnswer::value(QStringLiteral("52"), 0)) +
                     answer(17, cameras(0)) + answer(15, volumes(false)) +
                     answer(46, PeerAnswer::value(QStringLiteral("1"), 1)) +
                     answer(17, PeerAnswer()) + answer(46, PeerAnswer::value(QStringLiteral("0"))))
                        .toUtf8());
    // An alarm outside the poll count starts a full poll, answered in full.
    ok &= write(answers + QStringLiteral("alarm-starts-a-full-poll"),
                header({polling | 0x80, 0x08, 0, 0}) +
                    (answer(5, PeerAnswer::value(QStringLiteral("88"), 1)) +
                     answer(5, PeerAnswer::value(QStringLiteral("89"), 1)) + pollAnswers(nextStamp))
                        .toUtf8());
    ok &= write(answers + QStringLiteral("history"),
                header({polling | 0x04, 0x10 | 3, 9, 0}) + utf16(history() + history()));
    // Keepalive sent: the protocol's own answers, an echo, refusals, a
    // withdrawal that names the largest function number.
    ok &= write(
        answers + QStringLiteral("protocol-answers"),
        header({0x01 | 0x04 | 0x08 | 0x10 | 0x80, 0x08, 0, 0}) +
            (defaultsAnswer() +
             StationPeer::answerDocument(51, QStringLiteral("keepalive"), PeerAnswer()) +
             StationPeer::answerDocument(42, pollId(3), PeerAnswer()) +
             StationPeer::answerDocument(43, pollId(5), PeerAnswer()) +
             StationPeer::answerDocument(42, QStringLiteral("poll2147483647_x"), PeerAnswer()) +
             StationPeer::answerDocument(42, QStringLiteral("keepalive"), PeerAnswer()) +
             QStringLiteral("<tb><ping>1</ping></tb>") + QStringLiteral("<tb><fn>0</fn></tb>") +
             garbage + loginAnswer(5) + QStringLiteral("<tb><fn>40</fn><lparam>x</lparam></tb>"))
                .toUtf8());
    // Raw UTF-16LE: wide names, escaped twice, zero units between answers.
    PeerAnswer named;
    named.alarm = 0;
    for (const char* name : {"Камера &quot;Вход&quot;", "Cam &amp;lt;2&amp;gt;", "\u0100\u0400"}) {
        PeerItem item;
        item.name = QString::fromUtf8(name);
        item.value = QStringLiteral("1");
        item.ocp = QStringLiteral("x");
        named.items.append(item);
    }
    ok &= write(answers + QStringLiteral("wide-names"),
                header({0x01 | 0x08 | 0x40, 4, 1, 0}) +
                    utf16(answer(17, named) + zeroUnit + answer(17, named) + zeroUnit +
                          answer(1, StationPeer::plausibleAnswer(1, 3)) +
                          answer(21, PeerAnswer::value(QStringLiteral("3221225472"))) +
                          QStringLiteral("<tb><fn>30</fn><id>") + pollId(29) +
                          QStringLiteral("</id>") + element("date", QStringLiteral("31:02:2014")) +
                          element("time", QStringLiteral("25:61:61")) + QStringLiteral("</tb>")));

    // unescapeXml: options, text.
    const QString unescape = corpus + QStringLiteral("fuzz_unescapexml/");
    ok &= write(unescape + QStringLiteral("references"),
                header({0}) +
                    QByteArrayLiteral("Camera &quot;1&quot; &amp;lt; &lt;&gt;&apos;&amp; &am &"));
    ok &= write(unescape + QStringLiteral("wide"),
                header({1}) + utf16(QString::fromUtf8("Камера &amp;quot;Вход&amp;quot; \u0100")));

    // The date reader: options (layout, encoding), position, text.
    const QString dates = corpus + QStringLiteral("fuzz_fixeddatetime/");
    const char* const texts[] = {"05:03:2014",          "09:07:03",
                                 "09:07:03.250",        "20140305_090703250",
                                 "05.03.2014 09:07:03", "2014-03-05 09:07:03",
                                 "2014-03-05T09:07:03", "2024-01-31T10:05:07.042+01"};
    for (int i = 0; i < 8; ++i)
        ok &= write(dates + QStringLiteral("layout-%1").arg(i),
                    header({i, i == 7 ? 20 : 0}) + QByteArray(texts[i]));
    ok &=
        write(dates + QStringLiteral("wide"), header({8, 0}) + utf16(QStringLiteral("05:03:2014")));
    return ok ? 0 : 1;
}
