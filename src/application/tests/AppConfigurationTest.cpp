#include "AppConfiguration.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(AppConfigurationTest, ExpandAppendsParametersAndSubstitutes) {
    EXPECT_EQ("a/b?x=1", AppConfiguration::expandUrl("a/b", "x=1"));
    EXPECT_EQ("a/b?y=2&x=1", AppConfiguration::expandUrl("a/b?y=2", "x=1"));
    EXPECT_EQ("a/b", AppConfiguration::expandUrl("a/b", ""));
    EXPECT_EQ("a?w=1280&h=720&r=16_9&u=%UNKNOWN%",
              AppConfiguration::expandUrl(
                  "a", "w=%DEVICE_WIDTH%&h=%DEVICE_HEIGHT%&r=%DEVICE_ASPECT_RATIO%&u=%UNKNOWN%"));
}

TEST(AppConfigurationTest, SubstitutionIsOnePass) {
    base::Variant variables;
    variables["A"] = "%B%";
    variables["B"] = "b";
    variables["N"] = 7;
    EXPECT_EQ("%B% b 7 100% %", AppConfiguration::substituteVariables("%A% %B% %N% 100% %", variables));
    variables["SELF"] = "%SELF%";
    EXPECT_EQ("%SELF%", AppConfiguration::substituteVariables("%SELF%", variables));
    EXPECT_EQ("no percent", AppConfiguration::substituteVariables("no percent", variables));
    EXPECT_EQ("%A%", AppConfiguration::substituteVariables("%A%", base::Variant("not a map")));
}

TEST(AppConfigurationTest, AspectRatioAndVersion) {
    const struct {
        int width, height, setting;
        const char* ratio;
    } cases[] = {{1280, 720, 0, "16_9"}, {1024, 768, 0, "4_3"}, {1024, 0, 0, "16_9"}, {1280, 720, 2, "4_3"}};
    for (const auto& c : cases) {
        AppConfiguration::uiWidth = c.width;
        AppConfiguration::uiHeight = c.height;
        AppConfiguration::aspectRatioSetting = c.setting;
        EXPECT_EQ(c.ratio, AppConfiguration::aspectRatio());
    }
    AppConfiguration::uiWidth = 1280;
    AppConfiguration::uiHeight = 720;
    EXPECT_TRUE(AppConfiguration::aspectRatioOption("4:3", nullptr));
    EXPECT_EQ("4_3", AppConfiguration::aspectRatio());
    AppConfiguration::aspectRatioSetting = 0;
    EXPECT_FALSE(AppConfiguration::versionOption("3.2", nullptr));
    EXPECT_EQ("2013.2.64", AppConfiguration::appVersion());
    EXPECT_TRUE(AppConfiguration::versionOption("3.0", nullptr));
    EXPECT_EQ("3.0.0", AppConfiguration::appVersion());
    AppConfiguration::version = 0;
}

TEST(AppConfigurationTest, BuiltInAddressesWithoutAnApplication) {
    AppConfiguration::uiUrlValue.clear();
    EXPECT_EQ("http://" + AppConfiguration::localControlHost + "/uiboot/", AppConfiguration::uiUrl(true));
    AppConfiguration::uiUrlValue = "https://ui.test/";
    AppConfiguration::uiUrlParams = "v=%ZOKLIB_VERSION%";
    EXPECT_EQ("https://ui.test/?v=2013.2.64", AppConfiguration::uiUrl(true));
    EXPECT_EQ("http://" + AppConfiguration::localControlHost + "/uiboot/", AppConfiguration::uiUrl(false));
    AppConfiguration::uiUrlValue.clear();
    AppConfiguration::uiUrlParams.clear();
}

}  // namespace
}  // namespace quorvex
