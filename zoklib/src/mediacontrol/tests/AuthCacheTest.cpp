#include "AuthCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PeriodicWorker.h"
#include "SeededOpenSSL.h"
#include "Time.h"
#include "ZLib.h"

namespace quorvex {
namespace mediacontrol {
namespace {

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL);

const std::vector<uint32_t> kOtherProfiles{13, 14};

uint64_t nowSeconds() {
    return base::Time::now().ms() / 1000;
}

std::string answerText(uint32_t movieId) {
    return "<authorizationresponse><movieid>" + std::to_string(movieId) +
           "</movieid><mticket>MTICKET-SECRET-" + std::to_string(movieId) +
           "</mticket></authorizationresponse>";
}

void storeMovie(AuthCache& cache, uint32_t movieId, uint32_t priority, uint64_t expiresIn = 3600) {
    cache.store(movieId, priority, answerText(movieId), kOtherProfiles, nowSeconds() + expiresIn, 0,
                MANIFEST_OTHER, 5);
}

std::vector<uint32_t> storedMovies(AuthCache& cache) {
    std::vector<uint32_t> movies;
    for (const IManifestCache::QueryResponse& answer : cache.query({})) movies.push_back(answer.movieId);
    return movies;
}

TEST(AuthCacheTest, StoredFormsAreSealedAndAccountedByCompressedLength) {
    auto cache = std::make_shared<AuthCache>();
    storeMovie(*cache, 7, 1);
    const std::string sealed = cache->storedForm(7);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(std::string::npos, sealed.find("MTICKET"));
    EXPECT_EQ(std::string::npos, sealed.find("\x1f\x8b"));
    std::string compressed;
    ASSERT_EQ(ZVErr(), base::ZLib::gzip(compressed, answerText(7)));
    EXPECT_EQ(compressed.size() + 12, cache->bytes());

    AuthCache::Hit hit;
    ASSERT_TRUE(cache->lookup(7, -1, MANIFEST_OTHER, hit));
    EXPECT_EQ(answerText(7), hit.text);
    EXPECT_EQ(5u, hit.authDurationMs);
}

TEST(AuthCacheTest, DamagedStoredFormIsDroppedAsAMiss) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    };
    const Case cases[] = {
        {"flipped byte",
         [](std::string s) {
             s[s.size() / 2] ^= 1;
             return s;
         }},
        {"truncated", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"other cache's form",
         [](const std::string&) {
             AuthCache other;
             other.store(7, 1, answerText(7), kOtherProfiles, nowSeconds() + 60, 0, MANIFEST_OTHER, 0);
             return other.storedForm(7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_shared<AuthCache>();
        storeMovie(*cache, 7, 1);
        cache->replaceStoredForm(7, c.damage(cache->storedForm(7)));
        AuthCache::Hit hit;
        EXPECT_FALSE(cache->lookup(7, -1, MANIFEST_OTHER, hit));
        EXPECT_EQ(0u, cache->count());
        EXPECT_EQ(0u, cache->bytes());
    }
}

TEST(AuthCacheTest, EvictionTakesTheLeastImportantThatExpiresFirst) {
    struct Stored {
        uint32_t movie, priority;
        uint64_t expiresIn;
    };
    struct Case {
        const char* name;
        std::vector<Stored> stored;  // the last one is the new answer, which is spared
        uint32_t maxCount;
        std::vector<uint32_t> remaining;
    };
    const Case cases[] = {
        {"largest priority goes", {{1, 5, 100}, {2, 9, 100}, {3, 1, 100}}, 2, {1, 3}},
        {"same priority: earliest expiry goes", {{1, 9, 500}, {2, 9, 100}, {3, 1, 100}}, 2, {1, 3}},
        {"same second: first in index order goes", {{1, 9, 100}, {2, 9, 100}, {3, 1, 100}}, 2, {2, 3}},
        {"new entry spared though it expires first", {{1, 5, 100}, {2, 5, 200}, {3, 5, 50}}, 2, {2, 3}},
        {"new entry alone at largest priority goes", {{1, 5, 100}, {2, 9, 50}}, 1, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_shared<AuthCache>();
        for (const Stored& s : c.stored) {
            if (&s == &c.stored.back()) cache->setMaxCount(c.maxCount);
            storeMovie(*cache, s.movie, s.priority, s.expiresIn);
        }
        EXPECT_EQ(c.remaining, storedMovies(*cache));
    }
}

TEST(AuthCacheTest, LimitsTrimWhenLowered) {
    auto cache = std::make_shared<AuthCache>();
    for (uint32_t movie = 1; movie <= 4; ++movie) storeMovie(*cache, movie, movie);
    cache->setMaxCount(10);
    EXPECT_EQ(4u, cache->count());
    cache->setMaxCount(2);
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), storedMovies(*cache));
    const uint32_t oneEntry = cache->bytes() / 2;
    cache->setMaxBytes(oneEntry + 1);
    EXPECT_EQ((std::vector<uint32_t>{1}), storedMovies(*cache));
    cache->setMaxCount(0);
    storeMovie(*cache, 9, 1);
    EXPECT_EQ(0u, cache->count());
}

TEST(AuthCacheTest, StoreKeepsOnlyItsManifestType) {
    struct Case {
        int32_t storeType;
        std::vector<uint32_t> profiles;
        bool stored;
    };
    const Case cases[] = {
        {MANIFEST_OTHER, {13}, true},       {MANIFEST_OTHER, {1}, false},     {MANIFEST_OTHER, {}, true},
        {MANIFEST_SET_A, {1, 24583}, true}, {MANIFEST_SET_A, {1, 13}, false}, {MANIFEST_ANY, {1, 13}, true},
    };
    for (const Case& c : cases) {
        auto cache = std::make_shared<AuthCache>();
        cache->setManifestType(c.storeType);
        cache->store(1, 1, answerText(1), c.profiles, nowSeconds() + 60, 0, MANIFEST_ANY, 0);
        EXPECT_EQ(c.stored ? 1u : 0u, cache->count()) << c.storeType << " " << c.profiles.size();
    }
}

TEST(AuthCacheTest, LookupFilters) {
    auto cache = std::make_shared<AuthCache>();
    cache->setManifestType(MANIFEST_ANY);
    cache->store(1, 1, answerText(1), {1}, nowSeconds() + 60, 1, MANIFEST_ANY, 0);
    struct Case {
        int32_t videoType, manifestType;
        bool hit;
    };
    const Case cases[] = {{-1, MANIFEST_SET_A, true},
                          {1, MANIFEST_SET_A, true},
                          {0, MANIFEST_SET_A, false},
                          {-1, MANIFEST_OTHER, false},
                          {-1, MANIFEST_ANY, true}};
    for (const Case& c : cases) {
        AuthCache::Hit hit;
        EXPECT_EQ(c.hit, cache->lookup(1, c.videoType, c.manifestType, hit)) << c.videoType << c.manifestType;
    }
    // Expired entries are never handed out but stay until removed.
    cache->store(2, 1, answerText(2), {1}, nowSeconds() - 5, 1, MANIFEST_ANY, 0);
    AuthCache::Hit hit;
    EXPECT_FALSE(cache->lookup(2, -1, MANIFEST_SET_A, hit));
    EXPECT_EQ(2u, cache->count());
}

TEST(AuthCacheTest, QueryRankRemoveFlush) {
    auto cache = std::make_shared<AuthCache>();
    const uint64_t expiry = nowSeconds() + 3600;
    cache->store(5, 3, answerText(5), kOtherProfiles, expiry, 0, MANIFEST_OTHER, 0);
    storeMovie(*cache, 2, 4);
    std::vector<IManifestCache::QueryResponse> answers = cache->query({5, 8});
    ASSERT_EQ(2u, answers.size());
    EXPECT_TRUE(answers[0].cached);
    EXPECT_EQ(3u, answers[0].priority);
    EXPECT_EQ(static_cast<uint32_t>(expiry), answers[0].expiration);
    EXPECT_FALSE(answers[1].cached);
    EXPECT_EQ(8u, answers[1].movieId);
    EXPECT_EQ(0u, answers[1].priority);

    // The later element naming a movie wins; unnamed entries rank last.
    cache->rank({{7, {5, 0}}, {1, {5, 0}}});
    answers = cache->query({});
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(2u, answers[0].movieId);
    EXPECT_EQ(0xFFFFFFFFu, answers[0].priority);
    EXPECT_EQ(1u, answers[1].priority);

    cache->remove(5);
    EXPECT_EQ((std::vector<uint32_t>{2}), storedMovies(*cache));
    cache->flush();
    EXPECT_EQ(0u, cache->count());
    EXPECT_EQ(0u, cache->bytes());
}

TEST(AuthCacheTest, ExpirationSetting) {
    const uint64_t now = 1000000;
    struct Case {
        const char* setting;
        uint64_t ticket;
        uint64_t expected;
    };
    const Case cases[] = {
        {"", now + 7200, now + 7200},
        {"60", now + 7200, now + 60},
        {"0x3C", now + 7200, now + 60},
        {"074", now + 7200, now + 60},
        {"60", now + 30, now + 30},
        // Text that is not a number leaves the ticket's expiration.
        {"x", now + 7200, now + 7200},
        {"-5", now + 7200, now + 7200},
        {"0", now + 7200, now},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, answerExpiration(c.ticket, c.setting, now)) << '"' << c.setting << '"';
}

TEST(AuthCacheTest, ExpiryRunsOnThePeriodicWorker) {
    auto worker = std::make_shared<util::PeriodicWorker>(nullptr);
    {
        auto cache = std::make_shared<AuthCache>([worker] { return worker; });
        storeMovie(*cache, 1, 1, 2);
        storeMovie(*cache, 2, 1, 3600);
        storeMovie(*cache, 3, 1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        EXPECT_EQ((std::vector<uint32_t>{2}), storedMovies(*cache));
    }
    worker->stop();
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex

namespace quorvex {
namespace mediacontrol {
namespace {

// Pool threads storing, looking up, ranking and querying while the worker
// expires entries: every path takes the one store lock.
TEST(AuthCacheTest, ConcurrentUseWithExpiry) {
    auto worker = std::make_shared<util::PeriodicWorker>(nullptr);
    {
        auto cache = std::make_shared<AuthCache>([worker] { return worker; });
        cache->setMaxCount(6);
        std::vector<std::thread> threads;
        for (uint32_t t = 0; t < 4; ++t) {
            threads.emplace_back([cache, t] {
                for (uint32_t round = 0; round < 40; ++round) {
                    const uint32_t movie = 1 + (round * 4 + t) % 12;
                    storeMovie(*cache, movie, round % 3, round % 2);
                    AuthCache::Hit hit;
                    cache->lookup(movie, -1, MANIFEST_OTHER, hit);
                    cache->query({});
                    if (round % 10 == 0) cache->rank({{1, {movie, 0}}});
                    if (round % 13 == 0) cache->remove(movie);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_LE(cache->count(), 6u);
        // Every entry was stored to expire within a second: the worker has
        // taken them all off since.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(0u, cache->count());
    }
    worker->stop();
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
