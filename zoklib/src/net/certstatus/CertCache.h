#ifndef QUORVEX_CERTSTATUS_CERTCACHE_H
#define QUORVEX_CERTSTATUS_CERTCACHE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The certificate-status cache: what earlier revocation checks found about
// certificates, so that a chain need not be checked again on every
// connection. Its owners (the core library, the application) create and
// persist it through two callbacks; the network stack only carries shared
// pointers to it into the status check.
//
// Until the revocation checker exists the cache holds its stored bytes
// unchanged: it loads them at creation, stores them again when detached and
// stores nothing when cleared. Any thread may call.
class CertCache {
public:
    // Hands the cache's bytes to the owner's storage; context is the owner's.
    typedef void (*StoreCallback)(const std::vector<unsigned char>& bytes, void* context);
    // The stored bytes for a context.
    typedef std::vector<unsigned char> (*LoadCallback)(void* context);

    // An empty cache with no storage.
    CertCache() = default;
    virtual ~CertCache() = default;

    // Caches of certificate errors (short-lived) and of valid certificates
    // (long-lived), kept within budget bytes through the callbacks.
    static std::shared_ptr<CertCache> createShortLived(StoreCallback store, LoadCallback load,
                                                       uint32_t budget, void* context);
    static std::shared_ptr<CertCache> createLongLived(StoreCallback store, LoadCallback load, uint32_t budget,
                                                      void* context);

    // Drops every entry and stores the empty cache.
    void clear();
    // Stores the cache one last time and forgets both callbacks.
    void detach();

    bool longLived() const { return m_longLived; }
    uint32_t budget() const { return m_budget; }
    std::vector<unsigned char> bytes() const;

private:
    static std::shared_ptr<CertCache> create(bool longLived, StoreCallback store, LoadCallback load,
                                             uint32_t budget, void* context);

    mutable std::mutex m_mutex;
    bool m_longLived = false;
    uint32_t m_budget = 0;
    StoreCallback m_store = nullptr;
    void* m_context = nullptr;
    std::vector<unsigned char> m_bytes;
};

#endif
