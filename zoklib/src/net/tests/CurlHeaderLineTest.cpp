#include "CurlHeaderLine.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace net {
namespace {

TEST(CurlHeaderLineTest, SplitsAtTheFirstColon) {
    struct Case {
        std::string line;
        bool trimName;
        bool split;
        std::string name;
        std::string value;
    } cases[] = {
        {"Content-Type: text/html\r\n", true, true, "Content-Type", "text/html"},
        {"X-Blanks: \t value with  inner \t \r\n", true, true, "X-Blanks", "value with  inner"},
        {"Location: http://host:8080/a:b\r\n", true, true, "Location", "http://host:8080/a:b"},
        {" X-Padded \t: v\r\n", true, true, "X-Padded", "v"},
        {" X-Padded \t: v\r\n", false, true, " X-Padded \t", "v"},
        {"X-Empty:\r\n", true, true, "X-Empty", ""},
        {"X-Blank-Only:  \t \r\n", false, true, "X-Blank-Only", ""},
        {":\r\n", true, true, "", ""},
        {"HTTP/1.1 200 OK\r\n", true, false, "", ""},
        {"\r\n", true, false, "", ""},
        {"", true, false, "", ""},
        {std::string("\0X: y\r\n", 7), true, false, "", ""},
        {std::string("X-Zero: a\0b\r\n", 13), true, true, "X-Zero", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        std::string name = "unset", value = "unset";
        EXPECT_EQ(c.split, CurlHeaderLine::split(c.line.data(), c.line.size(), c.trimName, name, value))
            << c.line;
        if (!c.split) continue;
        EXPECT_EQ(c.name, name) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
    std::string name, value;
    EXPECT_FALSE(CurlHeaderLine::split(nullptr, 5, true, name, value));
}

TEST(CurlHeaderLineTest, ContentLength) {
    for (const char* name : {"Content-Length", "content-length", "CONTENT-LENGTH"})
        EXPECT_TRUE(CurlHeaderLine::isContentLength(name)) << name;
    for (const char* name : {"Content-Length ", "Content-Lengths", "Content-Type", ""})
        EXPECT_FALSE(CurlHeaderLine::isContentLength(name)) << name;

    struct Case {
        const char* value;
        bool parsed;
        uint64_t length;
    } cases[] = {
        {"0", true, 0},
        {"5000", true, 5000},
        {"0005", true, 5},
        {"18446744073709551615", true, UINT64_MAX},
        {"99999999999999999999999", true, UINT64_MAX},
        {"-5", false, 0},
        {"+5", false, 0},
        {"5 ", false, 0},
        {"0x10", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t length = 77;
        EXPECT_EQ(c.parsed, CurlHeaderLine::parseLength(c.value, length)) << c.value;
        EXPECT_EQ(c.parsed ? c.length : 77, length) << c.value;
    }
}

TEST(CurlHeaderLineTest, StatusLines) {
    struct Case {
        std::string line;
        bool parsed;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, 200},
        {"HTTP/1.0 304 Not Modified\r\n", true, 304},
        {"HTTP/2 100\r\n", true, 100},
        {"http/1.1 204 No Content\r\n", true, 204},
        {"HTTP/1.1 20 Short\r\n", false, 0},
        {"HTTP/1.1 2O0 OK\r\n", false, 0},
        {"HTTP/1.1\r\n", false, 0},
        {"Content-Length: 5\r\n", false, 0},
        {"HTTP", false, 0},
    };
    for (const Case& c : cases) {
        int status = 7;
        EXPECT_EQ(c.parsed, CurlHeaderLine::parseStatus(c.line.data(), c.line.size(), status)) << c.line;
        EXPECT_EQ(c.parsed ? c.status : 7, status) << c.line;
    }
    for (int status : {200, 206, 301, 404, 500})
        EXPECT_TRUE(CurlHeaderLine::hasBody(status, false)) << status;
    for (int status : {100, 101, 204, 304}) EXPECT_FALSE(CurlHeaderLine::hasBody(status, false)) << status;
    EXPECT_FALSE(CurlHeaderLine::hasBody(200, true));
}

}  // namespace
}  // namespace net
}  // namespace quorvex
