#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OxtaBridgeHttpStream.h"

namespace quorvex {
namespace zeq {
namespace {

typedef std::vector<std::string> Values;

TEST(OxtaBridgeHttpStreamTest, HeaderTextParsing) {
    struct Case {
        const char* what;
        std::string text;
        std::string name;
        Values values;
    } const cases[] = {
        {"empty text", "", "X-HMAC", {}},
        {"CRLF lines", "X-HMAC: abc\r\nX-Other: d\r\n", "X-HMAC", {"abc"}},
        {"CRLF lines, second", "X-HMAC: abc\r\nX-Other: d\r\n", "X-Other", {"d"}},
        {"repeated name in order", "X-A: 1\r\nX-A: 2", "X-A", {"1", "2"}},
        {"exact case only", "X-HMAC: abc", "x-hmac", {}},
        {"LF alone runs to the end", "X-A: 1\nX-B: 2", "X-A", {"1\nX-B: 2"}},
        {"LF alone, no second header", "X-A: 1\nX-B: 2", "X-B", {}},
        {"tab is kept", "X-A:\tv", "X-A", {"\tv"}},
        {"spaces skipped, trailing kept", "X-A:   v  ", "X-A", {"v  "}},
        {"status line joins the name", "HTTP/1.1 200 OK\r\nX-A: 1", "HTTP/1.1 200 OK\r\nX-A", {"1"}},
        {"status line hides the name", "HTTP/1.1 200 OK\r\nX-A: 1", "X-A", {}},
        {"colon last", "X-A:", "X-A", {""}},
        {"value up to the next colon's line", "X-A: b:c\r\nX-B: d", "X-A", {"b:c"}},
        {"no colon", "garbage\r\n", "garbage", {}},
        {"lone CR at the end", "X-A: 1\r", "X-A", {"1"}},
        {"name not trimmed", " X-A : 1", " X-A ", {"1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OxtaBridgeHttpStream stream(c.text);
        EXPECT_EQ(c.values, stream.getResponseHeader(c.name));
        EXPECT_EQ(200, stream.getHttpStatus());
        EXPECT_TRUE(stream.getResponseBody().empty());
        EXPECT_TRUE(stream.getError().ok());
    }
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
