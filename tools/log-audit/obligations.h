#pragma once

#include "journal.h"
#include "logreader.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace audit {

class StationAudit;

// One row that a console's log must hold (owed) or may hold (optional)
// for something that one of its sessions saw: an event of `type`, of the
// parameter `code` where it has one, dated from `earliest` to `latest`.
// Each obligation takes at most one row and each row answers at most one
// obligation, so that every console's copy is asked for and no more rows
// than consoles are explained.
struct Obligation
{
    int type = 0;
    int code = 0;
    qint64 moment = 0; // when its console could see it
    qint64 earliest = 0;
    qint64 latest = 0;
    bool owed = false;
    const journal::Session* session = nullptr;
    QStringList items; // the cameras or volumes that its alarm may name
    int key = 0;       // the report's problem that it starts or ends
    int matched = -1;  // the row's index into the station's events
    QString what;      // what the console saw, for a finding
};

// Matches the station's rows that `takes` accepts (among `rows`, indices
// into its events) to the obligations whose window holds their date and
// that `fits` them: first every owed obligation, then the optional ones.
// Then, as findings of `name` ("alarm", "connect", ...): "late-NAME" for an
// owed obligation without its row whose row came at most `lateLimit` after
// its window, "missing-NAME" for one without any, and "unexplained-NAME"
// for a row of the span that nothing explains.
void matchRows(StationAudit& a, const QString& name, const QVector<int>& rows,
               QVector<Obligation>& obligations,
               const std::function<bool(const LogEvent&, const Obligation&)>& fits,
               qint64 lateLimit, const std::function<QString(const LogEvent&)>& rowText);

// The rows of the station of that type (and parameter, when code is not
// negative), dated from the span's start on.
QVector<int> rowsOf(const StationAudit& a, int type, int code = -1);

} // namespace audit
