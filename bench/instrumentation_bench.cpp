// Instrumentation: the cost of posting an event against appending the same
// event to a std::vector under a plain mutex, and the collector's drain
// rate at its default pacing under twice the load it is paced for, and
// unthrottled beside building the same records' JSON alone.
//   instrumentation_bench [overload seconds]
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "CollectorThread.h"
#include "Instrumentation.h"
#include "Time.h"

using quorvex::base::Variant;
using quorvex::zoklog::Instrumentation;
using Event = Instrumentation::Event;

namespace {

double nowNs() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e9 + static_cast<double>(time.tv_nsec);
}

struct Latency {
    double meanNs;
    double p99Ns;
};

// Rounds of 9600 events over the threads (the queue takes 10000), each post
// timed on its own; prepare runs untimed before and finish after each round.
template <typename Post, typename Prepare, typename Finish>
Latency measure(int threads, int rounds, Post post, Prepare prepare, Finish finish) {
    const int perThread = 9600 / threads;
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        prepare();
        std::vector<std::vector<double>> timings(threads);
        std::atomic<int> ready{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&, t] {
                timings[t].reserve(perThread);
                ++ready;
                while (ready.load() < threads) {
                }
                for (int i = 0; i < perThread; ++i) {
                    auto event = std::make_unique<Event>(Event::Normal, "bench.post", Variant());
                    const double start = nowNs();
                    post(std::move(event));
                    timings[t].push_back(nowNs() - start);
                }
            });
        }
        for (std::thread& poster : posters) poster.join();
        finish();
        for (const auto& own : timings) samples.insert(samples.end(), own.begin(), own.end());
    }
    double sum = 0;
    for (double sample : samples) sum += sample;
    std::sort(samples.begin(), samples.end());
    return {sum / samples.size(), samples[samples.size() * 99 / 100]};
}

class CountingListener : public Instrumentation::Listener {
public:
    void onEvent(const Variant&) override { ++count; }
    std::atomic<int64_t> count{0};
};

}  // namespace

int main(int argc, char** argv) {
    const int overloadSeconds = argc > 1 ? atoi(argv[1]) : 10;
    Instrumentation::Settings::stashWindow = false;

    // A smoke run posts one round each.
    const int rounds = bench::smokeOr(50, 1);
    printf("posting one event (allocation included), ns per post, mean / p99; %d rounds of 9600\n", rounds);
    printf("  %-8s %-22s %-22s %s\n", "threads", "Instrumentation", "mutex + vector", "ratio (mean, p99)");
    for (int threads : {1, 4, 8}) {
        const Latency ours = measure(
            threads, rounds,
            [](std::unique_ptr<Event> event) { Instrumentation::postEvent(std::move(event)); },
            [] {
                Instrumentation::resetAfterShutdown();
                Instrumentation::event("bench.warmup", Variant());
            },
            [] { Instrumentation::shutdown(); });
        std::mutex mutex;
        std::vector<std::unique_ptr<Event>> events;
        const Latency plain = measure(
            threads, rounds,
            [&](std::unique_ptr<Event> event) {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(std::move(event));
            },
            [&] { events = std::vector<std::unique_ptr<Event>>(); }, [&] { events.clear(); });
        printf("  %-8d %8.1f / %-11.1f %8.1f / %-11.1f %.2fx, %.2fx\n", threads, ours.meanNs, ours.p99Ns,
               plain.meanNs, plain.p99Ns, ours.meanNs / plain.meanNs, ours.p99Ns / plain.p99Ns);
    }

    // Twice the paced ceiling (100 events per 100 ms) at the defaults.
    Instrumentation::resetAfterShutdown();
    Instrumentation::Settings::throttleMs = 100;
    Instrumentation::Settings::throttleEvents = 100;
    auto counter = std::make_shared<CountingListener>();
    Instrumentation::addListener(counter);
    Instrumentation::start();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> posted{0};
    std::thread poster([&] {
        const double start = nowNs();
        while (!stop.load()) {
            Instrumentation::event("bench.load", Variant());
            const int64_t sent = ++posted;
            const double due = start + sent * 0.5e6;  // 2000 per second
            while (nowNs() < due && !stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));  // past the start-up
    const int64_t handledBefore = counter->count.load();
    const double start = nowNs();
    int64_t deepest = 0;
    for (int tenth = 0; tenth < overloadSeconds * 10; ++tenth) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        deepest = std::max(deepest, posted.load() - counter->count.load());
    }
    const double seconds = (nowNs() - start) / 1e9;
    const double drained = (counter->count.load() - handledBefore) / seconds;
    stop = true;
    poster.join();
    Instrumentation::shutdown();
    printf("\ncollector at the defaults (100 ms, 100 events) under 2000 events/s for %d s\n",
           overloadSeconds);
    printf(
        "  drained %.0f events/s of the 1000 events/s ceiling; posted but not handled at most %lld"
        " (queue bound %d, the rest dropped)\n",
        drained, static_cast<long long>(deepest), Instrumentation::kMaxQueuedEvents);

    // Unthrottled: a full queue of events handled as fast as the loop goes.
    Instrumentation::resetAfterShutdown();
    Instrumentation::Settings::throttleMs = 0;
    Instrumentation::Settings::throttleEvents = 0;
    Instrumentation::Settings::log = false;
    counter = std::make_shared<CountingListener>();
    Instrumentation::addListener(counter);
    const Variant data(Variant::StringMap{{"bytes", 1024}, {"url", "http://host.test/a"}});
    const int count = 9600;
    for (int i = 0; i < count; ++i) Instrumentation::event("bench.drain", data);
    const double drainStart = nowNs();
    Instrumentation::start();
    while (counter->count.load() < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double drainNs = (nowNs() - drainStart) / count;
    Instrumentation::shutdown();

    // The same records built and written as JSON alone.
    size_t bytes = 0;
    const double buildStart = nowNs();
    for (int i = 0; i < count; ++i) {
        Variant record(Variant::Array{"bench.drain", static_cast<int64_t>(i), 0, 1,
                                      Instrumentation::CollectorThread::mergeData(Variant(), data)});
        bytes += record.toString().size();
    }
    const double buildNs = (nowNs() - buildStart) / count;
    printf(
        "\nunthrottled drain of %d events: %.0f ns per event (%.0f events/s);"
        " building the same record JSON alone: %.0f ns (%zu bytes); ratio %.1fx\n",
        count, drainNs, 1e9 / drainNs, buildNs, bytes, drainNs / buildNs);
    return 0;
}
