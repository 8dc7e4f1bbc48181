#include "EpgRequestClient.h"

#include <arpa/inet.h>
#include <strings.h>

namespace {

struct RequestClient {
    std::string address;
    std::string host;
    std::string origin;
    bool own = false;
};

thread_local RequestClient thisRequest;

// The host of a Host header's value: an IP literal, bracketed for IPv6,
// with an optional port.
bool namesAnAddress(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name[0] == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos || (close + 1 < name.size() && name[close + 1] != ':')) return false;
        in6_addr parsed{};
        return inet_pton(AF_INET6, name.substr(1, close - 1).c_str(), &parsed) == 1;
    }
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    in_addr parsed{};
    return strcasecmp(name.c_str(), "localhost") == 0 || inet_pton(AF_INET, name.c_str(), &parsed) == 1;
}

}  // namespace

EpgRequestClient::EpgRequestClient(const std::string& address, const std::string& host,
                                   const std::string& origin, bool own) {
    thisRequest = {address, host, origin, own};
}

EpgRequestClient::~EpgRequestClient() {
    thisRequest = RequestClient();
}

std::string EpgRequestClient::current() {
    return thisRequest.address;
}

bool EpgRequestClient::own() {
    return thisRequest.own;
}

bool EpgRequestClient::anotherLocalUser() {
    const std::string& address = thisRequest.address;
    in_addr v4{};
    const bool loopback =
        address == "::1" || (inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
    return loopback && !thisRequest.own;
}

bool EpgRequestClient::addressedToTheDevice() {
    const RequestClient& client = thisRequest;
    if (!client.host.empty() && !namesAnAddress(client.host)) return false;
    if (client.origin.empty()) return true;
    // An Origin is "scheme://host[:port]"; "null" for a sandboxed or local
    // page, which is never the device's own.
    const size_t scheme = client.origin.find("://");
    return scheme != std::string::npos && !client.host.empty() &&
           strcasecmp(client.origin.substr(scheme + 3).c_str(), client.host.c_str()) == 0;
}
