#pragma once

#include <QDate>
#include <QMetaType>

struct sEventRecord;

// The event log's display filter. One process-wide record, edited by the filter
// dialog; the database side keeps its own copy for the page query.
struct EventLogFilter
{
    int mode = 0;          // 0 between fromDate and toDate, 1 the last lastDays days, 2 no limit
    quint32 lastDays = 0;  // N for mode 1
    quint32 maxEvents = 0; // the largest number of events shown
    QDate fromDate;        // first day of the range
    QDate toDate;          // last day of the range
    bool includesToday = false; // events of today can pass

    /// The date test of one event (its local calendar date): mode 0 passes
    /// fromDate to toDate, both whole days; mode 1 passes today and the
    /// lastDays days before it; any other mode passes everything. maxEvents
    /// and includesToday play no part; the caller applies them.
    bool accepts(const sEventRecord& event) const;
    /// The same test with `today` in place of the current date.
    bool accepts(const sEventRecord& event, const QDate& today) const;

    /// Whether events of `today` can pass: in mode 0 only when toDate is
    /// today or later, in every other mode always.
    bool reachesDay(const QDate& today) const;
};
Q_DECLARE_METATYPE(EventLogFilter)
