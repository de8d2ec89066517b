#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class QThread;

// Shared between a TConnection and every ProcessSocketData command that names
// it, so that a command never reaches a destroyed connection.
//
// A command holds `mutex` while it works on the connection and looks at
// `alive` first. The connection's destructor takes the mutex and clears
// `alive`, so it waits for a running command. A command that waits for the
// GUI thread (the echo, the login result) releases the mutex while waiting on
// `handedOver`; the destructor then wakes it, and the command, seeing `alive`
// cleared, leaves the connection alone.
struct ConnectionLife
{
    std::mutex mutex;
    std::condition_variable handedOver;
    bool alive = true;
    quint64 posted = 0; // hand-overs posted to the GUI thread
    quint64 done = 0;   // hand-overs the GUI thread has run
    // The running command's hold on `mutex`, and its thread.
    std::unique_lock<std::mutex>* activeLock = nullptr;
    QThread* activeThread = nullptr;
};
