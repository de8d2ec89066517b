// The report tab: the availability report for a chosen period, its column
// boxes and their saved states.

#include "gui/listwindow.h"

#include "database/reportbuilder.h"
#include "database/sduration.h"
#include "database/tdbconnection.h"
#include "gui/dateeditfloor.h"
#include "gui/qmessageboxex.h"
#include "gui/settingskeys.h"
#include "ui_listwindow.h"

#include <QDate>
#include <QDateTimeEdit>
#include <QProgressDialog>
#include <QStandardItemModel>

#include <optional>

namespace {

const QString reportDateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// A report that ends sooner shows no progress dialog.
constexpr int reportProgressDelayMs = 500;

QString reportProgressText(int done, int total)
{
    return ListWindow::tr("#REPORT_PROGRESS_%1_%2#").arg(done).arg(total);
}

} // namespace

void ListWindow::buildReportColumns()
{
    reportColumns = {
        {0, 130, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_DEVICE#"), nullptr},
        {0, 80, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_WORK_TIME#"), ui->sumWorkCheckBox},
        {0, 80, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_EMERGENCY_TIME#"),
         ui->sumEmergencyCheckBox},
        {0, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_ERROR_NUMBER#"), ui->sumErrorCheckBox},
        {0, 80, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_MAX_REPAIR_TIME#"), ui->maxRepairCheckBox},
        {ProblemNoConnection, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_NO_CONNECTION#"),
         ui->noConnectCheckBox},
        {47, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_OC_FAIL#"), ui->ocFailCheckBox},
        {ProblemCameraError, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CAM_ERROR#"),
         ui->camErrCheckBox},
        {16, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_ARCHIVE_ERROR#"), ui->archErrCheckBox},
        {6, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CPU_TEMP#"), ui->cpuTempCheckBox},
        {8, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CPU_COOLER#"), ui->cpuCoolerCheckBox},
        {10, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CASE_TEMP#"), ui->caseTempCheckBox},
        {12, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CASE_COOLER#"), ui->caseCoolerCheckBox},
        {4, 50, QT_TRANSLATE_NOOP("ListWindow", "#HDR_RP_CPU_LOAD#"), ui->cpuLoadCheckBox},
    };
    problemCheckBoxes.clear();
    for (size_t c = 5; c < reportColumns.size(); ++c)
        problemCheckBoxes.push_back(reportColumns[c].checkBox);

    for (const ReportColumn& column : reportColumns) {
        if (column.checkBox)
            connect(column.checkBox, &QCheckBox::toggled, this,
                    &ListWindow::reportColumnCheckBox_toggled);
    }
    for (QCheckBox* box : problemCheckBoxes)
        connect(box, &QCheckBox::clicked, this, &ListWindow::problemCheckBoxes_clicked);
}

QString ListWindow::reportTitle() const
{
    // The period kept with the records, not the date edits: those may have
    // been changed since the report was created.
    return tr("#REPORT_%1_%2#")
        .arg(reportFrom.toString(reportDateFormat), reportTo.toString(reportDateFormat));
}

void ListWindow::showReport()
{
    ui->reportLabel->setText(reportTitle());
    ui->reportCompsLabel->setText(tr("#REPORT_NUM_COMPS_%1#").arg(reportRecords.size()));

    QStandardItemModel* model = reportModel();
    model->removeRows(0, model->rowCount());

    sReportRecord total;
    total.name = tr("#REPORT_TOTAL#");
    const bool eachStation = ui->eachCompCheckBox->isChecked();
    for (size_t i = 0; i < reportRecords.size(); ++i) {
        total.add(reportRecords[i]);
        if (eachStation)
            setReportRow(int(i) + 1, reportRecords[i]);
    }
    setReportRow(0, total);
}

void ListWindow::setReportRow(int row, const sReportRecord& record)
{
    QStandardItemModel* model = reportModel();
    const auto cell = [model, row](int column, const QString& text) {
        ensureItem(model, row, column)->setText(text);
    };
    cell(0, record.name);
    const sDuration undisturbed = sDuration::difference(record.work, record.emergency);
    cell(1, formatReportDuration(undisturbed.days, undisturbed.seconds));
    cell(2, formatReportDuration(record.emergency.days, record.emergency.seconds));
    cell(3, QString::number(record.errors));
    cell(4, formatReportDuration(record.longestRepair.days, record.longestRepair.seconds));
    for (size_t c = 5; c < reportColumns.size(); ++c) {
        const auto found = record.counts.find(reportColumns[c].problemKey);
        cell(int(c), QString::number(found == record.counts.end() ? 0 : found->second));
    }
}

void ListWindow::restoreReportColumns()
{
    // The columns exist before their boxes hide any of them, also when no
    // language (which writes the headers) was applied.
    if (reportModel()->columnCount() < int(reportColumns.size()))
        reportModel()->setColumnCount(int(reportColumns.size()));

    // An array without indices: its keys lie directly in the group.
    settings.beginReadArray(SettingsKeys::reportColumnsGroup());
    for (size_t c = 1; c < reportColumns.size(); ++c)
        reportColumns[c].checkBox->setChecked(settings.value(QString::number(c), true).toBool());
    ui->eachCompCheckBox->setChecked(
        settings.value(SettingsKeys::reportEachStationKey(), true).toBool());
    settings.endArray();
    problemCheckBoxes_clicked();
}

void ListWindow::saveReportColumns()
{
    settings.beginWriteArray(SettingsKeys::reportColumnsGroup(), int(reportColumns.size()));
    for (size_t c = 1; c < reportColumns.size(); ++c)
        settings.setValue(QString::number(c), reportColumns[c].checkBox->isChecked());
    settings.setValue(SettingsKeys::reportEachStationKey(), ui->eachCompCheckBox->isChecked());
    settings.endArray();
}

void ListWindow::applyOldestEventDate(const std::optional<QDateTime>& oldest)
{
    if (!oldest)
        return;
    // A floor rather than a plain minimum: the operator may type any date.
    DateEditFloor::set(ui->fromDateTimeEdit, *oldest);
    DateEditFloor::set(ui->toDateTimeEdit, *oldest);
}

void ListWindow::on_createReportButton_clicked()
{
    // One report at a time; its progress dialog keeps the window's input.
    if (reportBuilder)
        return;
    QDateTimeEdit* fromEdit = ui->fromDateTimeEdit;
    QDateTimeEdit* toEdit = ui->toDateTimeEdit;
    const QDate today = QDate::currentDate();
    if (toEdit->date() > today) {
        QMessageBoxEx::warning(this, tr("#ERROR#"), tr("#WRONG_TO_DATE#"));
        toEdit->setDateTime(QDateTime::currentDateTime());
        return;
    }

    // One box for the database errors of the oldest date's read, ended
    // before a box of the dates' own.
    std::optional<ActionErrors> errors(std::in_place, this);
    // Unknown when the read was refused: the operator's dates stay as chosen.
    const std::optional<QDateTime> oldest = db->oldestEventDate();
    if (oldest && fromEdit->dateTime() < *oldest) {
        fromEdit->setDateTime(*oldest);
        if (fromEdit->date() > toEdit->date())
            toEdit->setDateTime(QDateTime::currentDateTime());
    } else {
        fromEdit->setTime(QTime(0, 0, 0));
    }

    if (fromEdit->date() > toEdit->date()) {
        errors.reset();
        QMessageBoxEx::warning(this, tr("#ERROR#"), tr("#FROM_DATE_SHOULD_BE_LESS_THEN_TO_DATE#"));
        if (oldest)
            fromEdit->setDateTime(*oldest);
        return;
    }

    toEdit->setTime(toEdit->date() == today ? QTime::currentTime() : QTime(23, 59, 59));
    // A read that succeeds moves the minimum, also after a clean-up whose
    // own read was refused.
    applyOldestEventDate(oldest);

    // Computed aside, in a thread of its own, and taken over only when
    // complete: a failure part way, or a cancel, leaves the report before
    // it, records and period, as it was. The stations as they are now: one
    // deleted meanwhile keeps its line. The report's errors come through the
    // event loop, each in a box of its own.
    buildingFrom = fromEdit->dateTime();
    buildingTo = toEdit->dateTime();
    std::vector<ReportStation> stations;
    stations.reserve(connections.size());
    for (const TConnection* station : connections)
        stations.push_back(ReportStation::of(station));
    auto* builder = new ReportBuilder(db, std::move(stations), buildingFrom, buildingTo, this);
    reportBuilder = builder;
    const int total = builder->stationCount();
    auto* dialog =
        new QProgressDialog(reportProgressText(0, total), tr("#REPORT_CANCEL#"), 0, total, this);
    dialog->setWindowTitle(tr("#REPORT_BUILDING#"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(reportProgressDelayMs);
    reportProgress = dialog;
    connect(dialog, &QProgressDialog::canceled, this, &ListWindow::cancelReport);
    connect(builder, &ReportBuilder::progress, this, [this, builder](int done, int all) {
        if (builder != reportBuilder || !reportProgress)
            return;
        reportProgress->setLabelText(reportProgressText(done, all));
        reportProgress->setValue(done);
    });
    connect(builder, &ReportBuilder::finished, this,
            [this, builder](bool computed) { reportBuilt(builder, computed); });
    connect(builder, &ReportBuilder::finished, builder, &QObject::deleteLater);
    builder->start();
}

void ListWindow::reportBuilt(ReportBuilder* builder, bool computed)
{
    if (builder != reportBuilder)
        return;
    endReportBuild();
    if (computed) {
        reportRecords = builder->takeRecords();
        reportFrom = buildingFrom;
        reportTo = buildingTo;
        showReport();
    }
    ui->clearReportButton->setEnabled(computed);
    ui->exportReportButton->setEnabled(computed);
}

void ListWindow::cancelReport()
{
    if (!reportBuilder)
        return;
    // The builder ends by itself once its station under way is done.
    reportBuilder->cancel();
    endReportBuild();
}

void ListWindow::endReportBuild()
{
    reportBuilder = nullptr;
    if (QProgressDialog* dialog = reportProgress.data()) {
        reportProgress = nullptr;
        dialog->hide();
        dialog->deleteLater();
    }
}

void ListWindow::on_clearReportButton_clicked()
{
    ui->reportLabel->setText(tr("#REPORT#"));
    ui->reportCompsLabel->clear();
    reportModel()->removeRows(0, reportModel()->rowCount());
    ui->clearReportButton->setEnabled(false);
    ui->exportReportButton->setEnabled(false);
    reportRecords.clear();
    reportFrom = QDateTime();
    reportTo = QDateTime();
    ui->createReportButton->setFocus();
}

void ListWindow::on_problemsCheckBox_clicked(bool checked)
{
    // A click never leaves the summary box partially checked.
    ui->problemsCheckBox->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    for (QCheckBox* box : problemCheckBoxes)
        box->setChecked(checked);
}

void ListWindow::reportColumnCheckBox_toggled(bool checked)
{
    const QObject* box = sender();
    for (size_t c = 0; c < reportColumns.size(); ++c) {
        if (reportColumns[c].checkBox && reportColumns[c].checkBox == box) {
            ui->reportTableView->setColumnHidden(int(c), !checked);
            return;
        }
    }
}

void ListWindow::problemCheckBoxes_clicked()
{
    int enabled = 0;
    int checked = 0;
    for (const QCheckBox* box : problemCheckBoxes) {
        if (!box->isEnabled())
            continue;
        ++enabled;
        if (box->isChecked())
            ++checked;
    }
    Qt::CheckState state = Qt::Unchecked;
    if (enabled > 0 && checked == enabled)
        state = Qt::Checked;
    else if (checked > 0)
        state = Qt::PartiallyChecked;
    ui->problemsCheckBox->setCheckState(state);
}

QString formatReportDuration(int days, int seconds)
{
    // Seconds below a whole minute are dropped.
    const int hours = seconds / 3600;
    const int minutes = (seconds / 60) % 60;
    if (days < 1)
        return ListWindow::tr("#FORMAT_TIME_HM_%1_%2#").arg(hours).arg(minutes);
    return ListWindow::tr("#FORMAT_TIME_DHM_%1_%2_%3#").arg(days).arg(hours).arg(minutes);
}
