// The pipelining record and its renewal by probing real servers.
#include "PipeliningDecision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ConnectionConfiguration.h"
#include "DownloadPeers.h"
#include "FilePersistentStore.h"
#include "MapConfig.h"
#include "RecordingStreamingReporter.h"
#include "TempDir.h"
#include "Time.h"

namespace quorvex {
namespace ase {
namespace {

const uint64_t kNow = 1700000000;

base::Time fixedWallClock() {
    return base::Time(kNow * 1000 + 250);
}

class PipeliningDecisionTest : public test::DownloadPeersTest<100000> {
protected:
    void SetUp() override { base::Time::setCurrentTimeCallback(&fixedWallClock); }
    void TearDown() override { base::Time::setCurrentTimeCallback(nullptr); }

    static PipeliningDecision::UrlList urls(const std::vector<std::string>& texts) {
        PipeliningDecision::UrlList list;
        for (const std::string& text : texts) {
            auto url = std::make_shared<ManifestUrl>();
            url->url = net::AseUrl(text);
            list.push_back(url);
        }
        return list;
    }
};

TEST_F(PipeliningDecisionTest, RecordParsing) {
    struct Case {
        const char* text;
        bool ok;
        int64_t flag;
        uint64_t seconds;
    };
    const Case cases[] = {
        {"1:1700000000", true, 1, 1700000000},
        {"0:5", true, 0, 5},
        {"-1:5", true, -1, 5},
        {"", false, 0, 0},
        {"1", false, 0, 0},
        {"1:", false, 0, 0},
        {":5", false, 0, 0},
        {"1;5", false, 0, 0},
        {"1:5x", false, 0, 0},
        {"1:-5", false, 0, 0},
        {"1:99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t flag = 7;
        uint64_t seconds = 7;
        EXPECT_EQ(PipeliningDecision::parseRecord(c.text, flag, seconds), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(flag, c.flag) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

// Each case starts from the stored record and failure count; a probe of the
// broken server would say "0", one of nginx "1", so the outcome shows
// whether the servers were asked.
TEST_F(PipeliningDecisionTest, RecordOrProbe) {
    const std::string works = nginxUrl("/media.bin");
    const std::string broken = peerUrl("/media/mixed?size=1000");
    const std::string now = std::to_string(kNow);
    struct Case {
        const char* name;
        std::string failures;
        std::string record;
        std::string url;
        bool supported;
    };
    const Case cases[] = {
        {"no record, server works", "", "", works, true},
        {"no record, server breaks pipelining", "", "", broken, false},
        {"fresh record that works is kept", "", "1:" + std::to_string(kNow - 100), broken, true},
        {"fresh record that fails is kept", "", "0:" + std::to_string(kNow - 1000), works, false},
        {"old record that works is probed", "", "1:" + std::to_string(kNow - 86401), broken, false},
        {"old record that fails is probed", "", "0:" + std::to_string(kNow - 604801), works, true},
        {"record from the future is probed", "", "1:" + std::to_string(kNow + 5000), broken, false},
        {"unreadable record is probed", "", "1:" + std::to_string(kNow - 100) + "x", broken, false},
        {"failure count at the limit skips the probe", "3", "", works, false},
        {"failure count at the limit overrides the record", "3", "1:" + now, works, false},
        {"failure count below the limit", "2", "", works, true},
        {"unreadable failure count reads as none", "many", "", works, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvex::test::TempDir dir;
        auto store = std::make_shared<FilePersistentStore>(dir.path());
        if (!c.failures.empty()) store->saveString(IPersistentStore::PersistedPfr, c.failures);
        if (!c.record.empty()) store->saveString(IPersistentStore::PersistedPdr, c.record);
        auto config = std::make_shared<MapConfig>();
        config->values["pipelineEnabled"] = "true";
        auto connections = std::make_shared<SimpleConnectionConfiguration>(config, nullptr, nullptr);
        auto reporter = std::make_shared<quorvex::test::RecordingStreamingReporter>();
        PipeliningDecision decision(config, store, connections, reporter);
        EXPECT_EQ(decision.decide(urls({c.url})), 0);
        EXPECT_EQ(store->loadString(IPersistentStore::PersistedPdr), (c.supported ? "1:" : "0:") + now);
        EXPECT_EQ(connections->getConnectionSettings(MEDIA_VIDEO).pipelined, c.supported);
        EXPECT_EQ(reporter->named("pipelineDisabled").size(), c.supported ? 0u : 1u);
    }
}

// Servers that never answer: the probe ends by its deadline (both tests
// undecided: pipelining off, and so recorded), or at once on an abort from
// another thread, which decided nothing and leaves the record as it was.
TEST_F(PipeliningDecisionTest, ASilentServerEndsByTheDeadlineOrTheAbort) {
    const std::string now = std::to_string(kNow);
    const std::string stale = "1:" + std::to_string(kNow - 86401);
    for (bool aborted : {false, true}) {
        SCOPED_TRACE(aborted ? "aborted" : "deadline");
        quorvex::test::TempDir dir;
        auto store = std::make_shared<FilePersistentStore>(dir.path());
        store->saveString(IPersistentStore::PersistedPdr, stale);
        auto config = std::make_shared<MapConfig>();
        config->values["pipelineEnabled"] = "true";
        auto connections = std::make_shared<SimpleConnectionConfiguration>(config, nullptr, nullptr);
        PipeliningDecision decision(config, store, connections, nullptr);
        decision.setDeadline(aborted ? net::MicroTime::INFINITE
                                     : net::MicroTime::now() + net::MicroTime(300 * 1000));
        std::thread aborter;
        if (aborted)
            aborter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                decision.abort();
            });
        const auto start = std::chrono::steady_clock::now();
        const int result = decision.decide(urls({peerUrl("/media/stall")}));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (aborter.joinable()) aborter.join();
        EXPECT_LT(took.count(), 3000);
        EXPECT_EQ(result, aborted ? PipeliningDecision::ABORTED : 0);
        EXPECT_EQ(store->loadString(IPersistentStore::PersistedPdr), aborted ? stale : "0:" + now);
        EXPECT_FALSE(connections->getConnectionSettings(MEDIA_VIDEO).pipelined);
    }
}

// One server that works is enough: the decision does not wait for a probe
// that hangs.
TEST_F(PipeliningDecisionTest, OneWorkingServerIsEnough) {
    quorvex::test::TempDir dir;
    auto store = std::make_shared<FilePersistentStore>(dir.path());
    auto config = std::make_shared<MapConfig>();
    PipeliningDecision decision(config, store, nullptr, nullptr);
    bool supported = false;
    EXPECT_EQ(decision.runDetection(urls({peerUrl("/media/first-only"), nginxUrl("/media.bin")}), supported),
              0);
    EXPECT_TRUE(supported);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
