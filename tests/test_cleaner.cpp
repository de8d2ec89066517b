// The cleaner program run as a real process against fresh SQLite files and
// databases of the private PostgreSQL server.

#include "tests/support/builtpath.h"
#include "tests/support/sqlitewriter.h"
#include "tests/support/testdatabase.h"
#include "tests/support/waits.h"
#include "util/singleinstanceguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <memory>

#include <sys/stat.h>

namespace {

const QByteArray CleanUp = "DBCleanUp\n";
const QByteArray Exception = "Exception!!!!";

// A pass over a large database on a loaded two-core machine.
constexpr int PassTimeoutMs = SlowEventWaitMs;

QString cleanerPath()
{
    return QFileInfo(builtPath(QUORVANE_CLEANER_PATH)).canonicalFilePath();
}

// One statement on the test's own connection, without preparing it.
bool run(TestDatabase& db, const QString& statement)
{
    QSqlQuery q(db.connection());
    if (q.exec(statement))
        return true;
    qWarning("%s\nin: %s", qPrintable(q.lastError().text()), qPrintable(statement));
    return false;
}

qlonglong number(TestDatabase& db, const QString& statement)
{
    return db.scalar(statement).toLongLong();
}

// A running cleaner with its merged output.
class Cleaner
{
public:
    // A password file, when given, takes the place of the settings' password.
    Cleaner(const DatabaseSettings& settings, int intervalMs,
            const QStringList& arguments = {QStringLiteral("Quorvane")},
            const QString& startingParent = QString(), bool logsPasses = false,
            const QString& passwordFile = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The cleaner's diagnostics, silent by default, on its standard error.
        if (logsPasses)
            env.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("quorvane.cleaner.info=true"));
        if (!startingParent.isNull())
            env.insert(QStringLiteral("QUORVANE_PARENT_PID"), startingParent);
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), settings.driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), settings.databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), settings.password);
        if (!passwordFile.isNull()) {
            env.remove(QStringLiteral("QUORVANE_DB_PASSWORD"));
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"), passwordFile);
        }
        if (intervalMs > 0)
            env.insert(QStringLiteral("QUORVANE_CLEANER_INTERVAL_MS"), QString::number(intervalMs));
        else
            env.remove(QStringLiteral("QUORVANE_CLEANER_INTERVAL_MS"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(cleanerPath(), arguments);
    }
    ~Cleaner()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool started() { return m_process.waitForStarted(5000); }
    bool running() const { return m_process.state() == QProcess::Running; }
    bool finished() { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    qint64 pid() const { return m_process.processId(); }

    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    int cleanUps() { return output().count(CleanUp); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// True once a cleaner listens on the channel. Probed without the guard: a
// guard that finds nobody claims the channel itself.
bool holderListening()
{
    return SingleInstanceGuard::isHeld(cleanerPath(), 200);
}

// A second connection to the test's database, for a transaction of its own.
QSqlDatabase secondConnection(TestDatabase& db, const QString& name)
{
    const DatabaseSettings s = db.settings();
    QSqlDatabase other = QSqlDatabase::addDatabase(s.driver, name);
    other.setDatabaseName(s.databaseName);
    other.setUserName(s.userName);
    other.setPassword(s.password);
    other.open();
    return other;
}

// A session of the test's own beside db.connection(), for a transaction or a
// setting of its own; closed (which rolls back what is open) when it goes.
class Session
{
public:
    Session(TestDatabase& db, const QString& name)
        : m_name(name)
        , m_db(secondConnection(db, name))
    {
    }
    ~Session()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QSqlDatabase& db() { return m_db; }
    // Runs one statement; the error text when it fails, else empty.
    QString error(const QString& statement)
    {
        QSqlQuery q(m_db);
        return q.exec(statement) ? QString() : q.lastError().text();
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// Names of the invalid indexes of the test's database, in order.
QStringList invalidIndexes(TestDatabase& db)
{
    QStringList names;
    QSqlQuery q(db.connection());
    if (q.exec(QStringLiteral("SELECT i.relname FROM pg_index x JOIN pg_class i ON i.oid = "
                              "x.indexrelid WHERE NOT x.indisvalid AND i.relnamespace = "
                              "current_schema()::regnamespace ORDER BY 1")))
        while (q.next())
            names << q.value(0).toString();
    return names;
}

// One statement on a connection of its own, on a thread of its own, so that it
// may wait as long as it must (another session's rebuild); gives its error
// text, empty when it succeeded.
std::future<QString> inBackground(const DatabaseSettings& s, const QString& statement)
{
    return std::async(std::launch::async, [s, statement] {
        const QString name = QStringLiteral("background");
        QString error;
        {
            QSqlDatabase session = QSqlDatabase::addDatabase(s.driver, name);
            session.setDatabaseName(s.databaseName);
            session.setUserName(s.userName);
            session.setPassword(s.password);
            if (session.open()) {
                QSqlQuery q(session);
                if (!q.exec(statement))
                    error = q.lastError().text();
            } else {
                error = session.lastError().text();
            }
            session.close();
        }
        QSqlDatabase::removeDatabase(name);
        return error;
    });
}

bool isDone(const std::future<QString>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The advisory lock with which a cleaner claims its pass on a PostgreSQL database.
const QString PassLock = QStringLiteral("22894320155967822");

// Events in random order of stations and dates: the log's indexes are
// fragmented and each above the size from which the cleaner rebuilds.
bool fragmentedEventLog(TestDatabase& db)
{
    return run(db,
               QStringLiteral("INSERT INTO event_log (event_type_id, comp_id, event_date) "
                              "SELECT 1, (random() * 1000)::int, timestamp '2024-01-01' + "
                              "random() * interval '300 days' FROM generate_series(1, 300000)"));
}

bool hasPgstattuple(TestDatabase& db)
{
    return number(db, QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = "
                                     "'pgstattuple'")) > 0;
}

// Sends a message to the cleaner that holds the channel.
bool messageToHolder()
{
    SingleInstanceGuard sender(cleanerPath());
    // A cleaner in the middle of a long pass answers when the pass is over.
    return sender.sendMessage(QStringLiteral("stop"), PassTimeoutMs);
}

// Used space above the cleaner's floor, in a table of its own that no purge touches.
bool padAboveFloor(TestDatabase& db)
{
    if (db.backend() == TestDatabase::PostgreSQL)
        return run(db, QStringLiteral("CREATE UNLOGGED TABLE padding (t text)")) &&
               run(db, QStringLiteral("INSERT INTO padding SELECT repeat(md5(g::text), 32) "
                                      "FROM generate_series(1, 120000) g"));
    return run(db, QStringLiteral("CREATE TABLE padding (t TEXT)")) &&
           run(db, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g "
                                  "WHERE i < 125000) INSERT INTO padding "
                                  "SELECT printf('%.1000c', 'x') FROM g"));
}

// Sessions of the cleaner on the test's PostgreSQL database.
QString otherSessions(const QString& condition = QString())
{
    return QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND pid <> pg_backend_pid()") +
           (condition.isEmpty() ? QString() : QStringLiteral(" AND ") + condition);
}

// PostgreSQL: every purge call is logged with what it removed.
bool logPurgeCalls(TestDatabase& db, bool clearLogRemovesNothing = false)
{
    const QString clearLog =
        clearLogRemovesNothing
            ? QStringLiteral("CREATE OR REPLACE FUNCTION ClearLog(n integer) RETURNS integer "
                             "LANGUAGE plpgsql AS $$ BEGIN INSERT INTO purge_calls (kind, "
                             "removed) VALUES ('log', 0); RETURN 0; END; $$")
            : QStringLiteral("CREATE OR REPLACE FUNCTION ClearLog(n integer) RETURNS integer "
                             "LANGUAGE plpgsql AS $$ DECLARE d integer; BEGIN SELECT "
                             "clearlog_real(n) INTO d; INSERT INTO purge_calls (kind, removed) "
                             "VALUES ('log', d); RETURN d; END; $$");
    return run(db, QStringLiteral("CREATE TABLE IF NOT EXISTS purge_calls (id serial, kind text, "
                                  "removed integer)")) &&
           (number(db, QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname = "
                                      "'clearlog_real'")) > 0 ||
            (run(db, QStringLiteral("ALTER FUNCTION ClearLog(integer) RENAME TO clearlog_real")) &&
             run(db, QStringLiteral("ALTER FUNCTION ClearStates(integer) RENAME TO "
                                    "clearstates_real")) &&
             run(db, QStringLiteral("CREATE FUNCTION ClearStates(n integer) RETURNS integer "
                                    "LANGUAGE plpgsql AS $$ DECLARE d integer; BEGIN SELECT "
                                    "clearstates_real(n) INTO d; INSERT INTO purge_calls (kind, "
                                    "removed) VALUES ('states', d); RETURN d; END; $$")))) &&
           run(db, clearLog);
}

QList<int> purgeCalls(TestDatabase& db, const QString& kind)
{
    QList<int> removed;
    QSqlQuery q(db.connection());
    q.prepare(QStringLiteral("SELECT removed FROM purge_calls WHERE kind = ? ORDER BY id"));
    q.addBindValue(kind);
    if (q.exec())
        while (q.next())
            removed << q.value(0).toInt();
    return removed;
}

// SQLite: a file made before the schema gave free pages back in steps.
bool makeFileWithoutAutoVacuum(TestDatabase& db)
{
    return run(db, QStringLiteral("PRAGMA auto_vacuum = NONE")) &&
           run(db, QStringLiteral("VACUUM")) &&
           number(db, QStringLiteral("PRAGMA auto_vacuum")) == 0;
}

qlonglong fileBytes(TestDatabase& db)
{
    return number(db, QStringLiteral("SELECT page_count * page_size FROM pragma_page_count(), "
                                     "pragma_page_size()"));
}

const QByteArray Conversion =
    "Begin VACUUM: the file is converted to incremental auto-vacuum\nEnd VACUUM\n";

} // namespace

class TestCleaner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void otherArgumentsEndAtOnce_data();
    void otherArgumentsEndAtOnce();
    void startsSilentAndEndsOnMessage();
    void refusedPasswordFileIsNamed_data();
    void refusedPasswordFileIsNamed();
    void openFailureIsNamed();
    void startedForAConsole_data();
    void startedForAConsole();
    void belowFloorPassIsSilent_data();
    void belowFloorPassIsSilent();
    void secondInstanceDoesNotEndFirst();
    void eventPurgeRemovesOldRowsAndReportsOnce();
    void eventPurgeStopsWhenClearLogRemovesNothing();
    void statePurgeReportsOnceAndShrinksFile_data();
    void statePurgeReportsOnceAndShrinksFile();
    void sqlitePurgeLeavesWritesFlowing();
    void sqlitePassWithoutPurgeRewritesNothing();
    void rebuildsFragmentedIndexesExceptSkipped();
    void rebuildLeavesEventLogOpenToWrites();
    void leftoversOfFailedRebuildsAreDropped();
    void rebuildOfAnotherSessionIsLeftAlone();
    void secondCleanerSkipsItsPass();
    void blockedPassEndsWithinItsBound_data();
    void blockedPassEndsWithinItsBound();
    void failingShrinkReportsExceptionAndRetries();
    void lostConnectionIsReopened();

private:
    QTemporaryDir m_private;
};

void TestCleaner::initTestCase()
{
    QVERIFY(QFileInfo::exists(cleanerPath()));
    // The channel's socket lives in the temporary folder: a private one keeps
    // these cleaners apart from any other cleaner on the machine, and the
    // children inherit it. A private configuration folder keeps a developer's
    // database settings out.
    QVERIFY(m_private.isValid());
    QVERIFY(QDir().mkpath(m_private.filePath(QStringLiteral("tmp"))));
    qputenv("TMPDIR", QFile::encodeName(m_private.filePath(QStringLiteral("tmp"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_private.filePath(QStringLiteral("config"))));
}

void TestCleaner::otherArgumentsEndAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("none") << QStringList();
    QTest::newRow("lower case") << QStringList{QStringLiteral("quorvane")};
    QTest::newRow("upper case") << QStringList{QStringLiteral("QUORVANE")};
    QTest::newRow("empty") << QStringList{QString()};
    QTest::newRow("longer name") << QStringList{QStringLiteral("Quorvane2")};
    QTest::newRow("name second") << QStringList{QStringLiteral("x"), QStringLiteral("Quorvane")};
}

void TestCleaner::otherArgumentsEndAtOnce()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = dir.filePath(QStringLiteral("never.db"));

    Cleaner cleaner(settings, 1, arguments);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cleaner.exitCode(), 0);
    QCOMPARE(cleaner.output(), QByteArray());
    QVERIFY(!QFileInfo::exists(settings.databaseName)); // no database work at all
}

void TestCleaner::startsSilentAndEndsOnMessage()
{
    // The product's interval: the connection is opened by the first pass only,
    // 30 minutes after the start, so the file must not appear.
    QTemporaryDir dir;
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = dir.filePath(QStringLiteral("untouched.db"));

    Cleaner cleaner(settings, 0, {QStringLiteral("Quorvane"), QStringLiteral("ignored")});
    QVERIFY(cleaner.started());
    QTRY_VERIFY(holderListening());
    QVERIFY(messageToHolder()); // answered once its event loop runs
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cleaner.exitCode(), 0);
    QCOMPARE(cleaner.output(), QByteArray());
    QVERIFY(!QFileInfo::exists(settings.databaseName));
}

void TestCleaner::refusedPasswordFileIsNamed_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refused");
    QTest::newRow("mode 644") << 0644 << true;
    QTest::newRow("mode 604") << 0604 << true;
    QTest::newRow("mode 600") << 0600 << false;
}

// A refused password file is named on standard error once, with the reason
// and the fix, when the cleaner starts; a usable one is not.
void TestCleaner::refusedPasswordFileIsNamed()
{
    QFETCH(int, mode);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = dir.filePath(QStringLiteral("untouched.db"));
    const QString file = dir.filePath(QStringLiteral("db.password"));
    QFile pw(file);
    QVERIFY(pw.open(QIODevice::WriteOnly));
    pw.write("hidden-secret\n");
    pw.close();
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);

    Cleaner cleaner(settings, 0, {QStringLiteral("Quorvane")}, QString(), false, file);
    QVERIFY(cleaner.started());
    QTRY_VERIFY(holderListening());
    const QByteArray told = "QuorvaneDBCyclicCleaner: the database password file " +
                            QFile::encodeName(file) +
                            " is refused, so no password is used: others may read or write it. "
                            "Allow only its owner: chmod 600 " +
                            QFile::encodeName(file) + "\n";
    if (refused)
        QTRY_COMPARE(cleaner.output(), told);
    QVERIFY(messageToHolder());
    QTRY_VERIFY(cleaner.finished());
    QCOMPARE(cleaner.exitCode(), 0);
    QCOMPARE(cleaner.output(), refused ? told : QByteArray());
}

// A login that the server refuses (a wrong password) is named on standard
// error at the pass that meets it, in the driver's words and without the
// password, and not again at every later pass.
void TestCleaner::openFailureIsNamed()
{
    TestDatabase tdb(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(tdb);
    DatabaseSettings settings = tdb.settings();
    settings.password = QStringLiteral("wrong-secret-4711");
    tdb.closeConnection();
    Cleaner cleaner(settings, 200, {QStringLiteral("Quorvane")}, QString(), false);
    QVERIFY(cleaner.started());
    const QByteArray told = "QuorvaneDBCyclicCleaner: the database " +
                            settings.databaseName.toUtf8() + " cannot be opened: ";
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.output().contains("password authentication failed"),
                             PassTimeoutMs);
    const QByteArray output = cleaner.output();
    QVERIFY2(output.startsWith(told), output.constData());
    QVERIFY(!output.contains("wrong-secret-4711"));
    QCOMPARE(output.count(told), 1);
}

void TestCleaner::startedForAConsole_data()
{
    QTest::addColumn<bool>("consoleGone");
    QTest::newRow("its console runs") << false;
    QTest::newRow("its console is gone") << true;
}

// A cleaner whose console (the process named in its environment) is no longer
// its parent ends at once: it was started for a console that has gone.
void TestCleaner::startedForAConsole()
{
    QFETCH(bool, consoleGone);
    QTemporaryDir dir;
    DatabaseSettings settings;
    settings.driver = QStringLiteral("QSQLITE");
    settings.databaseName = dir.filePath(QStringLiteral("untouched.db"));
    qint64 console = QCoreApplication::applicationPid();
    if (consoleGone) {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        console = ended.processId();
        QVERIFY(ended.waitForFinished());
    }

    Cleaner cleaner(settings, 0, {QStringLiteral("Quorvane")}, QString::number(console));
    QVERIFY(cleaner.started());
    if (consoleGone) {
        QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
        QCOMPARE(cleaner.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cleaner.exitCode(), 0);
        QVERIFY(!holderListening());
    } else {
        QTRY_VERIFY(holderListening());
        QVERIFY(cleaner.running());
        QVERIFY(messageToHolder());
        QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    }
    QCOMPARE(cleaner.output(), QByteArray());
    QVERIFY(!QFileInfo::exists(settings.databaseName));
}

void TestCleaner::belowFloorPassIsSilent_data()
{
    TestDatabase::addBackendColumn();
    TestDatabase::addBackendRows();
}

void TestCleaner::belowFloorPassIsSilent()
{
    QFETCH(TestDatabase::Backend, backend);
    TestDatabase db(backend);
    QUORVANE_REQUIRE_DATABASE(db);
    // A snapshot that no event points to: a purge would remove it.
    QVERIFY(run(db, QStringLiteral("INSERT INTO state_log (state_id, comp_id, state_param_fn, "
                                   "state_param_number) VALUES (7, 1, 2, 0)")));

    const QString file = db.settings().databaseName;
    if (backend == TestDatabase::SQLite) {
        db.closeConnection();
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-shm")));
    }

    Cleaner cleaner(db.settings(), 50);
    QVERIFY(cleaner.started());
    // A pass has run once the cleaner has read the database: SQLite then keeps
    // the shared-memory file of its log, PostgreSQL shows the statement.
    if (backend == TestDatabase::SQLite)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file + QStringLiteral("-shm")), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(
            number(db, otherSessions(QStringLiteral("query LIKE 'SELECT pg_database_size%'"))) > 0,
            20000);

    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    QCOMPARE(cleaner.output(), QByteArray());
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM state_log")), 1);
}

void TestCleaner::secondInstanceDoesNotEndFirst()
{
    // Two small SQLite databases: each cleaner shows through its own file that
    // it runs its passes.
    TestDatabase first(TestDatabase::SQLite), second(TestDatabase::SQLite);
    QUORVANE_REQUIRE_DATABASE(first);
    QUORVANE_REQUIRE_DATABASE(second);
    first.closeConnection();
    second.closeConnection();
    const QString firstShm = first.settings().databaseName + QStringLiteral("-shm");
    const QString secondShm = second.settings().databaseName + QStringLiteral("-shm");

    Cleaner holder(first.settings(), 50);
    QVERIFY(holder.started());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(firstShm), 20000);

    Cleaner later(second.settings(), 50);
    QVERIFY(later.started());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(secondShm), 20000);
    QVERIFY(holder.running());
    QVERIFY(later.running());

    // The message reaches the first one, which holds the channel.
    QVERIFY(messageToHolder());
    QTRY_VERIFY(holder.finished());
    QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(later.running());
    QCOMPARE(holder.output(), QByteArray());
    QCOMPARE(later.output(), QByteArray());
}

void TestCleaner::eventPurgeRemovesOldRowsAndReportsOnce()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);

    // 5,000,001 events, built on the server. To keep this fast the table goes
    // without its indexes (ClearLog finds the oldest events without the key,
    // only slower) except the one on state_id, built after the load.
    QVERIFY(run(db, QStringLiteral("DROP INDEX idx_n_report, idx_event_date, idx_event_comp_fn, "
                                   "idx_event_comp_type_fn, idx_event_unprocessed, "
                                   "idx_event_state")));
    QVERIFY(run(db, QStringLiteral("ALTER TABLE event_log SET UNLOGGED")));
    QVERIFY(run(db, QStringLiteral("ALTER TABLE event_log DROP CONSTRAINT event_log_pkey")));
    // The 50,000 oldest events each have a snapshot; of the recent ones, the last two do.
    QVERIFY(run(
        db, QStringLiteral("INSERT INTO event_log (event_id, event_type_id, state_id, event_date) "
                           "SELECT i, 5, CASE WHEN i <= 50000 THEN i WHEN i > 4999999 THEN i "
                           "ELSE 0 END, timestamp '2020-01-01' + i * interval '1 second' "
                           "FROM generate_series(1, 5000001) i")));
    QVERIFY(run(db, QStringLiteral("CREATE INDEX idx_event_state ON event_log (state_id)")));
    // Snapshot rows: two per old event, two per recent snapshot, and 150,000
    // rows of snapshots whose events are gone already.
    QVERIFY(run(
        db, QStringLiteral("INSERT INTO state_log (state_id, comp_id, state_param_fn, "
                           "state_param_number) SELECT s, 1, 2, n FROM (SELECT generate_series(1, "
                           "50000) AS s UNION ALL SELECT 5000000 UNION ALL SELECT 5000001) ids, "
                           "generate_series(0, 1) n")));
    QVERIFY(run(db, QStringLiteral("INSERT INTO state_log (state_id, comp_id, state_param_fn, "
                                   "state_param_number) SELECT 6000000 + g, 1, 2, 0 "
                                   "FROM generate_series(1, 150000) g")));
    QVERIFY(logPurgeCalls(db));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);

    // The first pass: one ClearLog call took the count to 5,000,000 or below,
    // then ClearStates ran until it had nothing left.
    const QList<int> logCalls = purgeCalls(db, QStringLiteral("log"));
    QCOMPARE(logCalls, QList<int>{50000});
    const QList<int> stateCalls = purgeCalls(db, QStringLiteral("states"));
    QVERIFY2(stateCalls.mid(0, 4) == (QList<int>{100000, 100000, 50000, 0}),
             qPrintable(QString::number(stateCalls.size())));
    // One report per pass, however many purge calls it made: every pass that
    // purged ended its ClearStates loop with one call that removed nothing.
    QCOMPARE(cleaner.cleanUps(), int(stateCalls.count(0)));
    QVERIFY(!cleaner.output().contains(Exception));

    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM event_log")), 4950001);
    QCOMPARE(number(db, QStringLiteral("SELECT min(event_id) FROM event_log")), 50001);
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM state_log")), 4);
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM state_log WHERE state_id IN "
                                       "(5000000, 5000001)")),
             4);
}

void TestCleaner::eventPurgeStopsWhenClearLogRemovesNothing()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(padAboveFloor(db));
    // A log that counts 5,000,001 events without storing them, and a ClearLog
    // that removes nothing: the count never falls.
    QVERIFY(run(db, QStringLiteral("DROP TABLE event_log")));
    QVERIFY(run(db, QStringLiteral("CREATE VIEW event_log AS SELECT g AS event_id, 0 AS state_id "
                                   "FROM generate_series(1, 5000001) g")));
    QVERIFY(logPurgeCalls(db, true));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    // Each pass called ClearLog once, went on to the states and reported.
    QCOMPARE(purgeCalls(db, QStringLiteral("log")).size(), cleaner.cleanUps());
    QVERIFY(!cleaner.output().contains(Exception));
}

void TestCleaner::statePurgeReportsOnceAndShrinksFile_data()
{
    QTest::addColumn<bool>("withoutAutoVacuum");
    QTest::newRow("file of the schema") << false;
    QTest::newRow("file without auto-vacuum") << true;
}

void TestCleaner::statePurgeReportsOnceAndShrinksFile()
{
    QFETCH(bool, withoutAutoVacuum);
    TestDatabase db(TestDatabase::SQLite);
    QUORVANE_REQUIRE_DATABASE(db);
    QCOMPARE(number(db, QStringLiteral("PRAGMA auto_vacuum")), 2);
    if (withoutAutoVacuum)
        QVERIFY(makeFileWithoutAutoVacuum(db));
    // Above the floor through snapshots whose events are gone; ten snapshots
    // still have their events. Every ClearStates call is logged.
    QVERIFY(run(db, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g "
                                   "WHERE i < 125000) INSERT INTO state_log (state_id, comp_id, "
                                   "state_param_fn, state_param_number, state_param_name) "
                                   "SELECT i, 1, 2, 0, printf('%.1000c', 'x') FROM g")));
    QVERIFY(run(db, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM g WHERE i < 10) INSERT INTO event_log (event_type_id, "
                                   "state_id, event_date) SELECT 5, i, '2024-01-01T00:00:00.000' "
                                   "FROM g")));
    QVERIFY(run(db, QStringLiteral("CREATE TABLE purge_calls (id INTEGER PRIMARY KEY, removed "
                                   "INTEGER)")));
    QVERIFY(
        run(db, QStringLiteral(
                    "CREATE TRIGGER log_purge AFTER UPDATE OF deletedCount ON clear_states_result "
                    "BEGIN INSERT INTO purge_calls (removed) VALUES "
                    "(NEW.deletedCount); END")));
    QVERIFY(number(db, QStringLiteral("SELECT page_count * page_size FROM pragma_page_count(), "
                                      "pragma_page_size()")) > 123289600);

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);
    // The shrink took the database below the floor: later passes end there.
    QTRY_VERIFY_WITH_TIMEOUT(number(db, QStringLiteral("SELECT page_count * page_size FROM "
                                                       "pragma_page_count(), pragma_page_size()")) <
                                 123289600,
                             PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    // A file without auto-vacuum is converted once, by the one VACUUM, and
    // gives its pages back in steps from then on, as the schema's files do.
    QCOMPARE(cleaner.output(), withoutAutoVacuum ? Conversion + CleanUp : CleanUp);
    QCOMPARE(number(db, QStringLiteral("PRAGMA auto_vacuum")), 2);
    QCOMPARE(number(db, QStringLiteral("PRAGMA freelist_count")), 0);

    // Each call looks at the next 50,000 rows; the third ends the round, the
    // fourth goes round once more and finds none left.
    QList<int> calls;
    QSqlQuery q(db.connection());
    QVERIFY(q.exec(QStringLiteral("SELECT removed FROM purge_calls ORDER BY id")));
    while (q.next())
        calls << q.value(0).toInt();
    QCOMPARE(calls, (QList<int>{49990, 50000, 25000, 0}));
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM state_log")), 10);
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM event_log")), 10);
}

// SQLite: the whole purge (events, snapshots, the shrink) goes in short
// steps, and a console that writes meanwhile is held up for a moment at a
// time, not for the length of a VACUUM of the file; the write-ahead log is
// emptied after each step.
void TestCleaner::sqlitePurgeLeavesWritesFlowing()
{
    TestDatabase db(TestDatabase::SQLite);
    QUORVANE_REQUIRE_DATABASE(db);
    const QString file = db.settings().databaseName;

    // 5,000,001 events (about 290 MB, above the floor), built quickly: the log
    // goes without the indexes that ClearLog and ClearStates do not read, and
    // the load is not written twice through the log. The 50,000 oldest events
    // have a snapshot of 10 rows each.
    for (const char* index :
         {"idx_n_report", "idx_event_date", "idx_event_unprocessed_date", "idx_event_comp_fn",
          "idx_event_comp_type_fn", "idx_event_unprocessed"})
        QVERIFY(run(db, QStringLiteral("DROP INDEX ") + QLatin1String(index)));
    QVERIFY(run(db, QStringLiteral("PRAGMA journal_mode = DELETE")));
    QVERIFY(run(db, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM g WHERE i < 5000001) INSERT INTO event_log (event_id, "
                                   "event_type_id, state_id, event_param_name, event_date) "
                                   "SELECT i, 5, CASE WHEN i <= 50000 THEN i ELSE 0 END, "
                                   "'Camera of the yard 1', '2024-01-01T00:00:00.000' FROM g")));
    QVERIFY(run(db, QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM g WHERE i < 500000) INSERT INTO state_log (state_id, "
                                   "comp_id, state_param_fn, state_param_number, "
                                   "state_param_name) SELECT (i + 9) / 10, 1, 2, i % 10, "
                                   "printf('%.40c', 'x') FROM g")));
    QVERIFY(run(db, QStringLiteral("PRAGMA journal_mode = WAL")));
    const qlonglong before = fileBytes(db);
    QVERIFY(before > 123289600);
    db.closeConnection();

    SqliteWriter writer(file);
    QTRY_VERIFY(writer.started());
    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);
    writer.stop();
    qInfo("longest stall of the writer %lld ms, largest log %lld bytes, %lld events written",
          qlonglong(writer.longestStallMs()), qlonglong(writer.largestLogBytes()),
          qlonglong(writer.written()));
    // Generous ceilings, far below what one VACUUM of the file takes (each
    // rewrote the whole file under the write lock, and the log grew by the
    // file's size) yet well above one step (about a quarter of a second of
    // work, a few MB of pages).
    QVERIFY2(writer.longestStallMs() < 2000, qPrintable(QString::number(writer.longestStallMs())));
    QVERIFY2(writer.largestLogBytes() < 32 * 1024 * 1024,
             qPrintable(QString::number(writer.largestLogBytes())));
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    QVERIFY2(!cleaner.output().contains(Exception), cleaner.output().constData());

    QCOMPARE(writer.failed(), 0);
    QVERIFY(writer.written() > 0);

    // The step's 50,000 oldest events went, in several calls; every event of
    // the writer is there, and the snapshots of the purged events went too.
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM event_log WHERE comp_id <> 999")),
             4950001);
    QCOMPARE(number(db, QStringLiteral("SELECT min(event_id) FROM event_log")), 50001);
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM event_log WHERE comp_id = 999")),
             writer.written());
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM state_log")), 0);
    // The freed pages went back to the file system.
    QCOMPARE(number(db, QStringLiteral("PRAGMA freelist_count")), 0);
    QVERIFY(fileBytes(db) < before);
    QVERIFY(QFileInfo(file).size() < before);
}

// SQLite: a pass above the floor that finds nothing to purge leaves the file
// as it is: no VACUUM, also of a file that was made without auto-vacuum and
// has free pages (it is converted only once a purge has freed some).
void TestCleaner::sqlitePassWithoutPurgeRewritesNothing()
{
    TestDatabase db(TestDatabase::SQLite);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(makeFileWithoutAutoVacuum(db));
    QVERIFY(padAboveFloor(db));
    QVERIFY(run(db, QStringLiteral("CREATE TABLE scratch AS WITH RECURSIVE g(i) AS (SELECT 1 "
                                   "UNION ALL SELECT i + 1 FROM g WHERE i < 5000) SELECT "
                                   "printf('%.1000c', 'y') AS t FROM g")));
    QVERIFY(run(db, QStringLiteral("DROP TABLE scratch")));
    const qlonglong freePages = number(db, QStringLiteral("PRAGMA freelist_count"));
    QVERIFY(freePages > 1000);
    const qlonglong pages = number(db, QStringLiteral("PRAGMA page_count"));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 2, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    QVERIFY2(!cleaner.output().contains("VACUUM"), cleaner.output().constData());
    QVERIFY(!cleaner.output().contains(Exception));
    QCOMPARE(number(db, QStringLiteral("PRAGMA auto_vacuum")), 0);
    QCOMPARE(number(db, QStringLiteral("PRAGMA freelist_count")), freePages);
    QCOMPARE(number(db, QStringLiteral("PRAGMA page_count")), pages);
}

void TestCleaner::rebuildsFragmentedIndexesExceptSkipped()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    if (number(db, QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = "
                                  "'pgstattuple'")) == 0)
        QSKIP("the test server has no pgstattuple (scripts/test-pg installs it)");
    QVERIFY(padAboveFloor(db));

    // Keys in random order split pages everywhere: high leaf fragmentation. One
    // fragmented index has a name that needs quoting; one index stays in order;
    // one is fragmented but too small to be rebuilt. The others are of 1,000
    // pages or more, the size from which the cleaner rebuilds.
    QVERIFY(run(db, QStringLiteral("INSERT INTO computer_alarms (comp_id, comp_param_fn) SELECT "
                                   "DISTINCT (random() * 1e9)::int, 2 "
                                   "FROM generate_series(1, 400000)")));
    QVERIFY(run(db, QStringLiteral("INSERT INTO computer_parameters (comp_id, comp_param_fn, "
                                   "comp_param_number) SELECT (random() * 1e9)::int, 1, 0 "
                                   "FROM generate_series(1, 400000)")));
    QVERIFY(run(db, QStringLiteral("CREATE TABLE scratch (a integer, b integer)")));
    QVERIFY(run(db, QStringLiteral("CREATE INDEX \"odd\"\"name]\" ON scratch (a)")));
    QVERIFY(run(db, QStringLiteral("CREATE INDEX in_order ON scratch (b)")));
    QVERIFY(run(db, QStringLiteral("INSERT INTO scratch SELECT (random() * 1e9)::int, g "
                                   "FROM generate_series(1, 450000) g")));
    QVERIFY(run(db, QStringLiteral("CREATE TABLE few (a integer)")));
    QVERIFY(run(db, QStringLiteral("CREATE INDEX few_a ON few (a)")));
    QVERIFY(run(db, QStringLiteral("INSERT INTO few SELECT (random() * 1e9)::int "
                                   "FROM generate_series(1, 30000)")));
    const QString pages =
        QStringLiteral("SELECT pg_relation_size(oid) / current_setting('block_size')::bigint "
                       "FROM pg_class WHERE relname = '%1'");
    for (const char* name :
         {"pk_alarms_comp_fn", "idx_param_comp_id_fn_num", "odd\"name]", "in_order"})
        QVERIFY2(number(db, pages.arg(QLatin1String(name))) >= 1000, name);
    QVERIFY(number(db, pages.arg(QStringLiteral("few_a"))) < 1000);
    QVERIFY(number(db, QStringLiteral("SELECT count(*) FROM IndexFragmentation() WHERE "
                                      "fragmentation >= 10 AND index_name IN "
                                      "('pk_alarms_comp_fn', 'idx_param_comp_id_fn_num', "
                                      "'odd\"name]', 'few_a')")) == 4);
    QVERIFY(number(db, QStringLiteral("SELECT count(*) FROM IndexFragmentation() WHERE "
                                      "index_name = 'in_order' AND fragmentation < 10")) == 1);

    // A rebuild gives an index a new file.
    const QString fileOf = QStringLiteral("SELECT relfilenode FROM pg_class WHERE relname = '%1'");
    const qlonglong odd = number(db, fileOf.arg(QStringLiteral("odd\"name]")));
    const qlonglong inOrder = number(db, fileOf.arg(QStringLiteral("in_order")));
    const qlonglong alarms = number(db, fileOf.arg(QStringLiteral("pk_alarms_comp_fn")));
    const qlonglong params = number(db, fileOf.arg(QStringLiteral("idx_param_comp_id_fn_num")));
    const qlonglong few = number(db, fileOf.arg(QStringLiteral("few_a")));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(number(db, fileOf.arg(QStringLiteral("odd\"name]"))) != odd,
                             PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);

    const QByteArray out = cleaner.output();
    QVERIFY2(out.startsWith(QByteArray(CleanUp + "Begin Rebuild indexes odd\"name]\n"
                                                 "End Rebuild index\n")),
             out.constData());
    QVERIFY(!out.contains("pk_alarms_comp_fn"));
    QVERIFY(!out.contains("idx_param_comp_id_fn_num"));
    QVERIFY(!out.contains("in_order"));
    QVERIFY(!out.contains("few_a"));
    QVERIFY(!out.contains(Exception));
    QCOMPARE(number(db, fileOf.arg(QStringLiteral("in_order"))), inOrder);
    QCOMPARE(number(db, fileOf.arg(QStringLiteral("few_a"))), few);
    QCOMPARE(number(db, fileOf.arg(QStringLiteral("pk_alarms_comp_fn"))), alarms);
    QCOMPARE(number(db, fileOf.arg(QStringLiteral("idx_param_comp_id_fn_num"))), params);
}

void TestCleaner::rebuildLeavesEventLogOpenToWrites()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    if (number(db, QStringLiteral("SELECT count(*) FROM pg_extension WHERE extname = "
                                  "'pgstattuple'")) == 0)
        QSKIP("the test server has no pgstattuple (scripts/test-pg installs it)");
    QVERIFY(padAboveFloor(db));
    QVERIFY(fragmentedEventLog(db));
    // The cleaner's own bound on its waits would end the rebuild's wait before
    // the test is done; a bound set for the database takes its place.
    QVERIFY(run(db, QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '10min'")
                        .arg(db.scalar(QStringLiteral("SELECT current_database()")).toString())));
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM IndexFragmentation() WHERE "
                                       "index_name = 'idx_event_date' AND fragmentation >= 10")),
             1);
    const QString fileOf =
        QStringLiteral("SELECT relfilenode FROM pg_class WHERE relname = 'idx_event_date'");
    const qlonglong dateFile = number(db, fileOf);

    // A console's write under way: its transaction has stored an event and is still open.
    Session writing(db, QStringLiteral("writing"));
    QVERIFY2(writing.db().isOpen(), qPrintable(writing.db().lastError().text()));
    QVERIFY(writing.db().transaction());
    QCOMPARE(writing.error(QStringLiteral("INSERT INTO event_log (event_type_id, event_date) "
                                          "VALUES (7, now())")),
             QString());

    // The cleaner's rebuild waits for that transaction to end.
    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    const QString rebuilding = QStringLiteral("wait_event_type = 'Lock' AND query LIKE 'REINDEX%'");
    QTRY_VERIFY_WITH_TIMEOUT(number(db, otherSessions(rebuilding)) > 0, PassTimeoutMs);

    // Meanwhile the console's next event is stored at once: a rebuild that
    // locked the table would hold it until the first transaction and the whole
    // rebuild were over, and the insert would give up after a second.
    Session next(db, QStringLiteral("next"));
    QVERIFY2(next.db().isOpen(), qPrintable(next.db().lastError().text()));
    QCOMPARE(next.error(QStringLiteral("SET lock_timeout = '1s'")), QString());
    QCOMPARE(next.error(QStringLiteral("INSERT INTO event_log (event_type_id, event_date) "
                                       "VALUES (8, now())")),
             QString());
    QVERIFY(number(db, otherSessions(rebuilding)) > 0);

    // Once the first transaction ends the rebuild goes on and completes.
    QVERIFY(writing.db().commit());
    QTRY_VERIFY_WITH_TIMEOUT(number(db, fileOf) != dateFile, PassTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.output().contains("Begin Rebuild indexes idx_event_date\n"
                                                       "End Rebuild index\n"),
                             PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    const QByteArray out = cleaner.output();
    QVERIFY2(!out.contains(Exception), out.constData());
    QCOMPARE(invalidIndexes(db), QStringList());
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM event_log WHERE event_type_id IN "
                                       "(7, 8)")),
             2);
}

void TestCleaner::leftoversOfFailedRebuildsAreDropped()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(padAboveFloor(db));

    // Concurrent builds that give up waiting for an open transaction leave
    // their invalid indexes behind: two of a rebuild of idx_event_date, and
    // two that only look like that (no index of the base name on their table).
    {
        Session writing(db, QStringLiteral("writing"));
        QVERIFY2(writing.db().isOpen(), qPrintable(writing.db().lastError().text()));
        QVERIFY(writing.db().transaction());
        QCOMPARE(writing.error(QStringLiteral("INSERT INTO event_log (event_type_id, event_date) "
                                              "VALUES (7, now())")),
                 QString());
        QCOMPARE(writing.error(QStringLiteral("INSERT INTO state_log (state_id, comp_id, "
                                              "state_param_fn, state_param_number) "
                                              "VALUES (1, 1, 1, 0)")),
                 QString());
        Session building(db, QStringLiteral("building"));
        QVERIFY2(building.db().isOpen(), qPrintable(building.db().lastError().text()));
        QCOMPARE(building.error(QStringLiteral("SET lock_timeout = '200ms'")), QString());
        for (const char* statement :
             {"REINDEX INDEX CONCURRENTLY idx_event_date",
              "REINDEX INDEX CONCURRENTLY idx_event_date",
              "CREATE INDEX CONCURRENTLY scratch_ccnew ON event_log (comp_id)",
              "CREATE INDEX CONCURRENTLY idx_event_state_ccnew ON state_log (comp_id)"})
            QVERIFY2(
                building.error(QLatin1String(statement)).contains(QLatin1String("lock timeout")),
                statement);
    }
    QCOMPARE(invalidIndexes(db), (QStringList{QStringLiteral("idx_event_date_ccnew"),
                                              QStringLiteral("idx_event_date_ccnew1"),
                                              QStringLiteral("idx_event_state_ccnew"),
                                              QStringLiteral("scratch_ccnew")}));

    // The first whole pass drops the rebuild's two and leaves the others.
    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 2, PassTimeoutMs);
    QCOMPARE(invalidIndexes(db), (QStringList{QStringLiteral("idx_event_state_ccnew"),
                                              QStringLiteral("scratch_ccnew")}));
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = "
                                       "'idx_event_date'")),
             1);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    const QByteArray out = cleaner.output();
    QVERIFY2(!out.contains(Exception), out.constData());
}

void TestCleaner::rebuildOfAnotherSessionIsLeftAlone()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(padAboveFloor(db));
    QVERIFY(run(db, QStringLiteral("INSERT INTO computers (comp_id, comp_desc) VALUES (1, 'a')")));

    // An open write on the table holds another session's rebuild of its index
    // in its first wait, with its new index built beside the old one and still
    // invalid: just what a failed rebuild leaves behind.
    std::future<QString> rebuild;
    Session writing(db, QStringLiteral("writing"));
    QVERIFY2(writing.db().isOpen(), qPrintable(writing.db().lastError().text()));
    QVERIFY(writing.db().transaction());
    QCOMPARE(writing.error(QStringLiteral("UPDATE computers SET comp_desc = comp_desc "
                                          "WHERE comp_id = 1")),
             QString());
    rebuild = inBackground(db.settings(),
                           QStringLiteral("REINDEX INDEX CONCURRENTLY idx_comp_host_port"));
    QTRY_COMPARE_WITH_TIMEOUT(
        invalidIndexes(db), QStringList{QStringLiteral("idx_comp_host_port_ccnew")}, PassTimeoutMs);

    // Whole passes of the cleaner leave that index alone. A drop would wait
    // for the rebuild, which would then fail with a deadlock once the write ends.
    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    const QString dropping = QStringLiteral("query LIKE 'DROP INDEX%'");
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 2 || number(db, otherSessions(dropping)) > 0,
                             PassTimeoutMs);
    QCOMPARE(number(db, otherSessions(dropping)), 0);
    QCOMPARE(invalidIndexes(db), QStringList{QStringLiteral("idx_comp_host_port_ccnew")});
    QVERIFY(!isDone(rebuild));

    // Once the write ends the rebuild completes, under the index's own name.
    QVERIFY(writing.db().commit());
    QTRY_VERIFY_WITH_TIMEOUT(isDone(rebuild), PassTimeoutMs);
    QCOMPARE(rebuild.get(), QString());
    QCOMPARE(invalidIndexes(db), QStringList());
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM pg_class WHERE relname = "
                                       "'idx_comp_host_port'")),
             1);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    const QByteArray out = cleaner.output();
    QVERIFY2(!out.contains(Exception), out.constData());
}

void TestCleaner::secondCleanerSkipsItsPass()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    if (!hasPgstattuple(db))
        QSKIP("the test server has no pgstattuple (scripts/test-pg installs it)");
    QVERIFY(padAboveFloor(db));
    QVERIFY(fragmentedEventLog(db));
    QVERIFY(logPurgeCalls(db));
    QVERIFY(run(db, QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '10min'")
                        .arg(db.scalar(QStringLiteral("SELECT current_database()")).toString())));

    // The first cleaner's rebuild waits for a console's open write: its pass
    // is under way, and holds the claim of the database.
    Session writing(db, QStringLiteral("writing"));
    QVERIFY2(writing.db().isOpen(), qPrintable(writing.db().lastError().text()));
    QVERIFY(writing.db().transaction());
    QCOMPARE(writing.error(QStringLiteral("INSERT INTO event_log (event_type_id, event_date) "
                                          "VALUES (7, now())")),
             QString());
    Cleaner first(db.settings(), 100);
    QVERIFY(first.started());
    const QString rebuilding = QStringLiteral("wait_event_type = 'Lock' AND query LIKE 'REINDEX%'");
    QTRY_VERIFY_WITH_TIMEOUT(number(db, otherSessions(rebuilding)) > 0, PassTimeoutMs);
    QCOMPARE(first.cleanUps(), 1);
    QCOMPARE(number(db, QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_stat_activity a "
                                       "ON a.pid = l.pid WHERE l.locktype = 'advisory' AND "
                                       "l.granted AND a.query LIKE 'REINDEX%' AND "
                                       "(l.classid::bigint << 32) + l.objid::bigint = ") +
                            PassLock),
             1);

    // A second console's cleaner skips its passes meanwhile, and says so in
    // its diagnostics: no purge call, no clean-up, no rebuild of its own.
    Cleaner second(db.settings(), 100, {QStringLiteral("Quorvane")}, QString(), true);
    QVERIFY(second.started());
    const QByteArray skipped = "pass skipped: another cleaner's pass runs on this database";
    QTRY_VERIFY_WITH_TIMEOUT(second.output().count(skipped) >= 3, PassTimeoutMs);
    QCOMPARE(second.cleanUps(), 0);
    QVERIFY2(!second.output().contains("Rebuild"), second.output().constData());
    QCOMPARE(purgeCalls(db, QStringLiteral("states")).size(), 1);
    QCOMPARE(number(db, otherSessions(rebuilding)), 1);

    // Once the first pass is over, the second cleaner's passes run too.
    QVERIFY(writing.db().commit());
    QTRY_VERIFY_WITH_TIMEOUT(second.cleanUps() >= 1, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(first.finished(), PassTimeoutMs);
    QCOMPARE(first.exitCode(), 0);
    for (Cleaner* cleaner : {&first, &second})
        QVERIFY2(!cleaner->output().contains(Exception), cleaner->output().constData());
    QCOMPARE(invalidIndexes(db), QStringList());
}

void TestCleaner::blockedPassEndsWithinItsBound_data()
{
    QTest::addColumn<QString>("holding");
    // The rebuild's wait for the writers of its table, and its later wait for
    // every transaction whose snapshot is older than its new index.
    QTest::newRow("open write") << QStringLiteral(
        "INSERT INTO event_log (event_type_id, event_date) VALUES (7, now())");
    QTest::newRow("old snapshot") << QStringLiteral("SELECT count(*) FROM state_log");
}

void TestCleaner::blockedPassEndsWithinItsBound()
{
    QFETCH(QString, holding);
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    if (!hasPgstattuple(db))
        QSKIP("the test server has no pgstattuple (scripts/test-pg installs it)");
    QVERIFY(padAboveFloor(db));
    QVERIFY(fragmentedEventLog(db));

    // Another session's transaction stays open as long as the test wants.
    Session other(db, QStringLiteral("other"));
    QVERIFY2(other.db().isOpen(), qPrintable(other.db().lastError().text()));
    QVERIFY(other.db().transaction());
    QCOMPARE(other.error(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ")),
             QString());
    QCOMPARE(other.error(holding), QString());

    // The cleaner's first rebuild waits for it, gives up within its bound and
    // ends the pass as a failed step.
    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.output().contains(Exception), PassTimeoutMs);
    QByteArray out = cleaner.output();
    QVERIFY2(out.startsWith(CleanUp + "Begin Rebuild indexes "), out.constData());
    QVERIFY2(out.contains("lock timeout"), out.constData());
    QVERIFY(!out.contains("End Rebuild index"));

    // Once the transaction ends, a later pass rebuilds. The next pass has
    // dropped the unfinished index that the failed rebuild left (each rebuild
    // would otherwise add one more).
    QVERIFY(other.db().commit());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.output().contains("End Rebuild index"), PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
    out = cleaner.output();
    QCOMPARE(out.count(Exception), 1);
    QCOMPARE(invalidIndexes(db), QStringList());
}

void TestCleaner::failingShrinkReportsExceptionAndRetries()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(padAboveFloor(db));
    // The shrink needs a lock that this test holds; the cleaner's sessions give
    // up waiting after 200 ms, which fails the statement.
    QVERIFY(run(db, QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '200ms'")
                        .arg(db.scalar(QStringLiteral("SELECT current_database()")).toString())));
    // Held on a connection of its own: inside a transaction PostgreSQL would
    // keep showing this test the same picture of the other sessions.
    QSqlDatabase locker = secondConnection(db, QStringLiteral("locker"));
    QVERIFY2(locker.isOpen(), qPrintable(locker.lastError().text()));
    QVERIFY(locker.transaction());
    QVERIFY(QSqlQuery(locker).exec(
        QStringLiteral("LOCK TABLE state_log IN SHARE UPDATE EXCLUSIVE MODE")));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    const QString waiting = QStringLiteral("wait_event_type = 'Lock' AND query LIKE 'VACUUM%'");
    QTRY_VERIFY_WITH_TIMEOUT(number(db, otherSessions(waiting)) > 0, PassTimeoutMs);
    const qlonglong pid = number(
        db, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                           "AND pid <> pg_backend_pid() AND ") +
                waiting);
    // That pass has given up once its session no longer waits.
    QTRY_VERIFY_WITH_TIMEOUT(
        number(db, otherSessions(waiting + QStringLiteral(" AND pid = %1").arg(pid))) == 0,
        PassTimeoutMs);
    QVERIFY(locker.commit());
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));

    // A later pass gets the lock and cleans up; its report also flushes what the
    // failed passes wrote.
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);

    const QByteArray out = cleaner.output();
    const QByteArray failed = out.left(out.indexOf(CleanUp));
    QVERIFY2(failed.startsWith(Exception), out.constData());
    QVERIFY2(QByteArray(failed).replace(Exception, QByteArray()).isEmpty(), out.constData());
}

void TestCleaner::lostConnectionIsReopened()
{
    TestDatabase db(TestDatabase::PostgreSQL);
    QUORVANE_REQUIRE_DATABASE(db);
    QVERIFY(padAboveFloor(db));

    Cleaner cleaner(db.settings(), 100);
    QVERIFY(cleaner.started());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= 1, PassTimeoutMs);

    // The server ends the cleaner's session, as a restart of the server would.
    // Only client sessions: an autovacuum worker busy on the database counts as
    // the superuser's, and the test's login may not end it.
    QVERIFY(run(db, QStringLiteral("CREATE TABLE ended AS SELECT pid FROM pg_stat_activity "
                                   "WHERE datname = current_database() AND pid <> "
                                   "pg_backend_pid() AND backend_type = 'client backend'")));
    QVERIFY(number(db, QStringLiteral("SELECT count(*) FROM ended")) > 0);
    QVERIFY(run(db, QStringLiteral("SELECT pg_terminate_backend(pid) FROM ended")));

    // Later passes work on a new session. (Counted once it is there: reports
    // of passes before the end may still be on their way to the test.)
    QTRY_VERIFY_WITH_TIMEOUT(
        number(db, otherSessions(QStringLiteral("pid NOT IN (SELECT pid FROM ended)"))) > 0,
        PassTimeoutMs);
    const int before = cleaner.cleanUps();
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.cleanUps() >= before + 2, PassTimeoutMs);
    QVERIFY(messageToHolder());
    QTRY_VERIFY_WITH_TIMEOUT(cleaner.finished(), PassTimeoutMs);
    QCOMPARE(cleaner.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCleaner)
#include "test_cleaner.moc"
