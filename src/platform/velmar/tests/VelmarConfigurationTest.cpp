// The engine's option table and the validation messages.
#include "VelmarConfiguration.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class VelmarConfigurationTest : public ::testing::Test {
protected:
    void TearDown() override { VelmarConfiguration::values = VelmarOptions(); }
};

TEST_F(VelmarConfigurationTest, ValidationMessages) {
    const struct {
        const char* name;
        void (*change)(VelmarOptions&);
        const char* message;  // empty: valid as far as this Part goes
    } cases[] = {
        {"defaults", [](VelmarOptions&) {}, ""},
        {"fps", [](VelmarOptions& v) { v.fpsTarget = -1; }, "--fps-target must be >= 0! (-1)\n"},
        {"first of two",
         [](VelmarOptions& v) {
             v.textCacheCapacity = -3;
             v.keyRepeatDelay = -2;
         },
         "--key-auto-repeat-delay must be >= 0! (-2)\n"},
        {"interval", [](VelmarOptions& v) { v.keyRepeatInterval = -9; },
         "--key-auto-repeat-interval must be >= 0! (-9)\n"},
        {"disk", [](VelmarOptions& v) { v.diskCacheCapacity = -1; },
         "--disk-cache-capacity must be >= 0! (-1)\n"},
        {"threads", [](VelmarOptions& v) { v.imageThreads = -1; }, "--image-threads must be >= 0! (-1)\n"},
        {"resource", [](VelmarOptions& v) { v.resourceCacheCapacity = -1; },
         "--resource-cache-capacity must be >= 0! (-1)\n"},
        {"surface", [](VelmarOptions& v) { v.surfaceCacheCapacity = -1; },
         "--surface-cache-capacity must be >= 0! (-1)\n"},
        {"text", [](VelmarOptions& v) { v.textCacheCapacity = -1; },
         "--text-cache-capacity must be >= 0! (-1)\n"},
        {"disk without path",
         [](VelmarOptions& v) {
             v.diskCacheCapacity = 1000;
             v.diskCachePath.clear();
         },
         "Velmar DiskCachePath must not be empty!\n"},
        {"no disk, no path", [](VelmarOptions& v) { v.diskCachePath.clear(); }, ""},
        {"playback may be negative", [](VelmarOptions& v) { v.surfaceCachePlaybackCapacity = -5; }, ""},
    };
    for (const auto& c : cases) {
        VelmarConfiguration::values = VelmarOptions();
        c.change(VelmarConfiguration::values);
        ::testing::internal::CaptureStderr();
        const bool valid = VelmarConfiguration::validate();
        const std::string written = ::testing::internal::GetCapturedStderr();
        if (*c.message) {
            EXPECT_FALSE(valid) << c.name;
            EXPECT_EQ(c.message, written) << c.name;
        } else {
            EXPECT_EQ("", written) << c.name;
        }
    }
}

TEST_F(VelmarConfigurationTest, OptionTableEndsWithTheTwoGroups) {
    const base::ConfigurationOptions options = VelmarConfiguration::getOptions();
    std::vector<std::string> tail;
    for (const auto& option : options)
        tail.push_back(option.longName ? option.longName : std::string("#") + option.help);
    const std::vector<std::string> expected = {"#Velmar Options",
                                               "user-name",
                                               "user-password",
                                               "debug-flags",
                                               "surface-cache-capacity",
                                               "surface-cache-playback-capacity",
                                               "text-cache-capacity",
                                               "text-cache-playback-capacity",
                                               "disk-cache-capacity",
                                               "disk-cache-max-pending",
                                               "disk-cache-max-writes",
                                               "resource-cache-capacity",
                                               "disk-cache-path",
                                               "fps-target",
                                               "key-repeat-style",
                                               "key-repeat-interval",
                                               "key-repeat-delay",
                                               "cache-animations",
                                               "image-threads",
                                               "no-linenoise",
                                               "send-secure-cookies",
                                               "no-splash-screen",
                                               "no-platform-surface-decoders",
                                               "garbage-collect-timeout",
                                               "script-memory-budget",
                                               "script-time-limit",
                                               "#Velmar Text Engine Options",
                                               "text-font-path",
                                               "default-locale",
                                               "font-face-cache-capacity",
                                               "font-span-cache-capacity"};
    ASSERT_GE(tail.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(tail.end() - expected.size(), tail.end()));
    for (const auto& option : options) {
        if (option.longName && std::strcmp(option.longName, "user-password") == 0) {
            EXPECT_TRUE(option.isSecret());
        }
        if (option.longName && std::strcmp(option.longName, "send-secure-cookies") == 0) {
            EXPECT_EQ('K', option.shortName);
        }
    }
}

TEST_F(VelmarConfigurationTest, SwitchesSetTheirVariables) {
    base::ConfigurationOptions options = VelmarConfiguration::getOptions();
    for (auto& option : options) {
        if (!option.longName) continue;
        const std::string name = option.longName;
        if (name == "no-splash-screen" || name == "send-secure-cookies" || name == "no-linenoise")
            option.setValue(nullptr);
        if (name == "no-splash-screen") option.setValue(nullptr);  // twice still off
        if (name == "user-password") option.setValue("hunter2");
    }
    EXPECT_FALSE(VelmarConfiguration::values.splashScreen);
    EXPECT_TRUE(VelmarConfiguration::values.sendSecureCookies);
    for (const auto& option : options) {
        if (option.longName && std::strcmp(option.longName, "user-password") == 0) {
            EXPECT_EQ(std::string::npos, option.displayText().find("hunter2"));
        }
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
