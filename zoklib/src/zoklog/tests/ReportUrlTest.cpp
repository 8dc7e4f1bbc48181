#include <gtest/gtest.h>

#include "ReportUrl.h"

namespace quorvex {
namespace zoklog {
namespace {

TEST(ReportUrlTest, LeavesOutCredentialsQueryAndFragment) {
    const struct {
        const char* url;
        const char* reported;
    } cases[] = {
        {"http://user:pw@host.test:8080/a/b?sig=1#f", "http://host.test:8080/a/b"},
        {"http://host.test/inst", "http://host.test/inst"},
        {"http://c3.example/v1.mp4?token=abc", "http://c3.example/v1.mp4"},
        {"https://h/a#frag", "https://h/a"},
        {"http://user@host.test?q=@x", "http://host.test"},
        // An '@' in the path is not user information.
        {"http://host.test/a@b/c", "http://host.test/a@b/c"},
        {"not a url?secret", "not a url"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reported, reportUrl(c.url)) << c.url;
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
