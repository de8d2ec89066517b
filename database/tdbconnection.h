#pragma once

#include "connection/sresponse.h"
#include "database/dbframe.h"
#include "database/dbsession.h"
#include "database/dbwaits.h"
#include "database/eventlogfilter.h"
#include "database/eventrepeatfilter.h"
#include "database/eventwrite.h"
#include "database/reportreader.h"
#include "database/sqldialect.h"
#include "database/sreportrecord.h"
#include "database/stateids.h"
#include "util/databasesettings.h"

#include <QObject>
#include <QSqlQuery>

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class AlarmStore;
class ChangeOutcomes;
class EventLogReader;
class EventStatements;
class EventWriter;
class StationStore;
class TConnection;
struct sEventRecord;

// The database side's copy of the event log filter; replaced and read as a whole
// under its own lock (TDBConnection::setLogFilter, TDBConnection::logFilter).
extern EventLogFilter storedLogFilter;

// The console's gateway to the monitoring database: the interface that the
// rest of the console calls, with the names that the system gives. It holds
// the session (the connection, its checker and the frame of every operation,
// DbSession) and delegates.
class TDBConnection : public QObject, public DbWaits
{
    Q_OBJECT

public:
    // The connection of DatabaseSettings::load().
    TDBConnection();
    explicit TDBConnection(const DatabaseSettings& settings);
    ~TDBConnection() override;

    // Opens the connection unless it is open; true when it is usable afterwards.
    // Starts the checker loop on the first call, whatever the result.
    bool open();
    // Switches the database off for the rest of the process.
    void stop();
    bool isStopped() const { return session->isStopped(); }
    bool isFailed() const { return session->isFailed(); }
    // Why the last open of the console's own call failed (empty when it did not).
    QString lastOpenError() const;

    // The dialect of the open backend; null before the first successful open.
    const SqlDialect* dialect() const { return session->dialect(); }

    // The highest value of a column, 0 for an empty table. Throws dberror
    // (dbInsertFailed) when the statement fails or gives no row; reports nothing.
    int selectMax(const QString& table, const QString& column, bool lockDb);
    int nextStateId(); // StateIds

    QString batchBegin() const;
    QString batchEnd() const;
    // The template with its placeholders expanded in the open backend's form.
    SqlStatement boundQueryText(QLatin1String templ,
                                std::initializer_list<NamedValue> values) const;

    // Whether a statement has been waiting for an answer longer than the GUI
    // thread waits for one (a server that stopped answering, a lock).
    bool databaseSilent() const;
    // Asks the open connection a light statement when nothing has been
    // answered on it for idleProbeMs; a connection that no longer answers is
    // then closed for the checker to reopen. The checker thread calls it.
    void probeIfIdle();

    // --- event writing ---------------------------------------------------
    // Every event write (and a station's error-log cursor) joins one queue
    // (EventQueue), and only the writer (EventWriter, on the checker thread)
    // runs them. The submitting thread (the window, a station's parse
    // thread) waits at most submitWaitMs for its own write, and not at all
    // while the database does not answer.
    // What logEvent returns for an event not written by then (a lost server,
    // a locked or full database, a long queue): it stays kept with its date
    // and snapshot and is written in turn; databaseBack() tells when what
    // was returned so is stored. logEvents gives 0 for each such event.
    static constexpr int keptEventId = -1;
    static constexpr int submitWaitMs = guiWaitMs;
    // Whether the calling thread is the GUI thread and must not wait on the
    // database now: a write was refused for a passing reason and none has
    // gone through since. Every guarded operation takes its offline path
    // there.
    bool guiThreadMustNotWait() const;
    // The events kept to be written, their size by the queue's reckoning, and
    // apart, those held for an unsettled deletion.
    int keptEvents() const;
    qint64 keptBytes() const;
    int heldEvents() const;
    // The most events kept (and a bound of their size); beyond it new ones
    // are dropped, and the operator is told once how many when the database
    // takes writes again.
    void setKeptLimit(int events);
    // The events dropped beyond the bound and not yet recorded in the log.
    int droppedEvents() const;
    // How long a submitting thread waits for its write (submitWaitMs unless
    // set). Tests that read the ids back set it long on a loaded machine.
    void setSubmitWaitForTests(int ms);
    // The stall bound of the statements off the GUI thread (backgroundStallMs
    // unless set), so that a test need not wait that long for the watchdog.
    void setBackgroundStallForTests(int ms) { session->setBackgroundStallForTests(ms); }
    // The writer: writes the kept writes, oldest first, while the database
    // takes them; the checker thread calls it after each look at the
    // connection, until the connection is closing.
    void writeKept();

    // One event; the station is null for an event of the monitoring system.
    // *stateId 0 asks for a new snapshot where the type calls for one (types 0
    // and 4) and then receives its id. A station's dating says whether an event
    // with a snapshot is dated by the station's last poll or now; a valid
    // `when` dates it instead. Returns the new event_id, 0 when nothing was
    // written (offline, refused by the repeat filter, or failed).
    int logEvent(int type, TConnection* station, int parameter, int* stateId, EventDating dating,
                 const QDateTime& when = QDateTime());
    int logEvent(int type, const EventStation* station, int parameter, int* stateId);
    // One event per parameter number, ascending, of a station; *stateId 0 asks
    // for a new snapshot of all present parameters, whatever the type. Returns
    // the new ids in the order of the numbers, empty when nothing was written.
    std::vector<int> logEvents(int type, TConnection* station, std::set<int> parameters,
                               int* stateId, EventDating dating);
    std::vector<int> logEvents(int type, const EventStation* station,
                               const std::set<int>& parameters, int* stateId);
    // The date of the row for parameter that the calling thread's last event
    // write stored for compId (0: the system), for the live view; else invalid.
    static QDateTime writtenEventDate(int compId, int parameter);
    // One error-log event (type 10) per item of the answer.
    void logErrorLogEntries(TConnection* station, const sResponse& entries);
    void logErrorLogEntries(const EventStation& station, const sResponse& entries);

    // The batches that the writers send, before the dialect composes them; they
    // take state ids like the writers (the repeat filter is not asked).
    QVector<SqlStatement> logEventBatch(int type, const EventStation* station, int parameter,
                                        int* stateId);
    QVector<SqlStatement> logEventsBatch(int type, const EventStation& station,
                                         const std::set<int>& parameters, int* stateId);
    QVector<SqlStatement> errorLogBatch(const EventStation& station,
                                        const sResponse& entries) const;

    // The clock by which told causes age, for tests (ToldCauses).
    using Clock = qint64 (*)();
    static void setClockForTests(Clock clock);

    // Builds the texts with another backend's dialect, to check texts of a
    // backend that is not at hand; null returns to the open backend's.
    void setTextDialect(const SqlDialect* dialect) { session->setTextDialect(dialect); }

    EventRepeatFilter repeatFilter;

    // Replaces storedLogFilter; sends no statement.
    static void setLogFilter(const EventLogFilter& filter);
    // A copy of storedLogFilter.
    static EventLogFilter logFilter();

    // Opens a connection and checks that its backend is one we speak; closes it
    // again otherwise. The caller holds dbMutex.
    static bool openConnection(QSqlDatabase& db, QString* error);

    // Receives each attempt of the checker (queued, GUI thread).
    void onConnectionChecked(QString result);

    // --- Station configuration ----------------------------------------------
    // Appends one new TConnection per stored station (its id the row number)
    // and gives the monitored ones their stored arguments; the objects belong
    // to the owner of the list. A failure keeps what was appended.
    void loadComputers(std::vector<TConnection*>* stations);
    // Stores a station with its arguments in one transaction (StationStore).
    // True when stored, or when the console runs without the database;
    // false, told, when the database is away or refused it.
    bool saveComputer(TConnection* station);
    // Stores a station's history cursor (argument 0 of the error-log request).
    void setComputerParameter(int comp_id, unsigned value);
    // Deletes a station with its events, snapshots, arguments and alarm rows
    // in one transaction. True when deleted, or when the console runs
    // without the database; false, told, when the database is away or
    // refused it.
    bool deleteComputer(TConnection* station);
    // The comp_id of the stored station with this host and port, 0 for none;
    // its name into *name when given. Fails silently with 0.
    int findComputer(const QString& host, quint64 port, QString* name);
    // Whether the stored monitoring flag of a station is 1. No offline guard.
    bool compConfigured(int comp_id);
    // Whether an operator's change of this station had a COMMIT without an
    // answer whose outcome is not known yet (ChangeOutcomes).
    bool changeOutcomePending(int comp_id) const;

    // --- Alarm state ----------------------------------------------------------
    // Answer codes of a station's alarm rows: mode 0 active, 1 confirmed, -1
    // active or confirmed, any other mode all. Silent.
    std::set<int> alarmedParameters(int comp_id, int mode);
    // The items of the newest snapshot of the parameter's open alarm (an
    // alarm event without a later reset of the same code). Silent.
    std::vector<sResponseItem> alarmStateSnapshots(int comp_id, int code);
    // Puts the stored alarm states into the station, the items of open volume
    // and camera alarms, and the station's event cursor.
    void loadAlarmState(TConnection* station, bool clearPresent);
    // Confirms the open, unconfirmed alarm events of a station and turns every
    // active alarm row of it into confirmed. True when done, or when the
    // console runs without the database; false, told, otherwise.
    bool confirmComputerAlarms(int comp_id);
    // Confirms one event and, when it lies in its parameter's current alarm
    // episode, the whole episode, in one transaction. False when the event
    // no longer exists (silent), and, told, when the database is away or
    // refused it; true without the database by the operator's choice.
    bool confirmEvent(int event_id);
    // Whether the newest event of the station's parameter is an alarm. Silent.
    bool isLastEventAlarm(int comp_id, int code);
    // One second after the station's newest event; a year ago without one.
    QDateTime lastEventDate(int comp_id);
    // One second after the station's newest error-log entry; 7 days ago
    // without one.
    QDateTime lastErrorLogDate(int comp_id);
    // The date of the oldest event of the log; now without one; none when
    // the read was refused or failed, which says nothing of the log.
    std::optional<QDateTime> oldestEventDate();

    // --- Event log reading ----------------------------------------------------
    // Appends one page of the log, newest first, as the stored filter limits
    // it: only events waiting for confirmation unless includeProcessed, only
    // one station's events when comp_id is above 0. Silent.
    void loadEventLog(std::vector<sEventRecord>* records, bool includeProcessed, int comp_id);
    // Fills the map with the state snapshot of an event: one record per answer
    // code with its state and its items in index order. Silent.
    void loadStateParameters(int state_id, TQueryResponses* parameters);

    // --- Availability report --------------------------------------------------
    // Appends one record per station, in list order, computed from the event
    // log over [from, to]. The statement lock is held for the whole report.
    // False, told, when offline or when a statement failed; the records of the
    // stations computed before a failure stay in out.
    bool loadReport(const std::vector<TConnection*>& stations, const QDateTime& from,
                    const QDateTime& to, std::vector<sReportRecord>& out);
    // The records of stations[next], ... as loadReport's, for a thread that
    // builds a report aside (ReportBuilder); see ReportReader.
    bool loadReportPart(const std::vector<ReportStation>& stations, size_t& next,
                        const QDateTime& from, const QDateTime& to, int sliceMs,
                        const std::atomic<bool>& cancel, std::vector<sReportRecord>& out);

signals:
    void error(QString text);
    void startDbConnection(QString);
    // The database is usable again after an outage and what was kept during
    // it has been written (from the checker thread).
    void databaseBack();
    // An operator's change whose COMMIT had no answer turns out to be done
    // after all (from the checker thread): what it was (its Frame::what key)
    // and its station (0: none, -1: not known to the frame).
    void changeDoneAfterAll(QByteArray what, int station);

protected:
    // How an operation treats a failed statement (dbframe.h).
    using Frame = OperationFrame;
    // The frame of every operation (DbSession::runOperation).
    template <typename T, typename Body>
    T runOperation(const Frame& frame, T offline, T failure, Body&& body)
    {
        return session->runOperation<T>(frame, std::move(offline), std::move(failure),
                                        std::forward<Body>(body));
    }
    // Runs a statement in an operation's body, or throws kind (dbstatement.h).
    static void exec(QSqlQuery& query, const QString& text, dberror kind);

private:
    void initCheckerThread();
    // For an operator's action on a station: waits until none of its kept
    // events is left, at most until deadline (steady ms).
    bool keptWrittenFor(int station, qint64 deadline);

    // The error-log cursor's statements, for the writer (StationStore).
    bool storeHistoryCursor(int compId, unsigned value, bool* passing);

    StateIds stateIds; // of the snapshots
    std::unique_ptr<DbSession> session;
    std::unique_ptr<EventStatements> statements; // of the event writes
    friend class EventWriter;
    std::unique_ptr<EventWriter> writer; // with its queue
    // The operators' changes of unknown outcome, and the deletions.
    std::unique_ptr<ChangeOutcomes> outcomes;
    // The stores and readers.
    std::unique_ptr<StationStore> stationStore;
    std::unique_ptr<AlarmStore> alarmStore;
    std::unique_ptr<EventLogReader> eventLogReader;
    std::unique_ptr<ReportReader> reportReader;
};
