#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the utility library; silent unless enabled through
// QT_LOGGING_RULES ("quorvane.util.debug=true"). The user's log is the event
// log in the database, never these categories.
Q_DECLARE_LOGGING_CATEGORY(lcUtil)
