#pragma once

#include <QtGlobal>

// A soft assertion for states that must not happen in a running console: it
// logs the condition with file and line and runs the fallback instead of
// crashing, e.g. QV_ASSERT(row >= 0, return).
#define QV_ASSERT(cond, action)                                                                    \
    if (Q_LIKELY(cond)) {                                                                          \
    } else {                                                                                       \
        qCritical("SOFT ASSERT: \"%s\" in %s:%d", #cond, __FILE__, __LINE__);                      \
        action;                                                                                    \
    }                                                                                              \
    do {                                                                                           \
    } while (0)
