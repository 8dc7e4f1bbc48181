// 500 round trips through nv-host and the live-TV plug-in (JSON command,
// GET with the session's headers on the framework's queue, JSON answer,
// parsed programme guide, JSON completion) against libcurl sending the same
// GETs with the same headers on one connection, from this process, to the
// same live-TV peer on loopback.
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target norvane_rtt_bench
//   build/bench/norvane_rtt_bench
// Target: at most 1.5 times libcurl's time.
#include <curl/curl.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>

#include "BenchSmoke.h"
#include "NvHost.h"

using namespace norvanetest;

namespace {

// A smoke run makes ten.
const int kTrips = bench::smokeOr(500, 10);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

std::string sha1Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i)
        out += std::string{digits[digest[i] >> 4], digits[digest[i] & 15]};
    return out;
}

}  // namespace

int main() {
    NorvaPeer peer;
    if (!peer.start()) {
        std::fprintf(stderr, "norvane_rtt_bench: the live-TV peer did not start\n");
        return 1;
    }
    NvHostRun host;
    // The plug-in's log lines are a host's choice; this host keeps none.
    const char* command = R"({"op": "getGuide", "channel": "11", "interval": 1})";
    if (!host.start(peer.configure(), "/dev/null", {"--debug-level", "0"}) ||
        host.run(R"({"op": "getAuthSeedkey"})")["return"].asInt() != 0 ||
        host.done("getAuthSeedkey")["status"].asInt() != 0 ||
        host.run(R"({"op": "getLocalTime"})")["return"].asInt() != 0 ||
        host.done("getLocalTime")["status"].asInt() != 0) {
        std::fprintf(stderr, "norvane_rtt_bench: nv-host did not get a session and the server time\n");
        return 1;
    }
    const auto trip = [&] {
        host.run(command);
        return host.done("getGuide")["status"].asInt() == 0;
    };

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& header : {std::string("AppKey: app-9"), std::string("Cache-Control: no-cache"),
                                      std::string("Content-Type: text/json"), std::string("Pragma: no-cache"),
                                      "Token: sid-7+uid-3+" + sha1Hex("seed-42+secret-1")})
        headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CAINFO, peer.ca().certificate().certificatePath.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    const std::string url =
        peer.base() +
        "/openapi/service/norva/browse/guide?country=KR&headend=HE1&device=N&channel=11&interval=1";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const auto get = [&] {
        long code = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
    };

    // Each opens its connection first; then the two take turns, so that
    // both meet the same machine and the same peer.
    if (!trip() || !get()) {
        std::fprintf(stderr, "norvane_rtt_bench: the first round trips failed\n");
        return 1;
    }
    const int before = peer.command(R"({"op": "connections"})")["connections"].asInt();
    double plugin = 0, raw = 0;
    for (int i = 0; i < kTrips; ++i) {
        auto start = std::chrono::steady_clock::now();
        const bool listed = trip();
        plugin += secondsSince(start);
        start = std::chrono::steady_clock::now();
        const bool got = get();
        raw += secondsSince(start);
        if (!listed || !got) {
            std::fprintf(stderr, "norvane_rtt_bench: round trip %d failed\n", i);
            return 1;
        }
    }
    host.finish();
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::printf("nv-host guides      %4d in %.3f s (%.2f ms each)\n", kTrips, plugin, plugin * 1000 / kTrips);
    std::printf("libcurl same GETs   %4d in %.3f s (%.2f ms each)\n", kTrips, raw, raw * 1000 / kTrips);
    std::printf("connections         %4d opened meanwhile\n",
                peer.command(R"({"op": "connections"})")["connections"].asInt() - before);
    std::printf("ratio               %8.2f (target <= 1.50)\n", plugin / raw);
    return 0;
}
