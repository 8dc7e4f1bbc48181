// Cost of one scheduling pass of the pipelined multi-connection downloader:
// 3, 6 and 8 idle connections to nginx, 10 and 100 tasks waiting at the
// request manager stand-in. The pass fetches tasks up to the connections'
// needs and hands ranges out (each hand-out sends its request). Beside it a
// plain round-robin hand-out of whole tasks issuing as many requests. Best
// and median of 15 passes, in microseconds; a loop pass of the request
// manager is 30 ms.
//   ase_schedule
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "DownloadDriver.h"
#include "McplTrackDownloader2.h"
#include "PeerProcess.h"
#include "TestPaths.h"

using namespace quorvex;
using net::MicroTime;

namespace {

double microsecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

std::vector<int64_t> taskSizes(int count) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int64_t> size(20000, 200000);
    std::vector<int64_t> sizes;
    for (int i = 0; i < count; ++i) sizes.push_back(size(random));
    return sizes;
}

// A downloader whose connections are all connected and idle, with `tasks`
// tasks waiting at the driver.
struct Setup {
    ase::test::DownloadDriver driver;
    std::shared_ptr<ase::McplTrackDownloader2> downloader;

    bool prepare(const std::string& url, uint32_t connections, int tasks) {
        driver.keepBytes = false;
        driver.addFragments(url, 0, {1});
        ase::ConnectionSettings settings;
        settings.pipelined = true;
        settings.connectionCount = connections;
        downloader = std::make_shared<ase::McplTrackDownloader2>(
            1, 1, std::shared_ptr<ase::IHttpRequestManager>(&driver, [](auto*) {}), driver.client, nullptr,
            nullptr, settings);
        if (downloader->start() != 0) return false;
        driver.run(*downloader, 5000);
        const MicroTime end = MicroTime::now() + MicroTime(5000000);
        std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
        while (!allIdle() && MicroTime::now() < end) {
            if (driver.client->wait(ready, MicroTime(20000)) & net::IAsyncHttpClient::WAKE)
                driver.client->consumeWake();
            for (const auto& connection : ready)
                downloader->onConnectionEvents(MicroTime::now(), {connection});
        }
        driver.addFragments(url, 1, taskSizes(tasks));
        return allIdle();
    }
    bool allIdle() const {
        for (const auto& connection : downloader->getConnections())
            if (connection.second->getStateId() != ase::ByteRangeDownloader::IDLE) return false;
        return true;
    }
    uint32_t requestsIssued() const {
        uint32_t issued = 0;
        for (const auto& connection : downloader->getConnections())
            issued += connection.second->getRequestsIssued();
        return issued;
    }
};

// Whole tasks to the connections in turn, `requests` of them.
void roundRobin(Setup& setup, uint32_t requests) {
    const MicroTime now = MicroTime::now();
    std::vector<std::shared_ptr<ase::ByteRangeDownloader>> connections;
    for (const auto& connection : setup.downloader->getConnections())
        connections.push_back(connection.second);
    for (uint32_t i = 0; i < requests; ++i) {
        std::shared_ptr<ase::UrlRequestTask> task;
        if (setup.driver.getUrlRequest(1, task) != 0) return;
        ase::ByteRange range;
        task->commitRange(0xFFFFFFFF, range);
        ase::ByteRangeDownloader& connection = *connections[i % connections.size()];
        connection.issueRequest(now, task->currentUrl(), task->currentUrl()->url, range);
        ase::ByteRangeReceivingTask receiving;
        receiving.urlRequestTask = task;
        receiving.manifestUrl = task->currentUrl();
        receiving.range = range;
        connection.addReceivingTask(now, receiving);
    }
}

}  // namespace

int main() {
    test::PeerProcess nginx;
    if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), {"--size", "20000000"})) {
        fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/media.bin";
    printf("%-12s %-6s %-9s %10s %10s %12s %12s\n", "connections", "tasks", "requests", "pass best", "median",
           "round-robin", "median");
    for (uint32_t connections : {3u, 6u, 8u}) {
        for (int tasks : {10, 100}) {
            std::vector<double> pass, plain;
            uint32_t requests = 0;
            for (int rep = 0; rep < 15; ++rep) {
                {
                    Setup setup;
                    if (!setup.prepare(url, connections, tasks)) {
                        fprintf(stderr, "connections did not come up\n");
                        return 1;
                    }
                    const uint32_t before = setup.requestsIssued();
                    const auto start = std::chrono::steady_clock::now();
                    setup.downloader->schedule(MicroTime::now());
                    pass.push_back(microsecondsSince(start));
                    requests = setup.requestsIssued() - before;
                    setup.downloader->stop();
                }
                {
                    Setup setup;
                    if (!setup.prepare(url, connections, tasks)) return 1;
                    const auto start = std::chrono::steady_clock::now();
                    roundRobin(setup, requests);
                    plain.push_back(microsecondsSince(start));
                    setup.downloader->stop();
                }
            }
            std::sort(pass.begin(), pass.end());
            std::sort(plain.begin(), plain.end());
            printf("%-12u %-6d %-9u %8.1f us %8.1f us %10.1f us %10.1f us\n", connections, tasks, requests,
                   pass.front(), pass[pass.size() / 2], plain.front(), plain[plain.size() / 2]);
        }
    }
    return 0;
}
