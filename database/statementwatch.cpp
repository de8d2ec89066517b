#include "database/statementwatch.h"

#include "database/logging.h"
#include "database/steadyclock.h"
#include "util/socketwatch.h"

std::atomic<StatementWatch*> StatementWatch::watched{nullptr};

StatementWatch::~StatementWatch()
{
    stopWatchdog();
}

void StatementWatch::startWatchdog()
{
    watchdog = std::thread([this] { watchdogLoop(); });
}

void StatementWatch::stopWatchdog()
{
    if (!watchdog.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(watchdogMutex);
        watchdogStop = true;
    }
    watchdogWake.notify_all();
    watchdog.join();
}

void StatementWatch::begin(int stall, qint64 deadline)
{
    deadlineMs = deadline;
    stallMs = stall;
    allowanceMs = 0;
    statementSince = steadyClockMs();
    watched = this;
}

void StatementWatch::end()
{
    deadlineMs = 0;
    watched = nullptr;
    statementSince = 0;
}

void StatementWatch::statementStarts(int boundValues)
{
    if (StatementWatch* w = watched.load()) {
        w->allowanceMs = boundValues;
        w->statementSince = steadyClockMs();
    }
}

void StatementWatch::setSocket(int fd, quint64 inode)
{
    socketInode = inode;
    socketFd = fd;
}

bool StatementWatch::closeTimeOver() const
{
    const qint64 until = closeDeadline.load();
    return until != 0 && steadyClockMs() >= until;
}

void StatementWatch::watchdogLoop()
{
    std::unique_lock<std::mutex> lock(watchdogMutex);
    while (!watchdogStop) {
        watchdogWake.wait_for(lock, std::chrono::milliseconds(100));
        const qint64 since = statementSince.load();
        const qint64 until = deadlineMs.load();
        // An operator's action has its answer at its deadline, whatever it
        // waits for; so has the close.
        const bool late = (until != 0 && steadyClockMs() >= until) || closeTimeOver();
        if (watchdogStop || since == 0 || watchdogBroke.load() ||
            (!late && steadyClockMs() - since < stallMs.load() + allowanceMs.load()))
            continue;
        // The statement waits on a server that does not answer: a stopped
        // server process, a lost network. Shutting the socket down ends the
        // wait with an error; the connection is then closed and opened again.
        const socketwatch::SocketRef socket{socketFd.load(), socketInode.load()};
        if (socketwatch::shutDown(socket)) {
            watchdogBroke = true;
            qCWarning(lcDatabase,
                      "the database did not answer a statement for %lld ms; its "
                      "connection is given up",
                      steadyClockMs() - since);
        }
    }
}
