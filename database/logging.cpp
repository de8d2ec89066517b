/*
 * Defines the database log category, which shows warnings and above by default.
 */
#include "database/logging.h"

Q_LOGGING_CATEGORY(lcDatabase, "quorvane.database", QtWarningMsg)
