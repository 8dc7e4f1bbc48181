#include "SystemData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <vector>

#include "BlockedFile.h"
#include "Configuration.h"
#include "IpConnectivityManager.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "Time.h"

namespace quorvex {
namespace config {
namespace {

typedef SystemData SD;
typedef std::vector<int> Notices;

// Keeps the parameters it is told of, in order.
class RecordingListener : public SystemDataListener {
public:
    void dataChanged(SystemData::Parameter parameter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(parameter);
    }
    // The notices since the last call.
    Notices take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Notices taken;
        taken.swap(m_notices);
        return taken;
    }

private:
    std::mutex m_mutex;
    Notices m_notices;
};

// A device whose identity is an NP ticket, with tickets a test controls.
class TicketSystem : public platform::LinuxSystem {
public:
    class Ticket : public device::NPTicket {
    public:
        Ticket(std::string bytes, bool valid, bool expired)
            : bytes(std::move(bytes)), valid(valid), expired(expired) {}
        bool isValid() const override { return valid; }
        bool isExpired() const override { return expired; }
        std::vector<unsigned char> getTicket() const override { return {bytes.begin(), bytes.end()}; }
        std::string getPrivateKey() const override { return std::string(); }
        int32_t getRenewalData() const override { return 7; }
        void save(SecureStore& store, const std::string& account) override {
            store.set(account, "NP", bytes);
        }
        void load(SecureStore& store, const std::string& account) override {
            bytes = store.get(account, "NP");
            valid = !bytes.empty();
        }
        std::string bytes;
        bool valid;
        bool expired;
    };

    using LinuxSystem::LinuxSystem;
    int32_t getAuthenticationType() override { return type; }
    std::shared_ptr<device::NPTicket> getNPTicket() override {
        ++created;
        return std::make_shared<Ticket>("", false, false);
    }
    std::shared_ptr<device::NPTicket> getNewNPTicket(int32_t renewalData) override {
        lastRenewalData = renewalData;
        return renewal;
    }
    void resetNPTicket() override { ++resets; }

    int32_t type = 4;
    int created = 0;
    int resets = 0;
    int32_t lastRenewalData = 0;
    std::shared_ptr<Ticket> renewal;
};

// A device whose interfaces and IP mode a test sets.
class FixedNetworkSystem : public platform::LinuxSystem {
public:
    using LinuxSystem::LinuxSystem;
    std::vector<NetworkInterface> getNetworkInterfaces() override {
        ++listings;
        return interfaces;
    }
    int32_t getIpConnectivityMode() override { return mode; }

    std::vector<NetworkInterface> interfaces;
    int32_t mode = 0;
    int listings = 0;
};

class SystemDataTest : public ::testing::Test {
protected:
    SystemDataTest() {
        base::Time::resetServerTimeOffset();
        base::Configuration::cachePath = dir.path() + "/cache";
        owner.setSystem(system);
        start();
    }
    ~SystemDataTest() override {
        base::Time::resetServerTimeOffset();
        owner.stop();
    }

    void start() {
        data = owner.start();
        data->addListener(listener);
    }
    void provision(const std::string& text) {
        const std::string path = dir.write("provisioning", text);
        chmod(path.c_str(), 0600);
        system = std::make_shared<TicketSystem>(dir.path() + "/system", path);
        owner.setSystem(system);
        start();
    }
    test::TempDir dir;
    std::shared_ptr<TicketSystem> system = std::make_shared<TicketSystem>(dir.path() + "/system");
    test::StoreOwnerStandIn owner;
    std::shared_ptr<SystemData> data;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

TEST_F(SystemDataTest, ParameterNames) {
    EXPECT_EQ(SD::parameterName(0), "appTrustStore");
    EXPECT_EQ(SD::parameterName(SD::deviceAccount), "deviceAccount");
    EXPECT_EQ(SD::parameterName(SD::quorvexIDCookie), "quorvexIDCookie");
    EXPECT_EQ(SD::parameterName(SD::systemFile), "systemFile");
    EXPECT_EQ(SD::parameterName(SD::testDriverIPAddress), "testDriverIPAddress");
    EXPECT_EQ(SD::parameterName(36), "uiLanguage");
    EXPECT_EQ(SD::parameterName(37), "");
    EXPECT_EQ(SD::parameterName(1000), "");
}

TEST_F(SystemDataTest, DefaultsOverAnEmptyStore) {
    EXPECT_TRUE(data->getCertStatusEnable());
    EXPECT_EQ(data->getCertPermissiveWindow(), 0u);
    EXPECT_EQ(data->getCertVccFlushCache(), 0u);
    EXPECT_EQ(data->getAppTrustStore(), "");
    EXPECT_EQ(data->getZelpUrl(), "");
    EXPECT_TRUE(data->getSslPeerVerification());
    EXPECT_EQ(data->getMinTimeout(), 20);
    EXPECT_EQ(data->getLogInterval(), 60);
    EXPECT_EQ(data->getMaxLogSize(), 8000000);
    EXPECT_EQ(data->getLogLevel(), 0);
    EXPECT_EQ(data->getHeartbeatInterval(), 600);
    EXPECT_FALSE(data->getSendHeartbeats());
    EXPECT_EQ(data->getMTicketExpiration(), -1);
    EXPECT_TRUE(data->getInstrumentationEnabled());
    EXPECT_EQ(data->getXid(), 0u);
    EXPECT_EQ(data->getCurrentDeviceAccount(), "");
    EXPECT_TRUE(data->getSystemFileGroup("streaming").empty());
    // The clock is untouched without a saved server time.
    EXPECT_EQ(base::Time::now(), base::Time::EARLIEST);
    // Identifiers: the time in their upper half, a random lower half.
    EXPECT_EQ(data->getAppId() >> 32, SD::currentTime());
    EXPECT_EQ(data->getSessionId() >> 32, SD::currentTime());
    EXPECT_NE(data->getAppId(), data->getSessionId());
    EXPECT_EQ(SD::currentTime(), base::Time::now().ms() / 1000);
}

TEST_F(SystemDataTest, PlainSettersNotifyAsTheyChange) {
    struct Case {
        const char* name;
        std::function<void()> set;
        Notices twice;  // notices of two identical calls
    };
    const Case cases[] = {
        {"retryControl", [&] { data->setRetryControl(3); }, {SD::retryControl}},
        {"minTimeout", [&] { data->setMinTimeout(5); }, {SD::minTimeout}},
        {"logInterval", [&] { data->setLogInterval(30); }, {SD::logInterval}},
        {"maxLogSize", [&] { data->setMaxLogSize(100); }, {SD::maxLogSize}},
        {"logLevel", [&] { data->setLogLevel(40); }, {SD::logLevel}},
        {"sendHeartbeats", [&] { data->setSendHeartbeats(true); }, {SD::sendHeartbeats}},
        {"heartbeatInterval", [&] { data->setHeartbeatInterval(9); }, {}},
        {"testDriver", [&] { data->setTestDriverIpAddress("10.0.0.9"); }, {SD::testDriverIPAddress}},
        {"instrumentation", [&] { data->setInstrumentationEnabled(false); }, {SD::instrumentationParams}},
        {"events", [&] { data->setInstrumentationEvents("a,b"); }, {SD::instrumentationParams}},
        {"zelpUrl", [&] { data->setZelpUrl("https://a.test/"); }, {SD::zelpUrl}},
        {"serverAddress", [&] { data->setZelpServerAddress("10.1.1.1"); }, {}},
        {"ssl", [&] { data->setSslPeerVerification(false); }, {SD::sslPeerVerification}},
        {"factoryReset",
         [&] { data->setZelpFactoryReset(true); },
         {SD::zelpFactoryReset, SD::zelpFactoryReset}},
        {"systemFile",
         [&] {
             data->setSystemFileGroup("streaming", {{"a", "1"}});
         },
         {SD::systemFile, SD::systemFile}},
        {"cookie",
         [&] {
             data->setQuorvexIdCookie({"c", "d"});
         },
         {SD::quorvexIDCookie}},
        {"xid", [&] { data->setXid(5); }, {SD::xid, SD::xid}},
        {"appId", [&] { data->setAppId(5); }, {SD::appID, SD::appID}},
        {"mTicket",
         [&] {
             data->setMTicket({1, 2}, 9);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener->take();
        c.set();
        c.set();
        EXPECT_EQ(listener->take(), c.twice);
    }
    EXPECT_EQ(data->getLogLevel(), 40);
    EXPECT_EQ(data->getHeartbeatInterval(), 9);
    EXPECT_EQ(data->getZelpServerAddress(), "10.1.1.1");
    EXPECT_EQ(data->getSystemFileGroup("streaming").at("a"), "1");
    EXPECT_EQ(data->getMTicket(), (std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(data->getMTicketExpiration(), 9);
    data->addConfigName("streaming");
    data->addConfigName("streaming");
    EXPECT_EQ(data->getConfigList().size(), 2u);
}

TEST_F(SystemDataTest, CertificateSettingsArePersisted) {
    struct Case {
        const char* name;
        std::function<void()> set;
        Notices twice;
    };
    const Case cases[] = {
        {"flush 0", [&] { data->setCertVccFlushCache(0); }, {SD::certVccFlushCache, SD::certVccFlushCache}},
        {"flush 5", [&] { data->setCertVccFlushCache(5); }, {SD::certVccFlushCache}},
        {"window 0",
         [&] { data->setCertPermissiveWindow(0); },
         {SD::certPermissiveWindow, SD::certPermissiveWindow}},
        {"window 30", [&] { data->setCertPermissiveWindow(30); }, {SD::certPermissiveWindow}},
        {"enable true", [&] { data->setCertStatusEnable(true); }, {SD::certStatusEnable}},
        {"enable false", [&] { data->setCertStatusEnable(false); }, {SD::certStatusEnable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listener->take();
        c.set();
        c.set();
        EXPECT_EQ(listener->take(), c.twice);
    }
    EXPECT_EQ(data->getSecureStore()->getGlobal(GlobalKey_CertEnable), "false");
    start();
    EXPECT_FALSE(data->getCertStatusEnable());
    EXPECT_EQ(data->getCertPermissiveWindow(), 30u);
    EXPECT_EQ(data->getCertVccFlushCache(), 5u);
}

// The application's certificate-status caches sit beside the core's, kept
// apart and unannounced, and survive a restart.
TEST_F(SystemDataTest, ApplicationCertificateCachesArePersistedApart) {
    listener->take();
    EXPECT_TRUE(data->setUiCertStatusVCC({1, 2, 3}).ok());
    EXPECT_TRUE(data->setUiCertStatusCEC({4, 5}).ok());
    EXPECT_TRUE(data->setCertStatusVCC({9}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::certStatusVCC});
    start();
    EXPECT_EQ(data->getUiCertStatusVCC(), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(data->getUiCertStatusCEC(), (std::vector<unsigned char>{4, 5}));
    EXPECT_EQ(data->getCertStatusVCC(), (std::vector<unsigned char>{9}));
}

TEST_F(SystemDataTest, ListenersAreHeldOnceAndMayLeaveWhileCalled) {
    data->addListener(listener);
    data->setRetryControl(1);
    EXPECT_EQ(listener->take(), Notices{SD::retryControl});

    // Leaves on its first call, which still completes.
    class Leaving : public SystemDataListener {
    public:
        explicit Leaving(SystemData& data) : data(data) {}
        void dataChanged(SystemData::Parameter) override {
            ++calls;
            data.removeListener(self.lock());
        }
        SystemData& data;
        std::weak_ptr<SystemDataListener> self;
        int calls = 0;
    };
    auto leaving = std::make_shared<Leaving>(*data);
    leaving->self = leaving;
    data->addListener(leaving);
    data->setRetryControl(2);
    data->setRetryControl(3);
    EXPECT_EQ(leaving->calls, 1);
    data->removeListener(listener);
    data->setRetryControl(4);
    EXPECT_TRUE(listener->take().size() == 2u);
}

TEST_F(SystemDataTest, ServerTimeSetsAndRestoresTheClock) {
    const uint64_t serverSeconds = 1700000000;
    data->setServerTime(serverSeconds);
    EXPECT_EQ(listener->take(), Notices{SD::serverTime});
    EXPECT_GE(SD::currentTime(), serverSeconds);
    EXPECT_EQ(data->getSecureStore()->getGlobal(GlobalKey_ServerTime), std::to_string(SD::currentTime()));

    base::Time::resetServerTimeOffset();
    start();
    EXPECT_GE(SD::currentTime(), serverSeconds);

    // Without a device system nothing but the notice.
    base::Time::resetServerTimeOffset();
    owner.setSystem(nullptr);
    data->setServerTime(serverSeconds + 1000);
    EXPECT_EQ(listener->take(), Notices{SD::serverTime});
    EXPECT_EQ(base::Time::now(), base::Time::EARLIEST);
}

// Server times come in whole seconds: a fraction of a second's correction
// moves the clock but does not write the secure store on every answer.
TEST_F(SystemDataTest, ServerTimeIsSavedOnlyWhenTheClockMovesASecond) {
    data->setServerTime(1700000000);
    const std::string saved = data->getSecureStore()->getGlobal(GlobalKey_ServerTime);
    ASSERT_FALSE(saved.empty());
    // Within the same second of the server's clock: nothing is written.
    base::Time::setCurrentTime(base::Time(1700000000 * 1000ULL + 600));
    data->setServerTime(1700000000);
    EXPECT_EQ(saved, data->getSecureStore()->getGlobal(GlobalKey_ServerTime));
    // A move of a minute is saved.
    data->setServerTime(1700000060);
    EXPECT_EQ(data->getSecureStore()->getGlobal(GlobalKey_ServerTime), std::to_string(SD::currentTime()));
    EXPECT_NE(saved, data->getSecureStore()->getGlobal(GlobalKey_ServerTime));
}

TEST_F(SystemDataTest, SwitchingAccountsNotifiesTheAccountAndItsTicket) {
    data->setMTicket({1}, 5);
    data->setCurrentDeviceAccount("1");
    EXPECT_EQ(listener->take(), (Notices{SD::deviceAccount, SD::cTicket, SD::cTicketExpiration}));
    EXPECT_TRUE(data->getMTicket().empty());
    EXPECT_EQ(data->getMTicketExpiration(), 0);
    data->setCurrentDeviceAccount("1");
    EXPECT_TRUE(listener->take().empty());
}

TEST_F(SystemDataTest, CTicketNotices) {
    const std::vector<unsigned char> ticket{'t', '1'};
    const SD::TextPair noCookie;
    data->setCurrentDeviceAccount("1");
    listener->take();
    struct Case {
        const char* name;
        std::function<ZVErr()> set;
        Notices expected;
    };
    const Case cases[] = {
        {"first ticket",
         [&] { return data->setCTicket(ticket, noCookie, 100, ""); },
         {SD::registered, SD::cTicket, SD::cTicketExpiration}},
        {"same again", [&] { return data->setCTicket(ticket, noCookie, 100, "1"); }, {}},
        {"new expiration",
         [&] { return data->setCTicket(ticket, noCookie, 200, ""); },
         {SD::cTicketExpiration}},
        {"cookie",
         [&] {
             return data->setCTicket(ticket, {"a", "b"}, 200, "");
         },
         {SD::quorvexIDCookie}},
        {"other account",
         [&] {
             return data->setCTicket({'x'}, {"c", "d"}, 5, "2");
         },
         {}},
        {"cleared",
         [&] {
             return data->setCTicket({}, {"a", "b"}, 200, "");
         },
         {SD::registered, SD::cTicket}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int updates = owner.registeredUpdates;
        EXPECT_TRUE(c.set().ok());
        EXPECT_EQ(listener->take(), c.expected);
        EXPECT_EQ(owner.registeredUpdates, updates + 1);
    }
    EXPECT_FALSE(data->isRegistered());
    EXPECT_TRUE(data->hasCTicket("2"));
    EXPECT_EQ(data->getCTicket("2"), std::vector<unsigned char>{'x'});
    EXPECT_EQ(data->getCTicketExpiration("2"), 5u);
    EXPECT_EQ(data->getCTicketExpiration("3"), 0u);
    EXPECT_EQ(data->getQuorvexIdCookie(), SD::TextPair("a", "b"));

    EXPECT_TRUE(data->storeCTicket("3", {'y'}, 9).ok());
    EXPECT_TRUE(listener->take().empty());
    EXPECT_EQ(data->getCTicket("3"), std::vector<unsigned char>{'y'});
    // The empty key is the current account except for hasCTicket.
    data->setCTicket(ticket, noCookie, 1, "");
    EXPECT_EQ(data->getCTicket(""), ticket);
    EXPECT_FALSE(data->hasCTicket(""));
    EXPECT_EQ(data->setCTicket(ticket, noCookie, 1, "a|b").code(), ZVErr_DeviceAccount_InvalidKey);
}

TEST_F(SystemDataTest, QuorvexIdTravelsAsAPair) {
    data->setCurrentDeviceAccount("4");
    listener->take();
    EXPECT_TRUE(data->setQuorvexId({"id", "secure"}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::quorvexID});
    EXPECT_TRUE(data->setQuorvexId({"id", "secure"}).ok());
    EXPECT_TRUE(listener->take().empty());
    EXPECT_TRUE(data->setQuorvexId({"id", "other"}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::quorvexID});
    EXPECT_EQ(data->getQuorvexIdForAccount("4"), SD::TextPair("id", "other"));
    EXPECT_EQ(data->getSecureStore()->getForAccount("4", AccountKey_QuorvexId), "id");
}

TEST_F(SystemDataTest, AppTrustStoreIsHashedStoredAndChecked) {
    const std::string trustStore = "-----BEGIN CERTIFICATE-----\nroots\n";
    EXPECT_TRUE(data->setAppTrustStore(trustStore).ok());
    // SHA-256 in Base64, from python hashlib.
    EXPECT_EQ(data->getAppTrustStore(), "lv3zUKyp0OSjnCFzxX/7yT9zaG0i1g9jnafus9hfmWU=");
    EXPECT_EQ(listener->take(), Notices{SD::appTrustStore});
    EXPECT_TRUE(data->setAppTrustStore(trustStore).ok());
    EXPECT_TRUE(listener->take().empty());
    EXPECT_EQ(data->readAppTrustStore(), trustStore);
    start();
    EXPECT_EQ(data->getAppTrustStore(), "lv3zUKyp0OSjnCFzxX/7yT9zaG0i1g9jnafus9hfmWU=");

    // A store that does not reach the device keeps the old hash, unannounced.
    {
        test::BlockedFile blocked(system->sealedMapPath());
        ASSERT_TRUE(blocked.blocked());
        test::ScopedRecordingSink log;
        EXPECT_FALSE(data->setAppTrustStore("new roots").ok());
        EXPECT_EQ(data->getAppTrustStore(), "lv3zUKyp0OSjnCFzxX/7yT9zaG0i1g9jnafus9hfmWU=");
        EXPECT_TRUE(listener->take().empty());
        EXPECT_NE(log->joined(TRACE_SECURE_STORE).find("ERROR: appTrustStore save failed"),
                  std::string::npos);
    }
    EXPECT_TRUE(data->setAppTrustStore("new roots").ok());
    EXPECT_EQ(listener->take(), Notices{SD::appTrustStore});
}

TEST_F(SystemDataTest, BudgetWarningsFollowTheCapabilityFlag) {
    // With the flag clear the trust store has no budget: every store warns.
    provision("supportVideoSeamlessSwitch=0\n");
    test::ScopedRecordingSink log;
    EXPECT_TRUE(data->setAppTrustStore("x").ok());
    std::string compressed = data->getSecureStore()->getGlobal(GlobalKey_AppTrustStore);
    EXPECT_NE(
        log->joined(TRACE_SECURE_STORE)
            .find("WARNING: app trust store exceeds budgeted size: " + std::to_string(compressed.size())),
        std::string::npos);
    EXPECT_EQ(data->getSecureStore()->getBudget(Budget_UiCertStatusVcc), 0u);

    // The certificate caches have their budget either way.
    std::vector<unsigned char> big(20000);
    std::mt19937 random(7);
    for (unsigned char& byte : big) byte = static_cast<unsigned char>(random());
    listener->take();
    EXPECT_TRUE(data->setCertStatusCEC(big).ok());
    EXPECT_EQ(listener->take(), Notices{SD::certStatusCEC});
    compressed = data->getSecureStore()->getGlobal(GlobalKey_CertStatusCec);
    EXPECT_NE(
        log->joined(TRACE_SECURE_STORE)
            .find("WARNING: CERT_STATUS_CEC exceeds budgeted size: " + std::to_string(compressed.size())),
        std::string::npos);
    EXPECT_EQ(data->getCertStatusCEC(), big);
    EXPECT_TRUE(data->setCertStatusCEC(big).ok());
    EXPECT_TRUE(data->setCertStatusVCC({1, 2, 3}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::certStatusVCC});
    EXPECT_EQ(data->getCertStatusVCC(), (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(SystemDataTest, BudgetsOfTheSecureStore) {
    struct Case {
        const char* provisioning;
        uint32_t capacity, appTrustStore, uiCache, accountSpace, maxAccounts;
    };
    const Case cases[] = {
        {"", 1048576, 32768, 8192, 950272, 77},
        {"supportVideoSeamlessSwitch=false\n", 1048576, 0, 0, 950272, 77},
        {"secureStoreCapacity=262144\n", 262144, 32768, 8192, 188416, 15},
        // Below the reserve of 65,536 bytes and a 32nd there is no account space.
        {"secureStoreCapacity=0\n", 0, 32768, 8192, 0, 0},
        {"secureStoreCapacity=65536\n", 65536, 32768, 8192, 0, 0},
        {"secureStoreCapacity=67650\n", 67650, 32768, 8192, 0, 0},
        {"secureStoreCapacity=67651\n", 67651, 32768, 8192, 1, 0},
        {"secureStoreCapacity=80000\n", 80000, 32768, 8192, 11964, 0},
        {"secureStoreCapacity=90000\n", 90000, 32768, 8192, 21652, 1},
        // Above 2^30 the shifted capacity loses its top bits.
        {"secureStoreCapacity=2147483648\n", 2147483648u, 32768, 8192, 2147418112u, 174757},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provisioning);
        provision(c.provisioning);
        SecureStore& store = *data->getSecureStore();
        EXPECT_EQ(store.getBudget(Budget_Capacity), c.capacity);
        EXPECT_EQ(store.getBudget(Budget_AppTrustStore), c.appTrustStore);
        EXPECT_EQ(store.getBudget(Budget_CertStatusVcc), 8192u);
        EXPECT_EQ(store.getBudget(Budget_CertStatusCec), 8192u);
        EXPECT_EQ(store.getBudget(Budget_UiCertStatusVcc), c.uiCache);
        EXPECT_EQ(store.getBudget(Budget_UiCertStatusCec), c.uiCache);
        EXPECT_EQ(store.getBudget(Budget_AccountSpace), c.accountSpace);
        EXPECT_EQ(store.getAccountSpace(), c.accountSpace);
        EXPECT_EQ(store.getBudget(Budget_DeviceAccount), 12288u);
        EXPECT_EQ(store.getBudget(8), 0u);
        EXPECT_EQ(store.getMaxDeviceAccounts(), c.maxAccounts);
    }
}

TEST_F(SystemDataTest, UiLanguagesAndVersion) {
    data->setCurrentDeviceAccount("2");
    listener->take();
    EXPECT_TRUE(data->setUILanguages({}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::uiLanguage});
    EXPECT_TRUE(data->getSecureStore()->containsForCurrentAccount(AccountKey_UiLanguages));
    EXPECT_TRUE(data->getUILanguages().empty());
    data->getSecureStore()->setForAccount("2", AccountKey_UiLanguages, ",en,,de,");
    EXPECT_EQ(data->getUILanguages(), (std::vector<std::string>{"en", "de"}));
    EXPECT_TRUE(data->setUILanguagesForAccount("3", {"fr", "it"}).ok());
    EXPECT_EQ(listener->take(), Notices{SD::uiLanguage});
    EXPECT_EQ(data->getSecureStore()->getForAccount("3", AccountKey_UiLanguages), "fr,it");
    EXPECT_EQ(data->getUILanguagesForAccount("3"), (std::vector<std::string>{"fr", "it"}));
    EXPECT_TRUE(data->setUIVersion("5.0").ok());
    EXPECT_EQ(data->getUIVersion(), "5.0");
    EXPECT_TRUE(listener->take().empty());
}

TEST_F(SystemDataTest, PersistedStreamingValues) {
    EXPECT_TRUE(data->setStreamDownloadSpeed("123").ok());
    EXPECT_TRUE(data->setStreamDownloadSpeed("123").ok());
    EXPECT_EQ(listener->take(), Notices{SD::streamDownloadSpeed});
    data->setPersistedPdr("pdr");
    data->setPersistedPfr("pfr");
    data->setPersistedLnc("lnc");
    EXPECT_TRUE(listener->take().empty());
    start();
    EXPECT_EQ(data->getStreamDownloadSpeed(), "123");
    EXPECT_EQ(data->getPersistedPdr(), "pdr");
    EXPECT_EQ(data->getPersistedPfr(), "pfr");
    EXPECT_EQ(data->getPersistedLnc(), "lnc");
    const uint64_t session = data->newSessionId();
    EXPECT_EQ(data->getSessionId(), session);
    EXPECT_EQ(listener->take(), Notices{SD::sessionID});
}

TEST_F(SystemDataTest, NpTicketIsMadeLoadedAndRenewed) {
    // Another identity: the held (empty) ticket, the device never asked.
    system->type = 0;
    EXPECT_EQ(data->getNPTicket(), nullptr);
    data->resetNPTicket();
    EXPECT_EQ(system->created, 0);
    EXPECT_EQ(system->resets, 0);

    system->type = 4;
    data->getSecureStore()->set("", "NP", "stored");
    const std::shared_ptr<device::NPTicket> loaded = data->getNPTicket();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getTicket(), (std::vector<unsigned char>{'s', 't', 'o', 'r', 'e', 'd'}));
    EXPECT_EQ(data->getNPTicket(), loaded);
    EXPECT_EQ(system->created, 1);

    // Expired: a renewal that fails keeps the old ticket.
    static_cast<TicketSystem::Ticket&>(*loaded).expired = true;
    test::ScopedRecordingSink log;
    EXPECT_EQ(data->getNPTicket(), loaded);
    EXPECT_EQ(system->lastRenewalData, 7);
    EXPECT_NE(log->joined(TRACE_SYSTEM).find("NPTicket: failed to get new ticket, reusing existing one"),
              std::string::npos);
    // A valid renewal replaces and saves it.
    system->renewal = std::make_shared<TicketSystem::Ticket>("renewed", true, false);
    EXPECT_EQ(data->getNPTicket(), system->renewal);
    EXPECT_EQ(data->getSecureStore()->get("", "NP"), "renewed");

    data->resetNPTicket();
    EXPECT_EQ(system->resets, 1);
    EXPECT_EQ(system->created, 2);
    EXPECT_EQ(data->getSecureStore()->get("", "NP"), "");
}

device::ISystem::NetworkInterface networkInterface(const std::string& name, bool isDefault,
                                                   int32_t type = 5) {
    device::ISystem::NetworkInterface record;
    record.ifname = name;
    record.isDefault = isDefault;
    record.physicalLayerType = type;
    return record;
}

TEST_F(SystemDataTest, NetworkSummaryOfTheDefaultInterface) {
    struct Case {
        const char* name;
        std::function<void(device::ISystem::NetworkInterface&)> edit;
        NetworkInterfaceInfo expected;
    };
    const auto wired = [](NetworkInterfaceInfo info) {
        info.ifname = "eth1";
        info.physicalLayerType = "wired";
        info.ipConnectivity = "4";
        info.ipv6Preference = "default";
        return info;
    };
    NetworkInterfaceInfo wifi = wired(NetworkInterfaceInfo());
    wifi.physicalLayerType = "wifi";
    wifi.physicalLayerSubtype = "n";
    wifi.ssid = "home";
    wifi.wirelessChannel = "6";
    NetworkInterfaceInfo mobile = wired(NetworkInterfaceInfo());
    mobile.physicalLayerType = "mobile";
    mobile.physicalLayerSubtype = "4g";
    mobile.mobileCarrier = "carrier";
    mobile.mobileCountryCode = "262";
    mobile.mobileNetworkCode = "1";
    mobile.additionalInfo = "roaming";
    NetworkInterfaceInfo gigabit = wired(NetworkInterfaceInfo());
    gigabit.physicalLayerSubtype = "1000Mbps";
    NetworkInterfaceInfo unknown = wired(NetworkInterfaceInfo());
    unknown.physicalLayerType = "";
    const Case cases[] = {
        {"wired", [](device::ISystem::NetworkInterface&) {}, wired(NetworkInterfaceInfo())},
        {"wifi",
         [](device::ISystem::NetworkInterface& r) {
             r.physicalLayerType = 4;
             r.physicalLayerSubtype = 7;
             r.ssid = "home";
             r.wirelessChannel = 6;
         },
         wifi},
        {"wired with a channel", [](device::ISystem::NetworkInterface& r) { r.wirelessChannel = 6; },
         wired(NetworkInterfaceInfo())},
        {"mobile",
         [](device::ISystem::NetworkInterface& r) {
             r.physicalLayerType = 0;
             r.physicalLayerSubtype = 3;
             r.mobileCarrier = "carrier";
             r.mobileCountryCode = 262;
             r.mobileNetworkCode = 1;
             r.additionalInfo = "roaming";
         },
         mobile},
        {"codes without carrier",
         [](device::ISystem::NetworkInterface& r) {
             r.mobileCountryCode = 262;
             r.mobileNetworkCode = 1;
         },
         wired(NetworkInterfaceInfo())},
        {"gigabit", [](device::ISystem::NetworkInterface& r) { r.physicalLayerSubtype = 10; }, gigabit},
        {"unknown kinds",
         [](device::ISystem::NetworkInterface& r) {
             r.physicalLayerType = 9;
             r.physicalLayerSubtype = 11;
         },
         unknown},
    };
    auto device = std::make_shared<FixedNetworkSystem>(dir.path() + "/system");
    owner.setSystem(device);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->interfaces = {networkInterface("eth0", false, 4), networkInterface("eth1", true),
                              networkInterface("eth2", true)};
        c.edit(device->interfaces[1]);
        data->updateNetworkInterfaceInfo();
        EXPECT_EQ(data->getNetworkInterfaceInfo(), c.expected);
    }
}

TEST_F(SystemDataTest, IpPreferenceTexts) {
    auto device = std::make_shared<FixedNetworkSystem>(dir.path() + "/system");
    device->interfaces = {networkInterface("eth0", true)};
    owner.setSystem(device);
    struct Case {
        int32_t mode;
        const char* flag;  // null: absent
        const char* connectivity;
        const char* preference;
    };
    const Case cases[] = {{0, nullptr, "4", "default"},
                          {1, "true", "6", "p6"},
                          {2, "1", "dual", "p6"},
                          {5, "TRUE", "", "p4"},
                          {-1, "", "", "p4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        device->mode = c.mode;
        SD::Group networking;
        if (c.flag) networking["preferIpV6Flag"] = c.flag;
        data->setSystemFileGroup("networking", networking);
        const NetworkInterfaceInfo info = data->getNetworkInterfaceInfo();
        EXPECT_EQ(info.ipConnectivity, c.connectivity);
        EXPECT_EQ(info.ipv6Preference, c.preference);
    }

    // The policy of the process-wide connectivity settings, when there are any.
    EXPECT_EQ(data->getNetworkInterfaceInfo().ipPolicy, "");
    struct Policy {
        net::IpConnectivityPolicy policy;
        const char* text;
    };
    const Policy policies[] = {{net::IPV4_ONLY, "4"},
                               {net::IPV6_ONLY, "6"},
                               {net::IPV4_PREFERRED, "p4"},
                               {net::IPV6_PREFERRED, "p6"}};
    auto* settings = new net::IpConnectivityManager;
    net::IpConnectivityManager::setInstance(settings);
    for (const Policy& p : policies) {
        settings->setIpConnectivityPolicy(p.policy);
        EXPECT_EQ(data->getNetworkInterfaceInfo().ipPolicy, p.text);
    }
    net::IpConnectivityManager::destroyInstance();
    EXPECT_EQ(data->getNetworkInterfaceInfo().ipPolicy, "p6");
}

TEST_F(SystemDataTest, NetworkTypeRefreshesUntilADefaultInterfaceIsFound) {
    auto device = std::make_shared<FixedNetworkSystem>(dir.path() + "/system");
    owner.setSystem(device);
    test::ScopedRecordingSink log;
    EXPECT_EQ(data->getNetworkType(), "");
    EXPECT_EQ(data->getNetworkType(), "");
    EXPECT_EQ(device->listings, 2);
    EXPECT_EQ(data->getNetworkInterfaceInfo().ifname, "none");
    // One error per transition into "no default interface".
    EXPECT_EQ(log->texts(TRACE_LOG),
              std::vector<std::string>{"SystemData::updateNetworkInterfaceInfo(): no default interface"});

    device->interfaces = {networkInterface("eth0", true)};
    EXPECT_EQ(data->getNetworkType(), "wired");
    EXPECT_EQ(data->getNetworkType(), "wired");
    data->getNetworkInterfaceInfo();
    EXPECT_EQ(device->listings, 4);

    // Losing it again: "none" until the next refresh by the network listener.
    device->interfaces.clear();
    data->updateNetworkInterfaceInfo();
    EXPECT_EQ(data->getNetworkInterfaceInfo().ifname, "none");
    EXPECT_EQ(data->getNetworkType(), "");
    EXPECT_EQ(log->texts(TRACE_LOG).size(), 2u);
}

// The summary of a real interface in a network namespace of the test's own.
TEST_F(SystemDataTest, NetworkSummaryOfARealDefaultRoute) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    test::NetNamespace device;
    test::NetNamespace router;
    std::string why;
    if (!device.create(&why) || !router.create(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(device.link("zvv0", "10.77.0.1/24", router, "zvv1", "10.77.0.2/24"));
    ASSERT_TRUE(device.ip({"route", "add", "default", "via", "10.77.0.2"}));

    test::NetNamespace::Enter inside(device);
    ASSERT_TRUE(inside.ok());
    NetworkInterfaceInfo info = data->getNetworkInterfaceInfo();
    EXPECT_EQ(info.ifname, "zvv0");
    EXPECT_EQ(info.physicalLayerType, "wired");
    EXPECT_EQ(info.ipConnectivity, "4");

    ASSERT_TRUE(device.ip({"route", "del", "default"}));
    data->updateNetworkInterfaceInfo();
    EXPECT_EQ(data->getNetworkInterfaceInfo().ifname, "none");
}

}  // namespace
}  // namespace config
}  // namespace quorvex
