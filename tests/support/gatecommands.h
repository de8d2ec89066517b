#pragma once

// Commands that tests put on a command gate to hold it or to learn when it
// has run what was queued before them.

#include "connection/basecommand.h"
#include "connection/connectioncommandgate.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>

#include <atomic>

// Holds the gate's thread, and so every command queued behind it, until the
// test releases it; `started` tells that it runs.
class GateBlocker : public BaseCommand
{
public:
    GateBlocker(QSemaphore* started, QSemaphore* release)
        : started(started)
        , release(release)
    {
    }
    void execute() override
    {
        started->release();
        release->acquire();
    }

private:
    QSemaphore* started;
    QSemaphore* release;
};

// Tells when every command queued before it has run (and emitted its
// signals).
class GateMarker : public BaseCommand
{
public:
    explicit GateMarker(std::atomic<bool>* done)
        : done(done)
    {
    }
    void execute() override { done->store(true); }

private:
    std::atomic<bool>* done;
};

// Waits until the database gate has run everything queued so far and the
// signals of those loads have reached the window.
inline bool drainDatabaseGate()
{
    std::atomic<bool> done{false};
    databaseGate.enqueue(new GateMarker(&done));
    if (!QTest::qWaitFor([&] { return done.load(); }, 20000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}
