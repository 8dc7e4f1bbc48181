// The device-authentication object's "encrypt", "decrypt" and "hmac" through
// the bridge hub (postRequest -> pool -> object -> "returnValue" at the
// requesting connection) against the same security-context calls made
// directly on the same data, 1 to 256 KiB, in one run.
//
// One request at a time. A hub call is timed from postRequest to the arrival
// of its "returnValue" (building the request map is the caller's and not
// counted); a direct call around the context call alone. Each case runs
// several rounds, a hub batch then a direct batch in every round, so that
// both sides see the same machine load; the figures are the median and the
// minimum over the rounds of the mean per call, and the process CPU time per
// call (pool thread and the waiting poster included, building the request
// not) as the median over the rounds. The poster waits for its answer as
// Answers describes.
//
//   oxta_bridge_bench [calls per round, default 200] [--rounds N, default 7]
//                     [--only hub|direct] [--method encrypt|decrypt|hmac]
//                     [--kib N] [--spin-us N, default 300] [--fifo]
//
// --only runs one side alone (for `perf stat -e task-clock`); --method and
// --kib narrow the cases; --spin-us caps the poster's spin (0: it sleeps at
// once); --fifo runs every thread under the real-time first-in first-out
// policy, which keeps the load of a shared machine out of the figures.
#include <dirent.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "EventConnection.h"
#include "IZelpLib.h"
#include "OxtaContext.h"
#include "Request.h"
#include "ZEQ.h"
#include "ZokLib.h"

using namespace quorvex;
using base::Variant;

namespace {

int64_t clockNs(clockid_t clock) {
    timespec time;
    clock_gettime(clock, &time);
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

int64_t nowNs() {
    return clockNs(CLOCK_MONOTONIC);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Counts the "returnValue" events and keeps the size of the last one's
// text ("data", or for "encrypt" the "data" inside it), which the run
// checks against the direct call's result.
//
// The poster waits for its answer as a script host that has nothing else to
// do would, at the least cost per hand-off: a sleep and wake-up of a thread
// costs tens of us on this kind of machine, and a yield while spinning hands
// the processor to whatever else runs there, often for a whole time slice.
// So it spins without yielding for about as long as the last calls took
// (twice the running average, at most --spin-us), then sleeps; the writer
// wakes it with a system call only when it sleeps. On a loaded machine a
// sleep costs more than the wake-up itself: the woken poster may wait for a
// processor. When the answering pool thread last ran on the poster's own
// processor, spinning would only keep that thread from running, and the
// poster sleeps at once.
class Answers : public zeq::EventConnection {
public:
    explicit Answers(int64_t spinNs) : EventConnection("bench"), m_spinNs(spinNs) {}
    // The size of the data of the count-th answer.
    size_t wait(long count) {
        const auto answered = [&] { return m_count.load(std::memory_order_acquire) >= count; };
        const int64_t start = nowNs();
        const int64_t budget = std::min(m_spinNs, 2 * m_expectedNs);
        bool ready = answered();
        if (!ready && budget > 0 && sched_getcpu() != m_writerCpu.load(std::memory_order_relaxed)) {
            for (unsigned i = 1; !(ready = answered()); ++i) {
                pause();
                // The clock is read now and then: it costs as much as a few pauses.
                if (i % 32 == 0 && nowNs() - start >= budget) break;
            }
        }
        if (!ready) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_sleepers;
            m_changed.wait(lock, answered);
            --m_sleepers;
        }
        // A running average over about eight calls.
        m_expectedNs += (nowNs() - start - m_expectedNs) / 8;
        return m_lastSize.load();
    }

protected:
    bool write(const zeq::Response& response) override {
        if (response.name != "returnValue") return true;
        const Variant& data = response.data["data"];
        const Variant& text = data.type() == Variant::Type::StringMap ? data["data"] : data;
        m_lastSize = text.type() == Variant::Type::String ? text.string().size() : 0;
        m_writerCpu.store(sched_getcpu(), std::memory_order_relaxed);
        m_count.fetch_add(1, std::memory_order_seq_cst);
        // The count is raised before the sleepers are read, and a sleeper is
        // counted before it reads the count: one of the two sees the other.
        if (m_sleepers.load() > 0) {
            { std::lock_guard<std::mutex> lock(m_mutex); }
            m_changed.notify_all();
        }
        return true;
    }

private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__("yield");
#endif
    }

    const int64_t m_spinNs;
    // The poster's own: the running average of its waits.
    int64_t m_expectedNs = 50000;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<size_t> m_lastSize{0};
    std::atomic<long> m_count{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<int> m_writerCpu{-1};
};

struct Options {
    long calls = 200;
    int rounds = 7;
    bool hub = true;
    bool direct = true;
    std::string method;
    long kib = 0;
    long long spinUs = 300;
    bool fifo = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue) {
            options.rounds = std::max(1, atoi(argv[++i]));
        } else if (arg == "--only" && hasValue) {
            const std::string side = argv[++i];
            if (side != "hub" && side != "direct") return false;
            options.hub = side == "hub";
            options.direct = side == "direct";
        } else if (arg == "--method" && hasValue) {
            options.method = argv[++i];
        } else if (arg == "--spin-us" && hasValue) {
            options.spinUs = std::max(0LL, atoll(argv[++i]));
        } else if (arg == "--fifo") {
            options.fifo = true;
        } else if (arg == "--kib" && hasValue) {
            options.kib = atol(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-') {
            options.calls = std::max(1L, atol(arg.c_str()));
        } else {
            return false;
        }
    }
    return true;
}

// Puts every thread of the process (the poster, the pool's workers) under
// the first-in first-out real-time policy, so that other programs' work on a
// shared machine does not come between the hand-offs that are measured.
// Needs the right to raise priorities; false when a thread refused.
bool runFirstInFirstOut() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool all = true;
    sched_param parameters{};
    parameters.sched_priority = 1;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        if (sched_setscheduler(static_cast<pid_t>(atoi(entry->d_name)), SCHED_FIFO, &parameters) != 0)
            all = false;
    }
    closedir(tasks);
    return all;
}

// Per round: the mean wall time and process CPU time per call, in us.
struct Side {
    std::vector<double> wall;
    std::vector<double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: oxta_bridge_bench [calls] [--rounds N] [--only hub|direct] [--method m] "
                     "[--kib N] [--spin-us N] [--fifo]\n");
        return 2;
    }
    if (!bench::seedOpenSSL()) return 1;
    bench::BenchDevice benchDevice;
    int status = 0;
    {
        zeq::ZEQ hub;
        if (!hub.init()) return 1;
        hub.start();
        auto answers = std::make_shared<Answers>(options.spinUs * 1000);
        answers->send(zeq::Response::objectSyncComplete());
        hub.addEventConnection(answers);
        auto* lib = dynamic_cast<IZelpLib*>(hub.getZokLib().get());
        if (!lib || !lib->getCryptoFactory()) return 1;
        if (options.fifo && !runFirstInFirstOut()) {
            std::fprintf(stderr, "oxta_bridge_bench: --fifo: %s\n", std::strerror(errno));
            return 1;
        }
        oxta::OxtaContext direct(lib->getCryptoFactory(), "bench");

        std::printf(
            "oxta bridge: %ld calls per round, one at a time, %d rounds, hub and direct batches interleaved "
            "in each round;\nus per call: median and minimum over the rounds of the wall time, median of "
            "the process CPU time; ratio = hub / direct;\nthe hub is timed from postRequest to the answer "
            "(the poster spins about as long as the last calls took, at most %lld us, then sleeps)\n",
            options.calls, options.rounds, options.spinUs);
        std::printf("%-8s %5s %9s %9s %9s %9s %8s %8s %8s %8s\n", "method", "KiB", "hub med", "hub min",
                    "dir med", "dir min", "ratio md", "ratio mn", "cpu hub", "cpu dir");
        long sent = 0;
        for (const char* method : {"encrypt", "decrypt", "hmac"}) {
            if (!options.method.empty() && options.method != method) continue;
            const bool encrypt = std::strcmp(method, "encrypt") == 0;
            const bool decrypt = std::strcmp(method, "decrypt") == 0;
            for (long kib : {1, 4, 16, 64, 256}) {
                if (options.kib && options.kib != kib) continue;
                const std::string plain(static_cast<size_t>(kib) * 1024, 'q');
                const std::vector<unsigned char> plainBytes(plain.begin(), plain.end());
                const std::vector<unsigned char> sealedBytes = direct.encrypt(plainBytes);
                const std::string sealed(sealedBytes.begin(), sealedBytes.end());
                const std::string& input = decrypt ? sealed : plain;
                std::string mac;
                if (!direct.sign(mac, plain).ok()) status = 1;
                // Every envelope of the same plain text has the same length.
                const size_t expected = encrypt ? sealed.size() : decrypt ? plain.size() : mac.size();

                // The first wrong result is reported; any fails the run.
                const auto check = [&](const char* side, size_t size) {
                    if (size == expected) return;
                    if (!status)
                        std::printf("%s %s %ld KiB: %zu bytes, not %zu\n", side, method, kib, size, expected);
                    status = 1;
                };
                Side hubSide;
                Side directSide;
                for (int round = 0; round < options.rounds; ++round) {
                    if (options.hub) {
                        int64_t busy = 0;
                        int64_t building = 0;
                        const int64_t cpuStart = clockNs(CLOCK_PROCESS_CPUTIME_ID);
                        for (long i = 0; i < options.calls; ++i) {
                            const int64_t buildStart = clockNs(CLOCK_THREAD_CPUTIME_ID);
                            // The payload is copied once, as a script host copies its text;
                            // a list of pairs would copy it twice.
                            Variant::StringMap request{{"object", "zoka.oxta"},
                                                       {"method", method},
                                                       {"context", "bench"},
                                                       {"idx", "1"}};
                            request["data"] = Variant(input);
                            zeq::Request posted(Variant(std::move(request)), 1, answers);
                            building += clockNs(CLOCK_THREAD_CPUTIME_ID) - buildStart;
                            const int64_t start = nowNs();
                            hub.postRequest(std::move(posted));
                            const size_t size = answers->wait(++sent);
                            busy += nowNs() - start;
                            check("hub", size);
                        }
                        hubSide.cpu.push_back(
                            static_cast<double>(clockNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - building) /
                            1e3 / options.calls);
                        hubSide.wall.push_back(static_cast<double>(busy) / 1e3 / options.calls);
                    }
                    if (options.direct) {
                        int64_t busy = 0;
                        const int64_t cpuStart = clockNs(CLOCK_PROCESS_CPUTIME_ID);
                        for (long i = 0; i < options.calls; ++i) {
                            const int64_t start = nowNs();
                            size_t size;
                            if (encrypt) {
                                size = direct.encrypt(plainBytes).size();
                            } else if (decrypt) {
                                size = direct.decrypt(sealedBytes).size();
                            } else {
                                std::string result;
                                size = direct.sign(result, plain).ok() ? result.size() : 0;
                            }
                            busy += nowNs() - start;
                            check("direct", size);
                        }
                        directSide.cpu.push_back(
                            static_cast<double>(clockNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / 1e3 /
                            options.calls);
                        directSide.wall.push_back(static_cast<double>(busy) / 1e3 / options.calls);
                    }
                }
                auto figure = [](const std::vector<double>& values, bool least) {
                    if (values.empty()) return 0.0;
                    return least ? *std::min_element(values.begin(), values.end()) : median(values);
                };
                const double hubMedian = figure(hubSide.wall, false);
                const double hubMin = figure(hubSide.wall, true);
                const double directMedian = figure(directSide.wall, false);
                const double directMin = figure(directSide.wall, true);
                std::printf("%-8s %5ld %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %8.1f %8.1f\n", method, kib,
                            hubMedian, hubMin, directMedian, directMin,
                            directMedian > 0 ? hubMedian / directMedian : 0.0,
                            directMin > 0 ? hubMin / directMin : 0.0, figure(hubSide.cpu, false),
                            figure(directSide.cpu, false));
                std::fflush(stdout);
            }
        }
        hub.shutdown();
    }
    benchDevice.stop();
    return status;
}
