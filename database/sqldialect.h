#pragma once

#include "database/eventlogfilter.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <initializer_list>
#include <map>
#include <set>
#include <utility>

// One statement as it is sent: its text and the values bound to its "?"
// placeholders, in order.
struct SqlStatement
{
    QString text;
    QVariantList values;

    bool isEmpty() const { return text.isEmpty(); }
    // Appends another statement's text and values.
    void append(const SqlStatement& other);
};

// A value bound to a named placeholder (":comp_id") of a statement template.
using NamedValue = std::pair<QLatin1String, QVariant>;

// The statement texts of one database backend. The operations of TDBConnection
// ask the dialect for every text they send and contain no SQL of their own.
//
// Texts of the write batches are built from templates with named placeholders.
// Every backend binds texts (station names, item and error-log texts) as
// parameters, so no received text ever becomes part of a statement; integer and
// date values that our own code formats may stand as literals.
class SqlDialect
{
public:
    enum Backend
    {
        SqlServer,
        PostgreSQL,
        SQLite
    };

    virtual ~SqlDialect() = default;

    virtual Backend backend() const = 0;

    // The dialect of a driver's backend; null for a backend we do not support.
    static const SqlDialect* forDbmsType(QSqlDriver::DbmsType type);
    // A readable name of a backend, for messages.
    static QString dbmsName(QSqlDriver::DbmsType type);

    static const SqlDialect& sqlServer();
    static const SqlDialect& postgres();
    static const SqlDialect& sqlite();

    // Statements that set up a connection right after it opened, in order.
    virtual QStringList connectionSetupTexts() const { return {}; }
    // Statements that run on a connection that is kept after one of its
    // statements failed, before anything else runs on it, in order. Their own
    // failure is only logged.
    virtual QStringList afterFailureTexts() const { return {}; }
    // Sets how long a statement of this session waits for a lock that another
    // session holds before it fails with a refusal that passes (SQLite: for
    // the file to be free, the driver's busy time-out).
    virtual QString waitBoundText(int ms) const = 0;
    // The port of this session's network connection as the server sees it,
    // one row; empty where the backend has no network connection.
    virtual QString clientPortText() const { return QString(); }
    // The statement that begins a write transaction where the driver's own
    // begin would not take the write lock at once (SQLite's deferred BEGIN
    // fails at once, without waiting, when a read must become a write while
    // another connection writes); empty: the driver's transaction.
    virtual QString beginWriteText() const { return QString(); }
    // The id of the running transaction, one row, and the outcome of a bound
    // id, one row ("committed", "aborted", "in progress" or NULL when too
    // old): empty where a COMMIT without an answer cannot be looked up.
    virtual QString transactionIdText() const { return QString(); }
    virtual QString transactionStatusText() const { return QString(); }
    // The first statement of a read transaction whose statements all see one
    // state of the database (empty: every transaction of the backend does,
    // or the backend offers no such view without a setting of the database).
    virtual QString consistentReadText() const { return QString(); }

    // "select max(<column>) from <table>"; the names are our own constants.
    QString selectMaxText(const QString& table, const QString& column) const;

    // Value expansion: appends the template to the statement with every named
    // placeholder (a colon and the longest run of letters, digits and "_")
    // replaced by its value's literal or by a bound "?". Inserted text is never
    // scanned again. A placeholder without a value is copied unchanged.
    // literals: values are written as the backend's appendLiteralValue
    // writes them (as literals where it binds many values slowly).
    void appendBound(SqlStatement& out, QLatin1String templ,
                     std::initializer_list<NamedValue> values, bool literals = false) const;
    SqlStatement boundQueryText(QLatin1String templ,
                                std::initializer_list<NamedValue> values) const;

    // Write batches. A batch is a list of statements that is written all or
    // nothing. composeBatch gives the statements to run, in order, none of
    // them binding more than maxBoundValues() values; when it gives more than
    // one, or batchUsesDriverTransaction(), they run inside one driver
    // transaction.
    virtual QString batchBegin() const { return QString(); }
    virtual QString batchEnd() const { return QString(); }
    virtual QVector<SqlStatement> composeBatch(const QVector<SqlStatement>& parts) const = 0;
    virtual bool batchUsesDriverTransaction() const = 0;

    // The most rows of one multi-row insert (MultiRowInsert): SQL Server takes
    // at most 1,000 rows in one VALUES list.
    static constexpr int maxInsertRows = 1000;
    // The most values that one execution may bind.
    virtual int maxBoundValues() const = 0;

    // Event rows: the insert head and what follows the last row. With
    // returnIds the statement gives one row with the new event_id per event.
    virtual QString eventInsertHead() const = 0;
    virtual QString eventInsertTail() const = 0;
    // The alarm-state updates of a write: comp_param_alarm := alarm for each
    // parameter number of one station, each statement followed by a line feed.
    // One update per number here; backends that can say it in one statement
    // do.
    virtual QVector<SqlStatement> alarmStateUpdates(int alarm, int compId,
                                                    const std::set<int>& numbers) const;
    // The alarm-state updates of a batch of writes: the state that the last
    // of them gave each (comp_id, parameter number). Here per station and
    // state as alarmStateUpdates says them; backends that can say them all
    // in one statement do.
    using AlarmStates = std::map<std::pair<int, int>, int>;
    virtual QVector<SqlStatement> alarmStateBatch(const AlarmStates& states) const;

    // Templates shared by every backend.
    static QLatin1String eventRowTemplate();
    static QLatin1String alarmStateUpdateTemplate();
    static QLatin1String snapshotInsertHead();
    static QLatin1String snapshotRowTemplate();
    static QLatin1String errorLogInsertHead();
    static QLatin1String errorLogRowTemplate();

    // How the text columns keep a text, and the text of what they keep. These
    // columns hold Unicode and keep a text as it is, so that other programs
    // on the database read and write the same texts; only a text with a lone
    // surrogate, which no Unicode column holds, is kept as its conversion to
    // UTF-8 leaves it. SQL Server's columns differ (see SqlServerDialect).
    virtual QString storedText(const QString& text) const;
    virtual QString textFromStored(const QString& stored) const { return stored; }

    // A text as it is bound: its stored form, with a NUL character (which text
    // columns of some servers cannot hold and their drivers would cut the text
    // at) as U+FFFD.
    QString boundText(const QString& text) const;

    // --- Stations, alarm state, event log and report ------------------------
    // Every value from outside (hosts, names) is a bound "?"; the numbers that
    // some texts carry are our own int values. Texts that every backend shares
    // are plain members; the virtual ones differ by backend.

    // Stations: the whole list; its arguments; save; delete; lookup.
    virtual QString selectComputersText() const;
    QString selectComputerParametersText() const;
    QString updateComputerText() const;
    QString insertComputerText() const;
    QString insertComputerAlarmText() const;
    QString deleteComputerParametersText(int compId) const;
    QString insertComputerParameterText() const;
    QString updateComputerParameterText() const;
    // The deletes of one station from its five tables, events first.
    QStringList deleteComputerTexts(int compId) const;
    QString findComputerText() const;
    QString compConfiguredText() const;
    // A monitoring or full-request flag as it is bound.
    virtual QVariant flagValue(bool on) const;

    // Alarm state. mode: 0 active, 1 confirmed, -1 either, other values all.
    QString alarmedParametersText(int mode) const;
    QString alarmStateSnapshotsText() const;
    QString openUnconfirmedAlarmsText() const;
    QString confirmEventsText(const QVector<int>& eventIds) const;
    QString confirmStationAlarmStatesText() const;
    QString eventParameterText(int eventId) const;
    QString lastResetText() const;
    QString confirmAlarmEpisodeText() const;
    QString setParameterAlarmStateText() const;
    QString markEventProcessedText(int eventId) const;
    // The newest event of a station's parameter first.
    virtual QString newestParameterEventText() const;
    // One row at most: the date of a station's newest event, of its newest
    // error-log entry (bound: type, station) and of the oldest event of all.
    virtual QString lastEventDateText(int compId) const = 0;
    virtual QString lastErrorLogDateText() const = 0;
    virtual QString oldestEventDateText() const = 0;

    // Event log: one page, newest first, as the filter limits it; now is the
    // current time for the last-days mode. compId 0 lists every station.
    virtual SqlStatement eventLogPageText(const EventLogFilter& filter, const QDateTime& now,
                                          bool includeProcessed, int compId) const = 0;
    QString stateParametersText(int stateId) const;

    // Report queries of one station, oldest first unless said otherwise:
    // the last configuration event (added, changed, monitoring off) at or
    // before from, newest first;
    virtual SqlStatement reportStateAtStartText(int compId, const QDateTime& from) const = 0;
    // its oldest connection, disconnection or alarm event at or before from;
    virtual SqlStatement reportFirstActivityText(int compId, const QDateTime& from) const = 0;
    // those events from since to from, both included;
    virtual SqlStatement reportOpenProblemsText(int compId, const QDateTime& since,
                                                const QDateTime& from) const = 0;
    // every event of the period that the report reads, both ends included.
    virtual SqlStatement reportPeriodEventsText(int compId, const QDateTime& from,
                                                const QDateTime& to) const = 0;
    // The system's records of events dropped unwritten (kind 15 of
    // comp_id 0, the span's end as their name) dated at or before to, oldest
    // first: spans of which the log knows nothing, for every station.
    virtual SqlStatement reportUnrecordedSpansText(const QDateTime& to) const = 0;

protected:
    // The page query's condition on its date, filter and station; appendDate
    // writes one bound of the date range.
    void appendEventLogCondition(SqlStatement& out, const EventLogFilter& filter,
                                 const QDateTime& now, bool includeProcessed, int compId) const;
    virtual void appendPageDate(SqlStatement& out, const QDateTime& when) const = 0;
    // What joins the two bounds of the range.
    virtual QLatin1String pageRangeJoin() const { return QLatin1String(" and "); }

    // Appends the literal of one value, or "?" with the value bound.
    virtual void appendValue(SqlStatement& out, const QVariant& value) const = 0;
    // The same, with values as literals where the backend's driver binds
    // many values slowly (appendBound's literals); here bound as ever.
    virtual void appendLiteralValue(SqlStatement& out, const QVariant& value) const
    {
        appendValue(out, value);
    }
};

// The rows of one insert, split into as many inserts as the backend takes:
// each of at most SqlDialect::maxInsertRows rows and SqlDialect::maxBoundValues()
// values. Every insert is its head, its rows with the separator between two of
// them and rowEnd after each, and the tail; the inserts are appended to out.
class MultiRowInsert
{
public:
    MultiRowInsert(const SqlDialect& dialect, QVector<SqlStatement>& out, const QString& head,
                   QLatin1String rowTemplate, QLatin1String separator,
                   QLatin1String rowEnd = QLatin1String(), const QString& tail = QString());

    void addRow(std::initializer_list<NamedValue> values);
    // The rows' values as literals where the backend writes them so
    // (SqlDialect::appendBound).
    void setLiterals(bool on) { literals = on; }
    // Appends the last insert; nothing when it has no rows.
    void finish();

private:
    void endInsert();

    const SqlDialect& dialect;
    QVector<SqlStatement>& out;
    const QString head;
    const QLatin1String rowTemplate;
    const QLatin1String separator;
    const QLatin1String rowEnd;
    const QString tail;
    SqlStatement current;
    int rows = 0;
    bool literals = false;
};

// SQL Server: the T-SQL texts of the console, each write batch one text in a
// TRY/CATCH frame with its own transaction. A write that binds more values than
// one request takes is sent as several such texts.
class SqlServerDialect : public SqlDialect
{
public:
    Backend backend() const override { return SqlServer; }
    // The Windows-1251 columns of its databases keep the UTF-8 bytes of a
    // text, each as one character (toStoredText, fromStoredText); the
    // databases that earlier consoles wrote hold their texts so.
    QString storedText(const QString& text) const override;
    QString textFromStored(const QString& stored) const override;
    QString batchBegin() const override;
    QString batchEnd() const override;
    // A batch that the server ends outside its TRY/CATCH (a name resolved
    // late that is gone, a client's cancel) leaves its BEGIN TRANSACTION
    // open: ended here, so that later batches do not nest in it and their
    // COMMIT is a real one. Driver transactions end with their rollback.
    QStringList afterFailureTexts() const override;
    QString waitBoundText(int ms) const override;
    QString clientPortText() const override;
    QVector<SqlStatement> composeBatch(const QVector<SqlStatement>& parts) const override;
    bool batchUsesDriverTransaction() const override { return false; }
    // The server takes 2,100 parameters in one request, of which the driver's
    // call of the statement uses up to three; a round figure below that.
    int maxBoundValues() const override { return 2000; }
    QString eventInsertHead() const override;
    QString eventInsertTail() const override { return QString(); }

    QString lastEventDateText(int compId) const override;
    QString lastErrorLogDateText() const override;
    QString oldestEventDateText() const override;
    SqlStatement eventLogPageText(const EventLogFilter& filter, const QDateTime& now,
                                  bool includeProcessed, int compId) const override;
    SqlStatement reportStateAtStartText(int compId, const QDateTime& from) const override;
    SqlStatement reportFirstActivityText(int compId, const QDateTime& from) const override;
    SqlStatement reportOpenProblemsText(int compId, const QDateTime& since,
                                        const QDateTime& from) const override;
    SqlStatement reportPeriodEventsText(int compId, const QDateTime& from,
                                        const QDateTime& to) const override;
    SqlStatement reportUnrecordedSpansText(const QDateTime& to) const override;

protected:
    void appendValue(SqlStatement& out, const QVariant& value) const override;
    void appendPageDate(SqlStatement& out, const QDateTime& when) const override;
    QLatin1String pageRangeJoin() const override { return QLatin1String("and "); }
};

// What PostgreSQL and SQLite share: standard SQL with LIMIT and RETURNING,
// every value bound, batches in a driver transaction.
class PortableSqlDialect : public SqlDialect
{
public:
    bool batchUsesDriverTransaction() const override { return true; }
    // One update for the whole set, with the numbers in an IN list.
    QVector<SqlStatement> alarmStateUpdates(int alarm, int compId,
                                            const std::set<int>& numbers) const override;
    QString eventInsertHead() const override;
    QString eventInsertTail() const override;

    // Rows of equal dates come in event_id order wherever the order matters,
    // so that a page or a report never changes between runs; the station list
    // comes in comp_id order.
    QString selectComputersText() const override;
    QVariant flagValue(bool on) const override;
    QString newestParameterEventText() const override;
    QString lastEventDateText(int compId) const override;
    QString lastErrorLogDateText() const override;
    QString oldestEventDateText() const override;
    SqlStatement eventLogPageText(const EventLogFilter& filter, const QDateTime& now,
                                  bool includeProcessed, int compId) const override;
    SqlStatement reportStateAtStartText(int compId, const QDateTime& from) const override;
    SqlStatement reportFirstActivityText(int compId, const QDateTime& from) const override;
    SqlStatement reportOpenProblemsText(int compId, const QDateTime& since,
                                        const QDateTime& from) const override;
    SqlStatement reportPeriodEventsText(int compId, const QDateTime& from,
                                        const QDateTime& to) const override;
    SqlStatement reportUnrecordedSpansText(const QDateTime& to) const override;

protected:
    void appendValue(SqlStatement& out, const QVariant& value) const override;
    void appendPageDate(SqlStatement& out, const QDateTime& when) const override;
    // event_date as the report queries select it: text in the form
    // "yyyy-MM-ddThh:mm:ss.zzz", which the report reads without a time-zone
    // lookup per row.
    virtual QString reportDateColumn() const { return QStringLiteral("event_date"); }

private:
    QString reportQuery(const char* kinds, const char* rest) const;
};

// PostgreSQL through QODBC and psqlODBC: one text of several statements runs in
// one round trip, so a batch is sent as one text, or as several where its
// values would not fit one.
class PostgresDialect : public PortableSqlDialect
{
public:
    Backend backend() const override { return PostgreSQL; }
    QString waitBoundText(int ms) const override;
    QString clientPortText() const override;
    QString transactionIdText() const override;
    QString transactionStatusText() const override;
    QString consistentReadText() const override;
    QVector<SqlStatement> composeBatch(const QVector<SqlStatement>& parts) const override;
    // The driver prepares each statement on the server, whose description of
    // the parameters (four bytes each) libpq takes only below 30,000 bytes
    // when it arrives in pieces; ODBC itself numbers them in 16 bits.
    int maxBoundValues() const override { return 7000; }
    // The driver substitutes every bound value into the text itself, slowly
    // for many: a batch of the write-back writes its numbers, dates and
    // texts as literals (texts as escape strings, their backslashes and
    // quotes escaped), and its alarm states in one statement.
    void appendLiteralValue(SqlStatement& out, const QVariant& value) const override;
    QVector<SqlStatement> alarmStateBatch(const AlarmStates& states) const override;

protected:
    QString reportDateColumn() const override;
};

// SQLite through QSQLITE, which runs one statement per execution.
class SqliteDialect : public PortableSqlDialect
{
public:
    Backend backend() const override { return SQLite; }
    // Write-ahead logging with synchronous=NORMAL (see the definition).
    QStringList connectionSetupTexts() const override;
    QString waitBoundText(int ms) const override;
    QString beginWriteText() const override;
    QVector<SqlStatement> composeBatch(const QVector<SqlStatement>& parts) const override;
    // The library's default limit of parameters per statement.
    int maxBoundValues() const override { return 32766; }
};
