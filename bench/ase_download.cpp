// The track downloaders fetching a run of fragments from nginx through the
// test's request-manager loop (no pass sleep): one connection, and three and
// six pipelined connections, each against libcurl fetching the same ranges
// on as many kept-alive connections (a multi handle, each connection taking
// the next range when it is done). Prints MB/s and CPU ms per MB of each,
// best of three.
//   ase_download [megabytes (default 64)] [rate in Mbit/s, 0 unshaped] [round trip ms]
// With a rate, nginx and the clients run in a network namespace of their own
// whose loopback a tbf qdisc shapes to that rate (needs root); with a round
// trip, both go through the delay relay of the test peers.
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

#include "DownloadDriver.h"
#include "McplTrackDownloader2.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ScorTrackDownloader2.h"
#include "TestPaths.h"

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

bool runEngine(const std::string& url, const std::vector<int64_t>& sizes, uint32_t connections) {
    ase::test::DownloadDriver driver;
    driver.keepBytes = false;
    driver.addFragments(url, 0, sizes);
    auto manager = std::shared_ptr<ase::IHttpRequestManager>(&driver, [](auto*) {});
    std::shared_ptr<ase::BaseTrackDownloader2> downloader;
    if (connections == 1) {
        downloader = std::make_shared<ase::ScorTrackDownloader2>(1, 1, manager, driver.client, nullptr,
                                                                 nullptr, ase::ConnectionSettings());
    } else {
        ase::ConnectionSettings settings;
        settings.pipelined = true;
        settings.connectionCount = connections;
        downloader = std::make_shared<ase::McplTrackDownloader2>(1, 1, manager, driver.client, nullptr,
                                                                 nullptr, settings);
    }
    if (downloader->start() != 0) return false;
    driver.run(*downloader, 300000);
    downloader->stop();
    return driver.allDone();
}

// The ranges on `connections` kept-alive connections of one multi handle;
// each easy handle takes the next range when its transfer is done.
bool runCurl(const std::string& url, const std::vector<int64_t>& sizes, int connections) {
    std::vector<std::string> ranges;
    int64_t first = 0;
    for (int64_t size : sizes) {
        ranges.push_back(std::to_string(first) + "-" + std::to_string(first + size - 1));
        first += size;
    }
    size_t bytes = 0;
    auto collect = [](char*, size_t size, size_t n, void* total) {
        *static_cast<size_t*>(total) += size * n;
        return size * n;
    };
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    std::vector<CURL*> handles;
    size_t next = 0;
    for (int i = 0; i < connections && next < ranges.size(); ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
        curl_easy_setopt(easy, CURLOPT_RANGE, ranges[next++].c_str());
        handles.push_back(easy);
        curl_multi_add_handle(multi, easy);
    }
    bool ok = true;
    size_t finished = 0;
    while (finished < ranges.size()) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            ok = ok && message->data.result == CURLE_OK;
            CURL* easy = message->easy_handle;
            curl_multi_remove_handle(multi, easy);
            ++finished;
            if (next < ranges.size()) {
                curl_easy_setopt(easy, CURLOPT_RANGE, ranges[next++].c_str());
                curl_multi_add_handle(multi, easy);
            }
        }
        if (finished < ranges.size()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return ok && static_cast<int64_t>(bytes) == first;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t megabytes = argc > 1 ? atoll(argv[1]) : 64;
    const int64_t total = megabytes * 1000000;
    const std::string rate = argc > 2 && atof(argv[2]) > 0 ? argv[2] : "";
    const int rttMs = argc > 3 ? atoi(argv[3]) : 0;
    test::NetNamespace ns;
    std::unique_ptr<test::NetNamespace::Enter> inside;
    if (!rate.empty()) {
        std::string why;
        if (!ns.create(&why)) {
            fprintf(stderr, "no namespace: %s\n", why.c_str());
            return 1;
        }
        if (!ase::test::shapeLoopback(ns, rate)) {
            fprintf(stderr, "tc refused the rate\n");
            return 1;
        }
        inside = std::make_unique<test::NetNamespace::Enter>(ns);
        if (!inside->ok()) return 1;
    }
    test::PeerProcess nginx;
    if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", std::to_string(total)})) {
        fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    uint16_t port = nginx.port();
    test::PeerProcess relay;
    if (rttMs > 0) {
        if (!relay.startPython(
                quorvex::test::sourcePath("tests/peers/delay_relay.py"),
                {"--target-port", std::to_string(port), "--delay-ms", std::to_string(rttMs / 2.0)})) {
            fprintf(stderr, "the relay did not start\n");
            return 1;
        }
        port = relay.port();
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/media.bin";
    const auto sizes = fragmentSizes(total);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    printf("fragments %zu, %lld MB, %s, round trip +%d ms, best of 3\n", sizes.size(),
           static_cast<long long>(megabytes),
           rate.empty() ? "unshaped loopback" : ("loopback at " + rate + " Mbit/s").c_str(), rttMs);
    for (int connections : {1, 3, 6}) {
        Figures engine, curl;
        for (int round = 0; round < 3; ++round) {
            const Figures e = measure(static_cast<double>(megabytes), [&] {
                return runEngine(url, sizes, static_cast<uint32_t>(connections));
            });
            const Figures c =
                measure(static_cast<double>(megabytes), [&] { return runCurl(url, sizes, connections); });
            if (!e.ok || !c.ok) {
                fprintf(stderr, "a run failed (engine %d, curl %d)\n", e.ok, c.ok);
                return 1;
            }
            if (e.mbPerSecond > engine.mbPerSecond) engine = e;
            if (c.mbPerSecond > curl.mbPerSecond) curl = c;
        }
        printf(
            "%d connection(s): engine %8.1f MB/s %6.2f CPU ms/MB | curl %8.1f MB/s %6.2f CPU ms/MB | ratio "
            "%.2f\n",
            connections, engine.mbPerSecond, engine.cpuMsPerMb, curl.mbPerSecond, curl.cpuMsPerMb,
            engine.mbPerSecond / curl.mbPerSecond);
    }
    curl_global_cleanup();
    return 0;
}
