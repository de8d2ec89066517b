#include "database/reportbuilder.h"

#include <chrono>

ReportBuilder::ReportBuilder(TDBConnection* db, std::vector<ReportStation> stations,
                             const QDateTime& from, const QDateTime& to, QObject* parent)
    : QObject(parent)
    , db(db)
    , stations(std::move(stations))
    , from(from)
    , to(to)
{
}

ReportBuilder::~ReportBuilder()
{
    cancel();
    if (worker.joinable())
        worker.join();
}

void ReportBuilder::start()
{
    if (!worker.joinable())
        worker = std::thread([this] { run(); });
}

void ReportBuilder::run()
{
    std::vector<sReportRecord> built;
    built.reserve(stations.size());
    const int total = int(stations.size());
    bool computed = true;
    size_t next = 0;
    // At least one part, also without stations: a report is built only from
    // what the database gave, and one it refuses is told so.
    do {
        if (cancelled) {
            computed = false;
            break;
        }
        computed = db->loadReportPart(stations, next, from, to, partMs, cancelled, built);
        if (!computed)
            break;
        emit progress(int(next), total);
        // A moment without the statement lock, so that a thread waiting for
        // it (a station's write, the window) takes it before the next part
        // does.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (next < stations.size());
    if (computed && !cancelled)
        records = std::move(built);
    emit finished(computed && !cancelled);
}
