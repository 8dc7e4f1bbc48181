#ifndef QUORVEX_CERTSTATUS_CERTCACHE_H
#define QUORVEX_CERTSTATUS_CERTCACHE_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Mutex.h"

// The certificate-status cache: what earlier revocation checks found about
// certificates, so that a chain need not be checked again on every
// connection. Its owners (the core library, the application) create it and
// persist it as one blob through two callbacks; the cache never touches a
// file itself.
//
// Blob layout (integers unsigned 32-bit, most significant byte first):
//   formatTag, maxAge, count, then count entries in key order, each:
//   64-character fingerprint and NUL, createdAt, lastUsed, expiry text and NUL.
// The expiry text is an ASN.1 UTCTime ("YYMMDDhhmmssZ") or, from 2050 on,
// a GeneralizedTime ("YYYYMMDDhhmmssZ").

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual uint32_t serializedSize() const = 0;
    // Writes at the start of buffer; returns the bytes written (0 without a buffer).
    virtual uint32_t serialize(uint8_t* buffer) const = 0;
    virtual uint32_t reserved() const { return 0; }
};

// The identity of a certificate: the upper-case hexadecimal SHA-256 of its DER.
class CertInfo : public ISerializable {
public:
    CertInfo() = default;
    explicit CertInfo(X509* certificate);
    // Reads a fingerprint record from the count bytes; blank when they hold none.
    CertInfo(const uint8_t* bytes, uint32_t count);

    std::string fingerprint() const { return m_fingerprint; }
    uint32_t serializedSize() const override { return m_size; }
    uint32_t serialize(uint8_t* buffer) const override;
    bool operator==(const CertInfo& other) const {
        return m_fingerprint == other.m_fingerprint && m_size == other.m_size;
    }

    static constexpr uint32_t RECORD_SIZE = 65;

private:
    std::string m_fingerprint;
    uint32_t m_size = 0;
};

// One cached status: the certificate's identity, when the entry was made and
// last used (seconds of the program clock) and the certificate's expiry.
class CertEntry : public ISerializable {
public:
    // Blank: empty key, expiring one second ago.
    CertEntry();
    // From a certificate and its notAfter (may be null: expired at once).
    CertEntry(X509* certificate, const ASN1_TIME* expiry);
    // Reads an entry record from the count bytes; blank when they hold none.
    CertEntry(const uint8_t* bytes, uint32_t count);

    std::string cacheKey() const { return m_info.fingerprint(); }
    bool isEmpty() const { return m_info.fingerprint().empty(); }
    uint32_t createdAt() const { return m_createdAt; }
    uint32_t lastUsed() const { return m_lastUsed; }
    const std::string& expiry() const { return m_expiry; }
    void touch();
    // Expired when the expiry is not later than the given second (or unreadable).
    bool isExpired(uint32_t now) const;
    bool isExpired() const;

    uint32_t serializedSize() const override { return m_size; }
    uint32_t serialize(uint8_t* buffer) const override;
    bool operator==(const CertEntry& other) const;

    // For tests and loaders that set the times directly.
    void setTimes(uint32_t createdAt, uint32_t lastUsed) {
        m_createdAt = createdAt;
        m_lastUsed = lastUsed;
    }

private:
    void setExpiry(const std::string& text);

    CertInfo m_info;
    uint32_t m_createdAt = 0;
    uint32_t m_lastUsed = 0;
    std::string m_expiry;
    uint32_t m_size = 0;
};

class CertCache;

struct CertCacheParams {
    typedef void (*StoreCallback)(const std::vector<uint8_t>& bytes, void* userData);
    typedef std::vector<uint8_t> (*LoadCallback)(void* userData);

    CertCacheParams(StoreCallback store, LoadCallback load, void* userData)
        : store(store), load(load), userData(userData) {}
    CertCacheParams& setMaxAge(uint32_t seconds) {
        maxAge = seconds;
        return *this;
    }
    CertCacheParams& setMaxSize(uint32_t bytes) {
        maxSize = bytes;
        return *this;
    }
    CertCacheParams& setStoreInterval(uint32_t seconds) {
        storeInterval = seconds;
        return *this;
    }
    CertCacheParams& setFormatTag(uint32_t tag) {
        formatTag = tag;
        return *this;
    }
    CertCacheParams& enableExpireByAge() {
        expireByAge = true;
        return *this;
    }

    StoreCallback store;
    LoadCallback load;
    void* userData;
    uint32_t maxAge = 86400;
    uint32_t maxSize = 8192;
    uint32_t storeInterval = 3600;
    uint32_t formatTag = 0;
    bool expireByAge = false;
};

// Every public operation holds the cache mutex ("CertCache", rank 16) for
// its work; a store callback runs after that mutex is released, so a slow
// owner never blocks handshakes on other threads, and stores reach the owner
// in the order they were made.
class CertCache : public ISerializable {
public:
    typedef CertCacheParams::StoreCallback StoreCallback;
    typedef CertCacheParams::LoadCallback LoadCallback;

    static constexpr uint32_t VALID_CACHE_TAG = 0x112358;
    static constexpr uint32_t ERROR_CACHE_TAG = 0x853211;
    static constexpr uint32_t HEADER_SIZE = 12;

    static std::shared_ptr<CertCache> create(const CertCacheParams& params);
    // The error cache ("cec": 14 days, entries live until their expiry).
    static std::shared_ptr<CertCache> createShortLived(StoreCallback store, LoadCallback load,
                                                       uint32_t maxSize, void* userData);
    // The valid-certificate cache ("vcc": 30 days from creation at most).
    static std::shared_ptr<CertCache> createLongLived(StoreCallback store, LoadCallback load,
                                                      uint32_t maxSize, void* userData);

    bool contains(const std::string& key) const;
    // A copy, or a blank entry when absent.
    CertEntry get(const std::string& key) const;
    uint32_t maxAge() const;
    uint32_t maxSize() const;
    // The entry exists and createdAt + maxAge lies before now.
    bool isStale(const std::string& key) const;
    // Inserts (and stores) a new key and answers 0; for a cached key only
    // refreshes lastUsed and answers its previous value.
    uint32_t put(const CertEntry& entry);
    void remove(const std::string& key);
    void clear();
    // 0 empties the cache (keeping the lifetime); another value replaces it.
    void setMaxAge(uint32_t seconds);
    // Purges, then stores when the store interval has passed.
    void maintain();
    // Stores one last time and forgets both callbacks.
    void detach();
    bool isEmpty() const;
    size_t size() const;

    uint32_t serializedSize() const override;
    uint32_t serialize(uint8_t* buffer) const override;
    // Parses a blob into this cache: 0 for a short blob or a foreign tag,
    // else the bytes taken. No lock: for loading before the cache is shared.
    uint32_t deserialize(const std::vector<uint8_t>& bytes);

private:
    explicit CertCache(const CertCacheParams& params);
    void load();
    // Under the mutex: purge, trim and serialise; the blob to deliver, if any.
    bool prepareStore(std::vector<uint8_t>& blob, uint64_t& sequence);
    void deliver(const std::vector<uint8_t>& blob, uint64_t sequence, StoreCallback store, void* userData);
    void storeUnlocked(quorvex::base::ScopedMutex& lock);
    void purgeExpired(uint32_t now);
    bool evictOldest();

    mutable quorvex::base::Mutex m_mutex;
    std::map<std::string, CertEntry> m_entries;
    uint32_t m_maxAge;
    bool m_expireByAge;
    uint32_t m_maxSize;
    uint32_t m_storeInterval;
    uint32_t m_lastStore;
    StoreCallback m_store;
    LoadCallback m_load;
    void* m_userData;
    uint32_t m_formatTag;
    uint64_t m_storeSequence = 0;

    std::mutex m_deliveryMutex;  // orders deliveries; never held with m_mutex
    uint64_t m_delivered = 0;
};

// Same pointer (also both null), or both present with equal fingerprints.
bool sameCertificate(X509* first, X509* second);

// Whole seconds of certStatusDateNow, as every time the caches keep: an
// entry made before the program clock had a server time is dated as the
// checks dated everything then, so that its age still holds once the time
// is set (the clock's earliest date would make it years old).
uint32_t certStatusNow();

// The time that certificate, CRL and OCSP dates are judged by: the program
// clock once it carries a server time. Until then it reads its earliest
// date or runs on from it, before anything current, and the system clock
// stands in.
time_t certStatusDateNow();

#endif
