// Cold fetches through the UI's network manager against libcurl's multi
// interface, in the same run, on the same local nginx: 1,000 small objects
// (requests per second) and 20 large ones (MB per second). Both sides keep
// their connections alive and use the same number of connections per
// server (the service thread's, 3 by default); no cache is in the way.
//
//   build/bench/network_fetch_bench [small-count] [large-count] [large-bytes]
//
// Prints each side's figures and the ratios (ours / curl).
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CurlMulti.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "PeerProcess.h"

using namespace quorvex::application::velmar;

namespace {

class CountingRequest : public NetworkRequest {
public:
    CountingRequest(const std::string& url, std::atomic<int>& left, std::atomic<size_t>& bytes,
                    std::atomic<bool>& failed, std::mutex& mutex, std::condition_variable& done)
        : NetworkRequest(url, quorvex::base::DataBuffer(), Get, 0),
          m_left(left),
          m_bytes(bytes),
          m_failed(failed),
          m_mutex(mutex),
          m_done(done) {}
    void finished(int32_t, int32_t status) override {
        if (status != 200) m_failed = true;
        m_bytes += static_cast<size_t>(responseBody.size());
        if (--m_left == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    }

private:
    std::atomic<int>& m_left;
    std::atomic<size_t>& m_bytes;
    std::atomic<bool>& m_failed;
    std::mutex& m_mutex;
    std::condition_variable& m_done;
};

struct Run {
    double seconds = 0;
    size_t bytes = 0;
    bool failed = false;
};

// Every request handed to the manager at once on the UI thread; the time
// until the last one finished.
Run fetchAll(test::NetworkTestHost& host, NetworkManager& manager, const std::string& url, int count) {
    std::atomic<int> left{count};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::shared_ptr<CountingRequest>> requests;
    for (int i = 0; i < count; ++i) {
        requests.push_back(std::make_shared<CountingRequest>(url + "?n=" + std::to_string(i), left, bytes,
                                                             failed, mutex, done));
    }
    const auto begin = std::chrono::steady_clock::now();
    host.runOnUi([&] {
        for (const auto& request : requests) manager.fetch(request);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(120), [&] { return left.load() == 0; });
    }
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.bytes = bytes;
    run.failed = failed || left.load() != 0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 20;
    const long largeBytes = argc > 3 ? std::atol(argv[3]) : 8L << 20;
    quorvex::test::PeerProcess nginx;
    if (!nginx.startPython(ZV_SOURCE_DIR "/tests/peers/nginx_peer.py",
                           {"--size", std::to_string(largeBytes), "--small", "1024"})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    curl_global_init(CURL_GLOBAL_DEFAULT);

    auto host = std::make_shared<test::NetworkTestHost>();
    NetworkHost::set(host);
    auto manager = std::make_shared<NetworkManager>();
    NetworkManager::setInstance(manager);
    const long connections = static_cast<long>(manager->serviceThread()->getNumberOfConnectionPerServer());

    // Warm-up of both sides (nginx's file cache, the kernel, the code).
    fetchAll(*host, *manager, base + "/small.bin", 100);
    runCurlMulti(base + "/small.bin", 100, 1, connections, connections);

    const Run oursSmall = fetchAll(*host, *manager, base + "/small.bin", small);
    const CurlMultiRun curlSmall = runCurlMulti(base + "/small.bin", 0, small, connections, connections);
    const Run oursLarge = fetchAll(*host, *manager, base + "/media.bin", large);
    const auto begin = std::chrono::steady_clock::now();
    const CurlMultiRun curlLarge = runCurlMulti(base + "/media.bin", 0, large, connections, connections);
    const double curlLargeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    manager->shutdown();
    NetworkManager::setInstance(nullptr);
    host->stopLoop();
    NetworkHost::set(nullptr);

    const double oursRps = small / oursSmall.seconds;
    const double oursMBps = oursLarge.bytes / oursLarge.seconds / 1e6;
    const double curlMBps = curlLarge.bytes / curlLargeSeconds / 1e6;
    std::printf("connections per server: %ld\n", connections);
    std::printf("small (%d x 1 KiB): network manager %.0f req/s, curl %.0f req/s, ratio %.2f%s\n", small,
                oursRps, curlSmall.perSecond, oursRps / curlSmall.perSecond,
                oursSmall.failed || curlSmall.failed ? " (FAILURES)" : "");
    std::printf("large (%d x %ld B): network manager %.1f MB/s, curl %.1f MB/s, ratio %.2f%s\n", large,
                largeBytes, oursMBps, curlMBps, oursMBps / curlMBps,
                oursLarge.failed || curlLarge.failed ? " (FAILURES)" : "");
    curl_global_cleanup();
    return oursSmall.failed || oursLarge.failed || curlSmall.failed || curlLarge.failed ? 1 : 0;
}
