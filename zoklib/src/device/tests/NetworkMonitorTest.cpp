#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NetNamespace.h"
#include "NetworkMonitor.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace device {
namespace {

using Monitor = FileSystem::NetworkMonitor;
using Record = ISystem::NetworkInterface;

TEST(NetworkMonitorTest, Ipv6AddressesOfOneInterface) {
    const std::string file =
        "fe80000000000000021122fffe334455 02 40 20 80     eth0\n"
        "00000000000000000000000000000001 01 80 10 80       lo\n"
        "20010db8000000000000000000000002 02 40 00 00     eth0\n"
        "20010db8zz0000000000000000000002 02 40 00 00     eth0\n"
        "20010db8000000000000000000000003 03 30 00 00    eth01\n";
    EXPECT_EQ(std::vector<std::string>({"fe80::211:22ff:fe33:4455/64", "2001:db8::2/64", ""}),
              Monitor::ipv6Addresses(file, "eth0"));
    EXPECT_EQ(std::vector<std::string>({"::1/128"}), Monitor::ipv6Addresses(file, "lo"));
    EXPECT_EQ(std::vector<std::string>({"2001:db8::3/48"}), Monitor::ipv6Addresses(file, "eth01"));
    EXPECT_TRUE(Monitor::ipv6Addresses("", "eth0").empty());
}

TEST(NetworkMonitorTest, DefaultRouteIsDestinationZero) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        std::string line;
        bool isDefault;
    };
    const Case cases[] = {
        {"eth0\t00000000\t0100090A\t0003\t0\t0\t0\t00000000\t0\t0\t0", true},
        // A default route straight onto the link has no gateway flag.
        {"eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0", true},
        // A gateway route to a network is not the default one.
        {"eth0\t0000090A\t0100090A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0", false},
        // Not up.
        {"eth0\t00000000\t0100090A\t0002\t0\t0\t0\t00000000\t0\t0\t0", false},
        {"eth01\t00000000\t0100090A\t0003\t0\t0\t0\t00000000\t0\t0\t0", false},
        {"eth0\t00000000", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.isDefault, Monitor::carriesDefaultRoute(header + c.line + "\n", "eth0")) << c.line;
}

TEST(NetworkMonitorTest, ConnectivityModeIgnoresLoopbackAndLinkLocal) {
    auto record = [](const std::string& v4, std::vector<std::string> v6) {
        Record r;
        r.ipAddress = v4;
        r.ipv6Addresses = std::move(v6);
        return r;
    };
    const Record lo = record("127.0.0.1", {"::1/128"});
    struct Case {
        std::vector<Record> list;
        int32_t mode;
    };
    const Case cases[] = {
        {{lo, record("10.0.0.2", {"fe80::1/64"})}, 0},
        {{lo, record("", {"2001:db8::2/64", "FE80::1/64"})}, 1},
        {{lo, record("10.0.0.2", {"2001:db8::2/64"})}, 2},
        {{lo, record("169.254.1.2", {"fe80::2/64"})}, 2},
        {{lo, record("", {""})}, 2},
        {{}, 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].mode, Monitor::connectivityMode(cases[i].list)) << i;
}

TEST(NetworkMonitorTest, ChangeDecisionComparesWholeLists) {
    Record eth;
    eth.ifname = "eth0";
    eth.ipAddress = "10.0.0.2";
    Record wifi;
    wifi.ifname = "wlan0";
    auto with = [&](void (*edit)(Record&)) {
        Record r = eth;
        edit(r);
        return std::vector<Record>{r};
    };
    const std::vector<Record> one{eth};
    const std::vector<std::string> dns{"10.0.0.53", "10.0.0.54"};
    struct Case {
        const char* what;
        std::vector<Record> now;
        std::vector<std::string> dnsNow;
        bool changed;
    };
    const Case cases[] = {
        {"same", one, dns, false},
        {"DNS reordered", one, {"10.0.0.54", "10.0.0.53"}, false},
        {"DNS server replaced", one, {"10.0.0.53", "10.0.0.55"}, true},
        {"DNS server gone", one, {"10.0.0.53"}, true},
        {"interface added", {eth, wifi}, dns, true},
        {"interfaces gone", {}, dns, true},
        {"address", with([](Record& r) { r.ipAddress = "10.0.0.3"; }), dns, true},
        {"IPv6", with([](Record& r) { r.ipv6Addresses = {"2001:db8::1/64"}; }), dns, true},
        {"carrier", with([](Record& r) { r.linkConnected = 1; }), dns, true},
        {"default route", with([](Record& r) { r.isDefault = true; }), dns, true},
        {"MAC", with([](Record& r) { r.macAddress = "02:00:00:00:00:01"; }), dns, true},
        {"SSID", with([](Record& r) { r.ssid = "home"; }), dns, true},
        {"channel", with([](Record& r) { r.wirelessChannel = 6; }), dns, true},
        {"free text is not compared", with([](Record& r) { r.additionalInfo = "x"; }), dns, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.changed, Monitor::changed(one, c.now, dns, c.dnsNow)) << c.what;
}

TEST(NetworkMonitorTest, WirelessChannelFromTheRangeTable) {
    Monitor::WirelessAnswers base;
    base.rangeOk = true;
    base.frequencyOk = true;
    base.channels = {{1, 2.412e9}, {6, 2.437e9}, {36, 5.18e9}};
    struct Case {
        const char* what;
        bool rangeOk, frequencyOk;
        double frequency;
        int32_t channel;
    };
    const Case cases[] = {
        {"listed", true, true, 2.437e9, 6},
        {"5 GHz", true, true, 5.18e9, 36},
        {"not in the table", true, true, 2.484e9, -2},
        {"already a channel number", true, true, 11, -1},
        {"no range", false, true, 2.437e9, -1},
        {"no frequency", true, false, 2.437e9, -1},
    };
    for (const Case& c : cases) {
        Monitor::WirelessAnswers answers = base;
        answers.rangeOk = c.rangeOk;
        answers.frequencyOk = c.frequencyOk;
        answers.frequency = c.frequency;
        EXPECT_EQ(c.channel, Monitor::wirelessChannel(answers)) << c.what;
    }
}

TEST(NetworkMonitorTest, ResolverFileAndInterfaceFolder) {
    quorvex::test::TempDir dir;
    const std::string resolv = dir.write("resolv.conf",
                                         "# comment\nsearch example\nnameserver 10.0.0.53\n"
                                         "nameserver   2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff\noptions x\n");
    EXPECT_EQ(std::vector<std::string>({"10.0.0.53", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff"}),
              Monitor::dnsServers(resolv));
    EXPECT_TRUE(Monitor::dnsServers(dir.path() + "/missing").empty());

    // Interfaces that only exist as folders: no address, carrier as the file says.
    FileSystem::Paths paths;
    paths.sysClassNet = dir.path() + "/net";
    paths.procIfInet6 = dir.write("if_inet6", "20010db8000000000000000000000002 02 40 00 00  zvnone0\n");
    paths.procRoute = dir.write("route",
                                "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                "zvnone1\t00000000\t0100090A\t0003\t0\t0\t0\t00000000\n");
    for (const char* folder : {"/net", "/net/zvnone0", "/net/zvnone1"})
        ::mkdir((dir.path() + folder).c_str(), 0700);
    dir.write("net/zvnone0/carrier", "1\n");
    dir.write("net/zvnone1/carrier", "0\n");
    std::vector<Record> list = Monitor::interfaces(paths);
    ASSERT_EQ(2u, list.size());
    if (list[0].ifname != "zvnone0") std::swap(list[0], list[1]);
    EXPECT_EQ(1, list[0].linkConnected);
    EXPECT_EQ(std::vector<std::string>({"2001:db8::2/64"}), list[0].ipv6Addresses);
    EXPECT_FALSE(list[0].isDefault);
    EXPECT_EQ(2, list[1].linkConnected);
    EXPECT_TRUE(list[1].isDefault);
    for (const Record& r : list) {
        EXPECT_EQ("", r.ipAddress);
        EXPECT_EQ("", r.macAddress);
        EXPECT_EQ(5, r.physicalLayerType);
        EXPECT_EQ(-1, r.wirelessChannel);
    }
    paths.sysClassNet = dir.path() + "/missing";
    EXPECT_TRUE(Monitor::interfaces(paths).empty());
}

TEST(NetworkMonitorTest, ChangesInANamespaceRaiseOneEventEach) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    const quorvex::test::CommandResult result = quorvex::test::runCommand(
        {"unshare", "-n", "-m", "--", quorvex::test::programPath("zvdevice_netns_scenario")});
    std::printf("%s", result.output.c_str());
    EXPECT_EQ(0, result.exitCode) << result.output;
}

}  // namespace
}  // namespace device
}  // namespace quorvex
