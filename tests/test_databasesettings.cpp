#include "util/databasesettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestDatabaseSettings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString writeFile(const QString& name, const QByteArray& content,
                      QFileDevice::Permissions permissions)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.remove();
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        f.close();
        f.setPermissions(permissions);
        return path;
    }

    std::unique_ptr<QSettings> store(const QString& name)
    {
        QFile::remove(m_dir.filePath(name));
        return std::make_unique<QSettings>(m_dir.filePath(name), QSettings::NativeFormat);
    }

    static const QFileDevice::Permissions ownerOnly;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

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
        QProcessEnvironment env;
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
        QCOMPARE(result.userName, QStringLiteral("OCMonUser"));
        QVERIFY(result.password.isEmpty());
        QVERIFY(result.passwordIssue.isEmpty());
    }

    // Where the password comes from, and which files are refused.
    void password_data()
    {
        QTest::addColumn<QString>("source"); // env, envfile, storefile, default, none
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refused");

        const int owner = int(ownerOnly);
        const int ownerRead = int(QFileDevice::ReadOwner | QFileDevice::ReadUser);
        const int groupRead = owner | int(QFileDevice::ReadGroup);
        const int worldRead = owner | int(QFileDevice::ReadGroup | QFileDevice::ReadOther);
        const int groupWrite = owner | int(QFileDevice::WriteGroup);

        QTest::newRow("environment") << "env" << QByteArray() << 0 << "s3cr'et" << false;
        QTest::newRow("file named in the environment")
            << "envfile" << QByteArray("pw-1\n") << owner << "pw-1" << false;
        QTest::newRow("file named in the store")
            << "storefile" << QByteArray("pw-2\r\n") << owner << "pw-2" << false;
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
        QTest::newRow("named file missing") << "missing" << QByteArray() << 0 << QString() << true;
        QTest::newRow("no password anywhere") << "none" << QByteArray() << 0 << QString() << false;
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
        const QString defaultFile = DatabaseSettings::defaultPasswordFile(*s);
        QCOMPARE(defaultFile, m_dir.filePath(QStringLiteral("pw.password")));
        QFile::remove(defaultFile);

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
            QVERIFY(!writeFile(QStringLiteral("pw.password"), content,
                               QFileDevice::Permissions(permissions))
                         .isEmpty());
        } else if (source == QLatin1String("missing")) {
            env.insert(QStringLiteral("QUORVANE_DB_PASSWORD_FILE"),
                       m_dir.filePath(QStringLiteral("does-not-exist")));
        }

        const DatabaseSettings result = DatabaseSettings::load(env, s.get());
        QCOMPARE(result.password, password);
        QCOMPARE(!result.passwordIssue.isEmpty(), refused);
        // The reason names the file, never its content.
        QVERIFY(!result.passwordIssue.contains(QStringLiteral("hidden-secret")));
    }

    void directoryIsNoPasswordFile()
    {
        QString issue;
        QVERIFY(DatabaseSettings::readPasswordFile(m_dir.path(), &issue).isEmpty());
        QVERIFY(issue.contains(QStringLiteral("regular file")));
    }
};

const QFileDevice::Permissions TestDatabaseSettings::ownerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
    QFileDevice::WriteUser;

QTEST_GUILESS_MAIN(TestDatabaseSettings)
#include "test_databasesettings.moc"
