#pragma once

#include <memory>
#include <thread>
#include <vector>

class CMutexItem;

/// Numbers thread identities from 1 in the order in which they are first
/// asked about. Numbers are never released: an identity that the platform
/// hands out again keeps its old number. The formatter's "%t" and the trace
/// records' thread prefix use the process-wide registry (Instance()).
class CFmtThreadRegistry
{
public:
    CFmtThreadRegistry();
    ~CFmtThreadRegistry();

    CFmtThreadRegistry(const CFmtThreadRegistry&) = delete;
    CFmtThreadRegistry& operator=(const CFmtThreadRegistry&) = delete;

    /// The 1-based number of the identity; an identity not seen before is
    /// appended and gets the next number. Safe on any thread.
    unsigned Ordinal(const std::thread::id& id);

    /// The process-wide registry. It is never destroyed, so threads that
    /// trace while the process exits still get their numbers.
    static CFmtThreadRegistry& Instance();

private:
    std::vector<std::thread::id> m_threads;
    std::shared_ptr<CMutexItem> m_lock;
};
