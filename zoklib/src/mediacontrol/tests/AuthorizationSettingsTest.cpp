#include "AuthorizationSettings.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace mediacontrol {
namespace {

TEST(AuthorizationSettingsTest, Texts) {
    struct Case {
        const char* use;
        const char* count;
        const char* delay;
        bool expectUse;
        int32_t expectCount;
        int32_t expectDelay;
    };
    const Case cases[] = {
        {"", "", "", true, 2, 1},          {"t", "3", "5", true, 3, 5},
        {"1", "0", "0", true, 1, 0},       // never fewer than one attempt
        {"false", "x", "x", false, 2, 0},  // unparsable count keeps the default
        {"TRUE", "-4", "-1", false, 1, 0}, {"yes", "7abc", "2s", false, 7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.use) + "|" + c.count + "|" + c.delay);
        const AuthorizationSettings settings = AuthorizationSettings::fromTexts(c.use, c.count, c.delay);
        EXPECT_EQ(c.expectUse, settings.useManifestCache);
        EXPECT_EQ(c.expectCount, settings.retryCount);
        EXPECT_EQ(c.expectDelay, settings.retryDelaySeconds);
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
