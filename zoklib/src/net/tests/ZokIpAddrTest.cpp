#include "ZokIpAddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace net {
namespace {

TEST(ZokIpAddrTest, ParsesOnlyDottedIpv4) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"10.0.0.1", true},   {"255.255.255.255", true}, {"0.0.0.0", true},    {" 10.0.0.1", false},
        {"10.0.0.1 ", false}, {"10.0.1", false},         {"::1", false},       {"host.test", false},
        {"", false},          {"256.0.0.1", false},      {"1.2.3.4.5", false}, {"10.0.0.1:53", false},
    };
    for (const Case& c : cases) {
        const ZokIpAddr a(c.text);
        EXPECT_EQ(a.isValid(), c.valid) << c.text;
        EXPECT_EQ(a.toString(), c.valid ? std::string(c.text) : std::string()) << c.text;
        ZokIpAddr b;
        EXPECT_EQ(b.parse(c.text), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(b.family(), 0);
        }
    }
}

TEST(ZokIpAddrTest, AddressWordIsInNetworkOrder) {
    const ZokIpAddr a("10.0.0.1");
    EXPECT_EQ(a.address(), htonl(0x0A000001u));
    EXPECT_EQ(ZokIpAddr::fromIpv4(htonl(0x0A000001u)), a);
    const ZokIpAddr zero = ZokIpAddr::fromIpv4(0);
    EXPECT_TRUE(zero.isValid());
    EXPECT_EQ(zero.toString(), "0.0.0.0");
}

TEST(ZokIpAddrTest, FailedParseInvalidatesAnEarlierValue) {
    ZokIpAddr a("10.0.0.1");
    EXPECT_FALSE(a.parse("nonsense"));
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(a.toString(), "");
}

TEST(ZokIpAddrTest, InvalidValuesAreNeverEqualNorOrdered) {
    const ZokIpAddr none1, none2("x"), a("10.0.0.1");
    EXPECT_FALSE(none1 == none2);
    EXPECT_TRUE(none1 != none2);
    EXPECT_FALSE(none1 == none1);
    EXPECT_FALSE(none1 < none2);
    EXPECT_FALSE(none2 < none1);
    EXPECT_FALSE(a < none1);
    EXPECT_FALSE(none1 < a);
    EXPECT_TRUE(a != none1);
}

TEST(ZokIpAddrTest, OrderServesOrderedSets) {
    const ZokIpAddr a("10.0.0.1"), b("10.0.0.2"), c("192.168.1.1"), a2("10.0.0.1");
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a != a2);
    EXPECT_FALSE(a < a2);
    EXPECT_NE(a < b, b < a);
    // The order compares the network-order word as a native integer.
    EXPECT_EQ(a < c, a.address() < c.address());
    std::set<ZokIpAddr> set{c, a, b, a2};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count(ZokIpAddr("10.0.0.2")), 1u);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
