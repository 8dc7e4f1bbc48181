// How long the TV takes to answer a search with MX 1 while it advertises:
// the multi-device core on a veth link between two network namespaces, a
// plain UDP searcher in the other one. The MX rule lets an MX 1 reply wait
// no time at all, so whatever comes on top is the core's: the advertisement
// passes hold the device table across their 100 ms pauses between copies.
// Searches are paced under the per-sender reply limit, and at a step that
// does not divide the advertisement cycle, so they land at every phase of it.
// Run as root (namespaces); about a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "NetNamespace.h"
#include "Trelk.h"
#include "TrelkError.h"

namespace {

using quorvex::test::NetNamespace;
using Clock = std::chrono::steady_clock;

// A smoke run makes three searches of each mode.
const int kSearches = bench::smokeOr(60, 3);
// Under four replies per second and sender, and prime to the cycles.
const auto kStep = std::chrono::milliseconds(290);

struct Figures {
    double median = 0, p90 = 0, max = 0;
    int lost = 0;
};

// A searcher's socket on the other side of the link.
int searcherSocket(const NetNamespace& other) {
    NetNamespace::Enter inside(other);
    if (!inside.ok()) return -1;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.2", &self.sin_addr);
    in_addr outgoing = self.sin_addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds from each search to its first reply; a search without a
// reply within two seconds is lost.
Figures measure(int fd) {
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: upnp:rootdevice\r\n\r\n";
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(1900);
    inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < kSearches; ++i) {
        const Clock::time_point sent = Clock::now();
        sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        const Clock::time_point deadline = sent + std::chrono::seconds(2);
        bool answered = false;
        while (!answered && Clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&waiting, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
            char reply[2500];
            const ssize_t got = recv(fd, reply, sizeof reply - 1, 0);
            if (got > 0 && std::strncmp(reply, "HTTP/1.1 200 OK", 15) == 0) {
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                answered = true;
            }
        }
        if (!answered) ++figures.lost;
        std::this_thread::sleep_until(sent + kStep);
        // Replies that came late belong to no later search.
        char drop[2500];
        while (recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0) {
        }
    }
    if (times.empty()) return figures;
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.p90 = times[times.size() * 9 / 10];
    figures.max = times.back();
    return figures;
}

}  // namespace

int main() {
    const std::string refused = NetNamespace::refusal();
    if (!refused.empty()) {
        std::fprintf(stderr, "ssdp_reply_latency_bench: %s\n", refused.c_str());
        return bench::cannotRun(77, "ssdp_reply_latency_bench", refused.c_str());
    }
    NetNamespace tv, other;
    std::string why;
    if (!tv.create(&why) || !other.create(&why) ||
        !tv.link("v0", "10.77.0.1/24", other, "v1", "10.77.0.2/24") ||
        !tv.ip({"route", "add", "239.0.0.0/8", "dev", "v0"}) ||
        !other.ip({"route", "add", "239.0.0.0/8", "dev", "v1"})) {
        std::fprintf(stderr, "ssdp_reply_latency_bench: no namespace pair: %s\n", why.c_str());
        return 1;
    }
    const int searcher = searcherSocket(other);
    // The core's threads and sockets are made in the TV's namespace.
    NetNamespace::Enter inside(tv);
    if (searcher < 0 || !inside.ok()) {
        std::fprintf(stderr, "ssdp_reply_latency_bench: cannot reach the namespaces\n");
        return 1;
    }
    std::printf("search-reply latency at MX 1 (bound of the MX rule: 1000 ms), %d searches each\n",
                kSearches);
    std::printf("%-38s %9s %9s %9s %5s\n", "TV", "median ms", "p90 ms", "max ms", "lost");
    struct Mode {
        const char* name;
        int period;  // seconds of max-age; the cycle runs at half of it
        bool advertise;
    };
    for (const Mode& mode :
         {Mode{"revealed, not advertising", 30, false}, Mode{"advertising, max-age 30 s", 30, true},
          Mode{"advertising, max-age 2 s (1 s cycle)", 2, true}}) {
        auto trelk = std::make_shared<quorvex::trelk::Trelk>();
        trelk->TrelkConfigure(mode.period, 1, 1900, 9080, -1, -1);
        trelk->AddInterfaceName("v0");
        trelk->InterfaceChanged("v0", true, "10.77.0.1", "");
        if (trelk->trelkInit("10.77.0.1", "urn:x-bench:service:remote:1", "tv-bench", "Bench TV", false) !=
                0 ||
            trelk->RevealTargetPresence() != 0 || (mode.advertise && trelk->StartTrelkAdvertising() != 0)) {
            std::fprintf(stderr, "ssdp_reply_latency_bench: the core did not start\n");
            return 1;
        }
        const Figures figures = measure(searcher);
        std::printf("%-38s %9.1f %9.1f %9.1f %5d\n", mode.name, figures.median, figures.p90, figures.max,
                    figures.lost);
        trelk->TrelkDeinit();
    }
    close(searcher);
    return 0;
}
