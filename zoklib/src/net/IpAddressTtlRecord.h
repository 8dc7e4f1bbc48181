#ifndef QUORVEX_NET_IPADDRESSTTLRECORD_H
#define QUORVEX_NET_IPADDRESSTTLRECORD_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace net {

// One address of a name-lookup answer with its TTL as the resolver gave it.
struct IpAddressTtlRecord {
    std::string address;
    uint32_t ttl = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
