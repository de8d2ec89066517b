// The event log filter record and its dialog on the offscreen platform, with
// the console's settings in a private folder per test.

#include "database/seventrecord.h"
#include "database/tdbconnection.h"
#include "gui/filterdialog.h"
#include "tests/support/windowtest.h"

#include <QApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

QString key(const QString& name)
{
    return FilterDialog::settingsGroup + QLatin1Char('/') + name;
}

// The dialog's widgets by their form names.
struct Form
{
    explicit Form(FilterDialog* d)
        : dialog(d)
    {
    }
    template <typename T>
    T* get(const char* name) const
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QSpinBox* events() const { return get<QSpinBox>("eventsNumberSpinBox"); }
    QSpinBox* days() const { return get<QSpinBox>("lastDaysSpinBox"); }
    QDateEdit* from() const { return get<QDateEdit>("logFromDate"); }
    QDateEdit* to() const { return get<QDateEdit>("logToDate"); }
    QRadioButton* byDate() const { return get<QRadioButton>("filterByDateRadioBtn"); }
    QRadioButton* lastDays() const { return get<QRadioButton>("lastDaysRadioBtn"); }
    QRadioButton* noLimits() const { return get<QRadioButton>("noLimitsRadioBtn"); }
    QPushButton* button(QDialogButtonBox::StandardButton b) const
    {
        return get<QDialogButtonBox>("buttonBox")->button(b);
    }
    // 0, 1 or 2 for the chosen radio button, -1 for none.
    int chosenMode() const
    {
        if (byDate()->isChecked())
            return 0;
        if (lastDays()->isChecked())
            return 1;
        if (noLimits()->isChecked())
            return 2;
        return -1;
    }

    FilterDialog* dialog;
};

bool sameFilter(const EventLogFilter& a, const EventLogFilter& b)
{
    return a.mode == b.mode && a.lastDays == b.lastDays && a.maxEvents == b.maxEvents &&
           a.fromDate == b.fromDate && a.toDate == b.toDate && a.includesToday == b.includesToday;
}

sEventRecord eventAt(const QDateTime& when)
{
    sEventRecord e;
    e.event_date = when;
    return e;
}

} // namespace

class TestFilterDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Norvik"));
        QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    }

    // Every test starts from an empty settings store of its own.
    void init()
    {
        settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsDir->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void firstStart();
    void settingsKeys();
    void storedValues_data();
    void storedValues();
    void accepts_data();
    void accepts();
    void includesToday_data();
    void includesToday();
    void cancelRestores();
    void typedCounts_data();
    void typedCounts();
    void dateSlots_data();
    void dateSlots();
    void typedDates_data();
    void typedDates();
    void languages_data();
    void languages();

private:
    std::unique_ptr<QTemporaryDir> settingsDir;
};

// Without settings: no limits, 200 events, one day, yesterday to today; the
// start-up applyFilter gives the database side the same record.
void TestFilterDialog::firstStart()
{
    const QDate today = QDate::currentDate();
    FilterDialog dialog;
    Form f(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("FilterDialog"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(f.chosenMode(), 2);
    QVERIFY(!f.days()->isEnabled());
    QVERIFY(!f.from()->isEnabled());
    QCOMPARE(f.events()->value(), 200);
    QCOMPARE(f.days()->value(), 1);
    QCOMPARE(f.from()->date(), today.addDays(-1));
    QCOMPARE(f.to()->date(), today);
    QCOMPARE(f.to()->minimumDate(), QDate(2000, 1, 1));
    QVERIFY(f.from()->calendarPopup());

    dialog.applyFilter();
    const EventLogFilter filter = FilterDialog::currentFilter();
    QCOMPARE(filter.mode, 2);
    QCOMPARE(filter.maxEvents, 200u);
    QCOMPARE(filter.lastDays, 1u);
    QCOMPARE(filter.fromDate, today.addDays(-1));
    QCOMPARE(filter.toDate, today);
    QVERIFY(filter.includesToday);
    QVERIFY(sameFilter(TDBConnection::logFilter(), filter));

    // The radio buttons switch their editors.
    f.lastDays()->click();
    QVERIFY(f.days()->isEnabled());
    QVERIFY(!f.from()->isEnabled());
    f.byDate()->click();
    QVERIFY(!f.days()->isEnabled());
    QVERIFY(f.from()->isEnabled() && f.to()->isEnabled());
}

// The destructor writes the record, not the widgets, under the five keys; the
// next dialog reads them back.
void TestFilterDialog::settingsKeys()
{
    {
        FilterDialog dialog;
        Form f(&dialog);
        f.byDate()->click();
        f.events()->setValue(500);
        f.days()->setValue(30);
        f.from()->setDate(QDate(2024, 3, 1));
        f.to()->setDate(QDate(2024, 3, 9));
        f.button(QDialogButtonBox::Ok)->click();
        // Edited but not accepted: stays out of the record and the settings.
        f.events()->setValue(900);
    }
    QSettings settings;
    QCOMPARE(settings.allKeys().size(), 5);
    QCOMPARE(settings.value(key(QStringLiteral("fa62a0b9-7e65-46d1-ae8b-e4c92eb0c43d"))).toInt(),
             500);
    QCOMPARE(settings.value(key(QStringLiteral("50417f5c-b5f8-41f8-9f1f-56844c915f83"))).toInt(),
             30);
    QCOMPARE(settings.value(key(QStringLiteral("f52a355d-68e2-4b01-88e7-8a7e3ef71ce8"))).toDate(),
             QDate(2024, 3, 1));
    QCOMPARE(settings.value(key(QStringLiteral("8b39ba7a-5613-48dd-a085-dbfd531c1709"))).toDate(),
             QDate(2024, 3, 9));
    QCOMPARE(settings.value(key(QStringLiteral("71177b08-7797-48e7-ab32-0319354c89ef"))).toInt(),
             0);

    FilterDialog again;
    Form f(&again);
    QCOMPARE(f.chosenMode(), 0);
    QCOMPARE(f.events()->value(), 500);
    QCOMPARE(f.days()->value(), 30);
    QCOMPARE(f.from()->date(), QDate(2024, 3, 1));
    QCOMPARE(f.to()->date(), QDate(2024, 3, 9));
}

// Stored values outside the widgets' ranges, dates in the wrong order and an
// unknown mode: what the widgets show, what the record holds before the
// start-up applyFilter and what it holds after.
void TestFilterDialog::storedValues_data()
{
    QTest::addColumn<QVariantList>("stored"); // events, days, from, to, mode; invalid: absent
    QTest::addColumn<QVariantList>("shown");  // events, days, from, to, radio (-1 none)
    QTest::addColumn<QVariantList>("record"); // after applyFilter: events, days, from, to, mode
    QTest::addColumn<quint32>("eventsBeforeApply");

    const QVariant none;
    const QDate d1(2024, 3, 1), d9(2024, 3, 9), d10(2024, 3, 10);
    QTest::newRow("5000 events and 400 days are clamped")
        << QVariantList{5000, 400, d1, d9, 1} << QVariantList{1000, 355, d1, d9, 1}
        << QVariantList{1000, 355, d1, d9, 1} << 5000u;
    QTest::newRow("too few events and no days are raised")
        << QVariantList{5, 0, d1, d9, 1} << QVariantList{10, 1, d1, d9, 1}
        << QVariantList{10, 1, d1, d9, 1} << 5u;
    QTest::newRow("a count beyond int still shows the maximum")
        << QVariantList{4294967295u, 7, d1, d9, 2} << QVariantList{1000, 7, d1, d9, 2}
        << QVariantList{1000, 7, d1, d9, 2} << 4294967295u;
    QTest::newRow("from-date after the to-date: the to-date follows at start-up")
        << QVariantList{200, 1, d10, d1, 0} << QVariantList{200, 1, d10, d1, 0}
        << QVariantList{200, 1, d10, d10, 0} << 200u;
    QTest::newRow("to-date before 2000 is raised to its minimum")
        << QVariantList{200, 1, QDate(1999, 1, 1), QDate(1999, 6, 1), 0}
        << QVariantList{200, 1, QDate(1999, 1, 1), QDate(2000, 1, 1), 0}
        << QVariantList{200, 1, QDate(1999, 1, 1), QDate(2000, 1, 1), 0} << 200u;
    QTest::newRow("mode 7 chooses nothing and becomes no limits")
        << QVariantList{200, 1, d1, d9, 7} << QVariantList{200, 1, d1, d9, 2}
        << QVariantList{200, 1, d1, d9, 2} << 200u;
    QTest::newRow("absent mode means no limits")
        << QVariantList{300, 2, d1, d9, none} << QVariantList{300, 2, d1, d9, 2}
        << QVariantList{300, 2, d1, d9, 2} << 300u;
}

void TestFilterDialog::storedValues()
{
    QFETCH(QVariantList, stored);
    QFETCH(QVariantList, shown);
    QFETCH(QVariantList, record);
    QFETCH(quint32, eventsBeforeApply);
    {
        QSettings settings;
        const QString keys[] = {FilterDialog::maxEventsKey, FilterDialog::lastDaysKey,
                                FilterDialog::fromDateKey, FilterDialog::toDateKey,
                                FilterDialog::modeKey};
        for (int i = 0; i < 5; ++i) {
            if (stored.at(i).isValid())
                settings.setValue(key(keys[i]), stored.at(i));
        }
    }

    FilterDialog dialog;
    Form f(&dialog);
    QCOMPARE(f.events()->value(), shown.at(0).toInt());
    QCOMPARE(f.days()->value(), shown.at(1).toInt());
    QCOMPARE(f.from()->date(), shown.at(2).toDate());
    QCOMPARE(f.to()->date(), shown.at(3).toDate());
    QCOMPARE(f.chosenMode(), shown.at(4).toInt());
    // The record keeps the values as read until the first applyFilter.
    QCOMPARE(FilterDialog::currentFilter().maxEvents, eventsBeforeApply);

    dialog.applyFilter();
    const EventLogFilter filter = FilterDialog::currentFilter();
    QCOMPARE(filter.maxEvents, record.at(0).toUInt());
    QCOMPARE(filter.lastDays, record.at(1).toUInt());
    QCOMPARE(filter.fromDate, record.at(2).toDate());
    QCOMPARE(filter.toDate, record.at(3).toDate());
    QCOMPARE(filter.mode, record.at(4).toInt());
    QCOMPARE(f.to()->date(), record.at(3).toDate());
    QVERIFY(sameFilter(TDBConnection::logFilter(), filter));
}

// The date test of one event, with a fixed today.
void TestFilterDialog::accepts_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("days");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<bool>("passes");

    const QDate today(2024, 3, 15);
    const QTime midnight(0, 0);
    const QTime lastSecond(23, 59, 59);
    auto at = [](const QDate& d, const QTime& t) { return QDateTime(d, t); };
    QTest::newRow("1 day: yesterday 00:00 passes")
        << 1 << 1 << at(today.addDays(-1), midnight) << true;
    QTest::newRow("1 day: the day before 23:59:59 does not")
        << 1 << 1 << at(today.addDays(-2), lastSecond) << false;
    QTest::newRow("1 day: today passes") << 1 << 1 << at(today, lastSecond) << true;
    QTest::newRow("3 days: three days back passes")
        << 1 << 3 << at(today.addDays(-3), midnight) << true;
    QTest::newRow("3 days: four days back does not")
        << 1 << 3 << at(today.addDays(-4), lastSecond) << false;
    const QDate march1(2024, 3, 1);
    QTest::newRow("range of one day: its first second") << 0 << 0 << at(march1, midnight) << true;
    QTest::newRow("range of one day: its last second") << 0 << 0 << at(march1, lastSecond) << true;
    QTest::newRow("range of one day: the second before")
        << 0 << 0 << at(march1.addDays(-1), lastSecond) << false;
    QTest::newRow("range of one day: the second after")
        << 0 << 0 << at(march1.addDays(1), midnight) << false;
    QTest::newRow("no limits: long ago") << 2 << 0 << at(QDate(2001, 1, 1), midnight) << true;
    QTest::newRow("an unknown mode: no limits")
        << 7 << 0 << at(QDate(2001, 1, 1), midnight) << true;
}

void TestFilterDialog::accepts()
{
    QFETCH(int, mode);
    QFETCH(int, days);
    QFETCH(QDateTime, when);
    QFETCH(bool, passes);
    EventLogFilter filter;
    filter.mode = mode;
    filter.lastDays = quint32(days);
    filter.fromDate = QDate(2024, 3, 1);
    filter.toDate = QDate(2024, 3, 1);
    filter.maxEvents = 10; // plays no part
    QCOMPARE(filter.accepts(eventAt(when), QDate(2024, 3, 15)), passes);
    // The event's date is its local calendar date, also when it came as UTC.
    QCOMPARE(filter.accepts(eventAt(when.toUTC()), QDate(2024, 3, 15)), passes);
}

// Whether events of today can pass, as applyFilter works it out from the
// widgets.
void TestFilterDialog::includesToday_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("toDay"); // the to-date relative to today
    QTest::addColumn<bool>("includesToday");
    QTest::newRow("by date up to today") << 0 << 0 << true;
    QTest::newRow("by date up to tomorrow") << 0 << 1 << true;
    QTest::newRow("by date up to yesterday") << 0 << -1 << false;
    QTest::newRow("last days, range over") << 1 << -10 << true;
    QTest::newRow("no limits, range over") << 2 << -10 << true;
}

void TestFilterDialog::includesToday()
{
    QFETCH(int, mode);
    QFETCH(int, toDay);
    QFETCH(bool, includesToday);
    FilterDialog dialog;
    Form f(&dialog);
    const QDate today = QDate::currentDate();
    f.from()->setDate(today.addDays(-20));
    f.to()->setDate(today.addDays(toDay));
    QRadioButton* radio[] = {f.byDate(), f.lastDays(), f.noLimits()};
    radio[mode]->click();
    f.button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(FilterDialog::currentFilter().mode, mode);
    QCOMPARE(FilterDialog::currentFilter().includesToday, includesToday);
    QCOMPARE(TDBConnection::logFilter().includesToday, includesToday);
    // The dates are copied whatever the mode.
    QCOMPARE(FilterDialog::currentFilter().toDate, today.addDays(toDay));
}

// Cancel puts the record back into the widgets and leaves the record, the
// database side's copy and the settings as they were.
void TestFilterDialog::cancelRestores()
{
    {
        QSettings settings;
        settings.setValue(key(FilterDialog::maxEventsKey), 300);
        settings.setValue(key(FilterDialog::modeKey), 1);
        settings.setValue(key(FilterDialog::lastDaysKey), 3);
    }
    auto dialog = std::make_unique<FilterDialog>();
    Form f(dialog.get());
    dialog->applyFilter();
    const EventLogFilter before = FilterDialog::currentFilter();
    QCOMPARE(before.mode, 1);

    dialog->show();
    f.byDate()->click();
    f.events()->setValue(20);
    f.days()->setValue(100);
    f.from()->setDate(QDate(2023, 1, 1));
    f.to()->setDate(QDate(2023, 2, 1));
    f.button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dialog->result(), int(QDialog::Rejected));

    QCOMPARE(f.chosenMode(), 1);
    QCOMPARE(f.events()->value(), 300);
    QCOMPARE(f.days()->value(), 3);
    QCOMPARE(f.from()->date(), before.fromDate);
    QCOMPARE(f.to()->date(), before.toDate);
    QVERIFY(sameFilter(FilterDialog::currentFilter(), before));
    QVERIFY(sameFilter(TDBConnection::logFilter(), before));

    dialog.reset();
    QSettings settings;
    QCOMPARE(settings.value(key(FilterDialog::maxEventsKey)).toInt(), 300);
    QCOMPARE(settings.value(key(FilterDialog::modeKey)).toInt(), 1);
    QCOMPARE(settings.value(key(FilterDialog::lastDaysKey)).toInt(), 3);
}

void TestFilterDialog::typedCounts_data()
{
    QTest::addColumn<bool>("days");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("taken");
    QTest::newRow("events below the minimum") << false << "3" << 10;
    QTest::newRow("events: zero") << false << "0" << 10;
    QTest::newRow("events within the range") << false << "35" << 35;
    QTest::newRow("events above the maximum: the last digit refused") << false << "10005" << 1000;
    QTest::newRow("days: zero") << true << "0" << 1;
    QTest::newRow("days above the maximum: the last digit refused") << true << "3556" << 355;
}

// A count typed out of range and confirmed with OK is taken as the nearest
// allowed one, shown so, and never replaced by an unrelated value.
void TestFilterDialog::typedCounts()
{
    QFETCH(bool, days);
    QFETCH(QString, typed);
    QFETCH(int, taken);
    auto dialog = std::make_unique<FilterDialog>();
    Form f(dialog.get());
    dialog->applyFilter();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    if (days)
        f.lastDays()->click();
    QSpinBox* box = days ? f.days() : f.events();
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, typed);
    f.button(QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(box->value(), taken);
    QCOMPARE(box->text(), QString::number(taken));
    const EventLogFilter filter = FilterDialog::currentFilter();
    QCOMPARE(int(days ? filter.lastDays : filter.maxEvents), taken);
}

// The operator's date changes keep the range in order: a to-date before the
// from-date pulls the from-date along, and the other way round.
void TestFilterDialog::dateSlots_data()
{
    QTest::addColumn<bool>("changeTo"); // which edit the operator changes
    QTest::addColumn<QDate>("chosen");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    const QDate d5(2024, 3, 5), d10(2024, 3, 10), d20(2024, 3, 20);
    QTest::newRow("to-date before the from-date moves the from-date")
        << true << QDate(2024, 3, 2) << QDate(2024, 3, 2) << QDate(2024, 3, 2);
    QTest::newRow("from-date after the to-date moves the to-date") << false << d20 << d20 << d20;
    QTest::newRow("to-date inside the range changes nothing else") << true << d10 << d5 << d10;
    QTest::newRow("from-date inside the range changes nothing else")
        << false << QDate(2024, 3, 8) << QDate(2024, 3, 8) << QDate(2024, 3, 12);
}

void TestFilterDialog::dateSlots()
{
    QFETCH(bool, changeTo);
    QFETCH(QDate, chosen);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    FilterDialog dialog;
    Form f(&dialog);
    f.byDate()->click();
    f.from()->setDate(QDate(2024, 3, 5));
    f.to()->setDate(QDate(2024, 3, 12));
    (changeTo ? f.to() : f.from())->setDate(chosen);
    QCOMPARE(f.from()->date(), from);
    QCOMPARE(f.to()->date(), to);
}

void TestFilterDialog::typedDates_data()
{
    QTest::addColumn<bool>("intoTo");   // typed into the to-date, else the from-date
    QTest::addColumn<int>("field");     // QDateTimeEdit::Section
    QTest::addColumn<QString>("keys");  // typed into that field
    QTest::addColumn<QString>("typed"); // the field's text while it has the focus
    QTest::addColumn<QDate>("from");    // both dates once the focus left
    QTest::addColumn<QDate>("to");
    // From 15.12.2026 to 16.12.2026.
    QTest::newRow("to-date month 11: the from-date follows once left")
        << true << int(QDateTimeEdit::MonthSection) << QStringLiteral("11")
        << QStringLiteral("16.11.2026") << QDate(2026, 11, 16) << QDate(2026, 11, 16);
    QTest::newRow("to-date day 09 of the same month")
        << true << int(QDateTimeEdit::DaySection) << QStringLiteral("09")
        << QStringLiteral("09.12.2026") << QDate(2026, 12, 9) << QDate(2026, 12, 9);
    QTest::newRow("from-date month 11: the to-date stays")
        << false << int(QDateTimeEdit::MonthSection) << QStringLiteral("11")
        << QStringLiteral("15.11.2026") << QDate(2026, 11, 15) << QDate(2026, 12, 16);
    QTest::newRow("from-date year 2027: the to-date follows once left")
        << false << int(QDateTimeEdit::YearSection) << QStringLiteral("2027")
        << QStringLiteral("15.12.2027") << QDate(2027, 12, 15) << QDate(2027, 12, 15);
}

// A date typed into a field is taken as typed, field by field, in the form
// dd.MM.yyyy; the other date is kept in order only once the operator leaves
// the field, never from a date half typed (month "1" on the way to "11").
void TestFilterDialog::typedDates()
{
    QFETCH(bool, intoTo);
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QString, typed);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    FilterDialog dialog;
    Form f(&dialog);
    f.byDate()->click();
    f.from()->setDate(QDate(2026, 12, 15));
    f.to()->setDate(QDate(2026, 12, 16));
    QCOMPARE(f.from()->text(), QStringLiteral("15.12.2026"));
    QCOMPARE(f.to()->text(), QStringLiteral("16.12.2026"));
    QDateEdit* edit = intoTo ? f.to() : f.from();
    QDateEdit* other = intoTo ? f.from() : f.to();
    const QDate otherBefore = other->date();
    QVERIFY(windowtest::typeIntoDateField(edit, QDateTimeEdit::Section(field), keys));
    QCOMPARE(edit->text(), typed);
    QCOMPARE(other->date(), otherBefore);
    f.events()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!edit->hasFocus());
    QCOMPARE(f.from()->date(), from);
    QCOMPARE(f.to()->date(), to);
}

// English and Russian: the form follows a language change and every text
// fits; the dialog is saved as a PNG under screenshots/ beside the test for a
// person to look at.
void TestFilterDialog::languages_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("daysCaption");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Filter configuration")
                        << QStringLiteral("Number of days:");
    QTest::newRow("ru") << QStringLiteral("ru") << QString::fromUtf8("Настройка фильтра")
                        << QString::fromUtf8("Количество дней:");
}

void TestFilterDialog::languages()
{
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, daysCaption);
    FilterDialog dialog;
    Form f(&dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("#CONFIG_FILTER#"));
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/resources/languages/ocm_") + locale));
    QApplication::installTranslator(&translator);
    struct Uninstall
    {
        QTranslator* t;
        ~Uninstall() { QApplication::removeTranslator(t); }
    } uninstall{&translator};
    QCoreApplication::sendPostedEvents(&dialog, QEvent::LanguageChange);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(f.lastDays()->text(), daysCaption);

    f.byDate()->click();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(dialog.grab().save(QStringLiteral("%1/filterdialog_%2.png").arg(dir, locale)));

    // The form's size, grown only as far as the texts and widgets need.
    QCOMPARE(dialog.size(), dialog.minimumSizeHint().expandedTo(QSize(481, 198)));
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w))
            text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else
            continue;
        QVERIFY2(!text.startsWith(QLatin1Char('#')), qPrintable(text));
        QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(text));
    }
    dialog.reject();
}

QTEST_MAIN(TestFilterDialog)
#include "test_filterdialog.moc"
