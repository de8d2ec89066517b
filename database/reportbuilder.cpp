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
    for (int i = 0; i < total && computed; ++i) {
        if (cancelled) {
            computed = false;
            break;
        }
        sReportRecord record;
        computed = db->loadReportStation(stations[size_t(i)], from, to, i == 0, record);
        if (!computed)
            break;
        built.push_back(std::move(record));
        emit progress(i + 1, total);
        // A moment without the statement lock, so that a thread waiting for
        // it (a station's write, the window) takes it before the next
        // station does.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (computed && !cancelled)
        records = std::move(built);
    emit finished(computed && !cancelled);
}
