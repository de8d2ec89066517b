#pragma once

// How long the console waits on the database. TDBConnection carries these
// under its own name (TDBConnection::guiWaitMs, ...).
struct DbWaits
{
    // The GUI thread waits at most this long for the statement lock and for
    // another session's lock before an event write is kept and a read takes
    // its offline path, ...
    static constexpr int guiWaitMs = 300;
    // ... and an operator's action at most this long, for the kept events of
    // its station, the statement lock and another session's lock, before it
    // is refused. Elsewhere a statement waits for another session's lock at
    // most backgroundWaitMs (then fails with a refusal that passes).
    static constexpr int actionWaitMs = 3000;
    static constexpr int backgroundWaitMs = 5000;
    // A statement that has had no answer for this long has its connection
    // broken, so that the thread waiting on it goes on: on the GUI thread an
    // event write or a read, an operator's action, and any other thread (a
    // server lost at the network level, whose connection TCP would give up
    // only after many minutes).
    static constexpr int guiStallMs = 1000;
    static constexpr int actionStallMs = 3000;
    static constexpr int backgroundStallMs = 45000;
    // An open connection on which no statement has been answered for this
    // long is asked a light statement by the checker, so that a connection
    // the server has dropped is found before anything needs it.
    static constexpr int idleProbeMs = 2000;
    // At the close a statement is given up after this long without an
    // answer (and its size's allowance): the closing write ends there.
    static constexpr int closingStallMs = 5000;
    // The close's time: the closing write ends this long after the close
    // began, and a statement still under way then (the writer's, begun
    // before the close with its long bound) has its connection given up.
    static constexpr int closingMs = 5000;
};
