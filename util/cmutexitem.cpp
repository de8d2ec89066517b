/*
 * Each CMutexItem owns a heap recursive mutex; a CMutexLocker locks it when built and unlocks it
 * when destroyed.
 */
#include "util/cmutexitem.h"

CMutexItem::CMutexItem()
    : m_cell(std::make_unique<std::recursive_mutex>())
{
}

CMutexItem::~CMutexItem() = default;

CMutexLocker::CMutexLocker(CMutexItem& item)
    : m_cell(item.m_cell.get())
{
    m_cell->lock();
}

CMutexLocker::~CMutexLocker()
{
    m_cell->unlock();
}
