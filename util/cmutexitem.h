#pragma once

#include <memory>
#include <mutex>

/// An unnamed lock shared by the threads that guard one structure with it.
/// It is recursive: the thread that holds it may take it again, and each
/// take needs its own release (the trace system's write path relies on it).
/// Not copyable; owners that must share one lock hold it through a
/// std::shared_ptr<CMutexItem>.
class CMutexItem
{
public:
    CMutexItem();
    ~CMutexItem();

    CMutexItem(const CMutexItem&) = delete;
    CMutexItem& operator=(const CMutexItem&) = delete;

private:
    friend class CMutexLocker;
    std::unique_ptr<std::recursive_mutex> m_cell;
};

/// Holds a CMutexItem for the scope of the locker. The wait has no time-out;
/// a lock that cannot be taken throws std::system_error instead of running
/// the guarded code without exclusion.
class CMutexLocker
{
public:
    explicit CMutexLocker(CMutexItem& item);
    ~CMutexLocker();

    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

private:
    std::recursive_mutex* m_cell;
};
