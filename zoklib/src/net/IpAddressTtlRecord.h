#ifndef QUORVEX_NET_IPADDRESSTTLRECORD_H
#define QUORVEX_NET_IPADDRESSTTLRECORD_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace net {

// One address of a name-lookup answer with its TTL as the resolver gave it.
struct IpAddressTtlRecord {
    std::string address;
    uint32_t ttl = 0;
};

// The records of a lookup's (address, TTL) answers; a negative TTL counts
// as 0.
inline std::vector<IpAddressTtlRecord> ttlRecords(const std::vector<std::pair<std::string, int>>& addresses) {
    std::vector<IpAddressTtlRecord> records;
    records.reserve(addresses.size());
    for (const auto& address : addresses)
        records.push_back(
            IpAddressTtlRecord{address.first, static_cast<uint32_t>(std::max(address.second, 0))});
    return records;
}

}  // namespace net
}  // namespace quorvex

#endif
