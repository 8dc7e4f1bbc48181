#include "RequestHead.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorvex {
namespace net {
namespace {

TEST(RequestHeadTest, ParsesRequestLinesAndFields) {
    RequestHead head;
    const std::string text =
        "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nX-Empty:\r\nX-Pad: \t a b \t\r\ncontent-LENGTH: "
        "10\r\n\r\n";
    ASSERT_TRUE(head.parse(text.data(), text.size()));
    EXPECT_EQ("CONNECT", head.method);
    EXPECT_EQ("[::1]:8443", head.uri);
    EXPECT_EQ("1.1", head.version);
    ASSERT_EQ(4u, head.headers.size());
    EXPECT_EQ("", *head.header("x-empty"));
    EXPECT_EQ("a b", *head.header("X-PAD"));
    EXPECT_EQ(nullptr, head.header("Cookie"));
    EXPECT_EQ(10u, head.bodyFraming(10).length);

    const std::string bare = "GET http://a.test/x?y HTTP/1.0\nA: 1\n\n";
    ASSERT_TRUE(head.parse(bare.data(), bare.size()));
    EXPECT_EQ("http://a.test/x?y", head.uri);
    EXPECT_EQ("1.0", head.version);
    EXPECT_EQ(0u, head.bodyFraming(0).length);
}

TEST(RequestHeadTest, RefusesWhatIsNoRequestHead) {
    const char* const cases[] = {
        "",
        "\r\n",
        "GET / HTTP/1.1\r\n",           // no end
        "GET / HTTP/1.1\r\n\r\nextra",  // text after the head
        "GET  / HTTP/1.1\r\n\r\n",      // empty target
        "GET /\r\n\r\n",                // HTTP/0.9
        "GET / HTTP/2.0\r\n\r\n",
        "GET / HTTP/1.1 \r\n\r\n",
        "G(T / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty name\r\n\r\n",
        "GET / HTTP/1.1\r\nA : space before colon\r\n\r\n",
        "GET / HTTP/1.1\r\nA: 1\r\n folded\r\n\r\n",
        "GET / HTTP/1.1\r\nA: bell\a\r\n\r\n",
    };
    for (const char* text : cases) {
        RequestHead head;
        EXPECT_FALSE(head.parse(text, std::strlen(text))) << text;
    }
    std::string many = "GET / HTTP/1.1\r\n";
    for (size_t i = 0; i <= RequestHead::kMaxHeaders; ++i) many += "A: 1\r\n";
    many += "\r\n";
    RequestHead head;
    EXPECT_FALSE(head.parse(many.data(), many.size()));
}

// Every server reads a body's framing this one way; the limit is 100 bytes.
TEST(RequestHeadTest, BodyFramingOfTheFields) {
    const struct {
        const char* fields;
        uint64_t length;
        int status;
    } cases[] = {
        {"", 0, 0},
        {"Content-Length: 0\r\n", 0, 0},
        {"Content-Length: 007\r\n", 7, 0},
        {"Content-Length: 100\r\n", 100, 0},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", 5, 0},
        {"Content-Length: 101\r\n", 0, 413},
        // Lengths whose low 32 bits are small: 2^32 + 2704 and 2^32 + 1.
        {"Content-Length: 4294970000\r\n", 0, 413},
        {"Content-Length: 4294967297\r\n", 0, 413},
        {"Content-Length: 18446744073709551615\r\n", 0, 413},
        {"Content-Length: 18446744073709551616\r\n", 0, 413},
        {"Content-Length: 99999999999999999999999999\r\n", 0, 413},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 0, 400},
        {"Content-Length: 5\r\nContent-Length: 99999999999999999999999\r\n", 0, 400},
        {"Content-Length: -1\r\n", 0, 400},
        {"Content-Length: +5\r\n", 0, 400},
        {"Content-Length: 1e3\r\n", 0, 400},
        {"Content-Length: 0x10\r\n", 0, 400},
        {"Content-Length: 5, 5\r\n", 0, 400},
        {"Content-Length: 5 5\r\n", 0, 400},
        {"Content-Length:\r\n", 0, 400},
        {"Transfer-Encoding: chunked\r\n", 0, 411},
        {"Transfer-Encoding: gzip, Chunked\r\n", 0, 411},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 0, 411},
        {"Transfer-Encoding: chunked, gzip\r\n", 0, 400},
        {"Transfer-Encoding: gzip\r\n", 0, 501},
        {"Transfer-Encoding: identity\r\n", 0, 501},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 0, 400},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 0, 400},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("POST / HTTP/1.1\r\n") + c.fields + "\r\n";
        RequestHead head;
        ASSERT_TRUE(head.parse(text.data(), text.size())) << c.fields;
        const BodyFraming framing = head.bodyFraming(100);
        EXPECT_EQ(c.status, framing.status) << c.fields;
        EXPECT_EQ(c.length, framing.length) << c.fields;
        EXPECT_EQ(c.status == 0, *framing.reason == 0) << c.fields;
    }
}

TEST(RequestHeadTest, HeadLengthAtEverySplit) {
    const std::string two = "GET /a HTTP/1.1\r\nA: 1\r\n\r\nGET /b HTTP/1.1\n\n";
    const size_t first = std::string("GET /a HTTP/1.1\r\nA: 1\r\n\r\n").size();
    for (size_t count = 0; count <= two.size(); ++count)
        EXPECT_EQ(count < first ? 0u : first, RequestHead::headLength(two.data(), count)) << count;
    EXPECT_EQ(two.size() - first, RequestHead::headLength(two.data() + first, two.size() - first));
    EXPECT_EQ(0u, RequestHead::headLength("\r\n\r", 3));
}

// Growing one byte, or a few, at a time, the buffer shows its head where
// the whole does, whatever the end ("\n\n" or "\n\r\n") and the split.
TEST(RequestHeadTest, HeadLengthOfAGrowingBuffer) {
    for (const std::string text :
         {"GET /a HTTP/1.1\r\nA: 1\r\n\r\nrest", "GET /b HTTP/1.1\n\nrest", "\n\r\n", "no head\r\n"}) {
        const size_t whole = RequestHead::headLength(text.data(), text.size());
        for (size_t piece = 1; piece <= 4; ++piece) {
            size_t scanned = 0;
            size_t found = 0;
            for (size_t count = 0; !found && count < text.size();) {
                count = std::min(text.size(), count + piece);
                found = RequestHead::headLength(text.data(), count, scanned);
            }
            EXPECT_EQ(whole, found) << text << " in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace net
}  // namespace quorvex
