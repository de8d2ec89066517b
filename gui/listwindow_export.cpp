// The report's export into an Excel 97-2003 workbook (.xls).

#include "gui/listwindow.h"

#include "gui/qmessageboxex.h"
#include "gui/settingskeys.h"
#include "ui_listwindow.h"
#include "xls/xlsworkbook.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

// The font of the table rows, named in the workbook; the column widths are
// measured in it (or in what the system offers in its place).
const QString sheetFontName = QStringLiteral("Verdana");
constexpr int sheetFontPoints = 10;
// Rows of the sheet.
constexpr int titleRow = 0;
constexpr int countRow = 1;
constexpr int headerRow = 2;
constexpr int totalRow = 3;
constexpr int firstStationRow = 4;

// Copies the finished workbook to the chosen name. The chosen file is
// replaced only once the copy is complete, so that a failure leaves an
// earlier file of that name as it was. On failure `reason` is the system's
// text for what went wrong.
bool copyOver(const QString& source, const QString& target, QString& reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        reason = in.errorString();
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        reason = out.errorString();
        return false;
    }
    const QByteArray data = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        reason = in.errorString();
        out.cancelWriting();
        return false;
    }
    if (out.write(data) != data.size() || !out.commit()) {
        reason = out.errorString();
        out.cancelWriting();
        return false;
    }
    return true;
}

// Columns of Qt's file model: size and date modified.
constexpr int sizeColumn = 1;
constexpr int modifiedColumn = 3;
const QString fileDateFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// The file dialog's sizes and dates in the console's language and its one
// form of dates: Qt's own file model writes them in the system's locale
// ("16 Dec 2026 10:42:04", "10.36 KiB" in a Russian window).
class ExportFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role == Qt::DisplayRole && files &&
            (index.column() == sizeColumn || index.column() == modifiedColumn)) {
            const QModelIndex source = mapToSource(index);
            if (index.column() == modifiedColumn)
                return files->lastModified(source).toString(fileDateFormat);
            if (!files->isDir(source))
                return QLocale().formattedDataSize(files->size(source), 1,
                                                   QLocale::DataSizeTraditionalFormat);
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Qt's file dialog as the console shows it: its sizes and dates as above, a
// side bar wide enough for the names of its places ("Компьютер"), and room
// for every column of the files, as far as the screen allows.
void fitFileDialog(QFileDialog& dialog)
{
    // All of it only reaches Qt's own dialog, not a platform's.
    dialog.setProxyModel(new ExportFileColumns(&dialog));
    auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!sidebar || !files)
        return;
    dialog.ensurePolished();
    sidebar->setMinimumWidth(sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() +
                             sidebar->verticalScrollBar()->sizeHint().width());
    // Headers whole ("Дата изменения" is wider than Qt's default), and the
    // dates under them.
    QHeaderView* header = files->header();
    const int dateWidth =
        files->fontMetrics().horizontalAdvance(
            QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)).toString(fileDateFormat)) +
        16;
    for (int c = sizeColumn; c < header->count(); ++c) {
        const int needs = qMax(header->sectionSizeHint(c), c == modifiedColumn ? dateWidth : 0);
        if (header->sectionSize(c) < needs)
            header->resizeSection(c, needs);
    }
    // The splitter's handle, the frames and the dialog's margins.
    constexpr int besides = 60;
    const int wanted = sidebar->minimumWidth() + header->length() +
                       files->verticalScrollBar()->sizeHint().width() + besides;
    const QScreen* screen = dialog.screen();
    const int room = screen ? screen->availableGeometry().width() * 9 / 10 : wanted;
    dialog.resize(qMax(dialog.width(), qMin(wanted, room)), dialog.height());
}

} // namespace

void ListWindow::on_exportReportButton_clicked()
{
    // The process-wide 8-bit codec stays as it is: the texts reach the
    // workbook as UTF-16, and the file names are the platform's own.
    const QString fileName = askExportFileName();
    if (fileName.isEmpty())
        return;

    // File names and the system's reasons are shown as they are: every box
    // takes its text as plain text.
    QString reason;
    if (writeReportWorkbook(fileName, &reason)) {
        settings.setValue(SettingsKeys::exportFolder(), QFileInfo(fileName).absolutePath());
        QMessageBoxEx::information(this, tr("#EXPORT_REPORT#"),
                                   tr("#EXPORT_REPORT_SUCCESSFUL_%1#").arg(fileName));
    } else {
        QMessageBoxEx::warning(this, tr("#ERROR#"),
                               tr("#ERROR_EXPORT_REPORT_FAILED_%1_%2#").arg(fileName, reason));
    }
}

QString ListWindow::askExportFileName()
{
    QFileDialog question(nullptr, tr("#REPORT_SAVE_FILE#"), QString(),
                         tr("#REPORT_FILE_TYPE_%1#").arg(QStringLiteral("*.xls")));
    question.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog appends the suffix to a name without one before it asks
    // whether to replace an existing file, so that it asks about the file
    // that is written.
    question.setDefaultSuffix(QStringLiteral("xls"));
    question.restoreState(settings.value(SettingsKeys::exportDialogState()).toByteArray());
    fitFileDialog(question);
    // The folder of the last export, or the home folder; never the folder
    // that the console happened to be started from.
    const QString lastFolder = settings.value(SettingsKeys::exportFolder()).toString();
    question.setDirectory(
        !lastFolder.isEmpty() && QFileInfo(lastFolder).isDir() ? lastFolder : QDir::homePath());

    // A close of the window (a request to end included) rejects the open
    // dialog or box and ends the question: the dialog is not shown again.
    QString fileName;
    while (!isClosing() && question.exec() == QDialog::Accepted &&
           !question.selectedFiles().isEmpty()) {
        const QString chosen = question.selectedFiles().constFirst();
        // Compared case-sensitively: "june.XLS" becomes "june.XLS.xls".
        fileName = chosen.endsWith(QLatin1String(".xls")) ? chosen : chosen + QLatin1String(".xls");
        // The dialog asked about the name it returned; a name that gets its
        // suffix only here (one with another suffix) is asked about here.
        if (fileName == chosen || !QFileInfo::exists(fileName))
            break;
        const QString replace = tr("#REPORT_FILE_EXISTS_%1#").arg(QFileInfo(fileName).fileName());
        const bool replaced = QMessageBoxEx::question(this, tr("#REPORT_SAVE_FILE#"), replace,
                                                      QMessageBox::Yes | QMessageBox::No,
                                                      QMessageBox::No) == QMessageBox::Yes;
        if (replaced && !isClosing())
            break;
        // Back to the dialog for another name, unless the window closes.
        fileName.clear();
    }
    settings.setValue(SettingsKeys::exportDialogState(), question.saveState());
    return fileName;
}

bool ListWindow::writeReportWorkbook(const QString& fileName, QString* reason)
{
    const auto fail = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };

    // A sheet has a fixed number of rows; the station lines must all fit,
    // or the workbook would lack some of them.
    const bool eachStation = ui->eachCompCheckBox->isChecked();
    const qint64 rows = eachStation ? firstStationRow + qint64(reportRecords.size()) : totalRow + 1;
    if (rows > XlsWorksheet::MaxRows)
        return fail(tr("#EXPORT_TOO_MANY_ROWS_%1_%2#").arg(rows).arg(XlsWorksheet::MaxRows));

    XlsWorkbook book;
    const QString sheetName = tr("#REPORT#");
    XlsWorksheet* sheet = book.addWorksheet(sheetName);
    if (!sheet)
        return fail(tr("#EXPORT_SHEET_NAME_%1#").arg(sheetName));

    QFont headerFont(sheetFontName, sheetFontPoints);
    headerFont.setBold(true);
    const QFontMetrics metrics(headerFont);

    // The device column and every column whose box is checked, side by
    // side without gaps.
    int c = -1;
    for (const ReportColumn& column : reportColumns) {
        if (column.checkBox && !column.checkBox->isChecked())
            continue;
        ++c;
        const QString header = tr(column.headerKey);
        sheet->setColumnWidth(c, metrics.horizontalAdvance(header) * 35);
        sheet->setText(headerRow, c, header);
    }

    sheet->merge(titleRow, 0, titleRow, c);
    sheet->merge(countRow, 0, countRow, c);
    sheet->setText(titleRow, 0, reportTitle());
    sheet->setText(countRow, 0, tr("#REPORT_NUM_COMPS_%1#").arg(reportRecords.size()));
    sheet->range(titleRow, 0, titleRow, c).setFontHeight(300);
    sheet->range(countRow, 0, countRow, c).setFontHeight(220);
    sheet->setRowHeight(titleRow, 20);
    sheet->setRowHeight(countRow, 20);

    sReportRecord total;
    total.name = tr("#REPORT_TOTAL#");
    int lastRow = totalRow;
    for (size_t i = 0; i < reportRecords.size(); ++i) {
        total.add(reportRecords[i]);
        if (eachStation) {
            lastRow = firstStationRow + int(i);
            writeReportSheetRow(lastRow, sheet, reportRecords[i]);
        }
    }
    writeReportSheetRow(totalRow, sheet, total);

    sheet->range(headerRow, 0, headerRow, c).setBold(true);
    sheet->range(headerRow, 0, lastRow, c)
        .setBorder(XlsSide::Bottom)
        .setBorder(XlsSide::Top)
        .setBorder(XlsSide::Left)
        .setFontHeight(sheetFontPoints * 20)
        .setFontName(sheetFontName);

    // Written completely into a folder of this export's own first; the
    // chosen file is touched only after that succeeded.
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QDir::tempPath() + QStringLiteral(": ") + folder.errorString());
    const QString temporary = folder.filePath(QStringLiteral("1.xls"));
    QString error;
    if (!book.write(temporary, &error) || !copyOver(temporary, fileName, error))
        return fail(error);
    return true;
}

void ListWindow::writeReportSheetRow(int row, XlsWorksheet* sheet, const sReportRecord& record)
{
    int c = 0;
    for (size_t column = 0; column < reportColumns.size(); ++column) {
        const ReportColumn& rc = reportColumns[column];
        if (rc.checkBox && !rc.checkBox->isChecked())
            continue;
        switch (column) {
        case 0:
            sheet->setText(row, c, record.name);
            break;
        case 1: {
            const sDuration undisturbed = sDuration::difference(record.work, record.emergency);
            sheet->setText(row, c, formatReportDuration(undisturbed.days, undisturbed.seconds));
            break;
        }
        case 2:
            sheet->setText(row, c,
                           formatReportDuration(record.emergency.days, record.emergency.seconds));
            break;
        case 3:
            sheet->setNumber(row, c, record.errors);
            break;
        case 4:
            sheet->setText(
                row, c,
                formatReportDuration(record.longestRepair.days, record.longestRepair.seconds));
            break;
        default: {
            const auto found = record.counts.find(rc.problemKey);
            sheet->setNumber(row, c, found == record.counts.end() ? 0 : found->second);
            break;
        }
        }
        ++c;
    }
}
