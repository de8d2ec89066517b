/*
 * Finds this process's sockets and breaks them from any thread. openSockets walks /proc/self/fd
 * and records each socket descriptor with its inode. newStreamSockets compares two such snapshots
 * to yield the stream sockets that appeared between them, and shutDown acts on one only while its
 * descriptor still names the recorded inode.
 */
#include "util/socketwatch.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace socketwatch {

namespace {

// A closed descriptor or one that is not a socket fails getsockopt and yields false.
bool isStreamSocket(int fd)
{
    int type = 0;
    socklen_t length = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

} // namespace

std::map<int, std::uint64_t> openSockets()
{
    std::map<int, std::uint64_t> sockets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList entries =
        fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int fd = entry.toInt(&numeric);
        if (!numeric)
            continue;
        struct stat st;
        // A descriptor closed since the listing fails fstat and is skipped.
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            sockets.emplace(fd, std::uint64_t(st.st_ino));
    }
    return sockets;
}

std::vector<SocketRef> newStreamSockets(const std::map<int, std::uint64_t>& before,
                                        const std::map<int, std::uint64_t>& after)
{
    std::vector<SocketRef> found;
    for (const auto& [fd, inode] : after) {
        const auto old = before.find(fd);
        // A reused number counts as new: fd 7 with inode 100 before and inode 200 after is
        // reported.
        if (old != before.end() && old->second == inode)
            continue;
        if (isStreamSocket(fd))
            found.push_back({fd, inode});
    }
    return found;
}

int localPort(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    // Local sockets and any other family have no port.
    return -1;
}

bool shutDown(const SocketRef& socket)
{
    if (!socket.valid())
        return false;
    struct stat st;
    if (fstat(socket.fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        std::uint64_t(st.st_ino) != socket.inode)
        return false;
    return ::shutdown(socket.fd, SHUT_RDWR) == 0;
}

} // namespace socketwatch
