// Wi-Fi gamepad records (16-byte UDP datagrams from an authorised phone
// address) through the input-device manager's gamepad server, connector and
// reader thread to the stand-in host's callback line, against a raw python
// receive loop printing the same line for each datagram, in the same run:
// sustained events per second (at most 64 records in flight) and latency
// from the datagram's send to its callback line at 100 records per second.
// Needs root: port 55000 and the queue stay in private namespaces.
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target ivk_wifi_bench
//   PATH=$PWD/build/platform/ivkhost:$PATH taskset -c 2-14
//       tests/support/with-private-namespaces -- build/bench/ivk_wifi_bench
// Targets: at least 400 events per second; p99 below 5 ms at 100 per second.
#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "JsonLineHost.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

// A smoke run sends fewer of each.
const int kThroughputRecords = bench::smokeOr(3000, 100);
const int kInFlight = 64;
const int kPacedRecords = bench::smokeOr(500, 20);
const auto kPace = std::chrono::milliseconds(10);

struct Figures {
    double perSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int lost = 0;
};

// Sends records from one bound address to one port.
class Sender {
public:
    Sender(const char* from, uint16_t port) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, from, &address.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &m_to.sin_addr);
    }
    ~Sender() { close(m_fd); }
    void Send(int type, int code, int value) {
        const uint32_t record[4] = {0, htole32(static_cast<uint32_t>(type)),
                                    htole32(static_cast<uint32_t>(code)),
                                    htole32(static_cast<uint32_t>(value))};
        sendto(m_fd, record, sizeof record, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to);
    }

private:
    int m_fd;
    sockaddr_in m_to{};
};

// The record's value numbers it; a line that does not come within a second
// counts as lost.
Figures Measure(quorvex::test::JsonLineHost& host, Sender& sender) {
    Figures figures;
    const Clock::time_point start = Clock::now();
    int sent = 0, received = 0;
    while (received + figures.lost < kThroughputRecords) {
        while (sent < kThroughputRecords && sent - received - figures.lost < kInFlight)
            sender.Send(1, 1, sent++);
        if (host.done("input", 1000).isNull()) {
            figures.lost = sent - received;
            break;
        }
        ++received;
    }
    figures.perSecond = received / std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> latencies;
    Clock::time_point slot = Clock::now();
    for (int i = 0; i < kPacedRecords; ++i) {
        std::this_thread::sleep_until(slot);
        slot += kPace;
        const Clock::time_point sentAt = Clock::now();
        sender.Send(3, 0, i);
        const Json::Value line = host.done("input", 1000);
        if (line.isNull()) {
            ++figures.lost;
            continue;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        figures.p50Ms = latencies[latencies.size() / 2];
        figures.p99Ms = latencies[latencies.size() * 99 / 100];
        figures.maxMs = latencies.back();
    }
    return figures;
}

}  // namespace

int main() {
    if (!getenv("ZV_PRIVATE_NAMESPACES")) {
        std::printf("ivk_wifi_bench: run it under tests/support/with-private-namespaces (root)\n");
        return bench::cannotRun(0, "ivk_wifi_bench", "needs root (private namespaces)");
    }
    const quorvex::test::TempDir root;
    for (const char* dir : {"/proc", "/mtd_rwarea", "/bin", "/sys/class/input", "/dtv"})
        std::filesystem::create_directories(root.path() + dir);
    root.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
    chmod(root.write("bin/insmod", "#!/bin/sh\nexit 0\n").c_str(), 0755);
    setenv("PATH", (root.path() + "/bin:" + getenv("PATH")).c_str(), 1);
    setenv("IVK_FS_ROOT", root.path().c_str(), 1);

    quorvex::test::JsonLineHost host;
    // The log is not what is measured (a debug build traces every record),
    // so it goes to /dev/null. The host's output comes straight
    // to this process, as the python loop's does: a filter between them
    // would add a process hop to every latency.
    if (!host.launch({"/bin/bash", "-c", "exec \"$0\" --library \"$1\" 2>/dev/null",
                      quorvex::test::programPath("ivkhost"), quorvex::test::programPath("libivkdevices")}) ||
        host.run("{\"cmd\":\"controller.create\"}")["result"].asInt() != 1) {
        std::fprintf(stderr, "ivk_wifi_bench: the host did not start\n");
        return 1;
    }
    if (quorvex::test::runCommand({quorvex::test::programPath("pad-queue-sender"),
                                   root.path() + "/mtd_rwarea/", "1", "pad", "127.0.0.5"})
                .exitCode != 0 ||
        host.done("notice", 10000)["event"].asInt() != 11) {
        std::fprintf(stderr, "ivk_wifi_bench: the pad did not connect\n");
        return 1;
    }
    Json::Value create;
    create["cmd"] = "controller.createDevice";
    create["uid"] = "WIFI\\ID_0";
    Json::Value activate;
    activate["cmd"] = "device.setActive";
    activate["id"] = host.run(create)["id"];
    if (host.run(activate)["result"].asInt() != 1) {
        std::fprintf(stderr, "ivk_wifi_bench: the pad's device did not start\n");
        return 1;
    }
    Sender toLibrary("127.0.0.5", 55000);
    const Figures ours = Measure(host, toLibrary);
    host.run("{\"cmd\":\"controller.destroy\"}");
    host.run("{\"cmd\":\"quit\"}");
    host.finish();

    quorvex::test::JsonLineHost floor;
    if (!floor.launch({ZV_PYTHON3, "-u", quorvex::test::sourcePath("bench/ivk_wifi_python_floor.py"),
                       "127.0.0.1", "55001"})) {
        std::fprintf(stderr, "ivk_wifi_bench: the python floor did not start\n");
        return 1;
    }
    Sender toFloor("127.0.0.5", 55001);
    const Figures theirs = Measure(floor, toFloor);

    std::printf("Wi-Fi gamepad, %d records (%d in flight), then %d at 100/s:\n", kThroughputRecords,
                kInFlight, kPacedRecords);
    std::printf("  library:      %7.0f events/s; p50 %.2f ms, p99 %.2f ms, max %.2f ms; lost %d\n",
                ours.perSecond, ours.p50Ms, ours.p99Ms, ours.maxMs, ours.lost);
    std::printf("  python recv:  %7.0f events/s; p50 %.2f ms, p99 %.2f ms, max %.2f ms; lost %d\n",
                theirs.perSecond, theirs.p50Ms, theirs.p99Ms, theirs.maxMs, theirs.lost);
    const bool met = ours.perSecond >= 400 && ours.p99Ms < 5 && ours.lost == 0;
    std::printf("  targets (>= 400 events/s, p99 < 5 ms, nothing lost): %s\n", met ? "met" : "missed");
    return bench::aimsStatus(met);
}
