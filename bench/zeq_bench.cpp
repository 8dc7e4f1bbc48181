// Script requests through the bridge hub against a direct call of the same
// method, in one run: requests per second and the latency from posting to
// the reply reaching an event connection, with 1 and 8 posting threads.
//
// Both paths do the same work from the object on: the method reads its
// argument and sends an event that the hub delivers to one counting
// connection. The hub path adds what the hub is for: the request copy, the
// target lookup (twice: when queued and when run), a send job and its hand-
// over to a pool thread. Credits keep fewer than 400 jobs queued, below the
// pool's 500-job limit.
//
//   zeq_bench [requests per thread] [pool threads, default 5]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "EventConnection.h"
#include "IZokLib.h"
#include "TempDir.h"
#include "ZEQ.h"
#include "ZvObject.h"

using namespace quorvex;
using base::Variant;
using zeq::Request;
using zeq::Response;

namespace {

int64_t nowNs() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Answers "echo" with an event carrying the request's "sent" stamp.
class Echo : public zeq::ZvObject {
public:
    Echo() : ZvObject("bench", nullptr, methodTable()) {}
    static const MethodInfo* methodTable() {
        static const MethodInfo table[] = {{"echo", argumentNames("sent")}, {nullptr, {}}};
        return table;
    }
    bool invoke(int, const Request& request) override {
        const Variant& sent = request.request["sent"];
        if (sent.isNull()) return false;
        sendEvent("echoed", sent, 0);
        return true;
    }
};

// Counts replies and keeps their latencies.
class Counting : public zeq::EventConnection {
public:
    explicit Counting(size_t capacity) : EventConnection("bench"), m_latencies(capacity) {}
    void reset() { m_count = 0; }
    size_t count() const { return m_count; }
    std::vector<int64_t> latencies() const {
        return std::vector<int64_t>(m_latencies.begin(), m_latencies.begin() + static_cast<long>(m_count));
    }

protected:
    bool write(const Response& response) override {
        const size_t slot = m_count++;
        if (slot < m_latencies.size()) m_latencies[slot] = nowNs() - response.data.integer();
        return true;
    }

private:
    std::atomic<size_t> m_count{0};
    std::vector<int64_t> m_latencies;
};

struct Result {
    double perSecond;
    double p50Us;
    double p99Us;
};

Result summarise(std::vector<int64_t> latencies, double seconds) {
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1000.0;
    };
    return {static_cast<double>(latencies.size()) / seconds, at(0.5), at(0.99)};
}

Variant echoRequest() {
    Variant request;
    request["object"] = "zoka.bench";
    request["method"] = "echo";
    return request;
}

// threads × requests through postRequest. A poster waits while 400 are
// unanswered, spinning so that the wait costs no system call of its own.
Result throughHub(zeq::ZEQ& hub, Counting& connection, int threads, long requests) {
    connection.reset();
    const size_t total = static_cast<size_t>(threads * requests);
    std::atomic<size_t> posted{0};
    const int64_t start = nowNs();
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&] {
            Variant request = echoRequest();
            for (long i = 0; i < requests; ++i) {
                while (posted - connection.count() >= 400) std::this_thread::yield();
                ++posted;
                request["sent"] = Variant(static_cast<long long>(nowNs()));
                hub.postRequest(Request(request, 1));
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    while (connection.count() < total) std::this_thread::yield();
    const double seconds = static_cast<double>(nowNs() - start) / 1e9;
    return summarise(connection.latencies(), seconds);
}

// The same requests handed to the object's handleRequest on each thread.
Result direct(zeq::ZvObject& object, Counting& connection, int threads, long requests) {
    connection.reset();
    const int64_t start = nowNs();
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            Variant request = echoRequest();
            for (long i = 0; i < requests; ++i) {
                request["sent"] = Variant(static_cast<long long>(nowNs()));
                object.handleRequest(Request(request, 1));
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    const double seconds = static_cast<double>(nowNs() - start) / 1e9;
    return summarise(connection.latencies(), seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const long requests = argc > 1 ? atol(argv[1]) : 200000;
    if (argc > 2) ZokConfiguration::zeqThreadPoolThreadCount = atoi(argv[2]);
    test::TempDir data;
    base::Configuration::dataPath = data.path();
    zeq::ZEQ hub;
    if (!hub.init()) return 1;
    auto object = std::make_shared<Echo>();
    hub.addObject("zoka", object);
    auto connection = std::make_shared<Counting>(static_cast<size_t>(8 * requests));
    connection->send(Response::objectSyncComplete());
    hub.addEventConnection(connection);

    std::printf(
        "echo requests, hub (postRequest -> pool of %d -> object -> sendResponse) against a direct\n"
        "handleRequest call, %ld requests per thread, best of 3 rounds by rate\n",
        ZokConfiguration::zeqThreadPoolThreadCount, requests);
    for (int threads : {1, 8}) {
        const long perThread = threads == 1 ? requests : requests / 4;
        Result best[2] = {{0, 0, 0}, {0, 0, 0}};
        for (int round = 0; round < 3; ++round) {
            const Result results[2] = {throughHub(hub, *connection, threads, perThread),
                                       direct(*object, *connection, threads, perThread)};
            for (int k = 0; k < 2; ++k)
                if (results[k].perSecond > best[k].perSecond) best[k] = results[k];
        }
        for (int k = 0; k < 2; ++k)
            std::printf("  %d thread%s %-6s %10.0f req/s  p50 %8.1f us  p99 %8.1f us\n", threads,
                        threads == 1 ? " " : "s", k ? "direct" : "hub", best[k].perSecond, best[k].p50Us,
                        best[k].p99Us);
        std::printf("  %d thread%s hub/direct throughput %.2f\n", threads, threads == 1 ? " " : "s",
                    best[0].perSecond / best[1].perSecond);
    }
    hub.shutdown();
    return 0;
}
