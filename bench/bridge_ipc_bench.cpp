// Script requests posted by wrk to the bridge's "/ipc" against nginx
// answering the same posts with 204, with one wrk script and the same
// threads, connections and duration for both. The bridge runs in this
// process with its hub and an object whose method counts its calls; every
// post is a signed URL (the script picks the one signed in the current
// second, as the signature window is short) with a JSON body naming that
// method, as the UI's script sends it.
//
// The two sides do different work for a post: nginx reads the head, drops
// the body, logs nothing and answers 204; the bridge reads both, checks the
// signature (HMAC-SHA1), parses the JSON, hands the request to the hub's
// pool, which runs the method, and answers 200 with a date. Each round runs
// nginx, then the bridge; the table shows every round's rates, the CPU time
// per request of the server side (the nginx master and workers; this
// process) and the ratio, then the medians. The run fails when wrk saw an
// error or a refusal, or the object ran fewer requests than were answered.
//
//   bridge_ipc_bench [seconds per run, default 5] [connections, default 8]
//                    [wrk threads, default 2] [rounds, default 3]
//                    [nginx workers, default 2]
//
// The bridge's server has 10 workers and the hub's pool 5 threads: the CPU
// columns show the work per request, whatever the cores either side used.
// The bridge serves a connection on one worker while it is kept open, so
// more connections than its 10 workers would leave the rest waiting.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "HTTPZEQ.h"
#include "LoopbackPort.h"
#include "PeerProcess.h"
#include "ProcessCpu.h"
#include "ProcessRunner.h"
#include "PublishedApplication.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ZvObject.h"

using namespace quorvex;
using application::http::HTTPZEQ;
using quorvex::HTTPConfiguration;

namespace {

const char* kBody = "{\"object\":\"zoka.bench\",\"method\":\"count\"}";

// Counts the calls of its one method.
class Counter : public zeq::ZvObject {
public:
    Counter() : ZvObject("bench", nullptr, methodTable()) {}
    static const MethodInfo* methodTable() {
        static const MethodInfo table[] = {{"count", {}}, {nullptr, {}}};
        return table;
    }
    bool invoke(int, const zeq::Request&) override {
        ++m_calls;
        return true;
    }
    long calls() const { return m_calls; }

private:
    std::atomic<long> m_calls{0};
};

// The wrk script: POSTs of the JSON body as text/plain to the URL signed in
// the current second (made once per second, not per request), and a last
// line "result" with the counts and latencies for the bench to read.
std::string wrkScript(const std::string& secret, long long from, long long to) {
    std::ostringstream script;
    script << "wrk.method = \"POST\"\nwrk.body = '" << kBody << "'\n"
           << "wrk.headers[\"Content-Type\"] = \"text/plain\"\nlocal paths = {\n";
    for (long long t = from; t <= to; ++t) {
        const std::string text = "/ipc?ZEQ_Time=" + std::to_string(t);
        script << "  [" << t << "] = \"" << text << "&ZEQ_Signature=" << HTTPZEQ::signature(text, secret)
               << "\",\n";
    }
    script << "}\nlocal made = {}\n"
              "request = function()\n"
              "  local t = os.time()\n"
              "  local r = made[t]\n"
              "  if not r then\n"
              "    r = wrk.format(nil, paths[t] or paths["
           << to
           << "])\n"
              "    made[t] = r\n"
              "  end\n"
              "  return r\n"
              "end\n"
              "done = function(summary, latency, requests)\n"
              "  local e = summary.errors\n"
              "  io.write(string.format(\"result %d %d %d %d %d %d %d %d %d\\n\", summary.requests,\n"
              "    summary.duration, e.connect, e.read, e.write, e.status, e.timeout,\n"
              "    latency:percentile(50), latency:percentile(99)))\n"
              "end\n";
    return script.str();
}

struct Options {
    int seconds = 5;
    int connections = 8;
    int threads = 2;
};

struct Run {
    double perSecond = 0;
    double cpuUsPerRequest = 0;
    double p50Us = 0;
    double p99Us = 0;
    long requests = 0;
    bool ok = false;
};

// One wrk run against the base URL; the server side's CPU is what
// measure() gives.
template <typename Measure>
Run runWrk(const Options& options, const std::string& scriptPath, const std::string& base, Measure measure) {
    const double cpuBefore = measure();
    const test::CommandResult result = test::runCommand(
        {"wrk", "-t", std::to_string(options.threads), "-c", std::to_string(options.connections), "-d",
         std::to_string(options.seconds) + "s", "-s", scriptPath, base});
    const double cpu = measure() - cpuBefore;
    Run run;
    const size_t at = result.output.rfind("\nresult ");
    long long requests = 0, durationUs = 0, connect = 0, read = 0, write = 0, status = 0, timeout = 0;
    double p50 = 0, p99 = 0;
    if (result.exitCode != 0 || at == std::string::npos ||
        std::sscanf(result.output.c_str() + at + 1, "result %lld %lld %lld %lld %lld %lld %lld %lf %lf",
                    &requests, &durationUs, &connect, &read, &write, &status, &timeout, &p50, &p99) != 9 ||
        durationUs <= 0 || requests <= 0) {
        std::fprintf(stderr, "wrk on %s gave no result:\n%s\n", base.c_str(), result.output.c_str());
        return run;
    }
    run.requests = static_cast<long>(requests);
    run.perSecond = static_cast<double>(requests) * 1e6 / static_cast<double>(durationUs);
    run.cpuUsPerRequest = cpu * 1e6 / static_cast<double>(requests);
    run.p50Us = p50;
    run.p99Us = p99;
    run.ok = connect + read + write + status + timeout == 0;
    if (!run.ok)
        std::fprintf(stderr,
                     "wrk on %s: errors: connect %lld, read %lld, write %lld, status %lld, timeout %lld\n",
                     base.c_str(), connect, read, write, status, timeout);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc > 1) options.seconds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) options.connections = std::max(1, std::atoi(argv[2]));
    if (argc > 3) options.threads = std::max(1, std::atoi(argv[3]));
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
    const std::string nginxWorkers = argc > 5 ? argv[5] : "2";
    options.threads = std::min(options.threads, options.connections);

    test::TempDir data;
    base::Configuration::dataPath = data.path();
    base::Configuration::cachePath = data.path() + "/cache";
    base::Configuration::logFile.clear();
    base::Configuration::telnetDisabled = true;

    test::PeerProcess nginx;
    if (!nginx.startPython(test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", "1024", "--workers", nginxWorkers})) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string nginxFolder = nginx.readValue("dir");

    // A secret of the bench's own: the bridge requires 20 characters or more.
    const std::string secret = "bench-secret-" + std::to_string(std::time(nullptr)) + "-0123456789";
    HTTPConfiguration::secret = secret;
    HTTPConfiguration::port = test::unusedLoopbackPort();
    HTTPConfiguration::proxyPort = 0;
    HTTPConfiguration::allInterfaces = false;
    HTTPConfiguration::disabled = false;
    test::PublishedApplication<application::http::HTTPApplication> application;
    HTTPZEQ hub;
    if (!hub.init() || !hub.isRunning()) {
        std::fprintf(stderr, "the bridge did not start\n");
        return 1;
    }
    auto counter = std::make_shared<Counter>();
    if (!hub.addObject("zoka", counter)) {
        std::fprintf(stderr, "the bench object was not added\n");
        return 1;
    }

    // Signed URLs for every second the runs may take, with room to spare.
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long last = now + static_cast<long long>(rounds) * 2 * (options.seconds + 5) + 60;
    const std::string scriptPath = data.write("ipc.lua", wrkScript(secret, now - 1, last));
    const std::string nginxBase = "http://127.0.0.1:" + std::to_string(nginx.port());
    const std::string bridgeBase = "http://127.0.0.1:" + std::to_string(hub.port());

    std::printf(
        "POST /ipc (signed URL, %zu-byte JSON body) by wrk, %d thread%s, %d connections, %d s per run;\n"
        "nginx (%s worker%s) answers 204, the bridge runs the request; CPU is the server side's\n",
        std::strlen(kBody), options.threads, options.threads == 1 ? "" : "s", options.connections,
        options.seconds, nginxWorkers.c_str(), nginxWorkers == "1" ? "" : "s");
    std::printf("%-6s %12s %12s %8s %14s %14s %10s %10s\n", "round", "nginx req/s", "bridge req/s", "ratio",
                "nginx CPU us", "bridge CPU us", "nginx p50", "bridge p50");
    std::vector<double> nginxRates, bridgeRates, ratios;
    bool ok = true;
    for (int round = 1; round <= rounds && ok; ++round) {
        const Run reference = runWrk(options, scriptPath, nginxBase, [&] { return cpuOfNginx(nginxFolder); });
        const long callsBefore = counter->calls();
        const Run bridge = runWrk(options, scriptPath, bridgeBase, ownCpu);
        // The pool may still be running the last requests; wrk counts only
        // the answers it read, so there may be more calls than those.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counter->calls() - callsBefore < bridge.requests &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long calls = counter->calls() - callsBefore;
        if (!reference.ok || !bridge.ok) {
            ok = false;
            break;
        }
        if (calls < bridge.requests) {
            std::fprintf(stderr, "the bridge answered %ld posts but ran %ld requests\n", bridge.requests,
                         calls);
            ok = false;
            break;
        }
        nginxRates.push_back(reference.perSecond);
        bridgeRates.push_back(bridge.perSecond);
        ratios.push_back(bridge.perSecond / reference.perSecond);
        std::printf("%-6d %12.0f %12.0f %8.2f %14.1f %14.1f %8.0fus %8.0fus\n", round, reference.perSecond,
                    bridge.perSecond, ratios.back(), reference.cpuUsPerRequest, bridge.cpuUsPerRequest,
                    reference.p50Us, bridge.p50Us);
    }
    hub.shutdown();
    if (!ok) return 1;
    std::printf(
        "median nginx %.0f req/s, bridge %.0f req/s; bridge / nginx: %.2f (median of rounds %.2f; "
        "target >= 0.25)\n",
        median(nginxRates), median(bridgeRates), median(bridgeRates) / median(nginxRates), median(ratios));
    return 0;
}
