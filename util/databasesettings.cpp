#include "util/databasesettings.h"

#include "util/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const char* const kDriverEnv = "QUORVANE_DB_DRIVER";
const char* const kNameEnv = "QUORVANE_DB_NAME";
const char* const kPasswordEnv = "QUORVANE_DB_PASSWORD";
const char* const kPasswordFileEnv = "QUORVANE_DB_PASSWORD_FILE";

// Larger files are not password files.
const qint64 kMaxPasswordFileSize = 4096;

QString fromEnvOrStore(const QProcessEnvironment& env, const char* variable, QSettings* store,
                       const QString& key, const QString& fallback)
{
    const QString fromEnv = env.value(QLatin1String(variable));
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (store) {
        const QString stored = store->value(key).toString();
        if (!stored.isEmpty())
            return stored;
    }
    return fallback;
}

} // namespace

DatabaseSettings DatabaseSettings::load()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Norvik"),
                    QStringLiteral("QuorvaneDatabase"));
    return load(QProcessEnvironment::systemEnvironment(), &store);
}

DatabaseSettings DatabaseSettings::load(const QProcessEnvironment& env, QSettings* store)
{
    DatabaseSettings s;
    s.driver =
        fromEnvOrStore(env, kDriverEnv, store, QStringLiteral("Database/Driver"), defaultDriver());
    s.databaseName = fromEnvOrStore(env, kNameEnv, store, QStringLiteral("Database/Name"),
                                    defaultDatabaseName());
    s.userName = defaultUserName();

    if (env.contains(QLatin1String(kPasswordEnv))) {
        s.password = env.value(QLatin1String(kPasswordEnv));
        return s;
    }
    QString file = env.value(QLatin1String(kPasswordFileEnv));
    bool named = !file.isEmpty();
    if (!named && store) {
        file = store->value(QStringLiteral("Database/PasswordFile")).toString();
        named = !file.isEmpty();
    }
    if (!named && store)
        file = defaultPasswordFile(*store);
    // The default file is optional; a file that was named must be usable.
    if (file.isEmpty() || (!named && !QFileInfo::exists(file)))
        return s;
    s.password = readPasswordFile(file, &s.passwordIssue);
    if (!s.passwordIssue.isEmpty())
        qCWarning(lcUtil, "database password file refused: %s", qUtf8Printable(s.passwordIssue));
    return s;
}

QString DatabaseSettings::readPasswordFile(const QString& path, QString* issue)
{
    auto refuse = [&](const QString& why) {
        if (issue)
            *issue = path + QStringLiteral(": ") + why;
        return QString();
    };
    if (issue)
        issue->clear();

    // Checked before the open too, so that a pipe in its place cannot block it.
    if (!QFileInfo(path).isFile())
        return refuse(QStringLiteral("is not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
#ifdef Q_OS_UNIX
    // Judge the opened file itself, not whatever the name points to by now.
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("is not a regular file"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to another user"));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(QStringLiteral("may be read or written by others; allow only its owner "
                                     "(chmod 600)"));
#endif
    if (file.size() > kMaxPasswordFileSize)
        return refuse(QStringLiteral("is too large for a password file"));

    QByteArray line = file.readLine(kMaxPasswordFileSize + 1);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString DatabaseSettings::defaultPasswordFile(const QSettings& store)
{
    const QString settingsFile = store.fileName();
    if (settingsFile.isEmpty() || store.format() != QSettings::NativeFormat)
        return QString();
    const QFileInfo info(settingsFile);
#ifdef Q_OS_UNIX
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
           QStringLiteral(".password");
#else
    // The native store is the registry there; the file sits with the user's data.
    Q_UNUSED(info);
    return QString();
#endif
}
