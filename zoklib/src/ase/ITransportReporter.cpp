#include "ITransportReporter.h"

#include "AsyncHttpTraceRoutePlugin.h"

namespace quorvex {
namespace ase {

std::vector<RouteHop> routeHops(const std::vector<net::PacketTrace>& hops) {
    std::vector<RouteHop> route;
    route.reserve(hops.size());
    for (const net::PacketTrace& hop : hops) {
        RouteHop entry;
        entry.number = static_cast<uint32_t>(hop.ttl);
        entry.source = hop.probeSource;
        entry.address = hop.responder;
        entry.rtt = static_cast<uint32_t>(hop.returnTime);
        route.push_back(entry);
    }
    return route;
}

}  // namespace ase
}  // namespace quorvex
