/*
 * Keeps durations as days plus seconds within one day, borrowing or carrying whole days so the
 * seconds stay in 0 to 86399.
 */
#include "database/sduration.h"

namespace {

constexpr int secondsPerDay = 86400;

sDuration borrowed(int days, int seconds)
{
    if (seconds < 0) {
        --days;
        seconds += secondsPerDay;
    }
    return sDuration{days, seconds};
}

} // namespace

sDuration sDuration::difference(const sDuration& a, const sDuration& b)
{
    return borrowed(a.days - b.days, a.seconds - b.seconds);
}

void sDuration::add(const sDuration& other)
{
    const int sum = seconds + other.seconds;
    days += other.days + sum / secondsPerDay;
    seconds = sum % secondsPerDay;
}

bool sDuration::isGreaterThan(const sDuration& other) const
{
    if (days != other.days)
        return days > other.days;
    return seconds > other.seconds;
}

sDuration durationBetween(const QDateTime& later, const QDateTime& earlier)
{
    // Example: 23:00 on one day to 01:00 on the next gives 1 day and -79200 s, borrowed to 0 days
    // and 7200 s.
    return borrowed(int(earlier.date().daysTo(later.date())), earlier.time().secsTo(later.time()));
}
