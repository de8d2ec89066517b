#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the cleaner; silent by default. Its report to the
// console is standard output, never this category.
Q_DECLARE_LOGGING_CATEGORY(lcCleaner)
