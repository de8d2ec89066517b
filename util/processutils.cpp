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

// The parent's process id from /proc/<pid>/stat, or -1. The field follows
// the state, behind the command name in parentheses, which may itself hold
// blanks and parentheses.
long parentProcessId(const std::string& procDir)
{
    const std::string path = procDir + "/stat";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return -1;
    char line[1024];
    const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[length] = '\0';
    const char* close = std::strrchr(line, ')');
    if (close == nullptr)
        return -1;
    char state = '\0';
    long parent = -1;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2)
        return -1;
    return parent;
}

// A process id written as a plain decimal number, or -1.
long parseProcessId(const char* text)
{
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0)
        return -1;
    return value;
}

// The process id that StartingParentVariable held in the environment the
// process was started with (/proc/<pid>/environ, readable for processes of
// the same user), or -1 when it has none or it cannot be read.
long startingParentOf(const std::string& procDir)
{
    const std::string path = procDir + "/environ";
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr)
        return -1;
    std::string environment;
    char chunk[4096];
    std::size_t length = 0;
    while ((length = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        environment.append(chunk, length);
    std::fclose(file);
    const std::string prefix = std::string(StartingParentVariable) + '=';
    std::size_t start = 0;
    while (start < environment.size()) {
        std::size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, prefix.size(), prefix) == 0)
            return parseProcessId(
                environment.substr(start + prefix.size(), end - start - prefix.size()).c_str());
        start = end + 1;
    }
    return -1;
}

// Whether the process still belongs to another program that runs: the one
// named in its environment (StartingParentVariable) is still its parent. A
// process whose starter has ended has passed to another parent, so an id
// that was handed out again meanwhile never matches.
bool startedByLiveProgram(const std::string& procDir, pid_t self)
{
    const long starter = startingParentOf(procDir);
    return starter > 0 && starter != static_cast<long>(self) && parentProcessId(procDir) == starter;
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
        if (realUserId(dir) == uid && exeNameOf(dir) == wantedName &&
            !startedByLiveProgram(dir, self)) {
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
    const long parent = parseProcessId(std::getenv(StartingParentVariable));
    if (parent <= 0)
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
