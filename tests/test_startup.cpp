// Start-up of the console as real processes: the tests' copy of the console
// (quorvane-testhooks, the product's main() with hooks that answer its
// message boxes and report what the window does) with a private home,
// runtime folder and cleaner name.

#include "database/eventtype.h"
#include "tests/support/testdatabase.h"
#include "util/singleinstanceguard.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include <memory>

namespace {

constexpr int StartTimeoutMs = 60000;

QString hookedConsole()
{
    return QStringLiteral(QUORVANE_TESTHOOKS_PATH);
}

// One run of the console with its output lines.
class Console
{
public:
    explicit Console(const QProcessEnvironment& env, const QString& program = hookedConsole())
    {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(program, QStringList());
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
    const QString cleaner = QStringLiteral(QUORVANE_CLEANER_PATH);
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

    // The environment of a run: a private home, settings store, runtime and
    // socket folder, the given database, and no cleaner unless a test puts
    // one in place.
    QProcessEnvironment environment(const DatabaseSettings& db) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home->path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home->path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home->path() + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("TMPDIR"), home->path() + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), db.driver);
        env.insert(QStringLiteral("QUORVANE_DB_NAME"), db.databaseName);
        env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), db.password);
        env.remove(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"));
        env.insert(QStringLiteral("QUORVANE_TEST_CLEANER_NAME"), cleanerName);
        env.insert(QStringLiteral("QV_CLEANER_MARKER"), home->path() + QStringLiteral("/marker"));
        return env;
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
        for (const char* dir : {"config", "data", "runtime", "tmp"})
            QDir(home->path()).mkpath(QLatin1String(dir));
        QFile::setPermissions(home->path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
    }

    void cleanup() { home.reset(); }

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
    // destructor ran (it saved the layout keys).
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
        QVERIFY(saved.contains(QStringLiteral("a4d6fc4a-30d9-4f5f-b0c0-5b9ca63e1083/geometry")));
        QVERIFY(saved.contains(QStringLiteral("46353c34-6ded-4dd9-ae69-1e3c2b94d6db/TBLV")));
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
        const QString channel =
            home->path() + QStringLiteral("/tmp/") +
            SingleInstanceGuard::serverNameFor(QFileInfo(cleanerFile).canonicalFilePath());
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QLocalSocket probe;
                probe.connectToServer(channel);
                return probe.waitForConnected(1000);
            }(),
            StartTimeoutMs);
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
