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
        unknown.push_back({what, station, transactionId});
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
        open.swap(unknown);
    }
    bool done = false;
    std::vector<UnknownChange> still;
    for (const UnknownChange& a : open) {
        switch (writer.committedTransaction(a.transactionId)) {
        case 1:
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was committed");
            // A deleted station's held writes are dropped before anyone
            // hears of it.
            if (a.station > 0)
                writer.settleHeld(
                    a.station, qstrcmp(a.what, QT_TRANSLATE_NOOP("TDBConnection",
                                                                 "#DB_OP_DELETE_STATION#")) == 0);
            emit connection.error(
                TDBConnection::tr("#DB_OUTCOME_DONE_%1#").arg(TDBConnection::tr(a.what)));
            emit connection.changeDoneAfterAll(QByteArray(a.what), a.station);
            done = true;
            break;
        case 0:
            qCInfo(lcDatabase, "an operator's change whose commit had no answer was not committed");
            if (a.station > 0)
                writer.settleHeld(a.station, false);
            emit connection.error(
                TDBConnection::tr("#DB_OUTCOME_NOT_DONE_%1#").arg(TDBConnection::tr(a.what)));
            break;
        default:
            still.push_back(a);
            break;
        }
    }
    if (!still.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        unknown.insert(unknown.begin(), still.begin(), still.end());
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
    // is not known yet holds them until it is.
    if (done)
        writer.queue().forgetStation(compId);
    else if (outcomeUnknown)
        writer.queue().hold(compId);
    else
        writer.queue().stationStored(compId);
}

bool ChangeOutcomes::isDeleted(int compId) const
{
    return writer.queue().isDeleted(compId);
}

void ChangeOutcomes::stationStored(int compId)
{
    writer.queue().stationStored(compId);
}
