// The console's entry: the trace system, the resources, where the settings
// live, one console per user, the splash screen while the main window is
// built and loaded, the question when the database cannot be reached, the
// system's requests to end, and the event loop.

#include "gui/listwindow.h"
#include "gui/qmessageboxex.h"
#include "util/dtrace.h"
#include "util/processutils.h"
#include "util/singleinstanceguard.h"
#include "util/terminationsignals.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QSplashScreen>

#include <clocale>
#include <cstdio>
#include <ctime>
#include <memory>

#ifdef QUORVANE_TEST_HOOKS
// Only the tests' copy of the console has these (tests/support/consolehooks.cpp):
// they answer its message boxes and report what the window does.
void consoleHookApplicationCreated(QApplication& app);
void consoleHookWindowShown(ListWindow& window, SingleInstanceGuard& guard);
#endif

namespace {

// The splash screen repaints itself at once for each message (and lets Qt
// handle the events that are waiting).
void showSplashMessage(QSplashScreen& splash, const QString& text)
{
    splash.showMessage(text, Qt::AlignLeft | Qt::AlignBottom, Qt::gray);
}

// The style sheet up to its first NUL byte, as Latin-1 text.
QString styleSheet()
{
    QFile file(QStringLiteral(":/resources/OC9.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    file.close();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

// The refused password file in the user's language, with the fix.
QString passwordRefusalText(const PasswordFileRefusal& refusal)
{
    const QString word = PasswordFileRefusal::shellWord(refusal.file);
    switch (refusal.reason) {
    case PasswordFileRefusal::None:
        break;
    case PasswordFileRefusal::Missing:
        return QApplication::tr("#DB_PASSWORD_FILE_MISSING#").arg(refusal.file, word);
    case PasswordFileRefusal::NotRegularFile:
        return QApplication::tr("#DB_PASSWORD_FILE_NOT_REGULAR#").arg(refusal.file);
    case PasswordFileRefusal::Unreadable:
        return QApplication::tr("#DB_PASSWORD_FILE_UNREADABLE#")
            .arg(refusal.file, word, refusal.detail);
    case PasswordFileRefusal::OtherOwner:
        return QApplication::tr("#DB_PASSWORD_FILE_OTHER_OWNER#").arg(refusal.file, word);
    case PasswordFileRefusal::OpenToOthers:
        return QApplication::tr("#DB_PASSWORD_FILE_OPEN_TO_OTHERS#").arg(refusal.file, word);
    case PasswordFileRefusal::TooLarge:
        return QApplication::tr("#DB_PASSWORD_FILE_TOO_LARGE#").arg(refusal.file);
    }
    return QString();
}

void bringForward(QWidget* window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

int main(int argc, char* argv[])
{
    // The code-page layer reads the real character set of the user's locale.
    std::setlocale(LC_ALL, "");
    // Without TZ, glibc re-reads the zone file for every local date; naming
    // the system's zone file reads it once (a change of the zone then needs
    // a restart of the console).
    if (!qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", ":/etc/localtime");
        tzset();
    }

    // One socket per station: a fleet of a thousand needs more than a desktop
    // session's usual soft limit of open files.
    RaiseOpenFileLimit();

    DOpen(std::string(), "Quorvane_Debugger", std::string());
    Q_INIT_RESOURCE(quorvane);
    QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));

    QApplication app(argc, argv);
#ifdef QUORVANE_TEST_HOOKS
    consoleHookApplicationCreated(app);
#endif

    SingleInstanceGuard instance;
    if (instance.sendMessage(QStringLiteral("Wake up!"), 5000))
        return 0;

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/Quorvane.png")));

    QSplashScreen splash(QPixmap::fromImage(QImage(QStringLiteral(":/resources/splash.png"))));
    splash.show();
    QApplication::processEvents();

    app.setStyleSheet(styleSheet());

    auto window = std::make_unique<ListWindow>();
    // A refused password file is told whether or not the login needs it.
    const PasswordFileRefusal& refusal = window->passwordFileRefusal();
    if (refusal.isRefused()) {
        std::fprintf(stderr, "Quorvane: %s\n", refusal.text().toLocal8Bit().constData());
        std::fflush(stderr);
    }

    showSplashMessage(splash, QApplication::tr("#SPLASH_CONNECT_TO_DB#"));
    if (!window->connectDatabase()) {
        // Why, in the driver's words, here and in the question.
        std::fprintf(stderr, "Quorvane: %s\n",
                     window->databaseOpenFailureLine().toLocal8Bit().constData());
        std::fflush(stderr);
        QString question = QApplication::tr("#START_WITHOUT_DB_CONNECTION#");
        const QString failure = window->databaseOpenFailureText();
        if (!failure.isEmpty())
            question = failure + QStringLiteral("\n\n") + question;
        if (refusal.isRefused())
            question = passwordRefusalText(refusal) + QStringLiteral("\n\n") + question;
        if (QMessageBoxEx::critical(nullptr, QApplication::tr("#DB_FAILED_CONFIRMATION#"), question,
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::NoButton) != QMessageBox::Yes) {
            window.reset();
            return 1;
        }
        window->startWithoutDatabase();
    }

    showSplashMessage(splash, QApplication::tr("#SPLASH_LOAD_CONFIG#"));
    window->loadConfiguration();

    showSplashMessage(splash, QApplication::tr("#SPLASH_LOAD_EVENT_LOG#"));
    window->reloadEventLog(0, true);

    showSplashMessage(splash, QApplication::tr("#SPLASH_START_APPL#"));
    window->restoreLayout();

    window->show();
    splash.close();
    ListWindow* shown = window.get();
    QObject::connect(&instance, &SingleInstanceGuard::messageReceived, shown,
                     [shown](const QString&) { bringForward(shown); });
#ifdef QUORVANE_TEST_HOOKS
    consoleHookWindowShown(*window, instance);
#endif

    // A logout, a service stop or Ctrl+C closes the window as a confirmed
    // close does, so that the settings are saved and the cleaner ends.
    TerminationSignals endRequests;
    QObject::connect(&endRequests, &TerminationSignals::requested, shown,
                     [shown](int) { shown->closeWithoutQuestion(); });

    const int result = QApplication::exec();
    window.reset();
    return result;
}
