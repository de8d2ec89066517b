#include "database/changeoutcomes.h"

#include "database/dbsession.h"
#include "database/eventwriter.h"
#include "database/logging.h"
#include "database/tdbconnection.h"

#include <algorithm>

ChangeOutcomes::ChangeOutcomes(TDBConnection& connection, DbSession& session, EventWriter& writer)
    : connection(connection)
    , session(session)
    , writer(writer)
{
}

void ChangeOutcomes::record(const char* what, int station, qint64 transactionId)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Marked deleted by the deletion's statements: held instead, before
        // the checker can look the change up.
        if (station > 0 && isDeletion(what))
            writer.queue().hold(station);
        unknown.push_back({++lastId, what, station, transactionId});
    }
    session.outageTold();
    emit connection.error(
        TDBConnection::tr("#ERROR_DB_OUTCOME_UNKNOWN_%1#").arg(TDBConnection::tr(what)));
}

void ChangeOutcomes::settle()
{
    std::vector<UnknownChange> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = unknown;
    }
    bool done = false;
    for (const UnknownChange& a : open) {
        const int committed = writer.committedTransaction(a.transactionId);
        if (committed < 0)
            continue;
        int station = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = std::find_if(unknown.begin(), unknown.end(),
                                         [&](const UnknownChange& u) { return u.id == a.id; });
            if (it == unknown.end())
                continue;
            // A new station's key may have been taken meanwhile.
            station = it->station;
            // A deleted station's held writes are dropped before anyone
            // hears of it.
            if (station > 0)
                writer.settleHeld(station, committed == 1 && isDeletion(a.what));
        }
        if (committed == 1) {
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was committed");
            emit connection.error(
                TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(TDBConnection::tr(a.what)));
            emit connection.changeDoneAfterAll(QByteArray(a.what), station);
            done = true;
        } else {
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was not committed");
            emit connection.error(
                TDBConnection::tr("#DB_OUTCOME_NOT_DONE_%1#").arg(TDBConnection::tr(a.what)));
        }
        // Told: no longer pending.
        std::lock_guard<std::mutex> lock(mutex);
        unknown.erase(std::remove_if(unknown.begin(), unknown.end(),
                                     [&](const UnknownChange& u) { return u.id == a.id; }),
                      unknown.end());
    }
    // What the change stored is shown once the views read it again.
    if (done)
        emit connection.databaseBack();
}

bool ChangeOutcomes::pending(int compId) const
{
    if (compId == 0)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return std::any_of(unknown.begin(), unknown.end(),
                       [&](const UnknownChange& a) { return a.station == compId; });
}

void ChangeOutcomes::keyTaken(const char* what, int compId)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
        if (it->station == 0 && qstrcmp(it->what, what) == 0) {
            it->station = compId;
            break;
        }
    }
}

void ChangeOutcomes::deletionBegins(int compId)
{
    writer.queue().markDeleted(compId);
}

void ChangeOutcomes::deletionEnds(int compId, bool done, bool outcomeUnknown)
{
    // Its answers still on their way are not written for a station that is
    // gone; a deletion that was not done leaves them, and one whose outcome
    // is not known yet has had them held when it was recorded.
    if (done)
        writer.queue().forgetStation(compId);
    else if (!outcomeUnknown)
        writer.queue().stationStored(compId);
}

bool ChangeOutcomes::isDeletion(const char* what)
{
    return qstrcmp(what, QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_DELETE_STATION#")) == 0;
}

bool ChangeOutcomes::isDeleted(int compId) const
{
    return writer.queue().isDeleted(compId);
}

void ChangeOutcomes::stationStored(int compId)
{
    writer.queue().stationStored(compId);
}
