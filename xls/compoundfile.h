#pragma once

#include <QByteArray>
#include <QString>

// Writes `data` as the stream "Workbook" of a new OLE2 compound file at
// `path`, replacing a file of that name. False, with the reason in `error`
// (when given), when the file cannot be created or written; the file is then
// left as it was.
bool writeWorkbookFile(const QString& path, const QByteArray& data, QString* error);
