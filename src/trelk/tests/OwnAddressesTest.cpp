// The machine's own addresses as the REST port asks them, with the process
// out of descriptors: a reading that fails keeps the last list known.
#include "OwnAddresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "NoDescriptorsLeft.h"

namespace quorvex {
namespace trelk {
namespace {

in6_addr v4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return OwnAddresses::mapped(address);
}

TEST(OwnAddresses, AReadingThatFailsKeepsTheLastListKnown) {
    // Read anew at every ask.
    OwnAddresses addresses(0);
    ASSERT_TRUE(addresses.contains(v4("127.0.0.1")));
    EXPECT_FALSE(addresses.contains(v4("192.0.2.1")));
    {
        test::NoDescriptorsLeft none;
        ASSERT_TRUE(none.ok());
        EXPECT_TRUE(addresses.contains(v4("127.0.0.1")));
        EXPECT_FALSE(addresses.contains(v4("192.0.2.1")));
    }
    EXPECT_TRUE(addresses.contains(v4("127.0.0.1")));
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
