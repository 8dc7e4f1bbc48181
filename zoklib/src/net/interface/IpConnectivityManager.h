#ifndef QUORVEX_NET_IPCONNECTIVITYMANAGER_H
#define QUORVEX_NET_IPCONNECTIVITYMANAGER_H

#include <cstdint>
#include <string>
#include <vector>

#include "StringTokenizer.h"

namespace quorvex {
namespace net {

enum IpConnectivityPolicy : int32_t {
    IPV4_ONLY = 0,
    IPV6_ONLY = 1,
    IPV4_PREFERRED = 2,
    IPV6_PREFERRED = 3,
};

// Every tunable of name resolution and socket-level HTTP in one plain value
// holder. It takes no lock: an instance shared between threads must be the
// persisted subclass, which guards its getters and updates. Times are in
// milliseconds.
class IpConnectivityManager {
public:
    IpConnectivityManager() = default;
    virtual ~IpConnectivityManager() = default;

    // Persistence belongs to the subclass; here both do nothing.
    virtual void restoreParameters() {}
    virtual void persistParameters() {}

    virtual void setDnsLookupTimeout(uint32_t ms) { m_dnsLookupTimeout = ms; }
    virtual uint32_t getDnsLookupTimeout() { return m_dnsLookupTimeout; }
    virtual void setDnsLookupRetryCount(uint32_t tries) { m_dnsLookupRetryCount = tries; }
    virtual uint32_t getDnsLookupRetryCount() { return m_dnsLookupRetryCount; }
    virtual void setDnsServers(const std::vector<std::string>& servers) { m_dnsServers = servers; }
    virtual std::vector<std::string> getDnsServers() { return m_dnsServers; }
    virtual void setDnsCacheEntryLimit(uint32_t entries) { m_dnsCacheEntryLimit = entries; }
    virtual uint32_t getDnsCacheEntryLimit() { return m_dnsCacheEntryLimit; }
    virtual void setDnsCacheTimeout(uint32_t ms) { m_dnsCacheTimeout = ms; }
    virtual uint32_t getDnsCacheTimeout() { return m_dnsCacheTimeout; }
    virtual void setDnsMinimumTtl(uint32_t ms) { m_dnsMinimumTtl = ms; }
    virtual uint32_t getDnsMinimumTtl() { return m_dnsMinimumTtl; }
    virtual void setDnsParallelLookupFlag(bool flag) { m_dnsParallelLookupFlag = flag; }
    virtual bool getDnsParallelLookupFlag() { return m_dnsParallelLookupFlag; }
    virtual void setDnsLogLookupsFlag(bool flag) { m_dnsLogLookupsFlag = flag; }
    virtual bool getDnsLogLookupsFlag() { return m_dnsLogLookupsFlag; }
    virtual void setDnsFallbackServers(const std::vector<std::string>& servers) {
        m_dnsFallbackServers = servers;
    }
    virtual std::vector<std::string> getDnsFallbackServers() { return m_dnsFallbackServers; }
    virtual void setDnsFallbackDelay(uint32_t ms) { m_dnsFallbackDelay = ms; }
    virtual uint32_t getDnsFallbackDelay() { return m_dnsFallbackDelay; }
    virtual void setDnsPrefetchHosts(const std::vector<std::string>& hosts) { m_dnsPrefetchHosts = hosts; }
    virtual std::vector<std::string> getDnsPrefetchHosts() { return m_dnsPrefetchHosts; }
    virtual void setDnsConsecutiveFailuresLimit(uint32_t failures) {
        m_dnsConsecutiveFailuresLimit = failures;
    }
    virtual uint32_t getDnsConsecutiveFailuresLimit() { return m_dnsConsecutiveFailuresLimit; }
    virtual void setSecondaryTcpConnectDelay(uint32_t delay) { m_secondaryTcpConnectDelay = delay; }
    virtual uint32_t getSecondaryTcpConnectDelay() { return m_secondaryTcpConnectDelay; }
    virtual void setHttpConnectTimeout(uint32_t ms) { m_httpConnectTimeout = ms; }
    virtual uint32_t getHttpConnectTimeout() { return m_httpConnectTimeout; }
    virtual void setHttpStallTimeout(uint32_t ms) { m_httpStallTimeout = ms; }
    virtual uint32_t getHttpStallTimeout() { return m_httpStallTimeout; }
    // 0 leaves the system's default receive buffer.
    virtual void setSocketReceiveBufferSize(uint32_t bytes) { m_socketReceiveBufferSize = bytes; }
    virtual uint32_t getSocketReceiveBufferSize() { return m_socketReceiveBufferSize; }
    virtual void setPreferIpV6Flag(bool flag) { m_preferIpV6Flag = flag; }
    virtual bool getPreferIpV6Flag() { return m_preferIpV6Flag; }
    virtual void setIpConnectivityPolicy(IpConnectivityPolicy policy) { m_ipConnectivityPolicy = policy; }
    virtual IpConnectivityPolicy getIpConnectivityPolicy() { return m_ipConnectivityPolicy; }

    // Limits of the HTTP service threads, copied into each thread at its
    // creation.
    virtual void setHstNumberOfConnectionPerServer(uint32_t n) { m_hstNumberOfConnectionPerServer = n; }
    virtual uint32_t getHstNumberOfConnectionPerServer() { return m_hstNumberOfConnectionPerServer; }
    virtual void setHstHttpPipeliningDepth(uint32_t n) { m_hstHttpPipeliningDepth = n; }
    virtual uint32_t getHstHttpPipeliningDepth() { return m_hstHttpPipeliningDepth; }
    virtual void setHstHttpPipeliningSupportThreshold(uint32_t n) { m_hstHttpPipeliningSupportThreshold = n; }
    virtual uint32_t getHstHttpPipeliningSupportThreshold() { return m_hstHttpPipeliningSupportThreshold; }
    virtual void setHstHttpConnectBackoffTime(uint32_t ms) { m_hstHttpConnectBackoffTime = ms; }
    virtual uint32_t getHstHttpConnectBackoffTime() { return m_hstHttpConnectBackoffTime; }
    virtual void setHstHttpConnectFailureThreshold(uint32_t n) { m_hstHttpConnectFailureThreshold = n; }
    virtual uint32_t getHstHttpConnectFailureThreshold() { return m_hstHttpConnectFailureThreshold; }

    // The process-wide settings. The slot owns what it is given; it is set
    // during the core library's start, before any reader thread exists.
    static void setInstance(IpConnectivityManager* instance) { s_instance = instance; }
    static IpConnectivityManager* instance() { return s_instance; }
    static void destroyInstance() {
        delete s_instance;
        s_instance = nullptr;
    }

    // Lists persist as text with ";" between items. Splitting drops empty
    // items and trims nothing, so an item holding ";" does not survive a
    // join and split.
    static std::vector<std::string> splitList(const std::string& text) {
        std::vector<std::string> items;
        base::StringTokenizer::tokenize(text, items, ";");
        return items;
    }
    static std::string joinList(const std::vector<std::string>& list) {
        std::string text;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i) text += ';';
            text += list[i];
        }
        return text;
    }

private:
    // Header only, so that the layers below the network stack (the stores
    // read the IP policy) find the settings without linking it.
    static inline IpConnectivityManager* s_instance = nullptr;

    uint32_t m_dnsLookupTimeout = 1000;
    uint32_t m_dnsLookupRetryCount = 4;
    std::vector<std::string> m_dnsServers;
    uint32_t m_dnsCacheEntryLimit = 16;
    uint32_t m_dnsCacheTimeout = 0;
    uint32_t m_dnsMinimumTtl = 0;
    bool m_dnsParallelLookupFlag = false;
    bool m_dnsLogLookupsFlag = false;
    std::vector<std::string> m_dnsFallbackServers;
    uint32_t m_dnsFallbackDelay = 0;
    std::vector<std::string> m_dnsPrefetchHosts;
    uint32_t m_dnsConsecutiveFailuresLimit = 0;
    uint32_t m_secondaryTcpConnectDelay = 200;
    uint32_t m_httpConnectTimeout = 8000;
    uint32_t m_httpStallTimeout = 8000;
    uint32_t m_socketReceiveBufferSize = 0;
    bool m_preferIpV6Flag = false;
    IpConnectivityPolicy m_ipConnectivityPolicy = IPV4_ONLY;
    uint32_t m_hstNumberOfConnectionPerServer = 3;
    uint32_t m_hstHttpPipeliningDepth = 10;
    uint32_t m_hstHttpPipeliningSupportThreshold = 6;
    uint32_t m_hstHttpConnectBackoffTime = 60;
    uint32_t m_hstHttpConnectFailureThreshold = 5;
};

}  // namespace net
}  // namespace quorvex

#endif
