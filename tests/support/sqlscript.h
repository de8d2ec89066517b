#pragma once

#include <QString>
#include <QStringList>

// Splits one of our schema scripts into single statements, for drivers that run
// one statement per execution. Statements end at a ";" outside quotes, comments,
// dollar-quoted bodies and the BEGIN ... END body of a CREATE TRIGGER. Comments
// are dropped; statements come back trimmed, without their ";".
QStringList splitSqlScript(const QString& script);
