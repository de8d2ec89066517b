/*
 * Reads fixed-layout date and time texts one character at a time instead of using Qt's format
 * parsers, and turns a backend date column into local-time milliseconds.
 */
#include "util/fixeddatetime.h"

#include <QDateTime>
#include <QVariant>

bool readFixedLayout(const QString& text, int from, QLatin1String layout,
                     FixedDateTimeFields* fields)
{
    // The length is checked once up front, so the loop indexes the text without further bounds
    // tests; a negative start fails.
    if (from < 0 || text.size() - from < layout.size())
        return false;
    const QChar* c = text.constData() + from;
    for (int i = 0; i < layout.size(); ++i) {
        const char l = layout.at(i).toLatin1();
        const ushort u = c[i].unicode();
        int* field = nullptr;
        switch (l) {
        case 'y':
            field = &fields->year;
            break;
        case 'M':
            field = &fields->month;
            break;
        case 'd':
            field = &fields->day;
            break;
        case 'h':
            field = &fields->hour;
            break;
        case 'm':
            field = &fields->minute;
            break;
        case 's':
            field = &fields->second;
            break;
        case 'z':
            field = &fields->msec;
            break;
        default:
            if (u != ushort(uchar(l)))
                return false;
            continue;
        }
        if (u < '0' || u > '9')
            return false;
        *field = *field * 10 + (u - '0');
    }
    return true;
}

qint64 localMsOfDateColumn(const QVariant& value)
{
    QDateTime d;
    if (value.userType() == QMetaType::QString) {
        QString s = value.toString();
        // A blank at index 10, between date and time, becomes 'T' so the ISO parser accepts texts
        // like "yyyy-MM-dd hh:mm:ss".
        if (s.size() > 10 && s.at(10) == QLatin1Char(' '))
            s[10] = QLatin1Char('T');
        d = QDateTime::fromString(s, Qt::ISODateWithMs);
    } else {
        d = value.toDateTime();
    }
    // Date and time are taken again as local time, discarding any zone the parsed value had; an
    // invalid value gives 0.
    return d.isValid() ? QDateTime(d.date(), d.time(), Qt::LocalTime).toMSecsSinceEpoch() : 0;
}
