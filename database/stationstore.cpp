/*
 * Reads and writes the stations' rows through the session's operation frame. Each public method
 * fills an OperationFrame, takes its statement texts from the session's text dialect and hands a
 * body lambda to DbSession::runOperation, whose two plain arguments are the results when the
 * operation cannot run and when it fails. Saving and deleting are operator actions run in one
 * transaction, and they report to ChangeOutcomes: new keys, deletions, and changes whose COMMIT
 * had no answer. The error-log cursor is written as an update, then an insert when no row was
 * changed. Loading clears the event repeat filter before it reads.
 */
#include "database/stationstore.h"

#include "connection/tconnection.h"
#include "database/changeoutcomes.h"
#include "database/dbsession.h"
#include "database/dbstatement.h"
#include "database/eventrepeatfilter.h"

#include <algorithm>

namespace {

// Request functions whose answers get an alarm row when a station is created.
constexpr int alarmFunctions[] = {1,  3,  5,  7,  9,  11, 15, 17, 19, 21,
                                  23, 25, 27, 29, 31, 33, 35, 37, 46, 48};

// The virtual-memory threshold is kept in bytes by the station and in MiB in
// the table.
constexpr int mebibyteShift = 20;

// Plain text columns get an empty text rather than NULL for a null QString.
QString plain(const QString& text)
{
    // QStringLiteral("") is empty but not null, so it is bound as an empty text where a null
    // QString would be bound as NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

StationStore::StationStore(DbSession& session, ChangeOutcomes& outcomes,
                           EventRepeatFilter& repeatFilter)
    : session(session)
    , outcomes(outcomes)
    , repeatFilter(repeatFilter)
{
}

void StationStore::loadComputers(std::vector<TConnection*>* stations)
{
    // A null list or an unusable session returns before the repeat filter is cleared, and nothing
    // is appended.
    if (!stations || !session.usable())
        return;
    // The first filtered event of each station after a load is always written.
    repeatFilter.clear();
    const SqlDialect& d = session.textDialect();
    const QString listText = d.selectComputersText();
    const QString argumentsText = d.selectComputerParametersText();
    OperationFrame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_LOAD_STATIONS#");
    // Both the offline and the failure results are false and are dropped, so stations appended
    // before a failed statement stay in the list.
    session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, listText, dbSelectFailed);
        // Only the stations appended by this call get their arguments; entries already in the list
        // are left alone.
        const std::size_t first = stations->size();
        int row = 0;
        while (q.next()) {
            // The id is the row's position in this load, counted from 0, and not its comp_id.
            auto* station = new TConnection(row++);
            station->setComputerId(q.value(0).toInt());
            station->setNameAndDescription(d.textFromStored(q.value(1).toString()),
                                           d.textFromStored(q.value(2).toString()));
            station->setConnectionParams(q.value(3).toString(), quint16(q.value(4).toInt()),
                                         q.value(5).toString(), q.value(6).toString());
            station->setMonitored(q.value(7).toInt() != 0);
            station->setFullRequestOnAlarm(q.value(8).toInt() != 0);
            stations->push_back(station);
        }
        // The result set is released before the same query runs the argument statements.
        q.finish();

        // The arguments are read in a second pass because they reuse q; running them inside the
        // first loop would replace the station list's result set.
        for (std::size_t i = first; i < stations->size(); ++i) {
            TConnection* station = (*stations)[i];
            if (!station->isMonitored())
                continue;
            dbstatement::exec(q, argumentsText, {station->computerId()}, dbSelectFailed);
            TQueryArguments arguments;
            while (q.next()) {
                const int fn = q.value(0).toInt();
                // Virtual memory is stored in MiB and held in bytes: 512 becomes 512 << 20 =
                // 536870912. The value is widened to quint64 before the shift, so 4096 MiB still
                // gives 2^32.
                if (fn == FnVirtualMemory)
                    arguments[fn].append(quint64(q.value(1).toUInt()) << mebibyteShift);
                else
                    arguments[fn].append(q.value(1));
            }
            q.finish();
            // A monitored station without argument rows gets an empty map; stations that are not
            // monitored keep the arguments they had.
            station->setQueryArguments(arguments);
        }
        return true;
    });
}

bool StationStore::saveComputer(TConnection* station)
{
    if (!station)
        return false;
    const SqlDialect& d = session.textDialect();
    OperationFrame frame;
    frame.transaction = true;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_SAVE_STATION#");
    frame.operatorAction = true;
    frame.stores = true;
    frame.station = station->computerId();
    bool outcomeUnknown = false;
    // The frame reports through this flag that the COMMIT had no answer, which decides below what
    // happens to a new key.
    frame.outcomeUnknown = &outcomeUnknown;
    // Taken before the body, because the body gives a new station its key.
    const bool inserting = station->computerId() == 0;
    const bool saved = session.runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        // The bound values follow the column order of both the insert and the update text; the
        // update adds comp_id as its last value.
        const QVariantList values = {d.boundText(station->name()),
                                     d.boundText(station->description()),
                                     plain(station->host()),
                                     int(station->port()),
                                     plain(station->login()),
                                     plain(station->password()),
                                     d.flagValue(station->isMonitored()),
                                     d.flagValue(station->fullRequestOnAlarm.load())};
        if (station->computerId() != 0) {
            dbstatement::exec(q, d.updateComputerText(),
                              values + QVariantList{station->computerId()}, dbUpdateFailed);
            q.finish();
        } else {
            dbstatement::exec(q, d.insertComputerText(), values, dbInsertFailed);
            q.finish();
            // Still under the statement lock and in the transaction, so the
            // highest key is the one just assigned.
            station->setComputerId(
                session.selectMax(QStringLiteral("computers"), QStringLiteral("comp_id"), false));
            // One alarm row for each of the 20 listed request functions, keyed by the function's
            // answer code.
            const QString alarmText = d.insertComputerAlarmText();
            for (int fn : alarmFunctions) {
                dbstatement::exec(q, alarmText, {station->computerId(), responseFunction(fn)},
                                  dbInsertFailed);
                q.finish();
            }
        }
        const int compId = station->computerId();
        // All stored arguments of the station are deleted and written again, so an argument
        // removed from the station leaves no row, and a station that is not monitored keeps none.
        dbstatement::exec(q, d.deleteComputerParametersText(compId), dbDeleteFailed);
        q.finish();

        if (station->isMonitored()) {
            const QString insertText = d.insertComputerParameterText();
            const TQueryArguments arguments = station->queryArguments();
            for (auto it = arguments.cbegin(); it != arguments.cend(); ++it) {
                const int fn = it.key();
                for (int i = 0; i < it.value().size(); ++i) {
                    // Virtual memory goes back from bytes to MiB: 536870912 >> 20 = 512. Only the
                    // low 32 bits are bound, and i is the value's position within its function.
                    quint64 v = it.value().at(i).toULongLong();
                    if (fn == FnVirtualMemory)
                        v >>= mebibyteShift;
                    dbstatement::exec(q, insertText, {compId, fn, uint(i), qint32(quint32(v))},
                                      dbInsertFailed);
                    q.finish();
                }
            }
        }
        return true;
    });
    // The key of an insert that was rolled back names no row: a new station
    // saved again is inserted again, not updated into nothing. One whose
    // COMMIT had no answer may name it: it is kept, and its outcome is told
    // by that key.
    if (!saved && inserting && outcomeUnknown && station->computerId() != 0) {
        outcomes.keyTaken(frame.what, station->computerId());
    } else if (!saved && inserting) {
        station->setComputerId(0);
    }
    // Only an insert that was committed and left a key is reported as a stored station.
    if (saved && inserting && station->computerId() != 0)
        outcomes.stationStored(station->computerId());
    return saved;
}

bool StationStore::storeHistoryCursor(int compId, unsigned value, bool* passing)
{
    const SqlDialect& d = session.textDialect();
    const QString updateText = d.updateComputerParameterText();
    const QString insertText = d.insertComputerParameterText();
    OperationFrame frame;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_SAVE_HISTORY_POSITION#");
    // The frame sets this flag when a failure passes; it stays true if the body throws nothing.
    bool passes = true;
    frame.passingFailure = &passes;
    const bool stored = session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        // A station whose deletion has begun gets no cursor row, and the write counts as stored.
        if (outcomes.isDeleted(compId))
            return true;
        // The cursor is argument 0 of the error-log function; when the update changed no row, it
        // is inserted.
        dbstatement::exec(q, updateText, {value, compId, int(FnErrorLog), 0}, dbUpdateFailed);
        if (q.numRowsAffected() == 0) {
            q.finish();
            dbstatement::exec(q, insertText, {compId, int(FnErrorLog), 0, value}, dbInsertFailed);
        }
        q.finish();
        return true;
    });
    *passing = !stored && passes;
    return stored;
}

bool StationStore::deleteComputer(TConnection* station)
{
    if (!station)
        return false;
    // A station without a key was never stored (saved while the database was
    // off, say): nothing of it is in the database. Its deletes would name
    // comp_id 0, the key of the monitoring system's own events.
    if (station->computerId() == 0)
        return true;
    // The delete texts are built with the key before the operation runs.
    const QStringList texts = session.textDialect().deleteComputerTexts(station->computerId());
    OperationFrame frame;
    frame.transaction = true;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_DELETE_STATION#");
    frame.operatorAction = true;
    frame.stores = true;
    frame.station = station->computerId();
    // Set only inside the body, so deletionEnds is called only after deletionBegins has marked the
    // station.
    bool deleted = false;
    bool outcomeUnknown = false;
    frame.outcomeUnknown = &outcomeUnknown;
    const int compId = station->computerId();
    const bool done = session.runOperation<bool>(frame, true, false, [&](QSqlQuery& q) {
        // Marked under the statement lock, before the deletion is committed:
        // a write of the station that waits for the lock is then not made.
        outcomes.deletionBegins(compId);
        deleted = true;
        for (const QString& text : texts) {
            dbstatement::exec(q, text, dbDeleteFailed);
            q.finish();
        }
        return true;
    });
    if (deleted)
        outcomes.deletionEnds(compId, done, outcomeUnknown);
    return done;
}

int StationStore::findComputer(const QString& host, quint64 port, QString* name)
{
    const SqlDialect& d = session.textDialect();
    const QString text = d.findComputerText();
    OperationFrame frame;
    // Failures are not reported; offline and failed look-ups both give 0, the same as no match.
    frame.reported = false;
    return session.runOperation<int>(frame, 0, 0, [&](QSqlQuery& q) {
        // The host is bound as an empty text when null, as it was saved.
        dbstatement::exec(q, text, {plain(host), port}, dbSelectFailed);
        if (!q.next()) {
            q.finish();
            return 0;
        }
        if (name)
            *name = d.textFromStored(q.value(1).toString());
        const int compId = q.value(0).toInt();
        q.finish();
        return compId;
    });
}

bool StationStore::compConfigured(int comp_id)
{
    const QString text = session.textDialect().compConfiguredText();
    OperationFrame frame;
    // Unguarded, so the operation is tried even when the GUI thread must not wait; on a failure it
    // gives false.
    frame.guarded = false;
    frame.what = QT_TRANSLATE_NOOP("TDBConnection", "#DB_OP_READ_STATION#");
    return session.runOperation<bool>(frame, false, false, [&](QSqlQuery& q) {
        dbstatement::exec(q, text, {comp_id}, dbSelectFailed);
        bool configured = false;
        // With several rows, the last one decides; with none, the station counts as not
        // configured.
        while (q.next())
            configured = q.value(0).toInt() == 1;
        q.finish();
        return configured;
    });
}
