#pragma once

#include <QtGlobal>

#include <mutex>
#include <vector>

class DbSession;
class EventWriter;
class TDBConnection;

// The one owner of the operators' changes whose outcome is not known (their
// COMMIT had no answer) and of the stations' deletions: it records such a
// change, looks it up once the connection answers again and tells the
// operator what became of it; it marks a deleted station's writes as not to
// be made, and holds them while the deletion's outcome is not known.
class ChangeOutcomes
{
public:
    ChangeOutcomes(TDBConnection& connection, DbSession& session, EventWriter& writer);

    // Keeps the change (what it was, its station, its transaction) to look
    // it up, and tells the operator that its outcome is not known yet. A
    // deletion's station has its writes held in the same step, so that no
    // settle comes between.
    void record(const char* what, int station, qint64 transactionId);
    // Tells the operator what became of each change whose outcome is now
    // known: done (the views read again) or not done. The checker calls it.
    // A change stays pending until the operator has been told.
    void settle();
    // Whether a change of this station (its comp_id; a new station keeps the
    // key its insert took) has an outcome not known yet: changeDoneAfterAll
    // follows when it turns out done. While a deletion's outcome is not
    // known, the station's writes are held, neither written nor dropped.
    bool pending(int compId) const;
    // A new station whose insert's outcome is not known names the change of
    // what by the key its insert took.
    void keyTaken(const char* what, int compId);

    // A station's deletion: under the statement lock, before it is
    // committed, no write of it is made from now on; afterwards, done (its
    // writes are dropped), not known (they are held until it is settled) or
    // not done (they are written).
    void deletionBegins(int compId);
    void deletionEnds(int compId, bool done, bool outcomeUnknown);
    static bool isDeletion(const char* what);
    // Whether a station is deleted (its writes are not made).
    bool isDeleted(int compId) const;
    // A station stored with this key (a new station) is no longer deleted.
    void stationStored(int compId);

private:
    struct UnknownChange
    {
        quint64 id; // of the record, for the settle
        const char* what;
        int station; // OperationFrame::station
        qint64 transactionId;
    };

    TDBConnection& connection;
    DbSession& session;
    EventWriter& writer;
    mutable std::mutex mutex;
    std::vector<UnknownChange> unknown; // under mutex
    quint64 lastId = 0;                 // under mutex
};
