// Cold fetches through the UI's network manager against libcurl's multi
// interface, in the same run, on the same local nginx: 1,000 small objects
// (requests per second) and 20 large ones (MB per second). Both sides keep
// their connections alive, use the same number of connections per server
// (the service thread's, 3 by default) and hand every body over in a buffer
// of its own, sized from the stated length and kept until the run ends; no
// cache is in the way. curl reusing one buffer per handle and the service
// thread alone (without the manager) are measured beside them.
//
//   build/bench/network_fetch_bench [small-count] [large-count] [large-bytes] [rounds]
//
// Every measurement runs once per round, the two sides of a comparison next
// to each other; prints the median of each figure and the rounds' values.
#include <curl/curl.h>
#include <malloc.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "CurlMulti.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "PeerProcess.h"
#include "TestPaths.h"

using namespace quorvex::application::velmar;

namespace {

class CountingRequest : public NetworkRequest {
public:
    CountingRequest(const std::string& url, uint32_t flags, std::atomic<int>& left,
                    std::atomic<size_t>& bytes, std::atomic<bool>& failed, std::mutex& mutex,
                    std::condition_variable& done)
        : NetworkRequest(url, quorvex::base::DataBuffer(), Get, flags),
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

// The service thread alone, without the manager: where the time goes.
class RawRequest : public quorvex::net::HttpServiceRequest {
public:
    RawRequest(const std::string& url, std::atomic<int>& left, std::atomic<size_t>& bytes, std::mutex& mutex,
               std::condition_variable& done)
        : HttpServiceRequest(GET, quorvex::net::AseUrl(url)),
          m_left(left),
          m_bytes(bytes),
          m_mutex(mutex),
          m_done(done) {}
    void setResponseHeaders(const quorvex::net::HttpHeaderList&) override {}
    void setResponseBody(const quorvex::base::DataBuffer& body) override {
        m_bytes += body.size();
        m_body = body;
    }
    void complete(int32_t, int32_t, const quorvex::net::RequestTiming&) override {
        if (--m_left == 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done.notify_all();
        }
    }

private:
    quorvex::base::DataBuffer m_body;  // kept, as the manager's callers keep theirs
    std::atomic<int>& m_left;
    std::atomic<size_t>& m_bytes;
    std::mutex& m_mutex;
    std::condition_variable& m_done;
};

// Every run starts with the memory that earlier runs freed handed back to
// the system: bodies land in fresh pages on both sides, as in a cold fetch,
// whichever side ran before.
void coldMemory() {
    malloc_trim(0);
}

struct Run {
    double seconds = 0;
    size_t bytes = 0;
    bool failed = false;
};

// Every request handed to the manager at once on the UI thread; the time
// until the last one finished.
Run fetchAll(test::NetworkTestHost& host, NetworkManager& manager, const std::string& url, int count,
             uint32_t flags = 0) {
    std::atomic<int> left{count};
    std::atomic<size_t> bytes{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::shared_ptr<CountingRequest>> requests;
    for (int i = 0; i < count; ++i) {
        requests.push_back(std::make_shared<CountingRequest>(url + "?n=" + std::to_string(i), flags, left,
                                                             bytes, failed, mutex, done));
    }
    coldMemory();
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

// libcurl keeping each body in memory as the manager hands bodies over:
// every response gets a buffer of its own, kept until the run ends (the
// manager's callers hold theirs the same way). With `reuse`, each handle
// appends to one buffer of its own, emptied when a new response begins:
// less than the manager has to do, shown beside it.
std::vector<std::unique_ptr<std::string>> g_keptBodies;
// Each handle's current body, for the whole run.
std::vector<std::unique_ptr<std::string>> g_handleBodies;
bool g_reuseBodies = false;
size_t g_curlBytes = 0;

void keepBodies(CURL* easy) {
    g_handleBodies.push_back(std::make_unique<std::string>());
    std::string* body = g_handleBodies.back().get();
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* target) {
            static_cast<std::string*>(target)->append(data, size * n);
            g_curlBytes += size * n;
            return size * n;
        });
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
    curl_easy_setopt(
        easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* target) {
            if (size * n > 5 && std::string(data, 5) == "HTTP/") {
                auto* current = static_cast<std::string*>(target);
                if (g_reuseBodies) {
                    current->clear();
                } else if (!current->empty()) {
                    g_keptBodies.push_back(std::make_unique<std::string>(std::move(*current)));
                    *current = std::string();
                }
            }
            // Sized once from the stated length, as the service thread does.
            if (size * n > 15 && strncasecmp(data, "Content-Length:", 15) == 0)
                static_cast<std::string*>(target)->reserve(std::strtoul(data + 15, nullptr, 10));
            return size * n;
        });
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, body);
}

// One curl run; its bodies are let go afterwards, as the manager's are.
Run fetchCurl(const std::string& url, int count, long connections, bool reuse) {
    g_reuseBodies = reuse;
    g_curlBytes = 0;
    coldMemory();
    const auto begin = std::chrono::steady_clock::now();
    const CurlMultiRun curl = runCurlMulti(url, 0, count, connections, connections, keepBodies);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.bytes = g_curlBytes;
    run.failed = curl.failed;
    g_keptBodies.clear();
    g_handleBodies.clear();
    return run;
}

Run fetchRaw(quorvex::net::HttpServiceThread& thread, const std::string& url, int count) {
    std::atomic<int> left{count};
    std::atomic<size_t> bytes{0};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::shared_ptr<RawRequest>> requests;
    for (int i = 0; i < count; ++i) {
        requests.push_back(
            std::make_shared<RawRequest>(url + "?n=" + std::to_string(i), left, bytes, mutex, done));
    }
    coldMemory();
    const auto begin = std::chrono::steady_clock::now();
    for (const auto& request : requests) thread.addRequest(request, quorvex::net::MicroTime(30000000));
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait_for(lock, std::chrono::seconds(120), [&] { return left.load() == 0; });
    }
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.bytes = bytes;
    run.failed = left.load() != 0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Figures of one kind over the rounds: the median, then each round's.
void printSeries(const char* label, const std::vector<double>& values, const char* unit, int precision) {
    std::printf("%-52s median %.*f %s  (", label, precision, median(values), unit);
    for (size_t i = 0; i < values.size(); ++i) std::printf("%s%.*f", i ? " " : "", precision, values[i]);
    std::printf(")\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int large = argc > 2 ? std::atoi(argv[2]) : 20;
    const long largeBytes = argc > 3 ? std::atol(argv[3]) : 8L << 20;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    quorvex::test::PeerProcess nginx;
    if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", std::to_string(largeBytes), "--small", "1024"})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(nginx.port());
    const std::string smallUrl = base + "/small.bin";
    const std::string largeUrl = base + "/media.bin";
    curl_global_init(CURL_GLOBAL_DEFAULT);

    auto host = std::make_shared<test::NetworkTestHost>();
    NetworkHost::set(host);
    auto manager = std::make_shared<NetworkManager>();
    NetworkManager::setInstance(manager);
    const long connections = static_cast<long>(manager->serviceThread()->getNumberOfConnectionPerServer());

    // Warm-up of both sides (nginx's file cache, the kernel, the code).
    const int warm = bench::smokeOr(100, 2);
    fetchAll(*host, *manager, smallUrl, warm);
    fetchCurl(smallUrl, warm, connections, false);

    // Rounds of every measurement, the two sides of each comparison next to
    // each other and in alternating order: on a shared machine only figures
    // of the same moment compare.
    bool failed = false;
    std::vector<double> oursRps, curlRps, smallRatio, oursMBps, curlMBps, reuseMBps, largeRatio, callerRps,
        rawRps, rawMBps;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        Run oursSmall, curlSmall, oursLarge, curlLarge;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == oursFirst) {
                oursSmall = fetchAll(*host, *manager, smallUrl, small);
            } else {
                curlSmall = fetchCurl(smallUrl, small, connections, false);
            }
        }
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == oursFirst) {
                oursLarge = fetchAll(*host, *manager, largeUrl, large);
            } else {
                curlLarge = fetchCurl(largeUrl, large, connections, false);
            }
        }
        const Run curlReuse = fetchCurl(largeUrl, large, connections, true);
        // Completing on the service thread: the cost of the hop to the UI loop.
        const Run callerSmall = fetchAll(*host, *manager, smallUrl, small, NetworkRequest::CompleteOnCaller);
        // The service thread alone: what the manager adds shows beside it.
        const Run rawSmall = fetchRaw(*manager->serviceThread(), smallUrl, small);
        const Run rawLarge = fetchRaw(*manager->serviceThread(), largeUrl, large);
        for (const Run* run :
             std::initializer_list<const Run*>{&oursSmall, &curlSmall, &oursLarge, &curlLarge, &curlReuse,
                                               &callerSmall, &rawSmall, &rawLarge}) {
            failed = failed || run->failed;
        }

        oursRps.push_back(small / oursSmall.seconds);
        curlRps.push_back(small / curlSmall.seconds);
        smallRatio.push_back(oursRps.back() / curlRps.back());
        oursMBps.push_back(oursLarge.bytes / oursLarge.seconds / 1e6);
        curlMBps.push_back(curlLarge.bytes / curlLarge.seconds / 1e6);
        reuseMBps.push_back(curlReuse.bytes / curlReuse.seconds / 1e6);
        largeRatio.push_back(oursMBps.back() / curlMBps.back());
        callerRps.push_back(small / callerSmall.seconds);
        rawRps.push_back(small / rawSmall.seconds);
        rawMBps.push_back(rawLarge.bytes / rawLarge.seconds / 1e6);
    }

    manager->shutdown();
    NetworkManager::setInstance(nullptr);
    host->stopLoop();
    NetworkHost::set(nullptr);

    std::printf("connections per server: %ld, rounds: %d, small: %d x 1 KiB, large: %d x %ld B%s\n",
                connections, rounds, small, large, largeBytes, failed ? " (FAILURES)" : "");
    printSeries("small, network manager (req/s)", oursRps, "", 0);
    printSeries("small, curl (req/s)", curlRps, "", 0);
    printSeries("small, ratio manager/curl (target 0.80)", smallRatio, "", 2);
    printSeries("large, network manager (MB/s)", oursMBps, "", 1);
    printSeries("large, curl, a kept buffer per body (MB/s)", curlMBps, "", 1);
    printSeries("large, ratio manager/curl (target 0.90)", largeRatio, "", 2);
    printSeries("large, curl reusing one buffer per handle (MB/s)", reuseMBps, "", 1);
    printSeries("small, manager completing on the service thread", callerRps, "req/s", 0);
    printSeries("small, service thread alone (req/s)", rawRps, "", 0);
    printSeries("large, service thread alone (MB/s)", rawMBps, "", 1);
    curl_global_cleanup();
    return failed ? 1 : 0;
}
