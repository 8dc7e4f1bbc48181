#include "LocalUrls.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "AppConfiguration.h"
#include "Configuration.h"
#include "HTTPConfiguration.h"
#include "TempDir.h"

namespace quorvex {
namespace application {
namespace {

TEST(LocalUrlsTest, MimeEntryByExtension) {
    const struct {
        const char* path;
        const char* type;  // null: no row
    } cases[] = {
        {"/x/y.jpg", "image/jpeg"}, {"/x/y.JPG", nullptr},     {".png", nullptr},
        {"a.png", "image/png"},     {"/a.tiff", "image/tiff"}, {"/a.js", "text/javascript"},
        {"/a.dfxp", "text/xml"},    {"/a", nullptr},           {"/a.unknown", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const MimeEntry* entry = mimeEntryForPath(c.path);
        EXPECT_STREQ(c.type, entry ? entry->mimeType : nullptr);
    }
}

class UrlFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Configuration::dataPath = folder.path();
        AppConfiguration::resourcesPath = "resources/";
        std::filesystem::create_directories(folder.path() + "/resources");
        folder.write("resources/ui.js", "ui");
        AppConfiguration::urlFilter = true;
        HTTPConfiguration::host = "127.0.0.1";
        HTTPConfiguration::port = 6359;
    }
    void TearDown() override { AppConfiguration::urlFilter = true; }
    test::TempDir folder;
};

TEST_F(UrlFilterTest, KindsOfCheck) {
    const std::string resource = "file://" + folder.path() + "/resources/ui.js";
    const struct {
        std::string url;
        const char* extra;
        int kind;
        bool allowed;
    } cases[] = {
        {"http://cdn.test/a.png", nullptr, UrlRequest, true},
        {"http://cdn.test/a.png", "IMAGE/PNG", UrlResponse, true},
        {"http://cdn.test/a.png", "text/html", UrlResponse, false},
        {"http://cdn.test/a.js", nullptr, UrlRequest, false},
        {"http://cdn.test/", nullptr, UrlRequest, false},
        {"https://cdn.test/a.js", nullptr, UrlRequest, true},
        {"http://127.0.0.1:6359/ipc", nullptr, UrlRequest, true},
        {"http://127.0.0.1/ipc", nullptr, UrlRequest, false},
        {"http://localcontrol.zoka/js/a.js", nullptr, UrlRequest, true},
        {"data:text/html,<b>x</b>", nullptr, UrlRequest, false},
        {"data:image/png;base64,AAAA", nullptr, UrlRequest, true},
        {"data:image/png,AAAA", nullptr, UrlResponse, true},
        {"http://other.test/a.png", "https://cdn.test/a", UrlRedirect, false},
        {"https://other.test/x", "http://localcontrol.zoka/a", UrlRedirect, true},
        {"http://other.test/x", "http://localcontrol.zoka/a", UrlRedirect, false},
        {"/relative", "https://cdn.test/a", UrlRedirect, true},
        {"https://b.test/", "https://a.test/", UrlRedirect, true},
        {resource, nullptr, UrlRequest, true},
        {"file:///etc/passwd", nullptr, UrlRequest, false},
        {"file://" + folder.path() + "/resources/../resources/../../etc/passwd", nullptr, UrlRequest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " kind " + std::to_string(c.kind));
        EXPECT_EQ(c.allowed, isUrlAllowed(c.url, c.extra, c.kind));
    }
}

TEST_F(UrlFilterTest, SwitchedOffAllowsEverything) {
    AppConfiguration::urlFilter = false;
    EXPECT_TRUE(isUrlAllowed("http://cdn.test/a.js", nullptr, UrlRequest));
    EXPECT_TRUE(isUrlAllowed("file:///etc/passwd", nullptr, UrlRequest));
}

TEST_F(UrlFilterTest, LocalBackend) {
    EXPECT_TRUE(isLocalBackendUrl("http://127.0.0.1:6359/x"));
    EXPECT_FALSE(isLocalBackendUrl("http://127.0.0.1/x"));
    EXPECT_FALSE(isLocalBackendUrl("https://localcontrol.zoka/x"));
    EXPECT_FALSE(isLocalBackendUrl(static_cast<const char*>(nullptr)));
    HTTPConfiguration::port = 80;
    EXPECT_TRUE(isLocalBackendUrl("http://127.0.0.1/x"));
    EXPECT_TRUE(isHttpSchemeAllowed("https://a.test/"));
    EXPECT_FALSE(isHttpSchemeAllowed("http://a.test/"));
}

}  // namespace
}  // namespace application
}  // namespace quorvex
