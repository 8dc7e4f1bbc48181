#ifndef QUORVEX_VELMAR_TESTS_DISKCACHETESTSUPPORT_H
#define QUORVEX_VELMAR_TESTS_DISKCACHETESTSUPPORT_H

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "DebugFlags.h"
#include "DiskCache.h"
#include "DiskCacheThread.h"
#include "LinuxSystem.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// A read request that keeps what the disk thread hands it.
class RecordingRequest : public DiskCache::Request {
public:
    RecordingRequest(const std::string& key, int32_t mode, const std::string& url = "http://x/")
        : DiskCache::Request(base::DataBuffer(key), mode, url) {}
    void finish(const std::shared_ptr<DiskCache::Response>& response) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_response = response;
        ++finishes;
    }
    std::shared_ptr<DiskCache::Response> response() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_response;
    }
    std::atomic<int> finishes{0};

private:
    std::mutex m_mutex;
    std::shared_ptr<DiskCache::Response> m_response;
};

// A cache directory under a fresh folder, its key in a real secure store
// over the Linux device system; restart() builds the store again from the
// device, as the next run of the program would.
class DiskCacheFixture : public ::testing::Test {
public:
    DiskCacheFixture() {
        base::Configuration::cachePath = dir.path() + "/cache";
        owner.setSystem(system);
        secureStore = std::make_shared<config::SecureStore>(owner);
        VelmarConfiguration::values.diskCachePath = dir.path() + "/ui";
        AppConfiguration::urlFilter = true;
        DebugFlags::testNetworkSecure = false;
    }
    ~DiskCacheFixture() override {
        for (const auto& cache : caches)
            if (cache->thread()) cache->shutdown();
        AppConfiguration::urlFilter = true;
        DebugFlags::testNetworkSecure = false;
    }

    DiskCache::KeySource keySource() {
        DiskCache::KeySource source;
        source.get = [this](const std::string& name) { return currentStore()->get("s", name); };
        source.set = [this](const std::string& name, const std::string& value) {
            if (value.empty())
                currentStore()->remove("s", name);
            else
                currentStore()->set("s", name, value);
        };
        source.random = [](size_t count) {
            std::vector<unsigned char> bytes(count);
            if (RAND_bytes(bytes.data(), int(count)) != 1) bytes.clear();
            return bytes;
        };
        return source;
    }
    std::shared_ptr<config::SecureStore> currentStore() {
        std::lock_guard<std::mutex> lock(storeMutex);
        return secureStore;
    }
    void restartStore() {
        auto next = std::make_shared<config::SecureStore>(owner);
        std::lock_guard<std::mutex> lock(storeMutex);
        secureStore = next;
    }
    std::string storedKey() { return currentStore()->get("s", DiskCache::kKeyName); }
    std::string cacheDir() const { return dir.path() + "/ui/diskcache/"; }
    // Whether the disk thread has written the catalog file.
    bool catalogWritten() const {
        struct stat st;
        return stat((cacheDir() + "catalog").c_str(), &st) == 0;
    }
    // Waits until the disk thread has written the catalog file (false if it
    // never does).
    bool waitForCatalog() const {
        return quorvex::test::waitFor([this] { return catalogWritten(); });
    }

    // A running cache over the directory (catalog timer long enough that
    // only flush and shutdown write the catalog).
    std::shared_ptr<DiskCache> open(int64_t capacity = 1 << 20, int64_t maxPending = 1 << 20,
                                    int32_t maxWrites = -1, int32_t catalogTimer = 1000) {
        auto cache = std::make_shared<DiskCache>(keySource());
        cache->configureAndInit(capacity, maxPending, maxWrites, catalogTimer);
        caches.push_back(cache);
        return cache;
    }
    // A cache object that only signs and checks files with the stored key.
    std::shared_ptr<DiskCache> signer() {
        auto cache = std::make_shared<DiskCache>(keySource());
        cache->loadKey();
        return cache;
    }

    static DiskCache::WriteData response(const std::string& key, const std::string& url,
                                         const std::string& body, int32_t priority = 0,
                                         const DiskCache::Headers& headers = {}) {
        DiskCache::WriteData data;
        data.cacheFlags = 8;
        data.priority = priority;
        data.key = base::DataBuffer(key);
        data.url = url;
        data.headers = headers;
        data.body = base::DataBuffer(body);
        return data;
    }
    // The keys from the head of the eviction order to its tail.
    static std::vector<std::string> keys(const std::shared_ptr<DiskCache>& cache) {
        std::vector<std::string> all;
        for (const base::DataBuffer& key : cache->keysInOrder()) all.push_back(key.toString());
        return all;
    }
    // Waits until the thread has written every queued entry.
    static void drain(const std::shared_ptr<DiskCache>& cache) {
        for (int i = 0; i < 10000; ++i) {
            {
                base::ScopedMutex lock(DiskCache::mutex());
                if ((!cache->thread() || cache->thread()->writeQueueCount() == 0) &&
                    cache->pendingBytes() == 0)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the disk thread did not write its queue";
    }
    static bool store(const std::shared_ptr<DiskCache>& cache, const std::string& key, const std::string& url,
                      const std::string& body, int32_t priority = 0, const DiskCache::Headers& headers = {}) {
        const bool queued = cache->write(200, response(key, url, body, priority, headers));
        drain(cache);
        return queued;
    }
    static std::shared_ptr<DiskCache::Response> readBack(const std::shared_ptr<DiskCache>& cache,
                                                         const std::string& key,
                                                         int32_t mode = DiskCache::AnyData) {
        auto request = std::make_shared<RecordingRequest>(key, mode);
        if (!cache->read(request)) return nullptr;
        EXPECT_EQ(request->wait(0), DiskCache::Request::Served);
        return request->response();
    }

    quorvex::test::TempDir dir;
    std::shared_ptr<platform::LinuxSystem> system =
        std::make_shared<platform::LinuxSystem>(dir.path() + "/system");
    quorvex::test::StoreOwnerStandIn owner;
    std::mutex storeMutex;
    std::shared_ptr<config::SecureStore> secureStore;
    std::vector<std::shared_ptr<DiskCache>> caches;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
