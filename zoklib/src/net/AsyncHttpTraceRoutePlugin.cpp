#include "AsyncHttpTraceRoutePlugin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "AseErrorCode.h"

namespace quorvex {
namespace net {

namespace {

const MicroTime kProbeTimeout(5 * 1000 * 1000);
const int kSendTries = 6;

const uint8_t ICMP_UNREACHABLE = 3;
const uint8_t ICMP_PORT_UNREACHABLE = 3;
const uint8_t ICMP_TIME_EXCEEDED = 11;
const uint8_t ICMP_TTL_EXCEEDED_IN_TRANSIT = 0;
const uint8_t PROTOCOL_UDP = 17;

// A non-blocking socket, or a negative AseErrorCode.
int openSocket(int type, int protocol) {
    const int fd = socket(AF_INET, type, protocol);
    if (fd < 0) return AS_SOCKET_SETUP_FAILED;
    const int flags = fcntl(fd, F_GETFL);
    int result = fd;
    if (flags < 0) {
        result = AS_SOCKET_SETUP_FAILED;
    } else if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        result = AS_UNKNOWN_ERROR;
    }
    if (result < 0) ::close(fd);
    return result;
}

uint16_t readPort(const uint8_t* bytes) {
    uint16_t port;
    memcpy(&port, bytes, sizeof port);
    return port;
}

std::string addressText(const uint8_t* bytes) {
    uint32_t address;
    memcpy(&address, bytes, sizeof address);
    return ZokIpAddr::fromIpv4(address).toString();
}

}  // namespace

AsyncHttpTraceRoutePlugin::AsyncHttpTraceRoutePlugin() {
    memset(m_payload, 0, sizeof m_payload);
}

AsyncHttpTraceRoutePlugin::~AsyncHttpTraceRoutePlugin() {
    close();
}

int AsyncHttpTraceRoutePlugin::open() {
    const int probe = openSocket(SOCK_DGRAM, 0);
    if (probe < 0) return probe;
    const int icmp = openSocket(SOCK_RAW, IPPROTO_ICMP);
    if (icmp < 0) {
        ::close(probe);
        return icmp;
    }
    m_probeSocket = probe;
    m_icmpSocket = icmp;
    m_localPort = 0;
    return 0;
}

int AsyncHttpTraceRoutePlugin::close() {
    if (m_probeSocket >= 0) ::close(m_probeSocket);
    if (m_icmpSocket >= 0) ::close(m_icmpSocket);
    m_probeSocket = m_icmpSocket = -1;
    m_tasks.clear();
    return 0;
}

void AsyncHttpTraceRoutePlugin::prepare(const MicroTime& now, PollSet& set, MicroTime& timeout) {
    set.add(m_icmpSocket, POLLIN);
    timeout = m_tasks.empty() ? MicroTime::INFINITE : m_tasks.front().sendTime + kProbeTimeout - now;
}

void AsyncHttpTraceRoutePlugin::process(const MicroTime& now, const PollSet& set) {
    if (m_icmpSocket >= 0 && set.readable(m_icmpSocket)) receiveIcmp(now);
    checkTimeout(now);
}

void AsyncHttpTraceRoutePlugin::traceRoute(const ZokIpAddr& address) {
    if (m_probeSocket < 0 || m_icmpSocket < 0 || m_tracedAddresses.count(address)) return;
    const bool idle = m_tasks.empty();
    m_tasks.push_back(TraceTask{address, 1, 1, MicroTime::ZERO, {}});
    if (idle) sendProbe(MicroTime::now());
    m_tracedAddresses.insert(address);
}

void AsyncHttpTraceRoutePlugin::sendProbe(const MicroTime& now) {
    if (m_tasks.empty() || m_probeSocket < 0) return;
    TraceTask& task = m_tasks.front();
    const int ttl = task.ttl;
    if (setsockopt(m_probeSocket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        close();
        return;
    }
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = task.destination.address();
    destination.sin_port = htons(probePort(task));
    bool sent = false;
    for (int i = 0; i < kSendTries && !sent; ++i) {
        sent = sendto(m_probeSocket, m_payload, sizeof m_payload, 0,
                      reinterpret_cast<sockaddr*>(&destination), sizeof destination) > 0;
    }
    if (!sent) {
        close();
        return;
    }
    task.sendTime = now;
    if (!m_localAddress.isValid() && m_localPort == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(m_probeSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            close();
            return;
        }
        m_localAddress = ZokIpAddr::fromIpv4(local.sin_addr.s_addr);
        m_localPort = local.sin_port;
    }
}

void AsyncHttpTraceRoutePlugin::receiveIcmp(const MicroTime& now) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t received = recvfrom(m_icmpSocket, m_receiveBuffer, sizeof m_receiveBuffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) close();
        return;
    }
    const size_t length = static_cast<size_t>(received);
    const size_t ipHeader = (m_receiveBuffer[0] & 0x0F) * 4u;
    // ICMP header, quoted IP header and the first 8 bytes of the probe.
    if (length < ipHeader || length - ipHeader < 36) return;
    const uint8_t* icmp = m_receiveBuffer + ipHeader;
    const size_t icmpLength = length - ipHeader;
    const uint8_t type = icmp[0];
    const uint8_t code = icmp[1];
    const uint8_t* quotedIp = icmp + 8;
    const size_t quotedHeader = (quotedIp[0] & 0x0F) * 4u;
    // The quoted header's own length decides where the UDP header sits; it
    // must lie inside what arrived.
    if ((type != ICMP_UNREACHABLE && type != ICMP_TIME_EXCEEDED) || quotedIp[9] != PROTOCOL_UDP ||
        8 + quotedHeader + 8 > icmpLength || m_tasks.empty())
        return;
    const uint8_t* quotedUdp = quotedIp + quotedHeader;
    TraceTask& task = m_tasks.front();
    if (readPort(quotedUdp) != m_localPort || readPort(quotedUdp + 2) != htons(probePort(task))) return;
    const bool routerAnswer = type == ICMP_TIME_EXCEEDED && code == ICMP_TTL_EXCEEDED_IN_TRANSIT;
    const bool destinationAnswer = type == ICMP_UNREACHABLE && code == ICMP_PORT_UNREACHABLE;
    if (!routerAnswer && !destinationAnswer) return;

    const int returnTime = static_cast<int>((now - task.sendTime).microseconds() / 1000);
    task.hops.push_back(PacketTrace{task.ttl, addressText(quotedIp + 12),
                                    ZokIpAddr::fromIpv4(from.sin_addr.s_addr).toString(), returnTime});
    if (routerAnswer) {
        advance(now);
    } else {
        finish(now, true);
    }
}

void AsyncHttpTraceRoutePlugin::checkTimeout(const MicroTime& now) {
    if (m_tasks.empty() || now < m_tasks.front().sendTime + kProbeTimeout) return;
    advance(now);
}

void AsyncHttpTraceRoutePlugin::advance(const MicroTime& now) {
    TraceTask& task = m_tasks.front();
    if (task.probe < PROBES_PER_TTL) {
        ++task.probe;
    } else {
        ++task.ttl;
        task.probe = 1;
    }
    if (task.ttl > MAX_TTL) {
        // A trace whose probes all went unanswered ends without a report.
        finish(now, false);
    } else {
        sendProbe(now);
    }
}

void AsyncHttpTraceRoutePlugin::finish(const MicroTime& now, bool reportEmpty) {
    const TraceTask task = std::move(m_tasks.front());
    m_tasks.pop_front();
    if (m_routeListener && (reportEmpty || !task.hops.empty()))
        m_routeListener->routeTraced(task.destination.toString(), task.hops);
    if (!m_tasks.empty()) sendProbe(now);
}

}  // namespace net
}  // namespace quorvex
