#include "CertCache.h"

std::shared_ptr<CertCache> CertCache::createShortLived(StoreCallback store, LoadCallback load,
                                                       uint32_t budget, void* context) {
    return create(false, store, load, budget, context);
}

std::shared_ptr<CertCache> CertCache::createLongLived(StoreCallback store, LoadCallback load, uint32_t budget,
                                                      void* context) {
    return create(true, store, load, budget, context);
}

std::shared_ptr<CertCache> CertCache::create(bool longLived, StoreCallback store, LoadCallback load,
                                             uint32_t budget, void* context) {
    std::shared_ptr<CertCache> cache(new CertCache());
    cache->m_longLived = longLived;
    cache->m_budget = budget;
    cache->m_store = store;
    cache->m_context = context;
    if (load) cache->m_bytes = load(context);
    // Bytes beyond the budget cannot be entries this cache would keep.
    if (cache->m_bytes.size() > budget) cache->m_bytes.clear();
    return cache;
}

void CertCache::clear() {
    StoreCallback store;
    void* context;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.clear();
        store = m_store;
        context = m_context;
    }
    if (store) store(std::vector<unsigned char>(), context);
}

void CertCache::detach() {
    StoreCallback store;
    void* context;
    std::vector<unsigned char> bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        store = m_store;
        context = m_context;
        bytes = m_bytes;
        m_store = nullptr;
        m_context = nullptr;
    }
    if (store) store(bytes, context);
}

std::vector<unsigned char> CertCache::bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}
