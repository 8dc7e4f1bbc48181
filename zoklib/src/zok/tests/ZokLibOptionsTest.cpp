// The option group "ZOK Options" read from argv, ZV_ environment variables
// and the configuration file; the configuration check; the bitrate ranges.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "BitrateRange.h"
#include "BuildKind.h"
#include "Configuration.h"
#include "LogRecorder.h"
#include "TempDir.h"
#include "ZokLib.h"

namespace quorvex {
namespace {

struct OptionCase {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string configFile;  // contents of conf.xml; empty for none
    bool verification;
    std::string zelpUrl;
    int32_t threads;
};

void resetValues() {
    ZokLibConfiguration::sslPeerVerification = true;
    ZokLibConfiguration::zelpUrl.clear();
    ZokConfiguration::zeqThreadPoolThreadCount = 5;
    base::Configuration::configFile.clear();
}

class ZokLibOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Configuration::dataPath = data.path();
        resetValues();
    }
    void TearDown() override { resetValues(); }

    // Runs the check as the application does, with every collected option.
    bool check(const OptionCase& c) {
        for (const auto& variable : c.environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
        if (!c.configFile.empty()) {
            data.write("conf.xml", "<config_root>" + c.configFile + "</config_root>");
            base::Configuration::configFile = "conf.xml";
        }
        std::vector<const char*> argv{"zok"};
        for (const std::string& argument : c.arguments) argv.push_back(argument.c_str());
        const bool ok =
            ZokLib::checkConfiguration(static_cast<int>(argv.size()), argv.data(), ZokLib::getOptions());
        for (const auto& variable : c.environment) unsetenv(variable.first.c_str());
        return ok;
    }

    test::TempDir data;
};

TEST_F(ZokLibOptionsTest, ValuesFromEverySource) {
    const OptionCase cases[] = {
        {"defaults", {}, {}, "", true, "", 5},
        {"negated flag alone", {"--disable-ssl-peer-verification"}, {}, "", false, "", 5},
        {"negated flag true", {"--disable-ssl-peer-verification", "true"}, {}, "", false, "", 5},
        {"negated flag 1", {"--disable-ssl-peer-verification", "1"}, {}, "", false, "", 5},
        {"negated flag false", {"--disable-ssl-peer-verification", "false"}, {}, "", true, "", 5},
        {"negated flag 0", {"--disable-ssl-peer-verification", "0"}, {}, "", true, "", 5},
        {"short negated flag", {"-P"}, {}, "", false, "", 5},
        {"environment",
         {},
         {{"ZV_DISABLE_SSL_PEER_VERIFICATION", "1"}, {"ZV_ZELP_URL", "https://env.test/"}},
         "",
         false,
         "https://env.test/",
         5},
        {"configuration file",
         {},
         {},
         "<zelp_url>https://file.test/</zelp_url><zeq_threadpool_threadcount>7</zeq_threadpool_threadcount>",
         true,
         "https://file.test/",
         7},
        {"arguments over the file",
         {"-S", "https://arg.test/", "--zeq-threadpool-threadcount", "2k"},
         {},
         "<zelp_url>https://file.test/</zelp_url>",
         true,
         "https://arg.test/",
         2048},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        resetValues();
        EXPECT_TRUE(check(c));
        // A release build parses the option but keeps verifying.
        EXPECT_EQ(c.verification || base::kReleaseBuild, ZokLibConfiguration::sslPeerVerification);
        EXPECT_EQ(c.zelpUrl, ZokLibConfiguration::zelpUrl);
        EXPECT_EQ(c.threads, ZokConfiguration::zeqThreadPoolThreadCount);
    }
}

TEST_F(ZokLibOptionsTest, MissingDataPathIsAnInvalidConfiguration) {
    base::Configuration::dataPath = data.path() + "/nowhere";
    test::ScopedRecordingSink log;
    EXPECT_FALSE(check(OptionCase{"no data path", {}, {}, "", true, "", 5}));
    EXPECT_NE(std::string::npos, log->joined(TRACE_STARTUP).find("Invalid ZOK Configuration"));
}

TEST_F(ZokLibOptionsTest, GroupFollowsTheBaseOptionsAndPrecedesInstrumentation) {
    const base::ConfigurationOptions options = ZokLib::getOptions();
    std::vector<std::string> titles, own;
    bool inGroup = false;
    for (const base::ConfigurationOption& option : options) {
        if (!option.longName) {
            titles.push_back(option.help);
            inGroup = std::string(option.help) == "ZOK Options";
        } else if (inGroup) {
            own.push_back(option.longName);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Options", "ZOK Options", "Instrumentation Options"}), titles);
    EXPECT_EQ(
        (std::vector<std::string>{"zelp-url", "trace-areas", "write-enabled-trace-only", "zelp-cert",
                                  "zeq-threadpool-threadcount", "quit-deadline", "zeq-console-trusted", "video-bitrate-ranges",
                                  "min-audio-bitrate", "max-audio-bitrate", "disable-ssl-peer-verification"}),
        own);
}

// Each record as "profile:min-max".
std::vector<std::string> ranges(const std::string& value) {
    std::vector<std::string> texts;
    for (const auto& range : ZokLib::parseVideoBitrateRanges(value))
        texts.push_back(std::to_string(range->contentProfile) + ":" + std::to_string(range->minBitrate) +
                        "-" + std::to_string(range->maxBitrate));
    return texts;
}

// The same range for each video profile, 1 to 20.
std::vector<std::string> allVideo(const std::string& range) {
    std::vector<std::string> texts;
    for (int profile = 1; profile <= 20; ++profile) texts.push_back(std::to_string(profile) + ":" + range);
    return texts;
}

TEST(ZokLibBitrateRanges, Table) {
    const struct {
        const char* value;
        std::vector<std::string> records;
    } cases[] = {
        {"", {}},
        {",,,", {}},
        {"500-3000", allVideo("500-3000")},
        {"  1000  ", allVideo("1000-1000")},
        {"-2000", allVideo("0-2000")},
        {"800-", allVideo("800-4294967295")},
        {"none-h264mpl30-dash: 100 - 200", {"14:100-200"}},
        {"heaac-2-dash:64-", {"24582:64-4294967295"}},
        {"dfxp-ls-sdh:5", {"49154:5-5"}},
        {"none-h264mpl30-dash:1-2-3,none-h264mpl31-dash:4-5", {"15:4-5"}},
        {"a:b:1-2,none-h264mpl40-dash:6-7", {"16:6-7"}},
        {"unknown-profile:1-2,nodrm-h264bpl13-dash:x-9", {"13:0-9"}},
        {"none-h264mpl30-dash:", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.records, ranges(c.value));
    }
}

TEST(ZokLibBitrateRanges, ReadsTheOption) {
    ZokLibConfiguration::videoBitrateRanges = "dd-5.1-m2ts:1-2";
    EXPECT_EQ(std::vector<std::string>{"24587:1-2"}, ranges(ZokLibConfiguration::videoBitrateRanges));
    EXPECT_EQ(1u, ZokLib::parseVideoBitrateRanges().size());
    ZokLibConfiguration::videoBitrateRanges.clear();
}

}  // namespace
}  // namespace quorvex
