#pragma once

#include "database/tdbconnection.h"
#include "tests/support/testdatabase.h"

#include <QDateTime>
#include <QString>

// Rows of event_log and state_log as the console's writers leave them, for
// tests that read them back.
struct EventRow
{
    int type = 0;
    int compId = 0;
    int code = 0; // event_param_fn
    int value = 0;
    QDateTime date;
    int processed = 255;
    int stateId = 0;
    QString paramName;
    QString compName = QStringLiteral("station");
    int eventId = 0; // 0: the server assigns it
};

// Inserts the row; returns its event_id, 0 on failure.
inline int insertEvent(TestDatabase& db, const EventRow& e)
{
    QVariantList values = {e.type,      e.compId, e.compName, e.stateId,  e.code,
                           e.paramName, e.value,  e.date,     e.processed};
    QString columns = QStringLiteral("event_type_id, comp_id, comp_name, state_id, "
                                     "event_param_fn, event_param_name, event_param_value, "
                                     "event_date, event_processed");
    QString marks = QStringLiteral("?, ?, ?, ?, ?, ?, ?, ?, ?");
    if (e.eventId > 0) {
        columns += QStringLiteral(", event_id");
        marks += QStringLiteral(", ?");
        values << e.eventId;
    }
    if (!db.exec(QStringLiteral("insert into event_log (%1) values (%2)").arg(columns, marks),
                 values))
        return 0;
    return e.eventId > 0 ? e.eventId
                         : db.scalar(QStringLiteral("select max(event_id) from event_log")).toInt();
}

inline bool insertSnapshotItem(TestDatabase& db, int stateId, int compId, int code, int number,
                               const QString& name, int value, int alarm)
{
    return db.exec(QStringLiteral("insert into state_log (state_id, comp_id, state_param_fn, "
                                  "state_param_number, state_param_name, state_param_value, "
                                  "state_param_alarm) values (?, ?, ?, ?, ?, ?, ?)"),
                   {stateId, compId, code, number, name, value, alarm});
}

// In a test function with a `backend` value: a fresh database `db` of that
// backend and a TDBConnection `conn` opened on it (skips when the backend is
// not available in this run).
#define QUORVANE_OPEN_DATABASE(db, conn)                                                           \
    TestDatabase db(backend);                                                                      \
    QUORVANE_REQUIRE_DATABASE(db);                                                                 \
    TDBConnection conn(db.settings());                                                             \
    QVERIFY2(conn.open(), qPrintable(conn.lastOpenError()))
