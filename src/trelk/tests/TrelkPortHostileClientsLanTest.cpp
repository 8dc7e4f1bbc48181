// The REST port (its messages and WebSocket sessions) against the
// hostile-client kit: the TV in a network namespace of its own, strangers
// with fifty addresses and a phone in another, joined by a veth link. Each
// attacker shape runs beside the phone's pings; the strangers' active
// sessions neither lock a paired phone out nor keep a new one out for
// longer than their grace time; a flood of messages is bounded per client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "HostileClients.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "QuietListener.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "TrelkInternal.h"
#include "TrelkRestServer.h"
#include "UpgradeRequest.h"
#include "WaitFor.h"
#include "WebSocketConnections.h"

namespace quorvex {
namespace trelk {
namespace {

const char kKitTv[] = "10.81.0.1";
const char kKitPhone[] = "10.81.0.2";

// A masked WebSocket ping without payload.
const std::string kKitPingFrame("\x89\x80\x00\x00\x00\x00", 6);

// Counts the messages the script is handed, and those of the phone's
// session.
class MessageCounter : public QuietListener {
public:
    void incomingMessage(const std::string&, const base::Variant&, const std::string&) override {
        ++messages;
    }
    void webSocketMessage(const base::Variant& headers, const std::string&) override {
        ++messages;
        if (headers["client"].string() == kKitPhone) ++phoneMessages;
    }
    std::atomic<int> messages{0};
    std::atomic<int> phoneMessages{0};
};

class TrelkPortHostileClientsLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(tv.create(&why)) << why;
        ASSERT_TRUE(lan.create(&why)) << why;
        ASSERT_TRUE(tv.link("v0", std::string(kKitTv) + "/16", lan, "v1", std::string(kKitPhone) + "/16"));
        for (int i = 1; i <= 50; ++i) {
            strangers.push_back("10.81.1." + std::to_string(i));
            ASSERT_TRUE(lan.ip({"addr", "add", strangers.back() + "/16", "dev", "v1"}));
        }
        // The server's threads and sockets are made in the TV's namespace.
        inside = std::make_unique<test::NetNamespace::Enter>(tv);
        ASSERT_TRUE(inside->ok());
        m_savedConfigFile = base::Configuration::configFile;
        TrelkInternal::getInstance()->addListener(&counter);
    }
    void TearDown() override {
        phone.reset();
        kit.reset();
        if (server) server->stop();
        server.reset();
        if (TrelkInternal* core = TrelkInternal::existing()) core->removeListener(&counter);
        if (inside) base::Configuration::configFile = m_savedConfigFile;
        inside.reset();
    }

    // Starts the port (with the grace time for unpaired sessions and how
    // long a pairing is remembered, when given) and the kit against it.
    // listening: the port's addresses (the TV's LAN address, or with "0"
    // every address, loopback's too).
    void startPort(const std::string& graceSeconds = "", const std::string& memorySeconds = "",
                   const std::string& listening = std::string(kKitTv) + ":0") {
        std::string config = "<config_root><trelk_rest_port>" + listening + "</trelk_rest_port>";
        if (!graceSeconds.empty())
            config += "<trelk_pairing_grace_seconds>" + graceSeconds + "</trelk_pairing_grace_seconds>";
        if (!memorySeconds.empty())
            config += "<trelk_pairing_memory_seconds>" + memorySeconds + "</trelk_pairing_memory_seconds>";
        base::Configuration::configFile = dir.write("config.xml", config + "</config_root>");
        server = std::make_unique<TrelkRestServer>();
        ASSERT_TRUE(server->start(9080));
        port = server->port();
        const std::string host = std::string("Host: ") + kKitTv + ":" + std::to_string(port) + "\r\n";
        const std::string message =
            "POST /message HTTP/1.1\r\n" + host + "Content-Length: 3000\r\n\r\n" + std::string(3000, 'm');
        exchanges = portExchanges(host);
        kit = std::make_unique<test::HostileClients>(lan, strangers, kKitPhone, kKitTv, port, exchanges);
        ASSERT_TRUE(kit->ready());
        url = std::string("ws://") + kKitTv + ":" + std::to_string(port) + "/";
    }
    // The port's exchanges, for a client naming host ("Host: ...\r\n").
    static test::PortExchanges portExchanges(const std::string& host) {
        const std::string message =
            "POST /message HTTP/1.1\r\n" + host + "Content-Length: 3000\r\n\r\n" + std::string(3000, 'm');
        test::PortExchanges exchanges;
        exchanges.request = "GET /ping HTTP/1.1\r\n" + host + "\r\n";
        exchanges.expect = "pong";
        // Every answer of the port is small; the largest is a message's.
        exchanges.largest = message;
        exchanges.largestExpect = "status=ok";
        exchanges.session = upgradeRequest(host);
        exchanges.sessionExpect = "HTTP/1.1 101";
        exchanges.keepalive = kKitPingFrame;
        exchanges.keepaliveMs = 3000;
        return exchanges;
    }
    // A well-behaved client's real work: a ping, a posted message, and with
    // session a session of its own, pinged and answered.
    static std::vector<test::WorkExchange> work(const std::string& host, bool session) {
        std::vector<test::WorkExchange> work = {
            {"GET /ping HTTP/1.1\r\n" + host + "\r\n", "pong", "", "", false},
            {"POST /message HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "status=ok", "", "",
             false},
        };
        // A pong of no payload answers the ping.
        if (session)
            work.push_back({upgradeRequest(host), "HTTP/1.1 101", kKitPingFrame, std::string("\x8a\x00", 2)});
        return work;
    }
    std::unique_ptr<test::PeerProcess> openPhone() {
        auto peer = std::make_unique<test::PeerProcess>();
        EXPECT_TRUE(peer->launch({"ip", "netns", "exec", lan.name(), ZV_PYTHON3,
                                  test::sourcePath("tests/peers/websocket_client.py")}));
        return peer;
    }
    // The phone opens its session, and the script sends it a session
    // message once it knows of the session (the 101 may reach the phone
    // first): it is paired.
    void openPairedPhone() {
        phone = openPhone();
        ASSERT_EQ("open trelk", phone->command("open " + url));
        ASSERT_TRUE(test::waitFor([] { return WebSocketConnections::find(kKitPhone) != nullptr; }, 10000));
        ASSERT_EQ(TrelkError_OK,
                  TrelkInternal::getInstance()->queueWebSocketMessage(kKitPhone, 1, "sealed", true));
        ASSERT_EQ("recv 7365616c6564", phone->command("recv"));
    }
    // The phone ends its session and a stranger takes the place it left.
    // The strangers' grants are counted before the close: a stranger trying
    // again may take the freed place before the close's answer reaches us.
    void closePhoneForAStranger() {
        const int granted = statsField("granted");
        ASSERT_EQ("closed 1000", phone->command("close 1000"));
        ASSERT_TRUE(test::waitFor([&] { return statsField("granted") > granted; }, 30000)) << kit->stats();
    }
    int statsField(const std::string& field) { return test::HostileClients::count(kit->stats(), field); }
    // Eight strangers, one active session from each address, all granted.
    void fillTheTableWithActiveStrangers() {
        ASSERT_TRUE(kit->start({test::AttackShape::ActiveSessions, 8, 1}));
        ASSERT_TRUE(
            test::waitFor([&] { return statsField("granted") >= TrelkRestServer::kMaxSessions; }, 30000))
            << kit->stats();
    }

    test::NetNamespace tv;
    test::NetNamespace lan;
    std::vector<std::string> strangers;
    std::unique_ptr<test::NetNamespace::Enter> inside;
    test::TempDir dir;
    MessageCounter counter;
    std::unique_ptr<TrelkRestServer> server;
    int port = 0;
    std::string url;
    test::PortExchanges exchanges;
    std::unique_ptr<test::HostileClients> kit;
    std::unique_ptr<test::PeerProcess> phone;

private:
    std::string m_savedConfigFile;
};

// Every attacker shape, one after the other: the phone's pings are all
// answered, and the TV's descriptors and memory come back once each shape
// lets go.
TEST_F(TrelkPortHostileClientsLanTest, EveryAttackerShapeLeavesThePhoneItsPing) {
    startPort();
    const bool full = test::HostileClients::fullScale();
    for (const test::AttackLoad& load : kit->loads(full)) {
        // Each shape runs for as long as its head and write time-outs
        // (3 and 10 s) at full scale, and for a head time-out in CI.
        const test::AttackRow row = kit->run(load, full ? 100 : 20, full ? 200 : 150);
        const char* shape = test::attackShapeName(load.shape);
        EXPECT_EQ("", test::HostileClients::shortfalls(row, full)) << shape;
        RecordProperty(std::string(shape) + "_ping_us_longest", static_cast<int>(row.longestUs));
    }
    std::printf(
        "%s", kit->table(std::string("The REST port (messages and sessions) ") +
                         (full ? "at full scale" : "at CI scale") + ", the phone's /ping beside each shape:")
                  .c_str());
}

// Fifty addresses connect twelve times each at once: every connect is
// answered by the kernel within the second a dropped SYN would cost (the
// connections wait in the listen backlog for the loop to take them), and
// the phone's ping beside them is answered.
TEST_F(TrelkPortHostileClientsLanTest, ABurstOfConnectsWaitsInTheBacklog) {
    startPort();
    ASSERT_TRUE(kit->start({test::AttackShape::SlowHeads, 50, 12}));
    test::AttackRow pings;
    ASSERT_TRUE(kit->measure(5, 0, pings));
    const std::string burst = kit->stop();
    std::printf("600 connects at once from 50 addresses: %s; phone's pings %d of 5, longest %.2f ms\n",
                burst.c_str(), pings.answered, pings.longestUs / 1000.0);
    const int slowest = test::HostileClients::count(burst, "connect_ms");
    ASSERT_GE(slowest, 0) << burst;
    EXPECT_LT(slowest, 1000) << "a connect waited for its SYN to be resent";
    EXPECT_EQ(5, pings.answered);
}

// A paired phone whose session ended (the app went to the background)
// comes back to a table full of strangers' sessions that stay active, from
// eight addresses, or from fifty of which those refused try again at once:
// it takes the place of one of theirs every time. The strangers' grace time
// is long here, so that only the pairing lets it in.
class TrelkPortPairedReturnLanTest : public TrelkPortHostileClientsLanTest,
                                     public ::testing::WithParamInterface<int> {};

TEST_P(TrelkPortPairedReturnLanTest, APairedPhoneReturnsBesideActiveStrangers) {
    const int addresses = GetParam();
    startPort("600");
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    ASSERT_TRUE(kit->start({test::AttackShape::ActiveSessions, addresses, 1}));
    ASSERT_TRUE(test::waitFor([&] { return statsField("granted") >= 7; }, 30000)) << kit->stats();
    int back = 0;
    bool open = true;
    for (int i = 0; i < 10; ++i) {
        if (open) {
            ASSERT_NO_FATAL_FAILURE(closePhoneForAStranger());
        }
        const std::string opened = phone->command("open " + url);
        open = opened == "open trelk";
        back += open;
        EXPECT_TRUE(open) << "try " << i << ": " << opened;
    }
    std::printf("the paired phone came back beside active strangers from %d addresses: %d of 10 (%s)\n",
                addresses, back, kit->stats().c_str());
    EXPECT_EQ(10, back);
    if (open) {
        EXPECT_EQ("pongs", phone->command("pings 3").substr(0, 5));
    }
}

INSTANTIATE_TEST_SUITE_P(StrangersAddresses, TrelkPortPairedReturnLanTest, ::testing::Values(8, 50));

// A paired phone is remembered for a while after its paired session ended
// (here for a second), not for good: beside strangers' sessions that stay
// active from eight addresses it comes back while it is remembered, and
// once it is forgotten it is refused as a new phone would be while the
// strangers' grace time runs.
TEST_F(TrelkPortHostileClientsLanTest, APairedPhoneIsRememberedForAWhileAfterItsSessionEnded) {
    startPort("600", "1");
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    ASSERT_TRUE(kit->start({test::AttackShape::ActiveSessions, 8, 1}));
    ASSERT_TRUE(test::waitFor([&] { return statsField("granted") >= 7; }, 30000)) << kit->stats();
    const auto left = std::chrono::steady_clock::now();
    int back = 0;
    std::string opened = "open trelk";
    while (opened == "open trelk" && test::msSince(left) < 20000) {
        ASSERT_NO_FATAL_FAILURE(closePhoneForAStranger());
        opened = phone->command("open " + url);
        back += opened == "open trelk";
    }
    const int64_t forgottenMs = test::msSince(left);
    std::printf("the paired phone came back %d times beside active strangers; %lld ms after it left: %s\n",
                back, static_cast<long long>(forgottenMs), opened.c_str());
    EXPECT_EQ("refused 503", opened);
    EXPECT_GE(forgottenMs, 1000);
}

// A new phone beside strangers' sessions that stay active from eight
// addresses is refused while their grace time runs, and gets its session
// once it is over.
TEST_F(TrelkPortHostileClientsLanTest, ANewPhoneGetsAPlaceOnceTheStrangersGraceTimeIsOver) {
    startPort("5");
    const auto begun = std::chrono::steady_clock::now();
    fillTheTableWithActiveStrangers();
    phone = openPhone();
    const std::string early = phone->command("open " + url);
    if (test::msSince(begun) < 4000) {
        EXPECT_EQ("refused 503", early) << "their grace time runs";
    }
    std::string opened = early;
    ASSERT_TRUE(test::waitFor(
        [&] {
            if (opened != "open trelk") opened = phone->command("open " + url);
            return opened == "open trelk";
        },
        60000))
        << opened;
    const int64_t tookMs = test::msSince(begun);
    std::printf(
        "the new phone got its session %lld ms after active strangers from 8 addresses filled the table\n",
        static_cast<long long>(tookMs));
    EXPECT_GE(tookMs, 4000);
    EXPECT_EQ("pongs", phone->command("pings 3").substr(0, 5));
}

// 18 addresses with 6 connections each post complete 3 KB messages one
// after the other: the phone's pings are answered, the strangers are
// refused over their rate (and the refusals logged as counts), and the
// script is handed no more messages than the port's rate.
TEST_F(TrelkPortHostileClientsLanTest, AFloodOfMessagesLeavesThePhonesPingAnswered) {
    test::ScopedRecordingSink logs;
    startPort();
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(kit->start({test::AttackShape::Floods, 18, 6}));
    test::AttackRow pings;
    ASSERT_TRUE(kit->measure(40, 100, pings));
    const std::string flood = kit->stop();
    const double seconds = test::msSince(begun) / 1000.0;
    std::printf(
        "phone's pings beside a flood of 3 KB messages from 18x6: %d of 40 answered (%d refused), median "
        "%.2f ms, longest %.2f ms; the script was handed %d messages in %.1f s; flood %s\n",
        pings.answered, pings.refused, pings.medianUs / 1000.0, pings.longestUs / 1000.0,
        counter.messages.load(), seconds, flood.c_str());
    EXPECT_EQ(40, pings.answered);
    EXPECT_LT(pings.longestUs, test::HostileClients::kBoundUs);
    const int refused = test::HostileClients::count(flood, "refused");
    EXPECT_GT(refused, 0) << flood;
    // The whole rate (100 a second), its burst and the debt light clients
    // may run it into.
    EXPECT_LE(counter.messages.load(), 100 * seconds + 400 + 100);
    bool counted = false;
    for (const std::string& text : logs->texts(TRACE_TRELK))
        counted =
            counted || text.rfind("Messages refused over their rate (of one client or of all): ", 0) == 0;
    EXPECT_TRUE(counted);
}

// The same flood from more addresses than the port's whole rate has room
// for at their own rates: the paired phone's messages, a few a second,
// still reach the script; the flooders take what is left of the rate.
TEST_F(TrelkPortHostileClientsLanTest, AFloodOfMessagesLeavesThePhonesMessagesHandedOn) {
    startPort();
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    ASSERT_TRUE(kit->start({test::AttackShape::Floods, 18, 6}));
    // The flooders have spent their bursts and the whole rate's.
    ASSERT_TRUE(test::waitFor([&] { return statsField("refused") >= 500; })) << kit->stats();
    const int sent = 30;
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ("ok", phone->command("text 70686f6e65")) << i;
        // The phone's own pace: five messages a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Handed on in order: once the last has come, every one that will has.
    test::waitFor([&] { return counter.phoneMessages.load() >= sent; });
    const std::string flood = kit->stop();
    std::printf("the phone's messages beside a flood of messages from 18x6: %d of %d handed on; flood %s\n",
                counter.phoneMessages.load(), sent, flood.c_str());
    EXPECT_EQ(sent, counter.phoneMessages.load());
}

// The same flood; the paired phone sends fifteen messages a second (more
// than half its rate) for a while, then its session is replaced by a new
// one (a Wi-Fi blip), not yet paired: the new session's messages, those
// that get it paired again, still reach the script.
TEST_F(TrelkPortHostileClientsLanTest, APairedPhoneThatSentMuchIsHeardOnceItsSessionIsReplaced) {
    startPort();
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    ASSERT_TRUE(kit->start({test::AttackShape::Floods, 18, 6}));
    ASSERT_TRUE(test::waitFor([&] { return statsField("refused") >= 500; })) << kit->stats();
    const std::chrono::milliseconds pace(67);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ("ok", phone->command("text 70686f6e65")) << i;
        std::this_thread::sleep_for(pace);
    }
    // Paired, all of them are handed on.
    ASSERT_TRUE(test::waitFor([&] { return counter.phoneMessages.load() >= 100; }, 10000))
        << counter.phoneMessages.load();
    const std::shared_ptr<TrelkServer> paired = WebSocketConnections::find(kKitPhone);
    std::unique_ptr<test::PeerProcess> back = openPhone();
    ASSERT_EQ("open trelk", back->command("open " + url));
    ASSERT_TRUE(test::waitFor(
        [&] {
            const std::shared_ptr<TrelkServer> now = WebSocketConnections::find(kKitPhone);
            return now && now != paired;
        },
        10000));
    const int before = counter.phoneMessages.load();
    const int sent = 10;
    for (int i = 0; i < sent; ++i) {
        ASSERT_EQ("ok", back->command("text 6261636b")) << i;
        std::this_thread::sleep_for(pace);
    }
    // Handed on in order: once the last has come, every one that will has.
    test::waitFor([&] { return counter.phoneMessages.load() - before >= sent; }, 10000);
    const std::string flood = kit->stop();
    const int heard = counter.phoneMessages.load() - before;
    std::printf("the replaced session's messages beside a flood from 18x6: %d of %d handed on; flood %s\n",
                heard, sent, flood.c_str());
    EXPECT_EQ(sent, heard);
}

// The attacker shapes together (from one source: a slow reader, a client
// that ended its side, an active session; every shape from every source;
// sessions tried from the next source every 25 ms) beside each of the port's
// well-behaved clients doing real work: the TV's own client on loopback
// (pings, messages and a session of its own), the paired phone (pings and
// messages, its paired session held open and answering) and a stranger of
// the LAN (pings and messages). Each is served on time in every row (a
// stranger's messages but for the known limit its client counts).
TEST_F(TrelkPortHostileClientsLanTest, MixedShapesLeaveEveryWellBehavedClientServed) {
    test::ScopedRecordingSink logs;
    startPort("", "", "0");
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    const char stranger[] = "10.81.0.3";
    ASSERT_TRUE(lan.ip({"addr", "add", std::string(stranger) + "/16", "dev", "v1"}));
    const std::string lanHost = std::string("Host: ") + kKitTv + ":" + std::to_string(port) + "\r\n";
    const std::string ownHost = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const bool full = test::HostileClients::fullScale();
    struct Client {
        const char* who;
        std::function<std::unique_ptr<test::HostileClients>(const test::PortExchanges&)> kit;
        std::string host;
        bool session;
        // A known limit, counted: beside strangers' messages over the port's
        // whole rate from many addresses, a stranger's posted message may be
        // refused 503 with theirs (each of them asks little of its own when
        // the server is slow, as under the race detector, and all of them
        // together run the whole rate's debt).
        int knownRefusals;
    };
    const std::vector<Client> clients = {
        {"the TV's own client",
         [&](const test::PortExchanges& e) {
             return std::make_unique<test::HostileClients>(lan, strangers, tv, kKitTv, port, e, ::getpid());
         },
         ownHost, true, 0},
        {"the paired phone",
         [&](const test::PortExchanges& e) {
             return std::make_unique<test::HostileClients>(lan, strangers, kKitPhone, kKitTv, port, e);
         },
         lanHost, false, 0},
        {"a stranger",
         [&](const test::PortExchanges& e) {
             return std::make_unique<test::HostileClients>(lan, strangers, stranger, kKitTv, port, e);
         },
         lanHost, false, 2},
    };
    for (const Client& client : clients) {
        SCOPED_TRACE(client.who);
        test::PortExchanges described = exchanges;
        described.work = work(client.host, client.session);
        std::unique_ptr<test::HostileClients> mixed = client.kit(described);
        ASSERT_TRUE(mixed->ready());
        for (const test::AttackLoad& load : mixed->mixedLoads(full)) {
            const test::AttackRow row = mixed->run(load, full ? 60 : 21, full ? 200 : 150);
            EXPECT_LE(row.refused, client.knownRefusals) << test::attackLoadName(load);
            test::AttackRow judged = row;
            judged.answered += row.refused;
            EXPECT_EQ("", test::HostileClients::shortfalls(judged, full))
                << test::attackLoadName(load) << logs->lines();
        }
        std::printf("%s", mixed
                              ->table(std::string("The REST port, the shapes together, ") + client.who +
                                      " doing real work beside them:")
                              .c_str());
    }
    EXPECT_EQ("pongs", phone->command("pings 3").substr(0, 5)) << "the paired phone's session";
}

// A stranger tries a session from a fresh address every 25 ms, each address
// once, keeping those it is granted active: it holds every place, and as
// each one's grace time ends (5 s here) its next fresh address is there
// within 25 ms. A new phone that tries every 2 s waits its turn and gets a
// place that frees once the fresh addresses that came before it and did not
// try again are forgotten (5 s), not a fresh address that came after it.
TEST_F(TrelkPortHostileClientsLanTest, ANewPhoneGetsAPlaceBeforeAStrangersFreshAddresses) {
    startPort("5");
    std::vector<std::string> fresh;
    for (int i = 1; i <= 250; ++i) {
        fresh.push_back("10.81.2." + std::to_string(i));
        ASSERT_TRUE(lan.ip({"addr", "add", fresh.back() + "/16", "dev", "v1"}));
    }
    test::HostileClients cold(lan, fresh, kKitPhone, kKitTv, port, exchanges);
    ASSERT_TRUE(cold.ready());
    ASSERT_TRUE(cold.start({test::AttackShape::Rotating, static_cast<int>(fresh.size()), 25}));
    ASSERT_TRUE(test::waitFor([&] { return test::HostileClients::count(cold.stats(), "granted") >= 8; }))
        << cold.stats();
    const auto begun = std::chrono::steady_clock::now();
    phone = openPhone();
    int tries = 0;
    std::string opened;
    while (opened != "open trelk" && test::msSince(begun) < test::kHangMs) {
        if (tries++) std::this_thread::sleep_for(std::chrono::seconds(2));
        opened = phone->command("open " + url);
    }
    const int64_t tookMs = test::msSince(begun);
    const std::string flood = cold.stop();
    std::printf(
        "the new phone got its session after %d tries, %lld ms after its first; the fresh addresses: "
        "%s\n",
        tries, static_cast<long long>(tookMs), flood.c_str());
    ASSERT_EQ("open trelk", opened);
    // The grace time, the time those ahead of it take to be forgotten, and
    // its tries' pace.
    EXPECT_LT(tookMs, 5000 + 5000 + 4000);
    EXPECT_EQ("pongs", phone->command("pings 3").substr(0, 5));
}

// A paired phone that misbehaves: the kit's shapes at once from the paired
// phone's own address (unread answers, slow reads, floods of messages,
// sessions that replace its own, all ranked as a paired device's). The TV's
// own client on loopback beside it (pings, messages, a session of its own)
// is served on time in each row: pairing never lets a phone push out the
// machine's own.
TEST_F(TrelkPortHostileClientsLanTest, APairedPhoneThatMisbehavesLeavesTheTvsOwnClientServed) {
    startPort("", "", "0");
    ASSERT_NO_FATAL_FAILURE(openPairedPhone());
    test::PortExchanges described = exchanges;
    described.work = work("Host: 127.0.0.1:" + std::to_string(port) + "\r\n", true);
    test::HostileClients own(lan, {kKitPhone}, tv, kKitTv, port, described, ::getpid());
    ASSERT_TRUE(own.ready());
    // One source: the rotating row has no other address to turn to.
    std::vector<test::AttackLoad> loads = own.mixedLoads(false);
    loads.pop_back();
    for (const test::AttackLoad& load : loads) {
        const test::AttackRow row = own.run(load, 21, 150);
        EXPECT_EQ(0, row.refused) << test::attackLoadName(load);
        EXPECT_EQ("", test::HostileClients::shortfalls(row, false)) << test::attackLoadName(load);
    }
    std::printf("%s", own.table("The REST port, the shapes together from the paired phone's address, the "
                                "TV's own client doing real work beside them:")
                          .c_str());
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
