// Time-based and name-based UUIDs: their text form, version and variant,
// the timestamp's epoch, and version 3 as python's uuid module makes it.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UpnpUuid.h"

namespace quorvex {
namespace upnp {
namespace {

std::string text(const UpnpUuid& u) {
    char out[UUID_TEXT_SIZE];
    uuid_unpack(&u, out);
    return out;
}

uint64_t timestampOf(const UpnpUuid& u) {
    return (static_cast<uint64_t>(u.time_hi_and_version & 0x0FFF) << 48) |
           (static_cast<uint64_t>(u.time_mid) << 32) | u.time_low;
}

// The DNS and URL namespaces of RFC 4122.
UpnpUuid ns(uint32_t low) {
    return UpnpUuid{low, 0x9dad, 0x11d1, 0x80, 0xb4, {0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
}

TEST(UpnpUuid, TimeBasedUuidsHaveTheirFormAndOneNode) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    UpnpUuid first;
    ASSERT_EQ(1, uuid_create(&first));
    std::set<std::string> seen;
    UpnpUuid previous = first;
    for (int i = 0; i < 2000; ++i) {
        UpnpUuid u;
        uuid_create(&u);
        EXPECT_TRUE(std::regex_match(text(u), form)) << text(u);
        EXPECT_TRUE(u.node[0] & 0x80);
        EXPECT_EQ(0, memcmp(first.node, u.node, 6));
        // Within one clock reading the tick counter keeps them apart.
        EXPECT_GT(timestampOf(u), timestampOf(previous));
        seen.insert(text(u));
        previous = u;
    }
    EXPECT_EQ(2000u, seen.size());
}

TEST(UpnpUuid, ThreadsGetDistinctUuids) {
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i) {
                UpnpUuid u;
                uuid_create(&u);
                list.push_back(text(u));
            }
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    EXPECT_EQ(2000u, all.size());
}

TEST(UpnpUuid, TimestampsCountFromTheGregorianReform) {
    struct timeval epoch = {0, 0};
    EXPECT_EQ(122192928000000000ULL, uuid_timestamp(epoch));
    struct timeval later = {1, 5};
    EXPECT_EQ(122192928010000050ULL, uuid_timestamp(later));
}

TEST(UpnpUuid, NameBasedUuidsEqualPythonsUuid3) {
    // python3 -c "import uuid; print(uuid.uuid3(uuid.NAMESPACE_DNS, 'www.example.com'))" and NAMESPACE_URL.
    const struct {
        uint32_t ns;
        std::string name;
        const char* expected;
    } cases[] = {
        {0x6ba7b810, "www.example.com", "5df41881-3aed-3515-88a7-2f4a814cf09e"},
        {0x6ba7b811, "http://10.0.0.1:9080/", "e079932b-c6cb-3541-93a1-06ed7d231e58"},
    };
    for (const auto& c : cases) {
        UpnpUuid u;
        uuid_create_from_name(&u, ns(c.ns), c.name.data(), static_cast<int>(c.name.size()));
        EXPECT_EQ(c.expected, text(u));
    }
}

TEST(UpnpUuid, ComparisonGoesFieldByField) {
    UpnpUuid a = ns(1);
    UpnpUuid b = a;
    EXPECT_EQ(0, uuid_compare(&a, &b));
    b.node[5] = 0xc9;
    EXPECT_EQ(-1, uuid_compare(&a, &b));
    EXPECT_EQ(1, uuid_compare(&b, &a));
    b = a;
    b.time_low = 0;
    b.node[5] = 0xff;
    EXPECT_EQ(1, uuid_compare(&a, &b));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
