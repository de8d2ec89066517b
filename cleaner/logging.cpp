/*
 * Defines the cleaner's diagnostics category; by default only critical messages pass, so its
 * qCWarning and qCInfo lines stay silent unless logging rules enable them.
 */
#include "cleaner/logging.h"

Q_LOGGING_CATEGORY(lcCleaner, "quorvane.cleaner", QtCriticalMsg)
