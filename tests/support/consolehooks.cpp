// Test hooks of the tests' copy of the console (quorvane-testhooks): the
// product's main() built once more with QUORVANE_TEST_HOOKS. Nothing here is
// in the console itself. Controlled by the environment:
//
//   QUORVANE_TEST_ANSWERS        comma-separated answers ("yes", "no", or
//                                "wait", which leaves the box open) given in
//                                turn to the message boxes that come up;
//                                every box is reported as "box: <title>",
//                                then "box text: <text>" (lines joined by
//                                " | ")
//   QUORVANE_TEST_BOX_PNG        a file that each box is drawn into before it
//                                is answered (the last one stays)
//   QUORVANE_TEST_CLEANER_NAME   the cleaner's executable name for this run
//   QUORVANE_TEST_MINIMIZE       "1": minimise the window once it is shown
//   QUORVANE_TEST_CLOSE_AFTER_MS close the window (through its question) after
//                                so many milliseconds
//   QUORVANE_TEST_COMMANDS       a file whose new lines are read every 200 ms
//                                as commands: "confirm N" selects row N and
//                                confirms the station's errors as the menu
//                                does, then reports "confirm N <ms>", the
//                                time the action took
//   QUORVANE_TEST_CONNECTED      N: report "connected N <ns> rss <kB> lag <ms>"
//                                once N rows show the connected state, then
//                                quit; lag is the longest the GUI thread kept
//                                a 20 ms timer waiting since the window showed
//   QUORVANE_TEST_LAG_REPORT_MS  N: every N ms report "lag <ns> <ms>", the
//                                longest a 20 ms timer was kept waiting
//                                beyond its interval since the last report
//
// Reports go to standard output, one line each, with the monotonic clock in
// nanoseconds where a reader measures time: "shown <ns> rows <n>", then
// "cleaner <pid>" when the cleaner was started, "minimized",
// "activated minimized=<0|1> visible=<0|1>", "destroyed".

#include "connection/tconnection.h"
#include "gui/listwindow.h"
#include "util/singleinstanceguard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

QStringList answers;

void answerBoxes()
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool())
            return;
        box->setProperty("answered", true);
        report(QStringLiteral("box: ") + box->windowTitle());
        report(QStringLiteral("box text: ") +
               box->text().split(QLatin1Char('\n')).join(QLatin1String(" | ")));
        const QString picture = qEnvironmentVariable("QUORVANE_TEST_BOX_PNG");
        if (!picture.isEmpty())
            box->grab().save(picture);
        const QString answer = answers.isEmpty() ? QStringLiteral("no") : answers.takeFirst();
        if (answer == QLatin1String("wait"))
            return;
        QAbstractButton* button =
            box->button(answer == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No);
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (button)
            button->click();
        else
            box->reject();
    });
    timer->start();
}

} // namespace

void consoleHookApplicationCreated(QApplication&)
{
    const QString name = qEnvironmentVariable("QUORVANE_TEST_CLEANER_NAME");
    if (!name.isEmpty())
        ListWindow::setCleanerProgramNameForTests(name);
    answers =
        qEnvironmentVariable("QUORVANE_TEST_ANSWERS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    answerBoxes();
}

void consoleHookWindowShown(ListWindow& window, SingleInstanceGuard& guard)
{
    QPointer<ListWindow> w(&window);
    auto* table = window.findChild<QTableView*>(QStringLiteral("tableView"));
    report(QStringLiteral("shown %1 rows %2")
               .arg(monotonicNs())
               .arg(table && table->model() ? table->model()->rowCount() : -1));
    if (auto* cleaner = window.findChild<QProcess*>()) {
        if (cleaner->processId() > 0)
            report(QStringLiteral("cleaner %1").arg(cleaner->processId()));
    }
    QObject::connect(&window, &QObject::destroyed, [] { report(QStringLiteral("destroyed")); });

    if (qEnvironmentVariable("QUORVANE_TEST_MINIMIZE") == QLatin1String("1")) {
        window.showMinimized();
        report(QStringLiteral("minimized"));
    }
    // Connected after main's own activation, so it reports what that did.
    QObject::connect(&guard, &SingleInstanceGuard::messageReceived, &window, [w] {
        QTimer::singleShot(0, w, [w] {
            report(QStringLiteral("activated minimized=%1 visible=%2")
                       .arg(w->isMinimized() ? 1 : 0)
                       .arg(w->isVisible() ? 1 : 0));
        });
    });

    const QString commands = qEnvironmentVariable("QUORVANE_TEST_COMMANDS");
    if (!commands.isEmpty() && table) {
        auto* reader = new QTimer(&window);
        reader->setInterval(200);
        auto offset = std::make_shared<qint64>(0);
        QObject::connect(reader, &QTimer::timeout, [w, table, commands, offset] {
            QFile file(commands);
            if (!w || !file.open(QIODevice::ReadOnly) || !file.seek(*offset))
                return;
            const QByteArray text = file.readAll();
            const int end = text.lastIndexOf('\n') + 1;
            *offset += end;
            for (const QByteArray& line : text.left(end).split('\n')) {
                const QList<QByteArray> words = line.trimmed().split(' ');
                if (words.value(0) != "confirm")
                    continue;
                const int row = words.value(1).toInt();
                table->selectRow(row);
                const qint64 start = monotonicNs();
                QMetaObject::invokeMethod(w, "on_actionConfirmComp_triggered");
                report(QStringLiteral("confirm %1 %2")
                           .arg(row)
                           .arg((monotonicNs() - start) / 1000000));
            }
        });
        reader->start();
    }

    bool lagOk = false;
    const int lagEvery = qEnvironmentVariableIntValue("QUORVANE_TEST_LAG_REPORT_MS", &lagOk);
    if (lagOk && lagEvery > 0) {
        auto* tick = new QTimer(&window);
        tick->setInterval(20);
        tick->setTimerType(Qt::PreciseTimer);
        auto lastTick = std::make_shared<qint64>(monotonicNs());
        auto lastReport = std::make_shared<qint64>(*lastTick);
        auto worst = std::make_shared<qint64>(0);
        QObject::connect(tick, &QTimer::timeout, [lagEvery, lastTick, lastReport, worst] {
            const qint64 now = monotonicNs();
            *worst = qMax(*worst, now - *lastTick - 20000000);
            *lastTick = now;
            if (now - *lastReport < qint64(lagEvery) * 1000000)
                return;
            report(QStringLiteral("lag %1 %2").arg(now).arg(qMax<qint64>(0, *worst) / 1000000));
            *lastReport = now;
            *worst = 0;
        });
        tick->start();
    }

    bool ok = false;
    const int closeAfter = qEnvironmentVariableIntValue("QUORVANE_TEST_CLOSE_AFTER_MS", &ok);
    if (ok)
        QTimer::singleShot(closeAfter, w, [w] { w->close(); });

    const int wanted = qEnvironmentVariableIntValue("QUORVANE_TEST_CONNECTED", &ok);
    if (ok && table) {
        auto* poll = new QTimer(&window);
        poll->setInterval(20);
        poll->setTimerType(Qt::PreciseTimer);
        auto lastTick = std::make_shared<qint64>(monotonicNs());
        auto longestLag = std::make_shared<qint64>(0);
        QObject::connect(poll, &QTimer::timeout, [poll, table, wanted, lastTick, longestLag] {
            const qint64 now = monotonicNs();
            *longestLag = qMax(*longestLag, now - *lastTick - 20000000);
            *lastTick = now;
            const QString connected = TConnection::tr("#CONNECTIONSTATUS_CONNECTED#");
            QAbstractItemModel* model = table->model();
            int count = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                count += model->index(row, 1).data().toString() == connected ? 1 : 0;
            if (count < wanted)
                return;
            poll->stop();
            report(QStringLiteral("connected %1 %2 rss %3 lag %4")
                       .arg(count)
                       .arg(monotonicNs())
                       .arg(residentKb())
                       .arg(qMax<qint64>(0, *longestLag) / 1000000));
            QCoreApplication::exit(0);
        });
        poll->start();
    }
}
