/*
 * Defines the connection diagnostics category; by default it logs only critical messages.
 */
#include "connection/logging.h"

Q_LOGGING_CATEGORY(lcConnection, "quorvane.connection", QtCriticalMsg)
