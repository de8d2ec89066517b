#pragma once

#include <cstdint>
#include <map>
#include <vector>

// The sockets of this process, so that a connection whose peer stopped
// answering can be found among them and broken from another thread: a thread
// blocked reading from it then returns at once with an error.
namespace socketwatch {

// One open socket: its descriptor and the inode that names it, which tells a
// descriptor number used again for another socket from the one recorded.
struct SocketRef
{
    int fd = -1;
    std::uint64_t inode = 0;
    bool valid() const { return fd >= 0 && inode != 0; }
};

// Every socket descriptor of this process with its inode.
std::map<int, std::uint64_t> openSockets();
// The stream sockets (TCP or local) of `after` that `before` did not hold.
std::vector<SocketRef> newStreamSockets(const std::map<int, std::uint64_t>& before,
                                        const std::map<int, std::uint64_t>& after);
// The local port of an internet socket; -1 for any other.
int localPort(int fd);
// Shuts the socket down in both directions while its descriptor still names
// the same socket; true when it did. The descriptor itself stays open for its
// owner to close.
bool shutDown(const SocketRef& socket);

} // namespace socketwatch
