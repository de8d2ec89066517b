#pragma once

#include <QMap>
#include <QVariant>
#include <QVector>

// Function numbers and answer codes of the station protocol.
//
// Every request carries a function number; the answer to it carries that
// number plus one, its answer code. A parameter is known everywhere by its
// answer code. The polled functions are the odd numbers 1 to 37 except 13,
// and 46 and 48.

// The type of an answer code as it travels in signals.
using fnresponse = qint32;

// Request function numbers that the code names.
enum RequestFunction : int
{
    FnVersion = 1,
    FnProcessorLoad = 3,
    FnVirtualMemory = 21,
    FnErrorLog = 23,
    FnLogin = 39,
    FnWithdraw = 41,
    FnDefaults = 44,
    FnVideoConnection = 46,
    FnKeepalive = 50,
};

// Answer codes that the code names.
enum AnswerCode : int
{
    CodeInvalid = 0,
    CodeVersion = 2,
    CodeVolumes = 16,
    CodeCameras = 18,
    CodeVirtualMemory = 22,
    CodeErrorLog = 24,
    CodeLoginResult = 40,
    CodeWithdrawn = 42,
    CodeWithdrawnToo = 43, // handled like CodeWithdrawn
    CodeDefaults = 45,
    CodeVideoConnection = 47,
    CodeKeepalive = 51,
};

// The alarm state of one parameter, as held in sResponse::state and stored by
// the database.
enum AlarmState : int
{
    AlarmNormal = 0,
    AlarmActive = 1,
    AlarmConfirmed = 2,
};

// A station's request arguments: request function number -> the argument
// values in order (thresholds, polling periods in milliseconds, the history
// cursor). Values are whatever their writer stored; a request uses each
// value's text form. Implicitly shared, so copies into dialogs and stores
// are cheap.
using TQueryArguments = QMap<int, QVector<QVariant>>;

// The answer code of a request: fn + 1; 0 stays 0, and so does the largest
// int, which has no successor.
int responseFunction(int fn);

// How many argument values a request needs: 2 for 3 and 39; 1 for 5, 7, 9,
// 11, 15, 17, 19, 21 and 23; 0 otherwise. A request whose argument vector is
// shorter is not sent.
int requestArgumentCount(int fn);

// The answers of the 20 polled functions (2 to 38 even except 14, 47 and
// 49): the station's parameters, the only codes that keep a record.
bool isParameterCode(int code);

// Answers with one item per volume (16) or camera (18).
bool isMultiItemCode(int code);

// Answers whose parameter is a date-time: 24, 30, 32, 34, 36 and 49.
bool isDateTimeCode(int code);

// Whether an item value counts as an alarm: for volumes (16) every value but
// 0, 1 and 2; for cameras (18) every value but 0; for any other code every
// value.
bool isAlarmValue(int code, int value);
