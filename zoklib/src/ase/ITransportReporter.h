#ifndef QUORVEX_ASE_ITRANSPORTREPORTER_H
#define QUORVEX_ASE_ITRANSPORTREPORTER_H

#include <cstdint>
#include <string>
#include <vector>

#include "BwEntry.h"
#include "HttpAttemptRecord.h"
#include "IpAddressTtlRecord.h"
#include "Variant.h"

namespace quorvex {
namespace net {
struct PacketTrace;
}
namespace ase {

// One hop of a route trace.
struct RouteHop {
    uint32_t number = 0;
    std::string source;
    std::string address;
    uint32_t rtt = 0;
};

// The hops of a traced route as the reporters take them.
std::vector<RouteHop> routeHops(const std::vector<net::PacketTrace>& hops);

// What the streaming engine's HTTP request manager and downloaders report of
// the network: connections, attempts, throughput, routes and name look-ups.
// Called from the engine's threads, times in ms; nothing may fail.
class ITransportReporter {
public:
    virtual ~ITransportReporter() = default;

    virtual void connectionOpened(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                                  const std::string& cdnId, const std::string& sourceAddress,
                                  const std::string& destinationAddress, int32_t connectMs,
                                  int32_t dnsMs) = 0;
    virtual void connectionFailed(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                                  const std::string& cdnId, const std::string& sourceAddress,
                                  const std::string& destinationAddress, int32_t connectMs, int32_t dnsMs,
                                  int32_t errorCode, int32_t causeCode) = 0;
    // status: 1 for a connection that ended as planned.
    virtual void connectionClosed(int32_t connectionId, int32_t value, int32_t errorCode, int32_t status,
                                  bool nameTimeout) = 0;
    virtual void httpAttempt(const HttpAttemptRecord& attempt) = 0;
    virtual void bandwidthSample(const BwEntry& entry) = 0;
    virtual void traceRoute(const std::string& destination, const std::vector<RouteHop>& hops) = 0;
    virtual void dnsLookupCompleted(int32_t ipv6, const std::vector<std::string>& dnsServers,
                                    uint32_t lookupMs, const std::vector<std::string>& names,
                                    const std::vector<net::IpAddressTtlRecord>& addresses) = 0;
    virtual void dnsLookupFailed(int32_t ipv6, const std::vector<std::string>& dnsServers, uint32_t lookupMs,
                                 const std::string& host, int32_t errorCode) = 0;
    virtual void networkMonitorState(const base::Variant& state) = 0;
    virtual void setNetworkBytes(uint32_t bytes) = 0;
    virtual void addNetworkBytes(uint32_t bytes) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
