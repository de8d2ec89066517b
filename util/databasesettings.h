#pragma once

#include <QProcessEnvironment>
#include <QString>

class QSettings;

// Where the console and the cleaner find their database: the Qt SQL driver, the
// database name (for QODBC the data source name, for QSQLITE the file), the login
// and its password.
//
// The values live outside the console's own settings store, which the console
// wipes once when it meets settings of an older layout: in the store of the
// organisation "Norvik" and the application "QuorvaneDatabase" (on Linux
// ~/.config/Norvik/QuorvaneDatabase.conf), group "Database":
//   "Driver"        Qt SQL driver, default "QODBC"
//   "Name"          database name, default "Quorvane"
//   "PasswordFile"  file that holds the password, default
//                   QuorvaneDatabase.password beside the settings file
// The environment takes precedence over the store:
//   QUORVANE_DB_DRIVER, QUORVANE_DB_NAME, QUORVANE_DB_PASSWORD (the password
//   itself, for services and tests), QUORVANE_DB_PASSWORD_FILE.
//
// The password is never kept in a settings store. A password file is read only
// when it is a regular file of the current user that nobody else may read or
// write (mode 0600 or stricter); otherwise it is refused and no password is used.
// Its first line is the password. Without any password the data source or the
// operating system's authentication has to supply the login.

// Why a password file was refused, for the programs to tell the user.
struct PasswordFileRefusal
{
    enum Reason
    {
        None,
        Missing,
        NotRegularFile,
        Unreadable,
        OtherOwner,
        OpenToOthers,
        TooLarge
    };
    Reason reason = None;
    QString file;
    QString detail; // the system's reason where there is one (Unreadable)

    bool isRefused() const { return reason != None; }
    // One English sentence for standard error: the file, why it was refused
    // and what makes it usable ("chmod 600 FILE" where the mode is at fault).
    QString text() const;
    // The file as a shell word, for a command that the user can paste.
    static QString shellWord(const QString& file);
};

struct DatabaseSettings
{
    QString driver;
    QString databaseName;
    QString userName;
    QString password;                    // never logged or shown
    PasswordFileRefusal passwordRefusal; // why a password file was refused, if one was

    static QString defaultDriver() { return QStringLiteral("QODBC"); }
    static QString defaultDatabaseName() { return QStringLiteral("Quorvane"); }
    static QString defaultUserName() { return QStringLiteral("OCMonUser"); }

    // The settings from the process environment and the shared store.
    static DatabaseSettings load();
    // The same from the given sources; the store may be null.
    static DatabaseSettings load(const QProcessEnvironment& env, QSettings* store);

    // The password in the file, or an empty text with the reason in *refusal
    // when the file is missing, no regular file, unreadable, another user's,
    // open to others or too large.
    static QString readPasswordFile(const QString& path, PasswordFileRefusal* refusal);

    // The default password file for the given store: beside its file.
    static QString defaultPasswordFile(const QSettings& store);

    // One English line for standard error: the database could not be opened,
    // and the driver's reason (secrets already taken out, hideSecrets).
    QString openFailureText(const QString& reason) const;
};

// A driver's text with the secrets it may echo taken out: the password
// itself and every "PWD=" or "PASSWORD=" value of a connection string.
QString hideDatabaseSecrets(const QString& text, const QString& password);
