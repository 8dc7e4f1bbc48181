#include "WConfigManager.h"

#include <gtest/gtest.h>

#include "TempDir.h"

namespace brastletest {
namespace {

TEST(WConfigManagerTest, OptionsAreReadPerProviderAsTexts) {
    quorvex::test::TempDir dir;
    W::WConfigManager& config = *W::WConfigManager::getInstance();
    ASSERT_TRUE(config.load(dir.write("c.json", R"({"framework": {"ca_file": "/x/ca.pem", "stall_seconds": 5},
        "providers": {"Velbrook": {"app_id": "A1", "count": 12, "flag": true, "empty": "", "none": null},
                      "Other": {"app_id": "B2"}}})")));
    const W::WContentProvider velbrook("Velbrook", W::SERVICE_VELBROOK), other("Other", W::SERVICE_NORVANE),
        unknown("Nobody", W::SERVICE_NONE);
    struct Case {
        const W::WContentProvider& provider;
        const char* key;
        bool null;
        const char* text;
    };
    const Case cases[] = {
        {velbrook, "app_id", false, "A1"}, {velbrook, "count", false, "12"},
        {velbrook, "flag", false, "true"}, {velbrook, "empty", false, ""},
        {velbrook, "none", true, ""},      {velbrook, "missing", true, ""},
        {other, "app_id", false, "B2"},    {unknown, "app_id", true, ""},
    };
    for (const Case& c : cases) {
        const W::WVariant value = config.getCPOption(c.provider, c.key);
        EXPECT_EQ(value.isNull(), c.null) << c.key;
        EXPECT_EQ(value.toString(), c.text) << c.key;
    }
    EXPECT_EQ(config.getFrameworkOption("ca_file"), "/x/ca.pem");
    EXPECT_EQ(config.getFrameworkOption("stall_seconds"), "5");
    EXPECT_EQ(config.getFrameworkOption("absent"), "");
}

TEST(WConfigManagerTest, AFileThatCannotBeReadLeavesTheConfigurationAsItWas) {
    quorvex::test::TempDir dir;
    W::WConfigManager& config = *W::WConfigManager::getInstance();
    ASSERT_TRUE(config.load(dir.write("good.json", R"({"providers": {"P": {"k": "v"}}})")));
    const char* bad[] = {"not json", "[1, 2]", R"({"providers": {"P": {"k": {"nested": 1}}}})",
                         R"({"providers": []})", R"({"providers": {"P": {"k": "a", "k": "b"}}})"};
    for (const char* text : bad) EXPECT_FALSE(config.load(dir.write("bad.json", text))) << text;
    EXPECT_FALSE(config.load(dir.path() + "/missing.json"));
    EXPECT_FALSE(config.load(dir.write("big.json", "{\"x\": \"" + std::string(1 << 20, 'a') + "\"}")));
    EXPECT_EQ(config.getCPOption(W::WContentProvider("P", W::SERVICE_NONE), "k").toString(), "v");
}

}  // namespace
}  // namespace brastletest
