// The file-system side of util/pathutils.h on POSIX systems. Names pass
// through unchanged: the file system's names are bytes in the character set
// of the C locale, which is the ANSI code page here.

#include "util/pathutils.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace {

// The growing buffers of GetModulePath and GetCurrentDir start at 4096
// characters and grow by as much up to this size (eleven attempts).
const std::size_t bufferStep = 4096;
const std::size_t bufferLimit = 45056;

bool isDirectoryEntry(const std::string& folder, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    // Links count as what they point to.
    struct stat st;
    const std::string path = folder + '/' + entry->d_name;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

char PathSeparator()
{
    return '/';
}

bool IsAbsolutePath(const PathParts& parts)
{
    return !parts.empty() && parts.front().empty();
}

std::string GetModulePath()
{
    for (std::size_t size = bufferStep; size <= bufferLimit; size += bufferStep) {
        std::vector<char> buffer(size, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), size);
        if (length < 0)
            return std::string();
        if (static_cast<std::size_t>(length) < size)
            return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    return std::string();
}

std::string GetCurrentDir()
{
    for (std::size_t size = bufferStep; size <= bufferLimit; size += bufferStep) {
        std::vector<char> buffer(size, '\0');
        if (::getcwd(buffer.data(), size) != nullptr)
            return std::string(buffer.data());
    }
    return std::string();
}

bool CreateDir(const std::string& path)
{
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

FindFileHandle::FindFileHandle(const std::string& pattern)
{
    const std::size_t slash = pattern.find_last_of('/');
    if (slash == std::string::npos) {
        m_folder = ".";
        m_namePattern = pattern;
    } else {
        m_folder = slash == 0 ? std::string("/") : pattern.substr(0, slash);
        m_namePattern = pattern.substr(slash + 1);
    }
    if (m_namePattern == "*.*")
        m_namePattern = "*";
    if (m_namePattern.empty())
        return;
    m_dir = ::opendir(m_folder.c_str());
    if (m_dir != nullptr)
        Next();
}

FindFileHandle::~FindFileHandle()
{
    if (m_dir != nullptr)
        ::closedir(static_cast<DIR*>(m_dir));
}

bool FindFileHandle::Next()
{
    m_valid = false;
    if (m_dir == nullptr)
        return false;
    while (const dirent* entry = ::readdir(static_cast<DIR*>(m_dir))) {
        if (::fnmatch(m_namePattern.c_str(), entry->d_name, 0) != 0)
            continue;
        m_name = entry->d_name;
        m_directory = isDirectoryEntry(m_folder, entry);
        m_valid = true;
        return true;
    }
    return false;
}
