/*
 * Works out the database connection settings. The driver and database name each come from an
 * environment variable, else the given store, else a built-in default; the user name is always the
 * built-in default. The password comes from its variable if that is set at all; otherwise load
 * picks a password file and readPasswordFile checks the opened file before reading its first line,
 * recording any refusal in the result. text and shellWord turn a refusal into a message with a
 * chmod command the user can paste, and openFailureText masks secrets through hideDatabaseSecrets.
 */
#include "util/databasesettings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// An empty value counts as unset at both levels: a variable set to an empty string falls through
// to the store, and an empty stored value falls through to the fallback. For example, no variable
// and a null store give defaultDriver().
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

    // This tests contains rather than a non-empty value, so a password variable that is set but
    // empty still wins: the password is empty, and no file is read or refused.
    if (env.contains(QLatin1String(kPasswordEnv))) {
        s.password = env.value(QLatin1String(kPasswordEnv));
        return s;
    }
    QString file = env.value(QLatin1String(kPasswordFileEnv));
    // Only a file named by the environment or the store counts as named, and only a named file
    // that is missing becomes a Missing refusal. A missing default just means no password.
    bool named = !file.isEmpty();
    if (!named && store) {
        file = store->value(QStringLiteral("Database/PasswordFile")).toString();
        named = !file.isEmpty();
    }
    // The derived default needs a store, so with a null store and no named file, file stays empty
    // and no password is used.
    if (!named && store)
        file = defaultPasswordFile(*store);
    // The default file is optional; a file that was named must be usable.
    if (file.isEmpty() || (!named && !QFileInfo::exists(file)))
        return s;
    // The programs tell the user of a refusal themselves (standard error, the
    // console's box too).
    s.password = readPasswordFile(file, &s.passwordRefusal);
    return s;
}

QString DatabaseSettings::readPasswordFile(const QString& path, PasswordFileRefusal* refusal)
{
    // Every refusal returns an empty text, so the caller gets no password and finds the reason in
    // *refusal, which may be null.
    auto refuse = [&](PasswordFileRefusal::Reason reason, const QString& detail = QString()) {
        if (refusal)
            *refusal = PasswordFileRefusal{reason, path, detail};
        return QString();
    };
    // The reason is cleared first, so a caller that reuses a refusal object never keeps a stale
    // reason after a successful read.
    if (refusal)
        *refusal = PasswordFileRefusal();

    const QFileInfo info(path);
    if (!info.exists())
        return refuse(PasswordFileRefusal::Missing);
    // Checked before the open too, so that a pipe in its place cannot block it.
    if (!info.isFile())
        return refuse(PasswordFileRefusal::NotRegularFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(PasswordFileRefusal::Unreadable, file.errorString());
#ifdef Q_OS_UNIX
    // Judge the opened file itself, not whatever the name points to by now.
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(PasswordFileRefusal::NotRegularFile);
    // The owner must be the effective user. S_IRWXG | S_IRWXO covers every group and other bit, so
    // mode 0600 or 0400 passes, while 0640 or 0604 is refused as OpenToOthers.
    if (st.st_uid != ::geteuid())
        return refuse(PasswordFileRefusal::OtherOwner);
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return refuse(PasswordFileRefusal::OpenToOthers);
#endif
    // A file of exactly 4096 bytes is still accepted.
    if (file.size() > kMaxPasswordFileSize)
        return refuse(PasswordFileRefusal::TooLarge);

    // Only the first line is read, bounded by the limit plus one. Trailing CR and LF are chopped
    // in any mix, so "secret\r\n" becomes "secret". An empty file gives an empty password with no
    // refusal.
    QByteArray line = file.readLine(kMaxPasswordFileSize + 1);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QString PasswordFileRefusal::text() const
{
    const QString word = shellWord(file);
    QString why;
    switch (reason) {
    case None:
        return QString();
    case Missing:
        why = QStringLiteral("it does not exist. Write the password into its first line and allow "
                             "only its owner to read it: chmod 600 %1")
                  .arg(word);
        break;
    case NotRegularFile:
        why = QStringLiteral("it is not a regular file. Name a file whose first line is the "
                             "password, readable only by its owner (chmod 600)");
        break;
    case Unreadable:
        why = QStringLiteral("it cannot be read (%1). Allow only its owner to read it: "
                             "chmod 600 %2")
                  .arg(detail, word);
        break;
    case OtherOwner:
        why = QStringLiteral("it belongs to another user. It must belong to the user who runs "
                             "the program and be readable by nobody else: chmod 600 %1")
                  .arg(word);
        break;
    case OpenToOthers:
        why = QStringLiteral("others may read or write it. Allow only its owner: chmod 600 %1")
                  .arg(word);
        break;
    case TooLarge:
        why = QStringLiteral("it is larger than %1 bytes. Its first line must be the password")
                  .arg(kMaxPasswordFileSize);
        break;
    }
    return QStringLiteral("the database password file %1 is refused, so no password is used: %2")
        .arg(file, why);
}

QString PasswordFileRefusal::shellWord(const QString& file)
{
    static const QString plain =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./-+,:@%=");
    // The name is left bare only when every character is in the plain set, and an empty name is
    // quoted so that it stays one word. Inside quotes, each single quote closes, escapes and
    // reopens the quoting: it's becomes 'it'\''s', and my file becomes 'my file'.
    bool quote = file.isEmpty();
    for (const QChar c : file)
        quote = quote || !plain.contains(c);
    if (!quote)
        return file;
    QString quoted = file;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString DatabaseSettings::defaultPasswordFile(const QSettings& store)
{
    const QString settingsFile = store.fileName();
    // Only a native store with a file name yields a default. On Unix, dir/App.conf gives
    // dir/App.password, since completeBaseName drops only the last suffix.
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

QString DatabaseSettings::openFailureText(const QString& reason) const
{
    // One line: a driver's text often spans several.
    const QString oneLine = reason.simplified();
    // simplified turns every run of whitespace, newlines included, into one space, so a reason
    // made only of whitespace is reported as no reason given. The database name is masked as well.
    return QStringLiteral("the database %1 cannot be opened: %2")
        .arg(hideDatabaseSecrets(databaseName, password),
             oneLine.isEmpty() ? QStringLiteral("no reason given") : oneLine);
}

QString hideDatabaseSecrets(const QString& text, const QString& password)
{
    QString out = text;
    // The literal password is replaced first, and an empty password is skipped.
    if (!password.isEmpty())
        out.replace(password, QStringLiteral("***"));
    static const QRegularExpression keyValue(QStringLiteral("\\b(PWD|PASSWORD)\\s*=\\s*[^;\\s]*"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Next, each PWD or PASSWORD key, in any case, is masked up to the next semicolon or
    // whitespace, keeping the key as written: Pwd = abc;UID=u becomes Pwd=***;UID=u.
    out.replace(keyValue, QStringLiteral("\\1=***"));
    return out;
}
