/*
 * Checks the response records of the station polling protocol: how request numbers map to answer
 * codes and argument counts, how answer codes are classified, and when item values count as
 * alarms. It also covers how sResponse::update moves a record between normal (0), alarm (1) and
 * confirmed (2), and which texts the records report. Most slots are data driven: a _data slot
 * fills a table and QtTest runs the matching slot once per row. The update rows build a stored
 * record and a fresh answer, make one update call, then compare state, previous, the entered
 * result and the text. Further slots check copy and move rules for the hold flag, default values,
 * map lookup and ordering of history items.
 */
#include "connection/sresponse.h"

#include <QtTest>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// A literal text and value pair from which the helpers below build one response item; every other
// item field keeps its default.
struct ItemSpec
{
    const char* text;
    int value;
};

// Builds items in the order given; text is read as UTF-8 so the non-Latin log entry in the
// configuration rows keeps its characters.
QVector<sResponseItem> items(std::initializer_list<ItemSpec> specs)
{
    QVector<sResponseItem> result;
    for (const ItemSpec& spec : specs) {
        sResponseItem item;
        item.text = QString::fromUtf8(spec.text);
        item.value = spec.value;
        result.append(item);
    }
    return result;
}

// One item whose only set field is versionText, which is the field that update reads for answer
// code 2, per the version row.
QVector<sResponseItem> versionItems(const char* version)
{
    sResponseItem item;
    item.versionText = QString::fromLatin1(version);
    return {item};
}

// Time zero in UTC, passed as newest to mean no reading time; the date-time row that uses it
// expects #N/A#, the same text as an invalid QDateTime.
QDateTime epoch()
{
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
}

} // namespace

// Each xxx_data slot declares columns and rows, and QtTest then calls the slot of the same name
// once per row with QFETCH and QTEST reading that row.
class TestResponses : public QObject
{
    Q_OBJECT

private slots:
    void codes_data();
    void codes();
    void alarmValue_data();
    void alarmValue();

    void update_data();
    void update();

    void valueText_data();
    void valueText();
    void configurationChanged_data();
    void configurationChanged();

    // These four slots take no data table and run once each.
    void copiesNeverCarryTheHoldFlag();
    void stationMapKeepsHoldFlagsWhileCopiesExist();
    void defaultRecordAndMapLookup();
    void historyItemsSortByReadingTime();
};

// Columns: a request number, its expected answer code and its expected argument count; a request
// with an answer is answered by the next number, and anything else maps to 0.
void TestResponses::codes_data()
{
    QTest::addColumn<int>("fn");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("arguments");

    // Every request number of the protocol and a few outside it.
    QTest::newRow("invalid 0") << 0 << 0 << 0;
    QTest::newRow("version 1") << 1 << 2 << 0;
    // Processor load is the only request here besides login that takes two arguments.
    QTest::newRow("processor load 3") << 3 << 4 << 2;
    // For example 5 is answered by 6; each of these requests takes a single argument.
    for (int fn : {5, 7, 9, 11, 15, 17, 19, 21, 23})
        QTest::addRow("one argument %d", fn) << fn << fn + 1 << 1;
    // 46 and 48 are answered by 47 (the connection code) and 49 (a date-time code).
    for (int fn : {13, 25, 27, 29, 31, 33, 35, 37, 46, 48})
        QTest::addRow("no argument %d", fn) << fn << fn + 1 << 0;
    QTest::newRow("login 39") << 39 << 40 << 2;
    QTest::newRow("withdraw 41") << 41 << 42 << 0;
    QTest::newRow("defaults 44") << 44 << 45 << 0;
    QTest::newRow("keepalive 50") << 50 << 51 << 0;
    // Negative numbers get answer code 0 and no arguments, the same as invalid request 0.
    QTest::newRow("negative") << -1 << 0 << 0;
    // A number that a station may name in a withdrawal's id.
    QTest::newRow("largest int has no answer code") << INT_MAX << 0 << 0;
}

// Checks one row's mapping, then repeats the full classification sweep on every row; it does not
// depend on the row.
void TestResponses::codes()
{
    QFETCH(int, fn);
    QFETCH(int, answer);
    QFETCH(int, arguments);
    QCOMPARE(responseFunction(fn), answer);
    QCOMPARE(requestArgumentCount(fn), arguments);

    // The classification of answer codes, checked over the whole range.
    const QList<int> dateTimeCodes{24, 30, 32, 34, 36, 49};
    // The answers of the 20 polled functions: the only codes with a record.
    const QList<int> parameterCodes{2,  4,  6,  8,  10, 12, 16, 18, 20, 22,
                                    24, 26, 28, 30, 32, 34, 36, 38, 47, 49};
    // Runs from -1 to 60, which covers every listed code and some numbers past the protocol's
    // range, so each code outside the lists must classify as false.
    for (int code = -1; code <= 60; ++code) {
        // Only cameras (18) and volumes (16) carry several items per answer.
        QCOMPARE(isMultiItemCode(code), code == 16 || code == 18);
        QCOMPARE(isDateTimeCode(code), dateTimeCodes.contains(code));
        // Answers such as 14, 40, 42, 45 and 51 exist in the mapping but are not parameter codes,
        // so they have no stored record.
        QCOMPARE(isParameterCode(code), parameterCodes.contains(code));
    }
    // A number far outside the swept range must also be rejected.
    QVERIFY(!isParameterCode(1000));
}

// For volumes, values 0 to 2 are normal and 3 or a negative value is an alarm; for cameras, any
// value other than 0 is an alarm. For codes 4 and 47, even 0 is reported as an alarm value.
void TestResponses::alarmValue_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("alarm");

    QTest::newRow("volume 0") << 16 << 0 << false;
    QTest::newRow("volume 2") << 16 << 2 << false;
    QTest::newRow("volume 3") << 16 << 3 << true;
    QTest::newRow("volume -1") << 16 << -1 << true;
    QTest::newRow("camera 0") << 18 << 0 << false;
    QTest::newRow("camera 1") << 18 << 1 << true;
    QTest::newRow("camera 2") << 18 << 2 << true;
    QTest::newRow("processor load 0") << 4 << 0 << true;
    QTest::newRow("connection 0") << 47 << 0 << true;
}

void TestResponses::alarmValue()
{
    QFETCH(int, code);
    QFETCH(int, value);
    QFETCH(bool, alarm);
    QCOMPARE(isAlarmValue(code, value), alarm);
}

// Columns describe the stored record, the fresh answer with its history flag, the arguments of
// update (newest reading time, connection state, suggested new state, whether to honour hold), and
// the expected outcome.
void TestResponses::update_data()
{
    // The stored record.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("previous");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<QVector<sResponseItem>>("stored");
    // The fresh answer and the call's arguments.
    QTest::addColumn<QVector<sResponseItem>>("fresh");
    QTest::addColumn<bool>("history");
    QTest::addColumn<QDateTime>("newest");
    QTest::addColumn<bool>("connectionOk");
    QTest::addColumn<int>("newState");
    QTest::addColumn<bool>("respectHold");
    // The outcome.
    QTest::addColumn<int>("expState");
    QTest::addColumn<int>("expPrevious");
    QTest::addColumn<bool>("expEntered");
    QTest::addColumn<QString>("expText");

    const QVector<sResponseItem> none;
    const QDateTime noTime = epoch();
    // A reading time with milliseconds; the date-time rows expect it as day.month.year
    // hours:minutes:seconds with the milliseconds dropped.
    const QDateTime reading(QDate(2014, 3, 5), QTime(9, 7, 3, 250));
    const QString ok = QStringLiteral("#PARAM_OK#");
    const QString alarm = QStringLiteral("#PARAM_ALARM#");
    const QString camOk = QStringLiteral("#CAMERA_NOERROR#");
    const QString camErr = QStringLiteral("#CAMERA_ERROR#");
    const QString na = QStringLiteral("#N/A#");
    // Matches the text that update() sets on every record before the call, so rows expecting it
    // prove the text was left alone.
    const QString stale = QStringLiteral("old text");

    // History answers carry error-log entries only.
    QTest::newRow("history: state, previous and text untouched")
        << 24 << 1 << 0 << false << items({{"a", 0}}) << items({{"entry", 5}}) << true << reading
        << true << 1 << true << 1 << 0 << false << stale;
    // A history answer on a single-value code also ignores newState 1: state and previous stay 0
    // and nothing is entered.
    QTest::newRow("history on a plain code: no state change either")
        << 6 << 0 << 0 << false << none << items({{"", 90}}) << true << noTime << true << 1 << true
        << 0 << 0 << false << stale;

    // Date-time parameters are never alarms.
    QTest::newRow("date-time: normal with the newest reading")
        << 34 << 1 << 0 << false << none << items({{"", 0}}) << false << reading << true << 1
        << true << 0 << 1 << false << QStringLiteral("05.03.2014 09:07:03");
    // Epoch as newest gives #N/A#, even though the state is 0.
    QTest::newRow("date-time: no time in the items")
        << 30 << 0 << 0 << false << none << items({{"", 0}}) << false << noTime << true << 0 << true
        << 0 << 0 << false << na;
    QTest::newRow("date-time: invalid newest")
        << 49 << 0 << 0 << false << none << none << false << QDateTime() << true << 0 << true << 0
        << 0 << false << na;
    // With hold honoured, state 1 survives newState 0, but the text still follows newest.
    QTest::newRow("date-time: held keeps the state")
        << 36 << 1 << 0 << true << none << none << false << reading << true << 0 << true << 1 << 0
        << false << QStringLiteral("05.03.2014 09:07:03");

    // Multi-item codes: cameras (18) and volumes (16).
    QTest::newRow("cameras: no items, connection ok -> normal")
        << 18 << 1 << 0 << false << items({{"cam1", 1}}) << none << false << noTime << true << 1
        << true << 0 << 1 << false << camOk;
    // With the video software disconnected, an empty answer keeps state 1, still reports entered,
    // and shows the camera error text.
    QTest::newRow("cameras: no items while the video software is gone -> untouched")
        << 18 << 1 << 0 << false << items({{"cam1", 1}}) << none << false << noTime << false << 1
        << true << 1 << 0 << true << camErr;
    // newState 0 is passed, but the alarming cam2 makes the state 1 and reports entered.
    QTest::newRow("cameras: normal -> alarm")
        << 18 << 0 << 0 << false << items({{"cam1", 0}}) << items({{"cam1", 0}, {"cam2", 1}})
        << false << noTime << true << 0 << true << 1 << 0 << true << camErr;
    QTest::newRow("cameras: normal stays normal")
        << 18 << 0 << 1 << false << none << items({{"cam1", 0}, {"cam2", 0}}) << false << noTime
        << true << 0 << true << 0 << 0 << false << camOk;
    // Previous takes the old state 1 when the cameras return to normal.
    QTest::newRow("cameras: alarm -> normal")
        << 18 << 1 << 0 << false << items({{"cam1", 1}}) << items({{"cam1", 0}}) << false << noTime
        << true << 1 << true << 0 << 1 << false << camOk;
    // A confirmed alarm stays confirmed while the set of alarming cameras and their values match
    // the stored items.
    QTest::newRow("cameras: confirmed, same alarms -> stays confirmed")
        << 18 << 2 << 1 << false << items({{"cam1", 1}, {"cam2", 0}})
        << items({{"cam1", 1}, {"cam2", 0}}) << false << noTime << true << 1 << true << 2 << 1
        << false << camErr;
    // A camera that was not alarming before re-arms the alarm: the state goes to 1, previous
    // becomes 2 and entered is reported.
    QTest::newRow("cameras: confirmed, a further alarming camera -> active")
        << 18 << 2 << 1 << false << items({{"cam1", 1}}) << items({{"cam1", 1}, {"cam2", 1}})
        << false << noTime << true << 1 << true << 1 << 2 << true << camErr;
    // A changed value on an alarming camera (1 to 3) counts as a new alarm, the same as a new
    // camera.
    QTest::newRow("cameras: confirmed, an alarming camera changed its value -> active")
        << 18 << 2 << 1 << false << items({{"cam1", 1}}) << items({{"cam1", 3}}) << false << noTime
        << true << 1 << true << 1 << 2 << true << camErr;
    // Normal cameras may appear or vanish without ending the confirmation.
    QTest::newRow("cameras: confirmed, a normal camera changed -> stays confirmed")
        << 18 << 2 << 1 << false << items({{"cam1", 1}, {"cam2", 0}})
        << items({{"cam1", 1}, {"cam3", 0}}) << false << noTime << true << 1 << true << 2 << 1
        << false << camErr;
    // The stored items hold cam1 twice; the first one (value 2) is compared with the fresh value
    // 1, so they differ and the alarm re-arms.
    QTest::newRow("cameras: confirmed, compares with the first stored item of a name")
        << 18 << 2 << 1 << false << items({{"cam1", 2}, {"cam1", 1}}) << items({{"cam1", 1}})
        << false << noTime << true << 1 << true << 1 << 2 << true << camErr;
    // Cam1 and cam1 are different names, so the fresh cam1 is a new alarm.
    QTest::newRow("cameras: confirmed, names compare exactly")
        << 18 << 2 << 1 << false << items({{"Cam1", 1}}) << items({{"cam1", 1}}) << false << noTime
        << true << 1 << true << 1 << 2 << true << camErr;
    // Leaving confirmed for normal sets previous to 2 and reports nothing entered.
    QTest::newRow("cameras: confirmed, all normal -> normal")
        << 18 << 2 << 1 << false << items({{"cam1", 1}}) << items({{"cam1", 0}}) << false << noTime
        << true << 0 << true << 0 << 2 << false << camOk;
    // Hold with respectHold freezes confirmed even against a new alarm.
    QTest::newRow("cameras: confirmed and held, a further alarm -> frozen")
        << 18 << 2 << 1 << true << items({{"cam1", 1}}) << items({{"cam1", 1}, {"cam2", 1}})
        << false << noTime << true << 1 << true << 2 << 1 << false << camErr;
    // The first update after entering an alarm moves previous from 0 to 1 without entering again.
    QTest::newRow("cameras: active, a further alarming camera -> previous 1, not entered")
        << 18 << 1 << 0 << false << items({{"cam1", 1}}) << items({{"cam1", 1}, {"cam2", 1}})
        << false << noTime << true << 1 << true << 1 << 1 << false << camErr;
    // On a held active record with previous 1, a new alarm resets previous to 0 and reports
    // entered.
    QTest::newRow("cameras: active and held, a further alarming camera -> entered again")
        << 18 << 1 << 1 << true << items({{"cam1", 1}}) << items({{"cam1", 1}, {"cam2", 1}})
        << false << noTime << true << 1 << true << 1 << 0 << true << camErr;
    QTest::newRow("cameras: active, same alarms -> untouched")
        << 18 << 1 << 1 << false << items({{"cam1", 1}}) << items({{"cam1", 1}}) << false << noTime
        << true << 1 << true << 1 << 1 << false << camErr;
    // Same alarms after entering: previous becomes 1, which is how the just-entered marker clears.
    QTest::newRow("cameras: just entered, same alarms again -> previous 1, not entered")
        << 18 << 1 << 0 << false << items({{"cam1", 1}}) << items({{"cam1", 1}}) << false << noTime
        << true << 1 << true << 1 << 1 << false << camErr;
    // C: at value 1 is normal, so only D: alarms, as stored; volumes use the same camera texts.
    QTest::newRow("volumes: just entered, same alarms again -> previous 1, not entered")
        << 16 << 1 << 0 << false << items({{"D:", 3}}) << items({{"C:", 1}, {"D:", 3}}) << false
        << noTime << true << 1 << true << 1 << 1 << false << camErr;
    // Held, previous stays 0, so entered is reported again on each such update.
    QTest::newRow("cameras: entered and held, same alarms -> frozen")
        << 18 << 1 << 0 << true << items({{"cam1", 1}}) << items({{"cam1", 1}}) << false << noTime
        << true << 1 << true << 1 << 0 << true << camErr;
    QTest::newRow("cameras: held normal, alarm frozen out")
        << 18 << 0 << 0 << true << none << items({{"cam1", 1}}) << false << noTime << true << 1
        << true << 0 << 0 << false << camOk;
    // With respectHold false the hold flag is ignored and the alarm is entered.
    QTest::newRow("cameras: held but not counted -> moves")
        << 18 << 0 << 0 << true << none << items({{"cam1", 1}}) << false << noTime << true << 1
        << false << 1 << 0 << true << camErr;
    // Values 2 and 0 are both within the normal range for volumes, so the stored alarm ends.
    QTest::newRow("volumes: values 0 to 2 are normal")
        << 16 << 1 << 0 << false << items({{"C:", 3}}) << items({{"C:", 2}, {"D:", 0}}) << false
        << noTime << true << 1 << true << 0 << 1 << false << camOk;
    QTest::newRow("volumes: value 3 is an alarm")
        << 16 << 0 << 0 << false << none << items({{"C:", 2}, {"D:", 3}}) << false << noTime << true
        << 0 << true << 1 << 0 << true << camErr;

    // Single-value parameters follow the answer's alarm flag.
    QTest::newRow("single: normal -> alarm")
        << 6 << 0 << 0 << false << none << items({{"", 95}}) << false << noTime << true << 1 << true
        << 1 << 0 << true << alarm;
    // An alarm that continues moves previous from 0 to 1, and entered is not reported again.
    QTest::newRow("single: alarm stays alarm, not entered again")
        << 6 << 1 << 0 << false << none << items({{"", 95}}) << false << noTime << true << 1 << true
        << 1 << 1 << false << alarm;
    QTest::newRow("single: alarm -> normal")
        << 6 << 1 << 1 << false << none << items({{"", 40}}) << false << noTime << true << 0 << true
        << 0 << 1 << false << ok;
    // Unlike the connection code 47, code 6 keeps a confirmed alarm confirmed when newState is 1.
    QTest::newRow("single: confirmed stays confirmed on an alarm")
        << 6 << 2 << 1 << false << none << items({{"", 95}}) << false << noTime << true << 1 << true
        << 2 << 1 << false << alarm;
    // Hold does not stop a confirmed record from returning to normal; previous records the
    // confirmed state.
    QTest::newRow("single: confirmed -> normal even while held, previous confirmed")
        << 6 << 2 << 1 << true << none << items({{"", 40}}) << false << noTime << true << 0 << true
        << 0 << 2 << false << ok;
    // The same holds when previous is still 0, for a confirmed record that had no further answer.
    QTest::newRow("single: confirmed before any further answer -> normal, previous confirmed")
        << 6 << 2 << 0 << false << none << items({{"", 40}}) << false << noTime << true << 0 << true
        << 0 << 2 << false << ok;
    // Holding an active or a normal record freezes its state, and its text matches that frozen
    // state.
    QTest::newRow("single: held normal, alarm frozen out")
        << 8 << 0 << 0 << true << none << items({{"", 0}}) << false << noTime << true << 1 << true
        << 0 << 0 << false << ok;
    QTest::newRow("single: held active, normal frozen out")
        << 8 << 1 << 0 << true << none << items({{"", 0}}) << false << noTime << true << 0 << true
        << 1 << 0 << true << alarm;
    // With respectHold false the hold flag is ignored and the state moves.
    QTest::newRow("single: held but not counted -> moves")
        << 8 << 0 << 0 << true << none << items({{"", 0}}) << false << noTime << true << 1 << false
        << 1 << 0 << true << alarm;
    // connectionOk matters only for the multi-item codes; here the state follows newState anyway.
    QTest::newRow("single: the connection flag does not matter")
        << 10 << 0 << 0 << false << none << items({{"", 80}}) << false << noTime << false << 1
        << true << 1 << 0 << true << alarm;
    // For code 2 the text is the first item's versionText, not a state text.
    QTest::newRow("version: text from the first item")
        << 2 << 0 << 0 << false << none << versionItems("7.1.3") << false << noTime << true << 0
        << true << 0 << 0 << false << QStringLiteral("7.1.3");

    // The video-software connection (47) re-arms a confirmed alarm.
    QTest::newRow("connection: confirmed -> active on an alarm")
        << 47 << 2 << 1 << false << none << items({{"", 1}}) << false << noTime << true << 1 << true
        << 1 << 2 << true << QStringLiteral("#CONNECTIONSTATUS_DISCONNECTED#");
    // Code 47 leaves confirmed for normal like the other codes, with previous set to 2.
    QTest::newRow("connection: confirmed -> normal")
        << 47 << 2 << 1 << false << none << items({{"", 0}}) << false << noTime << true << 0 << true
        << 0 << 2 << false << QStringLiteral("#CONNECTIONSTATUS_CONNECTED#");
    // Held with respectHold, code 47 does not re-arm.
    QTest::newRow("connection: confirmed and held stays confirmed")
        << 47 << 2 << 1 << true << none << items({{"", 1}}) << false << noTime << true << 1 << true
        << 2 << 1 << false << QStringLiteral("#CONNECTIONSTATUS_DISCONNECTED#");
}

// Builds the stored record from the row, with text and stamp set to known values, and an answer
// marked present, then applies the answer once.
void TestResponses::update()
{
    QFETCH(int, code);
    QFETCH(int, state);
    QFETCH(int, previous);
    QFETCH(bool, hold);
    QFETCH(QVector<sResponseItem>, stored);
    QFETCH(QVector<sResponseItem>, fresh);
    QFETCH(bool, history);
    QFETCH(QDateTime, newest);
    QFETCH(bool, connectionOk);
    QFETCH(int, newState);
    QFETCH(bool, respectHold);

    sResponse record(code);
    record.state = state;
    record.previous = previous;
    record.hold = hold;
    record.items = stored;
    // A non-empty stamp, so the check below can show that update leaves it unchanged.
    record.stamp = QStringLiteral("20140305_090703250");
    record.setText(QStringLiteral("old text"));

    sResponse answer(code);
    answer.present = true;
    answer.history = history;
    answer.items = fresh;

    // The return value is the row's entered flag: whether this update counts as entering an alarm.
    const bool entered = record.update(answer, newest, connectionOk, newState, respectHold);

    QTEST(record.state, "expState");
    QTEST(record.previous, "expPrevious");
    QTEST(entered, "expEntered");
    QTEST(record.text(), "expText");
    // Always: the answer's flags and items are taken in; the stamp and the
    // hold flag belong to the poll logic.
    QCOMPARE(record.code, code);
    QVERIFY(record.present);
    QCOMPARE(record.history, history);
    QCOMPARE(record.items, fresh);
    QCOMPARE(record.stamp, QStringLiteral("20140305_090703250"));
    QCOMPARE(record.hold, hold);
}

// Texts by code and state: parameter texts for the plain codes, camera texts for 16 and 18,
// connection texts for 47, and #N/A# for the rest.
void TestResponses::valueText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");

    // Codes such as 0, 40, 42, 43, 45 and 51 are not parameter codes, yet they still get the
    // parameter texts; alarm and confirmed share one text.
    for (int code : {0, 4, 6, 8, 10, 12, 20, 22, 26, 28, 38, 40, 42, 43, 45, 51}) {
        QTest::addRow("%d normal", code) << code << 0 << QStringLiteral("#PARAM_OK#");
        QTest::addRow("%d alarm", code) << code << 1 << QStringLiteral("#PARAM_ALARM#");
        QTest::addRow("%d confirmed", code) << code << 2 << QStringLiteral("#PARAM_ALARM#");
    }
    for (int code : {16, 18}) {
        QTest::addRow("%d normal", code) << code << 0 << QStringLiteral("#CAMERA_NOERROR#");
        QTest::addRow("%d confirmed", code) << code << 2 << QStringLiteral("#CAMERA_ERROR#");
    }
    QTest::newRow("47 normal") << 47 << 0 << QStringLiteral("#CONNECTIONSTATUS_CONNECTED#");
    QTest::newRow("47 alarm") << 47 << 1 << QStringLiteral("#CONNECTIONSTATUS_DISCONNECTED#");
    // Code 2 with no items has no version to show.
    QTest::newRow("2 without items") << 2 << 0 << QStringLiteral("#N/A#");
    // These codes give #N/A# whatever their state; 24, 30 and 49 are date-time codes, whose text
    // comes from update instead.
    for (int code : {14, 24, 30, 49, 52, 100})
        QTest::addRow("%d other", code) << code << 1 << QStringLiteral("#N/A#");
}

// valueText takes the code as an argument; here it is given the record's own code.
void TestResponses::valueText()
{
    QFETCH(int, code);
    QFETCH(int, state);
    sResponse record(code);
    record.state = state;
    QTEST(record.valueText(code), "text");
}

// A configuration change is detected only from the first item's text. It must start with one of
// the two phrases shown, matched case-sensitively; no items means no change.
void TestResponses::configurationChanged_data()
{
    QTest::addColumn<QVector<sResponseItem>>("entries");
    QTest::addColumn<bool>("changed");

    QTest::newRow("no items") << QVector<sResponseItem>() << false;
    QTest::newRow("english") << items({{"Configuration of computers was changed by admin", 0}})
                             << true;
    QTest::newRow("russian") << items({{"Изменена конфигурация компьютеров: 3", 0}}) << true;
    QTest::newRow("exact prefix") << items({{"Configuration of computers", 0}}) << true;
    QTest::newRow("lower case") << items({{"configuration of computers was changed", 0}}) << false;
    QTest::newRow("not at the start")
        << items({{"Note: Configuration of computers was changed", 0}}) << false;
    // The phrase in the second item is ignored.
    QTest::newRow("only the first item counts")
        << items({{"Disk full", 0}, {"Configuration of computers was changed", 0}}) << false;
}

// The record uses code 24, one of the date-time codes.
void TestResponses::configurationChanged()
{
    QFETCH(QVector<sResponseItem>, entries);
    sResponse record(24);
    record.items = entries;
    QTEST(record.isConfigurationChanged(), "changed");
}

// Copy construction drops the hold flag, and copy assignment keeps the target's own flag; moves
// follow the same rule.
void TestResponses::copiesNeverCarryTheHoldFlag()
{
    sResponse held(6);
    held.hold = true;
    held.state = 1;
    held.previous = 2;
    held.present = true;
    held.history = true;
    held.stamp = QStringLiteral("s");
    held.items = items({{"x", 7}});
    held.setText(QStringLiteral("t"));

    // Compares every field except hold with the values set on held above.
    const auto sameExceptHold = [&](const sResponse& r) {
        return r.code == 6 && r.state == 1 && r.previous == 2 && r.present && r.history &&
               r.stamp == QLatin1String("s") && r.items == held.items &&
               r.text() == QLatin1String("t");
    };

    const sResponse copy(held);
    QVERIFY(sameExceptHold(copy));
    QVERIFY(!copy.hold);

    // The target was held before the assignment, and it stays held.
    sResponse heldTarget;
    heldTarget.hold = true;
    heldTarget = copy;
    QVERIFY(sameExceptHold(heldTarget));
    QVERIFY2(heldTarget.hold, "an assignment keeps the target's hold flag");

    // An unheld target stays unheld even though the source is held.
    sResponse freeTarget;
    freeTarget = held;
    QVERIFY(sameExceptHold(freeTarget));
    QVERIFY(!freeTarget.hold);

    // Moves follow the same rule.
    sResponse source(held);
    source.hold = true;
    const sResponse moved(std::move(source));
    QVERIFY(sameExceptHold(moved));
    QVERIFY(!moved.hold);
    // Move assignment also keeps the target's flag (true).
    sResponse moveTarget;
    moveTarget.hold = true;
    sResponse source2(held);
    moveTarget = std::move(source2);
    QVERIFY(sameExceptHold(moveTarget));
    QVERIFY(moveTarget.hold);
}

// A copied map holds copied records, so its records lose their hold flags, and later changes to
// the station's map do not reach the copy.
void TestResponses::stationMapKeepsHoldFlagsWhileCopiesExist()
{
    TQueryResponses station;
    station[6].hold = true;
    station[8].state = 1;

    // A copy handed out (a batch signal, a pending buffer) while the station
    // keeps changing its own map.
    const TQueryResponses handedOut = station;
    // operator[] inserts 10 into the station's map only, so the copy's count for 10 stays 0.
    station[10].state = 1;
    station[8].state = 2;

    QVERIFY(station[6].hold);
    QVERIFY(!handedOut.at(6).hold);
    QCOMPARE(handedOut.at(8).state, 1);
    QCOMPARE(handedOut.count(10), size_t(0));
}

// A default record is absent, normal and unheld, with code 0; the constructor taking a code sets
// only the code here.
void TestResponses::defaultRecordAndMapLookup()
{
    const sResponse record;
    QVERIFY(!record.present);
    QCOMPARE(record.state, 0);
    QCOMPARE(record.previous, 0);
    QCOMPARE(record.code, 0);
    QVERIFY(!record.history);
    QVERIFY(!record.hold);
    QVERIFY(record.items.isEmpty());
    QVERIFY(record.stamp.isEmpty());
    QVERIFY2(!record.stamp.isNull(), "the stamp starts empty, not null, so that stamps compare");
    QCOMPARE(sResponse(47).code, 47);

    // The index operator inserts a record that is not present; ascending codes.
    TQueryResponses map;
    // Reading through operator[] has inserted 47, so the map holds two records after 6 is added.
    QVERIFY(!map[47].present);
    map[6].present = true;
    QCOMPARE(map.size(), size_t(2));
    // Iteration runs in ascending code order, whatever the insertion order.
    QCOMPARE(map.begin()->first, 6);
    QCOMPARE(map.rbegin()->first, 47);

    // Every text of a default item is empty, its value is 0 and both times are null.
    const sResponseItem item;
    QVERIFY(item.text.isEmpty() && item.versionText.isEmpty() && item.productText.isEmpty());
    QCOMPARE(item.value, 0);
    QVERIFY(item.when.isNull() && item.eventTime.isNull());
}

// lessByTime orders items by their when time, earliest first; the times cross midnight to show
// that the date counts, not only the clock time.
void TestResponses::historyItemsSortByReadingTime()
{
    QVector<sResponseItem> entries = items({{"c", 0}, {"a", 0}, {"b", 0}});
    entries[0].when = QDateTime(QDate(2014, 3, 5), QTime(10, 0, 0));
    entries[1].when = QDateTime(QDate(2014, 3, 4), QTime(23, 59, 59));
    entries[2].when = QDateTime(QDate(2014, 3, 5), QTime(9, 0, 0));
    std::sort(entries.begin(), entries.end(), sResponseItem::lessByTime);
    QCOMPARE(entries[0].text, QStringLiteral("a"));
    QCOMPARE(entries[1].text, QStringLiteral("b"));
    QCOMPARE(entries[2].text, QStringLiteral("c"));
    // An item is not less than itself, the strict ordering that std::sort needs.
    QVERIFY(!sResponseItem::lessByTime(entries[0], entries[0]));
}

// Generates main with a non-GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestResponses)
#include "test_responses.moc"
