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
struct DatabaseSettings
{
    QString driver;
    QString databaseName;
    QString userName;
    QString password;      // never logged or shown
    QString passwordIssue; // why a password file was refused; empty when none was

    static QString defaultDriver() { return QStringLiteral("QODBC"); }
    static QString defaultDatabaseName() { return QStringLiteral("Quorvane"); }
    static QString defaultUserName() { return QStringLiteral("OCMonUser"); }

    // The settings from the process environment and the shared store.
    static DatabaseSettings load();
    // The same from the given sources; the store may be null.
    static DatabaseSettings load(const QProcessEnvironment& env, QSettings* store);

    // The password in the file, or an empty text with the reason in *issue when
    // the file is missing, unreadable, too large or readable by others.
    static QString readPasswordFile(const QString& path, QString* issue);

    // The default password file for the given store: beside its file.
    static QString defaultPasswordFile(const QSettings& store);
};
