// Processes on Linux: the list of processes is /proc, a process's executable
// is the target of its /proc/<pid>/exe link (its comm name is cut short).

#include "util/processutils.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace {

// The kernel marks an executable that was removed or replaced while the
// process runs; the process still is what that file was.
const char deletedMark[] = " (deleted)";

std::string exeNameOf(const std::string& procDir)
{
    std::vector<char> buffer(4096, '\0');
    const std::string link = procDir + "/exe";
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::string();
    std::string target(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t markLength = sizeof(deletedMark) - 1;
    if (target.size() > markLength &&
        target.compare(target.size() - markLength, markLength, deletedMark) == 0)
        target.resize(target.size() - markLength);
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

// The real user id from /proc/<pid>/status, or -1 when it cannot be read.
long realUserId(const std::string& procDir)
{
    const std::string path = procDir + "/status";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return -1;
    long uid = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "Uid:", 4) == 0) {
            char* end = nullptr;
            const long value = std::strtol(line + 4, &end, 10);
            if (end != line + 4)
                uid = value;
            break;
        }
    }
    std::fclose(file);
    return uid;
}

bool isProcessId(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

int openProcess(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

std::string ProcessNameById(unsigned processId)
{
    if (processId == 0)
        return std::string();
    return exeNameOf("/proc/" + std::to_string(processId));
}

int TerminateProcessesByName(const std::string& wantedName)
{
    if (wantedName.empty())
        return 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    const pid_t self = ::getpid();
    const long uid = static_cast<long>(::getuid());
    int signalled = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (!isProcessId(entry->d_name))
            continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (pid == self || pid <= 0)
            continue;
        // The checks and the signal go through one process descriptor: if the
        // process ends and its id is handed out again meanwhile, the signal
        // fails instead of reaching the newcomer.
        const int pidfd = openProcess(pid);
        if (pidfd < 0 && errno != ENOSYS)
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        if (realUserId(dir) == uid && exeNameOf(dir) == wantedName) {
            int result = -1;
#ifdef SYS_pidfd_send_signal
            if (pidfd >= 0)
                result =
                    static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
            else
#endif
                result = ::kill(pid, SIGKILL);
            if (result == 0)
                ++signalled;
        }
        if (pidfd >= 0)
            ::close(pidfd);
    }
    ::closedir(proc);
    return signalled;
}

long RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : static_cast<long>(limit.rlim_cur);
}

bool EndWithStartingParent()
{
    const char* value = std::getenv(StartingParentVariable);
    if (value == nullptr || *value == '\0')
        return true;
    char* end = nullptr;
    errno = 0;
    const long parent = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || parent <= 0)
        return true;
    // The request belongs to the parent's thread that started this process;
    // the programs start their children from their main thread, which lives
    // as long as they do.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return true;
    // A parent that ended before the request handed this process to another
    // one, and no signal will come.
    return ::getppid() == static_cast<pid_t>(parent);
}
