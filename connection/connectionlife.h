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

    // What the station has waiting on the parse gate from one TCP connection,
    // counted by the commands themselves from construction to destruction.
    // Only the connection of the highest number counts: the documents of an
    // earlier one are dropped unread, so they stop counting against the bound
    // of the connection that replaced it.
    class QueuedInput
    {
    public:
        void add(quint64 ofLink, qint64 bytes)
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (ofLink > link) {
                link = ofLink;
                documents = 0;
                total = 0;
            }
            if (ofLink == link) {
                ++documents;
                total += bytes;
            }
        }
        void remove(quint64 ofLink, qint64 bytes)
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (ofLink == link) {
                --documents;
                total -= bytes;
            }
        }
        struct Waiting
        {
            int documents = 0;
            qint64 bytes = 0;
        };
        // What of that connection is still waiting.
        Waiting of(quint64 ofLink) const
        {
            std::lock_guard<std::mutex> guard(mutex);
            return ofLink == link ? Waiting{documents, total} : Waiting{};
        }

    private:
        mutable std::mutex mutex;
        quint64 link = 0;
        int documents = 0;
        qint64 total = 0;
    };
    QueuedInput queued;
};
