#pragma once

// How long a test waits for an event whose time the product does not promise
// (a cleaning pass over a large database, a large write on a busy server): far
// more than it takes on a loaded two-core machine under the sanitizers, so
// that such a machine makes the test slower, never failed, and still within
// the test's CTest time-out, so that a wait that never ends fails with its
// check named.
constexpr int SlowEventWaitMs = 10 * 60 * 1000;
