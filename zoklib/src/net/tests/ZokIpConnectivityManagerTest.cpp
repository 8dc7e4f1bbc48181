#include "ZokIpConnectivityManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Configuration.h"
#include "DnsTestPeer.h"
#include "LinuxSystem.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"

namespace quorvex {
namespace util {
namespace {

typedef std::vector<std::string> Texts;
typedef ZokIpConnectivityManager::Group Group;

const char kDefaults[] =
    "dlt:-,dlr:-,dcel:-,dct:-,dmt:-,dplf:-,dllf:-,dfs:-,dfd:-,dph:-,dcfl:-,stc:-,hct:-,hst:-,srs:-,pif:-,"
    "hst_ncp:-,hst_hpd:-,hst_hpt:-,hst_hcb:-,hst_hft:-";

// What the core library does when the connectivity settings change: the
// process-wide settings copied into a DNS configuration, times in
// microseconds.
void updateDnsConfiguration() {
    net::IpConnectivityManager& s = *net::IpConnectivityManager::instance();
    net::DnsManager::Config config;
    config.parallelLookups = s.getDnsParallelLookupFlag();
    config.lookupTimeout = net::MicroTime(s.getDnsLookupTimeout() * 1000LL);
    config.lookupRetries = s.getDnsLookupRetryCount();
    config.cacheEntryLimit = s.getDnsCacheEntryLimit();
    config.cacheTimeout = net::MicroTime(s.getDnsCacheTimeout() * 1000LL);
    config.minimumTtl = net::MicroTime(s.getDnsMinimumTtl() * 1000LL);
    config.servers = s.getDnsServers();
    config.fallbackServers = s.getDnsFallbackServers();
    config.fallbackDelay = net::MicroTime(s.getDnsFallbackDelay() * 1000LL);
    config.logLookups = s.getDnsLogLookupsFlag();
    config.prefetchHosts = s.getDnsPrefetchHosts();
    config.consecutiveFailuresLimit = s.getDnsConsecutiveFailuresLimit();
    net::DnsManager::configure(config);
}

class ZokIpConnectivityManagerTest : public ::testing::Test {
protected:
    ZokIpConnectivityManagerTest() {
        base::Configuration::cachePath = dir.path() + "/cache";
        data = owner.start();
    }

    std::string stored() { return data->getSecureStore()->getGlobal(config::GlobalKey_IpConnParas); }
    void store(const std::string& text) {
        data->getSecureStore()->setGlobal(config::GlobalKey_IpConnParas, text);
    }

    test::TempDir dir;
    test::StoreOwnerStandIn owner{std::make_shared<platform::LinuxSystem>(dir.path() + "/system")};
    std::shared_ptr<config::SystemData> data;
};

TEST_F(ZokIpConnectivityManagerTest, ParameterStringWritesDefaultsAsDashes) {
    ZokIpConnectivityManager settings(owner);
    settings.persistParameters();
    EXPECT_EQ(stored(), kDefaults);

    settings.setDnsLookupTimeout(2500);
    settings.setDnsFallbackServers({"10.0.0.1", "10.0.0.2"});
    settings.setHstHttpPipeliningDepth(4);
    settings.setDnsParallelLookupFlag(true);
    settings.setDnsServers({"10.9.9.9"});
    settings.setIpConnectivityPolicy(net::IPV6_PREFERRED);
    settings.persistParameters();
    EXPECT_EQ(stored(),
              "dlt:2500,dlr:-,dcel:-,dct:-,dmt:-,dplf:1,dllf:-,dfs:10.0.0.1;10.0.0.2,dfd:-,dph:-,dcfl:-,stc:-"
              ",hct:-,"
              "hst:-,srs:-,pif:-,hst_ncp:-,hst_hpd:4,hst_hpt:-,hst_hcb:-,hst_hft:-");
}

TEST_F(ZokIpConnectivityManagerTest, RestoringSkipsWhatItCannotRead) {
    struct Case {
        const char* text;
        std::function<void(ZokIpConnectivityManager&)> check;
    };
    const Case cases[] = {
        {"dlt:2500,dcel:-,foo:7,hct:,:9,dplf:2",
         [](ZokIpConnectivityManager& s) {
             EXPECT_EQ(s.getDnsLookupTimeout(), 2500u);
             EXPECT_FALSE(s.getDnsParallelLookupFlag());
             EXPECT_EQ(s.getDnsCacheEntryLimit(), 16u);
             EXPECT_EQ(s.getHttpConnectTimeout(), 8000u);
         }},
        {",,dlr:9,,pif:1,",
         [](ZokIpConnectivityManager& s) {
             EXPECT_EQ(s.getDnsLookupRetryCount(), 9u);
             EXPECT_TRUE(s.getPreferIpV6Flag());
         }},
        {"dfs:2001:db8::1;10.0.0.1,dph:a.test;;b.test",
         [](ZokIpConnectivityManager& s) {
             EXPECT_EQ(s.getDnsFallbackServers(), (Texts{"2001:db8::1", "10.0.0.1"}));
             EXPECT_EQ(s.getDnsPrefetchHosts(), (Texts{"a.test", "b.test"}));
         }},
        {"dlt:1,dlt:2,hst_hft:-3,hst_ncp: +12x",
         [](ZokIpConnectivityManager& s) {
             EXPECT_EQ(s.getDnsLookupTimeout(), 2u);
             EXPECT_EQ(s.getHstHttpConnectFailureThreshold(), 4294967293u);
             EXPECT_EQ(s.getHstNumberOfConnectionPerServer(), 12u);
         }},
        {"", [](ZokIpConnectivityManager& s) { EXPECT_EQ(s.getDnsLookupTimeout(), 1000u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        store(c.text);
        ZokIpConnectivityManager settings(owner);
        settings.restoreParameters();
        c.check(settings);
    }
    // Every setting round-trips through its own entry.
    net::IpConnectivityManager changed;
    ZokIpConnectivityManager::applyParameterString(
        "dlt:1,dlr:2,dcel:3,dct:4,dmt:5,dplf:1,dllf:1,dfs:a;b,dfd:6,dph:c,dcfl:7,stc:8,hct:9,hst:10,srs:11,"
        "pif:1,"
        "hst_ncp:12,hst_hpd:13,hst_hpt:14,hst_hcb:15,hst_hft:16",
        changed);
    EXPECT_EQ(
        ZokIpConnectivityManager::parameterString(changed),
        "dlt:1,dlr:2,dcel:3,dct:4,dmt:5,dplf:1,dllf:1,dfs:a;b,dfd:6,dph:c,dcfl:7,stc:8,hct:9,hst:10,srs:11,"
        "pif:1,hst_ncp:12,hst_hpd:13,hst_hpt:14,hst_hcb:15,hst_hft:16");
}

TEST_F(ZokIpConnectivityManagerTest, NumbersAreReadAsUnsigned32Bit) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    const Case cases[] = {{"12", 12},
                          {" \t+7", 7},
                          {"-1", 4294967295u},
                          {"-5", 4294967291u},
                          {"12abc", 12},
                          {"abc", 0},
                          {"-", 0},
                          {"", 0},
                          {"4294967295", 4294967295u},
                          {"4294967296", 4294967295u},
                          {"99999999999999999999", 4294967295u}};
    for (const Case& c : cases) EXPECT_EQ(ZokIpConnectivityManager::toNumber(c.text), c.value) << c.text;
}

TEST_F(ZokIpConnectivityManagerTest, StreamingGroupSetsEverySetting) {
    auto* settings = new ZokIpConnectivityManager(owner);
    net::IpConnectivityManager::setInstance(settings);
    auto listener = std::make_shared<ZokIpConfigurationListener>(owner, settings);
    data->addListener(listener);

    data->setSystemFileGroup("streaming", {{"dnsLookupTimeout", "2500"},
                                           {"dnsParallelLookupFlag", "TRUE"},
                                           {"dnsLogLookupsFlag", "1"},
                                           {"preferIpV6Flag", "true"},
                                           {"dnsFallbackServers", "10.0.0.1;10.0.0.2"},
                                           {"hstHttpPipeliningDepth", "-"},
                                           {"httpConnectTimeout", "soon"},
                                           {"bandwidthGapBetweenDomains", "5"}});
    EXPECT_EQ(settings->getDnsLookupTimeout(), 2500u);
    EXPECT_FALSE(settings->getDnsParallelLookupFlag());
    EXPECT_TRUE(settings->getDnsLogLookupsFlag());
    EXPECT_TRUE(settings->getPreferIpV6Flag());
    EXPECT_EQ(settings->getHstHttpPipeliningDepth(), 0u);
    EXPECT_EQ(settings->getHttpConnectTimeout(), 0u);
    EXPECT_EQ(owner.dnsUpdates, 1);
    EXPECT_EQ(stored(),
              "dlt:2500,dlr:-,dcel:-,dct:-,dmt:-,dplf:-,dllf:1,dfs:10.0.0.1;10.0.0.2,dfd:-,dph:-,dcfl:-,stc:-"
              ",hct:0,"
              "hst:-,srs:-,pif:1,hst_ncp:-,hst_hpd:0,hst_hpt:-,hst_hcb:-,hst_hft:-");

    // Other parameters leave the settings alone; any group's change applies
    // "streaming" again, and a "streaming" without names brings every
    // default back.
    const std::string applied = stored();
    data->setZelpUrl("https://other.test/");
    EXPECT_EQ(owner.dnsUpdates, 1);
    settings->setIpConnectivityPolicy(net::IPV6_PREFERRED);
    EXPECT_EQ(settings->getIpConnectivityPolicy(), net::IPV4_ONLY);
    data->setSystemFileGroup("networking", {});
    EXPECT_EQ(stored(), applied);
    EXPECT_EQ(owner.dnsUpdates, 2);
    data->setSystemFileGroup("streaming", {});
    EXPECT_EQ(stored(), kDefaults);
    EXPECT_EQ(owner.dnsUpdates, 3);

    data->removeListener(listener);
    net::IpConnectivityManager::destroyInstance();
}

TEST_F(ZokIpConnectivityManagerTest, ReadersThroughTheBaseSeeWholeBatches) {
    auto* settings = new ZokIpConnectivityManager(owner);
    net::IpConnectivityManager::setInstance(settings);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        net::IpConnectivityManager& base = *net::IpConnectivityManager::instance();
        while (!stop) {
            const Texts fallbacks = base.getDnsFallbackServers();
            EXPECT_TRUE(fallbacks.empty() || fallbacks == (Texts{"10.0.0.1", "10.0.0.2"}));
            base.getHstNumberOfConnectionPerServer();
            base.getHstHttpConnectFailureThreshold();
        }
    });
    for (int i = 0; i < 20; ++i)
        settings->applyStreamingGroup(i % 2 ? Group{{"dnsFallbackServers", "10.0.0.1;10.0.0.2"}} : Group{});
    stop = true;
    reader.join();
    net::IpConnectivityManager::destroyInstance();
}

class ZokIpConnectivityDnsTest : public net::DnsFixture {
protected:
    void TearDown() override {
        net::DnsFixture::TearDown();
        net::IpConnectivityManager::destroyInstance();
    }

    test::TempDir dir;
    test::StoreOwnerStandIn owner{std::make_shared<platform::LinuxSystem>(dir.path() + "/system")};
    net::DnsTestPeer fallback;
};

// A "streaming" change persists and reconfigures the real DNS manager.
TEST_F(ZokIpConnectivityDnsTest, StreamingChangeReachesTheResolver) {
    base::Configuration::cachePath = dir.path() + "/cache";
    std::shared_ptr<config::SystemData> data = owner.start();
    auto* settings = new ZokIpConnectivityManager(owner);
    settings->restoreParameters();
    settings->setDnsServers({peer.server()});
    net::IpConnectivityManager::setInstance(settings);
    auto listener = std::make_shared<ZokIpConfigurationListener>(owner, settings);
    data->addListener(listener);
    owner.onUpdateDnsConfiguration = updateDnsConfiguration;
    updateDnsConfiguration();
    net::DnsManager::init();
    client = net::DnsManager::createClient("test");

    peer.set("held.test", R"({"a":["10.0.0.1"],"hold":true})");
    fallback.set("held.test", R"({"a":["10.5.5.5"]})");
    data->setSystemFileGroup("streaming", {{"dnsLookupTimeout", "20000"},
                                           {"dnsFallbackServers", fallback.server()},
                                           {"dnsFallbackDelay", "0"}});
    net::DnsManager::Config applied;
    net::DnsManager::getConfig(applied);
    EXPECT_EQ(applied.lookupTimeout.microseconds(), 20000000);
    EXPECT_EQ(applied.fallbackServers, Texts{fallback.server()});
    EXPECT_EQ(applied.servers, Texts{peer.server()});
    EXPECT_EQ(net::addresses(resolve("held.test")), Texts{"10.5.5.5"});
    peer.release("held.test");

    // The next start restores what the change stored.
    data->removeListener(listener);
    ZokIpConnectivityManager restarted(owner);
    restarted.restoreParameters();
    EXPECT_EQ(restarted.getDnsFallbackServers(), Texts{fallback.server()});
    EXPECT_EQ(restarted.getDnsLookupTimeout(), 20000u);
}

}  // namespace
}  // namespace util
}  // namespace quorvex
