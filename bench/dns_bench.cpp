// Name lookups through the DNS manager against getaddrinfo, both answered by
// the same local python DNS peer, and the idle worker's wake-ups.
//   dns_bench [misses] [idle seconds]
//
// getaddrinfo takes its server from /etc/resolv.conf and always asks port
// 53, so when the program may create namespaces (root) it first moves into
// a private network namespace (only loopback, brought up here) and a
// private mount namespace in which a resolv.conf naming 127.0.0.1 is bound
// over /etc/resolv.conf; the peer then serves port 53 for both resolvers and
// nothing outside the process sees either. Without that privilege only the
// DNS manager is measured, against the peer on an ephemeral port.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "DnsManager.h"
#include "PeerProcess.h"
#include "TestPaths.h"

using quorvex::net::DnsManager;

namespace {

std::atomic<long> s_selects{0};

// A private loopback-only network and a resolv.conf that names the peer.
bool enterPrivateNetwork(std::string& why) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why = std::string("unshare: ") + strerror(errno);
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0) close(s);
    if (!up) {
        why = "cannot bring up loopback";
        return false;
    }
    char path[] = "/tmp/dns_bench_resolv_XXXXXX";
    const int fd = mkstemp(path);
    const char text[] = "nameserver 127.0.0.1\noptions attempts:1 timeout:2\n";
    const bool written = fd >= 0 && write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
    if (fd >= 0) close(fd);
    const bool bound = written && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);
    if (!bound) why = std::string("cannot bind resolv.conf: ") + strerror(errno);
    return bound;
}

struct Summary {
    double mean, median, p99;
};

Summary summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us) sum += u;
    return {sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100]};
}

double nowUs() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Microseconds per call of each of n calls.
std::vector<double> timeEach(int n, const std::function<bool(int)>& body, int& failures) {
    std::vector<double> samples;
    for (int i = 0; i < n; ++i) {
        const double start = nowUs();
        if (!body(i)) ++failures;
        samples.push_back(nowUs() - start);
    }
    return samples;
}

void report(const char* what, const std::vector<double>& samples, int failures) {
    const Summary s = summarise(samples);
    printf("  %-40s mean %8.1f us  median %8.1f us  p99 %8.1f us  (%zu, %d failed)\n", what, s.mean, s.median,
           s.p99, samples.size(), failures);
}

}  // namespace

// Counts every select() of the process; while the manager is idle only its
// worker calls it, once per wake-up.
extern "C" int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t) {
    typedef int (*Select)(int, fd_set*, fd_set*, fd_set*, timeval*);
    static const Select real = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "select"));
    ++s_selects;
    return real(n, r, w, e, t);
}

int main(int argc, char** argv) {
    const int misses = argc > 1 ? atoi(argv[1]) : 2000;
    const int idleSeconds = argc > 2 ? atoi(argv[2]) : 10;

    std::string why;
    const bool privateNetwork = enterPrivateNetwork(why);
    quorvex::test::PeerProcess peer;
    if (!peer.startPython(
            quorvex::test::sourcePath("tests/peers/dns_peer.py"),
            privateNetwork ? std::vector<std::string>{"--port", "53"} : std::vector<std::string>{})) {
        fprintf(stderr, "the DNS peer did not start\n");
        return 1;
    }
    peer.command(R"({"op":"set","name":"*","behaviour":{"a":["10.0.0.1"],"ttl":3600}})");

    DnsManager::Config config;
    config.servers = {privateNetwork ? "127.0.0.1" : "127.0.0.1:" + std::to_string(peer.port())};
    DnsManager::configure(config);
    DnsManager::init();
    auto client = DnsManager::createClient("bench");
    auto resolve = [&](const std::string& name) {
        auto request = DnsManager::createRequest(client, DnsManager::Host(name, 1));
        if (DnsManager::clientHasRequests(client)) {
            pollfd p = {DnsManager::clientFd(client), POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            DnsManager::drainClient(client);
        }
        const bool usable = DnsManager::isUsable(DnsManager::requestResult(request));
        DnsManager::cancelRequest(request);
        return usable;
    };

    printf("DNS lookups answered by the python peer on %s\n",
           privateNetwork ? "127.0.0.1:53 in a private network namespace" : "an ephemeral loopback port");
    if (!privateNetwork) printf("  (getaddrinfo not compared: %s)\n", why.c_str());

    // A cached answer: the synchronous lookup and the full request path.
    resolve("cached.bench");
    const DnsManager::Host cached("cached.bench", 1);
    const double lookupNs = bestNsPerRun(200000, [&] { DnsManager::lookup(cached); });
    const double requestNs = bestNsPerRun(100000, [&] { resolve("cached.bench"); });
    printf("  %-40s %8.3f us\n", "cached: lookup()", lookupNs / 1000);
    printf("  %-40s %8.3f us\n", "cached: request, wake-up, result, cancel", requestNs / 1000);

    // Misses: every name is new, so each one is a query to the peer.
    int failed = 0;
    const auto managerSamples = timeEach(
        misses, [&](int i) { return resolve("m" + std::to_string(i) + ".bench"); }, failed);
    report("miss: DNS manager request", managerSamples, failed);

    if (privateNetwork) {
        failed = 0;
        const auto libcSamples = timeEach(
            misses,
            [&](int i) {
                addrinfo hints = {};
                hints.ai_family = AF_INET;
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* list = nullptr;
                const std::string name = "g" + std::to_string(i) + ".bench";
                const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
                if (list) freeaddrinfo(list);
                return rc == 0;
            },
            failed);
        report("miss: getaddrinfo", libcSamples, failed);
    }

    // Idle: nothing to resolve, no query outstanding.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long before = s_selects;
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long wakeUps = s_selects - before;
    printf("  idle worker: %ld wake-ups in %d s = %.1f per minute\n", wakeUps, idleSeconds,
           wakeUps * 60.0 / idleSeconds);

    DnsManager::destroyClient(client);
    DnsManager::shutdown();
    return 0;
}
