// The SQL Server texts of the station, alarm-state, event-log and report
// statements, character for character, and the shape of the same statements
// on the portable backends.

#include "database/sqldialect.h"

#include <QTest>

namespace {

// Every row below reads its text from the SQL Server dialect, so any change to that dialect's
// strings, even a single space, fails here.
const SqlDialect& mssql()
{
    return SqlDialect::sqlServer();
}

// Builds a page filter with only the mode and the row limit set, and the rows set the date fields
// themselves. As the expected texts show, mode 2 adds no date clause, mode 0 bounds by fromDate
// and toDate, and mode 1 counts lastDays back from the given now.
EventLogFilter filter(int mode, quint32 maxEvents)
{
    EventLogFilter f;
    f.mode = mode;
    f.maxEvents = maxEvents;
    return f;
}

// The head of every SQL Server page text, with %1 filled through QString::arg. Its trailing space
// lets a where clause follow directly. When there is no where clause, this space and the leading
// space of the order clause leave two spaces before order.
const char* const pageSelect =
    "select top(%1) event_id,event_type_id,comp_id,comp_name,state_id,event_param_fn,"
    "event_param_name,event_param_value,event_date,event_processed from event_log ";

} // namespace

// SQL Server texts are compared with exact strings. PostgreSQL and SQLite are checked by shape and
// by their bound values.
class TestStoreStatements : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a text that the dialect produced with the string it must equal. The lambda
    // pushes name, text and expected in the order the columns were added.
    void sqlServerTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const QString& text, const char* expected) {
            QTest::newRow(name) << text << QString::fromLatin1(expected);
        };
        // Stations.
        row("stations", mssql().selectComputersText(),
            "select comp_id,comp_name,comp_desc,comp_host,comp_port,comp_login,comp_password,"
            "comp_configured,comp_full_request from computers");
        row("arguments", mssql().selectComputerParametersText(),
            "select comp_param_fn,comp_param_value from computer_parameters where comp_id=? "
            "order by comp_param_fn,comp_param_number asc");
        row("update station", mssql().updateComputerText(),
            "update computers set comp_name=?,comp_desc=?,comp_host=?,comp_port=?,comp_login=?,"
            "comp_password=?,comp_configured=?,comp_full_request=? where comp_id=?");
        row("insert station", mssql().insertComputerText(),
            "insert into computers (comp_name,comp_desc,comp_host,comp_port,comp_login,"
            "comp_password,comp_configured,comp_full_request) VALUES (?,?,?,?,?,?,?,?)");
        row("alarm row", mssql().insertComputerAlarmText(),
            "insert into computer_alarms (comp_id,comp_param_fn,comp_param_alarm) VALUES (?,?,0)");
        // The station id is written into the text rather than bound, so 17 appears literally.
        row("drop arguments", mssql().deleteComputerParametersText(17),
            "delete from computer_parameters where comp_id=17");
        row("insert argument", mssql().insertComputerParameterText(),
            "insert into computer_parameters (comp_id,comp_param_fn,comp_param_number,"
            "comp_param_value) values (?,?,?,?)");
        row("history cursor", mssql().updateComputerParameterText(),
            "update computer_parameters set comp_param_value=? where comp_id=? and "
            "comp_param_fn=? and comp_param_number=?");
        // deleteComputerTexts returns several statements. Joining them with '|' checks their texts
        // and their order in one comparison: event_log and state_log rows go first and the
        // computers row goes last.
        row("delete station", mssql().deleteComputerTexts(9).join(QLatin1Char('|')),
            "delete from event_log where comp_id=9|delete from state_log where comp_id=9|"
            "delete from computer_parameters where comp_id=9|delete from computer_alarms where "
            "comp_id=9|delete from computers where comp_id=9");
        row("find station", mssql().findComputerText(),
            "select comp_id,comp_name from computers where comp_host=? and comp_port=?");
        row("monitoring flag", mssql().compConfiguredText(),
            "select comp_configured from computers where comp_id=?");

        // Alarm state.
        row("alarmed, active", mssql().alarmedParametersText(0),
            "select comp_param_fn from computer_alarms where comp_id=? and comp_param_alarm=1");
        // The argument selects the alarm condition. 0 gives alarm=1, 1 gives alarm=2 and -1 gives
        // anything but 0. Any other value, such as 7, drops the condition and leaves a trailing
        // space after comp_id=?.
        row("alarmed, confirmed", mssql().alarmedParametersText(1),
            "select comp_param_fn from computer_alarms where comp_id=? and comp_param_alarm=2");
        row("alarmed, either", mssql().alarmedParametersText(-1),
            "select comp_param_fn from computer_alarms where comp_id=? and comp_param_alarm!=0");
        row("alarmed, all", mssql().alarmedParametersText(7),
            "select comp_param_fn from computer_alarms where comp_id=? ");
        // The not exists subquery keeps only the newest event per parameter: a log1 row drops out
        // if the same station and type have a later event_id for that parameter. Station and type
        // are bound twice, so there are six placeholders in all. Rows come newest snapshot first,
        // then by parameter number.
        row("open alarm snapshot", mssql().alarmStateSnapshotsText(),
            "select st.state_id,st.state_param_name,st.state_param_value from state_log st inner "
            "join event_log log1 on st.state_id=log1.state_id where st.state_param_fn=? and "
            "log1.comp_id=? and log1.event_type_id=? and log1.event_param_fn=? and not "
            "exists(select * from event_log log2 where log2.comp_id=? and log2.event_type_id=? "
            "and log2.event_param_fn=log1.event_param_fn and log2.event_id>log1.event_id) order "
            "by st.state_id desc,st.state_param_number asc");
        // Uses the same newest-per-parameter filter, limited to unprocessed events, and again
        // binds station and type twice.
        row("unconfirmed open alarms", mssql().openUnconfirmedAlarmsText(),
            "select event_id from event_log log1 where log1.comp_id=? and log1.event_type_id=? "
            "and event_processed=0 and not exists(select * from event_log log2 where "
            "log2.comp_id=? and log2.event_type_id=? and log2.event_param_fn=log1.event_param_fn "
            "and log2.event_id>log1.event_id)");
        // The ids enter the in list unsorted and in the given order, so {12, 5, 40} stays 12,5,40.
        row("confirm events", mssql().confirmEventsText({12, 5, 40}),
            "update event_log set event_processed=1 where event_id in (12,5,40)");
        row("confirm station states", mssql().confirmStationAlarmStatesText(),
            "update computer_alarms set comp_param_alarm=? where comp_param_alarm=? and comp_id=?");
        row("event's parameter", mssql().eventParameterText(321),
            "select comp_id,event_param_fn from event_log where event_id=321");
        // When no row matches, max still returns one row, and that row holds null.
        row("last reset", mssql().lastResetText(),
            "select max(event_id) from event_log where comp_id=? and event_type_id=? and "
            "event_param_fn=?");
        // Only events whose id is greater than the bound id are marked processed.
        row("confirm episode", mssql().confirmAlarmEpisodeText(),
            "update event_log set event_processed=1 where comp_id=? and event_type_id=? and "
            "event_param_fn=? and event_id>?");
        row("parameter state", mssql().setParameterAlarmStateText(),
            "update computer_alarms set comp_param_alarm=? where comp_id=? and comp_param_fn=?");
        row("mark processed", mssql().markEventProcessedText(321),
            "update event_log set event_processed=1 where event_id=321");
        row("newest event of parameter", mssql().newestParameterEventText(),
            "select event_type_id from event_log where comp_id=? and event_param_fn=? order by "
            "event_id desc");
        // Embeds the station id and writes top 1 without parentheses, unlike the top (1) of the
        // report queries.
        row("last event date", mssql().lastEventDateText(4),
            "select top 1 event_date from event_log where comp_id=4 order by event_date desc");
        // The double space before order belongs to the expected text, so the dialect's string must
        // keep it.
        row("last error-log date", mssql().lastErrorLogDateText(),
            "select top 1 event_date from event_log where event_type_id=? and comp_id=?  order "
            "by event_id desc");
        row("oldest event date", mssql().oldestEventDateText(),
            "select top 1 event_date from event_log  order by event_date asc");

        // Event log.
        row("snapshot parameters", mssql().stateParametersText(88),
            "select state_param_fn,state_param_name,state_param_value, state_param_alarm from "
            "state_log where state_id=88 order by state_param_fn,state_param_number asc");
    }
    // QTEST compares the fetched text with the expected column and prints both on a mismatch.
    void sqlServerTexts()
    {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }

    // On SQL Server, page dates are written into the text with convert style 103 (dd/mm/yyyy), and
    // nothing is bound.
    void sqlServerPage_data()
    {
        QTest::addColumn<EventLogFilter>("filter");
        QTest::addColumn<bool>("includeProcessed");
        QTest::addColumn<int>("compId");
        QTest::addColumn<QString>("expected");
        const QString select = QString::fromLatin1(pageSelect);
        const QString order = QStringLiteral(" order by event_date desc, event_id desc");

        // With mode 2, everything included and no station, no where clause appears at all.
        QTest::newRow("no limit, everything")
            << filter(2, 200) << true << 0 << select.arg(200) + order;
        QTest::newRow("no limit, unconfirmed")
            << filter(2, 1000) << false << 0
            << select.arg(1000) + QStringLiteral("where event_processed=0") + order;
        // compId 0 means every station, while 7 adds comp_id=7.
        QTest::newRow("no limit, one station")
            << filter(2, 200) << true << 7
            << select.arg(200) + QStringLiteral("where comp_id=7") + order;
        // Both conditions are joined with and, unconfirmed first and the station second.
        QTest::newRow("no limit, unconfirmed of one station")
            << filter(2, 200) << false << 7
            << select.arg(200) + QStringLiteral("where event_processed=0 and comp_id=7") + order;

        // fromDate is written at 00:00:00 and toDate at 23:59:59, so both end days fall inside the
        // range even though both comparisons are strict.
        EventLogFilter december = filter(0, 200);
        december.fromDate = QDate(2023, 12, 1);
        december.toDate = QDate(2023, 12, 31);
        // The text has no space between the closing parenthesis and and, and the expected string
        // keeps that.
        QTest::newRow("between dates, unconfirmed of one station")
            << december << false << 5
            << select.arg(200) +
                   QStringLiteral("where event_date < convert(datetime,'31/12/2023 "
                                  "23:59:59',103)and event_date > convert(datetime,'01/12/2023 "
                                  "00:00:00',103) and event_processed=0 and comp_id=5") +
                   order;
        QTest::newRow("between dates, everything")
            << december << true << 0
            << select.arg(200) +
                   QStringLiteral("where event_date < convert(datetime,'31/12/2023 "
                                  "23:59:59',103)and event_date > convert(datetime,'01/12/2023 "
                                  "00:00:00',103)") +
                   order;

        // Mode 1 ignores fromDate and counts back from now. With now at 08:05:09.750 and lastDays
        // 3, the upper bound is 08:05:09 today with the milliseconds dropped, and the lower bound
        // is the same time three days earlier, across the month's end.
        EventLogFilter lastDays = filter(1, 50);
        lastDays.lastDays = 3;
        lastDays.fromDate = QDate(2000, 1, 1); // not read in this mode
        QTest::newRow("last three days")
            << lastDays << true << 2
            << select.arg(50) +
                   QStringLiteral("where event_date < convert(datetime,'02/03/2024 "
                                  "08:05:09',103)and event_date > convert(datetime,'28/02/2024 "
                                  "08:05:09',103) and comp_id=2") +
                   order;
    }
    // now is fixed so the mode-1 row has a known result. values stays empty because every SQL
    // Server page writes its conditions into the text.
    void sqlServerPage()
    {
        QFETCH(EventLogFilter, filter);
        QFETCH(bool, includeProcessed);
        QFETCH(int, compId);
        const QDateTime now(QDate(2024, 3, 2), QTime(8, 5, 9, 750));
        const SqlStatement s = mssql().eventLogPageText(filter, now, includeProcessed, compId);
        QTEST(s.text, "expected");
        QVERIFY(s.values.isEmpty());
    }

    // The report's queries with their values in binding order; the period
    // query reads its two dates as texts.
    void sqlServerReport()
    {
        // from carries 500 ms, which shows where a date is bound as a QDateTime and where it is
        // cut to a whole-second text.
        const QDateTime from(QDate(2024, 5, 1), QTime(0, 0, 0, 500));
        const QDateTime to(QDate(2024, 5, 31), QTime(23, 59, 59));
        const QDateTime since(QDate(2024, 4, 2), QTime(7, 0));

        // The values follow the placeholders: station 3, the three event types, then the upper
        // date.
        SqlStatement s = mssql().reportStateAtStartText(3, from);
        QCOMPARE(s.text, QStringLiteral("select top (1) event_date,event_type_id from event_log "
                                        "where comp_id=? and event_type_id in (?,?,?) and "
                                        "event_date <= ? order by event_date desc"));
        QCOMPARE(s.values, (QVariantList{3, 1, 2, 8, from}));

        // Ascending order with top (1) returns the oldest matching event no later than from.
        s = mssql().reportFirstActivityText(3, from);
        QCOMPARE(s.text, QStringLiteral("select top (1) event_date,event_type_id,event_param_fn,"
                                        "event_param_value from event_log where comp_id=? and "
                                        "event_type_id in (?,?,?,?,?) and event_date <= ? order by "
                                        "event_date asc"));
        QCOMPARE(s.values, (QVariantList{3, 0, 9, 5, 6, 7, from}));

        // since and from fill between ? and ? in that order.
        s = mssql().reportOpenProblemsText(3, since, from);
        QCOMPARE(s.text, QStringLiteral("select event_date,event_type_id,event_param_fn,"
                                        "event_param_value from event_log where comp_id=? and "
                                        "event_type_id in (?,?,?,?,?) and event_date between ? "
                                        "and ? order by event_date asc"));
        QCOMPARE(s.values, (QVariantList{3, 0, 9, 5, 6, 7, since, from}));

        // Only this SQL Server text carries the index hint. Its two dates are bound as texts to
        // the second, so the 500 ms of from disappear.
        s = mssql().reportPeriodEventsText(3, from, to);
        QCOMPARE(s.text,
                 QStringLiteral("select event_date,event_type_id,event_param_fn,"
                                "event_param_value from event_log With (INDEX(idx_n_report))  "
                                "where comp_id=? and event_type_id in (?,?,?,?,?,?,?,?) and "
                                "event_date between ? and ? order by event_date asc"));
        QCOMPARE(s.values,
                 (QVariantList{3, 1, 0, 9, 5, 6, 7, 2, 8, QStringLiteral("2024-05-01T00:00:00"),
                               QStringLiteral("2024-05-31T23:59:59")}));
        // The system's records of dropped events, whose span the report
        // leaves uncounted.
        s = mssql().reportUnrecordedSpansText(to);
        // Station 0 and type 15 are bound before the upper date, which is again a text to the
        // second.
        QCOMPARE(s.text, QStringLiteral("select event_date,event_param_name from event_log where "
                                        "comp_id=? and event_type_id=? and event_date <= ? order "
                                        "by event_date asc"));
        QCOMPARE(s.values, (QVariantList{0, 15, QStringLiteral("2024-05-31T23:59:59")}));
        // SQL Server binds a flag as a bool, while the portable dialects bind 1, as the last check
        // of portableTexts shows.
        QCOMPARE(mssql().flagValue(true), QVariant(true));
    }

    // PostgreSQL and SQLite: the same statements with LIMIT for top, bound
    // dates in place of style 103, and event_id as the second key of every
    // order by date, so that equal dates always come in the same order.
    void portableTexts_data()
    {
        QTest::addColumn<bool>("sqlite");
        QTest::newRow("postgresql") << false;
        QTest::newRow("sqlite") << true;
    }
    void portableTexts()
    {
        QFETCH(bool, sqlite);
        // Both backends must produce the same texts, so one test body serves the two rows.
        const SqlDialect& d = sqlite ? SqlDialect::sqlite() : SqlDialect::postgres();
        const QDateTime now(QDate(2024, 3, 2), QTime(8, 5, 9, 750));
        // The portable dialects bind dates cut to the second, so the expected values use now
        // without its 750 ms.
        const QDateTime wholeNow(QDate(2024, 3, 2), QTime(8, 5, 9));

        EventLogFilter lastDays = filter(1, 50);
        lastDays.lastDays = 3;
        // The conditions become placeholders, bound upper bound first and then lower bound. limit
        // 50 comes after the order clause instead of top.
        SqlStatement s = d.eventLogPageText(lastDays, now, false, 2);
        QCOMPARE(s.text,
                 QStringLiteral("select event_id,event_type_id,comp_id,comp_name,state_id,"
                                "event_param_fn,event_param_name,event_param_value,event_date,"
                                "event_processed from event_log where event_date < ? and "
                                "event_date > ? and event_processed=0 and comp_id=2 order by "
                                "event_date desc, event_id desc limit 50"));
        QCOMPARE(s.values, (QVariantList{wholeNow, wholeNow.addDays(-3)}));

        // With no conditions, the text keeps two spaces before order, where a where clause would
        // stand.
        s = d.eventLogPageText(filter(2, 200), now, true, 0);
        QVERIFY2(s.text.endsWith(QLatin1String(
                     " from event_log  order by event_date desc, event_id desc limit 200")),
                 qPrintable(s.text));
        QVERIFY(s.values.isEmpty());

        QCOMPARE(
            d.lastEventDateText(4),
            QStringLiteral("select event_date from event_log where comp_id=4 order by event_date "
                           "desc limit 1"));
        // The event_id tie-breaker follows the direction of the date: desc with desc, asc with
        // asc.
        QVERIFY(d.reportStateAtStartText(1, now).text.endsWith(
            QLatin1String("order by event_date desc, event_id desc limit 1")));
        QVERIFY(d.reportOpenProblemsText(1, now, now)
                    .text.endsWith(QLatin1String("order by event_date asc, event_id asc")));
        const SqlStatement period = d.reportPeriodEventsText(1, now, now.addDays(1));
        QVERIFY(period.text.endsWith(QLatin1String("order by event_date asc, event_id asc")));
        QVERIFY(!period.text.contains(QLatin1String("INDEX")));
        // The period's ends to the second, dates rather than texts.
        QCOMPARE(period.values, (QVariantList{1, wholeNow, wholeNow.addDays(1)}));
        // The event types are written into the text here, not bound, so values hold only the
        // station and the two dates.
        QVERIFY(period.text.contains(QLatin1String("event_type_id in (1,0,9,5,6,7,2,8)")));
        const SqlStatement spans = d.reportUnrecordedSpansText(now);
        QVERIFY(spans.text.endsWith(QLatin1String("order by event_date asc, event_id asc")));
        QCOMPARE(spans.values, (QVariantList{0, 15, wholeNow}));
        QCOMPARE(d.flagValue(true), QVariant(1));
    }
};

// Runs with a core application object only, so no display is needed.
QTEST_GUILESS_MAIN(TestStoreStatements)
#include "test_storestatements.moc"
