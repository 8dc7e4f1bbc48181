#ifndef QUORVEX_NETTOOLS_NETTOOLS_H
#define QUORVEX_NETTOOLS_NETTOOLS_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace nettools {

// The outcome of one DNS check: the c-ares status (0 success) and the IPv4
// addresses in the order of the answer. Each check has its own, so checks on
// several threads at once stay apart.
struct DnsResult {
    int32_t status = 0;
    std::vector<std::string> addresses;
};

// The "network" script object's diagnostics. Both run on the caller's
// thread and block it.
class NetTools {
public:
    virtual ~NetTools() = default;
    // One GET through the curl manager under the application's certificate
    // checks; the network error code (0 success, 11/12 certificate-status
    // rejections). Time-outs in milliseconds and seconds, truncated.
    virtual int32_t get(const std::string& url, double connectTimeout, double dataTimeout);
    // The IPv4 addresses of host, asked of the one server (an IPv4 or IPv6
    // address, port 53) with one try and a 5 s time-out.
    virtual DnsResult checkDns(const std::string& server, const std::string& host);
};

}  // namespace nettools
}  // namespace quorvex

#endif
