// The guide's web server host against the hostile-client kit: the TV in a
// network namespace of its own, strangers with fifty addresses in another,
// joined by a veth link. Each attacker shape runs beside the TV's own guide
// client (its channel list, asked on loopback), which is answered at once
// throughout, and the host's descriptors and memory come back once the
// shape lets go.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EpgHostOnTheLan.h"
#include "HostileClients.h"
#include "NetNamespace.h"
#include "PeerProcess.h"

namespace {

using quorvex::test::HostileClients;
using quorvex::test::NetNamespace;

const char kTv[] = "10.83.0.1";
const char kLan[] = "10.83.0.2";
constexpr int kChannels = 80;
// A programme an hour for a week on every channel.
constexpr int kProgrammesPerChannel = 7 * 24;

std::string get(const std::string& target, const std::string& host) {
    return "GET /ws/epg2/" + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

TEST(EpgHostHostileClientsLan, EveryAttackerShapeLeavesTheTvsOwnGuideClientServed) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    std::vector<std::string> strangers;
    for (int i = 1; i <= 50; ++i) strangers.push_back("10.83.1." + std::to_string(i));
    epgtest::EpgHostOnTheLan guide;
    ASSERT_EQ(guide.start(kChannels, {"zvkg0", "zvkg1", kTv, kLan, strangers}), "");
    NetNamespace &tv = guide.tv, &lan = guide.lan;
    quorvex::test::PeerProcess& host = guide.host;
    quorvex::test::PortExchanges exchanges;
    exchanges.request = get("channels", "127.0.0.1");
    exchanges.expect = "\"items_total\":" + std::to_string(kChannels) + "}";
    // The whole programme list (some 4 MiB), as much of it as a stranger
    // is given.
    exchanges.largest = get("programs?items_max=100000", kTv);
    exchanges.largestExpect = "\"items_total\":" + std::to_string(kChannels * kProgrammesPerChannel) + "}";
    exchanges.message = get("channels", kTv);
    exchanges.messageExpect = exchanges.expect;
    HostileClients kit(lan, strangers, tv, kTv, host.port(), exchanges, host.pid());
    ASSERT_TRUE(kit.ready());
    // The first answer builds the guide's database, which the host keeps
    // for as long as it runs (some 4 MiB of heap): each row counts what a
    // shape leaves above the host as its clients find it, not the build.
    quorvex::test::AttackRow first;
    ASSERT_TRUE(kit.measure(1, 0, first));
    ASSERT_EQ(first.answered, 1);
    kit.watchHeap([&host] {
        const std::string answer = host.command("heap");
        return answer.rfind("heap ", 0) == 0 ? std::atoll(answer.c_str() + 5) : -1LL;
    });
    const bool full = HostileClients::fullScale();
    for (const quorvex::test::AttackLoad& load : kit.loads(full)) {
        const quorvex::test::AttackRow row = kit.run(load, full ? 100 : 20, full ? 200 : 150);
        EXPECT_EQ("", HostileClients::shortfalls(row, full)) << quorvex::test::attackShapeName(load.shape);
    }
    std::printf("%s", kit.table(std::string("The guide's host ") + (full ? "at full scale" : "at CI scale") +
                                ", the TV's own channel list beside each shape from the LAN:")
                          .c_str());
    host.stop();
}

}  // namespace
