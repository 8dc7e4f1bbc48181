#ifndef QUORVEX_BENCH_BENCHDEVICE_H
#define QUORVEX_BENCH_BENCHDEVICE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Configuration.h"
#include "IDeviceLib.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "OpenSSLLib.h"
#include "TempDir.h"
#include "ZokLib.h"

namespace quorvex {
namespace bench {

// OpenSSL seeded from /dev/urandom, as the application starts it; false
// when that failed.
inline bool seedOpenSSL() {
    std::vector<unsigned char> seed(64);
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    const bool seeded = random && std::fread(seed.data(), 1, seed.size(), random) == seed.size();
    if (random) std::fclose(random);
    return seeded && crypto::OpenSSLLib::init(seed).ok();
}

// A bench device: a fresh data folder with its provisioning, the Linux
// device system over it, and the device library and core-library factory
// installed process-wide as the application installs them. stop() (or the
// destructor) takes them out again.
class BenchDevice {
public:
    BenchDevice() {
        base::Configuration::dataPath = data.path();
        base::Configuration::cachePath = data.path() + "/cache";
        base::Configuration::telnetDisabled = true;
        const std::string provisioning =
            data.writePrivate("provisioning",
                              "esn=SDK-BENCH-0001\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph="
                              "AAECAwQFBgcICQoLDA0ODw==\n");
        linuxSystem = std::make_shared<platform::LinuxSystem>(
            data.path() + "/system", provisioning, data.write("resolv.conf", "nameserver 127.0.0.1\n"));
        deviceLib = test::makeLinuxDeviceLib(*linuxSystem, linuxSystem);
        device::IDeviceLib::setInstance(deviceLib);
        IZokLib::setFactory(ZokLib::factory());
    }
    ~BenchDevice() { stop(); }
    BenchDevice(const BenchDevice&) = delete;
    BenchDevice& operator=(const BenchDevice&) = delete;

    void stop() {
        if (m_stopped) return;
        m_stopped = true;
        IZokLib::setFactory(IZokLib::Factory());
        device::IDeviceLib::setInstance(nullptr);
    }

    test::TempDir data;
    std::shared_ptr<platform::LinuxSystem> linuxSystem;
    std::shared_ptr<device::DeviceLibNative> deviceLib;

private:
    bool m_stopped = false;
};

}  // namespace bench
}  // namespace quorvex

#endif
