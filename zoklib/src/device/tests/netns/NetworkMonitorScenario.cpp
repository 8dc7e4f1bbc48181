// Runs inside fresh network and mount namespaces (unshare -n -m, as root):
// builds a veth pair, then changes addresses, the default route and the
// resolver file while the system services watch, and checks that each
// change raises exactly one event. Prints what it saw; exit status 0 when
// every check held.
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "FileSystem.h"

namespace {

using quorvex::device::FileSystem;
using quorvex::device::ISystem;

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct CountingDispatcher : ISystem::EventDispatcher {
    void capabilityChanged() override {}
    void videoOutputChanged() override {}
    void screensaverChanged() override {}
    void languageChanged() override {}
    void viewModeChanged() override {}
    void muteChanged() override {}
    void localContentChanged() override {}
    void networkInterfacesChanged() override { ++network; }
    void commandReceived(const std::string&) override {}
    std::atomic<int> network{0};
};

void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
}

void writeFile(const std::string& path, const std::string& text) {
    // A new file takes the name, as resolver managers do.
    std::ofstream(path + ".new") << text;
    std::rename((path + ".new").c_str(), path.c_str());
}

const ISystem::NetworkInterface* find(const std::vector<ISystem::NetworkInterface>& list,
                                      const std::string& name) {
    for (const auto& record : list)
        if (record.ifname == name) return &record;
    return nullptr;
}

}  // namespace

int main() {
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("mount");
        return 2;
    }
    char folder[] = "/tmp/zvnetns.XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    const std::string resolv = std::string(folder) + "/resolv.conf";
    writeFile(resolv, "nameserver 10.9.0.53\n");
    if (!shell("ip link set lo up && ip link add v0 type veth peer name v1 && ip link set v0 up && "
               "ip link set v1 up"))
        return 2;
    settle();

    FileSystem::Setup setup;
    setup.links = nullptr;
    setup.paths.resolvConf = resolv;
    setup.paths.notifierSocket = std::string(folder) + "/no-notifier";
    setup.paths.networkPollMs = 200;
    auto system = std::make_shared<FileSystem>(setup);
    auto dispatcher = std::make_shared<CountingDispatcher>();
    system->init(dispatcher);
    settle();
    check(dispatcher->network == 1,
          "DNS servers at start raise one event: " + std::to_string(dispatcher->network));

    std::vector<ISystem::NetworkInterface> list = system->getNetworkInterfaces();
    const ISystem::NetworkInterface* v0 = find(list, "v0");
    check(v0 && v0->macAddress.size() == 17 && v0->linkConnected == 1 && v0->physicalLayerType == 5 &&
              v0->wirelessChannel == -1 && v0->ssid.empty(),
          "veth record: MAC, carrier, wired, no wireless");

    shell("ip addr add 10.9.0.2/24 dev v0");
    settle();
    check(dispatcher->network == 2, "address added: one event, now " + std::to_string(dispatcher->network));
    list = system->getNetworkInterfaces();
    v0 = find(list, "v0");
    check(v0 && v0->ipAddress == "10.9.0.2" && !v0->isDefault, "address read, no default route yet");
    check(system->getIpConnectivityMode() == 0, "IPv4 with loopback and link-local IPv6 counts as IPv4 only");

    shell("ip route add default via 10.9.0.1 dev v0");
    settle();
    check(dispatcher->network == 3, "default route: one event, now " + std::to_string(dispatcher->network));
    list = system->getNetworkInterfaces();
    v0 = find(list, "v0");
    check(v0 && v0->isDefault, "v0 carries the default route");
    check(find(list, "v1") && !find(list, "v1")->isDefault, "v1 does not");

    writeFile(resolv, "nameserver 10.9.0.53\nnameserver 2001:db8::53\n");
    settle();
    check(dispatcher->network == 4,
          "DNS server added: one event, now " + std::to_string(dispatcher->network));
    writeFile(resolv, "nameserver 2001:db8::53\nnameserver 10.9.0.53\n");
    settle();
    check(dispatcher->network == 4, "DNS servers reordered: no event");

    shell("ip -6 addr add 2001:db8::2/64 dev v0 nodad");
    settle();
    check(dispatcher->network == 5,
          "IPv6 address added: one event, now " + std::to_string(dispatcher->network));
    list = system->getNetworkInterfaces();
    v0 = find(list, "v0");
    bool listed = false;
    for (const std::string& entry : v0 ? v0->ipv6Addresses : std::vector<std::string>())
        listed |= entry == "2001:db8::2/64";
    check(listed, "IPv6 address listed with its prefix");
    check(system->getIpConnectivityMode() == 2, "both families: mode 2");

    shell("ip link add v2 type veth peer name v3");
    settle();
    check(dispatcher->network == 6,
          "interfaces added: one event, now " + std::to_string(dispatcher->network));

    system->shutdown();
    const int before = dispatcher->network;
    shell("ip addr add 10.9.1.2/24 dev v0");
    settle();
    check(dispatcher->network == before, "no event after shutdown");
    shell(std::string("rm -rf ") + folder);
    return failures == 0 ? 0 : 1;
}
