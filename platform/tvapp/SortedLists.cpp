#include "SortedLists.h"

bool TCSortedListBase::Seek(long count, int whence) {
    long target = -1;
    if (whence == 0)
        target = count;
    else if (whence == 1)
        target = m_cursor + count;
    else
        return false;
    if (target < 0 || target >= static_cast<long>(m_items.size())) return false;
    m_cursor = target;
    return true;
}

TCObject* TCSortedListBase::Data() const {
    if (m_cursor < 0 || m_cursor >= static_cast<long>(m_items.size())) return nullptr;
    return m_items[static_cast<size_t>(m_cursor)];
}

void TCSortedListBase::Delete() {
    if (m_cursor < 0 || m_cursor >= static_cast<long>(m_items.size())) return;
    m_items.erase(m_items.begin() + m_cursor);
    if (m_cursor >= static_cast<long>(m_items.size())) m_cursor = static_cast<long>(m_items.size()) - 1;
}

void TCSortedListBase::Destroy() {
    m_items.clear();
    m_cursor = -1;
}

bool TCObjectSortedList::Create(int) {
    Destroy();
    return true;
}

bool CCSortedList::Create() {
    Destroy();
    return true;
}
