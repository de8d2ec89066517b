// The event writes that the database could not take when they happened: kept
// in order with their dates and snapshots (EventQueue), and written when it
// takes writes again, before any newer one.
#include "database/eventwriter.h"

#include "database/logging.h"
#include "database/tdbconnection.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>

EventWriter::EventWriter(TDBConnection& connection)
    : connection(connection)
    , submitWait(TDBConnection::submitWaitMs)
{
}

bool EventWriter::writtenFor(int station, qint64 deadline)
{
    return writes.waitWhileKeptFor(
        station, deadline, [&] { return connection.usable(); },
        [&] { connection.session->wakeChecker(); });
}

void EventWriter::writeAtClose()
{
    // While the server answers and the close's time lasts: a write that it
    // refuses for a while (a lock) is tried again.
    int left = keptEvents();
    while (connection.usable() && left > 0 && !connection.session->closeTimeOver()) {
        writeWhileTaken(true);
        const int now = keptEvents();
        if (now >= left && now > 0)
            QThread::msleep(50);
        left = now;
    }
    closedWritten = true;
}

void EventWriter::tellLeftAtClose()
{
    const EventQueue::Left left = writes.left();
    if (left.events == 0)
        return;
    const QByteArray from = left.first.toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray until = left.last.toString(Qt::ISODateWithMs).toLatin1();
    QByteArray text = QByteArray::number(left.events) +
                      " events were not written to the database at the close, dated from " + from +
                      " to " + until;
    if (left.unknown > 0)
        text += "; " + QByteArray::number(left.unknown) +
                " of them may have been stored, as their COMMIT had no answer";
    qCWarning(lcDatabase, "%s", text.constData());
    std::fprintf(stderr, "Quorvane: %s\n", text.constData());
    std::fflush(stderr);
}

EventWriter::Outcome EventWriter::submit(EventWrite&& w, std::vector<int>* ids)
{
    if (connection.isStopped())
        return Outcome::Lost;
    // A thread that handles the window or stations waits only for a database
    // that answers, and only a moment; the writer never waits for itself.
    const bool wait = connection.usable() && connection.dialect() &&
                      !connection.session->writesAreRefused() && !connection.databaseSilent() &&
                      !connection.session->onWriterThread();
    const auto result = std::make_shared<WriteResult>();
    w.result = result;
    const EventQueue::Admission admission = writes.admit(std::move(w), wait);
    if (!admission.kept)
        return Outcome::Lost;
    const bool waits = admission.nothingAhead;
    if (connection.usable())
        connection.session->wakeChecker();
    if (waits) {
        const auto until = std::chrono::steady_clock::now() + handOffSpin;
        while (!result->settled.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    const qint64 deadline = TDBConnection::steadyNowMs() + (waits ? submitWait : 0);
    switch (writes.awaitResult(*result, deadline, ids)) {
    case WriteResult::Written:
        return Outcome::Written;
    case WriteResult::Lost:
        return Outcome::Lost;
    case WriteResult::Pending:
    case WriteResult::Kept:
        break;
    }
    return Outcome::Kept;
}

void EventWriter::writeWhileTaken(bool atClose)
{
    bool wrote = false;
    for (;;) {
        if (!connection.usable() || !connection.dialect() ||
            (!atClose && connection.session->isClosing()) ||
            (atClose && connection.session->closeTimeOver()))
            return;
        EventQueue::Next next = writes.takeNext(wrote);
        switch (next.kind) {
        case EventQueue::Next::Dropped:
            connection.tellDropped(next.droppedCount);
            continue;
        case EventQueue::Next::Skipped:
            continue;
        case EventQueue::Next::None:
            if (next.viewsMayRead)
                emit connection.databaseBack();
            // A thread that hands in writes one after another hands in the
            // next in a moment.
            if (next.drained && wrote && !atClose) {
                const auto until = std::chrono::steady_clock::now() + handOffSpin;
                while (writes.sequence() == next.sequence &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                if (writes.sequence() != next.sequence)
                    continue;
            }
            return;
        case EventQueue::Next::Write:
            break;
        }
        WriteAttempt attempt = connection.attemptWrite(next.write);
        if (!attempt.written && attempt.passing) {
            // Still refused, or its COMMIT had no answer: first in line for
            // the next attempt, which looks the transaction up first.
            writes.giveBack(std::move(next.write), attempt.transactionId);
            return;
        }
        // Written, or refused for its own content (told, and dropped).
        wrote = true;
        writes.done(std::move(next.write), attempt.written, std::move(attempt.ids));
    }
}

void EventWriter::settleHeld(int compId, bool deleted)
{
    if (!writes.releaseHeld(compId))
        return;
    if (deleted)
        writes.forgetStation(compId);
    else if (connection.usable())
        connection.session->wakeChecker();
}
