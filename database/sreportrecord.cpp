/*
 * Merges one station's report line into a total line: durations summed, the longer repair kept,
 * counts added per key.
 */
#include "database/sreportrecord.h"

void sReportRecord::add(const sReportRecord& other)
{
    work.add(other.work);
    emergency.add(other.emergency);
    if (other.longestRepair.isGreaterThan(longestRepair))
        longestRepair = other.longestRepair;
    errors += other.errors;
    for (const auto& [key, count] : other.counts)
        counts[key] += count;
}
