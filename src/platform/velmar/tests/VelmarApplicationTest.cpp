// The application's pure rules: stored cache capacities, disk cache
// settings, location normalisation and resolution, error-page literals.
#include "VelmarApplication.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(VelmarApplicationTest, StoredSurfaceCacheCapacities) {
    VelmarOptions defaults;
    VelmarOptions playbackLimited;
    playbackLimited.surfaceCachePlaybackCapacity = 1000;
    playbackLimited.textCachePlaybackCapacity = 100;
    const struct {
        const char* name;
        const VelmarOptions* options;
        const char* stored;
        VelmarApplication::SurfaceCapacities expected;
    } cases[] = {
        {"nothing stored", &defaults, "", {26214400, 3145728, 26214400, 3145728}},
        {"not JSON", &defaults, "capacity=5", {26214400, 3145728, 26214400, 3145728}},
        {"not an object", &defaults, "[1,2]", {26214400, 3145728, 26214400, 3145728}},
        {"smaller", &defaults, R"({"capacity": 1000, "textCapacity": 10})", {1000, 10, 1000, 10}},
        {"beyond the options",
         &defaults,
         R"({"capacity": 40000000, "textCapacity": 1})",
         {26214400, 3145728, 26214400, 3145728}},
        {"text as number", &defaults, R"({"capacity": "2000", "textCapacity": 20})", {2000, 20, 2000, 20}},
        {"not a number", &defaults, R"({"capacity": "big"})", {26214400, 3145728, 26214400, 3145728}},
        {"playback stored",
         &defaults,
         R"({"playbackCapacity": 5, "textPlaybackCapacity": 6})",
         {26214400, 3145728, 5, 6}},
        {"playback beyond its limit",
         &playbackLimited,
         R"({"playbackCapacity": 5000, "textPlaybackCapacity": 6})",
         {26214400, 3145728, 1000, 100}},
        {"playback options", &playbackLimited, "", {26214400, 3145728, 1000, 100}},
        {"negative stored",
         &defaults,
         R"({"capacity": -5, "textCapacity": 10})",
         {26214400, 3145728, 26214400, 3145728}},
    };
    for (const auto& c : cases) {
        const auto got = VelmarApplication::surfaceCapacities(c.stored, *c.options);
        EXPECT_EQ(c.expected.surface, got.surface) << c.name;
        EXPECT_EQ(c.expected.text, got.text) << c.name;
        EXPECT_EQ(c.expected.playbackSurface, got.playbackSurface) << c.name;
        EXPECT_EQ(c.expected.playbackText, got.playbackText) << c.name;
    }
}

TEST(VelmarApplicationTest, DiskCacheSettings) {
    VelmarOptions off;
    VelmarOptions on;
    on.diskCacheCapacity = 1000;
    VelmarOptions limited = on;
    limited.diskCacheMaxPending = 100;
    limited.diskCacheMaxWrites = 7;
    const struct {
        const char* name;
        const VelmarOptions* options;
        const char* stored;
        VelmarApplication::DiskCacheSettings expected;
    } cases[] = {
        {"option off", &off, R"({"capacity": 5000})", {true, false, 0, 0, 0, 0}},
        {"capped to the option", &on, R"({"capacity": 5000})", {false, false, 1000, 500, -1, 30}},
        {"stored zero shuts down", &on, R"({"capacity": 0})", {false, true, 0, 0, 0, 0}},
        {"nothing stored", &on, "", {false, false, 1000, 500, -1, 30}},
        {"all members",
         &on,
         R"({"capacity": 800, "maxWrites": 3, "maxPending": 9, "catalogTimer": 5})",
         {false, false, 800, 9, 3, 5}},
        {"limits", &limited, R"({"maxWrites": 30, "maxPending": 900})", {false, false, 1000, 100, 7, 30}},
    };
    for (const auto& c : cases) {
        const auto got = VelmarApplication::diskCacheSettings(c.stored, *c.options);
        EXPECT_EQ(c.expected.off, got.off) << c.name;
        EXPECT_EQ(c.expected.shutdown, got.shutdown) << c.name;
        if (got.off || got.shutdown) continue;
        EXPECT_EQ(c.expected.capacity, got.capacity) << c.name;
        EXPECT_EQ(c.expected.maxPending, got.maxPending) << c.name;
        EXPECT_EQ(c.expected.maxWrites, got.maxWrites) << c.name;
        EXPECT_EQ(c.expected.catalogTimer, got.catalogTimer) << c.name;
    }
}

TEST(VelmarApplicationTest, NormalizedLocations) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/b/../../c", "http://h/c"},
        {"http://h/./../x", "http://h/x"},
        {"https://user@h:8443/a/../b?q=1#frag", "https://user@h:8443/b?q=1#frag"},
        {"http://h/a/b/..", "http://h/a/"},
        {"http://h/a/.", "http://h/a/"},
        {"http://h/../../../..", "http://h/"},
        {"file:///x/./y", "file:///x/y"},
        {"http://h#frag", "http://h#frag"},
        {"http://h?q=1", "http://h?q=1"},
        {"http://h.#s\n&=.", "http://h.#s\n&=."},
        {"", ""},
        {"a/../../b", "/b"},
        {"/..", "/"},
        {"..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, VelmarApplication::normalizeUrl(c.in)) << c.in;
}

TEST(VelmarApplicationTest, ResolvedLocations) {
    const char* current = "http://h:8080/dir/page.js?old=1#f";
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"next.js", "http://h:8080/dir/next.js"},    {"/top.js", "http://h:8080/top.js"},
        {"//other/x.js", "http://other/x.js"},       {"https://else/y.js", "https://else/y.js"},
        {"../up.js?q=2", "http://h:8080/up.js?q=2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, VelmarApplication::resolveUrl(c.in, current)) << c.in;
    EXPECT_EQ("next.js", VelmarApplication::resolveUrl("next.js", ""));
}

TEST(VelmarApplicationTest, ErrorVariablesBecomeSafeScriptLiterals) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"\";alert(1);//", "\"\\\";alert(1);//\""},
        {"</script><script>x", "\"<\\/script><script>x\""},
        {"a\\b\nc\rd\te", "\"a\\\\b\\nc\\rd\\te\""},
        {std::string("\x01\x7f", 2), "\"\\u0001\\u007f\""},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9", "\"line\\u2028sep\\u2029\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, VelmarApplication::scriptStringLiteral(c.in)) << c.in;
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
