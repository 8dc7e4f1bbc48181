#include "IpConnectivityManager.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace net {
namespace {

typedef std::vector<std::string> List;

TEST(IpConnectivityManagerTest, DefaultsOfEverySetting) {
    IpConnectivityManager m;
    EXPECT_EQ(m.getDnsLookupTimeout(), 1000u);
    EXPECT_EQ(m.getDnsLookupRetryCount(), 4u);
    EXPECT_TRUE(m.getDnsServers().empty());
    EXPECT_EQ(m.getDnsCacheEntryLimit(), 16u);
    EXPECT_EQ(m.getDnsCacheTimeout(), 0u);
    EXPECT_EQ(m.getDnsMinimumTtl(), 0u);
    EXPECT_FALSE(m.getDnsParallelLookupFlag());
    EXPECT_FALSE(m.getDnsLogLookupsFlag());
    EXPECT_TRUE(m.getDnsFallbackServers().empty());
    EXPECT_EQ(m.getDnsFallbackDelay(), 0u);
    EXPECT_TRUE(m.getDnsPrefetchHosts().empty());
    EXPECT_EQ(m.getDnsConsecutiveFailuresLimit(), 0u);
    EXPECT_EQ(m.getSecondaryTcpConnectDelay(), 200u);
    EXPECT_EQ(m.getHttpConnectTimeout(), 8000u);
    EXPECT_EQ(m.getHttpStallTimeout(), 8000u);
    EXPECT_EQ(m.getSocketReceiveBufferSize(), 0u);
    EXPECT_FALSE(m.getPreferIpV6Flag());
    EXPECT_EQ(m.getIpConnectivityPolicy(), IPV4_ONLY);
    EXPECT_EQ(m.getHstNumberOfConnectionPerServer(), 3u);
    EXPECT_EQ(m.getHstHttpPipeliningDepth(), 10u);
    EXPECT_EQ(m.getHstHttpPipeliningSupportThreshold(), 6u);
    EXPECT_EQ(m.getHstHttpConnectBackoffTime(), 60u);
    EXPECT_EQ(m.getHstHttpConnectFailureThreshold(), 5u);
}

TEST(IpConnectivityManagerTest, EverySetterIsReadBackByItsOwnGetter) {
    // Distinct values, so that two accessors sharing a member would show.
    IpConnectivityManager m;
    m.setDnsLookupTimeout(101);
    m.setDnsLookupRetryCount(102);
    m.setDnsServers({"10.0.0.1"});
    m.setDnsCacheEntryLimit(103);
    m.setDnsCacheTimeout(104);
    m.setDnsMinimumTtl(105);
    m.setDnsParallelLookupFlag(true);
    m.setDnsLogLookupsFlag(true);
    m.setDnsFallbackServers({"10.0.0.2", "10.0.0.3"});
    m.setDnsFallbackDelay(106);
    m.setDnsPrefetchHosts({"a.test"});
    m.setDnsConsecutiveFailuresLimit(107);
    m.setSecondaryTcpConnectDelay(108);
    m.setHttpConnectTimeout(109);
    m.setHttpStallTimeout(110);
    m.setSocketReceiveBufferSize(111);
    m.setPreferIpV6Flag(true);
    m.setIpConnectivityPolicy(IPV6_PREFERRED);
    m.setHstNumberOfConnectionPerServer(112);
    m.setHstHttpPipeliningDepth(113);
    m.setHstHttpPipeliningSupportThreshold(114);
    m.setHstHttpConnectBackoffTime(115);
    m.setHstHttpConnectFailureThreshold(116);

    EXPECT_EQ(m.getDnsLookupTimeout(), 101u);
    EXPECT_EQ(m.getDnsLookupRetryCount(), 102u);
    EXPECT_EQ(m.getDnsServers(), List{"10.0.0.1"});
    EXPECT_EQ(m.getDnsCacheEntryLimit(), 103u);
    EXPECT_EQ(m.getDnsCacheTimeout(), 104u);
    EXPECT_EQ(m.getDnsMinimumTtl(), 105u);
    EXPECT_TRUE(m.getDnsParallelLookupFlag());
    EXPECT_TRUE(m.getDnsLogLookupsFlag());
    EXPECT_EQ(m.getDnsFallbackServers(), (List{"10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(m.getDnsFallbackDelay(), 106u);
    EXPECT_EQ(m.getDnsPrefetchHosts(), List{"a.test"});
    EXPECT_EQ(m.getDnsConsecutiveFailuresLimit(), 107u);
    EXPECT_EQ(m.getSecondaryTcpConnectDelay(), 108u);
    EXPECT_EQ(m.getHttpConnectTimeout(), 109u);
    EXPECT_EQ(m.getHttpStallTimeout(), 110u);
    EXPECT_EQ(m.getSocketReceiveBufferSize(), 111u);
    EXPECT_TRUE(m.getPreferIpV6Flag());
    EXPECT_EQ(m.getIpConnectivityPolicy(), IPV6_PREFERRED);
    EXPECT_EQ(m.getHstNumberOfConnectionPerServer(), 112u);
    EXPECT_EQ(m.getHstHttpPipeliningDepth(), 113u);
    EXPECT_EQ(m.getHstHttpPipeliningSupportThreshold(), 114u);
    EXPECT_EQ(m.getHstHttpConnectBackoffTime(), 115u);
    EXPECT_EQ(m.getHstHttpConnectFailureThreshold(), 116u);
}

TEST(IpConnectivityManagerTest, ListsAreCopiesBothWays) {
    IpConnectivityManager m;
    List given{"10.0.0.1"};
    m.setDnsFallbackServers(given);
    given.push_back("10.0.0.9");
    List got = m.getDnsFallbackServers();
    got.clear();
    EXPECT_EQ(m.getDnsFallbackServers(), List{"10.0.0.1"});
}

TEST(IpConnectivityManagerTest, PersistenceDoesNothingInTheBaseClass) {
    IpConnectivityManager m;
    m.setDnsLookupTimeout(5);
    m.persistParameters();
    m.setDnsLookupTimeout(6);
    m.restoreParameters();
    EXPECT_EQ(m.getDnsLookupTimeout(), 6u);
    IpConnectivityManager fresh;
    fresh.restoreParameters();
    EXPECT_EQ(fresh.getDnsLookupTimeout(), 1000u);
}

TEST(IpConnectivityManagerTest, SplitList) {
    const struct {
        const char* text;
        List items;
    } cases[] = {
        {"", {}},
        {";", {}},
        {";;;", {}},
        {"a", {"a"}},
        {"a;;b;", {"a", "b"}},
        {";a;b", {"a", "b"}},
        {" a ; b", {" a ", " b"}},
        {"10.0.0.1;10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(IpConnectivityManager::splitList(c.text), c.items) << c.text;
}

TEST(IpConnectivityManagerTest, JoinListAndTheRoundTrip) {
    EXPECT_EQ(IpConnectivityManager::joinList({}), "");
    EXPECT_EQ(IpConnectivityManager::joinList({"x;y"}), "x;y");
    EXPECT_EQ(IpConnectivityManager::splitList("x;y"), (List{"x", "y"}));
    EXPECT_EQ(IpConnectivityManager::joinList({"a", "b", "c"}), "a;b;c");
    EXPECT_EQ(IpConnectivityManager::joinList({"a", "", "c"}), "a;;c");
    const List list{"10.0.0.1", " spaced ", "c"};
    EXPECT_EQ(IpConnectivityManager::splitList(IpConnectivityManager::joinList(list)), list);
}

// Counts destructions, to see that the slot owns what it is given.
class CountingSettings : public IpConnectivityManager {
public:
    explicit CountingSettings(int* destroyed) : m_destroyed(destroyed) {}
    ~CountingSettings() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

TEST(IpConnectivityManagerTest, ProcessWideInstance) {
    IpConnectivityManager::destroyInstance();  // nothing installed: nothing happens
    EXPECT_EQ(IpConnectivityManager::instance(), nullptr);

    int destroyed = 0;
    CountingSettings* settings = new CountingSettings(&destroyed);
    IpConnectivityManager::setInstance(settings);
    EXPECT_EQ(IpConnectivityManager::instance(), settings);
    IpConnectivityManager::destroyInstance();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(IpConnectivityManager::instance(), nullptr);
    IpConnectivityManager::destroyInstance();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
