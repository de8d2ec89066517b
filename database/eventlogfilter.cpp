/*
 * Applies the event log filter's date test to each event's local calendar date, and tells whether
 * today's events can pass.
 */
#include "database/eventlogfilter.h"

#include "database/seventrecord.h"

bool EventLogFilter::accepts(const sEventRecord& event) const
{
    return accepts(event, QDate::currentDate());
}

bool EventLogFilter::accepts(const sEventRecord& event, const QDate& today) const
{
    const QDate day = event.event_date.toLocalTime().date();
    switch (mode) {
    case 0:
        return !(day < fromDate || day > toDate);
    case 1:
        // With lastDays 3 and today the 10th, days from the 7th on pass, later days included.
        return !(day < today.addDays(-qint64(lastDays)));
    default:
        return true;
    }
}

bool EventLogFilter::reachesDay(const QDate& today) const
{
    return mode != 0 || toDate >= today;
}
