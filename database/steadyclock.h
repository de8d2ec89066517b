#pragma once

#include <QtGlobal>

#include <chrono>

// The steady clock of the database side, in milliseconds: the bounds of its
// waits count on it, whatever the wall clock does.
inline qint64 steadyClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
