#pragma once

#include "database/sreportrecord.h"
#include "database/tdbconnection.h"

#include <QDateTime>
#include <QObject>

#include <atomic>
#include <thread>
#include <vector>

// Builds the availability report in a thread of its own, in parts of a few
// stations (TDBConnection::loadReportPart): each part reads one consistent
// state of the log and holds the statement lock only while it lasts, so
// that the window and the event writes go on between parts. progress() and
// finished() reach receivers of the builder's own thread through its event
// loop.
class ReportBuilder : public QObject
{
    Q_OBJECT

public:
    ReportBuilder(TDBConnection* db, std::vector<ReportStation> stations, const QDateTime& from,
                  const QDateTime& to, QObject* parent = nullptr);
    // Cancels and waits for the station under way to end.
    ~ReportBuilder() override;

    static constexpr int defaultPartMs = 25;
    // Before start(): another bound of a part (0: one station per part).
    void setPartMs(int ms) { partMs = ms; }
    void start();
    // No further station is replayed; finished(false) follows once the one
    // under way has ended.
    void cancel() { cancelled = true; }
    bool isCancelled() const { return cancelled.load(); }
    int stationCount() const { return int(stations.size()); }

    // After finished(true): one record per station, in list order.
    std::vector<sReportRecord> takeRecords() { return std::move(records); }

signals:
    void progress(int done, int total);
    // computed: every station's record was built (false: failed, told by
    // the database's error(), or cancelled).
    void finished(bool computed);

private:
    void run();

    // How long one part holds the statement lock, at most (and one
    // station's replay): short against the window's own wait for the lock
    // (TDBConnection::guiWaitMs), long against a part's own statements.
    int partMs = defaultPartMs;

    TDBConnection* db;
    const std::vector<ReportStation> stations;
    const QDateTime from;
    const QDateTime to;
    std::vector<sReportRecord> records;
    std::atomic<bool> cancelled{false};
    std::thread worker;
};
