// The guide's web server host against the hostile-client kit's shapes
// together (from one source, every shape from every source, fresh sources
// every 25 ms), the strangers' floods asking sorted pages that cost the
// host's processor: beside them the TV's own client on loopback, a paired
// phone and a stranger of the LAN each read real pages (the channel list,
// pages of programmes) and are served on time in every row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EpgHostOnTheLan.h"
#include "HostileClients.h"
#include "NetNamespace.h"
#include "PeerProcess.h"

namespace {
namespace mixed {

using quorvex::test::HostileClients;
using quorvex::test::NetNamespace;

const char kTv[] = "10.84.0.1";
const char kPhone[] = "10.84.0.2";
const char kStranger[] = "10.84.0.3";
constexpr int kChannels = 80;
constexpr int kProgrammes = kChannels * 7 * 24;

std::string get(const std::string& target, const std::string& host) {
    return "GET /ws/epg2/" + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// A client's real pages: the channel list and two pages of programmes.
std::vector<quorvex::test::WorkExchange> pages(const std::string& host) {
    const std::string channels = "\"items_total\":" + std::to_string(kChannels) + "}";
    const std::string programmes = "\"items_total\":" + std::to_string(kProgrammes) + "}";
    return {
        {get("channels", host), channels, "", "", false},
        {get("programs?items_max=20&items_start_index=40", host), programmes, "", "", false},
        {get("programs?select=id|start|end&items_max=50", host), programmes, "", "", false},
    };
}

TEST(EpgHostMixedLan, TheShapesTogetherLeaveTheTvsOwnClientThePairedPhoneAndAStrangerServed) {
    ZV_SKIP_WITHOUT_NAMESPACES();
    const bool full = HostileClients::fullScale();
    std::vector<std::string> strangers;
    for (int i = 1; i <= (full ? 200 : 50); ++i)
        strangers.push_back("10.84." + std::to_string(1 + (i - 1) / 250) + "." +
                            std::to_string(1 + (i - 1) % 250));
    epgtest::EpgHostOnTheLan guide;
    epgtest::EpgHostOnTheLan::Link link{"zvkm0", "zvkm1", kTv, kPhone, {kStranger}};
    link.moreLanAddresses.insert(link.moreLanAddresses.end(), strangers.begin(), strangers.end());
    ASSERT_EQ(guide.start(kChannels, link, {"--paired", kPhone}), "");
    NetNamespace &tv = guide.tv, &lan = guide.lan;
    quorvex::test::PeerProcess& host = guide.host;
    quorvex::test::PortExchanges exchanges;
    exchanges.request = get("channels", "127.0.0.1");
    exchanges.expect = "\"items_total\":" + std::to_string(kChannels) + "}";
    // The whole programme list (some 4 MiB), as much of it as a stranger
    // is given.
    exchanges.largest = get("programs?items_max=100000", kTv);
    exchanges.largestExpect = "\"items_total\":" + std::to_string(kProgrammes) + "}";
    // A page of one programme sorted by name: small, and the whole table
    // sorted for it.
    exchanges.message = get("programs?sort=program_name&items_max=1&items_start_index=5000", kTv);
    exchanges.messageExpect = exchanges.largestExpect;
    struct Client {
        const char* who;
        std::function<std::unique_ptr<HostileClients>(const quorvex::test::PortExchanges&)> kit;
        std::string host;
    };
    const std::vector<Client> clients = {
        {"the TV's own client",
         [&](const quorvex::test::PortExchanges& e) {
             return std::make_unique<HostileClients>(lan, strangers, tv, kTv, host.port(), e, host.pid());
         },
         "127.0.0.1"},
        {"the paired phone",
         [&](const quorvex::test::PortExchanges& e) {
             return std::make_unique<HostileClients>(lan, strangers, kPhone, kTv, host.port(), e, host.pid());
         },
         kTv},
        {"a stranger",
         [&](const quorvex::test::PortExchanges& e) {
             return std::make_unique<HostileClients>(lan, strangers, kStranger, kTv, host.port(), e,
                                                     host.pid());
         },
         kTv},
    };
    bool built = false;
    for (const Client& client : clients) {
        SCOPED_TRACE(client.who);
        quorvex::test::PortExchanges described = exchanges;
        described.work = pages(client.host);
        std::unique_ptr<HostileClients> kit = client.kit(described);
        ASSERT_TRUE(kit->ready());
        if (!built) {
            // The first answer builds the guide's database, which the host
            // keeps for as long as it runs: each row counts what a shape
            // leaves above the host as its clients find it, not the build.
            quorvex::test::AttackRow first;
            ASSERT_TRUE(kit->measure(1, 0, first));
            ASSERT_EQ(first.answered, 1);
            built = true;
        }
        kit->watchHeap([&host] {
            const std::string answer = host.command("heap");
            return answer.rfind("heap ", 0) == 0 ? std::atoll(answer.c_str() + 5) : -1LL;
        });
        for (const quorvex::test::AttackLoad& load : kit->mixedLoads(full)) {
            const quorvex::test::AttackRow row = kit->run(load, full ? 60 : 21, full ? 200 : 150);
            EXPECT_EQ("", HostileClients::shortfalls(row, full)) << quorvex::test::attackLoadName(load);
        }
        std::printf("%s", kit->table(std::string("The guide's host, the shapes together, ") + client.who +
                                     " reading real pages beside them:")
                              .c_str());
    }
    host.stop();
}

}  // namespace mixed
}  // namespace
