#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;

// Shared between a TConnection and every ProcessSocketData command that names
// it, so that a command never reaches a destroyed connection, and so that
// work queued for the station stays tied to the TCP connection it came from.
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
    std::atomic<QThread*> activeThread{nullptr};

    // The station's input now taken in: raised by every new TCP connection,
    // by a refusal of the input and by the connection's destruction. A
    // document, a send, a close or a login result that belongs to an earlier
    // value is dropped.
    std::atomic<quint64> link{0};
    quint64 activeLink = 0;               // the running command's document's
    std::atomic<quint64> handOverLink{0}; // the hand-over's now posted

    // What the station has waiting on the parse gate, counted by the
    // commands themselves from construction to destruction.
    std::atomic<int> queuedDocuments{0};
    std::atomic<qint64> queuedBytes{0};
};
