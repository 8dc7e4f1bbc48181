#include "OwnAddresses.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>

#include "Time.h"

namespace quorvex {
namespace trelk {

OwnAddresses& OwnAddresses::machine() {
    static OwnAddresses* const addresses = new OwnAddresses;
    return *addresses;
}

bool OwnAddresses::contains(const in6_addr& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t now = base::Time::monoMS();
    if (!m_read || now - m_readAt >= m_refreshMs) refresh(now);
    for (const in6_addr& own : m_addresses)
        if (std::memcmp(&own, &address, sizeof own) == 0) return true;
    return false;
}

in6_addr OwnAddresses::mapped(const in_addr& v4) {
    in6_addr address{};
    address.s6_addr[10] = address.s6_addr[11] = 0xFF;
    std::memcpy(&address.s6_addr[12], &v4, 4);
    return address;
}

void OwnAddresses::refresh(uint64_t now) {
    ifaddrs* list = nullptr;
    // Not read (no descriptor left, no memory): what was known stands, and
    // the next ask tries again.
    if (getifaddrs(&list) != 0) return;
    std::vector<in6_addr> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr) continue;
        if (entry->ifa_addr->sa_family == AF_INET)
            addresses.push_back(mapped(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
        else if (entry->ifa_addr->sa_family == AF_INET6)
            addresses.push_back(reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
    }
    freeifaddrs(list);
    m_addresses.swap(addresses);
    m_read = true;
    m_readAt = now;
}

}  // namespace trelk
}  // namespace quorvex
