/*
 * Maps protocol function numbers and answer codes to their properties through switches and
 * comparisons. No function keeps state, so any order of calls gives the same results.
 */
#include "connection/responsecodes.h"

#include <limits>

// For example, 39 gives 40, the login result code.
int responseFunction(int fn)
{
    // A station names the function in the ids it answers: the largest
    // number has no successor to answer with.
    return fn == 0 || fn == std::numeric_limits<int>::max() ? 0 : fn + 1;
}

int requestArgumentCount(int fn)
{
    switch (fn) {
    case 3:
    case 39:
        return 2;
    case 5:
    case 7:
    case 9:
    case 11:
    case 15:
    case 17:
    case 19:
    case 21:
    case 23:
        return 1;
    default:
        return 0;
    }
}

bool isParameterCode(int code)
{
    // 47 and 49 answer the polled 46 and 48; 14, the answer of the unpolled 13, is absent.
    switch (code) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 10:
    case 12:
    case 16:
    case 18:
    case 20:
    case 22:
    case 24:
    case 26:
    case 28:
    case 30:
    case 32:
    case 34:
    case 36:
    case 38:
    case 47:
    case 49:
        return true;
    default:
        return false;
    }
}

bool isMultiItemCode(int code)
{
    return code == CodeVolumes || code == CodeCameras;
}

bool isDateTimeCode(int code)
{
    switch (code) {
    case 24:
    case 30:
    case 32:
    case 34:
    case 36:
    case 49:
        return true;
    default:
        return false;
    }
}

bool isAlarmValue(int code, int value)
{
    // Volume values 0 to 2 are normal, so -1 or 3 counts as an alarm.
    if (code == CodeVolumes)
        return value < 0 || value > 2;
    if (code == CodeCameras)
        return value != 0;
    return true;
}
