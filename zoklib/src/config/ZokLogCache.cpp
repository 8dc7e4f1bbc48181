#include "ZokLogCache.h"

#include <cstdlib>

#include "Configuration.h"
#include "Log.h"
#include "NumberText.h"
#include "SystemData.h"

namespace quorvex {
namespace util {

ZokLogCache::ZokLogCache(config::StoreOwner& owner) {
    const int32_t capacity = base::Configuration::logCacheCapacity;
    if (capacity == 0) return;
    const std::shared_ptr<config::SystemData> data = owner.getSystemData();
    if (!data) return;
    m_store = data->getDiskStore();
    m_context = m_store->createContext("log-cache", capacity, true, true);
    if (m_context == config::DiskStore::NoContext) {
        m_store.reset();
        return;
    }
    bool first = true;
    for (const std::string& key : m_store->getKeys(m_context)) {
        const uint32_t number = static_cast<uint32_t>(std::strtol(key.c_str(), nullptr, 10));
        if (first || number < m_head) m_head = number;
        if (first || number > m_tail) m_tail = number;
        first = false;
    }
}

ZokLogCache::~ZokLogCache() = default;

bool ZokLogCache::push(const std::string& blob) {
    base::ScopedMutex lock(m_lock);
    if (!m_store) return false;
    if (m_tail == UINT32_MAX) {
        base::Log::error(TRACE_LOG, "log cache: sequence numbers exhausted, blob dropped");
        return false;
    }
    if (!m_store->create(m_context, base::toString(m_tail + 1), blob)) return false;
    if (m_head == 0) m_head = 1;
    ++m_tail;
    return true;
}

void ZokLogCache::advance() {
    if (m_head == m_tail)
        m_head = m_tail = 0;
    else
        ++m_head;
}

std::string ZokLogCache::front() {
    base::ScopedMutex lock(m_lock);
    std::string blob;
    while (m_store && m_head != 0) {
        if (m_store->read(m_context, base::toString(m_head), blob, -1, -1)) return blob;
        advance();
    }
    return std::string();
}

void ZokLogCache::pop() {
    base::ScopedMutex lock(m_lock);
    if (!m_store || m_head == 0) return;
    if (m_store->remove(m_context, base::toString(m_head))) advance();
}

bool ZokLogCache::isEmpty() {
    base::ScopedMutex lock(m_lock);
    return m_head == 0;
}

}  // namespace util
}  // namespace quorvex
