#include "gui/filterdialog.h"

#include "database/tdbconnection.h"
#include "ui_filterdialog.h"

#include <QEvent>

#include <climits>

namespace {

// The one record of the process; the dialog writes it, everyone else reads copies.
EventLogFilter processFilter;

QString key(const QString& name)
{
    return FilterDialog::settingsGroup + QLatin1Char('/') + name;
}

// A stored count for a spin box: values beyond int still clamp to the box's maximum.
int boxValue(quint32 value)
{
    return int(qMin<quint32>(value, quint32(INT_MAX)));
}

} // namespace

const QString FilterDialog::settingsGroup = QStringLiteral("40e86ba6-613c-4c92-a9fb-26a762016e41");
const QString FilterDialog::maxEventsKey = QStringLiteral("fa62a0b9-7e65-46d1-ae8b-e4c92eb0c43d");
const QString FilterDialog::lastDaysKey = QStringLiteral("50417f5c-b5f8-41f8-9f1f-56844c915f83");
const QString FilterDialog::fromDateKey = QStringLiteral("f52a355d-68e2-4b01-88e7-8a7e3ef71ce8");
const QString FilterDialog::toDateKey = QStringLiteral("8b39ba7a-5613-48dd-a085-dbfd531c1709");
const QString FilterDialog::modeKey = QStringLiteral("71177b08-7797-48e7-ab32-0319354c89ef");

FilterDialog::FilterDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , ui(new Ui::FilterDialog)
{
    ui->setupUi(this);

    const QDate today = QDate::currentDate();
    ui->logFromDate->setDate(today.addDays(-1));
    ui->logToDate->setDate(today);

    // The form turns the edits' keyboard tracking off: a typed date is told
    // once the operator leaves the field or presses Enter, so that a date
    // half typed (month "1" on the way to "11") never moves the other one.
    connect(ui->logFromDate, &QDateEdit::userDateChanged, this, &FilterDialog::fromDateChanged);
    connect(ui->logToDate, &QDateEdit::userDateChanged, this, &FilterDialog::toDateChanged);

    // Each value goes into the record as read; the widgets clamp it to their ranges.
    EventLogFilter& f = processFilter;
    f.maxEvents = settings.value(key(maxEventsKey), ui->eventsNumberSpinBox->value()).toUInt();
    f.lastDays = settings.value(key(lastDaysKey), ui->lastDaysSpinBox->value()).toUInt();
    f.fromDate = settings.value(key(fromDateKey), ui->logFromDate->date()).toDate();
    f.toDate = settings.value(key(toDateKey), ui->logToDate->date()).toDate();
    f.mode = settings.value(key(modeKey), 2).toInt();
    showFilter(f);
}

FilterDialog::~FilterDialog()
{
    const EventLogFilter& f = processFilter;
    settings.setValue(key(maxEventsKey), f.maxEvents);
    settings.setValue(key(lastDaysKey), f.lastDays);
    settings.setValue(key(fromDateKey), f.fromDate);
    settings.setValue(key(toDateKey), f.toDate);
    settings.setValue(key(modeKey), f.mode);
    delete ui;
}

void FilterDialog::applyFilter()
{
    // A count still being typed (OK by its shortcut keeps the focus there)
    // is taken as the box shows it once corrected to its range.
    ui->eventsNumberSpinBox->interpretText();
    ui->lastDaysSpinBox->interpretText();
    if (ui->logFromDate->date() > ui->logToDate->date())
        ui->logToDate->setDate(ui->logFromDate->date());

    EventLogFilter& f = processFilter;
    f.maxEvents = quint32(ui->eventsNumberSpinBox->value());
    f.lastDays = quint32(ui->lastDaysSpinBox->value());
    f.fromDate = ui->logFromDate->date();
    f.toDate = ui->logToDate->date();
    if (ui->lastDaysRadioBtn->isChecked())
        f.mode = 1;
    else if (ui->filterByDateRadioBtn->isChecked())
        f.mode = 0;
    else
        f.mode = 2;
    f.includesToday = f.reachesDay(QDate::currentDate());

    TDBConnection::setLogFilter(f);
}

EventLogFilter FilterDialog::currentFilter()
{
    return processFilter;
}

void FilterDialog::accept()
{
    applyFilter();
    QDialog::accept();
}

void FilterDialog::reject()
{
    showFilter(processFilter);
    QDialog::reject();
}

void FilterDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}

void FilterDialog::fromDateChanged(const QDate&)
{
    if (showingFilter)
        return;
    if (ui->logFromDate->date() > ui->logToDate->date())
        ui->logToDate->setDate(ui->logFromDate->date());
}

void FilterDialog::toDateChanged(const QDate&)
{
    if (showingFilter)
        return;
    if (ui->logFromDate->date() > ui->logToDate->date())
        ui->logFromDate->setDate(ui->logToDate->date());
}

void FilterDialog::showFilter(const EventLogFilter& filter)
{
    showingFilter = true;
    ui->eventsNumberSpinBox->setValue(boxValue(filter.maxEvents));
    ui->lastDaysSpinBox->setValue(boxValue(filter.lastDays));
    ui->logFromDate->setDate(filter.fromDate);
    ui->logToDate->setDate(filter.toDate);
    chooseMode(filter.mode);
    showingFilter = false;
}

void FilterDialog::chooseMode(int mode)
{
    switch (mode) {
    case 0:
        ui->filterByDateRadioBtn->setChecked(true);
        break;
    case 1:
        ui->lastDaysRadioBtn->setChecked(true);
        break;
    case 2:
        ui->noLimitsRadioBtn->setChecked(true);
        break;
    default:
        // Any other value leaves the choice as it is.
        break;
    }
}
