#include "CertCache.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Time.h"

using quorvex::base::ScopedMutex;

namespace {

void putU32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t getU32(const uint8_t* in) {
    return (uint32_t(in[0]) << 24) | (uint32_t(in[1]) << 16) | (uint32_t(in[2]) << 8) | uint32_t(in[3]);
}

// When the library was loaded, before the program clock could be set.
const std::chrono::steady_clock::time_point g_loaded = std::chrono::steady_clock::now();

// The ASN.1 text of a time: UTCTime up to 2049, GeneralizedTime after.
std::string timeText(time_t when) {
    std::string text;
    ASN1_TIME* time = ASN1_TIME_set(nullptr, when);
    if (time) {
        text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)), ASN1_STRING_length(time));
        ASN1_TIME_free(time);
    }
    return text;
}

}  // namespace

uint32_t certStatusNow() {
    return static_cast<uint32_t>(certStatusDateNow());
}

time_t certStatusDateNow() {
    const quorvex::base::Time now = quorvex::base::Time::now();
    const int64_t ran =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_loaded)
            .count();
    // Without a server time the clock reads its earliest date, or runs on
    // from it where the application set it there at start: it is then never
    // further past that date than the program has run.
    if (now.ms() > quorvex::base::Time::EARLIEST.ms() + static_cast<uint64_t>(ran) + 1000)
        return static_cast<time_t>(now.ms() / 1000);
    return time(nullptr);
}

CertInfo::CertInfo(X509* certificate) {
    if (!certificate) return;
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool hashed = EVP_Digest(der, length, digest, &digestLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!hashed) return;
    char hex[3];
    for (unsigned int i = 0; i < digestLength; ++i) {
        std::snprintf(hex, sizeof hex, "%.2X", digest[i]);
        m_fingerprint += hex;
    }
    m_size = RECORD_SIZE;
}

CertInfo::CertInfo(const uint8_t* bytes, uint32_t count) {
    if (!bytes || count <= 64 || bytes[64] != 0) return;
    m_fingerprint.assign(reinterpret_cast<const char*>(bytes), 64);
    m_size = RECORD_SIZE;
}

uint32_t CertInfo::serialize(uint8_t* buffer) const {
    if (!buffer || m_size == 0) return 0;
    std::memcpy(buffer, m_fingerprint.data(), m_fingerprint.size());
    buffer[m_fingerprint.size()] = 0;
    return m_size;
}

CertEntry::CertEntry() : m_createdAt(certStatusNow()), m_lastUsed(m_createdAt) {
    setExpiry(timeText(static_cast<time_t>(m_createdAt) - 1));
}

CertEntry::CertEntry(X509* certificate, const ASN1_TIME* expiry)
    : m_info(certificate), m_createdAt(certStatusNow()), m_lastUsed(m_createdAt) {
    // Both ASN.1 forms are kept as they stand, so that certificates valid
    // beyond 2049 are cached like any other.
    if (expiry && ASN1_TIME_check(expiry) == 1)
        setExpiry(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(expiry)),
                              ASN1_STRING_length(expiry)));
    else
        setExpiry(timeText(static_cast<time_t>(m_createdAt) - 1));
}

CertEntry::CertEntry(const uint8_t* bytes, uint32_t count) {
    const CertInfo info(bytes, count);
    if (info.fingerprint().empty() || count <= 73) return;
    const void* end = std::memchr(bytes + 73, 0, count - 73);
    if (!end) return;
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (bytes + 73));
    if (73 + length + 1 > count) return;
    m_info = info;
    m_createdAt = getU32(bytes + 65);
    m_lastUsed = getU32(bytes + 69);
    m_expiry.assign(reinterpret_cast<const char*>(bytes + 73), length);
    m_size = 73 + length + 1;
}

void CertEntry::setExpiry(const std::string& text) {
    m_expiry = text;
    m_size = text.empty() ? 0 : m_info.serializedSize() + 8 + static_cast<uint32_t>(text.size()) + 1;
}

void CertEntry::touch() {
    m_lastUsed = certStatusNow();
}

bool CertEntry::isExpired() const {
    return isExpired(certStatusNow());
}

bool CertEntry::isExpired(uint32_t now) const {
    ASN1_TIME* expiry = ASN1_TIME_new();
    if (!expiry) return true;
    bool expired = true;
    if (ASN1_TIME_set_string(expiry, m_expiry.c_str()) == 1) {
        time_t when = static_cast<time_t>(now);
        expired = X509_cmp_time(expiry, &when) <= 0;
    }
    ASN1_TIME_free(expiry);
    return expired;
}

uint32_t CertEntry::serialize(uint8_t* buffer) const {
    if (!buffer || m_size == 0) return 0;
    uint32_t at = m_info.serialize(buffer);
    putU32(buffer + at, m_createdAt);
    putU32(buffer + at + 4, m_lastUsed);
    at += 8;
    std::memcpy(buffer + at, m_expiry.data(), m_expiry.size());
    buffer[at + m_expiry.size()] = 0;
    return m_size;
}

bool CertEntry::operator==(const CertEntry& other) const {
    return m_info == other.m_info && m_createdAt == other.m_createdAt && m_lastUsed == other.m_lastUsed &&
           m_expiry == other.m_expiry && m_size == other.m_size;
}

CertCache::CertCache(const CertCacheParams& params)
    : m_mutex(quorvex::MutexRank_CertCache, "CertCache"),
      m_maxAge(params.maxAge),
      m_expireByAge(params.expireByAge),
      m_maxSize(params.maxSize),
      m_storeInterval(params.storeInterval),
      m_lastStore(certStatusNow()),
      m_store(params.store),
      m_load(params.load),
      m_userData(params.userData),
      m_formatTag(params.formatTag) {}

std::shared_ptr<CertCache> CertCache::create(const CertCacheParams& params) {
    std::shared_ptr<CertCache> cache(new CertCache(params));
    cache->load();
    return cache;
}

std::shared_ptr<CertCache> CertCache::createShortLived(StoreCallback store, LoadCallback load,
                                                       uint32_t maxSize, void* userData) {
    return create(CertCacheParams(store, load, userData)
                      .setMaxAge(1209600)
                      .setMaxSize(maxSize)
                      .setStoreInterval(900)
                      .setFormatTag(ERROR_CACHE_TAG));
}

std::shared_ptr<CertCache> CertCache::createLongLived(StoreCallback store, LoadCallback load,
                                                      uint32_t maxSize, void* userData) {
    return create(CertCacheParams(store, load, userData)
                      .setMaxAge(2592000)
                      .setMaxSize(maxSize)
                      .setStoreInterval(900)
                      .setFormatTag(VALID_CACHE_TAG)
                      .enableExpireByAge());
}

void CertCache::load() {
    if (!m_store || !m_load) return;
    deserialize(m_load(m_userData));
}

uint32_t CertCache::deserialize(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < HEADER_SIZE) return 0;
    const uint8_t* data = bytes.data();
    if (getU32(data) != m_formatTag) return 0;
    m_maxAge = getU32(data + 4);
    const uint32_t count = getU32(data + 8);
    uint32_t at = HEADER_SIZE;
    for (uint32_t i = 0; i < count && at < bytes.size(); ++i) {
        const CertEntry entry(data + at, static_cast<uint32_t>(bytes.size()) - at);
        if (entry.isEmpty()) break;
        m_entries.emplace(entry.cacheKey(), entry);  // a duplicate key keeps the first
        at += entry.serializedSize();
    }
    return at;
}

uint32_t CertCache::serializedSize() const {
    ScopedMutex lock(m_mutex);
    uint32_t size = HEADER_SIZE;
    for (const auto& item : m_entries) size += item.second.serializedSize();
    return size;
}

uint32_t CertCache::serialize(uint8_t* buffer) const {
    if (!buffer) return 0;
    ScopedMutex lock(m_mutex);
    putU32(buffer, m_formatTag);
    putU32(buffer + 4, m_maxAge);
    putU32(buffer + 8, static_cast<uint32_t>(m_entries.size()));
    uint32_t at = HEADER_SIZE;
    for (const auto& item : m_entries) at += item.second.serialize(buffer + at);
    return at;
}

void CertCache::purgeExpired(uint32_t now) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const CertEntry& entry = it->second;
        const bool tooOld = m_expireByAge && static_cast<int32_t>(now - (entry.createdAt() + m_maxAge)) > 0;
        if (tooOld || entry.isExpired(now))
            it = m_entries.erase(it);
        else
            ++it;
    }
}

bool CertCache::evictOldest() {
    // The least recently used entry goes, whatever its time: entries all used
    // within this second (or stamped in the future after the clock was set
    // back) must not stop the trimming.
    auto oldest = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        if (oldest == m_entries.end() ||
            static_cast<int32_t>(it->second.lastUsed() - oldest->second.lastUsed()) < 0)
            oldest = it;
    if (oldest == m_entries.end()) return false;
    m_entries.erase(oldest);
    return true;
}

bool CertCache::prepareStore(std::vector<uint8_t>& blob, uint64_t& sequence) {
    if (!m_store || !m_load) return false;
    const uint32_t now = certStatusNow();
    purgeExpired(now);
    while (serializedSize() > m_maxSize && evictOldest()) {
    }
    blob.assign(serializedSize(), 0);
    serialize(blob.data());
    m_lastStore = now;
    sequence = ++m_storeSequence;
    return true;
}

void CertCache::deliver(const std::vector<uint8_t>& blob, uint64_t sequence, StoreCallback store,
                        void* userData) {
    std::lock_guard<std::mutex> order(m_deliveryMutex);
    if (sequence <= m_delivered) return;  // a newer blob already went out
    m_delivered = sequence;
    store(blob, userData);
}

// Serialises under the held lock, releases it, then hands the blob over.
void CertCache::storeUnlocked(ScopedMutex& lock) {
    std::vector<uint8_t> blob;
    uint64_t sequence = 0;
    const bool due = prepareStore(blob, sequence);
    StoreCallback store = m_store;
    void* userData = m_userData;
    lock.unlock();
    if (due) deliver(blob, sequence, store, userData);
}

bool CertCache::contains(const std::string& key) const {
    ScopedMutex lock(m_mutex);
    return m_entries.count(key) != 0;
}

CertEntry CertCache::get(const std::string& key) const {
    ScopedMutex lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        CertEntry blank;
        return blank;
    }
    return it->second;
}

uint32_t CertCache::maxAge() const {
    ScopedMutex lock(m_mutex);
    return m_maxAge;
}

uint32_t CertCache::maxSize() const {
    ScopedMutex lock(m_mutex);
    return m_maxSize;
}

bool CertCache::isStale(const std::string& key) const {
    ScopedMutex lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    return static_cast<int32_t>(it->second.createdAt() + m_maxAge - certStatusNow()) < 0;
}

uint32_t CertCache::put(const CertEntry& entry) {
    if (entry.isEmpty()) return 0;
    ScopedMutex lock(m_mutex);
    const auto it = m_entries.find(entry.cacheKey());
    if (it != m_entries.end()) {
        const uint32_t previous = it->second.lastUsed();
        it->second.touch();
        return previous;
    }
    m_entries.emplace(entry.cacheKey(), entry);
    storeUnlocked(lock);
    return 0;
}

void CertCache::remove(const std::string& key) {
    ScopedMutex lock(m_mutex);
    m_entries.erase(key);
    storeUnlocked(lock);
}

void CertCache::clear() {
    ScopedMutex lock(m_mutex);
    m_entries.clear();
    storeUnlocked(lock);
}

void CertCache::setMaxAge(uint32_t seconds) {
    ScopedMutex lock(m_mutex);
    if (seconds == 0) {
        m_entries.clear();
    } else {
        if (seconds == m_maxAge) return;
        m_maxAge = seconds;
    }
    storeUnlocked(lock);
}

void CertCache::maintain() {
    ScopedMutex lock(m_mutex);
    const uint32_t now = certStatusNow();
    purgeExpired(now);
    if (static_cast<int32_t>(now - m_lastStore) >= static_cast<int32_t>(m_storeInterval)) storeUnlocked(lock);
}

void CertCache::detach() {
    ScopedMutex lock(m_mutex);
    std::vector<uint8_t> blob;
    uint64_t sequence = 0;
    const bool due = prepareStore(blob, sequence);
    StoreCallback store = m_store;
    void* userData = m_userData;
    m_store = nullptr;
    m_load = nullptr;
    lock.unlock();
    if (due) deliver(blob, sequence, store, userData);
}

bool CertCache::isEmpty() const {
    ScopedMutex lock(m_mutex);
    return m_entries.empty();
}

size_t CertCache::size() const {
    ScopedMutex lock(m_mutex);
    return m_entries.size();
}

bool sameCertificate(X509* first, X509* second) {
    if (first == second) return true;
    if (!first || !second) return false;
    return CertInfo(first).fingerprint() == CertInfo(second).fingerprint();
}
