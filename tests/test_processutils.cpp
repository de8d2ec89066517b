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

} // namespace

class TestProcessUtils : public QObject
{
    Q_OBJECT

private slots:
    void processNameById();
    void nameOfAProcessWhoseFileWasRemoved();
    void terminateByName();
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

    // The calling process is never among them.
    QCOMPARE(TerminateProcessesByName(QCoreApplication::applicationName().toStdString()), 0);
    QCOMPARE(TerminateProcessesByName(std::string()), 0);

    other->kill();
    other->waitForFinished();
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
