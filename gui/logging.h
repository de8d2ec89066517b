#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the window layer (the errors that open no box of
// their own among them); silent unless enabled through QT_LOGGING_RULES
// ("quorvane.gui.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcGui)
