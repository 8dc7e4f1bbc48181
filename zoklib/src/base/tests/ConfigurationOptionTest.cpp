#include "ConfigurationOption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Configuration.h"
#include "ConfigurationSandbox.h"

namespace quorvex {
namespace base {
namespace {

using O = ConfigurationOption;

TEST(ConfigurationOptionTest, SwitchesAcceptBooleanWords) {
    struct Case {
        const char* text;
        bool accepted;
        bool sense;  // the option's sense after the call
    } cases[] = {
        {nullptr, true, true}, {"", true, true},       {"true", true, true},   {"TRUE", true, true},
        {"1", true, true},     {"false", true, false}, {"FaLsE", true, false}, {"0", true, false},
        {"no", false, true},   {"yes", false, true},   {"2", false, true},
    };
    for (bool inverted : {false, true}) {
        for (const Case& c : cases) {
            // Start from the opposite of what a refused text must keep.
            bool variable = !inverted;
            O option(0, "s", O::Switch | (inverted ? O::Inverted : 0), &variable, "help");
            EXPECT_EQ(c.accepted, option.setValue(c.text)) << (c.text ? c.text : "null");
            EXPECT_EQ(c.sense, option.switchOn()) << (c.text ? c.text : "null");
            // An inverted switch stores the opposite of its sense.
            EXPECT_EQ(c.sense != inverted, variable) << (c.text ? c.text : "null");
            EXPECT_EQ(c.sense ? "*" : "", option.valueText());
            EXPECT_EQ(Variant(c.sense), option.toVariant());
        }
    }
}

TEST(ConfigurationOptionTest, IntegersTakeUnitsAndStayInRange) {
    struct Case {
        const char* text;
        bool accepted;
        int32_t stored;
    } cases[] = {
        {"42", true, 42},
        {"-1", true, -1},
        {"", true, 0},
        {"1k", true, 1024},
        {"1KB", true, 1024},
        {"2M", true, 2097152},
        {"3mb", true, 3145728},
        {"1g", true, 1073741824},
        {"7b", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        // A bad unit fails but keeps the number in front of it.
        {"5x", false, 5},
        {"abc", false, 0},
        // Values the 32-bit variable cannot hold are refused, not wrapped.
        {"2147483648", false, 77},
        {"4294967295", false, 77},
        {"-2147483649", false, 77},
        {"99999999999999999999", false, 77},
        {"2g", false, 77},
        {"2048m", false, 77},
        {"4194304k", false, 77},
        {nullptr, false, 77},
    };
    for (const Case& c : cases) {
        int32_t variable = 77;
        O option(0, "n", O::Integer, &variable, "help");
        EXPECT_EQ(c.accepted, option.setValue(c.text)) << (c.text ? c.text : "null");
        EXPECT_EQ(c.stored, variable) << (c.text ? c.text : "null");
        EXPECT_EQ(std::to_string(variable), option.valueText());
        EXPECT_EQ(Variant(static_cast<long long>(variable)), option.toVariant());
    }
}

TEST(ConfigurationOptionTest, StringsExpandALeadingVariable) {
    ScopedEnvironment environment;
    environment.set("ZVTEST_HOME", "/root");
    environment.unset("ZVTEST_UNSET");
    struct Case {
        const char* text;
        const char* stored;
    } cases[] = {
        {"$ZVTEST_HOME/z.log", "/root/z.log"},
        {"$ZVTEST_HOME", "/root"},
        {"$ZVTEST_UNSET/z.log", "$ZVTEST_UNSET/z.log"},
        {"a/$ZVTEST_HOME", "a/$ZVTEST_HOME"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string variable = "old";
        O option(0, "t", O::String, &variable, "help");
        EXPECT_TRUE(option.setValue(c.text));
        EXPECT_EQ(c.stored, variable);
        EXPECT_EQ(Variant(c.stored), option.toVariant());
    }
    std::string variable = "old";
    EXPECT_FALSE(O(0, "t", O::String, &variable, "help").setValue(nullptr));
    EXPECT_EQ("old", variable);
}

std::string lastCallbackValue;
bool recordingCallback(const char* value, std::string* text) {
    if (value) {
        lastCallbackValue = value;
        return std::string(value) != "refuse";
    }
    *text = "shown:" + lastCallbackValue;
    return false;
}

TEST(ConfigurationOptionTest, CallbacksPreParsedAndTitles) {
    O callback('c', "call", O::Callback, &recordingCallback, "help");
    EXPECT_TRUE(callback.setValue("v1"));
    EXPECT_EQ("shown:v1", callback.valueText());
    EXPECT_EQ(Variant("shown:v1"), callback.toVariant());
    EXPECT_FALSE(callback.setValue("refuse"));
    EXPECT_TRUE(callback.takesArgument());

    std::string file = "kept";
    O preParsed('x', "config-file", O::String | O::PreParsed, &file, "help");
    EXPECT_TRUE(preParsed.setValue("other"));
    EXPECT_EQ("kept", file);

    O title(0, nullptr, 0, nullptr, "Options", 0);
    EXPECT_FALSE(title.setValue("x"));
    EXPECT_EQ("", title.valueText());
    EXPECT_TRUE(title.toVariant().isNull());
    EXPECT_EQ(7, title.sources);
    EXPECT_FALSE(title.takesArgument());
    EXPECT_EQ("", title.configKey());
    EXPECT_EQ("", title.environmentName());
}

TEST(ConfigurationOptionTest, DerivedNames) {
    struct Case {
        const char* longName;
        const char* key;
        const char* environment;
    } cases[] = {
        {"write-data-path", "write_data_path", "ZV_WRITE_DATA_PATH"},
        {"Mixed.Case+9", "Mixed_Case_9", "ZV_MIXED_CASE_9"},
        {"caf\xc3\xa9", "caf__", "ZV_CAF__"},
    };
    for (const Case& c : cases) {
        bool variable = false;
        O option(0, c.longName, O::Switch, &variable, "help");
        EXPECT_EQ(c.key, option.configKey());
        EXPECT_EQ(c.environment, option.environmentName());
    }
}

TEST(ConfigurationOptionTest, ResolveLocation) {
    ConfigurationSandbox sandbox;
    const std::string data = Configuration::dataPath;
    Configuration::varPath = "/var/zv";
    struct Case {
        uint16_t flags;
        const char* value;
        std::string resolved;
    } cases[] = {
        {O::String | O::Location | O::DataRelative, "log.txt", data + "/log.txt"},
        {O::String | O::Location | O::DataRelative, "./log.txt", "./log.txt"},
        {O::String | O::Location | O::DataRelative, "/tmp/log.txt", "/tmp/log.txt"},
        {O::String | O::Location | O::DataRelative, "", ""},
        {O::String | O::Location | O::VarRelative, "keys", "/var/zv/keys"},
        {O::String | O::Location | O::VarRelative | O::DataRelative, "keys", "/var/zv/keys"},
        {O::String | O::Location, "ca.pem", "file://ca.pem"},
        {O::String | O::Location, "file://ca.pem", "file://ca.pem"},
        {O::String | O::Location, "", ""},
        {O::String, "plain", "plain"},
    };
    for (const Case& c : cases) {
        std::string variable = c.value;
        O option(0, "p", c.flags, &variable, "help");
        option.resolveLocation();
        EXPECT_EQ(c.resolved, variable) << c.value;
    }
}

TEST(ConfigurationOptionTest, BaseGroupAndItsArgumentWords) {
    ConfigurationSandbox sandbox;
    const ConfigurationOptions options = Configuration::defaultOptions();
    ASSERT_EQ(16u, options.size());
    EXPECT_EQ(std::string("Options"), options[0].help);
    EXPECT_EQ(0, options[0].flags);

    const std::vector<std::string> expected = {
        "--write-data-path",
        "/mtd_down/doro/empZOKA40/data/var",
        "--config-file",
        "",
        "--cache-path",
        "/mtd_down/doro/empZOKA40/data/cache",
        "--log-cache-capacity",
        "0",
        "--ui-cache-capacity",
        "0",
        "--loglevel",
        "40",
        "--logfile",
        "",
        "--cached-dns-domains",
        "",
        "--disable-telnet",
        "--telnet-port",
        "9536",
        "--binary-hash",
        "",
    };
    EXPECT_EQ(expected, Configuration::arguments(options));

    // Giving the inverted log switches stores false and shows them as given.
    for (const O& option : options) {
        if (option.longName && std::string(option.longName) == "disable-logcolor") {
            O copy = option;
            EXPECT_TRUE(copy.setValue(nullptr));
        }
    }
    EXPECT_FALSE(Configuration::logColor);
    const std::vector<std::string> words = Configuration::arguments(options);
    EXPECT_EQ(1, std::count(words.begin(), words.end(), "--disable-logcolor"));

    // An option without a long name is written with its letter; one with
    // neither help nor letter is left out.
    std::string a = "va";
    std::string b = "vb";
    Configuration::addOption(O('q', nullptr, O::String, &a, nullptr));
    Configuration::addOption(O(0, "silent", O::String, &b, nullptr));
    const ConfigurationOptions extended = Configuration::defaultOptions();
    ASSERT_EQ(18u, extended.size());
    const std::vector<std::string> more = Configuration::arguments(extended);
    EXPECT_EQ((std::vector<std::string>{"-q", "va"}), std::vector<std::string>(more.end() - 2, more.end()));
}

TEST(ConfigurationOptionTest, SecretsAreHiddenFromPeopleOnly) {
    std::string secret = "s3cr3t";
    O option(0, "token", O::String | O::Secret, &secret, "A secret.");
    EXPECT_EQ("s3cr3t", option.valueText());
    EXPECT_EQ(O::hiddenText, option.displayText());
    EXPECT_EQ(Variant(O::hiddenText), option.toVariant());
    EXPECT_TRUE(option.takesArgument());
    EXPECT_EQ((std::vector<std::string>{"--token", "s3cr3t"}), Configuration::arguments({option}));
    EXPECT_EQ((std::vector<std::string>{"--token", O::hiddenText}), Configuration::arguments({option}, true));
    secret.clear();
    EXPECT_EQ("", option.displayText());
    EXPECT_EQ(Variant(""), option.toVariant());

    bool flag = false;
    EXPECT_FALSE(O(0, "f", O::Switch | O::Secret, &flag, "help").takesArgument());
}

TEST(ConfigurationOptionTest, DefineEnvironment) {
    ScopedEnvironment environment;
    environment.unset("ZVTEST_FOO");
    environment.unset("ZVTEST_BAR");
    EXPECT_TRUE(Configuration::defineEnvironment("ZVTEST_FOO=bar=baz", nullptr));
    EXPECT_STREQ("bar=baz", std::getenv("ZVTEST_FOO"));
    EXPECT_TRUE(Configuration::defineEnvironment("ZVTEST_BAR", nullptr));
    EXPECT_STREQ("1", std::getenv("ZVTEST_BAR"));
    EXPECT_TRUE(Configuration::defineEnvironment("ZVTEST_FOO=", nullptr));
    EXPECT_STREQ("", std::getenv("ZVTEST_FOO"));
    std::string text = "x";
    EXPECT_TRUE(Configuration::defineEnvironment(nullptr, &text));
    EXPECT_EQ("", text);
}

}  // namespace
}  // namespace base
}  // namespace quorvex
