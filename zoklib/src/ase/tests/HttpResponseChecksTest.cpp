#include "HttpResponseChecks.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace ase {
namespace {

TEST(HttpResponseChecksTest, ContentRangeGrammar) {
    struct Case {
        const char* text;
        bool ok;
        int64_t first, last, total;
    };
    const Case cases[] = {
        {"bytes 0-99/1000", true, 0, 99, 1000},
        {"bytes  5-5/*", true, 5, 5, -1},
        {" bytes 10-19/20 ", true, 10, 19, 20},
        {"bytes 10-19/19", false, 0, 0, 0},
        {"bytes 20-10/100", false, 0, 0, 0},
        {"bytes */100", false, 0, 0, 0},
        {"bytes=0-99/100", false, 0, 0, 0},
        {"items 0-9/10", false, 0, 0, 0},
        {"bytes 0-99/1000x", false, 0, 0, 0},
        {"bytes -1-5/10", false, 0, 0, 0},
        {"bytes 0-99999999999999999999/100000000000000000000", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t first = 0, last = 0, total = 0;
        EXPECT_EQ(parseContentRange(c.text, first, last, total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::make_tuple(first, last, total), std::make_tuple(c.first, c.last, c.total))
                << c.text;
        }
    }
}

TEST(HttpResponseChecksTest, WhatMayBeStored) {
    struct Case {
        int status;
        ByteRange range;
        const char* contentRange;
        int64_t length;
        bool ok;
    };
    const Case cases[] = {
        {206, {100, 199}, "bytes 100-199/1000", 100, true},
        {206, {100, 199}, "bytes 100-199/1000", -1, true},
        {206, {100, 199}, "bytes 101-200/1000", 100, false},
        {206, {100, 199}, "bytes 100-198/1000", 99, false},
        {206, {100, 199}, "bytes 100-199/1000", 99, false},
        {206, {100, 199}, "", 100, false},
        {206, {100, -1}, "bytes 100-999/1000", 900, true},
        {206, {100, -1}, "bytes 0-999/1000", 1000, false},
        {200, {0, -1}, "", 1000, true},
        {200, {0, -1}, "", -1, true},
        {200, {0, -1}, "", 0, false},
        {200, {100, -1}, "", 900, false},
        {200, {0, 99}, "", 100, false},
        {204, {0, 99}, "bytes 0-99/100", 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acceptsRangeResponse(c.status, c.range, c.contentRange, c.length), c.ok)
            << c.status << " " << c.range.first << "-" << c.range.last << " " << c.contentRange << " "
            << c.length;
}

// A 200 with the whole resource serves a request whose range it holds: an
// open one from a later byte is read past up to the limit (here 1000
// bytes); a closed one is read past on both sides, together within the
// limit. -1 where the answer cannot serve.
TEST(HttpResponseChecksTest, WholeResourcesAreReadPastAroundTheRequestedRange) {
    struct Case {
        int status;
        ByteRange range;
        int64_t length;
        int64_t before;
        int64_t after;
    };
    const Case cases[] = {
        // Open ranges: the rest of the body is the range's.
        {200, {100, -1}, 900, 100, 0},
        {200, {1000, -1}, 1001, 1000, 0},
        {200, {1001, -1}, 5000, -1, 0},
        {200, {100, -1}, 100, -1, 0},
        {200, {100, -1}, -1, -1, 0},
        {200, {0, -1}, 900, -1, 0},
        // Closed ranges: what lies past the last byte is read past too.
        {200, {100, 199}, 900, 100, 700},
        {200, {0, 899}, 900, 0, 0},
        {200, {0, 99}, 1100, 0, 1000},
        {200, {0, 99}, 1101, -1, 0},
        {200, {500, 599}, 1100, 500, 500},
        {200, {500, 599}, 1101, -1, 0},
        {200, {100, 900}, 900, -1, 0},
        {200, {100, 199}, -1, -1, 0},
        {200, {100, 199}, 10000000000, -1, 0},
        // Not a whole resource, or no range.
        {206, {100, -1}, 900, -1, 0},
        {200, {-1, -1}, 900, -1, 0},
        {200, {200, 100}, 900, -1, 0},
    };
    for (const Case& c : cases) {
        int64_t before = -7, after = -7;
        const bool serves = wholeResourceSkip(c.status, c.range, c.length, 1000, before, after);
        EXPECT_EQ(serves, c.before >= 0)
            << c.status << " " << c.range.first << "-" << c.range.last << " " << c.length;
        if (serves) {
            EXPECT_EQ(before, c.before) << c.range.first << "-" << c.range.last << " " << c.length;
            EXPECT_EQ(after, c.after) << c.range.first << "-" << c.range.last << " " << c.length;
        }
    }
}

TEST(HttpResponseChecksTest, HostsDecodeOnlyToUsableNames) {
    struct Case {
        const char* host;
        const char* decoded;  // null when refused
    };
    const Case cases[] = {
        {"cdn.example", "cdn.example"},
        {"cdn%2Eexample", "cdn.example"},
        {"cdn%2eexample", "cdn.example"},
        {"a%00b", nullptr},
        {"a%0Ab", nullptr},
        {"a%20b", nullptr},
        {"a b", nullptr},
        {"a%2", nullptr},
        {"a%", nullptr},
        {"a%g1", nullptr},
        {"\x7f", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string decoded;
        EXPECT_EQ(decodeUrlHost(c.host, decoded), c.decoded != nullptr) << c.host;
        if (c.decoded) {
            EXPECT_EQ(decoded, c.decoded);
        }
    }
}

TEST(HttpResponseChecksTest, RedirectsResolveAgainstTheRequest) {
    const net::AseUrl base("http://cdn.example:8080/a/b/file.mp4?x=1");
    struct Case {
        const char* location;
        const char* target;  // null when refused
    };
    const Case cases[] = {
        {"/x", "http://cdn.example:8080/x"},
        {"other.mp4", "http://cdn.example:8080/a/b/other.mp4"},
        {"../c/d", "http://cdn.example:8080/a/c/d"},
        {"//mirror.example/m", "http://mirror.example/m"},
        {"http://mirror.example/m", "http://mirror.example/m"},
        {"?y=2", "http://cdn.example:8080/a/b/file.mp4?y=2"},
        {"", nullptr},
        {"https://mirror.example/m", nullptr},
        {"ftp://mirror.example/m", nullptr},
        {"file:///etc/passwd", nullptr},
        {"http://bad%00host/m", nullptr},
        {"http://a\r\nX-Injected: 1/", nullptr},
        {"http:///nohost", nullptr},
    };
    net::AseUrl target;
    // A control byte the request URL already carried is refused as well.
    EXPECT_FALSE(resolveRedirectLocation(net::AseUrl(std::string("http:../d\0n/f", 13)), ".e", target));
    for (const Case& c : cases) {
        EXPECT_EQ(resolveRedirectLocation(base, c.location, target), c.target != nullptr) << c.location;
        if (c.target) {
            EXPECT_EQ(target.str(), c.target) << c.location;
        }
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
