// The window's loop while another program holds the local database under its
// write lock for a minute: twenty stations of the scriptable peer push a
// change four times a second each, and every few seconds one of them drops
// and comes back or raises and ends an alarm. The lag of the GUI thread's
// loop is sampled every 20 ms from the first write that the lock refuses;
// the counters give its 50th, 99th percentile and worst value in ms, and how
// many events were kept meanwhile.
#include "connection/tconnection.h"
#include "database/tdbconnection.h"
#include "tests/support/listwindowaccess.h"
#include "tests/support/stationpeer.h"
#include "tests/support/stationregistry.h"
#include "tests/support/testdatabase.h"
#include "tests/support/windowtest.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using A = ListWindowTestAccess;

void processFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void lockedDatabaseLoopLag(benchmark::State& state)
{
    const int lockMs = int(state.range(0)) * 1000;
    constexpr int Stations = 20;
    for (auto _ : state) {
        windowtest::PrivateHome home;
        TestDatabase db(TestDatabase::SQLite);
        if (!db.error().isEmpty()) {
            state.SkipWithError(qPrintable(db.error()));
            return;
        }
        std::vector<std::unique_ptr<StationPeer>> peers;
        QList<RegisteredStation> stations;
        for (int i = 0; i < Stations; ++i) {
            peers.push_back(std::make_unique<StationPeer>());
            peers.back()->listen();
            peers.back()->setPlausible(true);
            RegisteredStation s;
            s.name = QStringLiteral("B%1").arg(i);
            s.port = peers.back()->port();
            stations << s;
        }
        if (!registerStations(db.settings(), stations)) {
            state.SkipWithError("cannot register the stations");
            return;
        }
        windowtest::useDatabase(db.settings());
        auto window = std::make_unique<ListWindow>();
        if (!window->connectDatabase()) {
            state.SkipWithError("cannot open the database");
            return;
        }
        window->loadConfiguration();
        TDBConnection* conn = A::db(*window);
        if (!waitFor([&] { return peers.back()->connectionCount() > 0; }, 60000)) {
            state.SkipWithError("the stations did not connect");
            return;
        }
        for (auto& peer : peers) {
            peer->setPushAnswer(1, [](qint64 n) {
                PeerAnswer answer;
                PeerItem item;
                item.ocv = QStringLiteral("v%1").arg(n);
                answer.items << item;
                return answer;
            });
            peer->startPushing(250);
        }
        processFor(2000);

        QSqlDatabase locker =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        locker.setDatabaseName(db.settings().databaseName);
        locker.open();
        QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE"));
        peers[0]->closeClient();
        if (!waitFor([&] { return conn->guiThreadMustNotWait(); }, 60000)) {
            state.SkipWithError("no write was refused");
            return;
        }

        std::vector<qint64> lags;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer ticker;
        ticker.setInterval(20);
        QObject::connect(&ticker, &QTimer::timeout, [&] { lags.push_back(sinceTick.restart()); });
        ticker.start();
        QElapsedTimer locked;
        locked.start();
        int round = 0;
        while (!locked.hasExpired(lockMs)) {
            processFor(3000);
            StationPeer& peer = *peers[size_t(1 + round % (Stations - 1))];
            if (round % 2 == 0) {
                peer.closeClient();
            } else {
                peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("95"), 1));
                peer.pushAnswer(5, PeerAnswer::value(QStringLiteral("45"), 0));
            }
            ++round;
        }
        ticker.stop();
        const int kept = conn->keptEvents();
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
        locker.close();
        locker = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        waitFor([&] { return conn->keptEvents() == 0; }, 60000);

        std::sort(lags.begin(), lags.end());
        const auto at = [&](double q) {
            return lags.empty() ? 0.0 : double(lags[size_t(q * double(lags.size() - 1))]);
        };
        state.counters["lag_p50_ms"] = at(0.5);
        state.counters["lag_p99_ms"] = at(0.99);
        state.counters["lag_max_ms"] = lags.empty() ? 0.0 : double(lags.back());
        state.counters["kept_events"] = kept;
        for (auto& peer : peers)
            peer->shutdown();
        window.reset();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initWindowTestCase();
    TConnection::setTickIntervalForTests(200);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("lockedDatabaseLoopLag", lockedDatabaseLoopLag)
        ->ArgName("lockSeconds")
        ->Arg(60)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
