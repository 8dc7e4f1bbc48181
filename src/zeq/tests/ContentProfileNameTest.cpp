#include <gtest/gtest.h>

#include "ContentProfileName.h"

namespace quorvex {
namespace zeq {
namespace {

TEST(ContentProfileNameTest, NamesOfTheTableOnly) {
    EXPECT_EQ(contentProfileName(0x6008), "heaac-2-elem");
    EXPECT_EQ(contentProfileName(0xC002), "dfxp-ls-sdh");
    EXPECT_EQ(contentProfileName(13), "nodrm-h264bpl13-dash");
    for (ContentProfile none : {0, 21, 0x6000, 0x600C, 0xC000, 0xC003})
        EXPECT_EQ(contentProfileName(none), "");
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
