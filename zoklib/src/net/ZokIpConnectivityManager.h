#ifndef QUORVEX_NET_ZOKIPCONNECTIVITYMANAGER_H
#define QUORVEX_NET_ZOKIPCONNECTIVITYMANAGER_H

#include <map>
#include <string>
#include <vector>

#include "IpConnectivityManager.h"
#include "Mutex.h"
#include "StoreOwner.h"
#include "SystemData.h"

namespace quorvex {
namespace util {

// The process-wide connectivity settings: the settings of its base, guarded
// by a mutex for sharing between threads, restored at start from the
// secure store's "NET/IpConnParas" and written back there.
//
// The parameter string holds 21 "key:value" entries joined by ",", in the
// order "dlt", "dlr", "dcel", "dct", "dmt", "dplf", "dllf", "dfs", "dfd",
// "dph", "dcfl", "stc", "hct", "hst", "srs", "pif", "hst_ncp", "hst_hpd",
// "hst_hpt", "hst_hcb", "hst_hft". A value is "-" for the default, else an
// unsigned decimal, "1" for a set flag or a list joined by ";". The DNS
// servers and the IP policy are not part of it.
class ZokIpConnectivityManager : public net::IpConnectivityManager {
public:
    typedef std::map<std::string, std::string> Group;

    explicit ZokIpConnectivityManager(config::StoreOwner& owner);
    ~ZokIpConnectivityManager() override;

    // Applies the stored parameter string; runs before the object is
    // shared, so it takes no lock.
    void restoreParameters() override;
    // Writes the parameter string; the caller decides which lock is held.
    void persistParameters() override;

    // Held by the listener across one batch of updates.
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    // The parameter string of a settings object, and its reading onto one:
    // malformed entries, unknown keys and "-" values change nothing.
    static std::string parameterString(net::IpConnectivityManager& settings);
    static void applyParameterString(const std::string& text, net::IpConnectivityManager& settings);
    // The unsigned number of a text: blanks and one sign first, digits up to
    // the first other character, a minus negating modulo 2^32, 4294967295
    // beyond 32 bits, 0 without digits.
    static uint32_t toNumber(const std::string& text);
    // Sets all 21 settings from the group "streaming" (absent names take
    // their defaults) under the lock, and persists them.
    void applyStreamingGroup(const Group& group);

    // Every getter reads under the mutex; the policy is always IPv4 only.
    uint32_t getDnsLookupTimeout() override;
    uint32_t getDnsLookupRetryCount() override;
    std::vector<std::string> getDnsServers() override;
    uint32_t getDnsCacheEntryLimit() override;
    uint32_t getDnsCacheTimeout() override;
    uint32_t getDnsMinimumTtl() override;
    bool getDnsParallelLookupFlag() override;
    bool getDnsLogLookupsFlag() override;
    std::vector<std::string> getDnsFallbackServers() override;
    uint32_t getDnsFallbackDelay() override;
    std::vector<std::string> getDnsPrefetchHosts() override;
    uint32_t getDnsConsecutiveFailuresLimit() override;
    uint32_t getSecondaryTcpConnectDelay() override;
    uint32_t getHttpConnectTimeout() override;
    uint32_t getHttpStallTimeout() override;
    uint32_t getSocketReceiveBufferSize() override;
    bool getPreferIpV6Flag() override;
    net::IpConnectivityPolicy getIpConnectivityPolicy() override { return net::IPV4_ONLY; }
    uint32_t getHstNumberOfConnectionPerServer() override;
    uint32_t getHstHttpPipeliningDepth() override;
    uint32_t getHstHttpPipeliningSupportThreshold() override;
    uint32_t getHstHttpConnectBackoffTime() override;
    uint32_t getHstHttpConnectFailureThreshold() override;

private:
    config::StoreOwner& m_owner;
    base::Mutex m_mutex{MutexRank_Unranked, "ZokIpConnectivityManager"};
};

// Applies the system file's group "streaming" to the connectivity settings
// whenever the system file changes, persists them and has the core library
// reconfigure the DNS manager.
class ZokIpConfigurationListener : public config::SystemDataListener {
public:
    ZokIpConfigurationListener(config::StoreOwner& owner, ZokIpConnectivityManager* settings)
        : m_owner(owner), m_settings(settings) {}

    void dataChanged(config::SystemData::Parameter parameter) override;

private:
    config::StoreOwner& m_owner;
    ZokIpConnectivityManager* const m_settings;
};

}  // namespace util
}  // namespace quorvex

#endif
