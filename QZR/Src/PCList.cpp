#include "PCList.h"

#include <new>

#include "PCError.h"
#include "PCErrorNumber.h"

int PCList::Create() {
    m_first = m_last = m_cursor = nullptr;
    m_count = 0;
    return PCMutex::Create();
}

void PCList::Destroy() {
    Lock();
    for (PTNode* node = m_first; node;) {
        PTNode* next = node->next;
        delete node;
        node = next;
    }
    m_first = m_last = m_cursor = nullptr;
    m_count = 0;
    m_owner.store(0, std::memory_order_relaxed);
    m_depth = 0;
    m_sem.Destroy();
}

int PCList::Add(const void* data, int mode) {
    if (mode < 0 || mode > 2) {
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
        return 0;
    }
    PTNode* node = new (std::nothrow) PTNode{nullptr, nullptr, data};
    if (!node) return 0;
    if (!m_cursor) {
        m_first = m_last = node;
    } else if (mode == 0) {
        node->prev = m_cursor->prev;
        node->next = m_cursor;
        if (m_cursor->prev) m_cursor->prev->next = node;
        m_cursor->prev = node;
        if (m_first == m_cursor) m_first = node;
    } else if (mode == 1) {
        node->prev = m_cursor;
        node->next = m_cursor->next;
        if (m_cursor->next) m_cursor->next->prev = node;
        m_cursor->next = node;
        if (m_last == m_cursor) m_last = node;
    } else {
        node->next = m_first;
        m_first->prev = node;
        m_first = node;
    }
    m_cursor = node;
    ++m_count;
    return 1;
}

int PCList::Find(const void* data) {
    for (PTNode* node = m_first; node; node = node->next) {
        if (node->data != data) continue;
        m_cursor = node;
        return 1;
    }
    return 0;
}

int PCList::Seek(int count, int whence) {
    if (!m_cursor) return 0;
    PTNode* node;
    switch (whence) {
        case 0:
            if (count < 0) return 0;
            node = m_first;
            break;
        case 1:
            node = m_cursor;
            break;
        case 2:
            if (count > 0) return 0;
            node = m_last;
            break;
        default:
            PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
            return 0;
    }
    for (; node && count > 0; --count) node = node->next;
    for (; node && count < 0; ++count) node = node->prev;
    if (!node) return 0;
    m_cursor = node;
    return 1;
}

void* PCList::Data() {
    return m_cursor ? const_cast<void*>(m_cursor->data) : nullptr;
}

void PCList::Delete() {
    PTNode* node = m_cursor;
    if (!node) return;
    if (node->prev)
        node->prev->next = node->next;
    else
        m_first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        m_last = node->prev;
    m_cursor = node->next ? node->next : node->prev;
    --m_count;
    delete node;
}
