// The device accounts over the real stores and the Linux device system,
// with the real crypto factory; the clock is a test's.
#include "DeviceAccounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "Base64.h"
#include "Configuration.h"
#include "EncryptionType.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "OxtaContext.h"
#include "RecordingManifestCache.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace config {
namespace {

std::atomic<uint64_t> g_clockMs{1700000000000};

base::Time testClock() {
    return base::Time(g_clockMs.load());
}

std::string text(const ZVErr& error) {
    return error.ok() ? "ok" : ZVErrorCodeName(error.code());
}

class DeviceAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_clockMs = 1700000000000;
        base::Time::setCurrentTimeCallback(testClock);
        base::Configuration::cachePath = dir.path() + "/cache";
        const std::string provisioning =
            dir.writePrivate("provisioning",
                             "esn=ESN-ACCT\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph="
                             "AAECAwQFBgcICQoLDA0ODw==\n");
        linuxSystem = std::make_shared<platform::LinuxSystem>(dir.path() + "/system", provisioning);
        system = std::make_shared<test::RecordingSystem>(linuxSystem);
        owner.setSystem(system);
        owner.setManifestCache(cache);
        start();
    }
    void TearDown() override { base::Time::setCurrentTimeCallback(nullptr); }

    // A start of the runtime over what the device holds.
    void start(const std::string& devAccts = std::string(), bool set = false) {
        owner.stop();
        data = owner.start();
        if (set) {
            ASSERT_TRUE(store().setGlobal(GlobalKey_DevAccts, devAccts).ok());
        }
        deviceLib = test::makeLinuxDeviceLib(*linuxSystem, owner.getSystem());
        factory = test::freshCryptoFactory(*deviceLib, owner);
        owner.setCryptoFactory(factory);
        accounts = owner.startAccounts();
    }
    SecureStore& store() { return *data->getSecureStore(); }
    std::string devAccts() { return store().getGlobal(GlobalKey_DevAccts); }
    std::string list() {
        std::string all;
        for (const auto& account : accounts->getAccounts())
            all += (all.empty() ? "" : " ") + account->key + ":" + std::to_string(account->lastAccessTime);
        return all;
    }
    // One step: "create", "add K", "select K", "unselect", "remove K",
    // "current", "time MS"; the reply: a key, "ok" or an error name.
    std::string step(const std::string& line) {
        std::istringstream words(line);
        std::string command, key;
        words >> command >> key;
        if (command == "create") {
            std::string made;
            const ZVErr result = accounts->createAccount(made);
            return result.ok() ? made : text(result);
        }
        if (command == "add") return text(accounts->addAccount(key));
        if (command == "select") return text(accounts->selectAccount(key));
        if (command == "remove") return text(accounts->removeAccount(key));
        if (command == "unselect") {
            accounts->unselectAccount();
            return "ok";
        }
        if (command == "current") {
            std::string current;
            const ZVErr result = accounts->getCurrentAccount(current);
            return result.ok() ? current : text(result);
        }
        if (command == "time") {
            g_clockMs = std::stoull(key);
            return "ok";
        }
        return "unknown step " + line;
    }

    test::TempDir dir;
    std::shared_ptr<platform::LinuxSystem> linuxSystem;
    std::shared_ptr<test::RecordingSystem> system;
    std::shared_ptr<test::RecordingManifestCache> cache = std::make_shared<test::RecordingManifestCache>();
    test::StoreOwnerStandIn owner;
    std::shared_ptr<SystemData> data;
    std::shared_ptr<oxta::OxtaCryptoFactory> factory;
    std::shared_ptr<DeviceAccounts> accounts;
    std::shared_ptr<device::DeviceLibNative> deviceLib;
};

// The persisted list and the operations on it, each case from a fresh
// start over the "DevAccts" text it gives (none: an empty store), then a
// restart that must read the same list back.
TEST_F(DeviceAccountsTest, ListOperationTable) {
    struct Case {
        const char* what;
        const char* devAccts;  // null: nothing stored
        std::vector<std::pair<std::string, std::string>> steps;
        const char* stored;  // "DevAccts" afterwards
        const char* listed;  // key:lastAccessTime in key order
    };
    const Case cases[] = {
        {"empty store", nullptr, {{"current", "ZVErr_DeviceAccount_NoCurrentKey"}}, "", ""},
        {"first account", nullptr, {{"create", "1"}}, "1|1|0", "1:0"},
        {"keys are never reused",
         nullptr,
         {{"create", "1"}, {"remove 1", "ok"}, {"create", "2"}},
         "2|2|0",
         "2:0"},
        {"counter from the list", "7|3|0", {{"create", "8"}}, "8|3|0|8|0", "3:0 8:0"},
        {"taken keys are skipped", "4", {{"add 5", "ok"}, {"create", "6"}}, "6|5|0|6|0", "5:0 6:0"},
        {"add an existing key", "1|1|0", {{"add 1", "ZVErr_BadParameter"}}, "1|1|0", "1:0"},
        {"select stamps the time",
         "2|1|0|2|0",
         {{"time 1700000001234", "ok"}, {"select 2", "ok"}, {"current", "2"}},
         "2|1|0|2|1700000001234",
         "1:0 2:1700000001234"},
        {"selecting the current account again changes nothing",
         "1|1|0",
         {{"time 5000", "ok"}, {"select 1", "ok"}, {"time 9000", "ok"}, {"select 1", "ok"}},
         "1|1|5000",
         "1:5000"},
        {"unknown keys",
         "1|1|0",
         {{"select 9", "ZVErr_DeviceAccount_InvalidKey"}, {"remove 9", "ZVErr_DeviceAccount_InvalidKey"}},
         "1|1|0",
         "1:0"},
        {"removing the current account unselects it",
         "2|1|0|2|0",
         {{"select 1", "ok"}, {"remove 1", "ok"}, {"current", "ZVErr_DeviceAccount_NoCurrentKey"}},
         "2|2|0",
         "2:0"},
        {"unselect",
         "1|1|0",
         {{"select 1", "ok"}, {"unselect", "ok"}, {"current", "ZVErr_DeviceAccount_NoCurrentKey"}},
         "1|1|1700000000000",
         "1:1700000000000"},
        {"keys outside the rule",
         "1|1|0",
         {{"add a|b", "ZVErr_DeviceAccount_InvalidKey"},
          {"add s", "ZVErr_DeviceAccount_InvalidKey"},
          {"add 0", "ZVErr_DeviceAccount_InvalidKey"},
          {"add a/b", "ZVErr_DeviceAccount_InvalidKey"},
          {"add tv_user-2", "ok"}},
         "1|1|0|tv_user-2|0",
         "1:0 tv_user-2:0"},
        {"loader skips refused keys and an incomplete last pair",
         "9|3|10|s|11|a/b|12|0|13|4|14|5",
         {{"create", "10"}},
         "10|10|0|3|10|4|14",
         "10:0 3:10 4:14"},
        {"numbers that do not parse read as 0",
         "x|3|y|4|99999999999999999999",
         {{"create", "1"}},
         "1|1|0|3|0|4|0",
         "1:0 3:0 4:0"},
        {"a counter beyond 32 bits reads as 0", "4294967296|2|0", {{"create", "1"}}, "1|1|0|2|0", "1:0 2:0"},
        {"the counter never wraps",
         "4294967295|2|0",
         {{"create", "ZVErr_DeviceAccount_TooManyAccounts"}},
         "4294967295|2|0",
         "2:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_clockMs = 1700000000000;
        start(c.devAccts ? c.devAccts : "", c.devAccts != nullptr);
        data->setCurrentDeviceAccount("");
        for (const auto& s : c.steps) EXPECT_EQ(step(s.first), s.second) << s.first;
        EXPECT_EQ(devAccts(), c.stored);
        EXPECT_EQ(list(), c.listed);
        start();
        EXPECT_EQ(list(), c.listed) << "after a restart";
        // The store keeps its old text until the next change.
        store().clear();
    }
}

TEST_F(DeviceAccountsTest, ListTextRoundTrip) {
    struct Case {
        const char* text;
        uint32_t next;
        std::vector<std::pair<std::string, uint64_t>> accounts;
    };
    const Case cases[] = {
        {"", 0, {}},
        {"|||", 0, {}},
        {"12", 12, {}},
        {"3|1|0|2|18446744073709551615", 3, {{"1", 0}, {"2", 18446744073709551615ull}}},
        {"3|1", 3, {}},
        {"3||1||5", 3, {{"1", 5}}},
        {"0x1f|1|0", 0, {{"1", 0}}},
        {" 7|k|12abc", 7, {{"k", 12}}},
        {"5|0|1|s|2|a b|3|ok|4", 5, {{"ok", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DeviceAccounts::List list = DeviceAccounts::parseList(c.text);
        EXPECT_EQ(list.nextAccountNumber, c.next);
        EXPECT_EQ(list.accounts, c.accounts);
        const DeviceAccounts::List again = DeviceAccounts::parseList(DeviceAccounts::formatList(list));
        EXPECT_EQ(again.nextAccountNumber, list.nextAccountNumber);
        EXPECT_EQ(again.accounts, list.accounts);
    }
}

// 1 MiB of secure storage: 950272 bytes of account space, 12288 per
// account, so 77 accounts.
TEST_F(DeviceAccountsTest, LimitAndSpaceFollowTheBudgets) {
    EXPECT_EQ(store().getBudget(Budget_AccountSpace), 950272u);
    EXPECT_EQ(store().getBudget(Budget_DeviceAccount), 12288u);
    EXPECT_EQ(store().getMaxDeviceAccounts(), 77u);
    for (int i = 1; i <= 77; ++i) ASSERT_EQ(step("create"), std::to_string(i));
    test::ScopedRecordingSink log;
    EXPECT_EQ(step("create"), "ZVErr_DeviceAccount_TooManyAccounts");
    // An account added under a key of its own counts the same.
    EXPECT_EQ(step("add k78"), "ZVErr_DeviceAccount_TooManyAccounts");
    EXPECT_EQ(step("add 3"), "ZVErr_BadParameter");
    EXPECT_EQ(log->lines(), "");
    EXPECT_EQ(accounts->getAccounts().size(), 77u);

    // Space: what the accounts use leaves less than one account's budget.
    start();
    ASSERT_EQ(step("remove 77"), "ok");
    // Fills the account space up to the given room (the write counter the
    // store keeps may grow by a digit as it goes).
    auto leaveRoom = [&](uint32_t room) {
        int64_t size = static_cast<int64_t>(store().get("1", "big").size());
        for (int i = 0; i < 4 && 950272 - store().getUsedSize() != room; ++i) {
            size += int64_t(950272) - room - store().getUsedSize();
            ASSERT_TRUE(store().set("1", "big", std::string(static_cast<size_t>(size), 'b')).ok());
        }
        ASSERT_EQ(950272 - store().getUsedSize(), room);
    };
    leaveRoom(12287);
    const uint32_t full = store().getUsedSize();
    EXPECT_EQ(step("create"), "ZVErr_NoMemory");
    EXPECT_NE(
        log->joined(TRACE_SECURE_STORE)
            .find("Unable to add new device account due to insufficient secure store space: used space " +
                  std::to_string(full) + "\n"),
        std::string::npos)
        << log->lines();
    EXPECT_EQ(step("add k77"), "ZVErr_NoMemory");
    EXPECT_EQ(accounts->getAccounts().size(), 76u);
    leaveRoom(12288);
    EXPECT_EQ(step("add k77"), "ok");
    ASSERT_EQ(step("remove k77"), "ok");
    leaveRoom(12288);
    EXPECT_EQ(step("create"), "78");
}

// A selection is one device write, resets the transient keys and the
// manifest cache.
TEST_F(DeviceAccountsTest, SelectionResetsTheSessionInOneWrite) {
    oxta::EncryptionType::initAllowed();
    ASSERT_EQ(step("create"), "1");
    ASSERT_EQ(step("create"), "2");
    const auto dh = factory->createDiffieHellman();
    const auto peer = factory->createDiffieHellman();
    ASSERT_TRUE(factory->setTransientKeys("", dh, peer->getPublicKey()));
    EXPECT_FALSE(oxta::OxtaCryptoFactory::transientKce_.empty());

    const int writes = system->stores();
    const int clears = cache->clears;
    ASSERT_EQ(step("select 2"), "ok");
    EXPECT_EQ(system->stores(), writes + 1);
    EXPECT_EQ(cache->clears, clears + 1);
    EXPECT_TRUE(oxta::OxtaCryptoFactory::transientKce_.empty());
    EXPECT_TRUE(oxta::OxtaCryptoFactory::transientKch_.empty());
    EXPECT_EQ(data->getCurrentDeviceAccount(), "2");
    EXPECT_EQ(system->lastStored().at("s/DevAccts"), "2|1|0|2|1700000000000");

    // Inside a caller's transaction the write waits for its end.
    store().beginTransaction();
    ASSERT_EQ(step("select 1"), "ok");
    EXPECT_EQ(system->stores(), writes + 1);
    ASSERT_TRUE(store().commitTransaction().ok());
    EXPECT_EQ(system->stores(), writes + 2);
}

TEST_F(DeviceAccountsTest, RemovalTakesTheAccountsEntriesAndRegistration) {
    ASSERT_EQ(step("create"), "1");
    ASSERT_EQ(step("create"), "2");
    ASSERT_EQ(step("select 1"), "ok");
    ASSERT_TRUE(data->setCTicket({'t', '1'}, {}, 0, "1").ok());
    ASSERT_TRUE(store().set("1", "Kce", "a2V5").ok());
    ASSERT_TRUE(store().set("2", "Kce", "b3RoZXI=").ok());
    EXPECT_TRUE(linuxSystem->isRegistered());
    const int clears = cache->clears;

    ASSERT_EQ(step("remove 1"), "ok");
    EXPECT_EQ(step("current"), "ZVErr_DeviceAccount_NoCurrentKey");
    EXPECT_EQ(cache->clears, clears + 1);
    EXPECT_EQ(store().get("1", "Kce"), "");
    EXPECT_EQ(store().getForAccount("1", AccountKey_CTicket), "");
    EXPECT_EQ(store().get("2", "Kce"), "b3RoZXI=");
    EXPECT_FALSE(linuxSystem->isRegistered());
}

TEST_F(DeviceAccountsTest, ValidAccountsAndRegistration) {
    for (int i = 0; i < 4; ++i) step("create");
    EXPECT_EQ(accounts->findValidAccount(true), "");
    const int64_t now = static_cast<int64_t>(g_clockMs / 1000);
    ASSERT_TRUE(data->storeCTicket("2", {'t'}, now - 1).ok());  // expired
    ASSERT_TRUE(data->storeCTicket("3", {'t'}, now + 60).ok());
    ASSERT_TRUE(data->storeCTicket("4", {'t'}, now).ok());  // expires now
    EXPECT_EQ(accounts->findValidAccount(true), "2");
    EXPECT_EQ(accounts->findValidAccount(false), "3");
    EXPECT_FALSE(linuxSystem->isRegistered()) << "storeCTicket tells nobody";
    accounts->updateRegistered();
    EXPECT_TRUE(linuxSystem->isRegistered());
}

// A server-requested reset: cleared in a transaction, the list reads empty.
TEST_F(DeviceAccountsTest, ResetInsideATransactionEmptiesTheList) {
    step("create");
    step("create");
    {
        SecureStore::Transaction transaction(data->getSecureStore());
        store().clear();
        data->setCurrentDeviceAccount("");
        accounts->load();
    }
    EXPECT_EQ(list(), "");
    EXPECT_EQ(step("create"), "1");
}

// Accounts made on several threads while others select, build contexts and
// read the list: distinct keys, a complete list, and the device holds the
// last list, not an older one.
TEST_F(DeviceAccountsTest, SeveralThreads) {
    oxta::EncryptionType::initAllowed();
    ASSERT_EQ(step("create"), "1");
    const int kThreads = 4, kEach = 10;
    std::vector<std::vector<std::string>> made(kThreads);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string key;
                ASSERT_TRUE(accounts->createAccount(key).ok());
                made[t].push_back(key);
                oxta::OxtaContext context(factory, key);
                EXPECT_TRUE(context.getCipher());
            }
        });
    }
    std::thread selector([&] {
        while (!done) {
            EXPECT_TRUE(accounts->selectAccount("1").ok());
            accounts->unselectAccount();
            for (const auto& account : accounts->getAccounts()) (void)account->lastAccessTime.load();
        }
    });
    for (std::thread& thread : threads) thread.join();
    done = true;
    selector.join();

    std::set<std::string> keys = {"1"};
    for (const auto& keysOfThread : made)
        for (const std::string& key : keysOfThread) EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_EQ(keys.size(), 1u + kThreads * kEach);
    std::set<std::string> listed;
    for (const auto& account : accounts->getAccounts()) listed.insert(account->key);
    EXPECT_EQ(listed, keys);
    const DeviceAccounts::List stored = DeviceAccounts::parseList(system->lastStored().at("s/DevAccts"));
    EXPECT_EQ(stored.accounts.size(), keys.size());
    EXPECT_EQ(stored.nextAccountNumber, 1u + kThreads * kEach);
}

}  // namespace
}  // namespace config
}  // namespace quorvex
