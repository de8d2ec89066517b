#pragma once

#include <QLatin1String>
#include <QString>

class QVariant;

// Date and time fields read from text of one fixed layout, such as the
// protocol's "dd:MM:yyyy" or a poll time "dd.MM.yyyy hh:mm:ss". Qt's general
// format parsers set themselves up and consult the time zone on every call,
// which costs more than the rest of the work on the hot paths that read these
// texts (answer items, event rows, report rows).
struct FixedDateTimeFields
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int msec = 0;
};

/// Matches the text from position `from` against `layout`: each of the letters
/// y, M, d, h, m, s, z stands for one decimal digit of its field, every other
/// character must stand in the text as it is. Adds the fields it reads to
/// *fields; characters of the text beyond the layout are not looked at.
/// Returns false when the text is too short or does not match.
bool readFixedLayout(const QString& text, int from, QLatin1String layout,
                     FixedDateTimeFields* fields);

/// A date column as a backend gives it (a date-time of the driver, or text
/// with a "T" or a blank between date and time and optional milliseconds),
/// read as local time: milliseconds since the epoch, 0 when it is no date.
qint64 localMsOfDateColumn(const QVariant& value);
