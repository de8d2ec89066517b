/*
 * Turns the statement templates and values of each database backend into the texts and bound
 * values that are sent. appendBound scans a template for named placeholders and hands each matched
 * value to the backend's virtual appendValue or appendLiteralValue, which either writes a literal
 * or writes "?" and binds the value. MultiRowInsert calls appendBound once per row and closes an
 * insert when its row count or bound-value count reaches the backend's limit. composeBatch then
 * wraps, joins or splits the finished parts into what is executed. The three dialect objects are
 * function-local statics that every caller shares.
 */
#include "database/sqldialect.h"

#include "database/storedtext.h"

#include <QDateTime>

void SqlStatement::append(const SqlStatement& other)
{
    // Text and values grow together at the end, so the "?" marks and the bound values keep the
    // same order.
    text += other.text;
    values += other.values;
}

// Gives a pointer to the shared static, so the caller never owns it. Returns null for MySQL,
// Oracle and the other kinds that dbmsName can still name.
const SqlDialect* SqlDialect::forDbmsType(QSqlDriver::DbmsType type)
{
    switch (type) {
    case QSqlDriver::MSSqlServer:
        return &sqlServer();
    case QSqlDriver::PostgreSQL:
        return &postgres();
    case QSqlDriver::SQLite:
        return &sqlite();
    default:
        return nullptr;
    }
}

// UnknownDbms, and any value outside the listed cases, falls through to the final text.
QString SqlDialect::dbmsName(QSqlDriver::DbmsType type)
{
    switch (type) {
    case QSqlDriver::MSSqlServer:
        return QStringLiteral("SQL Server");
    case QSqlDriver::MySqlServer:
        return QStringLiteral("MySQL");
    case QSqlDriver::PostgreSQL:
        return QStringLiteral("PostgreSQL");
    case QSqlDriver::Oracle:
        return QStringLiteral("Oracle");
    case QSqlDriver::Sybase:
        return QStringLiteral("Sybase");
    case QSqlDriver::SQLite:
        return QStringLiteral("SQLite");
    case QSqlDriver::Interbase:
        return QStringLiteral("InterBase");
    case QSqlDriver::DB2:
        return QStringLiteral("DB2");
    case QSqlDriver::UnknownDbms:
        break;
    }
    return QStringLiteral("an unknown database system");
}

const SqlDialect& SqlDialect::sqlServer()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for as
    // long as the caller holds it.
    static const SqlServerDialect d;
    return d;
}

const SqlDialect& SqlDialect::postgres()
{
    static const PostgresDialect d;
    return d;
}

const SqlDialect& SqlDialect::sqlite()
{
    static const SqliteDialect d;
    return d;
}

QString SqlDialect::selectMaxText(const QString& table, const QString& column) const
{
    // The names are joined unquoted, so they must be fixed identifiers and never outside input.
    return QStringLiteral("select max(") + column + QStringLiteral(") from ") + table;
}

namespace {

// A part that holds only the blanks and line feeds between statements.
bool isBlank(const SqlStatement& s)
{
    // An empty text counts as blank, because the loop never runs.
    for (QChar c : s.text)
        if (!c.isSpace())
            return false;
    return true;
}

bool isNameChar(QChar c)
{
    // Only ASCII counts, so a non-ASCII letter ends a placeholder name.
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

} // namespace

// copied is the template position up to which text has been written. Example: "(:a, :b)" with a=1
// and b="x" writes "(", then a's value, then ", ", then b's value, then the remaining ")".
void SqlDialect::appendBound(SqlStatement& out, QLatin1String templ,
                             std::initializer_list<NamedValue> values, bool literals) const
{
    const int n = templ.size();
    const char* const t = templ.data();
    int copied = 0;
    for (int i = 0; i < n; ++i) {
        if (t[i] != ':')
            continue;
        int end = i + 1;
        // Takes the longest run, so ":comp_id" never matches a value named "comp".
        while (end < n && isNameChar(QLatin1Char(t[end])))
            ++end;
        // A colon with no name after it (as in "::" or ": ") stays in the text and is copied with
        // the next run.
        if (end == i + 1)
            continue;
        const QLatin1String name(t + i + 1, end - i - 1);
        // The first value with a matching name wins. If no value matches, copied does not move and
        // the placeholder is later copied unchanged.
        for (const NamedValue& v : values) {
            if (v.first == name) {
                // The template text before the colon is written first, so text and values stay in
                // order.
                out.text += QLatin1String(t + copied, i - copied);
                if (literals)
                    appendLiteralValue(out, v.second);
                else
                    appendValue(out, v.second);
                copied = end;
                break;
            }
        }
        // Scanning resumes right after the name. The characters of an inserted value are never
        // rescanned, because they go to out and not to the template.
        i = end - 1;
    }
    // Writes whatever follows the last replaced placeholder, or the whole template when nothing
    // matched.
    out.text += QLatin1String(t + copied, n - copied);
}

SqlStatement SqlDialect::boundQueryText(QLatin1String templ,
                                        std::initializer_list<NamedValue> values) const
{
    SqlStatement s;
    appendBound(s, templ, values);
    return s;
}

QLatin1String SqlDialect::eventRowTemplate()
{
    // Placeholder names must match the NamedValue names that callers pass, or they are copied
    // unchanged.
    return QLatin1String("(:event_type_id, :comp_id, :comp_name, :state_id, :event_param_fn, "
                         ":event_param_name, :event_param_value, :event_date, :event_processed)");
}

QLatin1String SqlDialect::alarmStateUpdateTemplate()
{
    return QLatin1String(" update computer_alarms set comp_param_alarm=:comp_param_alarm where "
                         "comp_id=:comp_id and comp_param_fn=:comp_param_fn");
}

QLatin1String SqlDialect::snapshotInsertHead()
{
    // The columns follow the order of snapshotRowTemplate's placeholders. MultiRowInsert writes
    // this head only before an insert's first row.
    return QLatin1String(" insert into state_log (state_id, comp_id, state_param_fn, "
                         "state_param_number, state_param_name, state_param_value, "
                         "state_param_alarm) VALUES ");
}

QLatin1String SqlDialect::snapshotRowTemplate()
{
    return QLatin1String("(:state_id, :comp_id, :state_param_fn, :state_param_number, "
                         ":state_param_name, :state_param_value, :state_param_alarm)");
}

QLatin1String SqlDialect::errorLogInsertHead()
{
    // Pairs with errorLogRowTemplate, whose placeholders follow these columns in order.
    return QLatin1String(" insert into event_log (event_type_id, comp_id, comp_name, state_id, "
                         "event_param_fn, event_param_name, event_param_value, event_date, "
                         "event_processed) VALUES  ");
}

QLatin1String SqlDialect::errorLogRowTemplate()
{
    return QLatin1String("(:event_type_id, :comp_id, :comp_name, :state_id, :event_param_fn, "
                         ":event_param_name, :event_param_value, :event_date, :event_processed) ");
}

// Keeps references to dialect and out, and QLatin1String views that do not own their characters,
// so all of these must outlive the object.
MultiRowInsert::MultiRowInsert(const SqlDialect& dialect, QVector<SqlStatement>& out,
                               const QString& head, QLatin1String rowTemplate,
                               QLatin1String separator, QLatin1String rowEnd, const QString& tail)
    : dialect(dialect)
    , out(out)
    , head(head)
    , rowTemplate(rowTemplate)
    , separator(separator)
    , rowEnd(rowEnd)
    , tail(tail)
{
}

void MultiRowInsert::addRow(std::initializer_list<NamedValue> values)
{
    // These marks record where this row starts, so that a row that overflows the value limit can
    // be moved whole to the next insert.
    const int textMark = current.text.size();
    const int valueMark = current.values.size();
    if (rows == 0)
        current.text += head;
    else
        current.text += separator;
    dialect.appendBound(current, rowTemplate, values, literals);
    current.text += rowEnd;
    ++rows;
    // The first row always stays, even if it alone binds more than the limit. Example: at 2,000 on
    // SQL Server, with 3 bound values per row, row 667 brings the count to 2,001 and starts a new
    // insert, while the first 666 rows are closed.
    if (rows > 1 && current.values.size() > dialect.maxBoundValues()) {
        // The row begins the next insert.
        SqlStatement next;
        // Skips the separator that began the moved row, since that row now comes first after the
        // head.
        next.text = head + QStringView(current.text).mid(textMark + separator.size());
        next.values = current.values.mid(valueMark);
        current.text.truncate(textMark);
        current.values.erase(current.values.begin() + valueMark, current.values.end());
        --rows;
        // endInsert adds the tail and appends the shortened insert to out. The moved row then
        // becomes the current insert with rows at 1.
        endInsert();
        current = std::move(next);
        rows = 1;
    }
    // The 1,000th row closes the insert at once, so the next addRow starts with the head.
    if (rows == SqlDialect::maxInsertRows)
        endInsert();
}

void MultiRowInsert::endInsert()
{
    current.text += tail;
    // Reassigning after the move gives current a defined empty state for the next insert.
    out << std::move(current);
    current = SqlStatement();
    rows = 0;
}

void MultiRowInsert::finish()
{
    // Rows still held in current reach out only here or through the limits in addRow, so finish
    // must follow the last addRow.
    if (rows > 0)
        endInsert();
}

QVector<SqlStatement> SqlDialect::alarmStateUpdates(int alarm, int compId,
                                                    const std::set<int>& numbers) const
{
    // One statement per parameter number, in ascending order. An empty set gives an empty list.
    QVector<SqlStatement> updates;
    updates.reserve(int(numbers.size()));
    for (int number : numbers) {
        SqlStatement update;
        appendBound(update, alarmStateUpdateTemplate(),
                    {{QLatin1String("comp_param_alarm"), alarm},
                     {QLatin1String("comp_id"), compId},
                     {QLatin1String("comp_param_fn"), number}});
        update.text += QLatin1Char('\n');
        updates << update;
    }
    return updates;
}

QVector<SqlStatement> SqlDialect::alarmStateBatch(const AlarmStates& states) const
{
    QVector<SqlStatement> updates;
    // One station's numbers of one state at a time.
    std::map<std::pair<int, int>, std::set<int>> byStation;
    for (const auto& [key, alarm] : states)
        byStation[{key.first, alarm}].insert(key.second);
    for (const auto& [station, numbers] : byStation)
        updates += alarmStateUpdates(station.second, station.first, numbers);
    return updates;
}

QString SqlDialect::storedText(const QString& text) const
{
    // Any surrogate starts the UTF-8 round trip. A valid pair comes back as it was, so only a lone
    // surrogate changes the text.
    for (const QChar c : text)
        if (c.isSurrogate())
            return QString::fromUtf8(text.toUtf8());
    // A text without surrogates is returned as it is.
    return text;
}

QString SqlDialect::boundText(const QString& text) const
{
    // storedText is virtual, so SQL Server's stored form applies here as well.
    QString stored = storedText(text);
    if (stored.contains(QChar(0)))
        stored.replace(QChar(0), QChar(0xFFFD));
    // Never bind a null text for an empty one: some drivers send NULL for it.
    if (stored.isNull())
        stored = QLatin1String("");
    return stored;
}

// ---------------------------------------------------------------------------
// SQL Server

QString SqlServerDialect::storedText(const QString& text) const
{
    // SQL Server's own stored form replaces the base class's surrogate handling.
    return toStoredText(text);
}

QString SqlServerDialect::textFromStored(const QString& stored) const
{
    return fromStoredText(stored);
}

QString SqlServerDialect::batchBegin() const
{
    // Switches to a fixed database and opens a transaction inside a TRY block. batchEnd must close
    // both.
    return QStringLiteral(" use Quorvane;\n\n "
                          " Begin TRY\n "
                          "     BEGIN TRANSACTION;\n ");
}

QString SqlServerDialect::batchEnd() const
{
    // On success it commits. In CATCH it rolls back any open transaction and raises the error
    // again with its message, severity and state, so the client's execution fails.
    return QStringLiteral("     COMMIT TRANSACTION;\n "
                          " END TRY\n "
                          " BEGIN CATCH\n "
                          "     IF(@@TRANCOUNT > 0) ROLLBACK TRAN;\n "
                          "     DECLARE @ErrorMessage NVARCHAR(4000);\n "
                          "     DECLARE @ErrorSeverity INT;\n "
                          "     DECLARE @ErrorState INT;\n "
                          "     SELECT \n "
                          "         @ErrorMessage = ERROR_MESSAGE(),\n "
                          "         @ErrorSeverity = ERROR_SEVERITY(),\n "
                          "         @ErrorState = ERROR_STATE();\n "
                          "     RAISERROR (@ErrorMessage, @ErrorSeverity, @ErrorState);\n "
                          " END CATCH;\n ");
}

QStringList SqlServerDialect::afterFailureTexts() const
{
    return {QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION")};
}

QString SqlServerDialect::waitBoundText(int ms) const
{
    // ms is an int formatted by arg, so nothing here comes from outside.
    return QStringLiteral("SET LOCK_TIMEOUT %1").arg(ms);
}

QString SqlServerDialect::clientPortText() const
{
    // @@SPID is the current session's id, so the query returns this connection's row.
    return QStringLiteral(
        "SELECT client_tcp_port FROM sys.dm_exec_connections WHERE session_id = @@SPID");
}

// Each batch gets its own begin/end frame. Example: parts binding 1,500 and 800 values make two
// batches, since 2,300 exceeds 2,000. An empty parts list still gives one frame with no
// statements.
QVector<SqlStatement> SqlServerDialect::composeBatch(const QVector<SqlStatement>& parts) const
{
    QVector<SqlStatement> batches;
    SqlStatement batch;
    batch.text = batchBegin();
    for (const SqlStatement& p : parts) {
        // A part that would take the request over the server's limit begins
        // the next one, in a frame of its own.
        if (!batch.values.isEmpty() && batch.values.size() + p.values.size() > maxBoundValues()) {
            batch.text += batchEnd();
            batches << batch;
            batch = SqlStatement();
            batch.text = batchBegin();
        }
        batch.append(p);
    }
    batch.text += batchEnd();
    batches << batch;
    return batches;
}

QString SqlServerDialect::eventInsertHead() const
{
    // OUTPUT returns the new event_id of each inserted row, so this backend needs no tail.
    return QStringLiteral(" insert into event_log (event_type_id, comp_id, comp_name, state_id, "
                          "event_param_fn, event_param_name, event_param_value, event_date, "
                          "event_processed) OUTPUT inserted.event_id VALUES ");
}

void SqlServerDialect::appendValue(SqlStatement& out, const QVariant& value) const
{
    // Only strings and whatever cannot be written as an integer are bound. Dates, booleans and
    // integers become quoted literals.
    switch (value.userType()) {
    case QMetaType::QString:
        out.text += QLatin1Char('?');
        out.values << boundText(value.toString());
        return;
    case QMetaType::QDateTime:
        // Seconds only, with no fraction. PortableSqlDialect trims its dates the same way.
        out.text += QLatin1Char('\'') +
                    value.toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) +
                    QLatin1Char('\'');
        return;
    case QMetaType::Bool:
        out.text += value.toBool() ? QLatin1String("'1'") : QLatin1String("'0'");
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        // Read through toULongLong so that large unsigned values are not turned negative.
        out.text += QLatin1Char('\'') + QString::number(value.toULongLong()) + QLatin1Char('\'');
        return;
    default:
        // Integers of our own; anything else is bound rather than written.
        if (value.canConvert<qlonglong>() && value.userType() != QMetaType::QByteArray) {
            out.text += QLatin1Char('\'') + QString::number(value.toLongLong()) + QLatin1Char('\'');
            return;
        }
        out.text += QLatin1Char('?');
        out.values << value;
        return;
    }
}

// ---------------------------------------------------------------------------
// PostgreSQL and SQLite

QString PortableSqlDialect::eventInsertHead() const
{
    return QStringLiteral(" insert into event_log (event_type_id, comp_id, comp_name, state_id, "
                          "event_param_fn, event_param_name, event_param_value, event_date, "
                          "event_processed) VALUES ");
}

QString PortableSqlDialect::eventInsertTail() const
{
    // Makes the insert return the new event_id of each row, in the way SQL Server's OUTPUT clause
    // does.
    return QStringLiteral(" RETURNING event_id");
}

QVector<SqlStatement> PortableSqlDialect::alarmStateUpdates(int alarm, int compId,
                                                            const std::set<int>& numbers) const
{
    // An empty set returns nothing, since "in ()" is not valid SQL.
    if (numbers.empty())
        return {};
    // Every number of the set gets the same state, so one statement says what
    // the per-number updates say, in one execution.
    SqlStatement update;
    // Example: alarm 2, station 5, numbers {1,3} give "...=? where comp_id=? and comp_param_fn in
    // (?, ?)" with the values [2, 5, 1, 3].
    appendBound(update,
                QLatin1String(" update computer_alarms set comp_param_alarm=:comp_param_alarm "
                              "where comp_id=:comp_id and comp_param_fn in ("),
                {{QLatin1String("comp_param_alarm"), alarm}, {QLatin1String("comp_id"), compId}});
    bool first = true;
    for (int number : numbers) {
        if (!first)
            update.text += QLatin1String(", ");
        first = false;
        appendValue(update, number);
    }
    update.text += QLatin1String(")\n");
    return {update};
}

void PortableSqlDialect::appendValue(SqlStatement& out, const QVariant& value) const
{
    // Every value of these backends is bound, so the "?" is written before the type is chosen.
    out.text += QLatin1Char('?');
    switch (value.userType()) {
    case QMetaType::QString:
        out.values << boundText(value.toString());
        return;
    case QMetaType::QDateTime: {
        // Whole seconds, as the literal form of the other backend writes them.
        QDateTime d = value.toDateTime();
        const QTime t = d.time();
        // Drops the milliseconds but keeps the date and the time spec.
        d.setTime(QTime(t.hour(), t.minute(), t.second()));
        out.values << d;
        return;
    }
    case QMetaType::Bool:
        // Bound as the integer 1 or 0.
        out.values << (value.toBool() ? 1 : 0);
        return;
    default:
        out.values << value;
        return;
    }
}

QString PostgresDialect::waitBoundText(int ms) const
{
    // ms is our own int, formatted into the text.
    return QStringLiteral("SET lock_timeout = %1").arg(ms);
}

QString PostgresDialect::clientPortText() const
{
    return QStringLiteral("SELECT inet_client_port()");
}

void PostgresDialect::appendLiteralValue(SqlStatement& out, const QVariant& value) const
{
    // Integers become bare literals and texts become escape strings. Dates become quoted literals
    // only when valid. Everything else, such as booleans and invalid dates, is bound through
    // appendValue.
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        out.text += value.toString();
        return;
    case QMetaType::QString: {
        // An escape string, read alike whatever standard_conforming_strings
        // says: its backslashes and quotes escaped; the text as a bound one
        // is stored (boundText).
        const QString text = boundText(value.toString());
        QString literal;
        // Three more characters for the E and the two quotes. Escaped characters may still make
        // the string grow.
        literal.reserve(text.size() + 3);
        literal += QLatin1String("E'");
        for (const QChar c : text) {
            // Example: it's a\b becomes E'it\'s a\\b'.
            if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
                literal += QLatin1Char('\\');
            literal += c;
        }
        literal += QLatin1Char('\'');
        out.text += literal;
        return;
    }
    case QMetaType::QDateTime: {
        // Whole seconds, as appendValue binds them.
        const QDateTime d = value.toDateTime();
        if (d.isValid()) {
            out.text += QLatin1Char('\'') + d.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) +
                        QLatin1Char('\'');
            return;
        }
        // An invalid date is bound instead of being written.
        break;
    }
    default:
        break;
    }
    appendValue(out, value);
}

QVector<SqlStatement> PostgresDialect::alarmStateBatch(const AlarmStates& states) const
{
    // No states, no statement.
    if (states.empty())
        return {};
    SqlStatement update;
    update.text = QStringLiteral(" update computer_alarms set comp_param_alarm = v.alarm from "
                                 "(values ");
    bool first = true;
    for (const auto& [key, alarm] : states) {
        if (!first)
            update.text += QLatin1String(", ");
        first = false;
        // Every number is our own int formatted by arg, so this single update binds no values,
        // however many rows it holds. Example: {(5,1):2, (7,3):0} gives "(5, 1, 2), (7, 3, 0)".
        update.text += QStringLiteral("(%1, %2, %3)").arg(key.first).arg(key.second).arg(alarm);
    }
    update.text += QLatin1String(") as v (comp_id, comp_param_fn, alarm) where "
                                 "computer_alarms.comp_id = v.comp_id and "
                                 "computer_alarms.comp_param_fn = v.comp_param_fn\n");
    return {update};
}

QString PostgresDialect::transactionIdText() const
{
    return QStringLiteral("select txid_current()");
}

QString PostgresDialect::transactionStatusText() const
{
    // The transaction id is bound to the single "?".
    return QStringLiteral("select txid_status(?)");
}

QString PostgresDialect::consistentReadText() const
{
    // One snapshot for the whole transaction, taken at its first read; a
    // read-only one takes no lock that a writer would wait for.
    return QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
}

// Blank parts are dropped and the rest are joined with ";" into one text. A new text starts when
// the next part's values would pass 7,000. As on SQL Server, a single oversized part still goes
// out alone.
QVector<SqlStatement> PostgresDialect::composeBatch(const QVector<SqlStatement>& parts) const
{
    QVector<SqlStatement> batches;
    SqlStatement batch;
    for (const SqlStatement& p : parts) {
        if (isBlank(p))
            continue;
        if (!batch.values.isEmpty() && batch.values.size() + p.values.size() > maxBoundValues()) {
            batches << batch;
            batch = SqlStatement();
        }
        if (!batch.text.isEmpty())
            batch.text += QLatin1Char(';');
        batch.append(p);
    }
    // An empty or all-blank parts list still gives one empty statement. A trailing empty batch
    // cannot occur, because the loop always ends by appending a part.
    if (!batch.text.isEmpty() || batches.isEmpty())
        batches << batch;
    return batches;
}

QStringList SqliteDialect::connectionSetupTexts() const
{
    // The console is the only writer of its local database file; the cleaner
    // opens the same file to measure and purge it. With write-ahead logging
    // readers and the writer no longer block each other, and a commit appends
    // to the log instead of rewriting pages through a rollback journal. In
    // that mode synchronous=NORMAL syncs the log at checkpoints rather than at
    // every commit: a committed write survives a crash of either program, and
    // the file stays consistent even across a power loss, which at worst takes
    // back the last commits. The journal mode is kept in the file; the
    // synchronous level belongs to each connection.
    return {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL")};
}

QString SqliteDialect::waitBoundText(int ms) const
{
    return QStringLiteral("PRAGMA busy_timeout = %1").arg(ms);
}

QString SqliteDialect::beginWriteText() const
{
    // Takes the write lock at the start, waiting for it under the busy
    // time-out, so that a transaction that reads before it writes is not
    // refused at once by a writer of another connection (the cleaner).
    return QStringLiteral("BEGIN IMMEDIATE");
}

QVector<SqlStatement> SqliteDialect::composeBatch(const QVector<SqlStatement>& parts) const
{
    // Each non-blank part runs as its own execution, without joining or a frame. All-or-nothing
    // comes from the driver transaction, since batchUsesDriverTransaction is true.
    QVector<SqlStatement> statements;
    statements.reserve(parts.size());
    for (const SqlStatement& p : parts)
        if (!isBlank(p))
            statements << p;
    return statements;
}
