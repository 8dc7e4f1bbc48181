// The manifest cache against the control server of tests/peers over
// verified TLS: fresh authorisations, store hits, prefetching.
#include "ManifestCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ControlServerPeer.h"
#include "Manifest.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TicketEntity.h"
#include "Variant.h"
#include "WaitFor.h"
#include "ZVErrorCode.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpRegister.h"

namespace quorvex {
namespace mediacontrol {
namespace {

const char kEsn[] = "ESN-CACHE-0001";
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";

class ManifestCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.serveCatalogue(kEsn, kKeyHex));
        lib.getSystemData()->setZelpUrl(server.url());
        std::string account;
        ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
        zelp::Zelp engine(handler());
        ASSERT_TRUE(registration->tokenActivate("QID-1", "SQID-1", engine).ok());
        cache = std::make_shared<ManifestCache>(&lib, AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
        cache->setCacheManifestType(MANIFEST_SET_A);
    }
    void TearDown() override { cache.reset(); }

    std::shared_ptr<test::RecordingZelpHandler> handler() {
        return std::make_shared<test::RecordingZelpHandler>(&lib);
    }
    size_t authorizations() {
        size_t count = 0;
        const base::Variant log = test::parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].stringValue() == "authorization") ++count;
        return count;
    }
    struct Answer {
        ZVErr result;
        std::shared_ptr<ase::Manifest> manifest;
        std::shared_ptr<zelp::MTicketEntity> ticket;
        bool fromCache = false;
        uint64_t age = 0;
        uint64_t duration = 0;
    };
    Answer get(uint32_t movie, int32_t manifestType, bool useCache) {
        Answer a;
        a.result = cache->getManifest(a.manifest, a.ticket, a.fromCache, a.age, a.duration, movie, 0,
                                      manifestType, handler(), useCache);
        return a;
    }

    test::ControlServerPeer server;
    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, std::string("esn=") + kEsn + "\nauthenticationType=0\nkpe=" + kKeyBase64 +
                                      "\nkph=" + kKeyBase64 +
                                      "\nvideoProfiles=2,3,4,5,6,7,8,10,11\naudioProfiles=0x6001,0x6002\n"};
    const std::shared_ptr<zelp::ZelpRegister> registration = std::make_shared<zelp::ZelpRegister>(&lib);
    std::shared_ptr<ManifestCache> cache;
};

TEST_F(ManifestCacheTest, FreshAnswerIsStoredAndServedFromTheStore) {
    const Answer first = get(80001, MANIFEST_SET_A, true);
    ASSERT_TRUE(first.result.ok()) << first.result.toString();
    EXPECT_FALSE(first.fromCache);
    ASSERT_TRUE(first.manifest);
    ASSERT_TRUE(first.ticket);
    EXPECT_EQ("MT-80001", first.ticket->getText());
    EXPECT_EQ(1u, cache->getEntryCount());
    EXPECT_EQ(1u, authorizations());

    const Answer second = get(80001, MANIFEST_SET_A, true);
    ASSERT_TRUE(second.result.ok()) << second.result.toString();
    EXPECT_TRUE(second.fromCache);
    ASSERT_TRUE(second.ticket);
    EXPECT_EQ("MT-80001", second.ticket->getText());
    EXPECT_EQ(first.manifest->tracks.size(), second.manifest->tracks.size());
    EXPECT_EQ(1u, authorizations());
}

TEST_F(ManifestCacheTest, WithoutTheCacheNothingIsLookedUpOrStored) {
    ASSERT_TRUE(get(80001, MANIFEST_SET_A, true).result.ok());
    const Answer answer = get(80001, MANIFEST_SET_A, false);
    ASSERT_TRUE(answer.result.ok());
    EXPECT_FALSE(answer.fromCache);
    EXPECT_EQ(2u, authorizations());
}

TEST_F(ManifestCacheTest, FastStartTypeOnlyFromTheStore) {
    EXPECT_EQ(ZVErr_NotFound, get(80001, MANIFEST_OTHER, true).result.code());
    EXPECT_EQ(0u, authorizations());
}

TEST_F(ManifestCacheTest, PrefetchAuthorisesScheduledTitles) {
    cache->setZelpHandler(handler());
    cache->schedule({{1, {80001, 0}}});
    quorvex::test::waitFor([&] { return cache->getEntryCount() != 0; });
    ASSERT_EQ(1u, cache->getEntryCount());
    const std::vector<IManifestCache::QueryResponse> answers = cache->query({80001});
    ASSERT_EQ(1u, answers.size());
    EXPECT_TRUE(answers[0].cached);
    EXPECT_EQ(1u, answers[0].priority);
    EXPECT_TRUE(get(80001, MANIFEST_SET_A, true).fromCache);
    EXPECT_EQ(1u, authorizations());
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

namespace quorvex {
namespace mediacontrol {
namespace {

TEST_F(ManifestCacheTest, PrefetchSkipsWhatItMayNotOrNeedNotFetch) {
    struct Case {
        const char* name;
        int32_t manifestType;
        uint32_t maxCount;
        bool handler;
    };
    // The device profile of the fixture does not permit type-2 prefetching.
    const Case cases[] = {
        {"type 2 without permission", MANIFEST_OTHER, 10, true},
        {"storing switched off", MANIFEST_SET_A, 0, true},
        {"no observer", MANIFEST_SET_A, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = std::make_shared<ManifestCache>(&lib, AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
        cache->setCacheManifestType(c.manifestType);
        cache->setMaxCacheSize(c.maxCount);
        if (c.handler) cache->setZelpHandler(handler());
        cache->schedule({{1, {80001, 0}}, {2, {80002, 0}}});
        // A request that is sent takes well over this; the queue is drained
        // by then whatever is skipped.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(0u, cache->getEntryCount());
        EXPECT_EQ(0u, authorizations());
    }
}

TEST(ManifestCacheProfilesTest, ProfileLists) {
    const std::vector<int32_t> device{2, 3, 8, 10, 11, 13, 15, 16, 24579, 24583, 30};
    struct Case {
        int32_t videoType, manifestType;
        std::vector<int32_t> video;
    };
    const Case cases[] = {
        {0, MANIFEST_ANY, {2, 3, 8, 13}},  // 15 and 16 are never asked for
        {0, MANIFEST_SET_A, {2, 3, 8}},     {0, MANIFEST_OTHER, {13}}, {1, MANIFEST_ANY, {10, 11}},
        {-1, MANIFEST_ANY, {24579, 24583}}, {-1, MANIFEST_OTHER, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> video, audio, timedText;
        ManifestCache::profileLists(device, {0x6001, 0x6002}, c.videoType, c.manifestType, video, audio,
                                    timedText);
        EXPECT_EQ(c.video, video) << c.videoType << "/" << c.manifestType;
        EXPECT_EQ((std::vector<int32_t>{0x6001, 0x6002}), audio);
        EXPECT_EQ((std::vector<int32_t>{49153, 49154}), timedText);
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

namespace quorvex {
namespace mediacontrol {
namespace {

// A new schedule aborts the running prefetch unless it names its movie; it
// never waits for the network either way.
TEST_F(ManifestCacheTest, ScheduleAbortsOrKeepsTheRunningFetch) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "named again" : "not named");
        cache = std::make_shared<ManifestCache>(&lib, AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
        cache->setCacheManifestType(MANIFEST_SET_A);
        cache->setZelpHandler(handler());
        ASSERT_TRUE(test::parseJson(server.command(
            R"({"op": "inject", "name": "authorization", "fault": {"kind": "stall"}, "times": 1})"))["ok"]
                        .boolValue());
        cache->schedule({{1, {80001, 0}}});
        ASSERT_EQ(1,
                  test::parseJson(server.command(R"({"op": "wait", "stalled": 1, "timeout": 10})"))["stalled"]
                      .integer());

        const auto start = std::chrono::steady_clock::now();
        if (keep)
            cache->schedule({{1, {80001, 0}}, {2, {80002, 0}}});
        else
            cache->schedule({{2, {80002, 0}}});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        server.command(R"({"op": "release"})");

        quorvex::test::waitFor([&] { return cache->getEntryCount() >= (keep ? 2u : 1u); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<IManifestCache::QueryResponse> answers = cache->query({80001, 80002});
        EXPECT_EQ(keep, answers[0].cached);
        EXPECT_TRUE(answers[1].cached);
        server.command(R"({"op": "clear"})");
    }
}

// Pausing lets the running request finish and be stored, then holds the
// queue until resumed.
TEST_F(ManifestCacheTest, PauseFinishesTheRunningRequestFirst) {
    cache->setZelpHandler(handler());
    ASSERT_TRUE(test::parseJson(server.command(
        R"({"op": "inject", "name": "authorization", "fault": {"kind": "stall"}, "times": 1})"))["ok"]
                    .boolValue());
    cache->schedule({{1, {80001, 0}}, {2, {80002, 0}}});
    ASSERT_EQ(1, test::parseJson(server.command(R"({"op": "wait", "stalled": 1, "timeout": 10})"))["stalled"]
                     .integer());
    cache->pause();
    server.command(R"({"op": "release"})");
    quorvex::test::waitFor([&] { return cache->getEntryCount() != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(1u, cache->getEntryCount());
    EXPECT_EQ(1u, authorizations());
    cache->resume();
    quorvex::test::waitFor([&] { return cache->getEntryCount() >= 2; });
    EXPECT_EQ(2u, cache->getEntryCount());
}

// The service's request for a new authorisation replaces the stored answer
// of the last requested title. It asks for any profiles, so the answer is
// kept only by a store that keeps every manifest type.
TEST_F(ManifestCacheTest, ReauthorizeRefreshesTheLastRequestedTitle) {
    for (const int32_t storeType : {MANIFEST_ANY, MANIFEST_SET_A}) {
        SCOPED_TRACE(storeType);
        cache = std::make_shared<ManifestCache>(&lib, AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
        cache->setCacheManifestType(storeType);
        server.command(R"({"op": "clear"})");
        ASSERT_TRUE(get(80001, MANIFEST_SET_A, true).result.ok());
        std::shared_ptr<zelp::MTicketEntity> ticket;
        ASSERT_TRUE(cache->reauthorize(ticket, handler()).ok());
        ASSERT_TRUE(ticket);
        EXPECT_EQ("MT-80001", ticket->getText());
        EXPECT_EQ(2u, authorizations());
        EXPECT_EQ(storeType == MANIFEST_ANY ? 1u : 0u, cache->getEntryCount());
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
