#include "NetworkErrorCode.h"

#include <gtest/gtest.h>

#include <climits>

namespace quorvex {
namespace net {
namespace {

// Each row covers the inclusive range [first, last]; every entry inside is
// checked one by one, and so are the values just outside each table.
struct Range {
    int32_t first;
    int32_t last;
    int32_t expected;
};

TEST(NetworkErrorCodeTest, GroupOfEveryCodeFromMinus300To300) {
    const Range groups[] = {
        {-300, -1, 7}, {0, 0, 0}, {1, 5, 2}, {6, 6, 3}, {7, 9, 4}, {10, 12, 5}, {13, 199, 7}, {200, 300, 6},
    };
    for (const Range& r : groups) {
        for (int32_t code = r.first; code <= r.last; ++code) {
            EXPECT_EQ(networkErrorGroup(code), r.expected) << "code " << code;
        }
    }
    EXPECT_EQ(networkErrorGroup(INT32_MIN), 7);
    EXPECT_EQ(networkErrorGroup(INT32_MAX), 6);
}

TEST(NetworkErrorCodeTest, CurlTableEntryByEntry) {
    const Range table[] = {
        {0, 0, 0},    {1, 4, 16},   {5, 6, 6},   {7, 7, 4},    {8, 27, 16},
        {28, 28, 5},  {29, 34, 16}, {35, 35, 7}, {36, 54, 16}, {55, 55, 13},
        {56, 56, 14}, {57, 59, 16}, {60, 60, 8}, {61, 76, 16}, {77, 77, 9},
    };
    int32_t next = 0;
    for (const Range& r : table) {
        ASSERT_EQ(r.first, next) << "the rows cover 0..77 without gaps";
        for (int32_t code = r.first; code <= r.last; ++code) {
            EXPECT_EQ(networkErrorFromCurlCode(code), r.expected) << "CURLcode " << code;
        }
        next = r.last + 1;
    }
    ASSERT_EQ(next, 78);
    for (int32_t outside : {78, 79, 1000, INT32_MAX, -1, -78, INT32_MIN}) {
        EXPECT_EQ(networkErrorFromCurlCode(outside), NetworkError) << "CURLcode " << outside;
    }
}

TEST(NetworkErrorCodeTest, EngineTableEntryByEntry) {
    const Range table[] = {
        {-86, -86, 7},  {-85, -85, 5}, {-84, -84, 4}, {-83, -83, 6}, {-82, -82, 5}, {-81, -81, 4},
        {-80, -80, 3},  {-79, -79, 4}, {-78, -70, 6}, {-69, -63, 4}, {-62, -62, 5}, {-61, -58, 4},
        {-57, -57, 5},  {-56, -55, 4}, {-54, -54, 6}, {-53, -53, 5}, {-52, -52, 6}, {-51, -21, 16},
        {-20, -20, 15}, {-19, -1, 16}, {0, 0, 0},
    };
    int32_t next = -86;
    for (const Range& r : table) {
        ASSERT_EQ(r.first, next) << "the rows cover -86..0 without gaps";
        for (int32_t code = r.first; code <= r.last; ++code) {
            EXPECT_EQ(networkErrorFromAseCode(code), r.expected) << "engine code " << code;
        }
        next = r.last + 1;
    }
    ASSERT_EQ(next, 1);
    for (int32_t outside : {1, 2, 86, 1000, INT32_MAX, -87, -88, -173, INT32_MIN}) {
        EXPECT_EQ(networkErrorFromAseCode(outside), NetworkError) << "engine code " << outside;
    }
}

TEST(NetworkErrorCodeTest, TypicalFailuresLandInTheirGroups) {
    struct Case {
        int32_t curlCode;
        int32_t code;
        int32_t group;
    };
    const Case cases[] = {
        {28, TimeoutError, 2},       // operation timed out
        {6, DnsError, 3},            // couldn't resolve host
        {35, SslHandshakeError, 4},  // TLS connect error
        {56, RecvError, 7},          // receive error
        {47, NetworkError, 7},       // too many redirects is no connect error
        {51, NetworkError, 7},       // peer verification is not the CA check
    };
    for (const Case& c : cases) {
        EXPECT_EQ(networkErrorFromCurlCode(c.curlCode), c.code) << c.curlCode;
        EXPECT_EQ(networkErrorGroup(networkErrorFromCurlCode(c.curlCode)), c.group) << c.curlCode;
    }
    EXPECT_EQ(networkErrorFromAseCode(AS_DNS_NO_ADDRESS), DnsError);
    EXPECT_EQ(networkErrorFromAseCode(AS_TLS_FAILURE), SslHandshakeError);
    EXPECT_EQ(networkErrorFromAseCode(AS_BAD_URL), UrlError);
    EXPECT_EQ(networkErrorFromAseCode(AS_RESPONSE_MALFORMED), NetworkError);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
