// The catalog: eviction by priority within the capacity, touches, the
// secure rule, and the catalog file across restarts.
#include <openssl/hmac.h>
#include <sys/stat.h>

#include "Base64.h"
#include "DiskCacheTestSupport.h"
#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {
namespace {

using base::DataBuffer;

std::vector<std::string> texts(const std::vector<DataBuffer>& keys) {
    std::vector<std::string> all;
    for (const DataBuffer& key : keys) all.push_back(key.toString());
    return all;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The catalog payload as the file format lays it out.
DataBuffer catalogPayload(const std::vector<DiskCache::Entry>& records, int version = 8) {
    std::string out(1, char(version));
    auto put = [&out](uint32_t value) {
        for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xff);
    };
    for (const DiskCache::Entry& entry : records) {
        put(uint32_t(entry.key.size()));
        out += entry.key.toString();
        put(uint32_t(entry.fileNumber));
        put(uint32_t(entry.fileSize));
        put(uint32_t(entry.priority));
        put(uint32_t(entry.currentPriority));
        put(uint32_t(entry.expiration / 1000));
        put(uint32_t(entry.insecure));
    }
    return DataBuffer(out);
}

class DiskCacheCatalogTest : public DiskCacheFixture {
public:
    // Two entries written by one run: "low" (http, priority 7) and "high"
    // (https, priority -3); the catalog written at shutdown.
    void writeRun() {
        const std::shared_ptr<DiskCache> cache = open();
        ASSERT_TRUE(store(cache, "low", "http://host/low", "low body", 7, {{"ETag", "\"l\""}}));
        ASSERT_TRUE(store(cache, "high", "https://host/high", "high body", -3));
        cache->shutdown();
        ASSERT_TRUE(exists(cacheDir() + "catalog"));
    }
    std::vector<DiskCache::Entry> catalogRecords() {
        const DataBuffer payload = signer()->readSignedFile(cacheDir() + "catalog", -1);
        std::vector<DiskCache::Entry> records;
        int offset = 1;
        EXPECT_TRUE(DiskCache::parseCatalog(payload.data(), payload.size(), records, offset));
        return records;
    }
    void writeCatalog(const DataBuffer& payload) {
        ASSERT_GT(signer()->writeSignedFile(payload, cacheDir() + "catalog", "catalog"), 0);
    }
};

TEST_F(DiskCacheCatalogTest, EntriesAreOrderedByPriorityAndTouchedEntriesGoLast) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "x", "http://h/x", "x", 2);
    store(cache, "y", "http://h/y", "y", 0);
    store(cache, "z", "http://h/z", "z", 1);
    store(cache, "w", "http://h/w", "w", 0);
    EXPECT_EQ(texts(cache->keysInOrder()), (std::vector<std::string>{"y", "w", "z", "x"}));
    // Among equal priorities the one touched last is evicted last.
    ASSERT_NE(cache->find(DataBuffer(std::string("y")), DiskCache::AnyData), nullptr);
    EXPECT_EQ(texts(cache->keysInOrder()), (std::vector<std::string>{"w", "y", "z", "x"}));
    EXPECT_EQ(cache->find(DataBuffer(std::string("absent")), DiskCache::AnyData), nullptr);
    // Rewriting a key keeps its file number and takes the new priority.
    const int32_t number = cache->peek(DataBuffer(std::string("x")))->fileNumber;
    store(cache, "x", "http://h/x", "x2", -1);
    EXPECT_EQ(texts(cache->keysInOrder()), (std::vector<std::string>{"x", "w", "y", "z"}));
    EXPECT_EQ(cache->peek(DataBuffer(std::string("x")))->fileNumber, number);
    EXPECT_EQ(readBack(cache, "x")->data.toString(), "x2");
}

TEST_F(DiskCacheCatalogTest, PurgeEvictsFromTheHeadUpToTheGivenPriority) {
    struct Case {
        const char* name;
        std::vector<int32_t> priorities;  // entries "0", "1", ... in that order, each 362 bytes
        int64_t needed;
        int32_t priority;
        bool result;
        std::vector<std::string> left;
        bool purged;  // the purge was logged and counted
    };
    const Case cases[] = {
        {"more than the capacity", {0, 0}, 1001, 9, false, {"0", "1"}, false},
        {"fits already", {0, 0}, 200, 0, true, {"0", "1"}, false},
        {"head of higher priority", {6, 6}, 400, 5, false, {"0", "1"}, false},
        {"head evicted, next too high", {5, 6}, 700, 5, false, {"1"}, true},
        {"head evicted, room made", {5, 6}, 400, 5, true, {"1"}, true},
        {"both evicted", {1, 2}, 1000, 2, true, {}, true},
        {"nothing needed ignores priorities", {9, 9, 9}, 0, 0, true, {"1", "2"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<DiskCache> cache = open(1 << 20);
        for (size_t i = 0; i < c.priorities.size(); ++i)
            store(cache, std::to_string(i), "http://h/" + std::to_string(i), std::string(300, 'b'),
                  c.priorities[i]);
        const int64_t each = cache->peek(DataBuffer(std::string("0")))->fileSize;
        ASSERT_GE(each, 362);
        {
            base::ScopedMutex lock(DiskCache::mutex());
            quorvex::test::ScopedRecordingSink log;
            // A smaller capacity brings the total back within it at once.
            cache->configure(1000, 1 << 20, -1, 1000);
            EXPECT_EQ(cache->purge(c.needed, c.priority), c.result);
            EXPECT_EQ(texts(cache->keysInOrder()), c.left);
            EXPECT_EQ(log->joined(TRACE_VELMAR_DISK_CACHE).find("ResourceCache:purged") != std::string::npos,
                      c.purged);
            EXPECT_EQ(cache->totalSize(), int64_t(c.left.size()) * each);
        }
        // Evicted files are gone from the disk.
        EXPECT_EQ(exists(cache->fileName(1)), std::find(c.left.begin(), c.left.end(), "0") != c.left.end());
        cache->clear();
        cache->shutdown();
    }
}

TEST_F(DiskCacheCatalogTest, WriteThatCannotMakeRoomIsDropped) {
    const std::shared_ptr<DiskCache> cache = open(1000);
    store(cache, "keep", "http://h/keep", std::string(300, 'k'), 9);
    // Too big for the capacity, and only higher priorities to evict.
    store(cache, "big", "http://h/big", std::string(2000, 'b'), 0);
    store(cache, "low", "http://h/low", std::string(700, 'l'), 0);
    EXPECT_EQ(texts(cache->keysInOrder()), std::vector<std::string>{"keep"});
    EXPECT_EQ(cache->pendingBytes(), 0);
    EXPECT_LE(cache->totalSize(), 1000);
}

TEST_F(DiskCacheCatalogTest, TouchesStopOnceTheWriteBudgetIsSpent) {
    for (const int32_t maxWrites : {-1, 3}) {
        SCOPED_TRACE(maxWrites);
        const std::shared_ptr<DiskCache> cache = open(1 << 20, 1 << 20, maxWrites);
        store(cache, "a", "http://h/a", "a");
        store(cache, "b", "http://h/b", "b");
        cache->flush();
        quorvex::test::waitFor([&] { return cache->writeCount() >= 3; });
        ASSERT_EQ(cache->writeCount(), 3);
        ASSERT_NE(cache->find(DataBuffer(std::string("a")), DiskCache::AnyData), nullptr);
        EXPECT_EQ(texts(cache->keysInOrder()), maxWrites == -1 ? (std::vector<std::string>{"b", "a"})
                                                               : (std::vector<std::string>{"a", "b"}));
        cache->clear();
        cache->shutdown();
    }
}

TEST_F(DiskCacheCatalogTest, SecureRequestsGetOnlyDataFetchedOverHttps) {
    struct Case {
        const char* name;
        const char* key;
        int32_t mode;
        bool urlFilter;
        bool trusted;
        bool found;
    };
    const Case cases[] = {
        {"secure request, http entry", "plain", DiskCache::SecureOnly, true, false, false},
        {"secure request, https entry", "secure", DiskCache::SecureOnly, true, false, true},
        {"any data, http entry", "plain", DiskCache::AnyData, true, false, true},
        {"url filter off", "plain", DiskCache::SecureOnly, false, false, true},
        {"trusted network", "plain", DiskCache::SecureOnly, true, true, true},
    };
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "plain", "http://h/p", "p");
    store(cache, "secure", "https://h/s", "s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfiguration::urlFilter = c.urlFilter;
        DebugFlags::testNetworkSecure = c.trusted;
        quorvex::test::ScopedRecordingSink log;
        EXPECT_EQ(cache->find(DataBuffer(std::string(c.key)), c.mode) != nullptr, c.found);
        EXPECT_EQ(log->texts(TRACE_VELMAR_DISK_CACHE).size(), c.found ? 0u : 1u);
        if (!c.found) {
            EXPECT_EQ(
                log->texts(TRACE_VELMAR_DISK_CACHE)[0],
                "Blocked secure request for insecure data in disk cache " + base::Base64::encode(c.key));
        }
        // The queued read follows the same rule.
        EXPECT_EQ(readBack(cache, c.key, c.mode) != nullptr, c.found);
    }
    // A disabled cache finds nothing.
    cache->configure(0, 0, -1, 1000);
    EXPECT_EQ(cache->find(DataBuffer(std::string("secure")), DiskCache::AnyData), nullptr);
}

// A second cache over the same directory and secure store reads what the
// first one wrote; current priorities halve at each load.
TEST_F(DiskCacheCatalogTest, RestartReadsWhatTheLastRunWrote) {
    writeRun();
    const std::string key = storedKey();
    restartStore();
    const std::shared_ptr<DiskCache> cache = open();
    EXPECT_EQ(storedKey(), key);
    EXPECT_EQ(texts(cache->keysInOrder()), (std::vector<std::string>{"high", "low"}));
    {
        base::ScopedMutex lock(DiskCache::mutex());
        EXPECT_EQ(cache->peek(DataBuffer(std::string("low")))->currentPriority, 3);
        EXPECT_EQ(cache->peek(DataBuffer(std::string("high")))->currentPriority, -1);
        EXPECT_FALSE(cache->peek(DataBuffer(std::string("low")))->written);
    }
    const auto low = readBack(cache, "low");
    ASSERT_TRUE(low);
    EXPECT_EQ(low->url, "http://host/low");
    EXPECT_EQ(low->status, 200);
    EXPECT_EQ(low->headers, (DiskCache::Headers{{"ETag", "\"l\""}}));
    EXPECT_EQ(low->data.toString(), "low body");
    EXPECT_EQ(low->insecure, 1);
    const auto high = readBack(cache, "high", DiskCache::SecureOnly);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->data.toString(), "high body");
    // New numbers continue above the loaded ones.
    store(cache, "third", "http://host/3", "3");
    base::ScopedMutex lock(DiskCache::mutex());
    EXPECT_EQ(cache->peek(DataBuffer(std::string("third")))->fileNumber, 3);
}

TEST_F(DiskCacheCatalogTest, CatalogThatFailsItsChecksIsDiscarded) {
    struct Case {
        const char* name;
        std::function<void(DiskCacheCatalogTest&)> damage;
        std::vector<std::string> loaded;
        std::string message;  // a text that the load logs
        bool newKey;
    };
    const auto records = [](DiskCacheCatalogTest& t) { return t.catalogRecords(); };
    const Case cases[] = {
        {"intact", [](DiskCacheCatalogTest&) {}, {"high", "low"}, "", false},
        {"version 9",
         [&](DiskCacheCatalogTest& t) { t.writeCatalog(catalogPayload(records(t), 9)); },
         {},
         "Invalid catalog version (expected 8, got 9)",
         false},
        {"record without its last integer",
         [&](DiskCacheCatalogTest& t) {
             const DataBuffer full = catalogPayload(records(t));
             t.writeCatalog(DataBuffer(full.data(), full.size() - 1));
         },
         {},
         "Parse error in catalog 0/",
         false},
        {"flipped byte",
         [](DiskCacheCatalogTest& t) {
             const std::string path = t.cacheDir() + "catalog";
             FILE* file = std::fopen(path.c_str(), "r+b");
             std::fseek(file, 40, SEEK_SET);
             const int byte = std::fgetc(file);
             std::fseek(file, 40, SEEK_SET);
             std::fputc(byte ^ 0x10, file);
             std::fclose(file);
         },
         {},
         "Got signature error when loading catalog, regenerating key",
         true},
        // The older container form: signed with the stored key itself.
        {"signed with the stored key",
         [&](DiskCacheCatalogTest& t) {
             const std::string key = base::Base64::decode(t.storedKey());
             const DataBuffer payload = catalogPayload(records(t));
             unsigned char mac[32];
             unsigned int length = 0;
             HMAC(EVP_sha256(), key.data(), int(key.size()), payload.data(), size_t(payload.size()), mac,
                  &length);
             FILE* file = std::fopen((t.cacheDir() + "catalog").c_str(), "wb");
             std::fwrite("\x20\0\0\0", 1, 4, file);
             std::fwrite(mac, 1, 32, file);
             std::fwrite(payload.data(), 1, size_t(payload.size()), file);
             std::fclose(file);
         },
         {},
         "Got signature error when loading catalog, regenerating key",
         true},
        {"missing entry file",
         [](DiskCacheCatalogTest& t) {
             ASSERT_EQ(unlink(DiskCache::fileNameIn(t.cacheDir(), 1).c_str()), 0);
         },
         {"high"},
         DiskCache::fileNameIn("", 1) + " is missing",
         false},
        {"duplicate file number",
         [&](DiskCacheCatalogTest& t) {
             std::vector<DiskCache::Entry> all = records(t);
             DiskCache::Entry copy = all[0];
             copy.key = DataBuffer(std::string("copy"));
             all.push_back(copy);
             t.writeCatalog(catalogPayload(all));
         },
         {"high", "low"},
         "is already in the catalog (1)",
         false},
        {"duplicate key",
         [&](DiskCacheCatalogTest& t) {
             std::vector<DiskCache::Entry> all = records(t);
             all[0].key = all[1].key;
             t.writeCatalog(catalogPayload(all));
         },
         {"low"},
         "is already in the catalog (2)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRun();
        c.damage(*this);
        const std::string key = storedKey();
        quorvex::test::ScopedRecordingSink log;
        const std::shared_ptr<DiskCache> cache = open();
        EXPECT_EQ(texts(cache->keysInOrder()), c.loaded);
        if (!c.message.empty()) {
            EXPECT_NE(log->joined(TRACE_VELMAR_DISK_CACHE).find(c.message), std::string::npos);
        }
        EXPECT_EQ(storedKey() != key, c.newKey);
        // A discarded catalog takes the directory with it.
        if (c.loaded.empty()) {
            EXPECT_FALSE(exists(cacheDir()));
        }
        for (const std::string& loaded : c.loaded) EXPECT_TRUE(readBack(cache, loaded));
        cache->clear();
        cache->shutdown();
    }
}

TEST_F(DiskCacheCatalogTest, ClearAndAnEmptyCatalogRemoveTheDirectory) {
    const std::shared_ptr<DiskCache> cache = open();
    store(cache, "a", "http://h/a", "a");
    store(cache, "b", "http://h/b", "b");
    cache->writeCatalog();
    ASSERT_TRUE(exists(cacheDir() + "catalog"));
    cache->remove(DataBuffer(std::string("a")));
    cache->remove(DataBuffer(std::string("b")));
    EXPECT_FALSE(exists(DiskCache::fileNameIn(cacheDir(), 1)));
    cache->writeCatalog();
    EXPECT_FALSE(exists(cacheDir()));

    // After a clear, numbering starts again at 1.
    store(cache, "c", "http://h/c", "c");
    store(cache, "e", "http://h/e", "e");
    {
        base::ScopedMutex lock(DiskCache::mutex());
        EXPECT_EQ(cache->peek(DataBuffer(std::string("e")))->fileNumber, 2);
    }
    quorvex::test::ScopedRecordingSink log;
    cache->clear();
    EXPECT_FALSE(exists(cacheDir()));
    EXPECT_NE(log->joined(TRACE_VELMAR_DISK_CACHE).find("DiskCache:cleared (2 entries) "), std::string::npos);
    store(cache, "d", "http://h/d", "d");
    base::ScopedMutex lock(DiskCache::mutex());
    EXPECT_EQ(cache->peek(DataBuffer(std::string("d")))->fileNumber, 1);
}

// Sizes add up in 64 bits: capacities and totals beyond 2 GiB stay exact.
TEST_F(DiskCacheCatalogTest, CapacityBeyondThirtyTwoBits) {
    const int64_t capacity = int64_t(5) << 30;
    const std::shared_ptr<DiskCache> cache = open(capacity);
    store(cache, "a", "http://h/a", "a");
    EXPECT_EQ(cache->capacity(), capacity);
    base::ScopedMutex lock(DiskCache::mutex());
    EXPECT_TRUE(cache->purge(int64_t(4) << 30, 0));
    EXPECT_FALSE(cache->purge(capacity + 1, 100));
    EXPECT_EQ(cache->entryCount(), 1);
}

}  // namespace
}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
