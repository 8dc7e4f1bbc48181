// The certificate-status cache: the blob checked by an independent Python
// codec of its layout, loading of damaged blobs, lifetimes and trimming on
// the settable program clock.
#include "CertCache.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "CacheTestCertificate.h"
#include "ProcessRunner.h"
#include "TestPaths.h"
#include "Variant.h"
#include "VirtualClock.h"

namespace quorvex {
namespace test {
namespace {

// 2026-06-01T00:00:00Z, the virtual clock's start, in seconds.
constexpr uint32_t T0 = static_cast<uint32_t>(VirtualClock::START_WALL_MS / 1000);

// A cache entry's certificate, by default valid for a year from T0.
class TestCert : public CacheTestCertificate {
public:
    explicit TestCert(long serial, time_t notAfter = T0 + 86400 * 365)
        : CacheTestCertificate(serial, notAfter) {}
};

// Persistence as an owner provides it: the last blob stored, and what loads.
struct Store {
    std::vector<uint8_t> blob;
    int stores = 0;
    static void store(const std::vector<uint8_t>& bytes, void* self) {
        static_cast<Store*>(self)->blob = bytes;
        ++static_cast<Store*>(self)->stores;
    }
    static std::vector<uint8_t> load(void* self) { return static_cast<Store*>(self)->blob; }
};

std::string codec(const std::string& mode, const std::string& input) {
    return runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/cert_cache_blob.py"), mode}, input)
        .output;
}

base::Variant decoded(const std::vector<uint8_t>& blob) {
    std::istringstream json(codec("decode", std::string(blob.begin(), blob.end())));
    return base::Variant::fromJSON(json);
}

std::vector<uint8_t> encoded(const std::string& json) {
    const std::string bytes = codec("encode", json);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class CertCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<CertCache> valid() {
        return CertCache::createLongLived(&Store::store, &Store::load, 8192, &store);
    }
    std::shared_ptr<CertCache> errors(uint32_t maxSize = 8192) {
        return CertCache::createShortLived(&Store::store, &Store::load, maxSize, &store);
    }

    VirtualClock clock;
    Store store;
};

TEST_F(CertCacheTest, BlobFollowsTheLayoutAndLoadsInANewCache) {
    const TestCert a(1), b(2), late(3, 2556144000);  // 2051-01-01: GeneralizedTime
    auto cache = valid();
    cache->put(a.entry());
    clock.advance(5000);
    cache->put(b.entry());
    cache->put(late.entry());

    const base::Variant blob = decoded(store.blob);
    EXPECT_EQ(0x112358, blob.mapInt("tag"));
    EXPECT_EQ(2592000, blob.mapInt("maxAge"));
    ASSERT_EQ(3u, blob["entries"].array().size());
    EXPECT_EQ(static_cast<int>(store.blob.size()), blob.mapInt("consumed"));
    std::vector<std::string> keys{a.key(), b.key(), late.key()};
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
        const base::Variant& entry = blob["entries"][i];
        EXPECT_EQ(keys[i], entry.mapString("fingerprint"));
        const CertEntry cached = cache->get(keys[i]);
        EXPECT_EQ(static_cast<int64_t>(cached.createdAt()), entry.mapValue("createdAt").integer());
        EXPECT_EQ(cached.expiry(), entry.mapString("expiry"));
    }
    EXPECT_EQ("20510101000000Z", cache->get(late.key()).expiry());
    EXPECT_FALSE(cache->get(late.key()).isExpired());

    auto reloaded = valid();
    EXPECT_EQ(3u, reloaded->size());
    for (const std::string& key : keys) EXPECT_EQ(cache->get(key), reloaded->get(key));
}

struct BlobCase {
    const char* name;
    const char* json;  // for cert_cache_blob.py encode
    size_t loaded;
    uint32_t maxAge;
};

const BlobCase BLOBS[] = {
    {"Short", R"({"tag": 8729105, "maxAge": 99, "entries": [], "truncate": 11})", 0, 1209600},
    {"EmptyOnlySetsLifetime", R"({"tag": 8729105, "maxAge": 99, "entries": []})", 0, 99},
    {"ForeignTag", R"({"tag": 1127256, "maxAge": 99, "entries": [{"fingerprint": "A", "createdAt": 1,
       "lastUsed": 1, "expiry": "491231000000Z"}]})",
     0, 1209600},
    {"CountAboveEntries", R"({"tag": 8729105, "maxAge": 99, "count": 5, "entries": [
       {"fingerprint": "A", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z"},
       {"fingerprint": "B", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z"}]})",
     2, 99},
    {"DuplicateKeys", R"({"tag": 8729105, "maxAge": 99, "entries": [
       {"fingerprint": "A", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z"},
       {"fingerprint": "A", "createdAt": 2, "lastUsed": 2, "expiry": "481231000000Z"},
       {"fingerprint": "C", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z"}]})",
     2, 99},
    {"ExpiryWithoutTerminator", R"({"tag": 8729105, "maxAge": 99, "entries": [
       {"fingerprint": "A", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z"},
       {"fingerprint": "B", "createdAt": 1, "lastUsed": 1, "expiry": "491231000000Z", "terminated": false}]})",
     1, 99},
};

class CertCacheBlobTest : public CertCacheTest, public ::testing::WithParamInterface<BlobCase> {};

TEST_P(CertCacheBlobTest, Loads) {
    store.blob = encoded(GetParam().json);
    ASSERT_FALSE(store.blob.empty());
    const auto cache = errors();
    EXPECT_EQ(GetParam().loaded, cache->size());
    EXPECT_EQ(GetParam().maxAge, cache->maxAge());
    EXPECT_EQ(0, store.stores);  // loading writes nothing back
}

INSTANTIATE_TEST_SUITE_P(Blobs, CertCacheBlobTest, ::testing::ValuesIn(BLOBS),
                         [](const ::testing::TestParamInfo<BlobCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(CertCacheTest, DuplicateKeyKeepsTheFirstEntry) {
    store.blob = encoded(BLOBS[4].json);
    const CertEntry kept = errors()->get(std::string(64, 'A').replace(1, 63, std::string(63, '0')));
    EXPECT_EQ(1u, kept.createdAt());
    EXPECT_EQ("491231000000Z", kept.expiry());
}

TEST_F(CertCacheTest, PutOfACachedKeyOnlyRefreshesLastUsed) {
    const TestCert a(1);
    auto cache = valid();
    EXPECT_EQ(0u, cache->put(a.entry()));
    const int stores = store.stores;
    clock.advance(60000);
    const CertEntry later = a.entry();
    EXPECT_EQ(T0, cache->put(later));
    EXPECT_EQ(stores, store.stores);
    EXPECT_EQ(T0, cache->get(a.key()).createdAt());
    EXPECT_EQ(T0 + 60, cache->get(a.key()).lastUsed());
}

TEST_F(CertCacheTest, ZeroLifetimeEmptiesButKeepsTheStoredLifetime) {
    const TestCert a(1);
    auto cache = errors();
    cache->put(a.entry());
    cache->setMaxAge(0);
    EXPECT_TRUE(cache->isEmpty());
    EXPECT_EQ(1209600, decoded(store.blob).mapInt("maxAge"));
    const int stores = store.stores;
    cache->setMaxAge(1209600);
    EXPECT_EQ(stores, store.stores);
}

TEST_F(CertCacheTest, ExpiryAndAge) {
    const TestCert expiresNow(1, T0), expiresLater(2, T0 + 30 * 86400);
    EXPECT_TRUE(expiresNow.entry().isExpired(T0));
    EXPECT_FALSE(expiresNow.entry().isExpired(T0 - 1));

    // The error cache keeps an entry past its lifetime until its expiry,
    // but calls it stale.
    auto cache = errors();
    cache->setMaxAge(100);
    cache->put(expiresLater.entry());
    clock.advance(101 * 1000);
    cache->maintain();
    EXPECT_TRUE(cache->contains(expiresLater.key()));
    EXPECT_TRUE(cache->isStale(expiresLater.key()));

    // The valid cache drops it by age.
    auto vcc = CertCache::createLongLived(nullptr, nullptr, 8192, nullptr);
    vcc->put(expiresLater.entry());
    EXPECT_FALSE(vcc->isStale(expiresLater.key()));
}

TEST_F(CertCacheTest, TrimmingEvictsTheLeastRecentlyUsedAndAlwaysEnds) {
    const TestCert a(1), b(2), c(3);
    const uint32_t entrySize = a.entry().serializedSize();
    auto cache = errors(CertCache::HEADER_SIZE + 2 * entrySize);
    cache->put(a.entry());
    clock.advance(1000);
    cache->put(b.entry());
    clock.advance(1000);
    cache->put(a.entry());  // a is now the most recent
    clock.advance(1000);
    cache->put(c.entry());
    EXPECT_TRUE(cache->contains(a.key()));
    EXPECT_FALSE(cache->contains(b.key()));
    EXPECT_TRUE(cache->contains(c.key()));

    // Everything used within this second, and a limit below the header:
    // the store still ends, keeping nothing.
    store.blob.clear();
    auto tiny = errors(4);
    tiny->put(a.entry());
    EXPECT_TRUE(tiny->isEmpty());
    EXPECT_EQ(CertCache::HEADER_SIZE, store.blob.size());
}

TEST_F(CertCacheTest, TiesGoInKeyOrder) {
    const TestCert a(1), b(2), c(3);
    std::vector<std::string> keys{a.key(), b.key()};
    std::sort(keys.begin(), keys.end());
    auto cache = errors(CertCache::HEADER_SIZE + 2 * a.entry().serializedSize());
    cache->put(a.entry());
    cache->put(b.entry());
    clock.advance(1000);
    cache->put(c.entry());
    EXPECT_FALSE(cache->contains(keys[0]));
    EXPECT_TRUE(cache->contains(keys[1]));
}

// The owner's store may take its time (or call back into the cache)
// without holding up lookups on other threads.
TEST_F(CertCacheTest, StoreCallbackRunsOutsideTheCacheLock) {
    struct Slow {
        std::shared_ptr<CertCache> cache;
        std::atomic<bool> lookedUp{false};
        static void store(const std::vector<uint8_t>&, void* self) {
            auto* slow = static_cast<Slow*>(self);
            if (!slow->cache) return;
            auto lookup = std::async(std::launch::async, [slow] { return slow->cache->contains("x"); });
            slow->lookedUp = lookup.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }
        static std::vector<uint8_t> load(void*) { return {}; }
    } slow;
    slow.cache = CertCache::createShortLived(&Slow::store, &Slow::load, 8192, &slow);
    const TestCert a(1);
    slow.cache->put(a.entry());
    EXPECT_TRUE(slow.lookedUp);
    slow.cache.reset();
}

TEST_F(CertCacheTest, DetachStoresOnceThenNeverAgain) {
    const TestCert a(1), b(2);
    {
        auto cache = valid();
        cache->put(a.entry());
    }
    const int beforeDestroy = store.stores;
    EXPECT_EQ(1, beforeDestroy);  // destroying stored nothing
    auto cache = valid();
    cache->detach();
    EXPECT_EQ(2, store.stores);
    cache->put(b.entry());
    cache->clear();
    EXPECT_EQ(2, store.stores);
    EXPECT_TRUE(cache->isEmpty());
}

TEST(SameCertificateTest, ComparesByFingerprint) {
    const TestCert a(1), b(2);
    X509* copy = X509_dup(a.get());
    EXPECT_TRUE(sameCertificate(nullptr, nullptr));
    EXPECT_FALSE(sameCertificate(a.get(), nullptr));
    EXPECT_TRUE(sameCertificate(a.get(), copy));
    EXPECT_FALSE(sameCertificate(a.get(), b.get()));
    X509_free(copy);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
