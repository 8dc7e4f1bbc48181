#include "ZokLogCache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Configuration.h"
#include "LinuxSystem.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

namespace quorvex {
namespace util {
namespace {

class ZokLogCacheTest : public ::testing::Test {
protected:
    ZokLogCacheTest() {
        base::Configuration::cachePath = dir.path() + "/cache";
        base::Configuration::logCacheCapacity = 4096;
        owner.start();
    }
    ~ZokLogCacheTest() override { base::Configuration::logCacheCapacity = 0; }

    config::DiskStore& disk() { return *owner.getSystemData()->getDiskStore(); }
    uint8_t context() { return disk().findContext("log-cache"); }
    // Blobs stored by an earlier run under the given keys, and no others.
    void storeBlobs(const std::vector<std::string>& keys) {
        const uint8_t id =
            disk().createContext("log-cache", base::Configuration::logCacheCapacity, true, true);
        disk().clearContext(id);
        for (const std::string& key : keys) ASSERT_TRUE(disk().create(id, key, "blob " + key));
        owner.start();
    }

    test::TempDir dir;
    test::StoreOwnerStandIn owner{std::make_shared<platform::LinuxSystem>(dir.path() + "/system")};
};

TEST_F(ZokLogCacheTest, DisabledWithoutCapacity) {
    base::Configuration::logCacheCapacity = 0;
    ZokLogCache cache(owner);
    cache.push("blob");
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_EQ(cache.front(), "");
    cache.pop();
    EXPECT_EQ(context(), config::DiskStore::NoContext);
}

TEST_F(ZokLogCacheTest, FirstInFirstOutNumberedFromOne) {
    ZokLogCache cache(owner);
    EXPECT_TRUE(cache.isEmpty());
    cache.push("first");
    cache.push("second");
    EXPECT_EQ(disk().getKeys(context()), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(cache.front(), "first");
    cache.pop();
    EXPECT_EQ(cache.front(), "second");
    cache.pop();
    EXPECT_TRUE(cache.isEmpty());
    cache.push("third");
    EXPECT_EQ(disk().getKeys(context()), std::vector<std::string>{"1"});
}

TEST_F(ZokLogCacheTest, ContinuesWithTheBlobsOfTheLastRun) {
    {
        ZokLogCache cache(owner);
        cache.push("kept");
    }
    owner.start();
    ZokLogCache cache(owner);
    EXPECT_FALSE(cache.isEmpty());
    EXPECT_EQ(cache.front(), "kept");

    storeBlobs({"7", "8", "9"});
    ZokLogCache restarted(owner);
    EXPECT_EQ(restarted.front(), "blob 7");
    restarted.push("ten");
    std::string value;
    EXPECT_TRUE(disk().read(context(), "10", value, -1, -1));
    EXPECT_EQ(value, "ten");
}

TEST_F(ZokLogCacheTest, GapsAndUnreadableEntriesAreSkipped) {
    storeBlobs({"12", "3", "5"});
    // "5" no longer matches its signature: one byte of its ciphertext is
    // changed, never set, since under a fresh disk key any fixed value is
    // already there one time in 256.
    std::fstream file(dir.path() + "/cache/diskstore/log-cache/5",
                      std::ios::in | std::ios::out | std::ios::binary);
    const int byte = file.seekg(40).get();
    file.seekp(40).put(static_cast<char>(byte ^ '!'));
    file.close();
    ASSERT_FALSE(file.fail());
    ZokLogCache cache(owner);
    EXPECT_EQ(cache.front(), "blob 3");
    cache.pop();
    EXPECT_EQ(cache.front(), "blob 12");
    cache.pop();
    EXPECT_TRUE(cache.isEmpty());
    EXPECT_EQ(cache.front(), "");
}

TEST_F(ZokLogCacheTest, KeysThatAreNoNumbersCountAsZero) {
    storeBlobs({"abc"});
    ZokLogCache cache(owner);
    EXPECT_TRUE(cache.isEmpty());
    cache.push("new");
    EXPECT_EQ(cache.front(), "new");
}

TEST_F(ZokLogCacheTest, BlobThatDoesNotFitIsDropped) {
    base::Configuration::logCacheCapacity = 200;
    ZokLogCache cache(owner);
    cache.push(std::string(100, 'a'));  // 148 bytes on disk
    cache.push(std::string(100, 'b'));
    EXPECT_EQ(disk().getKeys(context()), std::vector<std::string>{"1"});
    cache.pop();
    EXPECT_TRUE(cache.isEmpty());
    cache.push(std::string(100, 'c'));
    EXPECT_EQ(cache.front(), std::string(100, 'c'));
}

}  // namespace
}  // namespace util
}  // namespace quorvex
