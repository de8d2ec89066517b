// The answer path of a station connection: the receive stream cut into
// documents, each parsed with QDomDocument and read into response items.
// The XML parser sets the pace, so every stream is also parsed by
// QDomDocument::setContent alone, in the same run, and the ratio of the two
// is the figure that matters (goal: at most 1.3).

#include "connection/sresponse.h"
#include "connection/streamcutter.h"
#include "connection/wireprotocol.h"
#include "tests/support/stationpeer.h"

#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QDomElement>
#include <QRandomGenerator>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int ReadSize = 4096;
constexpr int AnswerCount = 1000;

struct AnswerStream
{
    QByteArray bytes;    // what the socket delivers, UTF-16LE
    QStringList decoded; // the same documents as the parser gets them
    int smallest = INT_MAX;
    int largest = 0;
};

PeerItem makeItem(int code, int index, int nameLength, QRandomGenerator& random)
{
    PeerItem item;
    const QString base = code == 24 ? QString::fromUtf8("Ошибка записи архива, канал %1 ")
                         : code == 16 ? QStringLiteral("Volume %1 ")
                                      : QString::fromUtf8("Камера %1 вход ");
    item.name = base.arg(index + 1);
    while (item.name.size() < nameLength)
        item.name += QLatin1Char(char('a' + random.bounded(26)));
    item.value = QString::number(code == 24 ? 3 : random.bounded(4));
    if (code == 24) {
        item.date = QStringLiteral("05:03:2014");
        item.time = QStringLiteral("09:%1:%2")
                        .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
                        .arg(random.bounded(60), 2, 10, QLatin1Char('0'));
        item.eventDate = item.date;
        item.eventTime = item.time + QStringLiteral(".250");
    }
    return item;
}

// Answers of 0.5 to 8 KB each with Cyrillic names. Parameter answers of 1
// to 64 items alternate between cameras (18) and volumes (16); error-log
// answers (24) hold 1 to 20 entries, each with a reading and an event time.
AnswerStream makeStream(bool errorLog)
{
    QRandomGenerator random(errorLog ? 20140306 : 20140305);
    AnswerStream stream;
    for (int n = 0; n < AnswerCount; ++n) {
        const int code = errorLog ? 24 : n % 2 == 0 ? 18 : 16;
        // The size first, then as many items as fit it (each item needs its
        // markup and a name), the names filling the rest.
        const int target = 512 + int(random.bounded(8192 - 512)); // bytes
        const int markup = errorLog ? 190 : 60;                   // characters per item
        const int fitting = qBound(1, (target / 2 - 60) / markup, errorLog ? 20 : 64);
        const int items = 1 + int(random.bounded(fitting));
        const int nameLength = qMax(1, (target / 2 - 60) / items - markup + 24);
        PeerAnswer answer;
        answer.alarm = int(random.bounded(2));
        answer.history = errorLog;
        for (int i = 0; i < items; ++i)
            answer.items.append(makeItem(code, i, nameLength, random));
        const QString document = StationPeer::answerDocument(
            code, QStringLiteral("poll%1_20140305_090703250").arg(code - 1), answer);
        stream.decoded.append(document);
        stream.bytes += StationPeer::encode(document);
        stream.smallest = qMin(stream.smallest, document.size() * 2);
        stream.largest = qMax(stream.largest, document.size() * 2);
    }
    return stream;
}

const AnswerStream& parameterStream()
{
    static const AnswerStream stream = makeStream(false);
    return stream;
}

const AnswerStream& errorLogStream()
{
    static const AnswerStream stream = makeStream(true);
    return stream;
}

void setRates(benchmark::State& state, const AnswerStream& stream)
{
    const double runs = double(state.iterations());
    state.counters["answers/s"] =
        benchmark::Counter(stream.decoded.size() * runs, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(stream.bytes.size() * runs / 1e6, benchmark::Counter::kIsRate);
}

void feed(StreamCutter& cutter, const QByteArray& bytes, int at, int size, QStringList& documents)
{
    cutter.append(QByteArray::fromRawData(bytes.constData() + at, qMin(size, bytes.size() - at)),
                  documents);
}

// Our whole path: 4 KB reads into the cutter; every document parsed, its
// answer code looked up as the dispatcher does, and its items read.
void BM_AnswerPath(benchmark::State& state, const AnswerStream& (*streamOf)())
{
    const AnswerStream& stream = streamOf();
    const QString fnTag = QStringLiteral("fn");
    int answers = 0;
    for (auto _ : state) {
        StreamCutter cutter;
        QStringList documents;
        answers = 0;
        for (int at = 0; at < stream.bytes.size(); at += ReadSize) {
            feed(cutter, stream.bytes, at, ReadSize, documents);
            for (const QString& text : qAsConst(documents)) {
                QDomDocument document;
                if (!document.setContent(text, false))
                    state.SkipWithError("an answer does not parse");
                const int code =
                    document.elementsByTagName(fnTag).item(0).toElement().text().toInt();
                const QVector<sResponseItem> items = parseResponseItems(document, code);
                benchmark::DoNotOptimize(items.constData());
                ++answers;
            }
            documents.clear();
        }
    }
    if (answers != stream.decoded.size())
        state.SkipWithError("the cutter lost answers");
    setRates(state, stream);
}

// The parser alone on the same documents, already decoded.
void BM_ParserBaseline(benchmark::State& state, const AnswerStream& (*streamOf)())
{
    const AnswerStream& stream = streamOf();
    for (auto _ : state) {
        for (const QString& text : stream.decoded) {
            QDomDocument document;
            benchmark::DoNotOptimize(document.setContent(text, false));
        }
    }
    setRates(state, stream);
}

// The parts of our path on their own, for context.
void BM_ItemsOnly(benchmark::State& state, const AnswerStream& (*streamOf)())
{
    const AnswerStream& stream = streamOf();
    std::vector<QDomDocument> documents(size_t(stream.decoded.size()));
    for (int i = 0; i < stream.decoded.size(); ++i)
        documents[size_t(i)].setContent(stream.decoded.at(i), false);
    const int code = streamOf == errorLogStream ? 24 : 18;
    for (auto _ : state) {
        for (const QDomDocument& document : documents) {
            const QVector<sResponseItem> items = parseResponseItems(document, code);
            benchmark::DoNotOptimize(items.constData());
        }
    }
    setRates(state, stream);
}

void BM_CutterOnly(benchmark::State& state, const AnswerStream& (*streamOf)())
{
    const AnswerStream& stream = streamOf();
    for (auto _ : state) {
        StreamCutter cutter;
        QStringList documents;
        for (int at = 0; at < stream.bytes.size(); at += ReadSize) {
            feed(cutter, stream.bytes, at, ReadSize, documents);
            documents.clear();
        }
    }
    setRates(state, stream);
}

// One large answer (a long error log) arriving in small reads: the cost must
// grow linearly with its size.
void BM_LargeAnswerSmallReads(benchmark::State& state)
{
    const int size = int(state.range(0));
    QByteArray answer = StationPeer::encode(QStringLiteral("<tb><fn>24</fn><history/>"));
    const QByteArray entry = StationPeer::encode(QStringLiteral("<desc>Disk write error</desc>"));
    while (answer.size() < size)
        answer += entry;
    answer += StationPeer::encode(QStringLiteral("</tb>"));
    for (auto _ : state) {
        StreamCutter cutter;
        QStringList documents;
        for (int at = 0; at < answer.size(); at += 512)
            feed(cutter, answer, at, 512, documents);
        if (documents.size() != 1)
            state.SkipWithError("the answer was not cut out");
    }
    state.SetComplexityN(size);
    state.counters["MB/s"] = benchmark::Counter(double(answer.size()) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The request side, for context: the text of one poll (11 withdrawals and
// the 20 polled requests with their arguments), built through the formatter.
void BM_PollRequests(benchmark::State& state)
{
    const QDateTime cursor(QDate(2014, 3, 5), QTime(9, 7, 3, 250));
    const QString stamp = pollStamp(cursor);
    const TQueryArguments arguments{{3, {85, quint64(60000)}},
                                    {5, {70}},
                                    {7, {1500}},
                                    {9, {45}},
                                    {11, {1200}},
                                    {15, {60000}},
                                    {17, {30000}},
                                    {19, {50}},
                                    {21, {quint64(3) << 30}},
                                    {23, {quint64(1393998423)}}};
    const int withdrawn[] = {3, 5, 7, 9, 11, 15, 17, 19, 21, 23, 46};
    const int polled[] = {1,  3,  5,  7,  9,  11, 15, 17, 19, 21,
                          23, 25, 27, 29, 31, 33, 35, 37, 46, 48};
    for (auto _ : state) {
        QString pending;
        for (int fn : withdrawn)
            appendRequestText(pending, FnWithdraw, pollRequestId(fn, stamp), {}, cursor);
        for (int fn : polled)
            appendRequestText(pending, fn, pollRequestId(fn, stamp), arguments.value(fn), cursor);
        benchmark::DoNotOptimize(pending.constData());
    }
    state.counters["polls/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same answer of n alarming cameras twice into a confirmed record: the
// second update looks up every camera among the stored ones. Must grow
// linearly with n.
void BM_RepeatedCameraAnswer(benchmark::State& state)
{
    const int n = int(state.range(0));
    sResponse fresh(CodeCameras);
    fresh.present = true;
    fresh.items.resize(n);
    for (int i = 0; i < n; ++i) {
        fresh.items[i].text = QString::fromUtf8("Камера %1 вход").arg(i + 1);
        fresh.items[i].value = 1 + i % 3;
    }
    const QDateTime none = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    for (auto _ : state) {
        state.PauseTiming();
        sResponse record(CodeCameras);
        record.update(fresh, none, true, 1, false);
        record.state = AlarmConfirmed;
        state.ResumeTiming();
        benchmark::DoNotOptimize(record.update(fresh, none, true, 1, false));
        if (record.state != AlarmConfirmed)
            state.SkipWithError("the repeated alarms were taken as new");
    }
    state.SetComplexityN(n);
}

// The compared pairs run in repetitions interleaved at random (see main), so
// that a busy neighbour on the machine hits both alike; medians are compared.
BENCHMARK_CAPTURE(BM_ParserBaseline, parameters, parameterStream)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_AnswerPath, parameters, parameterStream)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(7);
BENCHMARK_CAPTURE(BM_ParserBaseline, errorlog, errorLogStream)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_AnswerPath, errorlog, errorLogStream)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5);
BENCHMARK_CAPTURE(BM_ItemsOnly, parameters, parameterStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ItemsOnly, errorlog, errorLogStream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CutterOnly, parameters, parameterStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RepeatedCameraAnswer)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_LargeAnswerSmallReads)
    ->RangeMultiplier(4)
    ->Range(256 << 10, 4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Keeps the time per iteration of every benchmark (the median where there
// are repetitions), so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatio(const char* stream, const char* note) const
    {
        const auto whole = seconds.find(std::string("BM_AnswerPath/") + stream);
        const auto baseline = seconds.find(std::string("BM_ParserBaseline/") + stream);
        if (whole == seconds.end() || baseline == seconds.end())
            return;
        std::printf("%-10s whole path / QDomDocument::setContent alone: %.3f%s\n", stream,
                    whole->second / baseline->second, note);
    }

    std::map<std::string, double> seconds;
};

void describe(const char* name, const AnswerStream& stream)
{
    std::printf("%-10s %d answers, %.2f MB as UTF-16LE, %.2f KB per answer (%.2f to %.2f KB)\n",
                name, int(stream.decoded.size()), stream.bytes.size() / 1e6,
                stream.bytes.size() / 1024.0 / stream.decoded.size(), stream.smallest / 1024.0,
                stream.largest / 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::printf("reads of %d bytes\n", ReadSize);
    describe("parameters", parameterStream());
    describe("errorlog", errorLogStream());

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    reporter.printRatio("parameters", " (goal <= 1.30)");
    reporter.printRatio("errorlog", " (each entry's two local date-times cost a time-zone lookup)");
    return 0;
}
