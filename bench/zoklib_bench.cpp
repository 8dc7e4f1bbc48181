// The core library's start-up and shutdown: construction to started, and
// shutdown to destroyed, over real stores on tmpfs with the trust store on
// (its first fetch is 3 s away, so start waits for no network), the python
// control server up. Beside them the two store loads alone (the system data
// object, which loads the secure store and the disk store's manifest).
// Median of 20 runs each; budgets: start <= 200 ms, shutdown and
// destruction <= 200 ms.

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "Configuration.h"
#include "ControlServerPeer.h"
#include "LinuxDeviceLib.h"
#include "OpenSSLLib.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "StoreOwnerStandIn.h"
#include "SystemData.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "ZelpLibStandIn.h"
#include "ZokLib.h"

using namespace quorvex;

namespace {

double nowMs() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

}  // namespace

int main() {
    std::vector<unsigned char> seed(64);
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
    if (!crypto::OpenSSLLib::init(seed).ok()) return 1;
    base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));

    char folderTemplate[] = "/dev/shm/zoklib_bench.XXXXXX";
    if (!mkdtemp(folderTemplate)) return 1;
    const std::string folder = folderTemplate;
    base::Configuration::dataPath = folder;
    base::Configuration::cachePath = folder + "/cache";

    test::TestCa ca;
    test::PeerProcess server;
    const test::TestCertificate leaf = ca.issueLoopback("control");
    if (!leaf.valid() || !server.startPython(quorvex::test::sourcePath("tests/peers/control_server.py"),
                                             {"--cert", leaf.certificatePath, "--key", leaf.keyPath})) {
        std::fprintf(stderr, "control server did not start\n");
        return 1;
    }
    server.command(R"({"op": "device", "esn": "ESN-BENCH", "kpe": "000102030405060708090a0b0c0d0e0f", )"
                   R"("kph": "000102030405060708090a0b0c0d0e0f"})");
    const std::string caPath = folder + "/ca.pem";
    writeFile(caPath, ca.certificate().certificatePem, 0644);
    const std::string provisioning = folder + "/provisioning";
    writeFile(
        provisioning,
        "esn=ESN-BENCH\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n",
        0600);
    const std::string resolver = folder + "/resolv.conf";
    writeFile(resolver, "nameserver 127.0.0.1\n", 0644);
    ZokLibConfiguration::zelpCert = caPath;

    const auto linuxSystem =
        std::make_shared<platform::LinuxSystem>(folder + "/system", provisioning, resolver);
    auto deviceLib = test::makeLinuxDeviceLib(*linuxSystem, linuxSystem);
    device::IDeviceLib::setInstance(deviceLib);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port());

    const int runs = 20;
    std::vector<double> starts, stops, loads;
    for (int run = 0; run <= runs; ++run) {
        const double begun = nowMs();
        auto library = std::make_shared<ZokLib>();
        library->getSystemData()->setZelpUrl(url);
        auto handler = std::make_shared<test::RecordingZelpHandler>(library.get());
        if (!library->start(handler).ok()) return 1;
        const double started = nowMs();
        library->stop();
        library.reset();
        const double ended = nowMs();
        // The first run makes the key files and the stores: not counted.
        if (run == 0) continue;
        starts.push_back(started - begun);
        stops.push_back(ended - started);
    }
    for (int run = 0; run < runs; ++run) {
        test::StoreOwnerStandIn owner(deviceLib->getSystem());
        const double begun = nowMs();
        owner.start();
        loads.push_back(nowMs() - begun);
    }
    device::IDeviceLib::setInstance(nullptr);

    std::printf("core library, median of %d runs (tmpfs, trust store on, control server up)\n", runs);
    std::printf("  construction to started:  %8.2f ms (budget 200 ms)\n", median(starts));
    std::printf("  shutdown to destroyed:    %8.2f ms (budget 200 ms)\n", median(stops));
    std::printf("  store loads alone:        %8.2f ms (system data: secure store and disk-store manifest)\n",
                median(loads));
    server.stop();
    test::runCommand({"rm", "-rf", folder});
    return bench::aimsStatus(median(starts) <= 200 && median(stops) <= 200, 2);
}
