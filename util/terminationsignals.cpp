// Requests to end on Linux: the signal handler only writes the signal's number
// into a pipe (write is async-signal-safe), and a socket notifier reads it on
// the object's thread, where Qt may be used.

#include "util/terminationsignals.h"

#include "util/logging.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int requestSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int requestSignalCount = int(sizeof(requestSignals) / sizeof(requestSignals[0]));

// The pipe's write end while an object exists, else -1; the handler reads it.
std::atomic<int> requestWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

struct sigaction previousActions[requestSignalCount];
// Whether the handler was set for the signal: one that the process ignored
// from its start (nohup, a service manager) stays ignored.
bool taken[requestSignalCount];

extern "C" void onRequestSignal(int number)
{
    const int savedErrno = errno;
    const int fd = requestWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe already holds requests enough.
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    if (requestWriteEnd.load() >= 0) {
        qCWarning(lcUtil) << "the requests to end are taken over already";
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcUtil) << "no pipe for the requests to end:" << std::strerror(errno);
        return;
    }
    readEnd = ends[0];
    requestWriteEnd.store(ends[1]);

    struct sigaction action = {};
    action.sa_handler = onRequestSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < requestSignalCount; ++i) {
        taken[i] = ::sigaction(requestSignals[i], nullptr, &previousActions[i]) == 0 &&
                   previousActions[i].sa_handler != SIG_IGN &&
                   ::sigaction(requestSignals[i], &action, nullptr) == 0;
    }

    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readRequests);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    for (int i = 0; i < requestSignalCount; ++i) {
        if (taken[i])
            ::sigaction(requestSignals[i], &previousActions[i], nullptr);
    }
    const int writeEnd = requestWriteEnd.exchange(-1);
    delete notifier;
    ::close(readEnd);
    ::close(writeEnd);
}

void TerminationSignals::readRequests()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t n = ::read(readEnd, numbers, sizeof numbers);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit requested(numbers[i]);
    }
}
