#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The watch on the statement under way and the watchdog that gives up its
// connection: a statement that has had no answer for longer than its bound
// (a stopped server process, a lost network, whose connection TCP would give
// up only after many minutes) has the connection's socket shut down, so that
// the thread waiting on it goes on. The watch is begun after the statement
// lock is taken and ended before it is released.
class StatementWatch
{
public:
    StatementWatch() = default;
    ~StatementWatch();

    // The watchdog's thread; only a connection over the network can stop
    // answering for good.
    void startWatchdog();
    void stopWatchdog();

    // Under dbMutex: an operation's statements are watched from now, each
    // with the stall bound stallMs; deadline (steady ms, 0: none): the
    // operation is given up then, whatever it waits for.
    void begin(int stallMs, qint64 deadline);
    void setStallMs(int ms) { stallMs = ms; }
    void end();
    // A statement of the watched operation starts: its stall bound counts
    // from now, longer by a millisecond per bound value (a large write keeps
    // a working server busy for a while). Static for the statement helpers;
    // acts on the watch whose operation runs.
    static void statementStarts(int boundValues = 0);

    // When the current statement began (steady ms; 0: none under way).
    qint64 since() const { return statementSince.load(); }
    // Whether the watchdog gave the connection up since the last open.
    bool broke() const { return watchdogBroke.load(); }
    void clearBroke() { watchdogBroke = false; }

    // The socket of the open connection (none for SQLite, or when it could
    // not be told apart from others opened at the same moment).
    void setSocket(int fd, quint64 inode);

    // The close's time: a statement still under way at this deadline (steady
    // ms) is given up.
    void setCloseDeadline(qint64 until) { closeDeadline = until; }
    bool closeTimeOver() const;

private:
    void watchdogLoop();

    std::atomic<qint64> statementSince{0};
    std::atomic<int> stallMs{0};
    std::atomic<int> allowanceMs{0};   // of the current statement's size
    std::atomic<qint64> deadlineMs{0}; // steady ms; 0: none
    std::atomic<bool> watchdogBroke{false};
    std::atomic<qint64> closeDeadline{0}; // steady ms; 0: not closing
    static std::atomic<StatementWatch*> watched;
    std::atomic<int> socketFd{-1};
    std::atomic<quint64> socketInode{0};
    std::thread watchdog;
    std::mutex watchdogMutex;
    std::condition_variable watchdogWake;
    bool watchdogStop = false; // under watchdogMutex
};
