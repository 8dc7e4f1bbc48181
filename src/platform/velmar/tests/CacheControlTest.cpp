// The cache-control header: directives, flags, expiry, priority, refresh,
// the "server" import and the cache key.
#include "CacheControl.h"

#include "DiskCacheRefreshRequest.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Time.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class CacheControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Time::setCurrentTime(
            base::Time(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count())));
    }
    static net::HttpHeaderMap request(const std::string& control) {
        net::HttpHeaderMap headers;
        if (!control.empty()) headers["x-velmar-cache-control"] = control;
        return headers;
    }
    // Seconds from now to the expiry (rounded), -1 without one.
    static long long expiresIn(const CacheControl& control) {
        if (control.expiry.ms() == 0) return -1;
        return (static_cast<long long>(control.expiry.ms()) - static_cast<long long>(base::Time::now().ms()) +
                500) /
               1000;
    }
};

TEST_F(CacheControlTest, DirectivesGiveFlagsPriorityAndRefresh) {
    const struct {
        const char* header;
        const char* server;  // the response's Cache-Control
        uint32_t flags;
        long priority;
        long refresh;
    } cases[] = {
        {"", "", 12, 0, -1},
        {"no-cache", "", 0, 0, -1},
        {"no-cache,only-if-cached", "", 0, 0, -1},
        {"no-disk-cache", "", 4, 0, -1},
        {"no-network-cache", "", 8, 0, -1},
        {"no-disk-cache,no-network-cache,fresh", "", 0, 0, -1},
        {"fresh", "", 13, 0, -1},
        {"only-if-cached,fresh", "", 14, 0, -1},
        {" fresh , priority = 7 ", "", 13, 7, -1},
        {"priority=abc,refresh=0", "", 12, 0, 0},
        {"refresh=30,refresh=5", "", 12, 0, 30},  // the first occurrence wins
        {",,=x,  ,", "", 12, 0, -1},              // empty names are ignored
        // Without a header of its own the request takes the server's.
        {"", "no-cache", 0, 0, -1},
        {"server", "no-disk-cache, priority=3", 4, 3, -1},
        {"priority=1,server", "priority=3", 12, 1, -1},
        {"server,priority=1", "priority=3", 12, 3, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " / " + c.server);
        net::HttpHeaderList response;
        if (*c.server) response.emplace_back("Cache-Control", c.server);
        const CacheControl control = evaluateCacheControl(request(c.header), response);
        EXPECT_EQ(c.flags, control.flags);
        EXPECT_EQ(c.priority, control.priority);
        EXPECT_EQ(c.refresh, control.refresh);
    }
}

TEST_F(CacheControlTest, ExpiryComesFromMaxAgeOrExpires) {
    const std::string in60 = (base::Time::now() + base::Time(60000)).rfc1123();
    const struct {
        const char* header;
        const char* server;
        std::string expires;
        long long seconds;
    } cases[] = {
        {"max-age=5", "", "", 5},
        {"max-age=0", "", in60, 60},  // 0 falls back to "Expires"
        {"", "", in60, 60},
        {"", "", "not a date", -1},
        {"max-age=-5", "", "", -1},
        // "server" imports at its position: earlier directives win.
        {"key=abc,server", "key=xyz, max-age=10", "", 10},
        {"max-age=5,server", "max-age=10", "", 5},
        {"server,max-age=5", "max-age=10", "", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " / " + c.server);
        net::HttpHeaderList response;
        if (*c.server) response.emplace_back("Cache-Control", c.server);
        if (!c.expires.empty()) response.emplace_back("Expires", c.expires);
        // HTTP dates have whole seconds: "Expires" may lie up to a second short.
        const long long seconds = expiresIn(evaluateCacheControl(request(c.header), response));
        if (c.seconds < 0 || c.expires.empty()) {
            EXPECT_EQ(c.seconds, seconds);
        } else {
            EXPECT_NEAR(c.seconds, seconds, 1);
        }
    }
    // A huge age stays in range instead of wrapping into the past.
    const CacheControl huge = evaluateCacheControl(request("max-age=99999999999999999999"), {});
    EXPECT_GT(huge.expiry, base::Time::now());
}

TEST_F(CacheControlTest, ServerMayNotChooseTheKey) {
    CacheDirectives table;
    parseDirective("key=xyz", table, true);
    parseDirective(" max-age = 10 ", table, true);
    parseDirective("key=abc", table, false);
    parseDirective("max-age=20", table, false);
    EXPECT_EQ((CacheDirectives{{"key", "abc"}, {"max-age", "10"}}), table);
}

TEST_F(CacheControlTest, CacheKeys) {
    auto key = [](const net::HttpHeaderMap& headers, const std::string& url = "http://h/a", int32_t op = 0,
                  const std::string& body = "", const std::string& agent = "UA",
                  const std::string& language = "en", const std::string& location = "http://ui/") {
        return computeCacheKey(url, headers, op, body.empty() ? base::DataBuffer() : base::DataBuffer(body),
                               agent, language, location);
    };
    const base::DataBuffer plain = key({});
    EXPECT_EQ(32, plain.size());
    // An explicit key is the text itself; "key=" alone is no key.
    EXPECT_EQ(base::DataBuffer(std::string("abc")), key(request("max-age=5, key=abc, key=def")));
    EXPECT_EQ(32, key(request("key=")).size());
    // Neither the conditional headers nor the cache-control header change it.
    EXPECT_EQ(plain, key({{"If-None-Match", "\"1\""}, {"If-Modified-Since", "x"}}));
    EXPECT_EQ(plain, key(request("max-age=60")));
    // Everything else does, and fields never run into each other: moving
    // bytes from one field to the next gives another key.
    const base::DataBuffer differs[] = {
        key({}, "http://h/b"),
        key({}, "http://h/a", 1),
        key({}, "http://h/a", 0, "body"),
        key({}, "http://h/a", 0, "", "UA2"),
        key({}, "http://h/a", 0, "", "UA", "de"),
        key({}, "http://h/a", 0, "", "UA", "en", "http://ui/2"),
        key({{"Ab", "c"}}),
        key({{"A", "bc"}}),
        key({}, "http://h/a", 0, "", "UAe", "n"),
        key({}, "http://h/a", 0, "", "U", "Aen"),
        key({{"X", "UA"}}, "http://h/a", 0, "", "", "en"),
    };
    for (size_t i = 0; i < sizeof differs / sizeof differs[0]; ++i) {
        EXPECT_NE(plain, differs[i]) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(differs[j], differs[i]) << j << " " << i;
    }
}

TEST_F(CacheControlTest, RevalidationMergesHeadersOfA304) {
    const net::HttpHeaderList cached = {{"Date", "Mon"},
                                        {"ETag", "W/\"1\""},
                                        {"Set-Cookie", "a=1"},
                                        {"Set-Cookie", "b=2"},
                                        {"Cache-Control", "max-age=60"}};
    const struct {
        net::HttpHeaderList update;
        bool changed;
        net::HttpHeaderList merged;
    } cases[] = {
        {{}, false, cached},
        // The message's own date and a strong form of the same tag change
        // nothing that describes the resource.
        {{{"Date", "Tue"}, {"ETag", "\"1\""}},
         false,
         {{"Date", "Tue"},
          {"ETag", "W/\"1\""},
          {"Set-Cookie", "a=1"},
          {"Set-Cookie", "b=2"},
          {"Cache-Control", "max-age=60"}}},
        // Repeated fields pair up in order.
        {{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, false, cached},
        {{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=3"}},
         true,
         {{"Date", "Mon"},
          {"ETag", "W/\"1\""},
          {"Set-Cookie", "a=1"},
          {"Set-Cookie", "b=3"},
          {"Cache-Control", "max-age=60"}}},
        {{{"ETag", "\"2\""}},
         true,
         {{"Date", "Mon"},
          {"ETag", "\"2\""},
          {"Set-Cookie", "a=1"},
          {"Set-Cookie", "b=2"},
          {"Cache-Control", "max-age=60"}}},
        // Names match exactly: another spelling is another header.
        {{{"cache-control", "max-age=60"}},
         true,
         {{"Date", "Mon"},
          {"ETag", "W/\"1\""},
          {"Set-Cookie", "a=1"},
          {"Set-Cookie", "b=2"},
          {"Cache-Control", "max-age=60"},
          {"cache-control", "max-age=60"}}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        net::HttpHeaderList merged = cached;
        EXPECT_EQ(cases[i].changed, DiskCacheRefreshRequest::mergeHeaders(merged, cases[i].update)) << i;
        EXPECT_EQ(cases[i].merged, merged) << i;
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
