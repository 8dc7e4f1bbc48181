#ifndef QUORVEX_NETTOOLS_NETTOOLS_H
#define QUORVEX_NETTOOLS_NETTOOLS_H

#include <string>
#include <vector>

namespace quorvex {
namespace nettools {

// Network diagnostics for the UI: a lookup through one chosen DNS server
// and a timed fetch. Each call runs on the caller's thread and keeps its
// own result, so concurrent callers never share one.
class NetTools {
public:
    struct DnsResult {
        int status = 0;  // the resolver's status, 0 on success
        std::vector<std::string> addresses;
    };

    // Resolves host (IPv4 addresses) by asking only dnsServer ("a.b.c.d"
    // or "a.b.c.d:port"); gives up after about 5 s.
    DnsResult checkDns(const std::string& dnsServer, const std::string& host);
    // Fetches url (http or https only) and answers the network error code
    // of the outcome, 0 on success. The data time-out is the longest stall
    // without a byte, in seconds.
    int get(const std::string& url, double connectTimeout, double dataTimeout);
};

}  // namespace nettools
}  // namespace quorvex

#endif
