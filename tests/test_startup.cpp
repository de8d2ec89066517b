// Start-up of the console as real processes: the tests' copy of the console
// (quorvane-testhooks, the product's main() with hooks that answer its
// message boxes and report what the window does) with a private home,
// runtime folder and cleaner name.

#include "database/eventtype.h"
#include "database/storedtext.h"
#include "tests/support/builtpath.h"
#include "tests/support/testdatabase.h"
#include "util/singleinstanceguard.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

constexpr int StartTimeoutMs = 60000;

QString hookedConsole()
{
    return builtPath(QUORVANE_TESTHOOKS_PATH);
}

// Runs a program to its end; false when it could not be started or did not
// end in time. Its output goes to `out`, or standard output to `outputFile`
// when given; `inputFile` is its standard input.
bool runProgram(const QString& program, const QStringList& arguments, int* exitCode,
                QString* out = nullptr, const QProcessEnvironment& env = {},
                const QString& inputFile = QString(), const QString& outputFile = QString())
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    if (!process.waitForFinished(StartTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return false;
    *exitCode = process.exitCode();
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed() +
               QString::fromUtf8(process.readAllStandardError()).trimmed();
    return true;
}

// One run of the console with its output lines.
class Console
{
public:
    explicit Console(const QProcessEnvironment& env, const QString& program = hookedConsole(),
                     const QStringList& arguments = QStringList())
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, arguments);
    }
    ~Console()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Waits until a line starting with `prefix` has come; returns it.
    QString waitFor(const QString& prefix, int timeoutMs = StartTimeoutMs)
    {
        QString found;
        const bool seen = QTest::qWaitFor(
            [&] {
                read();
                for (const QString& line : qAsConst(lines))
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                return process.state() == QProcess::NotRunning && !process.canReadLine();
            },
            timeoutMs);
        Q_UNUSED(seen)
        return found;
    }
    bool finished(int timeoutMs = StartTimeoutMs)
    {
        const bool done =
            process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
        read();
        return done;
    }
    qint64 pid() const { return process.processId(); }
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    QStringList output()
    {
        read();
        return lines;
    }
    QString errors() { return QString::fromUtf8(process.readAllStandardError()); }

private:
    void read()
    {
        while (process.canReadLine())
            lines << QString::fromUtf8(process.readLine()).trimmed();
    }

    QProcess process;
    QStringList lines;
};

// A fake cleaner that writes `mark` into the marker file of the run.
void writeFakeCleaner(const QString& path, const char* mark)
{
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QByteArray("#!/bin/sh\necho ") + mark +
                 " \"$1\" >> \"$QV_CLEANER_MARKER\"\nread line\n");
    script.close();
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A hard link of the real cleaner under another name (a copy where the folder
// lies on another file system).
bool linkCleaner(const QString& path)
{
    const QString cleaner = builtPath(QUORVANE_CLEANER_PATH);
    return ::link(QFile::encodeName(cleaner).constData(), QFile::encodeName(path).constData()) ==
               0 ||
           QFile::copy(cleaner, path);
}

// Whether the process runs; a process that ended but was not reaped yet does
// not.
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) != "Z";
}

// The children of a process whose name (as the kernel keeps it, at most 15
// characters) is `name`.
QList<qint64> childrenNamed(qint64 pid, const QString& name)
{
    QList<qint64> found;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& child : children.readAll().split(' ')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(child)));
        if (!child.isEmpty() && comm.open(QIODevice::ReadOnly) &&
            QString::fromUtf8(comm.readAll()).trimmed() == name.left(15))
            found << child.toLongLong();
    }
    return found;
}

// Whether the process ignores the signal.
bool ignores(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

// A hard link of `target` at `path` (a copy where the folder lies on another
// file system), executable.
// The first of `count` consecutive ports of 127.0.0.1 that are all free now,
// below the ephemeral range, so that the connections of tests running beside
// this one do not take them before the simulator listens; 0 when none.
quint16 freePortRun(int count)
{
    for (int base = 20000 + int(QCoreApplication::applicationPid() % 500) * 16; base < 32000;
         base += 16 * 7) {
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i) {
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::LocalHost, quint16(base + i));
        }
        if (allFree)
            return quint16(base);
    }
    return 0;
}

bool linkProgram(const QString& target, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
               0 ||
           QFile::copy(target, path);
}

bool writeScript(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size())
        return false;
    script.close();
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

// The run command in a tree of its own beside the tests' programs: the
// project's scripts/run, scripts/build and SQLite schema, a setup step and a
// cmake (first in PATH) that do nothing, as the programs are built already,
// and the tests' console in place of build/bin/Quorvane.
bool makeRunTree(const QString& root)
{
    const QString source = builtPath(QUORVANE_SOURCE_DIR);
    const QByteArray nothing = "#!/bin/sh\nexit 0\n";
    QFile run(source + QStringLiteral("/scripts/run"));
    QFile build(source + QStringLiteral("/scripts/build"));
    return run.open(QIODevice::ReadOnly) && build.open(QIODevice::ReadOnly) &&
           writeScript(root + QStringLiteral("/scripts/run"), run.readAll()) &&
           writeScript(root + QStringLiteral("/scripts/build"), build.readAll()) &&
           writeScript(root + QStringLiteral("/scripts/setup"), nothing) &&
           writeScript(root + QStringLiteral("/bin/cmake"), nothing) &&
           QDir().mkpath(root + QStringLiteral("/database/schema")) &&
           QFile::copy(source + QStringLiteral("/database/schema/sqlite.sql"),
                       root + QStringLiteral("/database/schema/sqlite.sql")) &&
           linkProgram(hookedConsole(), root + QStringLiteral("/build/bin/Quorvane")) &&
           linkProgram(builtPath(QUORVANE_LOCAL_DATABASE_PATH),
                       root + QStringLiteral("/build/tools/local-database/local-database")) &&
           linkProgram(builtPath(QUORVANE_SIMULATOR_PATH),
                       root + QStringLiteral("/build/tools/station-simulator/station-simulator"));
}

// Ends a process of the test that is left over when a check failed.
struct KillAtEnd
{
    qint64 pid = 0;
    ~KillAtEnd()
    {
        if (pid > 0 && processRuns(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    QString cleanerName;

    QString settingsFile() const
    {
        return home->path() + QStringLiteral("/config/Norvik/Quorvane.conf");
    }

    // The environment of a run: a private home (the test's, or `homePath`
    // made by makeHome), settings store, runtime and socket folder, the given
    // database, and no cleaner unless a test puts one in place.
    QProcessEnvironment environment(const DatabaseSettings& db,
                                    const QString& homePath = QString()) const
    {
        const QString homeDir = homePath.isEmpty() ? home->path() : homePath;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), homeDir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), homeDir + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), homeDir + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), homeDir + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.password);
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        env.insert(QStringLiteral("QUORVANE_TEST_CLEANER_NAME"), cleanerName);
        env.insert(QStringLiteral("QV_CLEANER_MARKER"), homeDir + QStringLiteral("/marker"));
        return env;
    }

    static void makeHome(const QString& path)
    {
        for (const char* dir : {"config", "data", "runtime", "tmp"})
            QDir(path).mkpath(QLatin1String(dir));
        QFile::setPermissions(path + QStringLiteral("/runtime"), QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
    }

    // Waits until the real cleaner at `cleanerFile`, run with `homePath`'s
    // temporary folder, holds its single-instance channel.
    static bool cleanerListens(const QString& homePath, const QString& cleanerFile)
    {
        const QString channel =
            homePath + QStringLiteral("/tmp/") +
            SingleInstanceGuard::serverNameFor(QFileInfo(cleanerFile).canonicalFilePath());
        return QTest::qWaitFor(
            [&] {
                QLocalSocket probe;
                probe.connectToServer(channel);
                return probe.waitForConnected(1000);
            },
            StartTimeoutMs);
    }

    static DatabaseSettings unreachable(const QString& folder)
    {
        DatabaseSettings s;
        s.driver = QStringLiteral("QSQLITE");
        s.databaseName = folder + QStringLiteral("/quorvane.sqlite");
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(hookedConsole()).isExecutable(), qPrintable(hookedConsole()));
        cleanerName = QStringLiteral("qv-startup-cleaner-%1").arg(::getpid());
    }

    void init()
    {
        home = std::make_unique<QTemporaryDir>();
        makeHome(home->path());
    }

    void cleanup() { home.reset(); }

    void localDatabase_data()
    {
        QTest::addColumn<QString>("file");   // what the database file holds
        QTest::addColumn<bool>("running");   // a console runs on it
        QTest::addColumn<int>("exitCode");   // tools/local-database's answer
        QTest::addColumn<QString>("answer"); // its line, up to the path
        QTest::addColumn<int>("version");    // user_version afterwards (file kept)
        QTest::newRow("texts in an earlier console's form: put aside")
            << "old" << false << 4 << "put aside" << 0;
        QTest::newRow("a dump of a current one restored: marked and kept")
            << "dump" << false << 0 << "marked" << 1;
        QTest::newRow("the schema alone, version 0: marked and kept")
            << "empty" << false << 0 << "marked" << 1;
        QTest::newRow("a current one: kept") << "current" << false << 0 << "ready" << 1;
        QTest::newRow("no file: created by the caller") << "none" << false << 0 << "missing" << 0;
        QTest::newRow("an earlier console's form while a console runs on it: untouched")
            << "old" << true << 3 << "console running" << 0;
    }

    // What scripts/run does with the local SQLite database before it starts
    // the console (tools/local-database): a file whose texts an earlier
    // console kept in SQL Server's byte form is put aside, one with plain
    // texts is marked with the current version and kept as it is, and none
    // is looked at while a console runs.
    void localDatabase()
    {
        QFETCH(QString, file);
        QFETCH(bool, running);
        QFETCH(int, exitCode);
        QFETCH(QString, answer);
        QFETCH(int, version);
        const QString tool = builtPath(QUORVANE_LOCAL_DATABASE_PATH);
        const QString station = QStringLiteral("Склад, ворота 1");
        const QString system = QStringLiteral("Система мониторинга");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quorvane.sqlite"));
        {
            TestDatabase tdb(TestDatabase::SQLite);
            QVERIFY2(tdb.error().isEmpty(), qPrintable(tdb.error()));
            // Stored as an earlier console stored them, or as they are.
            const bool old = file == QLatin1String("old");
            const auto text = [old](const QString& t) { return old ? toStoredText(t) : t; };
            if (file != QLatin1String("empty")) {
                QVERIFY(tdb.exec(QStringLiteral("insert into computers (comp_name, comp_host, "
                                                "comp_port) values (?, '127.0.0.1', 47000)"),
                                 {text(station)}));
                QVERIFY(tdb.exec(
                    QStringLiteral("insert into event_log (event_type_id, comp_id, "
                                   "comp_name, event_date) values (?, 0, ?, ?)"),
                    {int(SESSION_START), text(system), QStringLiteral("2024-06-01T10:00:00.000")}));
            }
            if (old || file == QLatin1String("empty"))
                QVERIFY(tdb.exec(QStringLiteral("PRAGMA user_version = 0")));
            QCOMPARE(tdb.scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                     old || file == QLatin1String("empty") ? 0 : 1);
            tdb.closeConnection();
            const QString made = tdb.settings().databaseName;
            int code = -1;
            if (file == QLatin1String("dump")) {
                // sqlite3 .dump, read into a new file: no version number.
                const QString dump = folder.filePath(QStringLiteral("dump.sql"));
                QVERIFY(runProgram(QStringLiteral("sqlite3"), {made, QStringLiteral(".dump")},
                                   &code, nullptr, {}, QString(), dump));
                QCOMPARE(code, 0);
                QVERIFY(runProgram(QStringLiteral("sqlite3"), {path}, &code, nullptr, {}, dump));
                QCOMPARE(code, 0);
                QVERIFY(QFile::remove(dump));
            } else if (file != QLatin1String("none")) {
                QVERIFY(QFile::copy(made, path));
            }
        }
        const QStringList before = QDir(folder.path()).entryList(QDir::Files);

        std::unique_ptr<Console> console;
        DatabaseSettings settings = unreachable(folder.path());
        if (running) {
            settings.databaseName = path;
            console = std::make_unique<Console>(environment(settings));
            QVERIFY2(!console->waitFor(QStringLiteral("shown")).isEmpty(),
                     qPrintable(console->errors()));
        }
        int code = -1;
        QString said;
        QVERIFY(runProgram(tool, {QStringLiteral("--unless-running"), hookedConsole(), path}, &code,
                           &said, environment(settings)));
        QCOMPARE(code, exitCode);
        QVERIFY2(said.startsWith(answer), qPrintable(said));
        const QStringList after = QDir(folder.path()).entryList(QDir::Files);
        console.reset();

        if (answer == QLatin1String("put aside")) {
            // Beside it under a dated name, as it was.
            QVERIFY(!QFileInfo::exists(path));
            const QString aside = said.mid(answer.size() + 1);
            QCOMPARE(QFileInfo(aside).absolutePath(), QFileInfo(path).absolutePath());
            QVERIFY2(QFileInfo(aside).fileName().contains(
                         QRegularExpression(QStringLiteral("^quorvane-\\d{8}-\\d{6}\\.sqlite$"))),
                     qPrintable(aside));
            QCOMPARE(after, QStringList{QFileInfo(aside).fileName()});
            return;
        }
        if (file == QLatin1String("none")) {
            QVERIFY(after.isEmpty());
            return;
        }
        if (running) {
            // Not even marked, and no new file beside it.
            QCOMPARE(after.filter(QStringLiteral(".sqlite")).filter(QStringLiteral("quorvane-")),
                     QStringList());
            QVERIFY(QFileInfo::exists(path));
        } else {
            QCOMPARE(after, before);
        }
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        {
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
            QCOMPARE(q.value(0).toInt(), version);
            if (file != QLatin1String("empty")) {
                QVERIFY(q.exec(QStringLiteral("select comp_name from computers")) && q.next());
                QCOMPARE(q.value(0).toString(),
                         file == QLatin1String("old") ? toStoredText(station) : station);
                QVERIFY(q.exec(QStringLiteral("select comp_name from event_log")) && q.next());
                QCOMPARE(q.value(0).toString(),
                         file == QLatin1String("old") ? toStoredText(system) : system);
            }
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // A second console sends "Wake up!" and ends with 0 without a window;
    // the first one comes back from the minimised state.
    void secondInstanceWakesFirst()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        QProcessEnvironment env = environment(tdb.settings());
        QProcessEnvironment minimised = env;
        minimised.insert(QStringLiteral("QUORVANE_TEST_MINIMIZE"), QStringLiteral("1"));
        Console first(minimised);
        QVERIFY2(!first.waitFor(QStringLiteral("minimized")).isEmpty(), qPrintable(first.errors()));

        Console second(env);
        QVERIFY(second.finished());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        for (const QString& line : second.output())
            QVERIFY2(!line.startsWith(QLatin1String("shown")), qPrintable(line));

        QCOMPARE(first.waitFor(QStringLiteral("activated")),
                 QStringLiteral("activated minimized=0 visible=1"));
    }

    // Database unreachable, answer No: exit code 1, after the window's
    // destructor ran; the window was never shown, so it leaves the layout
    // that a shown window saved.
    void unreachableDatabaseNo()
    {
        QProcessEnvironment env = environment(unreachable(home->path() + QStringLiteral("/none")));
        env.insert(QStringLiteral("QUORVANE_TEST_ANSWERS"), QStringLiteral("no"));
        Console console(env);
        QVERIFY(console.finished());
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 1);
        const QStringList out = console.output();
        // The question comes in the stored language: the translators were
        // installed by the window before it was asked.
        QVERIFY2(out.contains(QStringLiteral("box: Не удалось подключиться к базе данных")),
                 qPrintable(out.join(QLatin1Char('\n'))));
        for (const QString& line : out)
            QVERIFY2(!line.startsWith(QLatin1String("shown")), qPrintable(line));
        QSettings saved(settingsFile(), QSettings::IniFormat);
        QVERIFY(saved.contains(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev")));
        QVERIFY(!saved.contains(QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/geometry")));
        QVERIFY(!saved.contains(QStringLiteral("46353c34-6ded-4dd9-ae69-1e3c2b94d6db/TBLV")));
    }

    // Answer Yes: the window runs with no stations and the database stays
    // switched off for the whole run. The database's folder appears once the
    // window is up; an open would create the file in it (the checker tries
    // every 250 ms while it runs), and nothing may.
    void unreachableDatabaseYes()
    {
        const QString folder = home->path() + QStringLiteral("/later");
        QProcessEnvironment env = environment(unreachable(folder));
        env.insert(QStringLiteral("QUORVANE_TEST_ANSWERS"), QStringLiteral("yes,yes"));
        env.insert(QStringLiteral("QUORVANE_TEST_CLOSE_AFTER_MS"), QStringLiteral("2000"));
        Console console(env);
        const QString shown = console.waitFor(QStringLiteral("shown"));
        QVERIFY2(shown.endsWith(QLatin1String(" rows 0")), qPrintable(shown + console.errors()));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(console.finished());
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
        const QStringList out = console.output();
        QVERIFY2(out.contains(QStringLiteral("box: Подтверждение")),
                 qPrintable(out.join(QLatin1Char('\n'))));
        QVERIFY(out.contains(QStringLiteral("destroyed")));
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    // A password file that others may read (or none at all where one is
    // named) is refused: the console names it, the reason and the fix on
    // standard error and, in the stored language, in its start question,
    // where the login then fails; a usable file is not mentioned.
    void refusedPasswordFileIsNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("mode"); // -1: the named file is missing
        QTest::addColumn<QString>("reason");
        QTest::newRow("mode 644, Russian") << "ru" << 0644 << "могут читать или изменять";
        QTest::newRow("mode 644, English") << "en" << 0644 << "others may read or write it";
        QTest::newRow("mode 640, English") << "en" << 0640 << "others may read or write it";
        QTest::newRow("missing, Russian") << "ru" << -1 << "не существует";
        QTest::newRow("mode 600, Russian") << "ru" << 0600 << QString();
    }
    void refusedPasswordFileIsNamed()
    {
        QFETCH(QString, language);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        {
            QSettings stored(settingsFile(), QSettings::IniFormat);
            // Of the current revision, which an older one would clear.
            stored.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            stored.setValue(QStringLiteral("GUILanguage"), language);
        }
        const QString file = home->path() + QStringLiteral("/config/Norvik/db password");
        if (mode >= 0) {
            QFile pw(file);
            QVERIFY(QDir().mkpath(QFileInfo(file).path()));
            QVERIFY(pw.open(QIODevice::WriteOnly));
            pw.write("hidden-secret\n");
            pw.close();
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        }
        QProcessEnvironment env = environment(unreachable(home->path() + QStringLiteral("/none")));
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD"));
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"), file);
        env.insert(QStringLiteral("QUORVANE_TEST_ANSWERS"), QStringLiteral("no"));
        // The box of the plain refusal, for a person to look at.
        const QString picture = builtPath(QUORVANE_SCREENSHOT_DIR) +
                                QStringLiteral("/password-file-box-") + language +
                                QStringLiteral(".png");
        if (mode == 0644 && QDir().mkpath(builtPath(QUORVANE_SCREENSHOT_DIR)))
            env.insert(QStringLiteral("QUORVANE_TEST_BOX_PNG"), picture);
        Console console(env);
        QVERIFY(console.finished());
        QCOMPARE(console.exitCode(), 1);
        if (mode == 0644)
            QVERIFY(QFileInfo::exists(picture));
        const QString errors = console.errors();
        const QStringList boxText = console.output().filter(QStringLiteral("box text: "));
        QCOMPARE(boxText.size(), 1);
        const QString fix = QStringLiteral("chmod 600 '") + file + QLatin1Char('\'');
        QVERIFY(!errors.contains(QStringLiteral("hidden-secret")));
        QVERIFY(!boxText.constFirst().contains(QStringLiteral("hidden-secret")));
        if (reason.isEmpty()) {
            QVERIFY2(!errors.contains(QStringLiteral("password file")), qPrintable(errors));
            QVERIFY2(!boxText.constFirst().contains(file), qPrintable(boxText.constFirst()));
            return;
        }
        QVERIFY2(errors.contains(QStringLiteral("Quorvane: the database password file ") + file +
                                 QStringLiteral(" is refused")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(fix), qPrintable(errors));
        // The box: the file, the reason, the fix, then the question itself.
        const QString text = boxText.constFirst();
        QVERIFY2(text.contains(file + QLatin1Char(' ')), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY2(text.contains(fix), qPrintable(text));
        QVERIFY2(text.contains(language == QLatin1String("ru")
                                   ? QStringLiteral("Запустить без подключения")
                                   : QStringLiteral("Start without the database connection?")),
                 qPrintable(text));
    }

    // The database cannot be opened: the start question names why in the
    // driver's words, in the stored language, and standard error says the
    // same; neither shows the password.
    void openFailureIsNamed_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("postgres"); // a wrong password; else a missing folder
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password, Russian")
            << "ru" << true << "password authentication failed";
        QTest::newRow("wrong password, English")
            << "en" << true << "password authentication failed";
        QTest::newRow("no SQLite file, English") << "en" << false << "unable to open database";
    }
    void openFailureIsNamed()
    {
        QFETCH(QString, language);
        QFETCH(bool, postgres);
        QFETCH(QString, reason);
        {
            QSettings stored(settingsFile(), QSettings::IniFormat);
            stored.setValue(QStringLiteral("c5911646-9fb7-493b-ac2a-3bf357ef6f75/Rev"), 2);
            stored.setValue(QStringLiteral("GUILanguage"), language);
        }
        std::unique_ptr<TestDatabase> tdb;
        DatabaseSettings settings = unreachable(home->path() + QStringLiteral("/none"));
        if (postgres) {
            tdb = std::make_unique<TestDatabase>(TestDatabase::PostgreSQL);
            QUORVANE_REQUIRE_DATABASE(*tdb);
            settings = tdb->settings();
            settings.password = QStringLiteral("wrong-secret-4711");
        }
        QProcessEnvironment env = environment(settings);
        env.insert(QStringLiteral("QUORVANE_TEST_ANSWERS"), QStringLiteral("no"));
        // The box, for a person to look at.
        const QString picture = builtPath(QUORVANE_SCREENSHOT_DIR) +
                                QStringLiteral("/database-open-box-") + language +
                                QStringLiteral(".png");
        if (postgres && QDir().mkpath(builtPath(QUORVANE_SCREENSHOT_DIR)))
            env.insert(QStringLiteral("QUORVANE_TEST_BOX_PNG"), picture);
        Console console(env);
        QVERIFY(console.finished());
        QCOMPARE(console.exitCode(), 1);
        const QString errors = console.errors();
        QVERIFY2(errors.contains(QStringLiteral("Quorvane: the database ") + settings.databaseName +
                                 QStringLiteral(" cannot be opened: ")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(reason), qPrintable(errors));
        const QStringList boxText = console.output().filter(QStringLiteral("box text: "));
        QCOMPARE(boxText.size(), 1);
        const QString text = boxText.constFirst();
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY2(text.contains(language == QLatin1String("ru")
                                   ? QStringLiteral("Не удалось открыть базу данных")
                                   : QStringLiteral("The database could not be opened")),
                 qPrintable(text));
        QVERIFY2(text.contains(language == QLatin1String("ru")
                                   ? QStringLiteral("Запустить без подключения")
                                   : QStringLiteral("Start without the database connection?")),
                 qPrintable(text));
        QVERIFY(!errors.contains(QStringLiteral("wrong-secret-4711")));
        QVERIFY(!text.contains(QStringLiteral("wrong-secret-4711")));
    }

    void endsOnRequest_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("questionOpen");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM while the exit question is open") << int(SIGTERM) << true;
        QTest::newRow("SIGKILL") << int(SIGKILL) << false;
    }

    // A logout, a service stop or Ctrl+C closes the console through its
    // normal path without the exit question: the session end is logged, the
    // window's settings are saved, the real cleaner ends, exit code 0. A
    // killed console leaves no path, and its cleaner ends by itself.
    void endsOnRequest()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, questionOpen);
        TestDatabase tdb(TestDatabase::SQLite);
        QTemporaryDir bin(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/startup-XXXXXX"));
        const QString cleanerFile = bin.path() + QLatin1Char('/') + cleanerName;
        QVERIFY(linkCleaner(cleanerFile));
        QProcessEnvironment env = environment(tdb.settings());
        env.insert(QStringLiteral("PATH"),
                   bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        if (questionOpen) {
            env.insert(QStringLiteral("QUORVANE_TEST_ANSWERS"), QStringLiteral("wait"));
            env.insert(QStringLiteral("QUORVANE_TEST_CLOSE_AFTER_MS"), QStringLiteral("0"));
        }

        Console console(env);
        QVERIFY2(!console.waitFor(QStringLiteral("shown")).isEmpty(), qPrintable(console.errors()));
        KillAtEnd cleaner;
        cleaner.pid =
            console.waitFor(QStringLiteral("cleaner ")).section(QLatin1Char(' '), 1).toLongLong();
        QVERIFY(cleaner.pid > 0);
        // Up once it holds its own channel, in the console's temporary folder.
        QVERIFY(cleanerListens(home->path(), cleanerFile));
        if (questionOpen)
            QCOMPARE(console.waitFor(QStringLiteral("box:")), QStringLiteral("box: Подтверждение"));

        // It runs on as long as its console does.
        QVERIFY(processRuns(cleaner.pid));
        QCOMPARE(::kill(pid_t(console.pid()), signalNumber), 0);
        QVERIFY(console.finished());
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(cleaner.pid), StartTimeoutMs);
        if (signalNumber == SIGKILL) {
            QCOMPARE(console.exitStatus(), QProcess::CrashExit);
            return;
        }
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.exitCode(), 0);
        const QStringList out = console.output();
        QVERIFY2(out.contains(QStringLiteral("destroyed")),
                 qPrintable(out.join(QLatin1Char('\n'))));
        QCOMPARE(out.filter(QStringLiteral("box:")).size(), questionOpen ? 1 : 0);
        QCOMPARE(tdb.scalar(QStringLiteral("select count(*) from event_log where event_type_id=?"),
                            {int(SESSION_END)})
                     .toInt(),
                 1);
        QSettings saved(settingsFile(), QSettings::IniFormat);
        QVERIFY(saved.contains(QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/geometry")));
    }

    // A console started from another folder, with a home, settings store and
    // database of its own, passes the single-instance check and builds its
    // window. It ends the cleaner left by a console that has ended, and leaves
    // the cleaner of the console that runs alone.
    void otherConsolesCleanerKept()
    {
        TestDatabase dbFirst(TestDatabase::SQLite);
        QTemporaryDir binFirst(QCoreApplication::applicationDirPath() +
                               QStringLiteral("/startup-XXXXXX"));
        const QString cleanerFirst = binFirst.path() + QLatin1Char('/') + cleanerName;
        QVERIFY(linkCleaner(cleanerFirst));
        QProcessEnvironment envFirst = environment(dbFirst.settings());
        envFirst.insert(QStringLiteral("PATH"), binFirst.path() + QLatin1Char(':') +
                                                    envFirst.value(QStringLiteral("PATH")));
        Console first(envFirst);
        QVERIFY2(!first.waitFor(QStringLiteral("shown")).isEmpty(), qPrintable(first.errors()));
        KillAtEnd firstsCleaner;
        firstsCleaner.pid =
            first.waitFor(QStringLiteral("cleaner ")).section(QLatin1Char(' '), 1).toLongLong();
        QVERIFY(firstsCleaner.pid > 0);
        QVERIFY(cleanerListens(home->path(), cleanerFirst));

        // Left by a console that has ended: a program of the cleaner's name
        // whose environment names the shell that started it and is gone.
        QTemporaryDir orphanBin;
        const QString orphanFile = orphanBin.path() + QLatin1Char('/') + cleanerName;
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), orphanFile));
        QFile::setPermissions(orphanFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        QString started;
        int code = -1;
        QVERIFY(runProgram(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"),
                            QStringLiteral("QUORVANE_PARENT_PID=$$ \"$0\" 600 </dev/null "
                                           ">/dev/null 2>&1 & echo $!"),
                            orphanFile},
                           &code, &started));
        KillAtEnd orphan;
        orphan.pid = started.toLongLong();
        QVERIFY(orphan.pid > 0);
        QTRY_COMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(orphan.pid))
                         .symLinkTarget()
                         .section(QLatin1Char('/'), -1),
                     cleanerName);

        // The second console: its own program folder with its cleaner beside
        // it, its own home and database.
        TestDatabase dbSecond(TestDatabase::SQLite);
        QTemporaryDir homeSecond;
        makeHome(homeSecond.path());
        QTemporaryDir binSecond(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/startup-XXXXXX"));
        const QString consoleSecond = binSecond.path() + QStringLiteral("/Quorvane");
        QVERIFY(linkProgram(hookedConsole(), consoleSecond));
        const QString cleanerSecond = binSecond.path() + QLatin1Char('/') + cleanerName;
        QVERIFY(linkCleaner(cleanerSecond));
        Console second(environment(dbSecond.settings(), homeSecond.path()), consoleSecond);
        QVERIFY2(!second.waitFor(QStringLiteral("shown")).isEmpty(), qPrintable(second.errors()));
        KillAtEnd secondsCleaner;
        secondsCleaner.pid =
            second.waitFor(QStringLiteral("cleaner ")).section(QLatin1Char(' '), 1).toLongLong();
        QVERIFY(secondsCleaner.pid > 0);
        QVERIFY(cleanerListens(homeSecond.path(), cleanerSecond));

        // Both were handled when the second window was built, before it showed.
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(orphan.pid), StartTimeoutMs);
        QVERIFY(processRuns(firstsCleaner.pid));
        QVERIFY(cleanerListens(home->path(), cleanerFirst));
        QVERIFY(processRuns(first.pid()));
    }

    void runScriptEnds_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("group"); // to the script's whole process group, else to it alone
        QTest::addColumn<bool>("demo");  // with the station simulator
        QTest::addColumn<bool>("nohup"); // HUP ignored from the start
        QTest::newRow("TERM to the script alone") << int(SIGTERM) << false << false << false;
        QTest::newRow("INT to the script alone") << int(SIGINT) << false << false << false;
        QTest::newRow("HUP to the script alone") << int(SIGHUP) << false << false << false;
        QTest::newRow("TERM to the script alone, simulator")
            << int(SIGTERM) << false << true << false;
        QTest::newRow("TERM to the group") << int(SIGTERM) << true << false << false;
        QTest::newRow("INT to the group, simulator") << int(SIGINT) << true << true << false;
        QTest::newRow("HUP to the group") << int(SIGHUP) << true << false << false;
        QTest::newRow("under nohup, HUP to the group, then TERM to the script alone")
            << int(SIGHUP) << true << false << true;
    }

    // scripts/run, sent a TERM, INT or HUP alone (as a supervisor that
    // signals only its main process does) or with its whole group, ends the
    // console through its normal close (the session end is logged once),
    // then the simulator, and exits with the console's status. A HUP that
    // was ignored when the script started stays ignored by the console.
    void runScriptEnds()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, group);
        QFETCH(bool, demo);
        QFETCH(bool, nohup);
        // The script and the console inherit what this process ignores (a
        // test started in the background of a shell ignores INT).
        for (int number : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current = {};
            if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                ::signal(number, SIG_DFL);
        }
        QTemporaryDir root(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/run-script-XXXXXX"));
        QVERIFY(makeRunTree(root.path()));
        QProcessEnvironment env = environment(unreachable(home->path()));
        env.insert(QStringLiteral("PATH"),
                   root.path() + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
        if (demo) {
            const quint16 first = freePortRun(12);
            QVERIFY(first != 0);
            env.insert(QStringLiteral("QUORVANE_DEMO_PORT"), QString::number(first));
        }
        // In a process group of its own (setsid replaces itself by the
        // script), so that the group can be signalled without this test.
        QStringList arguments;
        if (nohup)
            arguments << QStringLiteral("nohup");
        arguments << root.path() + QStringLiteral("/scripts/run");
        if (demo)
            arguments << QStringLiteral("--demo");
        Console script(env, QStringLiteral("setsid"), arguments);
        KillAtEnd scriptLeft;
        scriptLeft.pid = script.pid();
        QVERIFY2(!script.waitFor(QStringLiteral("shown")).isEmpty(),
                 qPrintable(script.output().join(QLatin1Char('\n')) + script.errors()));
        const QList<qint64> consoles = childrenNamed(script.pid(), QStringLiteral("Quorvane"));
        QCOMPARE(consoles.size(), 1);
        KillAtEnd console;
        console.pid = consoles.first();
        KillAtEnd simulator;
        if (demo) {
            const QList<qint64> simulators =
                childrenNamed(script.pid(), QStringLiteral("station-simulator"));
            QCOMPARE(simulators.size(), 1);
            simulator.pid = simulators.first();
        }
        QCOMPARE(ignores(console.pid, SIGHUP), nohup);
        QCOMPARE(ignores(console.pid, SIGINT), false);
        QCOMPARE(ignores(console.pid, SIGTERM), false);

        const pid_t target = group ? -pid_t(script.pid()) : pid_t(script.pid());
        QCOMPARE(::kill(target, signalNumber), 0);
        if (nohup) {
            // Ignored by the script and the console alike; a TERM then ends
            // both as ever.
            QVERIFY(processRuns(console.pid) && processRuns(script.pid()));
            QCOMPARE(::kill(pid_t(script.pid()), SIGTERM), 0);
        }
        // Within a few seconds: the console's close waits about a second.
        QVERIFY2(script.finished(20000), "the script did not end");
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.exitCode(), 0);
        const QStringList out = script.output();
        QVERIFY2(out.contains(QStringLiteral("destroyed")),
                 qPrintable(out.join(QLatin1Char('\n')) + script.errors()));
        QVERIFY(!processRuns(console.pid));
        if (demo)
            QVERIFY(!processRuns(simulator.pid));

        // The session end is in the script's database, once.
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("script"));
            db.setDatabaseName(home->path() +
                               QStringLiteral("/data/Norvik/Quorvane/quorvane.sqlite"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("select count(*) from event_log where event_type_id = %1")
                               .arg(int(SESSION_END))) &&
                    q.next());
            QCOMPARE(q.value(0).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("script"));
    }

    // The cleaner is started from the console's own folder first and only
    // without one there through PATH, with the one argument "Quorvane".
    void cleanerBesideConsoleFirst()
    {
        TestDatabase tdb(TestDatabase::SQLite);
        // The console's folder is where its executable lies: a link (or
        // copy) of the tests' console in a folder of this test.
        QTemporaryDir installed(QCoreApplication::applicationDirPath() +
                                QStringLiteral("/startup-XXXXXX"));
        const QString console = installed.path() + QStringLiteral("/Quorvane");
        if (::link(QFile::encodeName(hookedConsole()).constData(),
                   QFile::encodeName(console).constData()) != 0)
            QVERIFY(QFile::copy(hookedConsole(), console));
        const QString beside = installed.path() + QLatin1Char('/') + cleanerName;
        writeFakeCleaner(beside, "beside");
        QTemporaryDir path;
        writeFakeCleaner(path.path() + QLatin1Char('/') + cleanerName, "path");

        QProcessEnvironment env = environment(tdb.settings());
        env.insert(QStringLiteral("PATH"),
                   path.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        const QString marker = env.value(QStringLiteral("QV_CLEANER_MARKER"));
        auto markerText = [&] {
            QFile f(marker);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        {
            Console run(env, console);
            QTRY_VERIFY_WITH_TIMEOUT(!markerText().isEmpty(), StartTimeoutMs);
            QCOMPARE(markerText(), QStringLiteral("beside Quorvane\n"));
        }

        QFile::remove(marker);
        QFile::remove(beside);
        {
            Console run(env, console);
            QTRY_VERIFY_WITH_TIMEOUT(!markerText().isEmpty(), StartTimeoutMs);
            QCOMPARE(markerText(), QStringLiteral("path Quorvane\n"));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
