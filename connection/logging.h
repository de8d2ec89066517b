#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the station connection; silent by default.
Q_DECLARE_LOGGING_CATEGORY(lcConnection)
