/*
 * Defines the window layer's diagnostics category, which by default passes only critical messages.
 */
#include "gui/logging.h"

Q_LOGGING_CATEGORY(lcGui, "quorvane.gui", QtCriticalMsg)
