#include "NetTools.h"

#include <ares.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/select.h>

#include "NetworkErrorCode.h"

namespace quorvex {
namespace nettools {

namespace {

constexpr int kDnsTimeoutMs = 5000;

void hostCallback(void* argument, int status, int, hostent* host) {
    auto* result = static_cast<NetTools::DnsResult*>(argument);
    result->status = status;
    if (status != ARES_SUCCESS || !host || host->h_addrtype != AF_INET) return;
    for (char** address = host->h_addr_list; address && *address; ++address) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, *address, text, sizeof text)) result->addresses.emplace_back(text);
    }
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

}  // namespace

NetTools::DnsResult NetTools::checkDns(const std::string& dnsServer, const std::string& host) {
    DnsResult result;
    ares_channel channel;
    ares_options options{};
    options.timeout = kDnsTimeoutMs;
    options.tries = 1;
    // Only the chosen server: no search domains, no hosts file.
    options.lookups = const_cast<char*>("b");
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
    if ((result.status = ares_init_options(&channel, &options, mask)) != ARES_SUCCESS) return result;
    if ((result.status = ares_set_servers_ports_csv(channel, dnsServer.c_str())) != ARES_SUCCESS) {
        ares_destroy(channel);
        return result;
    }
    result.status = ARES_ETIMEOUT;
    ares_gethostbyname(channel, host.c_str(), AF_INET, &hostCallback, &result);
    while (true) {
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        const int count = ares_fds(channel, &readers, &writers);
        if (count == 0) break;
        timeval wait{};
        timeval* limit = ares_timeout(channel, nullptr, &wait);
        select(count, &readers, &writers, nullptr, limit);
        ares_process(channel, &readers, &writers);
    }
    ares_destroy(channel);
    return result;
}

int NetTools::get(const std::string& url, double connectTimeout, double dataTimeout) {
    CURL* easy = curl_easy_init();
    if (!easy) return net::NetworkError;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // A diagnostic of the network, never a reader of local files or other
    // protocols, also across redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout * 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(dataTimeout < 1 ? 1 : dataTimeout));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L);
    const CURLcode code = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return code == CURLE_OK ? net::NoError : net::networkErrorFromCurlCode(code);
}

}  // namespace nettools
}  // namespace quorvex
