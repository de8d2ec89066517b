#include "util/cfmtthreadregistry.h"

#include "util/cmutexitem.h"

#include <algorithm>

CFmtThreadRegistry::CFmtThreadRegistry()
    : m_lock(std::make_shared<CMutexItem>())
{
}

CFmtThreadRegistry::~CFmtThreadRegistry() = default;

unsigned CFmtThreadRegistry::Ordinal(const std::thread::id& id)
{
    CMutexLocker locker(*m_lock);
    const auto it = std::find(m_threads.begin(), m_threads.end(), id);
    if (it != m_threads.end())
        return static_cast<unsigned>(it - m_threads.begin()) + 1;
    m_threads.push_back(id);
    return static_cast<unsigned>(m_threads.size());
}

CFmtThreadRegistry& CFmtThreadRegistry::Instance()
{
    // Deliberately leaked: static destructors must not pull it away from a
    // thread that still formats "%t".
    static CFmtThreadRegistry* const registry = new CFmtThreadRegistry;
    return *registry;
}
