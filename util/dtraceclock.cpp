/*
 * Reads the realtime clock as 100-nanosecond ticks; the other time readers divide or multiply one
 * such tick reading.
 */
#include "util/dtraceclock.h"

#include <ctime>

std::int64_t DTimeTicks()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds below one tick are dropped: 1,234,567 ns adds 12,345 ticks.
    return DSecondsToTicks(now.tv_sec) + now.tv_nsec / 100;
}

std::int64_t DSecondsToTicks(std::int64_t seconds)
{
    return seconds * 10000000;
}

std::int64_t DTimeMicroseconds()
{
    return DTimeTicks() / 10;
}

std::int64_t DTimeMilliseconds()
{
    return DTimeTicks() / 10000;
}

std::int64_t DTimeNanoseconds()
{
    return DTimeTicks() * 100;
}
