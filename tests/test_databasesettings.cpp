/*
 * Tests how database settings are loaded: hiding passwords in driver text, taking the driver and
 * database name from the environment over the settings store over defaults, finding the password
 * and refusing unfit password files, and quoting file names for the shell. Each check is
 * data-driven: a `_data` slot adds rows, and the slot of the same name fetches each row's columns
 * and compares. Most rows write into one temporary directory, `m_dir`, shared by the whole run.
 * They reuse file names there, so the helpers delete before writing. `refusal` makes a fresh
 * directory for each row instead.
 */
#include "util/databasesettings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

class TestDatabaseSettings : public QObject
{
    Q_OBJECT

private:
    // Lives for the whole run, so a file written by one row is still there for the next unless it
    // is removed or overwritten.
    QTemporaryDir m_dir;

    // Returns the written path, or an empty string when the open fails or the write is short, so a
    // caller can tell a failed setup from a test result.
    QString writeFile(const QString& name, const QByteArray& content,
                      QFileDevice::Permissions permissions)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // An earlier row may have left this name at mode 0400, which a write-only open would fail
        // on for a user other than root.
        f.remove();
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        f.close();
        // Set after the content is written, so a read-only mode cannot stop the write; the result
        // of `setPermissions` is not checked.
        f.setPermissions(permissions);
        return path;
    }

    // Removes the old file first so keys set by an earlier row, such as `Database/Driver`, do not
    // leak into this one. `load` is handed this same object, so values set on it are seen without
    // a sync.
    std::unique_ptr<QSettings> store(const QString& name)
    {
        QFile::remove(m_dir.filePath(name));
        return std::make_unique<QSettings>(m_dir.filePath(name), QSettings::NativeFormat);
    }

    // Read and write for the owner only, the 0600 mode that the password rows expect to be
    // accepted.
    static const QFileDevice::Permissions ownerOnly;

private slots:
    // Every row of `driverAndName` and `password` writes into `m_dir`, so an invalid directory
    // stops the run here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // What the programs show of a driver's text: never the password, nor a
    // password of a connection string.
    void secretsHidden_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("shown");
        // A known password is masked wherever it appears in the text.
        QTest::newRow("the password echoed") << "login failed for s3cr3t!x"
                                             << "s3cr3t!x"
                                             << "login failed for ***";
        // With no known password, the value of a `PWD=` key is still masked, up to the next ';'.
        QTest::newRow("a connection string") << "DSN=Quorvane;UID=op;PWD=abc;Port=5"
                                             << ""
                                             << "DSN=Quorvane;UID=op;PWD=***;Port=5";
        // The key matches in any case and with blanks around '=': "password = hunter2 ;x" becomes
        // "password=*** ;x", dropping the blanks before the value and keeping the one after it.
        QTest::newRow("spelled out, spaced, any case") << "Server=x;password = hunter2 ;x"
                                                       << ""
                                                       << "Server=x;password=*** ;x";
        // "password" here is not a key with a value, and "pw9" does not occur, so the text comes
        // back unchanged.
        QTest::newRow("the driver's reason stays")
            << "FATAL: password authentication failed for user \"OCMonUser\""
            << "pw9"
            << "FATAL: password authentication failed for user \"OCMonUser\"";
    }
    void secretsHidden()
    {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QFETCH(QString, shown);
        QCOMPARE(hideDatabaseSecrets(text, password), shown);
    }

    void driverAndName_data()
    {
        QTest::addColumn<QString>("envDriver");
        QTest::addColumn<QString>("envName");
        QTest::addColumn<QString>("storedDriver");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("name");
        QTest::newRow("defaults") << QString() << QString() << QString() << QString() << "QODBC"
                                  << "Quorvane";
        QTest::newRow("store") << QString() << QString() << "QSQLITE"
                               << "/var/lib/q.db"
                               << "QSQLITE"
                               << "/var/lib/q.db";
        QTest::newRow("environment wins over the store") << "QSQLITE"
                                                         << "/tmp/t.db"
                                                         << "QODBC"
                                                         << "Other"
                                                         << "QSQLITE"
                                                         << "/tmp/t.db";
        // Each value is resolved on its own: the name comes from the environment and the driver
        // from the store.
        QTest::newRow("one value from each") << QString() << "Test"
                                             << "QSQLITE" << QString() << "QSQLITE"
                                             << "Test";
    }
    void driverAndName()
    {
        QFETCH(QString, envDriver);
        QFETCH(QString, envName);
        QFETCH(QString, storedDriver);
        QFETCH(QString, storedName);
        // An empty environment, so the variables of the machine running the tests cannot change
        // the outcome.
        QProcessEnvironment env;
        // An empty column leaves the variable unset rather than set to an empty value.
        if (!envDriver.isEmpty())
            env.insert(QStringLiteral("QUORVANE_DB_DRIVER"), envDriver);
        if (!envName.isEmpty())
            env.insert(QStringLiteral("QUORVANE_DB_NAME"), envName);
        auto s = store(QStringLiteral("names.conf"));
        if (!storedDriver.isEmpty())
            s->setValue(QStringLiteral("Database/Driver"), storedDriver);
        if (!storedName.isEmpty())
            s->setValue(QStringLiteral("Database/Name"), storedName);

        const DatabaseSettings result = DatabaseSettings::load(env, s.get());
        QTEST(result.driver, "driver");
        QTEST(result.databaseName, "name");
        // None of these rows gives a password source, so the user name stays fixed, no password is
        // found and nothing is refused.
        QCOMPARE(result.userName, QStringLiteral("OCMonUser"));
        QVERIFY(result.password.isEmpty());
        QVERIFY(!result.passwordRefusal.isRefused());
    }

    // Where the password comes from, and which files are refused.
    void password_data()
    {
        QTest::addColumn<QString>("source"); // env, envfile, storefile, default, none
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refused");

        // The column holds `int`; `password()` turns it back into `QFileDevice::Permissions`.
        const int owner = int(ownerOnly);
        const int ownerRead = int(QFileDevice::ReadOwner | QFileDevice::ReadUser);
        const int groupRead = owner | int(QFileDevice::ReadGroup);
        const int worldRead = owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
        // Group write alone is enough for a refusal, as the "group may write" row expects.
        const int groupWrite = owner | int(QFileDevice::WriteGroup);

        // The permissions column is unused for "env"; the quote in the password checks that it
        // arrives untouched.
        QTest::newRow("environment") << "env" << QByteArray() << 0 << "s3cr'et" << false;
        QTest::newRow("file named in the environment")
            << "envfile" << QByteArray("pw-1\n") << owner << "pw-1" << false;
        QTest::newRow("file named in the store")
            << "storefile" << QByteArray("pw-2\r\n") << owner << "pw-2" << false;
        // The store file `pw.conf` gives the default password file `pw.password` in the same
        // directory.
        QTest::newRow("default file beside the store")
            << "default" << QByteArray("pw-3") << ownerRead << "pw-3" << false;
        QTest::newRow("only the first line counts")
            << "envfile" << QByteArray("first\nsecond\n") << owner << "first" << false;
        QTest::newRow("UTF-8 password")
            << "envfile" << QByteArray("пароль\n") << owner << QString::fromUtf8("пароль") << false;
        QTest::newRow("group may read")
            << "envfile" << QByteArray("hidden-secret\n") << groupRead << QString() << true;
        QTest::newRow("everybody may read")
            << "storefile" << QByteArray("hidden-secret\n") << worldRead << QString() << true;
        QTest::newRow("group may write")
            << "default" << QByteArray("hidden-secret\n") << groupWrite << QString() << true;
        // A named file that is absent is refused, whereas no source at all (next row) just gives
        // an empty password without refusal.
        QTest::newRow("named file missing") << "missing" << QByteArray() << 0 << QString() << true;
        QTest::newRow("no password anywhere") << "none" << QByteArray() << 0 << QString() << false;
        // 5000 bytes at mode 0600 is still refused, on size alone.
        QTest::newRow("too large for a password file")
            << "envfile" << QByteArray(5000, 'x') << owner << QString() << true;
    }
    void password()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        QFETCH(QString, password);
        QFETCH(bool, refused);

        QProcessEnvironment env;
        auto s = store(QStringLiteral("pw.conf"));
        // Checks that the default file's name comes from the store's file name, then removes it so
        // an earlier row's default file cannot supply a password.
        const QString defaultFile = DatabaseSettings::defaultPasswordFile(*s);
        QCOMPARE(defaultFile, m_dir.filePath(QStringLiteral("pw.password")));
        QFile::remove(defaultFile);

        // Besides the password, a valid password file is named with other content; expecting the
        // environment's value proves that it takes precedence.
        if (source == QLatin1String("env")) {
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD"), password);
            // The environment's password wins over any file.
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"),
                       writeFile(QStringLiteral("unused"), "other\n", ownerOnly));
        } else if (source == QLatin1String("envfile")) {
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"),
                       writeFile(QStringLiteral("env.pw"), content,
                                 QFileDevice::Permissions(permissions)));
        } else if (source == QLatin1String("storefile")) {
            s->setValue(QStringLiteral("Database/PasswordFile"),
                        writeFile(QStringLiteral("store.pw"), content,
                                  QFileDevice::Permissions(permissions)));
        } else if (source == QLatin1String("default")) {
            // The write is checked because a failed write would quietly turn this row into the
            // "none" case.
            QVERIFY(!writeFile(QStringLiteral("pw.password"), content,
                               QFileDevice::Permissions(permissions))
                         .isEmpty());
        } else if (source == QLatin1String("missing")) {
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"),
                       m_dir.filePath(QStringLiteral("does-not-exist")));
        }

        const DatabaseSettings result = DatabaseSettings::load(env, s.get());
        QCOMPARE(result.password, password);
        QCOMPARE(result.passwordRefusal.isRefused(), refused);
        // The reason names the file, never its content.
        QVERIFY(!result.passwordRefusal.text().contains(QStringLiteral("hidden-secret")));
    }

    // Which files are refused, why, and what the user is told to do.
    void refusal_data()
    {
        QTest::addColumn<QString>("kind"); // file, missing, directory, fifo, link, foreign
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("reason");
        // A "%1" in `fix` is replaced in `refusal()` by `shellWord` of the path; the directory and
        // pipe rows check only "chmod 600".
        QTest::addColumn<QString>("fix"); // in the text, after the file's name

        // Permission checks do not apply to root, which changes the mode 200 row and is the only
        // case where the `chown` of the "foreign" row can succeed.
        const bool root = ::geteuid() == 0;
        const QByteArray pw("hidden-secret\n");
        // Any bit for group or others, read or write, refuses the file.
        QTest::newRow("mode 644") << "file" << 0644 << pw << int(PasswordFileRefusal::OpenToOthers)
                                  << "chmod 600 %1";
        QTest::newRow("mode 640") << "file" << 0640 << pw << int(PasswordFileRefusal::OpenToOthers)
                                  << "chmod 600 %1";
        QTest::newRow("mode 604") << "file" << 0604 << pw << int(PasswordFileRefusal::OpenToOthers)
                                  << "chmod 600 %1";
        QTest::newRow("mode 620") << "file" << 0620 << pw << int(PasswordFileRefusal::OpenToOthers)
                                  << "chmod 600 %1";
        QTest::newRow("mode 600") << "file" << 0600 << pw << int(PasswordFileRefusal::None)
                                  << QString();
        QTest::newRow("mode 400") << "file" << 0400 << pw << int(PasswordFileRefusal::None)
                                  << QString();
        // The owner may not read it (root may read anything).
        QTest::newRow("mode 200") << "file" << 0200 << pw
                                  << int(root ? PasswordFileRefusal::None
                                              : PasswordFileRefusal::Unreadable)
                                  << (root ? QString() : QStringLiteral("chmod 600 %1"));
        QTest::newRow("missing") << "missing" << 0 << QByteArray()
                                 << int(PasswordFileRefusal::Missing) << "chmod 600 %1";
        QTest::newRow("a directory") << "directory" << 0700 << QByteArray()
                                     << int(PasswordFileRefusal::NotRegularFile) << "chmod 600";
        QTest::newRow("a pipe") << "fifo" << 0600 << QByteArray()
                                << int(PasswordFileRefusal::NotRegularFile) << "chmod 600";
        // The link is followed: the target's mode decides, so a link to a 0644 file is refused
        // like the file itself.
        QTest::newRow("a link to a file of mode 600")
            << "link" << 0600 << pw << int(PasswordFileRefusal::None) << QString();
        QTest::newRow("a link to a file of mode 644")
            << "link" << 0644 << pw << int(PasswordFileRefusal::OpenToOthers) << "chmod 600 %1";
        QTest::newRow("too large") << "file" << 0600 << QByteArray(5000, 'x')
                                   << int(PasswordFileRefusal::TooLarge) << "first line";
        // The file is handed to uid/gid 65534, so even at mode 600 it belongs to another user.
        if (root)
            QTest::newRow("another user's file, mode 600")
                << "foreign" << 0600 << pw << int(PasswordFileRefusal::OtherOwner)
                << "chmod 600 %1";
        // The blank in the name makes the expected fix use the quoted form of the path.
        QTest::newRow("a name with a blank, mode 644")
            << "blank" << 0644 << pw << int(PasswordFileRefusal::OpenToOthers) << "chmod 600 %1";
    }
    void refusal()
    {
        QFETCH(QString, kind);
        QFETCH(int, mode);
        QFETCH(QByteArray, content);
        QFETCH(int, reason);
        QFETCH(QString, fix);

        // A fresh directory for each row, so a directory, pipe or link left at `db.password`
        // cannot clash with the next row.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path = dir.filePath(kind == QLatin1String("blank") ? QStringLiteral("my password")
                                                                   : QStringLiteral("db.password"));
        // POSIX calls need the path in the file system's encoding.
        const QByteArray native = QFile::encodeName(path);
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(native.constData(), mode_t(mode)), 0);
        } else if (kind != QLatin1String("missing")) {
            // For "link" the content and mode go to `target`, and `path` then becomes a link to
            // it.
            const QString target =
                kind == QLatin1String("link") ? dir.filePath(QStringLiteral("target")) : path;
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), qint64(content.size()));
            f.close();
            const QByteArray nativeTarget = QFile::encodeName(target);
            // POSIX `chmod` sets the row's octal mode exactly.
            QCOMPARE(::chmod(nativeTarget.constData(), mode_t(mode)), 0);
            if (kind == QLatin1String("foreign"))
                QCOMPARE(::chown(nativeTarget.constData(), 65534, 65534), 0);
            if (kind == QLatin1String("link"))
                QVERIFY(QFile::link(target, path));
        }

        PasswordFileRefusal refusal;
        const QString password = DatabaseSettings::readPasswordFile(path, &refusal);
        QCOMPARE(int(refusal.reason), reason);
        // A password comes back exactly when nothing is refused.
        QCOMPARE(password.isEmpty(), reason != PasswordFileRefusal::None);
        if (reason == PasswordFileRefusal::None) {
            QCOMPARE(password, QStringLiteral("hidden-secret"));
            QVERIFY(refusal.text().isEmpty());
            return;
        }
        // The refusal names the path as given, e.g. the link's path in the "link, 644" row, not
        // its target.
        QCOMPARE(refusal.file, path);
        // The text names the file, the fix for it, and never the content.
        const QString text = refusal.text();
        // The raw path is followed by a blank, so the check also catches a name cut short, e.g. at
        // the blank in "my password".
        QVERIFY2(text.contains(QStringLiteral("password file ") + path + QLatin1Char(' ')),
                 qPrintable(text));
        if (fix.contains(QLatin1String("%1")))
            fix = fix.arg(PasswordFileRefusal::shellWord(path));
        QVERIFY2(text.contains(fix), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("hidden-secret")));
    }

    void shellWord_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("word");
        // Only characters that the shell treats specially force quoting.
        QTest::newRow("plain") << "/home/op/.config/Norvik/QuorvaneDatabase.password"
                               << "/home/op/.config/Norvik/QuorvaneDatabase.password";
        QTest::newRow("a blank") << "/home/op/my pw"
                                 << "'/home/op/my pw'";
        // Inside single quotes, the quote is written as `'\''`: it closes the quoting, adds an
        // escaped quote, and opens the quoting again.
        QTest::newRow("a quote") << "/tmp/it's"
                                 << "'/tmp/it'\\''s'";
        // Single quotes keep `$HOME` from being expanded.
        QTest::newRow("a dollar") << "/tmp/$HOME"
                                  << "'/tmp/$HOME'";
    }
    void shellWord()
    {
        QFETCH(QString, file);
        QTEST(PasswordFileRefusal::shellWord(file), "word");
    }
};

const QFileDevice::Permissions TestDatabaseSettings::ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser;

// Runs the tests with a `QCoreApplication`, which needs no display.
QTEST_GUILESS_MAIN(TestDatabaseSettings)
#include "test_databasesettings.moc"
