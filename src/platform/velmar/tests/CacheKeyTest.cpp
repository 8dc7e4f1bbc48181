// Keys of the inspection paths.
#include "CacheKey.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(CacheKeyTest, Forms) {
    const struct {
        const char* in;
        const char* text;
        uintptr_t address;
        int position;
    } cases[] = {
        {"", "", 0, -1},
        {"0", "", 0, 0},
        {"12", "", 0, 12},
        {"12abc", "", 0, 12},
        {"0x1f", "", 0x1f, -1},
        {"0xABCdef", "", 0xabcdef, -1},
        {"0x", "", 0, -1},
        {"0xffffffffffffffffffff", "", UINTPTR_MAX, -1},
        {"99999999999999", "", 0, 2147483647},
        {"\"12\"", "12", 0, -1},
        {"\"0x10\"", "0x10", 0, -1},
        {"\"\"", "\"\"", 0, -1},  // too short to be quoted: taken as text
        {"\"a", "\"a", 0, -1},
        {"logo.png", "logo.png", 0, -1},
    };
    for (const auto& c : cases) {
        const CacheKey key = CacheKey::parse(c.in);
        EXPECT_EQ(c.text, key.text) << c.in;
        EXPECT_EQ(c.address, key.address) << c.in;
        EXPECT_EQ(c.position, key.position) << c.in;
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
