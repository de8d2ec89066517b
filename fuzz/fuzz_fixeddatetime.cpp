// The fixed-layout date reader on arbitrary text, with each layout that the
// console reads (answers, poll stamps, event rows, report rows).
//
// Input: one option byte, one byte for the position to read from (signed:
// before the text, inside it, past its end), then the text: UTF-8 when bit 3
// of the options is clear, otherwise UTF-16LE code units. Bits 0-2 choose
// the layout. The answer and the fields must be those of reading the layout
// character by character; a date or time built from them must be in range
// whenever Qt takes it as valid.

#include "fuzz/fuzzinput.h"
#include "util/fixeddatetime.h"

#include <QDate>
#include <QTime>

#include <cstring>

using fuzzinput::check;

namespace {

const char* const layouts[] = {
    "dd:MM:yyyy",          // answer dates
    "hh:mm:ss",            // answer times
    "hh:mm:ss.zzz",        // event times of answers
    "yyyyMMdd_hhmmsszzz",  // poll stamps
    "dd.MM.yyyy hh:mm:ss", // poll times of stored events
    "yyyy-MM-dd hh:mm:ss", // report rows
    "yyyy-MM-ddThh:mm:ss", // report rows in ISO form
    "zzz",                 // milliseconds of report rows
};

// The fields of one layout read character by character, or false.
bool plainRead(const QString& text, int from, const char* layout, int fields[7])
{
    static const char letters[] = "yMdhmsz";
    const int length = int(qstrlen(layout));
    if (from < 0 || from > text.size() || text.size() - from < length)
        return false;
    for (int i = 0; i < length; ++i) {
        const QChar c = text.at(from + i);
        const char* letter = std::strchr(letters, layout[i]);
        if (!letter) {
            if (c != QLatin1Char(layout[i]))
                return false;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        int& field = fields[letter - letters];
        field = field * 10 + (c.unicode() - '0');
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Reader input(data, size);
    const uint8_t options = input.byte();
    const int from = int(int8_t(input.byte()));
    const QByteArray bytes = input.rest();
    const QString text = options & 8 ? fuzzinput::fromUtf16le(bytes) : QString::fromUtf8(bytes);
    const char* layout = layouts[options & 7];

    FixedDateTimeFields f;
    const bool read = readFixedLayout(text, from, QLatin1String(layout), &f);
    int plain[7] = {0, 0, 0, 0, 0, 0, 0};
    check(read == plainRead(text, from, layout, plain), "the same answer as the plain reading");
    if (!read)
        return 0;
    const int fields[7] = {f.year, f.month, f.day, f.hour, f.minute, f.second, f.msec};
    for (int i = 0; i < 7; ++i)
        check(fields[i] == plain[i], "the same fields as the plain reading");

    // What the readers of answers and stored rows build from the fields.
    const QDate date(f.year, f.month, f.day);
    if (date.isValid())
        check(f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31, "a valid date in range");
    const QTime time(f.hour, f.minute, f.second, f.msec);
    if (time.isValid())
        check(f.hour < 24 && f.minute < 60 && f.second < 60 && f.msec < 1000,
              "a valid time in range");
    return 0;
}
