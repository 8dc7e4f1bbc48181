#include "SecureStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "BlockedFile.h"
#include "Configuration.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

namespace quorvex {
namespace config {
namespace {

typedef SecureStore::Map Map;

class SecureStoreTest : public ::testing::Test {
protected:
    SecureStoreTest() {
        base::Configuration::cachePath = dir.path() + "/cache";
        owner.setSystem(device);
    }

    // A store of its own over the device, with no system data around it.
    std::shared_ptr<SecureStore> load() { return std::make_shared<SecureStore>(owner); }
    // What the device holds now, read back through its sealed file.
    Map persisted() { return system->loadEncrypted(); }
    // A device copy written as an earlier start (or a tamperer) left it.
    void storeOnDevice(const Map& map) { ASSERT_TRUE(system->storeEncrypted(map).ok()); }

    test::TempDir dir;
    std::shared_ptr<platform::LinuxSystem> system =
        std::make_shared<platform::LinuxSystem>(dir.path() + "/system");
    std::shared_ptr<test::RecordingSystem> device = std::make_shared<test::RecordingSystem>(system);
    test::StoreOwnerStandIn owner;
};

TEST_F(SecureStoreTest, FirstLoadOnAnEmptyDeviceWritesCounterVersionAndChecksum) {
    load();
    EXPECT_EQ(device->stores(), 1);
    // The checksum is MD5 over "ver1wc1", in standard Base64 (python hashlib).
    EXPECT_EQ(persisted(), (Map{{"CHECKSUM", "p6vzvXUj6krrGr5GWv5udw=="}, {"ver", "1"}, {"wc", "1"}}));
}

TEST_F(SecureStoreTest, StoredChecksumDecidesWhetherTheMapSurvives) {
    struct Case {
        const char* name;
        const char* checksum;  // null: no checksum entry
        bool kept;
        bool logged;
    };
    const Case cases[] = {
        {"right checksum", "mMJGSEOsMCFL98DLDdnRIg==", true, false},
        {"wrong checksum", "AAAAAAAAAAAAAAAAAAAAAA==", false, true},
        // No text is taken on trust, the checksum key's own name included.
        {"literal CHECKSUM", "CHECKSUM", false, true},
        {"no checksum", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map stored{{"s/a", "1"}, {"ver", "1"}, {"wc", "2"}};
        if (c.checksum) stored["CHECKSUM"] = c.checksum;
        storeOnDevice(stored);
        test::ScopedRecordingSink log;
        const std::shared_ptr<SecureStore> store = load();
        EXPECT_EQ(store->get("s", "a"), c.kept ? "1" : "");
        EXPECT_EQ(persisted().at("wc"), c.kept ? "3" : "1");
        EXPECT_EQ(log->joined(TRACE_SECURE_STORE).find("Invalid checksum, clearing secure store") !=
                      std::string::npos,
                  c.logged);
    }
}

TEST_F(SecureStoreTest, OnlyChangesReachTheDevice) {
    const std::shared_ptr<SecureStore> store = load();
    const int before = device->stores();
    EXPECT_TRUE(store->set("s", "k", "v").ok());
    EXPECT_EQ(device->stores(), before + 1);
    EXPECT_EQ(device->lastStored().at("wc"), "2");
    EXPECT_TRUE(store->set("s", "k", "v").ok());
    EXPECT_TRUE(store->remove("s", "absent").ok());
    EXPECT_EQ(device->stores(), before + 1);
    EXPECT_TRUE(store->remove("s", "k").ok());
    EXPECT_EQ(device->stores(), before + 2);
    EXPECT_FALSE(persisted().count("s/k"));
}

TEST_F(SecureStoreTest, EmptyContextIsTheUnselectedContextForEveryFamily) {
    const std::shared_ptr<SecureStore> store = load();
    store->set("", "UI/lang", "en");
    EXPECT_EQ(persisted().at("0/UI/lang"), "en");
    EXPECT_EQ(store->get("", "UI/lang"), "en");
    EXPECT_EQ(store->getItem("0", "UI/lang"), "en");
    EXPECT_TRUE(store->contains("", "UI/lang"));
    store->removeItem("", "UI/lang");
    EXPECT_FALSE(store->containsItem("0", "UI/lang"));
}

TEST_F(SecureStoreTest, KeyTablesAndIndexForms) {
    EXPECT_EQ(secureStoreKeyName(0), "DevAccts");
    EXPECT_EQ(secureStoreKeyName(13), "CERT/CEC");
    EXPECT_EQ(secureStoreKeyName(14), "");
    EXPECT_EQ(secureStoreKeyName(23), "NET/IpConnParas");
    EXPECT_EQ(secureStoreKeyName(25), "BOOT/upTime");
    EXPECT_EQ(secureStoreKeyName(26), "");
    EXPECT_EQ(secureStoreAccountKeyName(0), "N/cTckt");
    EXPECT_EQ(secureStoreAccountKeyName(4), "UI/lang");
    EXPECT_EQ(secureStoreAccountKeyName(5), "");

    const std::shared_ptr<SecureStore> store = load();
    store->setGlobalText(GlobalKey_UiVersion, "2.1");
    store->setGlobalIn("7", GlobalKey_Storage, "x");
    store->setForAccount("3", AccountKey_CTicket, "ticket");
    const Map map = persisted();
    EXPECT_EQ(map.at("s/UI/ver"), "2.1");
    EXPECT_EQ(map.at("7/Storage"), "x");
    EXPECT_EQ(map.at("3/N/cTckt"), "ticket");
    EXPECT_TRUE(store->containsGlobal(GlobalKey_UiVersion));
    EXPECT_TRUE(store->removeForAccount("3", AccountKey_CTicket).ok());
    EXPECT_EQ(store->getForAccount("3", AccountKey_CTicket), "");
}

TEST_F(SecureStoreTest, OneRuleForAccountKeys) {
    struct Case {
        const char* key;
        bool valid;
    };
    const Case cases[] = {{"3", true},    {"a_b-C9", true}, {"s", false},   {"0", false},       {"", false},
                          {"a|b", false}, {"a/b", false},   {"a b", false}, {"\xc3\xa9", false}};
    const std::shared_ptr<SecureStore> store = load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SecureStore::isValidAccountKey(c.key), c.valid);
        if (!*c.key) continue;
        EXPECT_EQ(store->setForAccount(c.key, AccountKey_QuorvexId, "id").ok(), c.valid);
        EXPECT_EQ(store->getForAccount(c.key, AccountKey_QuorvexId), c.valid ? "id" : "");
    }
    // Removing a whole context never reaches the global entries.
    store->setGlobal(GlobalKey_UiVersion, "1");
    EXPECT_EQ(store->removeAccountEntries("s").code(), ZVErr_DeviceAccount_InvalidKey);
    EXPECT_EQ(store->getGlobal(GlobalKey_UiVersion), "1");
}

TEST_F(SecureStoreTest, TransactionIsSeenByItsThreadOnlyUntilTheOutermostCommit) {
    const std::shared_ptr<SecureStore> store = load();
    store->set("s", "k", "old");
    const int before = device->stores();
    auto otherThreadReads = [&] {
        std::string seen;
        std::thread([&] { seen = store->get("s", "k"); }).join();
        return seen;
    };

    store->beginTransaction();
    store->beginTransaction();
    store->set("s", "k", "new");
    EXPECT_EQ(store->get("s", "k"), "new");
    EXPECT_EQ(otherThreadReads(), "old");
    EXPECT_TRUE(store->commitTransaction().ok());
    EXPECT_EQ(device->stores(), before);
    EXPECT_EQ(otherThreadReads(), "old");
    EXPECT_TRUE(store->commitTransaction().ok());
    EXPECT_EQ(device->stores(), before + 1);
    EXPECT_EQ(otherThreadReads(), "new");

    // Ending a transaction that was never begun is an error, not a crash.
    EXPECT_EQ(store->commitTransaction().code(), ZVErr_InvalidStateTransition);
}

TEST_F(SecureStoreTest, TransactionOfManyKeysWritesTheDeviceOnce) {
    const std::shared_ptr<SecureStore> store = load();
    const int before = device->stores();
    {
        SecureStore::Transaction transaction(store);
        for (int i = 0; i < 50; ++i) store->set("5", "k" + std::to_string(i), std::to_string(i));
    }
    EXPECT_EQ(device->stores(), before + 1);
    EXPECT_EQ(persisted().at("5/k49"), "49");
}

TEST_F(SecureStoreTest, ClearInATransactionKeepsOnlyWhatFollowsIt) {
    const std::shared_ptr<SecureStore> store = load();
    store->set("s", "a", "1");
    store->set("3", "b", "2");
    store->beginTransaction();
    store->clear();
    EXPECT_EQ(store->get("s", "a"), "");
    EXPECT_FALSE(store->contains("3", "b"));
    store->set("s", "c", "3");
    store->commitTransaction();
    const Map map = persisted();
    EXPECT_EQ(map.size(), 4u);  // s/c, ver, wc and the checksum
    EXPECT_EQ(map.at("s/c"), "3");
}

TEST_F(SecureStoreTest, RemovingAContextInATransactionRemovesItsCommittedEntries) {
    const std::shared_ptr<SecureStore> store = load();
    store->set("3", "N/cTckt", "ticket");
    store->set("3", "QvrxID", "id");
    store->set("30", "QvrxID", "other");
    {
        SecureStore::Transaction transaction(store);
        store->set("3", "pending", "p");
        store->removeAccountEntries("3");
        EXPECT_EQ(store->get("3", "N/cTckt"), "");
        EXPECT_FALSE(store->contains("3", "pending"));
        store->set("3", "UI/lang", "en");  // written after the removal: kept
    }
    const Map map = persisted();
    EXPECT_FALSE(map.count("3/N/cTckt"));
    EXPECT_FALSE(map.count("3/QvrxID"));
    EXPECT_FALSE(map.count("3/pending"));
    EXPECT_EQ(map.at("3/UI/lang"), "en");
    EXPECT_EQ(map.at("30/QvrxID"), "other");
}

TEST_F(SecureStoreTest, CrashCountGrowsWhenTheStartMarkerSurvives) {
    struct Case {
        const char* stored;  // null: absent
        const char* expected;
    };
    const Case cases[] = {{nullptr, "1"}, {"4", "5"}, {"x", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        {
            const std::shared_ptr<SecureStore> store = load();
            store->clear();
            store->setGlobal(GlobalKey_BootZokStarted, "1");
            if (c.stored) store->setGlobal(GlobalKey_BootCrashCount, c.stored);
        }
        EXPECT_EQ(load()->getGlobal(GlobalKey_BootCrashCount), c.expected);
    }
    // An orderly end removes the marker: the count stays. (This start
    // still found it and counted.)
    const std::shared_ptr<SecureStore> store = load();
    store->removeGlobal(GlobalKey_BootZokStarted);
    EXPECT_EQ(load()->getGlobal(GlobalKey_BootCrashCount), "2");
}

TEST_F(SecureStoreTest, UsedSizeCountsAllButTheGlobalEntriesExceptStorage) {
    const std::shared_ptr<SecureStore> store = load();
    // "ver"+"1" and "wc"+"1", and the name "Storage".
    EXPECT_EQ(store->getUsedSize(), 4u + 3u + 7u);
    store->set("s", "DevAccts", "1|1|0");
    EXPECT_EQ(store->getUsedSize(), 4u + 3u + 7u);
    store->set("1", "N/cTckt", "abc");  // 9 + 3
    store->setGlobal(GlobalKey_Storage, "12345");
    EXPECT_EQ(store->getUsedSize(), 4u + 3u + 12u + 7u + 5u);
    SecureStore::Transaction transaction(store);
    store->setGlobal(GlobalKey_Storage, "1234567890");  // the calling thread's pending value counts
    EXPECT_EQ(store->getUsedSize(), 4u + 3u + 12u + 7u + 10u);
}

// Without a device system nothing is stored there: no capacity, no account
// space, no account; the fixed budgets stay.
TEST_F(SecureStoreTest, BudgetsWithoutADeviceSystem) {
    test::StoreOwnerStandIn bare;
    SecureStore store(bare);
    EXPECT_EQ(store.getBudget(Budget_Capacity), 0u);
    EXPECT_EQ(store.getAccountSpace(), 0u);
    EXPECT_EQ(store.getBudget(Budget_DeviceAccount), 12288u);
    EXPECT_EQ(store.getBudget(Budget_CertStatusVcc), 8192u);
    EXPECT_EQ(store.getMaxDeviceAccounts(), 0u);
}

// A device that cannot store (its folder full, its key refused) does not
// cost the run what it was given: the store keeps every change in memory,
// says so once, and the first write the device takes again holds them all.
TEST_F(SecureStoreTest, FailedDeviceWritesKeepTheChangesInMemoryUntilTheDeviceTakesThemAgain) {
    const std::shared_ptr<SecureStore> store = load();
    store->set("s", "kept", "1");
    store->set("s", "gone", "1");
    store->set("3", "N/cTckt", "ticket");
    store->set("4", "N/cTckt", "other");
    const uint32_t writes = store->getWriteCount();
    test::ScopedRecordingSink log;
    {
        test::BlockedFile blocked(system->sealedMapPath());
        ASSERT_TRUE(blocked.blocked());
        EXPECT_FALSE(store->set("s", "new", "2").ok());
        EXPECT_FALSE(store->set("s", "kept", "changed").ok());
        EXPECT_FALSE(store->remove("s", "gone").ok());
        EXPECT_FALSE(store->removeAccountEntries("4").ok());
        {
            SecureStore::Transaction transaction(store);
            store->set("s", "more", "3");
            EXPECT_FALSE(transaction.commit().ok());
        }
        // Unchanged writes and a flush still owe the device the map.
        EXPECT_FALSE(store->set("s", "new", "2").ok());
        EXPECT_FALSE(store->flush().ok());
        EXPECT_EQ(store->get("s", "new"), "2");
        EXPECT_EQ(store->get("s", "kept"), "changed");
        EXPECT_EQ(store->get("s", "gone"), "");
        EXPECT_EQ(store->get("s", "more"), "3");
        EXPECT_EQ(store->getForAccount("3", AccountKey_CTicket), "ticket");
        EXPECT_EQ(store->getForAccount("4", AccountKey_CTicket), "");
        EXPECT_EQ(store->getWriteCount(), writes);
    }
    // The device still holds what it last took.
    EXPECT_EQ(persisted()["s/kept"], "1");
    EXPECT_EQ(persisted().count("s/new"), 0u);
    const std::string lines = log->joined(TRACE_SECURE_STORE);
    EXPECT_EQ(1u, std::count(lines.begin(), lines.end(), '\n')) << lines;
    EXPECT_NE(lines.find("ERROR - could not write secure store - "), std::string::npos) << lines;
    EXPECT_NE(lines.find("kept in memory until a write succeeds"), std::string::npos) << lines;

    // The first write after: everything, and a line that says so.
    EXPECT_TRUE(store->flush().ok());
    EXPECT_EQ(store->getWriteCount(), writes + 1);
    EXPECT_NE(log->joined(TRACE_SECURE_STORE).find("secure store written again after 7 failed writes"),
              std::string::npos)
        << log->joined(TRACE_SECURE_STORE);
    const std::shared_ptr<SecureStore> restarted = load();
    EXPECT_EQ(restarted->get("s", "new"), "2");
    EXPECT_EQ(restarted->get("s", "kept"), "changed");
    EXPECT_EQ(restarted->get("s", "gone"), "");
    EXPECT_EQ(restarted->get("s", "more"), "3");
    EXPECT_EQ(restarted->getForAccount("3", AccountKey_CTicket), "ticket");
    EXPECT_EQ(restarted->getForAccount("4", AccountKey_CTicket), "");
}

TEST_F(SecureStoreTest, ConcurrentTransactionsOneOfThemClearingLoseNoCommittedKey) {
    const std::shared_ptr<SecureStore> store = load();

    // In order: what B commits while A's clearing transaction is open is
    // cleared by A's commit; what B commits after it stays.
    store->beginTransaction();
    store->clear();
    store->set("s", "a1", "1");
    std::thread([&] {
        SecureStore::Transaction transaction(store);
        store->set("s", "b1", "1");
    }).join();
    EXPECT_EQ(store->get("s", "b1"), "");  // hidden by this thread's clear
    store->commitTransaction();
    std::thread([&] {
        SecureStore::Transaction transaction(store);
        store->set("s", "b2", "1");
    }).join();
    EXPECT_EQ(store->get("s", "a1"), "1");
    EXPECT_EQ(store->get("s", "b1"), "");
    EXPECT_EQ(store->get("s", "b2"), "1");

    // At once: every commit applies whole, and the device ends with the map.
    // Each side commits at least 40 times, however late the clearing one
    // starts.
    std::atomic<bool> stop{false};
    std::atomic<int> clears{0};
    std::thread clearing([&] {
        for (int i = 0; !stop; ++i) {
            {
                SecureStore::Transaction transaction(store);
                store->clear();
                store->set("s", "a", std::to_string(i));
                store->set("s", "a2", std::to_string(i));
            }
            ++clears;
        }
    });
    for (int i = 0; i < 40 || clears < 40; ++i) {
        SecureStore::Transaction transaction(store);
        store->set("7", "b", std::to_string(i));
        store->set("7", "b2", std::to_string(i));
    }
    stop = true;
    clearing.join();
    {
        SecureStore::Transaction transaction(store);
        store->set("7", "last", "1");
    }
    EXPECT_EQ(store->get("7", "last"), "1");
    EXPECT_EQ(store->get("s", "a"), store->get("s", "a2"));
    EXPECT_EQ(store->get("7", "b"), store->get("7", "b2"));
    const Map map = persisted();
    EXPECT_EQ(map.at("7/last"), "1");
    EXPECT_EQ(map.at("s/a"), store->get("s", "a"));
    const std::shared_ptr<SecureStore> restarted = load();
    EXPECT_EQ(restarted->get("7", "last"), "1");
}

}  // namespace
}  // namespace config
}  // namespace quorvex
