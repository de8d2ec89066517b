#pragma once

#include "logreader.h"

#include <QMap>
#include <QString>
#include <QVector>

#include <map>

namespace audit {

// The outage that the console's availability report counts for each
// station: the report computed over a copy of the stations' connection and
// configuration events alone, so that its emergency time is the time
// without connection.
bool reportOutages(const QMap<int, StoredStation>& stations, const QVector<LogEvent>& events,
                   qint64 from, qint64 to, std::map<int, qint64>* out, QString* error);

} // namespace audit
