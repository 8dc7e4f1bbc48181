#include <strings.h>

#include <fstream>
#include <sstream>

#include "DnsTestPeer.h"

namespace quorvex {
namespace net {
namespace {

typedef std::vector<std::string> Texts;
const int64_t SECOND = 1000000;

struct AnswerCase {
    const char* name;
    const char* behaviour;  // null: the peer does not know the name
    int32_t status;
    Texts addresses;
    int64_t ttl;  // microseconds
};

class DnsCacheTest : public DnsFixture {};

TEST_F(DnsCacheTest, AnswersBecomeResults) {
    const AnswerCase cases[] = {
        {"two.test", R"({"a":["10.0.0.1","10.0.0.2"],"ttl":30})", 0, {"10.0.0.1", "10.0.0.2"}, 30 * SECOND},
        {"ttls.test",
         R"({"a":["10.0.0.3","10.0.0.4"],"ttls":[30,7]})",
         0,
         {"10.0.0.3", "10.0.0.4"},
         7 * SECOND},
        {"unknown.test", nullptr, -54, {}, 0},
        {"nodata.test", R"({"a":[]})", -70, {}, 0},
        // c-ares passes these on to the next server; with none left it
        // reports a refused connection.
        {"servfail.test", R"({"rcode":2})", -76, {}, 0},
        {"notimp.test", R"({"rcode":4})", -76, {}, 0},
        {"refused.test", R"({"rcode":5})", -76, {}, 0},
        {"dropped.test", R"({"drop":true})", -53, {}, 0},
        // TTLs with the top bit set count as 0 instead of never expiring.
        {"huge.test", R"({"a":["10.0.0.5"],"ttl":4294967295})", 0, {"10.0.0.5"}, 0},
        {"half.test",
         R"({"a":["10.0.0.6","10.0.0.7"],"ttls":[2147483648,5]})",
         0,
         {"10.0.0.6", "10.0.0.7"},
         0},
    };
    for (const AnswerCase& c : cases) {
        if (c.behaviour) peer.set(c.name, c.behaviour);
    }
    start();
    for (const AnswerCase& c : cases) {
        const Result result = resolve(c.name);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->status, c.status) << c.name;
        EXPECT_EQ(addresses(result), c.addresses) << c.name;
        EXPECT_EQ(result->ttl.microseconds(), c.ttl) << c.name;
        EXPECT_EQ(result->family, 1) << c.name;
        EXPECT_EQ(DnsManager::isUsable(result), c.status == 0) << c.name;
    }
}

TEST_F(DnsCacheTest, CanonicalNameAndAliases) {
    peer.set("alias.test", R"({"cname":"real.test","a":["10.7.7.7"]})");
    start();
    const Result result = resolve("alias.test");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "real.test");
    EXPECT_EQ(result->aliases, Texts{"alias.test"});
    EXPECT_EQ(addresses(result), Texts{"10.7.7.7"});
}

TEST_F(DnsCacheTest, AnAnswerWithMoreThan64AddressesYieldsTheFirst64) {
    // Too long for UDP: the peer truncates and c-ares asks again over TCP.
    peer.set("many.test", R"({"count":100,"ttl":50})");
    start();
    const Result result = resolve("many.test");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0);
    ASSERT_EQ(result->addresses.size(), 64u);
    EXPECT_EQ(result->addresses.front().toString(), "10.0.0.1");
    EXPECT_EQ(result->addresses.back().toString(), "10.0.0.64");
}

TEST_F(DnsCacheTest, MinimumTtlRaisesShortTtlsAndIsTheTtlOfAnsweredFailures) {
    peer.set("short.test", R"({"a":["10.0.0.1"],"ttl":1})");
    peer.set("long.test", R"({"a":["10.0.0.2"],"ttl":30})");
    peer.set("dropped.test", R"({"drop":true})");
    config.minimumTtl = MicroTime(5 * SECOND);
    start();
    EXPECT_EQ(resolve("short.test")->ttl.microseconds(), 5 * SECOND);
    EXPECT_EQ(resolve("long.test")->ttl.microseconds(), 30 * SECOND);
    EXPECT_EQ(resolve("unknown.test")->ttl.microseconds(), 5 * SECOND);
    // A time-out is no answer: it keeps no TTL.
    EXPECT_EQ(resolve("dropped.test")->ttl.microseconds(), 0);
}

TEST_F(DnsCacheTest, LiteralIsAnsweredWithoutTrafficAttachmentOrCounting) {
    start();
    const Result looked = lookup("10.1.2.3");
    ASSERT_TRUE(looked);
    EXPECT_EQ(addresses(looked), Texts{"10.1.2.3"});
    EXPECT_EQ(looked->ttl.microseconds(), 0);

    auto request = DnsManager::createRequest(client, DnsManager::Host("10.1.2.4", 1));
    EXPECT_FALSE(DnsManager::clientHasRequests(client));
    EXPECT_EQ(pendingWakeUps(client), 0);
    EXPECT_EQ(addresses(DnsManager::requestResult(request)), Texts{"10.1.2.4"});
    EXPECT_EQ(stats()["cah"].integer(), 0);
    EXPECT_EQ(stats()["cam"].integer(), 0);
    EXPECT_EQ(channelStats(0)["sr"].integer(), 0);
}

TEST_F(DnsCacheTest, CachedAnswerIsServedAtOnceWithOneWakeUp) {
    peer.set("a.test", R"({"a":["10.0.0.1"],"ttl":60})");
    peer.set("b.test", R"({"a":["10.0.0.2"],"ttl":60})");
    start();
    EXPECT_EQ(addresses(resolve("a.test")), Texts{"10.0.0.1"});

    auto request = DnsManager::createRequest(client, DnsManager::Host("a.test", 1));
    EXPECT_EQ(pendingWakeUps(client), 1);
    EXPECT_EQ(addresses(DnsManager::requestResult(request)), Texts{"10.0.0.1"});
    EXPECT_TRUE(DnsManager::isUsable(lookup("a.test")));
    DnsManager::cancelRequest(request);

    // The worker has passed the cache again by the time b.test resolves.
    resolve("b.test");
    EXPECT_EQ(peer.count("a.test"), 1);
    EXPECT_EQ(stats()["cah"].integer(), 2);
    EXPECT_EQ(stats()["cam"].integer(), 2);
}

TEST_F(DnsCacheTest, FailuresAreNeverServedFromTheCache) {
    start();
    EXPECT_EQ(resolve("unknown.test")->status, -54);
    peer.set("unknown.test", R"({"rcode":3,"hold":true})");
    auto request = DnsManager::createRequest(client, DnsManager::Host("unknown.test", 1));
    EXPECT_FALSE(DnsManager::requestResult(request)) << "a new attempt, not the cached failure";
    EXPECT_EQ(peer.waitCount("unknown.test", 2), 2);
    peer.release("unknown.test");
    ASSERT_TRUE(waitForWakeUp(client));
    EXPECT_EQ(DnsManager::requestResult(request)->status, -54);
    DnsManager::cancelRequest(request);
    EXPECT_EQ(stats()["cam"].integer(), 2);
}

TEST_F(DnsCacheTest, ExpiredAnswerIsServedWhileTheWorkerRefreshesIt) {
    peer.set("fresh.test", R"({"a":["10.0.0.1"],"ttl":0})");
    start();
    // The attached request keeps the expired entry from being dropped.
    auto attached = DnsManager::createRequest(client, DnsManager::Host("fresh.test", 1));
    ASSERT_TRUE(waitForWakeUp(client));
    const Result first = DnsManager::requestResult(attached);
    ASSERT_TRUE(DnsManager::isUsable(first));
    EXPECT_FALSE(DnsManager::isExpired(first));
    peer.set("fresh.test", R"({"a":["10.0.0.2"],"ttl":60,"hold":true})");
    // A TTL of 0 expires one second after the answer.
    ASSERT_TRUE(eventually([&] { return DnsManager::isExpired(first); }));

    EXPECT_EQ(lookup("fresh.test"), first) << "the stale answer, at once";
    EXPECT_EQ(peer.waitCount("fresh.test", 2), 2) << "and a refresh";
    auto request = DnsManager::createRequest(client, DnsManager::Host("fresh.test", 1));
    EXPECT_EQ(DnsManager::requestResult(request), first) << "still stale while the refresh runs";
    EXPECT_EQ(pendingWakeUps(client), 1);

    peer.release("fresh.test");
    // The refresh replaces the results of the requests still attached.
    ASSERT_TRUE(eventually([&] { return DnsManager::requestResult(request) != first; }));
    EXPECT_EQ(addresses(DnsManager::requestResult(request)), Texts{"10.0.0.2"});
    EXPECT_EQ(DnsManager::requestResult(attached), DnsManager::requestResult(request));
    EXPECT_EQ(pendingWakeUps(client), 1) << "a request is woken once";
    DnsManager::cancelRequest(request);
    DnsManager::cancelRequest(attached);
    EXPECT_EQ(addresses(lookup("fresh.test")), Texts{"10.0.0.2"});
    EXPECT_EQ(peer.count("fresh.test"), 2);
}

TEST_F(DnsCacheTest, WorkerRefreshesExpiredEntriesUsedWithinTheCacheTimeout) {
    peer.set("kept.test", R"({"a":["10.0.0.1"],"ttl":0})");
    config.cacheTimeout = MicroTime(30 * SECOND);
    start();
    resolve("kept.test");
    // Nobody uses it again, yet the worker refreshes it after expiry.
    EXPECT_EQ(peer.waitCount("kept.test", 2), 2);
}

TEST_F(DnsCacheTest, SeventeenthHostEvictsTheOldestIdleEntry) {
    for (int i = 0; i < 17; ++i)
        peer.set("h" + std::to_string(i) + ".test", R"({"a":["10.0.0.1"],"ttl":60})");
    start();
    // h0 stays attached to a request, so it cannot be evicted.
    auto held = DnsManager::createRequest(client, DnsManager::Host("h0.test", 1));
    ASSERT_TRUE(waitForWakeUp(client));
    for (int i = 1; i < 16; ++i) ASSERT_EQ(resolve("h" + std::to_string(i) + ".test")->status, 0);
    ASSERT_EQ(resolve("h16.test")->status, 0);

    // h1 was the oldest idle entry: gone. h2 and h0 are still cached.
    EXPECT_TRUE(DnsManager::isUsable(lookup("h2.test")));
    EXPECT_TRUE(DnsManager::isUsable(lookup("h0.test")));
    EXPECT_FALSE(DnsManager::isUsable(lookup("h1.test")));
    EXPECT_EQ(peer.waitCount("h1.test", 2), 2);
    EXPECT_EQ(peer.count("h0.test"), 1);
    EXPECT_EQ(peer.count("h2.test"), 1);
    DnsManager::cancelRequest(held);
}

// The first IPv4 address that the system hosts file gives the name.
std::string hostsFileAddress(const std::string& name) {
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, word;
        words >> address;
        if (!ZokIpAddr(address).isValid()) continue;
        while (words >> word) {
            if (strcasecmp(word.c_str(), name.c_str()) == 0) return address;
        }
    }
    return std::string();
}

TEST_F(DnsCacheTest, HostsFileAnswersWithoutDnsAndIsRefreshedAfterASecond) {
    const std::string expected = hostsFileAddress("localhost");
    if (expected.empty()) GTEST_SKIP() << "this machine's /etc/hosts does not name localhost";
    start();
    // The request stays attached, which keeps the expired entry in the cache.
    auto request = DnsManager::createRequest(client, DnsManager::Host("LocalHost", 1));
    EXPECT_EQ(pendingWakeUps(client), 1) << "answered at once";
    const Result first = DnsManager::requestResult(request);
    ASSERT_TRUE(DnsManager::isUsable(first));
    EXPECT_EQ(addresses(first), Texts{expected});
    EXPECT_EQ(first->ttl.microseconds(), 0);

    ASSERT_TRUE(eventually([&] { return DnsManager::isExpired(first); }));
    EXPECT_EQ(lookup("LocalHost"), first);
    // The refresh asks the server, which does not know the name; the hosts
    // file still answers the next use.
    EXPECT_EQ(peer.waitCount("localhost", 1), 1);
    ASSERT_TRUE(eventually([&] { return lookup("LocalHost") != first; }));
    EXPECT_EQ(addresses(lookup("LocalHost")), Texts{expected});
    DnsManager::cancelRequest(request);
}

TEST_F(DnsCacheTest, OtherFamiliesAreAnsweredAtOnceWithAFailure) {
    start();
    auto request = DnsManager::createRequest(client, DnsManager::Host("v6.test", 2));
    ASSERT_TRUE(waitForWakeUp(client));
    EXPECT_EQ(DnsManager::requestResult(request)->status, -89);
    DnsManager::cancelRequest(request);
    EXPECT_EQ(peer.count("v6.test"), 0);
}

TEST_F(DnsCacheTest, RequestHandlesKeepHostStartAndUserData) {
    peer.set("a.test", R"({"a":["10.0.0.1"]})");
    start();
    const MicroTime before = MicroTime::now();
    auto request = DnsManager::createRequest(client, DnsManager::Host("a.test", 1));
    int marker;
    DnsManager::setRequestUserData(request, &marker);
    EXPECT_EQ(DnsManager::requestUserData(request), &marker);
    EXPECT_EQ(DnsManager::requestHost(request).name, "a.test");
    EXPECT_EQ(DnsManager::requestHost(request).family, 1);
    EXPECT_GE(DnsManager::requestStartTime(request), before);
    EXPECT_TRUE(DnsManager::clientHasRequests(client));
    DnsManager::cancelRequest(request);
    EXPECT_FALSE(DnsManager::clientHasRequests(client));
}

TEST_F(DnsCacheTest, DestroyClientCancelsItsRequests) {
    peer.set("held.test", R"({"a":["10.0.0.1"],"hold":true})");
    start();
    auto request = DnsManager::createRequest(client, DnsManager::Host("held.test", 1));
    DnsManager::createRequest(client, DnsManager::Host("other.test", 1));
    EXPECT_TRUE(DnsManager::clientHasRequests(client));
    DnsManager::destroyClient(client);
    EXPECT_FALSE(DnsManager::clientHasRequests(client));
    peer.release("held.test");
}

// ---------------------------------------------------------------------------
// Fallback servers

class DnsFallbackTest : public DnsFixture {
protected:
    void SetUp() override {
        DnsFixture::SetUp();
        ASSERT_NE(fallback.port(), 0);
        config.fallbackServers = {fallback.server()};
        // Held primary queries must not time out.
        config.lookupTimeout = MicroTime(30 * SECOND);
    }

    DnsTestPeer fallback;
};

TEST_F(DnsFallbackTest, HeldFallbackAnswerIsDeliveredAfterTheDelay) {
    for (int64_t delayMs : {0, 300}) {
        const std::string name = "late" + std::to_string(delayMs) + ".test";
        peer.set(name, R"({"a":["10.0.0.1"],"hold":true})");
        fallback.set(name, R"({"a":["10.5.5.5"]})");
        config.fallbackDelay = MicroTime(delayMs * 1000);
        start();
        auto request = DnsManager::createRequest(client, DnsManager::Host(name, 1));
        ASSERT_TRUE(waitForWakeUp(client));
        const MicroTime delivered = MicroTime::now();
        const Result result = DnsManager::requestResult(request);
        DnsManager::cancelRequest(request);
        EXPECT_EQ(addresses(result), Texts{"10.5.5.5"});
        const int64_t heldMs = (delivered - result->time).microseconds() / 1000;
        EXPECT_GE(heldMs, delayMs) << "held back for the delay";
        EXPECT_LT(heldMs, delayMs + 900) << "and delivered soon after";
        EXPECT_EQ(channelStats(0)["wr"].integer(), 0);
        EXPECT_EQ(channelStats(1)["wr"].integer(), 1);
        EXPECT_EQ(channelStats(1)["nam"].string(), fallback.server());
        peer.release(name);
        DnsManager::shutdown();
    }
}

TEST_F(DnsFallbackTest, PrimarySuccessBeatsAHeldFallbackAnswer) {
    peer.set("race.test", R"({"a":["10.0.0.1"],"hold":true})");
    fallback.set("race.test", R"({"a":["10.5.5.5"]})");
    config.fallbackDelay = MicroTime(30 * SECOND);
    start();
    auto request = DnsManager::createRequest(client, DnsManager::Host("race.test", 1));
    // The fallback answer has arrived and is being held.
    ASSERT_TRUE(eventually([&] { return channelStats(1)["sr"].integer() == 1; }));
    ASSERT_EQ(peer.waitCount("race.test", 1), 1);
    EXPECT_EQ(pendingWakeUps(client), 0);
    peer.release("race.test");
    ASSERT_TRUE(waitForWakeUp(client));
    EXPECT_EQ(addresses(DnsManager::requestResult(request)), Texts{"10.0.0.1"});
    DnsManager::cancelRequest(request);
    EXPECT_EQ(channelStats(0)["wr"].integer(), 1);
    EXPECT_EQ(channelStats(1)["wr"].integer(), 0);
}

TEST_F(DnsFallbackTest, FallbackAnswerEndingTheAttemptIsPublishedAtOnceWithoutAWin) {
    // The primary says the name does not exist; the fallback knows it.
    fallback.set("split.test", R"({"a":["10.5.5.5"],"delay":0.05})");
    config.fallbackDelay = MicroTime(30 * SECOND);
    start();
    const Result result = resolve("split.test");
    EXPECT_EQ(addresses(result), Texts{"10.5.5.5"});
    EXPECT_EQ(channelStats(1)["wr"].integer(), 0);
}

TEST_F(DnsFallbackTest, PrimaryTimeOutWhileAFallbackAnswerIsHeldPublishesTheFallback) {
    peer.set("slow.test", R"({"drop":true})");
    fallback.set("slow.test", R"({"a":["10.5.5.5"]})");
    config.fallbackDelay = MicroTime(30 * SECOND);
    config.lookupTimeout = MicroTime(300000);
    start();
    const Result result = resolve("slow.test");
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(addresses(result), Texts{"10.5.5.5"});
    EXPECT_EQ(channelStats(0)["tr"].integer(), 1);
}

// Two fallback servers beside the primary.
class DnsTwoFallbacksTest : public DnsFallbackTest {
protected:
    void SetUp() override {
        DnsFallbackTest::SetUp();
        ASSERT_NE(second.port(), 0);
        config.fallbackServers.push_back(second.server());
    }

    DnsTestPeer second;
};

TEST_F(DnsTwoFallbacksTest, EveryAttemptEndsWithOneResultWhicheverFallbackAnswersLast) {
    // The fallback answers are held far longer than the attempt lasts, so
    // only the attempt's end can publish one: the first to arrive.
    config.fallbackDelay = MicroTime(30 * SECOND);
    config.lookupTimeout = MicroTime(600000);
    struct Case {
        const char* primary;   // null: the name does not exist there
        double first, second;  // seconds until each fallback answers
    };
    const Case cases[] = {
        {nullptr, 0.05, 0.2},
        {nullptr, 0.2, 0.05},
        {R"({"rcode":2})", 0.2, 0.05},
        // Silent: the primary times out after both fallbacks answered.
        {R"({"drop":true})", 0.05, 0.2},
        {R"({"drop":true})", 0.2, 0.05},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string name = "c" + std::to_string(index++) + ".test";
        SCOPED_TRACE(name);
        if (c.primary) peer.set(name, c.primary);
        fallback.set(name, R"({"a":["10.5.5.1"],"delay":)" + std::to_string(c.first) + "}");
        second.set(name, R"({"a":["10.5.5.2"],"delay":)" + std::to_string(c.second) + "}");
        start();
        auto request = DnsManager::createRequest(client, DnsManager::Host(name, 1));
        ASSERT_TRUE(waitForWakeUp(client)) << "the request heard back";
        EXPECT_EQ(addresses(DnsManager::requestResult(request)),
                  Texts{c.first < c.second ? "10.5.5.1" : "10.5.5.2"});
        EXPECT_EQ(fallback.waitCount(name, 1), 1);
        EXPECT_EQ(second.waitCount(name, 1), 1);
        EXPECT_EQ(pendingWakeUps(client), 0) << "exactly one result";
        EXPECT_EQ(channelStats(1)["wr"].integer() + channelStats(2)["wr"].integer(), 0);
        DnsManager::cancelRequest(request);
        DnsManager::shutdown();
    }
}

}  // namespace
}  // namespace net
}  // namespace quorvex
