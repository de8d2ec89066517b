#pragma once

#include <QDate>
#include <QMetaType>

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
};
Q_DECLARE_METATYPE(EventLogFilter)
