/*
 * Checks the English text and icon that sEventRecord gives each event kind, and that the icons and
 * Russian translations behind them are all embedded. initTestCase must run first: it loads the
 * English catalogue from resources and installs it for the whole run, and every expected text in
 * text_data is English. The text rows build bare records through record() and compare both text()
 * and the icon resource path. The last two tests read the icon and translation resources directly
 * and do not go through the installed translator.
 */
#include "database/eventtype.h"
#include "database/seventrecord.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QGuiApplication>
#include <QTest>
#include <QTranslator>

class TestEventKinds : public QObject
{
    Q_OBJECT

private:
    // Installed application-wide for every test, and also queried directly in
    // russianCoversEveryKey as the baseline for the Russian texts.
    QTranslator m_english;

    // Sets only the type, the alarm code (event_param_fn) and the parameter name, so each row
    // isolates the fields that choose the text.
    static sEventRecord record(int type, int code = 0, const QString& name = QString())
    {
        sEventRecord r;
        r.event_type_id = type;
        r.event_param_fn = code;
        r.setParamName(name);
        return r;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_english.load(QStringLiteral(":/resources/languages/ocm_en.qm")));
        QCoreApplication::installTranslator(&m_english);
    }

    void text_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        // The icon column is a bare file name, expanded to ":/resources/<icon>.png" when compared;
        // an empty value means no icon at all.
        QTest::newRow("connection") << int(CONNECT) << 0 << QString() << "Connection established"
                                    << "evConnect";
        QTest::newRow("processor load alarm")
            << int(ALARM) << 4 << QString() << "CPU usage is above the threshold"
            << "evAlarm";
        QTest::newRow("its reset") << int(RESET_ALARM) << 4 << QString() << "Normal CPU usage"
                                   << "evResetAlarm";
        // Code 16 appends the parameter name, here a volume list, to its text.
        QTest::newRow("volumes alarm lists the volumes") << int(ALARM) << 16 << "C:, D:"
                                                         << "Error in volume C:, D:"
                                                         << "evAlarm";
        QTest::newRow("camera reset") << int(RESET_ALARM) << 18 << "2"
                                      << "Cameras are back to normal state 2"
                                      << "evResetAlarm";
        // The parameter name is inserted literally: its "%1 %2" is not substituted again.
        QTest::newRow("a name with a placeholder stays") << int(ALARM) << 18 << "%1 %2"
                                                         << "Camera %1 %2 error"
                                                         << "evAlarm";
        // Code 30 has no key of its own and falls back to the generic alarm text.
        QTest::newRow("code without a key of its own")
            << int(ALARM) << 30 << QString() << "Error occured"
            << "evAlarm";
        QTest::newRow("case cooler key without closing #")
            << int(ALARM) << 12 << QString() << "Chassis fan speed is below the threshold"
            << "evAlarm";
        QTest::newRow("error-log entry") << int(ERROR_LOG) << 0 << "disk failure"
                                         << "Error on video station: disk failure"
                                         << "evErrorLog";
        // A name exactly equal to the configuration phrase makes configurationText true: the name
        // is shown alone and the DIAG_REQUEST icon is used.
        QTest::newRow("configuration-change entry")
            << int(ERROR_LOG) << 0 << "Configuration of computers changed"
            << "Configuration of computers changed"
            << "evDiagRequest";
        // The Russian phrase is recognised too, even with a suffix such as ": 2".
        QTest::newRow("Russian configuration-change entry")
            << int(ERROR_LOG) << 0 << QString::fromUtf8("Изменена конфигурация компьютеров: 2")
            << QString::fromUtf8("Изменена конфигурация компьютеров: 2") << "evDiagRequest";
        // Matching is case-sensitive, so this lower-case name gets the ordinary error-log prefix
        // and icon.
        QTest::newRow("same words in lower case")
            << int(ERROR_LOG) << 0 << "configuration of computers"
            << "Error on video station: configuration of computers"
            << "evErrorLog";
        // AUTH_FAIL shares the evDisconnect icon with another kind.
        QTest::newRow("login failure")
            << int(AUTH_FAIL) << 0 << QString() << "Authentication failed"
            << "evDisconnect";
        QTest::newRow("clean-up") << int(DB_CLEAN_UP) << 0 << QString() << "Data base cleanup"
                                  << "evDB";
        QTest::newRow("session end")
            << int(SESSION_END) << 0 << QString() << "Quorvane monitoring system is switched off"
            << "evSessionEnd";
        // Type 19 has no key: text() falls back to the number itself and the icon is null.
        QTest::newRow("unknown kind") << 19 << 0 << QString() << "19" << QString();
    }
    void text()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, icon);
        const sEventRecord r = record(type, code, name);
        QTEST(r.text(), "text");
        if (icon.isEmpty()) {
            QVERIFY(r.icon().isNull());
        } else {
            // Configuration-change rows expect DIAG_REQUEST's path instead of their own type's,
            // matching the icon the record shows.
            const QString path = r.configurationText ? sEventRecord::iconPath(DIAG_REQUEST)
                                                     : sEventRecord::iconPath(type);
            QCOMPARE(path, QStringLiteral(":/resources/%1.png").arg(icon));
            QVERIFY(!r.icon().isNull());
            // Rendering a 16×16 pixmap proves the resource actually decodes, not just that a QIcon
            // was built.
            QVERIFY(!r.icon().pixmap(16, 16).isNull());
        }
    }

    // The fifteen icons are embedded in both sizes.
    void iconsEmbedded()
    {
        // The set merges types that share a file (AUTH_FAIL uses evDisconnect), so the count is of
        // distinct paths over types 0 to SESSION_END.
        QSet<QString> names;
        for (int type = 0; type <= SESSION_END; ++type)
            names << sEventRecord::iconPath(type);
        QCOMPARE(names.size(), 15);
        for (const QString& path : names) {
            QImage small(path);
            QCOMPARE(small.size(), QSize(16, 16));
            // The 32-pixel copy sits one folder deeper, e.g. ":/resources/evAlarm.png" becomes
            // ":/resources/32/evAlarm.png".
            QImage large(QString(path).replace(QLatin1String(":/resources/"),
                                               QLatin1String(":/resources/32/")));
            QCOMPARE(large.size(), QSize(32, 32));
        }
    }

    // Every key of the English file has a Russian text of its own.
    void russianCoversEveryKey()
    {
        // Kept local and never installed, so the English texts the other tests see are not
        // affected.
        QTranslator russian;
        QVERIFY(russian.load(QStringLiteral(":/resources/languages/ocm_ru.qm")));
        QStringList keys;
        for (int type = 0; type <= SESSION_END; ++type)
            keys << sEventRecord::typeKey(type);
        for (int code : {4, 6, 8, 10, 12, 16, 18, 20, 22, 47, 0}) {
            keys << sEventRecord::alarmKey(code) << sEventRecord::resetKey(code);
        }
        keys << QStringLiteral("#THIS_LANGUAGE#");
        for (const QString& key : keys) {
            const QByteArray k = key.toUtf8();
            // QTranslator::translate returns an empty string for a missing key, so the non-empty
            // check proves the key exists in both catalogues.
            const QString en = m_english.translate("ListWindow", k.constData());
            const QString ru = russian.translate("ListWindow", k.constData());
            QVERIFY2(!en.isEmpty() && !ru.isEmpty(), k.constData());
            // Keys containing "_%1#" only have to exist; their two texts may coincide.
            if (!key.contains(QLatin1String("_%1#")))
                QVERIFY2(ru != en, k.constData());
        }
        // The database error key must be translated under both contexts that look it up.
        for (const char* context : {"TDBConnection", "CConnectionCheckerWorker"})
            QVERIFY(!russian.translate(context, "#ERROR_DB#").isEmpty());
        QCOMPARE(russian.translate("TDBConnection", "#LOG_MONITORING_SYSTEM#"),
                 QString::fromUtf8("Система мониторинга Quorvane"));
        QCOMPARE(m_english.translate("TDBConnection", "#ERROR_DB#"),
                 QStringLiteral("Application error. Cannot connect to database."));
    }
};

// Uses the GUI variant because icon pixmaps need a GUI application object.
QTEST_MAIN(TestEventKinds)
#include "test_eventkinds.moc"
