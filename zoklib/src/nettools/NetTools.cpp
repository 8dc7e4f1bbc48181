#include "NetTools.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>

#include <cstring>

#include "CurlManager.h"

namespace quorvex {
namespace nettools {

namespace {

constexpr int DNS_TIMEOUT_MS = 5000;

void aresHostCallback(void* argument, int status, int, hostent* host) {
    auto* result = static_cast<DnsResult*>(argument);
    if (status != ARES_SUCCESS || !host) {
        result->status = status;
        return;
    }
    for (char** address = host->h_addr_list; address && *address; ++address) {
        char text[46];
        if (!inet_ntop(host->h_addrtype, *address, text, sizeof text)) continue;
        result->status = 0;
        result->addresses.emplace_back(text);
    }
}

void nothing(void*, ares_socket_t, int, int) {}

void runDnsQuery(const std::string& server, const std::string& host, DnsResult& result) {
    ares_options options{};
    options.timeout = DNS_TIMEOUT_MS;
    options.tries = 1;
    options.sock_state_cb = &nothing;
    ares_channel channel;
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
    if ((result.status = ares_init_options(&channel, &options, mask)) != ARES_SUCCESS) return;

    ares_addr_node node{};
    if (inet_pton(AF_INET, server.c_str(), &node.addr.addr4) == 1) {
        node.family = AF_INET;
    } else if (inet_pton(AF_INET6, server.c_str(), &node.addr.addr6) == 1) {
        node.family = AF_INET6;
    } else {
        result.status = ARES_EBADFAMILY;  // neither address form: nothing to ask
        ares_destroy(channel);
        return;
    }
    if ((result.status = ares_set_servers(channel, &node)) != ARES_SUCCESS) {
        ares_destroy(channel);
        return;
    }
    ares_gethostbyname(channel, host.c_str(), AF_INET, &aresHostCallback, &result);
    for (;;) {
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int count = ares_fds(channel, &readers, &writers);
        if (count == 0) break;
        timeval scratch{};
        timeval* wait = ares_timeout(channel, nullptr, &scratch);
        select(count, &readers, &writers, nullptr, wait);
        ares_process(channel, &readers, &writers);
    }
    ares_destroy(channel);
}

}  // namespace

int32_t NetTools::get(const std::string& url, double connectTimeout, double dataTimeout) {
    CurlManager::Request request(url, static_cast<int32_t>(connectTimeout),
                                 static_cast<int32_t>(dataTimeout));
    CurlManager manager;
    manager.perform(request);
    return request.result;
}

DnsResult NetTools::checkDns(const std::string& server, const std::string& host) {
    DnsResult result;
    if ((result.status = ares_library_init(ARES_LIB_INIT_ALL)) != ARES_SUCCESS) return result;
    runDnsQuery(server, host, result);
    ares_library_cleanup();
    return result;
}

}  // namespace nettools
}  // namespace quorvex
