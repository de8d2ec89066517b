#pragma once

// What the window tests reach inside ListWindow (a friend of the window).

#include "gui/listwindow.h"
#include "ui_listwindow.h"

#include "database/reportbuilder.h"
#include "gui/stationrowhold.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProgressDialog>
#include <QStandardItemModel>
#include <QTimer>

struct ListWindowTestAccess
{
    static Ui_ListWindow* ui(ListWindow& w) { return w.ui; }
    static std::vector<TConnection*>& connections(ListWindow& w) { return w.connections; }
    static std::vector<StationPendingBuffer*>& pendingBuffers(ListWindow& w)
    {
        return w.pendingBuffers;
    }
    static std::mutex& stationListMutex(ListWindow& w) { return w.stationListMutex; }
    static TDBConnection* db(ListWindow& w) { return w.db; }
    static QProcess* cleanerProcess(ListWindow& w) { return w.cleanerProcess; }
    static QSettings& settings(ListWindow& w) { return w.settings; }
    static QTimer* statsTimer(ListWindow& w) { return w.statsTimer; }
    static void keepStatisticsFitted(ListWindow& w) { w.keepStatisticsFitted(); }
    static QTimer& closeTimer(ListWindow& w) { return w.closeTimer; }
    static QTranslator& appTranslator(ListWindow& w) { return w.appTranslator; }
    static QTranslator& qtTranslator(ListWindow& w) { return w.qtTranslator; }
    static QActionGroup* languageGroup(ListWindow& w) { return w.languageGroup; }
    static QActionGroup* columnGroup(ListWindow& w) { return w.columnGroup; }
    static QAction* confirmEventAction(ListWindow& w) { return w.confirmEventAction; }
    static int contextMenuRow(ListWindow& w) { return w.contextMenuRow; }
    static bool closeAllowed(ListWindow& w) { return w.closeAllowed; }
    static QStandardItemModel* stationModel(ListWindow& w) { return w.stationModel(); }
    static QStandardItemModel* eventModel(ListWindow& w) { return w.eventModel(); }
    static QStandardItemModel* reportModel(ListWindow& w) { return w.reportModel(); }
    static std::vector<sReportRecord>& reportRecords(ListWindow& w) { return w.reportRecords; }
    static const std::vector<ReportColumn>& reportColumns(ListWindow& w) { return w.reportColumns; }
    // A report is being built (not one that was cancelled and still ends).
    static bool reportBuilding(ListWindow& w) { return !w.reportBuilder.isNull(); }
    static QProgressDialog* reportProgress(ListWindow& w) { return w.reportProgress; }
    // No report thread of the window runs any more, a cancelled one included.
    static bool reportThreadsGone(ListWindow& w)
    {
        return w.findChildren<ReportBuilder*>().isEmpty();
    }
    // Runs the event loop until the report being built has ended (taken
    // over, failed or cancelled); false when it still runs after ms.
    static bool waitForReport(ListWindow& w, int ms = 120000)
    {
        QDeadlineTimer deadline(ms);
        // Wakes the wait for events now and then, to look at the deadline;
        // the loop itself sleeps until an event comes, as the window's does.
        QTimer wake;
        wake.start(20);
        while (reportBuilding(w) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return !reportBuilding(w);
    }
    // Clicks Create report and waits for the report's end.
    static bool createReport(ListWindow& w)
    {
        w.ui->createReportButton->click();
        return waitForReport(w);
    }
    // What a successful read of the oldest stored event gives the report's
    // date edits.
    static void applyOldestEventDate(ListWindow& w, const QDateTime& oldest)
    {
        w.applyOldestEventDate(oldest);
    }
    static bool writeReportWorkbook(ListWindow& w, const QString& fileName)
    {
        return w.writeReportWorkbook(fileName);
    }
    // What the parse thread does with a station's pushed answer, after it
    // looked the station's buffer up under the id `id`.
    static void stationResponse(ListWindow& w, StationPendingBuffer* buffer, int id,
                                fnresponse code, const sResponse& response)
    {
        w.stationResponse(buffer, id, code, response);
    }
    // One tick of the window's 250 ms timer (the station row order), at once.
    static void rowOrderTick(ListWindow& w) { w.timerEvent(nullptr); }
    static StationRowHold* rowHold(ListWindow& w) { return w.rowHold; }
    // An error of `source` (a station's connection, as hookConnection hands
    // it over) for an error box.
    static void queueErrorBox(ListWindow& w, QObject* source, const QString& text)
    {
        w.queueErrorBox(source, text);
    }
    static size_t maxWaitingErrorBoxes() { return ListWindow::MaxWaitingErrorBoxes; }
    // Whether an error box is open, waits, or is about to open.
    static bool errorBoxesPending(ListWindow& w)
    {
        return w.errorBox || w.errorBoxScheduled || !w.waitingErrorBoxes.empty();
    }
};
