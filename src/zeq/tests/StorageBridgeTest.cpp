#include "StorageBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreHubTest.h"
#include "CountingSystem.h"
#include "DiskStore.h"
#include "SecureStore.h"
#include "SecureStoreKeys.h"
#include "StorageThread.h"
#include "ZLib.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

// The storage object of a hub over the real core library, with a 1 MiB
// disk cache.
class StorageBridgeTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        uiCacheCapacity = 1048576;
        CoreHubTest::SetUp();
        storage = std::dynamic_pointer_cast<StorageBridge>(hub->findObject("zoka.storage"));
        ASSERT_NE(nullptr, storage);
        store = data->getSecureStore();
    }
    void TearDown() override {
        storage.reset();
        CoreHubTest::TearDown();
    }
    std::shared_ptr<platform::LinuxSystem> makeSystem(const std::string& folder,
                                                      const std::string& provisioning,
                                                      const std::string& resolver) override {
        counting = std::make_shared<quorvex::test::CountingSystem>(folder, provisioning, resolver);
        return counting;
    }
    Variant call(const Variant& request) {
        Variant full = request;
        full["object"] = "zoka.storage";
        return storage->handleRequest(Request(full, 1));
    }
    // Waits for the next n events of the storage object and returns them.
    std::vector<std::string> events(size_t n) {
        connection->waitForWrites(seen + n);
        return sent();
    }
    Variant stored() {
        std::string json;
        EXPECT_TRUE(base::ZLib::uncompressBase64(json, store->getGlobal(config::GlobalKey_Storage)).ok());
        std::istringstream in(json);
        return Variant::fromJSON(in);
    }

    std::shared_ptr<StorageBridge> storage;
    std::shared_ptr<config::SecureStore> store;
    std::shared_ptr<quorvex::test::CountingSystem> counting;
};

TEST(StorageThreadTest, EntryNamesAndTheirAccounts) {
    EXPECT_EQ("1_8ce4b16b22b58894aa86c421e8759df3", StorageThread::entryName("1", "k"));
    EXPECT_EQ("a_d41d8cd98f00b204e9800998ecf8427e", StorageThread::entryName("a", ""));
    const std::string ofA = StorageThread::entryName("a", "x");
    const std::string ofAB = StorageThread::entryName("a_b", "x");
    EXPECT_TRUE(StorageThread::isEntryOf(ofA, "a"));
    EXPECT_FALSE(StorageThread::isEntryOf(ofAB, "a"));
    EXPECT_TRUE(StorageThread::isEntryOf(ofAB, "a_b"));
    EXPECT_FALSE(StorageThread::isEntryOf("a_" + std::string(32, 'G'), "a"));
    EXPECT_FALSE(StorageThread::isEntryOf(ofA + "0", "a"));
}

TEST_F(StorageBridgeTest, ItemsAreKeptPerAccountAndWrittenOnce3sAfterABurst) {
    struct Case {
        Variant request;
        bool result;
        const char* items;
    } cases[] = {
        {map({{"method", "setItem"}, {"dak", "1"}, {"key", "k"}, {"value", "v"}}), true,
         R"({"1":{"k":"v"}})"},
        {map({{"method", "setItem"}, {"dak", "1"}, {"key", "n"}, {"value", Variant()}}), true,
         R"({"1":{"k":"v","n":null}})"},
        {map({{"method", "setItem"}, {"dak", "1"}, {"key", "x"}}), false, R"({"1":{"k":"v","n":null}})"},
        {map({{"method", "removeItem"}, {"dak", "1"}, {"key", "n"}}), true, R"({"1":{"k":"v"}})"},
        {map({{"method", "removeItem"}, {"dak", "2"}}), false, R"({"1":{"k":"v"}})"},
        {map({{"method", "removeItem"}, {"dak", "2"}, {"key", "n"}}), true, R"({"1":{"k":"v"},"2":null})"},
        {map({{"method", "setItem"}, {"dak", 3}, {"key", "o"}, {"value", map({{"a", 1}})}}), true,
         R"({"1":{"k":"v"},"2":null,"3":{"o":{"a":1}}})"},
    };
    const int writes = counting->writes();
    ASSERT_LT(0, writes) << "the start wrote the store";
    const int flushes = counting->flushes();
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        EXPECT_EQ(Variant(c.result), call(c.request)) << c.request.toString();
        EXPECT_EQ(c.items, storage->propertyMap(false)["data"].toString()) << c.request.toString();
    }
    // The write comes 3 s after the first change: the burst must end well
    // before that even on a loaded machine under a race detector (the
    // harness's end-to-end run sends 1000). Fifty changes, each key five
    // times: 200 took up to 0.8 s on two loaded cores under AddressSanitizer.
    for (int i = 0; i < 50; ++i)
        call(map({{"method", "setItem"}, {"dak", "4"}, {"key", std::to_string(i % 10)}, {"value", i}}));
    ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500))
        << "burst too slow to show";
    EXPECT_EQ("", store->getGlobal(config::GlobalKey_Storage));
    while (store->getGlobal(config::GlobalKey_Storage).empty() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(storage->propertyMap(false)["data"], stored());
    // One write of the whole burst and one flush, and nothing after them.
    // Other parts of the runtime share the store (the log keeps its
    // critical errors there), so the writes counted are those that changed
    // the items ("s/Storage" in the sealed map).
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const std::vector<device::ISystem::StoreMap> maps = counting->written();
    int itemWrites = 0;
    for (size_t i = static_cast<size_t>(writes); i < maps.size(); ++i) {
        const auto now = maps[i].find("s/Storage");
        const auto before = maps[i - 1].find("s/Storage");
        if (now != maps[i].end() && (before == maps[i - 1].end() || before->second != now->second))
            ++itemWrites;
    }
    EXPECT_EQ(1, itemWrites);
    EXPECT_EQ(flushes + 1, counting->flushes());
}

TEST_F(StorageBridgeTest, PersistentDataRefusesTheRuntimesOwnEntries) {
    struct Case {
        const char* method;
        const char* dak;
        const char* key;
        bool accepted;
    } cases[] = {
        {"setPersistentData", "1", "ui/theme", true},   {"setPersistentData", "1", "kce", true},
        {"setPersistentData", "1", "xKcey", false},     {"getPersistentData", "1", "Kch", false},
        {"unsetPersistentData", "1", "Keh", false},     {"getPersistentData", "s", "DISKSTORE/key", false},
        {"getPersistentData", "s", "DevAccts", false},  {"setPersistentData", "s", "BOOT/zokStarted", false},
        {"setPersistentData", "s", "AppTS", false},     {"getPersistentData", "s", "AppTS", true},
        {"unsetPersistentData", "s", "Storage", false},
    };
    for (const Case& c : cases) {
        const Variant result =
            call(map({{"method", c.method}, {"dak", c.dak}, {"key", c.key}, {"data", "d"}, {"idx", "i"}}));
        EXPECT_EQ(Variant(c.accepted), result) << c.method << " " << c.dak << " " << c.key;
        const std::vector<std::string> lines = events(1);
        ASSERT_EQ(1u, lines.size());
        if (!c.accepted) {
            EXPECT_EQ(std::string("Method zoka.storage ") + c.method + " key", lines[0]);
        }
    }
    // deflate and inflate undo each other; without inflate the Base64 text.
    call(map(
        {{"method", "setPersistentData"}, {"dak", "1"}, {"key", "z"}, {"data", "hello"}, {"deflate", true}}));
    call(map({{"method", "getPersistentData"}, {"dak", "1"}, {"key", "z"}, {"inflate", true}, {"idx", 5}}));
    call(map({{"method", "getPersistentData"}, {"dak", "1"}, {"key", "z"}}));
    std::string encoded;
    base::ZLib::compressBase64(encoded, "hello");
    EXPECT_EQ(std::vector<std::string>(
                  {R"(Event zoka.storage persistentDataSet {"idx":""})",
                   R"(Event zoka.storage persistentData {"data":"hello","idx":"5"})",
                   R"(Event zoka.storage persistentData {"data":")" + encoded + R"(","idx":""})"}),
              events(3));
}

TEST_F(StorageBridgeTest, DiskCacheEntriesAreNamedByAccountAndKeyHash) {
    call(map(
        {{"method", "diskStoreCreate"}, {"dak", "1"}, {"key", "k"}, {"value", "0123456789"}, {"idx", 1}}));
    std::vector<std::string> replies = events(1);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ(0u, replies[0].find(R"(Event zoka.storage diskStoreCreate {"dak":"1","freeSize":)"))
        << replies[0];
    EXPECT_NE(std::string::npos, replies[0].find(R"("idx":"1","key":"k","success":true)")) << replies[0];
    const std::shared_ptr<config::DiskStore> disk = data->getDiskStore();
    const uint8_t id = disk->findContext("ui-cache");
    EXPECT_EQ(std::vector<std::string>({StorageThread::entryName("1", "k")}), disk->getKeys(id));
    EXPECT_EQ(Variant(1048576), storage->propertyMap(false)["diskStoreSize"]);

    struct Range {
        Variant begin;
        Variant end;
        const char* value;
        long long reportedEnd;
    } ranges[] = {
        {0, -1, "0123456789", 4294967295LL},
        {2, 4, "234", 4},
        {"3", "3", "3", 3},
        {-5, 1, "01", 1},
        {8, 100, "89", 100},
        {5, 4, "", 4},
        {20, -1, "", 4294967295LL},
    };
    for (const Range& r : ranges) {
        call(map(
            {{"method", "diskStoreRead"}, {"dak", "1"}, {"key", "k"}, {"begin", r.begin}, {"end", r.end}}));
        const std::vector<std::string> read = events(1);
        ASSERT_EQ(1u, read.size());
        EXPECT_NE(std::string::npos,
                  read[0].find(std::string(R"("end":)") + std::to_string(r.reportedEnd) + ","))
            << read[0];
        EXPECT_NE(std::string::npos, read[0].find(std::string(R"("value":")") + r.value + "\"}")) << read[0];
    }
    EXPECT_EQ(
        Variant(false),
        call(map({{"method", "diskStoreRead"}, {"dak", "1"}, {"key", "k"}, {"begin", "x"}, {"end", 1}})));
    // The refusal's line, written as the others are, by the connection.
    EXPECT_EQ(std::vector<std::string>({"Method zoka.storage diskStoreRead begin"}), events(1));

    // Account keys outside the stores' rule never reach the disk store.
    for (const char* dak : {"../x", "s", "", "a/b"})
        EXPECT_EQ(Variant(false),
                  call(map({{"method", "diskStoreCreate"}, {"dak", dak}, {"key", "k"}, {"value", "v"}})))
            << dak;
    EXPECT_EQ(4u, events(4).size());

    // Clearing "a" keeps the entries of "a_b".
    call(map({{"method", "diskStoreCreate"}, {"dak", "a"}, {"key", "k"}, {"value", "v"}}));
    call(map({{"method", "diskStoreCreate"}, {"dak", "a_b"}, {"key", "k"}, {"value", "v"}}));
    call(map({{"method", "clear"}, {"dak", "a"}}));
    call(map({{"method", "diskStoreGetSize"}, {"idx", "s"}}));
    events(3);
    std::vector<std::string> keys = disk->getKeys(id);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {StorageThread::entryName("1", "k"),
                                         StorageThread::entryName("a_b", "k")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, keys);
}

TEST_F(StorageBridgeTest, AnUnfinishedRunIsReportedOnceAndACleanEndLeavesItsUpTime) {
    store->setGlobal(config::GlobalKey_BootZokStarted, "4242");
    quorvex::test::ScopedRecordingSink log;
    auto second = std::make_shared<StorageBridge>();
    ASSERT_TRUE(hub->addObject("zoka", second));
    std::vector<base::Log::Message> reports;
    for (const base::Log::Message& record : log->records())
        if (record.type == "crashreport") reports.push_back(record);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(&TRACE_SYSTEM, reports[0].area);
    EXPECT_EQ(base::Log::Error, reports[0].level);
    EXPECT_EQ(R"({"appid":"4242","breakpad":false,"count":"1","guid":"",)"
              R"("log":"Abnormal shutdown from application ID 4242","reason":"abnormal_shutdown"})",
              reports[0].text);
    EXPECT_EQ(std::to_string(base::Log::getAppId()), store->getGlobal(config::GlobalKey_BootZokStarted));
    hub->removeObject("zoka.storage");
    second.reset();
    EXPECT_EQ("", store->getGlobal(config::GlobalKey_BootZokStarted));
    EXPECT_FALSE(store->getGlobal(config::GlobalKey_BootUpTime).empty());
}

TEST_F(StorageBridgeTest, DeletingTheWorkerDropsWhatItHasNotServed) {
    auto probe = std::make_shared<test::Plain>("probe");
    ASSERT_TRUE(hub->addObject("zoka", probe));
    auto all = std::make_shared<test::RecordingConnection>("all");
    hub->addEventConnection(all);
    const size_t synced = all->writeCount();
    const int queued = 200;
    {
        StorageThread worker(hub->getZokLib());
        for (int i = 0; i < queued; ++i) {
            auto request = std::make_unique<StorageRequest>();
            request->object = probe.get();
            request->type = StorageRequest::Create;
            request->dak = "9";
            request->key = std::to_string(i);
            request->value = std::string(4096, 'x');
            worker.push(std::move(request));
        }
    }
    // Every event that came was sent before the worker was gone.
    const size_t answered = all->writeCount() - synced;
    EXPECT_LT(answered, static_cast<size_t>(queued));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered, all->writeCount() - synced);
}

// Without "ui-cache-capacity" the cache has no room.
class StorageWithoutCacheTest : public StorageBridgeTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        storage = std::dynamic_pointer_cast<StorageBridge>(hub->findObject("zoka.storage"));
        ASSERT_NE(nullptr, storage);
    }
};

TEST_F(StorageWithoutCacheTest, WritesAreRefused) {
    call(map({{"method", "diskStoreGetSize"}}));
    call(map({{"method", "diskStoreCreate"}, {"dak", "1"}, {"key", "k"}, {"value", "v"}}));
    const std::vector<std::string> replies = events(2);
    EXPECT_EQ(R"(Event zoka.storage diskStoreGetSize {"freeSize":0,"idx":"","size":0,"usedSize":0})",
              replies[0]);
    EXPECT_NE(std::string::npos, replies[1].find(R"("success":false)")) << replies[1];
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
