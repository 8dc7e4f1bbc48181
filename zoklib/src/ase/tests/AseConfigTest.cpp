#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "AseConfig.h"
#include "MediaFileDriver.h"

using namespace quorvex::ase;

namespace {

bool s_media = true;
ConfigLogger s_mediaLogger("MediaStreamLog", s_media);
bool s_byteRange = true;
ConfigLogger s_byteRangeLogger("ByteRangeDownloader", s_byteRange);

bool* switchOf(const char* name) {
    for (const auto& logger : configLoggerList())
        if (strcmp(logger.first, name) == 0) return logger.second;
    return nullptr;
}

TEST(AseConfigTest, LoggerSwitchesFollowTheirParameters) {
    ASSERT_NE(nullptr, switchOf("IsoMediaFile"));
    ASSERT_NE(nullptr, switchOf("quorvex::ase::QvrxIsoMediaFile"));
    MapConfig config;
    setLoggerLevels(config);
    for (const auto& logger : configLoggerList()) EXPECT_TRUE(*logger.second) << logger.first;

    config.setParameter("logger.default", "false");
    config.setParameter("logger.MediaStreamLog", "true");
    setLoggerLevels(config);
    EXPECT_TRUE(s_media);
    EXPECT_FALSE(s_byteRange);
    EXPECT_FALSE(*switchOf("IsoMediaFile"));

    config.setParameter("logger.default", "FALSE");
    config.setParameter("logger.ByteRangeDownloader", "False");
    config.setParameter("logger.quorvex::ase::QvrxIsoMediaFile", "false");
    setLoggerLevels(config);
    EXPECT_TRUE(s_byteRange);
    EXPECT_FALSE(*switchOf("quorvex::ase::QvrxIsoMediaFile"));
}

TEST(AseConfigTest, BooleansReadInAnyCase) {
    MapConfig config;
    for (const char* yes : {"TRUE", "True", "1"}) {
        config.setParameter("p", yes);
        EXPECT_TRUE(getConfigBool(config, "p", false)) << yes;
    }
    for (const char* no : {"0", "FALSE"}) {
        config.setParameter("p", no);
        EXPECT_FALSE(getConfigBool(config, "p", true)) << no;
    }
    for (const char* other : {"yes", " true", ""}) {
        config.setParameter("p", other);
        EXPECT_TRUE(getConfigBool(config, "p", true)) << other;
        EXPECT_FALSE(getConfigBool(config, "p", false)) << other;
    }
    EXPECT_TRUE(getConfigBool(config, "absent", true));
}

}  // namespace
