#pragma once

#include <QDateTime>

// A duration as whole days plus the seconds below one day; the report keeps all
// its times this way. seconds stays within 0 to 86399 after every operation;
// days is negative only for a negative duration.
struct sDuration
{
    int days = 0;
    int seconds = 0;

    // a minus b, field by field, with one borrow of a day when the seconds
    // come out negative.
    static sDuration difference(const sDuration& a, const sDuration& b);
    // Adds other in place; whole days of the summed seconds carry into days.
    void add(const sDuration& other);
    // Days first, the seconds only when the days are equal.
    bool isGreaterThan(const sDuration& other) const;

    bool operator==(const sDuration& other) const
    {
        return days == other.days && seconds == other.seconds;
    }
    bool operator!=(const sDuration& other) const { return !(*this == other); }
};

// The span from earlier to later as calendar days plus the seconds between the
// two times of day, both read from the date and time that each value carries
// (for the console's local values the wall clock, with no conversion to UTC):
// a clock change inside the span is not counted. Milliseconds are ignored. A
// negative difference of the times of day borrows one day.
sDuration durationBetween(const QDateTime& later, const QDateTime& earlier);
