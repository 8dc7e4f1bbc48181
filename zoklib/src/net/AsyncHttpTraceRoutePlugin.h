#ifndef QUORVEX_NET_ASYNCHTTPTRACEROUTEPLUGIN_H
#define QUORVEX_NET_ASYNCHTTPTRACEROUTEPLUGIN_H

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "AsyncHttpBasePlugin.h"
#include "ZokIpAddr.h"

namespace quorvex {
namespace net {

// One answered probe of a trace.
struct PacketTrace {
    int ttl;
    // The probe's source address as the answering router quoted it.
    std::string probeSource;
    std::string responder;
    // Milliseconds from sending the probe to handling the answer.
    int returnTime;
};

// Receives finished traces on the client's thread.
class IRouteListener {
public:
    virtual ~IRouteListener() = default;
    virtual void routeTraced(const std::string& destination, const std::vector<PacketTrace>& hops) = 0;
};

// Traces the route to every server the client connects to, one address at a
// time and each at most once: UDP probes with a growing time-to-live (1 to
// 20, two per TTL, five seconds each at most), answered by the routers'
// time-exceeded and the destination's port-unreachable messages on a raw
// ICMP socket. Needs the right to open raw sockets; IPv4 only.
class AsyncHttpTraceRoutePlugin : public AsyncHttpBasePlugin {
public:
    static const int MAX_TTL = 20;
    static const int PROBES_PER_TTL = 2;
    static const uint16_t BASE_PORT = 33431;
    static const uint32_t PAYLOAD_SIZE = 1400;

    struct TraceTask {
        ZokIpAddr destination;
        int ttl;
        int probe;
        MicroTime sendTime;
        std::vector<PacketTrace> hops;
    };

    AsyncHttpTraceRoutePlugin();
    ~AsyncHttpTraceRoutePlugin() override;
    AsyncHttpTraceRoutePlugin(const AsyncHttpTraceRoutePlugin&) = delete;
    AsyncHttpTraceRoutePlugin& operator=(const AsyncHttpTraceRoutePlugin&) = delete;

    int open() override;
    int close() override;
    void prepare(const MicroTime& now, PollSet& set, MicroTime& timeout) override;
    void process(const MicroTime& now, const PollSet& set) override;

    virtual void setRouteListener(IRouteListener* listener) { m_routeListener = listener; }
    virtual void traceRoute(const ZokIpAddr& address);
    virtual void receiveIcmp(const MicroTime& now);
    virtual void checkTimeout(const MicroTime& now);
    virtual void sendProbe(const MicroTime& now);

private:
    // Moves the first task to its next probe; finishes it after the last.
    void advance(const MicroTime& now);
    // Reports the first task (when it has hops or always) and removes it,
    // then sends the next task's first probe.
    void finish(const MicroTime& now, bool reportEmpty);
    static uint16_t probePort(const TraceTask& task) {
        return static_cast<uint16_t>(BASE_PORT + PROBES_PER_TTL * task.ttl + task.probe);
    }

    IRouteListener* m_routeListener = nullptr;
    int m_probeSocket = -1;
    int m_icmpSocket = -1;
    ZokIpAddr m_localAddress;
    uint16_t m_localPort = 0;
    std::list<TraceTask> m_tasks;
    std::set<ZokIpAddr> m_tracedAddresses;
    uint8_t m_payload[PAYLOAD_SIZE];
    uint8_t m_receiveBuffer[PAYLOAD_SIZE];
};

}  // namespace net
}  // namespace quorvex

#endif
