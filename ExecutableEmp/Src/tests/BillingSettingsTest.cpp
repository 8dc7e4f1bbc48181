#include "BillingSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "BillingTestWorld.h"

namespace {

using namespace billingtest;

const std::string kSettings = R"({"sandboxUrl": "https://sandbox.test", "keyPassphrase": "Secret7",
                                  "productionTokenKey1": 12, "timeNtpServer": "ntp.test"})";

class BillingSettingsTest : public testing::Test {
protected:
    void SetUp() override { BILLING_REQUIRE_NAMESPACES(); }
    const std::string path = qox::BillingSettings::FILE;
};

TEST_F(BillingSettingsTest, TheProgramUsersOwnPrivateFileIsRead) {
    writeFile(path, kSettings, 0600);
    const qox::BillingSettings settings = qox::BillingSettings::load();
    EXPECT_EQ("https://sandbox.test", settings.sandboxUrl);
    EXPECT_EQ("Secret7", settings.keyPassphrase);
    EXPECT_EQ("ntp.test", settings.timeNtpServer);
    EXPECT_EQ("", settings.productionTokenKey1) << "a number is not a text";
    EXPECT_EQ("", settings.productionUrl);
}

TEST_F(BillingSettingsTest, AFileOthersMayReadOrOwnIsRefused) {
    const struct {
        const char* what;
        mode_t mode;
        uid_t owner;
        bool link;
        std::string text;
    } cases[] = {
        {"readable by the group", 0640, 0, false, kSettings},
        {"readable by all", 0644, 0, false, kSettings},
        {"executable", 0700, 0, false, kSettings},
        {"another user's", 0600, 1234, false, kSettings},
        {"a link to a good file", 0600, 0, true, kSettings},
        {"not JSON", 0600, 0, false, "sandboxUrl=https://sandbox.test"},
        {"not an object", 0600, 0, false, "[\"https://sandbox.test\"]"},
        {"too large", 0600, 0, false, "{\"sandboxUrl\": \"" + std::string(70000, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        if (c.link) {
            writeFile(path + ".real", c.text, c.mode);
            ASSERT_EQ(0, ::symlink((path + ".real").c_str(), path.c_str()));
        } else {
            writeFile(path, c.text, c.mode);
            ASSERT_EQ(0, ::chown(path.c_str(), c.owner == 0 ? ::geteuid() : c.owner, ::getegid()));
        }
        EXPECT_EQ("", qox::BillingSettings::load().sandboxUrl);
    }
    ::unlink(path.c_str());
    EXPECT_EQ("", qox::BillingSettings::load().sandboxUrl) << "no file";
}

}  // namespace
