// The device-authentication object's "encrypt", "decrypt" and "hmac" through
// the bridge hub (postRequest -> pool -> object -> "returnValue" at the
// requesting connection) against the same security-context calls made
// directly on the same data, 1 to 256 KiB, in one run. One request at a
// time: the figure is the time per call, best of 3 rounds.
//
//   oxta_bridge_bench [calls per size, default 200]
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Configuration.h"
#include "EventConnection.h"
#include "IZelpLib.h"
#include "LinuxDeviceLib.h"
#include "OpenSSLLib.h"
#include "OxtaContext.h"
#include "Request.h"
#include "TempDir.h"
#include "ZEQ.h"
#include "ZokLib.h"

using namespace quorvex;
using base::Variant;

namespace {

int64_t nowNs() {
    timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Keeps the last "returnValue" and wakes the poster.
class Answers : public zeq::EventConnection {
public:
    Answers() : EventConnection("bench") {}
    Variant wait(long count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count >= count; });
        return m_last;
    }

protected:
    bool write(const zeq::Response& response) override {
        if (response.name != "returnValue") return true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = response.data["data"];
        ++m_count;
        m_changed.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Variant m_last;
    long m_count = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? atol(argv[1]) : 200;
    std::vector<unsigned char> seed(64);
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    const bool seeded = random && std::fread(seed.data(), 1, seed.size(), random) == seed.size();
    if (random) std::fclose(random);
    if (!seeded || !crypto::OpenSSLLib::init(seed).ok()) return 1;
    test::TempDir data;
    base::Configuration::dataPath = data.path();
    base::Configuration::cachePath = data.path() + "/cache";
    base::Configuration::telnetDisabled = true;
    const std::string provisioning =
        data.writePrivate("provisioning",
                          "esn=SDK-BENCH-0001\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph="
                          "AAECAwQFBgcICQoLDA0ODw==\n");
    const auto linuxSystem = std::make_shared<platform::LinuxSystem>(
        data.path() + "/system", provisioning, data.write("resolv.conf", "nameserver 127.0.0.1\n"));
    auto deviceLib = test::makeLinuxDeviceLib(*linuxSystem, linuxSystem);
    device::IDeviceLib::setInstance(deviceLib);
    IZokLib::setFactory(ZokLib::factory());
    int status = 0;
    {
        zeq::ZEQ hub;
        if (!hub.init()) return 1;
        hub.start();
        auto answers = std::make_shared<Answers>();
        answers->send(zeq::Response::objectSyncComplete());
        hub.addEventConnection(answers);
        auto* lib = dynamic_cast<IZelpLib*>(hub.getZokLib().get());
        if (!lib || !lib->getCryptoFactory()) return 1;
        oxta::OxtaContext direct(lib->getCryptoFactory(), "bench");

        std::printf("oxta bridge: %ld calls per size, one at a time, best of 3; us per call\n", calls);
        std::printf("%-8s %8s %10s %10s %7s\n", "method", "KiB", "hub", "direct", "ratio");
        long sent = 0;
        for (const char* method : {"encrypt", "decrypt", "hmac"}) {
            for (size_t kib : {1, 4, 16, 64, 256}) {
                const std::string plain(kib * 1024, 'q');
                const std::vector<unsigned char> plainBytes(plain.begin(), plain.end());
                const std::vector<unsigned char> sealedBytes = direct.encrypt(plainBytes);
                const std::string sealed(sealedBytes.begin(), sealedBytes.end());
                const std::string& input = std::string(method) == "decrypt" ? sealed : plain;
                double best[2] = {1e18, 1e18};
                for (int round = 0; round < 3; ++round) {
                    int64_t start = nowNs();
                    for (long i = 0; i < calls; ++i) {
                        Variant::StringMap request{{"object", "zoka.oxta"},
                                                   {"method", method},
                                                   {"context", "bench"},
                                                   {"data", input},
                                                   {"idx", "1"}};
                        hub.postRequest(zeq::Request(Variant(std::move(request)), 1, answers));
                        answers->wait(++sent);
                    }
                    best[0] = std::min(best[0], static_cast<double>(nowNs() - start) / 1e3 / calls);
                    start = nowNs();
                    for (long i = 0; i < calls; ++i) {
                        if (std::string(method) == "encrypt") {
                            if (direct.encrypt(plainBytes).empty()) status = 1;
                        } else if (std::string(method) == "decrypt") {
                            if (direct.decrypt(sealedBytes).size() != plain.size()) status = 1;
                        } else {
                            std::string mac;
                            if (!direct.sign(mac, plain).ok()) status = 1;
                        }
                    }
                    best[1] = std::min(best[1], static_cast<double>(nowNs() - start) / 1e3 / calls);
                }
                std::printf("%-8s %8zu %10.1f %10.1f %7.2f\n", method, kib, best[0], best[1],
                            best[0] / best[1]);
            }
        }
        hub.shutdown();
    }
    IZokLib::setFactory(IZokLib::Factory());
    device::IDeviceLib::setInstance(nullptr);
    return status;
}
