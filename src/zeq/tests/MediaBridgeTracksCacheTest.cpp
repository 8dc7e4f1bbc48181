// The media object's cache rows steering the core library's manifest cache,
// which authorises titles ahead of time at the control server of
// tests/peers for an activated device account.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ManifestCache.h"
#include "MediaMethodsFixture.h"
#include "WaitFor.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {
namespace {

using base::Variant;
using Args = Variant::StringMap;

class MediaCacheTest : public ActivatedMediaTest {
protected:
    void SetUp() override {
        ActivatedMediaTest::SetUp();
        cache = std::dynamic_pointer_cast<ZokLib>(hub->getZokLib())->manifestCache();
        ASSERT_TRUE(cache);
        // Prefetching fetches manifests of the first type only.
        ASSERT_EQ(Variant(true),
                  call("setCacheManifestType", {{"type", static_cast<int>(mediacontrol::MANIFEST_SET_A)}}));
    }

    // Waits until the cache holds that many entries; false on time-out.
    bool waitForEntries(uint32_t count) {
        return quorvex::test::waitFor([&] { return cache->getEntryCount() == count; });
    }
    // "movie:priority" of each cached title of the list.
    std::vector<std::string> cached(const std::vector<uint32_t>& movies) {
        std::vector<std::string> found;
        for (const auto& answer : cache->query(movies))
            if (answer.cached)
                found.push_back(std::to_string(answer.movieId) + ":" + std::to_string(answer.priority));
        return found;
    }

    std::shared_ptr<mediacontrol::ManifestCache> cache;
};

// Only elements with a usable movie id and priority are scheduled; a track
// id that is not a number counts as 0. Lowering the size limit evicts,
// flush drops everything.
TEST_F(MediaCacheTest, ScheduleSizeLimitAndFlush) {
    EXPECT_EQ(
        Variant(true),
        call("cacheSchedule",
             {{"ids", Variant::Array{Args{{"movieId", 80001}, {"priority", 1}}, Args{{"movieId", 90001}}, 7,
                                     Args{{"movieId", "80002"}, {"priority", "2"}, {"trackId", "x"}}}}}));
    ASSERT_TRUE(waitForEntries(2)) << cache->getEntryCount();
    EXPECT_EQ(std::vector<std::string>({"80001:1", "80002:2"}), cached({80001, 80002, 90001}));

    EXPECT_EQ(Variant(true), call("setMaxCacheSize", {{"size", 1}}));
    EXPECT_EQ(1u, cache->getEntryCount());
    EXPECT_EQ(Variant(true), call("cacheFlush"));
    EXPECT_EQ(0u, cache->getEntryCount());
    EXPECT_EQ(std::vector<std::string>{}, control->calls());
    EXPECT_EQ(std::vector<std::string>{}, mediaEvents());
}

// A paused cache fetches nothing new until resumed. A schedule request
// without "ids" leaves the schedule alone; an empty list replaces it.
TEST_F(MediaCacheTest, PauseResumeAndWhatReplacesTheSchedule) {
    const struct {
        const char* name;
        Args second;
        uint32_t entries;
    } cases[] = {
        {"without ids", {}, 1},
        {"ids not a list", {{"ids", "80001"}}, 1},
        {"empty list", {{"ids", Variant::Array{}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Variant(true), call("cacheFlush"));
        EXPECT_EQ(Variant(true), call("cachePause"));
        // The prefetch thread already waiting for work still takes the
        // first title; the second waits for the resume.
        EXPECT_EQ(Variant(true), call("cacheSchedule",
                                      {{"ids", Variant::Array{Args{{"movieId", 80001}, {"priority", 1}},
                                                              Args{{"movieId", 80002}, {"priority", 2}}}}}));
        ASSERT_TRUE(waitForEntries(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_EQ(std::vector<std::string>{"80001:1"}, cached({80001, 80002}));
        EXPECT_EQ(Variant(true), call("cacheSchedule", c.second));
        EXPECT_EQ(Variant(true), call("cacheResume"));
        ASSERT_TRUE(waitForEntries(1 + c.entries));
        if (c.entries) {
            EXPECT_EQ(std::vector<std::string>{"80002:2"}, cached({80002}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(1 + c.entries, cache->getEntryCount());
    }
}

// The limits reach the cache (media control is not told) and are
// acknowledged to the script.
TEST_F(MediaCacheTest, BitrateAndResolutionLimitsGoToTheCache) {
    EXPECT_EQ(Variant(true), call("setAudioBitrateRange", {{"minBitrate", 64}, {"maxBitrate", 192}}));
    EXPECT_EQ(64u, cache->minAudioBitrate());
    EXPECT_EQ(192u, cache->maxAudioBitrate());
    EXPECT_EQ(Variant(true),
              call("setVideoResolutionRange",
                   {{"minWidth", 0}, {"maxWidth", 1280}, {"minHeight", 0}, {"maxHeight", 720}}));
    EXPECT_EQ(std::vector<std::string>(
                  {R"({"type":"setaudiobitraterange"})", R"({"type":"setvideoresolutionrange"})"}),
              mediaEvents());
    EXPECT_EQ(std::vector<std::string>{}, control->calls());
}

}  // namespace
}  // namespace test
}  // namespace zeq
}  // namespace quorvex
