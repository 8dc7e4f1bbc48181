// 500 group-list round trips through vb-host and the sharing plug-in (JSON
// command, signed GET on the framework's queue, XML answer, JSON
// completion) against libcurl sending the same signed GETs on one
// connection, from this process, to the same sharing-service peer in the
// same network namespace. Needs root (network and mount namespaces).
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target velbrook_rtt_bench
//   build/bench/velbrook_rtt_bench
// Target: at most 1.3 times libcurl's time.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "BenchSmoke.h"
#include "VbHost.h"

using namespace velbrooktest;

namespace {

// A smoke run makes ten.
const int kTrips = bench::smokeOr(500, 10);
const char kPath[] = "/openapi/service/velbrook/me/group.list";
const char kQuery[] = "?search_index=0&search_count=10&option_sort=alphabetical";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The headers the plug-in sends, signed now.
curl_slist* signedHeaders(CURL* curl) {
    const time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[64];
    std::snprintf(date, sizeof date, "%s, %d %s %d %d:%d:%d GMT", days[parts.tm_wday], parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    const std::string text = std::string(kPath) + "VB_AUTH_V1app-1dtvtoken-1user" + date;
    unsigned char digest[EVP_MAX_MD_SIZE], base64[64];
    unsigned int length = 0;
    HMAC(EVP_sha256(), "secret-1", 8, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         digest, &length);
    const int encoded = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    char* escaped = curl_easy_escape(curl, reinterpret_cast<char*>(base64), encoded);
    const std::string authorization =
        std::string("Authorization:  auth_identifier=\"VB_AUTH_V1\", app_id=\"app-1\", app_type=\"dtv\", ") +
        "token=\"token-1\", token_type=\"user\", duid=\"duid-1\", signature=\"" + escaped + "\"";
    curl_free(escaped);
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    return curl_slist_append(headers, (std::string("DATE: ") + date).c_str());
}

}  // namespace

int main() {
    if (!test::NetNamespace::refusal().empty()) {
        std::printf("velbrook_rtt_bench: %s\n", test::NetNamespace::refusal().c_str());
        return bench::cannotRun(0, "velbrook_rtt_bench", "needs root (network and mount namespaces)");
    }
    ServiceInNamespace service;
    if (!service.start()) {
        std::fprintf(stderr, "velbrook_rtt_bench: the sharing service did not start\n");
        return 1;
    }
    VbHostRun host;
    // The plug-in's log lines are a host's choice; this host keeps none.
    if (!host.start(service, service.configure(), {"--debug-level", "0"}) ||
        host.run(R"({"op": "authVB"})")["return"].asInt() != 0 ||
        host.done("authVB")["status"].asInt() != 0) {
        std::fprintf(stderr, "velbrook_rtt_bench: vb-host did not authenticate\n");
        return 1;
    }
    const auto trip = [&] {
        host.run(R"({"op": "retrieveGroupList", "index": 0, "count": 10})");
        return host.done("retrieveGroupList")["status"].asInt() == 0;
    };
    const int hostConnections = service.command(parseJsonLine(R"({"op": "connections"})"))["connections"].asInt();

    // libcurl from the service's network namespace, on one connection.
    const int ns = open(("/proc/" + std::to_string(service.pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "velbrook_rtt_bench: cannot enter the service's network namespace\n");
        return 1;
    }
    close(ns);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_slist* resolve = curl_slist_append(nullptr, "api.velbrook.test:443:127.0.0.1");
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_URL, (std::string("https://api.velbrook.test") + kPath + kQuery).c_str());
    const auto get = [&] {
        curl_slist* headers = signedHeaders(curl);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        long code = 0;
        const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
        curl_slist_free_all(headers);
        return ok;
    };

    // Each opens its connection first; then the two take turns, so that
    // both meet the same machine and the same peer.
    if (!trip() || !get()) {
        std::fprintf(stderr, "velbrook_rtt_bench: the first round trips failed\n");
        return 1;
    }
    double plugin = 0, raw = 0;
    for (int i = 0; i < kTrips; ++i) {
        auto start = std::chrono::steady_clock::now();
        const bool listed = trip();
        plugin += secondsSince(start);
        start = std::chrono::steady_clock::now();
        const bool got = get();
        raw += secondsSince(start);
        if (!listed || !got) {
            std::fprintf(stderr, "velbrook_rtt_bench: round trip %d failed\n", i);
            return 1;
        }
    }
    host.finish();
    curl_slist_free_all(resolve);
    curl_easy_cleanup(curl);
    const int pluginConnections =
        service.command(parseJsonLine(R"({"op": "connections"})"))["connections"].asInt() - hostConnections;

    std::printf("vb-host group lists  %4d in %.3f s (%.2f ms each)\n", kTrips, plugin,
                plugin * 1000 / kTrips);
    std::printf("libcurl signed GETs  %4d in %.3f s (%.2f ms each)\n", kTrips, raw, raw * 1000 / kTrips);
    std::printf("connections          %4d for both after the authentication (one each)\n", pluginConnections);
    std::printf("ratio                %8.2f (target <= 1.30)\n", plugin / raw);
    return 0;
}
