/*
 * Checks SqlDialect, the per-backend layer that turns statement templates into SQL text plus bound
 * values for SQL Server, PostgreSQL and SQLite, together with the stored-text conversion in
 * storedtext.h. Tests obtain a dialect through the static accessors or forDbmsType, feed it
 * templates, parts or rows, and compare the resulting SqlStatement text and values. MultiRowInsert
 * is exercised by collecting its statements into a vector and then composing them into executions
 * through the same dialect. The expectations pin batch framing, splitting under row and
 * bound-value limits, literal versus placeholder expansion, grouped alarm updates and the binding
 * of texts, NUL characters, empty strings and dates.
 */
#include "database/sqldialect.h"
#include "database/storedtext.h"

#include <QDateTime>
#include <QTest>

// Registers the enum as a metatype so it can be a QTest data column read back with QFETCH.
Q_DECLARE_METATYPE(SqlDialect::Backend)

class TestSqlDialect : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the original text, what toStoredText must produce, and what fromStoredText
    // returns from that stored form. A UTF-8 byte with no Windows-1251 character becomes U+FFFD,
    // which makes the round trip lossy.
    void storedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("readBack");
        QTest::newRow("ascii") << "abc"
                               << "abc"
                               << "abc";
        // Tab, DEL and 0x01 pass through unchanged, as plain ASCII does.
        QTest::newRow("ascii controls") << "a\tb\x7f\x01"
                                        << "a\tb\x7f\x01"
                                        << "a\tb\x7f\x01";
        QTest::newRow("apostrophe") << "O'Brien"
                                    << "O'Brien"
                                    << "O'Brien";
        // "Ст" is D0 A1 D1 82 in UTF-8: four Windows-1251 characters.
        QTest::newRow("cyrillic") << QString::fromUtf8("Ст") << QString::fromUtf8("РЎС‚")
                                  << QString::fromUtf8("Ст");
        // И is D0 98; 0x98 is no Windows-1251 character.
        QTest::newRow("capital I")
            << QString::fromUtf8("ИВЦ") << QString::fromUtf8("Р\xEF\xBF\xBDР’Р¦")
            << QString::fromUtf8("ИВЦ");
        // ј (D1 98) shares the byte and comes back as И.
        QTest::newRow("other letter with 0x98")
            << QString::fromUtf8("ј") << QString::fromUtf8("С\xEF\xBF\xBD")
            << QString::fromUtf8("И");
        // Empty text stays empty in both directions.
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void storedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QCOMPARE(toStoredText(text), stored);
        // QTEST compares the read-back against the column named "readBack" of the current row.
        QTEST(fromStoredText(toStoredText(text)), "readBack");
    }

    void dialectOfBackend()
    {
        // forDbmsType returns a pointer that is null for the backends without a dialect, such as
        // MySQL and Unknown. dbmsName still names any driver type.
        QCOMPARE(SqlDialect::forDbmsType(QSqlDriver::MSSqlServer)->backend(),
                 SqlDialect::SqlServer);
        QCOMPARE(SqlDialect::forDbmsType(QSqlDriver::PostgreSQL)->backend(),
                 SqlDialect::PostgreSQL);
        QCOMPARE(SqlDialect::forDbmsType(QSqlDriver::SQLite)->backend(), SqlDialect::SQLite);
        QVERIFY(!SqlDialect::forDbmsType(QSqlDriver::MySqlServer));
        QVERIFY(!SqlDialect::forDbmsType(QSqlDriver::UnknownDbms));
        QCOMPARE(SqlDialect::dbmsName(QSqlDriver::Oracle), QStringLiteral("Oracle"));
    }

    void sqlServerBatchFrame()
    {
        const SqlDialect& d = SqlDialect::sqlServer();
        // The SQL Server batch carries its own transaction, with a CATCH block that rolls back and
        // re-raises. That is why batchUsesDriverTransaction is false for this dialect.
        QCOMPARE(d.batchBegin(), QStringLiteral(" use Quorvane;\n\n  Begin TRY\n      BEGIN "
                                                "TRANSACTION;\n "));
        QCOMPARE(
            d.batchEnd(),
            QStringLiteral(
                "     COMMIT TRANSACTION;\n  END TRY\n  BEGIN CATCH\n      IF(@@TRANCOUNT > 0) "
                "ROLLBACK TRAN;\n      DECLARE @ErrorMessage NVARCHAR(4000);\n      DECLARE "
                "@ErrorSeverity INT;\n      DECLARE @ErrorState INT;\n      SELECT \n        "
                "  @ErrorMessage = ERROR_MESSAGE(),\n          @ErrorSeverity = "
                "ERROR_SEVERITY(),\n          @ErrorState = ERROR_STATE();\n      RAISERROR "
                "(@ErrorMessage, @ErrorSeverity, @ErrorState);\n  END CATCH;\n "));
        QCOMPARE(d.selectMaxText(QStringLiteral("state_log"), QStringLiteral("state_id")),
                 QStringLiteral("select max(state_id) from state_log"));

        // One text, framed, the values of every part in order.
        const QVector<SqlStatement> parts = {{QStringLiteral(" a ?"), {1}},
                                             {QStringLiteral(" b ?\n"), {2}}};
        // SQL Server joins the part texts unchanged into one statement between batchBegin and
        // batchEnd, appending each part's values in part order.
        const QVector<SqlStatement> batch = d.composeBatch(parts);
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch[0].text, d.batchBegin() + QStringLiteral(" a ? b ?\n") + d.batchEnd());
        QCOMPARE(batch[0].values, (QVariantList{1, 2}));
        QVERIFY(!d.batchUsesDriverTransaction());
    }

    void portableBatches()
    {
        // The middle part is only whitespace and has no values, so it checks how blank parts are
        // handled.
        const QVector<SqlStatement> parts = {{QStringLiteral(" insert a ?\n"), {1}},
                                             {QStringLiteral("\n\n "), {}},
                                             {QStringLiteral(" update b ?\n"), {2}}};
        // PostgreSQL drops the blank part and joins the others with ';' into one statement, with
        // no frame of its own, relying on the driver's transaction.
        const QVector<SqlStatement> pg = SqlDialect::postgres().composeBatch(parts);
        QCOMPARE(pg.size(), 1);
        QCOMPARE(pg[0].text, QStringLiteral(" insert a ?\n; update b ?\n"));
        QCOMPARE(pg[0].values, (QVariantList{1, 2}));
        // SQLite instead yields one statement per non-blank part: two from the three parts.
        const QVector<SqlStatement> lite = SqlDialect::sqlite().composeBatch(parts);
        QCOMPARE(lite.size(), 2);
        QCOMPARE(lite[1].text, QStringLiteral(" update b ?\n"));
        QVERIFY(SqlDialect::postgres().batchUsesDriverTransaction());
        QVERIFY(SqlDialect::postgres().batchBegin().isEmpty());
    }

    // A multi-row insert of many rows is split into inserts of at most 1,000
    // rows and the backend's limit of bound values (SQL Server binds the two
    // texts of an error-log row, the others all nine values), and those into
    // as many executions as the limit asks for.
    void multiRowInserts_data()
    {
        QTest::addColumn<SqlDialect::Backend>("backend");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("inserts"); // rows of each
        QTest::addColumn<int>("executions");
        QTest::newRow("sql server, 1,000 rows")
            << SqlDialect::SqlServer << 1000 << QList<int>{1000} << 1;
        QTest::newRow("sql server, 2,500 rows")
            << SqlDialect::SqlServer << 2500 << QList<int>{1000, 1000, 500} << 3;
        QTest::newRow("postgresql, 2,500 rows")
            << SqlDialect::PostgreSQL << 2500 << QList<int>{777, 777, 777, 169} << 4;
        QTest::newRow("postgresql, 100 rows")
            << SqlDialect::PostgreSQL << 100 << QList<int>{100} << 1;
        QTest::newRow("sqlite, 2,500 rows")
            << SqlDialect::SQLite << 2500 << QList<int>{1000, 1000, 500} << 3;
        // No rows yields no statement, and the composition step is skipped.
        QTest::newRow("none") << SqlDialect::SQLite << 0 << QList<int>{} << 0;
    }
    void multiRowInserts()
    {
        QFETCH(SqlDialect::Backend, backend);
        QFETCH(int, rows);
        QFETCH(QList<int>, inserts);
        const SqlDialect& d = backend == SqlDialect::SqlServer    ? SqlDialect::sqlServer()
                              : backend == SqlDialect::PostgreSQL ? SqlDialect::postgres()
                                                                  : SqlDialect::sqlite();
        const int valuesPerRow = backend == SqlDialect::SqlServer ? 2 : 9;
        const QString head = SqlDialect::errorLogInsertHead();
        QVector<SqlStatement> made;
        // Finished inserts are appended to made; each one is the head followed by rows joined with
        // ", ".
        MultiRowInsert insert(d, made, head, SqlDialect::errorLogRowTemplate(),
                              QLatin1String(", "));
        for (int i = 0; i < rows; ++i)
            insert.addRow({{QLatin1String("event_type_id"), 10},
                           {QLatin1String("comp_id"), 3},
                           {QLatin1String("comp_name"), QStringLiteral("S")},
                           {QLatin1String("state_id"), 0},
                           {QLatin1String("event_param_fn"), 0},
                           {QLatin1String("event_param_name"), QStringLiteral("row %1").arg(i)},
                           {QLatin1String("event_param_value"), 0},
                           {QLatin1String("event_date"), QDateTime(QDate(2024, 1, 31), QTime())},
                           {QLatin1String("event_processed"), 255}});
        // Flushes the rows still pending (the final 500 or 169); without it those rows would never
        // reach made.
        insert.finish();
        QList<int> rowsOf;
        int i = 0;
        for (const SqlStatement& s : made) {
            // Each statement must begin with the head and contain it only once: a split starts a
            // new statement rather than repeating the head inside one.
            QVERIFY(s.text.startsWith(head));
            QCOMPARE(s.text.count(head), 1);
            QCOMPARE(s.values.size() % valuesPerRow, 0);
            QVERIFY(s.values.size() <= d.maxBoundValues());
            rowsOf << s.values.size() / valuesPerRow;
            // The rows in order, none lost or doubled.
            const int name = backend == SqlDialect::SqlServer ? 1 : 5;
            // i runs across all statements, so labels must continue from 0 to rows − 1 without
            // gaps or repeats.
            for (int r = 0; r < rowsOf.last(); ++r, ++i)
                QCOMPARE(s.values.at(r * valuesPerRow + name).toString(),
                         QStringLiteral("row %1").arg(i));
        }
        QCOMPARE(rowsOf, inserts);
        if (rows == 0)
            return;
        // Composing must also keep each execution within the backend's bound-value limit.
        const QVector<SqlStatement> executions = d.composeBatch(made);
        QTEST(int(executions.size()), "executions");
        for (const SqlStatement& e : executions)
            QVERIFY(e.values.size() <= d.maxBoundValues());
    }

    void expansion_data()
    {
        QTest::addColumn<SqlDialect::Backend>("backend");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantList>("values");
        const QString update = QStringLiteral(" update computer_alarms set comp_param_alarm=%1 "
                                              "where comp_id=%2 and comp_param_fn=%3");
        // SQL Server writes integers into the text as quoted literals and binds nothing; the other
        // backends put '?' in the text and bind the values in placeholder order.
        QTest::newRow("sql server: integers as quoted literals")
            << SqlDialect::SqlServer
            << update.arg(QStringLiteral("'1'"), QStringLiteral("'7'"), QStringLiteral("'4'"))
            << QVariantList();
        QTest::newRow("postgresql: bound")
            << SqlDialect::PostgreSQL
            << update.arg(QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"))
            << QVariantList{1, 7, 4};
        QTest::newRow("sqlite: bound")
            << SqlDialect::SQLite
            << update.arg(QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"))
            << QVariantList{1, 7, 4};
    }
    void expansion()
    {
        QFETCH(SqlDialect::Backend, backend);
        const SqlDialect& d = backend == SqlDialect::SqlServer    ? SqlDialect::sqlServer()
                              : backend == SqlDialect::PostgreSQL ? SqlDialect::postgres()
                                                                  : SqlDialect::sqlite();
        const SqlStatement s = d.boundQueryText(SqlDialect::alarmStateUpdateTemplate(),
                                                {{QLatin1String("comp_param_alarm"), 1},
                                                 {QLatin1String("comp_id"), 7},
                                                 {QLatin1String("comp_param_fn"), 4}});
        QTEST(s.text, "text");
        QTEST(s.values, "values");
    }

    // SQL Server keeps one update per number; the other backends set the whole
    // set in one statement.
    void alarmStateUpdates()
    {
        // std::set orders the numbers 4, 6, 8, so SQL Server's first update uses 4 and its last
        // uses 8.
        const std::set<int> set = {8, 4, 6};
        const QVector<SqlStatement> server = SqlDialect::sqlServer().alarmStateUpdates(1, 3, set);
        QCOMPARE(server.size(), 3);
        QCOMPARE(server[0].text, QStringLiteral(" update computer_alarms set comp_param_alarm='1' "
                                                "where comp_id='3' and comp_param_fn='4'\n"));
        QCOMPARE(server[2].text, QStringLiteral(" update computer_alarms set comp_param_alarm='1' "
                                                "where comp_id='3' and comp_param_fn='8'\n"));
        for (const SqlDialect* d : {&SqlDialect::postgres(), &SqlDialect::sqlite()}) {
            const QVector<SqlStatement> one = d->alarmStateUpdates(0, 3, set);
            QCOMPARE(one.size(), 1);
            QCOMPARE(one[0].text, QStringLiteral(" update computer_alarms set comp_param_alarm=? "
                                                 "where comp_id=? and comp_param_fn in (?, ?, "
                                                 "?)\n"));
            // Values are the alarm state, the computer id, then the numbers in ascending order,
            // one per '?' in the IN list.
            QCOMPARE(one[0].values, (QVariantList{0, 3, 4, 6, 8}));
            // An empty set yields no statement at all, rather than an IN list with nothing in it.
            QVERIFY(d->alarmStateUpdates(1, 3, {}).isEmpty());
        }
    }

    // Texts are always bound in their stored form, which on SQL Server keeps
    // the UTF-8 bytes and elsewhere is the text itself; a text that looks like
    // a placeholder or holds quotes never reaches the statement's text.
    void textsAreBound()
    {
        const QDateTime when(QDate(2024, 1, 31), QTime(10, 5, 7, 250));
        // Holds a quote and a look-alike of a real placeholder; because it is bound, neither may
        // change the statement text.
        const QString hostile = QStringLiteral("x':state_id'); drop table event_log; --");
        const SqlStatement s = SqlDialect::sqlServer().boundQueryText(
            QLatin1String("(:comp_name, :state_id, :event_date, :unknown)"),
            {{QLatin1String("comp_name"), hostile},
             {QLatin1String("state_id"), 12},
             {QLatin1String("event_date"), when}});
        // The text becomes '?'; the integer and the date become quoted literals, the date cut to
        // whole seconds; the unmatched :unknown is left as written; and only the text is bound.
        QCOMPARE(s.text, QStringLiteral("(?, '12', '2024-01-31T10:05:07', :unknown)"));
        QCOMPARE(s.values, QVariantList{hostile});
        const SqlStatement c = SqlDialect::sqlServer().boundQueryText(
            QLatin1String(":comp_name"),
            {{QLatin1String("comp_name"), QString::fromUtf8("Ст\0x", 6)}});
        // Stored form on SQL Server: the UTF-8 bytes read as Windows-1251 characters, with the NUL
        // replaced by U+FFFD.
        const QString stored = QString::fromUtf8("РЎС‚") + QChar(0xFFFD) + QLatin1Char('x');
        QCOMPARE(c.values, QVariantList{stored});
        QCOMPARE(SqlDialect::sqlServer().textFromStored(QString::fromUtf8("РЎС‚")),
                 QString::fromUtf8("Ст"));

        const SqlStatement p = SqlDialect::postgres().boundQueryText(
            QLatin1String("(:comp_name, :event_date)"),
            {{QLatin1String("comp_name"), QString::fromUtf8("Ст\0x", 6)},
             {QLatin1String("event_date"), when}});
        QCOMPARE(p.text, QStringLiteral("(?, ?)"));
        // The text itself, NUL as U+FFFD, dates to the second as the literal
        // form.
        QCOMPARE(p.values[0].toString(), QString::fromUtf8("Ст\xEF\xBF\xBDx"));
        // Outside SQL Server the stored form is the text itself, so textFromStored returns it
        // unchanged.
        QCOMPARE(SqlDialect::postgres().textFromStored(QString::fromUtf8("Ст")),
                 QString::fromUtf8("Ст"));
        // The bound date loses its 250 ms, matching the whole-second literal used on SQL Server.
        QCOMPARE(p.values[1].toDateTime(), QDateTime(QDate(2024, 1, 31), QTime(10, 5, 7)));
        // An empty text is bound as an empty text, not as NULL.
        const SqlStatement e = SqlDialect::sqlite().boundQueryText(
            QLatin1String(":comp_name"), {{QLatin1String("comp_name"), QString()}});
        // A null QString must arrive as an empty but non-null value, so the column receives ''
        // rather than NULL.
        QVERIFY(!e.values[0].toString().isNull());
    }
};

QTEST_GUILESS_MAIN(TestSqlDialect)
#include "test_sqldialect.moc"
