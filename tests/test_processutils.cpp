#include "util/processutils.h"
#include "util/terminationsignals.h"

#include <QtTest>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <climits>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs a copy of the system's sleep program under the given name.
std::unique_ptr<QProcess> startSleeper(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!QFile::exists(path) && !QFile::copy(QStringLiteral("/bin/sleep"), path))
        return nullptr;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto process = std::make_unique<QProcess>();
    process->start(path, {QStringLiteral("60")});
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

// Whether the process runs; one that ended but was not reaped yet does not.
bool processRuns(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end > 0 && line.mid(end + 2, 1) != "Z";
}

// Who started a process and what its environment says about that.
enum class Starter
{
    ByHand,              // no StartingParentVariable
    NotANumber,          // the variable holds no process id
    ThisProcess,         // started here, and the variable names this process
    AnotherLiveProcess,  // names a process that runs but is not its parent
    ProgramThatRuns,     // names the program that started it, which runs on
    ProgramThatHasEnded, // names the program that started it, which has ended
};

} // namespace

Q_DECLARE_METATYPE(Starter)

class TestProcessUtils : public QObject
{
    Q_OBJECT

private slots:
    void processNameById();
    void nameOfAProcessWhoseFileWasRemoved();
    void terminateByName();
    void terminateOwnName();
    void terminateSparesProgramsThatRun_data();
    void terminateSparesProgramsThatRun();
    void openFileLimitRaised();
    void requestsToEnd_data();
    void requestsToEnd();
};

void TestProcessUtils::processNameById()
{
    QCOMPARE(QString::fromStdString(ProcessNameById(static_cast<unsigned>(::getpid()))),
             QCoreApplication::applicationName());

    QFile pidMax(QStringLiteral("/proc/sys/kernel/pid_max"));
    QVERIFY(pidMax.open(QIODevice::ReadOnly));
    const unsigned beyond = pidMax.readAll().trimmed().toUInt() + 1;
    QCOMPARE(ProcessNameById(beyond), std::string());
    QCOMPARE(ProcessNameById(0), std::string());
}

void TestProcessUtils::nameOfAProcessWhoseFileWasRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto sleeper = startSleeper(dir, QStringLiteral("qv-removed-sleeper"));
    QVERIFY(sleeper);
    const unsigned pid = static_cast<unsigned>(sleeper->processId());
    QCOMPARE(ProcessNameById(pid), std::string("qv-removed-sleeper"));
    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("qv-removed-sleeper"))));
    QCOMPARE(ProcessNameById(pid), std::string("qv-removed-sleeper"));
    sleeper->kill();
    sleeper->waitForFinished();
}

void TestProcessUtils::terminateByName()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Longer than the kernel's 15-character short name of a process, so only
    // the executable's full name can match.
    const QString target =
        QStringLiteral("qv-stale-cleaner-%1").arg(QCoreApplication::applicationPid());
    auto first = startSleeper(dir, target);
    auto second = startSleeper(dir, target);
    // A name that starts like the target is not the target.
    auto other = startSleeper(dir, target + QStringLiteral("-other"));
    QVERIFY(first && second && other);

    QCOMPARE(TerminateProcessesByName(target.toStdString()), 2);
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(second->waitForFinished(5000));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);
    QCOMPARE(second->exitStatus(), QProcess::CrashExit);
    QCOMPARE(other->state(), QProcess::Running);

    // The calling process is never among them: asked in a copy of this test
    // under a name of its own, since this test's own name would end another
    // run of it beside this one.
    const QString self =
        dir.filePath(QStringLiteral("qv-self-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), self));
    QProcess copy;
    copy.setProcessChannelMode(QProcess::ForwardedChannels);
    copy.start(self, {QStringLiteral("terminateOwnName")});
    QVERIFY(copy.waitForFinished(120000));
    QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.exitCode(), 0);
    QCOMPARE(TerminateProcessesByName(std::string()), 0);

    other->kill();
    other->waitForFinished();
}

// Run by terminateByName in a copy of this test named qv-self-PID.
void TestProcessUtils::terminateOwnName()
{
    const QString name = QCoreApplication::applicationName();
    if (!name.startsWith(QLatin1String("qv-self-")))
        QSKIP("run by terminateByName in a copy of this test under a name of its own");
    QCOMPARE(TerminateProcessesByName(name.toStdString()), 0);
}

void TestProcessUtils::terminateSparesProgramsThatRun_data()
{
    QTest::addColumn<Starter>("starter");
    QTest::addColumn<bool>("spared");
    QTest::newRow("started by hand") << Starter::ByHand << false;
    QTest::newRow("no process id in the variable") << Starter::NotANumber << false;
    QTest::newRow("started by the calling process") << Starter::ThisProcess << false;
    QTest::newRow("names a process that runs but is not its parent, as an id given out again")
        << Starter::AnotherLiveProcess << false;
    QTest::newRow("its starter runs") << Starter::ProgramThatRuns << true;
    QTest::newRow("its starter has ended") << Starter::ProgramThatHasEnded << false;
}

// A process that another program started, naming itself in the variable, is
// spared for as long as that program runs and is still its parent; every
// other process of the name is ended.
void TestProcessUtils::terminateSparesProgramsThatRun()
{
    QFETCH(Starter, starter);
    QFETCH(bool, spared);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target =
        QStringLiteral("qv-started-cleaner-%1").arg(QCoreApplication::applicationPid());
    const QString path = dir.filePath(target);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QLatin1String(StartingParentVariable));
    QProcess direct;  // started here
    QProcess shell;   // a shell that starts it and then waits or ends
    QProcess another; // any other process that runs
    qint64 pid = 0;
    switch (starter) {
    case Starter::ByHand:
    case Starter::NotANumber:
    case Starter::ThisProcess:
    case Starter::AnotherLiveProcess: {
        QString value;
        if (starter == Starter::NotANumber)
            value = QStringLiteral("12x");
        if (starter == Starter::ThisProcess)
            value = QString::number(QCoreApplication::applicationPid());
        if (starter == Starter::AnotherLiveProcess) {
            another.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
            QVERIFY(another.waitForStarted());
            value = QString::number(another.processId());
        }
        if (!value.isNull())
            env.insert(QLatin1String(StartingParentVariable), value);
        direct.setProcessEnvironment(env);
        direct.start(path, {QStringLiteral("60")});
        QVERIFY(direct.waitForStarted());
        pid = direct.processId();
        break;
    }
    case Starter::ProgramThatRuns:
    case Starter::ProgramThatHasEnded: {
        const QString waits =
            starter == Starter::ProgramThatRuns ? QStringLiteral("; wait") : QString();
        shell.setProcessEnvironment(env);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("%1=$$ \"$0\" 60 </dev/null >/dev/null 2>&1 & echo $!%2")
                         .arg(QLatin1String(StartingParentVariable), waits),
                     path});
        QVERIFY(shell.waitForStarted());
        QTRY_VERIFY(shell.canReadLine());
        pid = shell.readLine().trimmed().toLongLong();
        if (starter == Starter::ProgramThatHasEnded)
            QVERIFY(shell.state() == QProcess::NotRunning || shell.waitForFinished());
        break;
    }
    }
    QVERIFY(pid > 0);
    // Once it runs the program itself, not the shell that forked it.
    QTRY_COMPARE(QString::fromStdString(ProcessNameById(unsigned(pid))), target);

    QCOMPARE(TerminateProcessesByName(target.toStdString()), spared ? 0 : 1);
    if (spared)
        QVERIFY(processRuns(pid));
    else
        QTRY_VERIFY(!processRuns(pid));

    ::kill(pid_t(pid), SIGKILL);
    for (QProcess* process : {&direct, &shell, &another}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
    }
}

void TestProcessUtils::openFileLimitRaised()
{
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max <= 64)
        QSKIP("the hard limit of open files is too low to lower the soft one");
    rlimit lowered = limit;
    lowered.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const long raised = RaiseOpenFileLimit();
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(limit.rlim_cur, limit.rlim_max);
    QVERIFY(raised == LONG_MAX || raised == static_cast<long>(limit.rlim_max));
    // Once raised, it stays.
    QCOMPARE(RaiseOpenFileLimit(), raised);
}

void TestProcessUtils::requestsToEnd_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("ignoredBefore");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGHUP ignored, as under nohup") << int(SIGHUP) << true;
    QTest::newRow("SIGTERM ignored") << int(SIGTERM) << true;
}

// While the object exists, the signal reaches the event loop instead of
// ending the process; afterwards it is handled as before. A signal that was
// ignored before stays ignored throughout.
void TestProcessUtils::requestsToEnd()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, ignoredBefore);
    struct sigaction original = {};
    QCOMPARE(::sigaction(signalNumber, nullptr, &original), 0);
    if (ignoredBefore) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        QCOMPARE(::sigaction(signalNumber, &ignore, nullptr), 0);
    }
    struct sigaction before = {};
    QCOMPARE(::sigaction(signalNumber, nullptr, &before), 0);
    {
        TerminationSignals requests;
        QVERIFY(requests.isActive());
        QSignalSpy received(&requests, &TerminationSignals::requested);
        QCOMPARE(::raise(signalNumber), 0);
        QCOMPARE(::raise(signalNumber), 0);
        if (ignoredBefore) {
            struct sigaction during = {};
            QCOMPARE(::sigaction(signalNumber, nullptr, &during), 0);
            QVERIFY(during.sa_handler == SIG_IGN);
            // Another request that is taken over arrives alone.
            const int other = signalNumber == SIGTERM ? SIGINT : SIGTERM;
            QCOMPARE(::raise(other), 0);
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(received.at(0).at(0).toInt(), other);
        } else {
            QTRY_COMPARE(received.count(), 2);
            QCOMPARE(received.at(0).at(0).toInt(), signalNumber);
        }

        // Only one object takes the requests over.
        TerminationSignals second;
        QVERIFY(!second.isActive());
    }
    struct sigaction now = {};
    QCOMPARE(::sigaction(signalNumber, nullptr, &now), 0);
    QVERIFY(now.sa_handler == before.sa_handler);
    QCOMPARE(::sigaction(signalNumber, &original, nullptr), 0);
}

QTEST_GUILESS_MAIN(TestProcessUtils)
#include "test_processutils.moc"
