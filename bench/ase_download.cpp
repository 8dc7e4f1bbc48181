// The single-connection track downloader fetching a run of fragments from
// nginx through the test's request-manager loop (no pass sleep), against
// libcurl fetching the same ranges one after another on one kept-alive
// connection. Prints MB/s and CPU ms per MB of each, best of three.
//   ase_download [megabytes (default 64)] [rate in Mbit/s]
// With a rate, nginx and both clients run in a network namespace of their
// own whose loopback a tbf qdisc shapes to that rate (needs root).
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "DownloadDriver.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ScorTrackDownloader2.h"

using namespace quorvex;

namespace {

double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double mbPerSecond = 0;
    double cpuMsPerMb = 0;
    bool ok = false;
};

std::vector<int64_t> fragmentSizes(int64_t total) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> size(200000, 1200000);
    std::vector<int64_t> sizes;
    for (int64_t sum = 0; sum < total;) {
        sizes.push_back(std::min(size(random), total - sum));
        sum += sizes.back();
    }
    return sizes;
}

Figures measure(double megabytes, const std::function<bool()>& body) {
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    Figures figures;
    figures.ok = body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.mbPerSecond = megabytes / seconds;
    figures.cpuMsPerMb = (cpuSeconds() - cpu) * 1000 / megabytes;
    return figures;
}

bool runEngine(const std::string& url, const std::vector<int64_t>& sizes) {
    ase::test::DownloadDriver driver;
    driver.keepBytes = false;
    driver.addFragments(url, 0, sizes);
    auto downloader = std::make_shared<ase::ScorTrackDownloader2>(
        1, 1, std::shared_ptr<ase::IHttpRequestManager>(&driver, [](auto*) {}), driver.client, nullptr,
        nullptr, ase::ConnectionSettings());
    downloader->start();
    driver.run(*downloader, 120000);
    downloader->stop();
    return driver.allDone();
}

bool runCurl(const std::string& url, const std::vector<int64_t>& sizes) {
    CURL* easy = curl_easy_init();
    size_t bytes = 0;
    auto collect = [](char*, size_t size, size_t n, void* total) {
        *static_cast<size_t*>(total) += size * n;
        return size * n;
    };
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
    bool ok = true;
    int64_t first = 0;
    for (int64_t size : sizes) {
        const std::string range = std::to_string(first) + "-" + std::to_string(first + size - 1);
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
        ok = ok && curl_easy_perform(easy) == CURLE_OK;
        first += size;
    }
    curl_easy_cleanup(easy);
    return ok && static_cast<int64_t>(bytes) == first;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 64;
    const int64_t total = megabytes * 1000000;
    const std::string rate = argc > 2 ? argv[2] : "";
    test::NetNamespace ns;
    std::unique_ptr<test::NetNamespace::Enter> inside;
    if (!rate.empty()) {
        std::string why;
        if (!ns.create(&why)) {
            fprintf(stderr, "no namespace: %s\n", why.c_str());
            return 1;
        }
        // Loopback frames are 64 KiB: a bucket smaller than one frame would
        // never let it pass, so the loopback gets an Ethernet-sized MTU.
        if (!ns.ip({"link", "set", "lo", "mtu", "1500"}) ||
            !ns.run({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate + "mbit", "burst", "32kb",
                     "latency", "200ms"})) {
            fprintf(stderr, "tc refused the rate\n");
            return 1;
        }
        inside = std::make_unique<test::NetNamespace::Enter>(ns);
        if (!inside->ok()) return 1;
    }
    test::PeerProcess nginx;
    if (!nginx.startPython(ZV_SOURCE_DIR "/tests/peers/nginx_peer.py", {"--size", std::to_string(total)})) {
        fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/media.bin";
    const auto sizes = fragmentSizes(total);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Figures engine, curl;
    for (int round = 0; round < 3; ++round) {
        const Figures e = measure(static_cast<double>(megabytes), [&] { return runEngine(url, sizes); });
        const Figures c = measure(static_cast<double>(megabytes), [&] { return runCurl(url, sizes); });
        if (!e.ok || !c.ok) {
            fprintf(stderr, "a run failed (engine %d, curl %d)\n", e.ok, c.ok);
            return 1;
        }
        if (e.mbPerSecond > engine.mbPerSecond) engine = e;
        if (c.mbPerSecond > curl.mbPerSecond) curl = c;
    }
    printf("fragments %zu, %lld MB, one connection, %s, best of 3\n", sizes.size(),
           static_cast<long long>(megabytes),
           rate.empty() ? "unshaped loopback" : ("loopback at " + rate + " Mbit/s").c_str());
    printf("engine (single connection)  %8.1f MB/s  %6.2f CPU ms/MB\n", engine.mbPerSecond,
           engine.cpuMsPerMb);
    printf("curl (keep-alive ranges)    %8.1f MB/s  %6.2f CPU ms/MB\n", curl.mbPerSecond, curl.cpuMsPerMb);
    printf("ratio engine/curl           %8.2f\n", engine.mbPerSecond / curl.mbPerSecond);
    curl_global_cleanup();
    return 0;
}
