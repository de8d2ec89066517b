/*
 * Checks readFixedLayout against a table of texts, start offsets and layouts. Each row says
 * whether the text at that offset matches the layout and, on a match, which values land in
 * FixedDateTimeFields. Fields the layout does not name come out as zero, as the rows with only a
 * time or only milliseconds show.
 */
#include "util/fixeddatetime.h"

#include <QtTest>

class TestFixedDateTime : public QObject
{
    Q_OBJECT

private slots:
    void layouts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<QList<int>>("fields"); // y M d h m s z

        QTest::newRow("protocol date")
            << "05:03:2014" << 0 << "dd:MM:yyyy" << true << QList<int>{2014, 3, 5, 0, 0, 0, 0};
        QTest::newRow("poll time") << "31.12.2025 23:59:58" << 0 << "dd.MM.yyyy hh:mm:ss" << true
                                   << QList<int>{2025, 12, 31, 23, 59, 58, 0};
        // Offset 20 is where "042" begins, just after the seconds and the dot; zzz reads those
        // three digits as 42 and leaves "+01" unread.
        QTest::newRow("milliseconds at an offset") << "2024-01-31T10:05:07.042+01" << 20 << "zzz"
                                                   << true << QList<int>{0, 0, 0, 0, 0, 0, 42};
        QTest::newRow("text beyond the layout is not read")
            << "10:20:30.040xyz" << 0 << "hh:mm:ss.zzz" << true
            << QList<int>{0, 0, 0, 10, 20, 30, 40};
        QTest::newRow("wrong separator")
            << "05.03.2014" << 0 << "dd:MM:yyyy" << false << QList<int>{};
        QTest::newRow("letter for a digit")
            << "05:0x:2014" << 0 << "dd:MM:yyyy" << false << QList<int>{};
        QTest::newRow("sign for a digit")
            << "-5:03:2014" << 0 << "dd:MM:yyyy" << false << QList<int>{};
        QTest::newRow("too short") << "05:03:201" << 0 << "dd:MM:yyyy" << false << QList<int>{};
        // The offset lies past the end of the three-character text, so the call must refuse rather
        // than read.
        QTest::newRow("offset past the end") << "abc" << 5 << "z" << false << QList<int>{};
        QTest::newRow("non-Latin digit")
            << QString::fromUtf8("٠5:03:2014") << 0 << "dd:MM:yyyy" << false << QList<int>{};
    }

    void layouts()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(QString, layout);
        QFETCH(bool, matches);
        QFETCH(QList<int>, fields);
        // QLatin1String only views these bytes, so latin has to stay alive for the whole call.
        const QByteArray latin = layout.toLatin1();
        FixedDateTimeFields f;
        QCOMPARE(readFixedLayout(text, from, QLatin1String(latin), &f), matches);
        if (matches)
            QCOMPARE((QList<int>{f.year, f.month, f.day, f.hour, f.minute, f.second, f.msec}),
                     fields);
    }
};

QTEST_APPLESS_MAIN(TestFixedDateTime)
#include "test_fixeddatetime.moc"
