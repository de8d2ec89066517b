/*
 * Defines the utility category; only critical messages pass unless logging rules enable more.
 */
#include "util/logging.h"

Q_LOGGING_CATEGORY(lcUtil, "quorvane.util", QtCriticalMsg)
