#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the database layer; silent unless enabled through
// QT_LOGGING_RULES ("quorvane.database.debug=true"). Never carries passwords.
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
