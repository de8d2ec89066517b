// A station's whole input handled by its TConnection: the received bytes cut
// into documents, each document parsed and handed to the connection by
// ProcessSocketData, as on the parse thread of the console. So the markup
// check, the XML parser, the item reading, sResponse::update, the alarm
// rules, the poll counting and the connection's signals all run.
//
// Input: two option bytes, two bytes that seed the read lengths, then the
// stream.
//   byte 0, bit 0: the station is monitored; bit 1: an alarm starts a full
//     poll; bit 2: refused logins are reported; bit 3: a poll runs (its
//     stamp is 20140305_090703250, the seed corpus answers under it); bits
//     4-5: the state before the first answer (awaiting answers, keepalive
//     sent, idle, waiting for a keepalive); bit 6: thresholds and periods
//     are stored; bit 7: the stream is UTF-8, sent on as UTF-16LE (where the
//     dictionary's tags fit), otherwise it is the UTF-16LE bytes themselves.
//   byte 1, bits 0-2: the largest read (as in fuzz_streamcutter); bit 3: the
//     GUI thread's queued work (the sends and closes that answers ask for)
//     runs after every document; bit 4: the event cursor is set.
//
// The documents run on the connection's own thread, so the hand-overs to the
// GUI thread (the echo, the login result) happen in place. No socket is
// connected: what the connection sends goes nowhere.

#include "connection/processsocketdata.h"
#include "connection/streamcutter.h"
#include "connection/tconnection.h"
#include "fuzz/fuzzinput.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

using fuzzinput::check;

namespace {

QDateTime fixedClock()
{
    return QDateTime(QDate(2014, 3, 5), QTime(9, 7, 3, 250));
}

TQueryArguments storedArguments()
{
    TQueryArguments arguments;
    arguments[3] = {QVariant(quint64(90)), QVariant(quint64(15000))};
    arguments[5] = {QVariant(quint64(75))};
    arguments[7] = {QVariant(quint64(1000))};
    arguments[9] = {QVariant(quint64(55))};
    arguments[11] = {QVariant(quint64(500))};
    arguments[15] = {QVariant(quint64(60000))};
    arguments[17] = {QVariant(quint64(60000))};
    arguments[19] = {QVariant(quint64(55))};
    arguments[21] = {QVariant(quint64(1700) << 20)};
    arguments[23] = {QVariant(quint64(1393966800))};
    return arguments;
}

bool isState(int state)
{
    return state == AlarmNormal || state == AlarmActive || state == AlarmConfirmed;
}

void checkRecord(const sResponse& record)
{
    check(isState(record.state) && isState(record.previous), "record states are alarm states");
    check(!record.hold, "copies of records are never held");
}

// What the window's receivers would read of each signal.
void observe(TConnection& station)
{
    QObject::connect(&station, &TConnection::readyResponse,
                     [](int, fnresponse code, const sResponse& response) {
                         check(response.code == code, "a response carries its own code");
                         checkRecord(response);
                         response.valueText(code);
                     });
    QObject::connect(&station, &TConnection::readyBatchResponse,
                     [](int, const TQueryResponses& responses, bool, TResponseSet held) {
                         for (const auto& entry : responses)
                             checkRecord(entry.second);
                         for (int code : held)
                             check(responses.count(code) == 1, "held codes have records");
                     });
    QObject::connect(&station, &TConnection::readyErrorLogEntry,
                     [](int, int, const sResponse& entries, unsigned int) {
                         check(std::is_sorted(entries.items.cbegin(), entries.items.cend(),
                                              &sResponseItem::lessByTime),
                               "error-log entries come sorted by time");
                     });
    QObject::connect(&station, &TConnection::error,
                     [](const QString& text) { check(!text.isEmpty(), "errors have a text"); });
    QObject::connect(&station, &TConnection::timerProgress, [](int progress) {
        check(progress >= -1 && progress <= 101, "progress in range");
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Dates of answers are local times: one zone for every run, one with
    // clock changes, so that their conversions cost what they cost in use.
    setenv("TZ", "Europe/Berlin", 1);
    static QCoreApplication app(*argc, *argv);
    TConnection::setPollClockForTests(&fixedClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader input(data, size);
    const uint8_t station = input.byte();
    const uint8_t run = input.byte();
    fuzzinput::Reads reads(input.word(), fuzzinput::maxReadFor(run));
    QByteArray stream = input.rest();
    if (station & 0x80)
        stream = fuzzinput::toUtf16le(QString::fromUtf8(stream));

    TConnection connection(7);
    connection.setComputerId(42);
    connection.setNameAndDescription(QStringLiteral("Gate 1"), QStringLiteral("North entrance"));
    connection.setConnectionParams(QStringLiteral("127.0.0.1"), 1, QStringLiteral("operator"),
                                   QStringLiteral("4b583376b2767b923c3e1da60d10de59"));
    connection.setMonitored(station & 0x01);
    connection.setFullRequestOnAlarm(station & 0x02);
    connection.reportErrors.store(station & 0x04);
    if (station & 0x40)
        connection.setQueryArguments(storedArguments());
    if (run & 0x10)
        connection.setLastEventTime(QDateTime(QDate(2014, 3, 4), QTime(23, 59, 59, 999)));
    observe(connection);
    if (station & 0x08)
        connection.poll();
    static const ConnectionState states[] = {AwaitingResponse, KeepaliveSent, Idle, KeepaliveWait};
    connection.sendPending(states[station >> 4 & 3]);

    StreamCutter cutter;
    QStringList documents;
    for (int at = 0; at < stream.size();) {
        const int length = reads.next(stream.size() - at);
        documents.clear();
        cutter.append(stream.mid(at, length), documents);
        at += length;
        for (const QString& document : qAsConst(documents)) {
            ProcessSocketData(&connection, document, QString()).execute();
            if (run & 0x08)
                QCoreApplication::processEvents();
            connection.alarmRaised.exchange(false);
        }
    }

    // What the window reads of a station.
    const int overall = connection.overallState(false);
    check(isState(overall), "the overall state is an alarm state");
    for (const auto& entry : connection.parameters())
        checkRecord(entry.second);
    connection.lastResponseTimeText();
    connection.queryArguments();
    const int progress = connection.progressPercent();
    check(progress >= -1 && progress <= 100, "poll progress in range");
    return 0;
}
