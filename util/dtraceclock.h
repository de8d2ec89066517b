#pragma once

#include <cstdint>

// The trace system's clock: 100-nanosecond ticks since 1970-01-01 00:00 UTC.

//! The system clock now, in ticks.
std::int64_t DTimeTicks();
//! A number of seconds as ticks.
std::int64_t DSecondsToTicks(std::int64_t seconds);
//! Microseconds, milliseconds and nanoseconds since 1970-01-01 00:00 UTC, all
//! read from the tick clock (nanoseconds in steps of 100).
std::int64_t DTimeMicroseconds();
std::int64_t DTimeMilliseconds();
std::int64_t DTimeNanoseconds();
