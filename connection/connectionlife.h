#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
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

    // The station's documents waiting on the parse gate, with their count.
    // Only those of the TCP connection of the highest number are kept: once
    // the station is connected anew (or its input is refused, or the
    // connection destroyed), the documents of the earlier one would be
    // dropped unread, so they are freed at once, and stop counting against
    // the bound of the connection that replaced it. The gate's commands hold
    // only a ticket for their document and take it out when they run.
    class QueuedInput
    {
    public:
        struct Waiting
        {
            int documents = 0;
            qint64 bytes = 0;
        };

        // Keeps a document of that connection; its ticket, or 0 when the
        // connection has been replaced already (the document is dropped).
        // It counts from now until release().
        quint64 add(quint64 ofLink, QString text, QString stamp)
        {
            std::deque<Document> dropped;
            std::lock_guard<std::mutex> guard(mutex);
            if (ofLink > link)
                retireLocked(ofLink, dropped);
            if (ofLink != link)
                return 0;
            ++waiting.documents;
            waiting.bytes += bytesOf(text);
            documents.push_back(Document{++lastTicket, std::move(text), std::move(stamp)});
            return lastTicket;
        }
        // Takes the document of a ticket out for handling; false when it was
        // freed with its connection. It still counts until release().
        bool take(quint64 ofLink, quint64 ticket, QString* text, QString* stamp)
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (ofLink != link)
                return false;
            // The gate runs the commands in the order they were made: this
            // is the first document.
            const auto at = find(ticket);
            if (at == documents.end())
                return false;
            *text = std::move(at->text);
            *stamp = std::move(at->stamp);
            documents.erase(at);
            return true;
        }
        // The command of a ticket ends, run or not: its document no longer
        // counts, and is freed when it was never taken.
        void release(quint64 ofLink, quint64 ticket, qint64 bytes)
        {
            QString unrun;
            std::lock_guard<std::mutex> guard(mutex);
            if (ofLink != link)
                return;
            --waiting.documents;
            waiting.bytes -= bytes;
            const auto at = find(ticket);
            if (at != documents.end()) {
                unrun = std::move(at->text);
                documents.erase(at);
            }
        }
        // The station is now at connection newLink: everything of the
        // earlier ones is freed.
        void retire(quint64 newLink)
        {
            std::deque<Document> dropped;
            std::lock_guard<std::mutex> guard(mutex);
            if (newLink > link)
                retireLocked(newLink, dropped);
        }
        // What of that connection is still waiting or being handled.
        Waiting of(quint64 ofLink) const
        {
            std::lock_guard<std::mutex> guard(mutex);
            return ofLink == link ? waiting : Waiting{};
        }

        static qint64 bytesOf(const QString& text)
        {
            return qint64(text.size()) * qint64(sizeof(QChar));
        }

    private:
        struct Document
        {
            quint64 ticket;
            QString text;
            QString stamp;
        };
        // Moves the documents out into `dropped`, which the callers declare
        // before their guard, so that they are freed after the lock is given
        // up.
        void retireLocked(quint64 newLink, std::deque<Document>& dropped)
        {
            link = newLink;
            waiting = Waiting{};
            dropped.swap(documents);
        }
        // The document of a ticket, or the end when it is no longer kept.
        std::deque<Document>::iterator find(quint64 ticket)
        {
            const auto at =
                std::lower_bound(documents.begin(), documents.end(), ticket,
                                 [](const Document& d, quint64 t) { return d.ticket < t; });
            return at != documents.end() && at->ticket == ticket ? at : documents.end();
        }

        mutable std::mutex mutex;
        quint64 link = 0;
        quint64 lastTicket = 0;
        std::deque<Document> documents; // in ticket order
        Waiting waiting;
    };
    QueuedInput queued;
};
