// HTTP text built from directives: status lines, bodies, request lines and
// the version rule of the connection header.

#include <gtest/gtest.h>

#include <string>

#include "HttpMessage.h"
#include "UpnpErrors.h"
#include "Uri.h"

namespace quorvex {
namespace upnp {
namespace {

struct Built {
    Built() { membuffer_init(&m); }
    ~Built() { membuffer_destroy(&m); }
    std::string text() const { return m.buf ? std::string(m.buf, m.length) : ""; }
    membuffer m;
};

TEST(HttpMessage, StatusLinesBodiesAndRequestLines) {
    Built status;
    ASSERT_EQ(0, http_MakeMessage(&status.m, 1, 1, "Rsc", 200, "x"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nx\r\n", status.text());

    Built body;
    ASSERT_EQ(0, http_MakeMessage(&body.m, 1, 1, "B", 404));
    const std::string html = "<html><body><h1>404 Not Found</h1></body></html>";
    EXPECT_EQ(48u, html.size());
    EXPECT_EQ("CONTENT-LENGTH: 48\r\nCONTENT-TYPE: text/html\r\n\r\n" + html, body.text());

    Built request;
    const std::string url = "http://10.0.0.1:9080";
    uri_type parsed;
    ASSERT_EQ(1, parse_uri(url.data(), url.size(), &parsed));
    ASSERT_EQ(0, http_MakeMessage(&request.m, 1, 1, "qNc", 5, &parsed, 12LL));
    EXPECT_EQ("GET / HTTP/1.1\r\nHOST: 10.0.0.1:9080\r\nCONTENT-LENGTH: 12\r\n\r\n", request.text());

    Built refused;
    const std::string https = "https://10.0.0.1/";
    ASSERT_EQ(1, parse_uri(https.data(), https.size(), &parsed));
    http_MakeMessage(&refused.m, 1, 1, "s", "kept?");
    EXPECT_EQ(UPNP_E_INVALID_URL, http_MakeMessage(&refused.m, 1, 1, "q", 5, &parsed));
    EXPECT_EQ("", refused.text());
}

TEST(HttpMessage, ConnectionCloseFollowsTheVersion) {
    const struct {
        int major, minor;
        bool sent;
    } cases[] = {{1, 0, false}, {1, 1, true}, {2, 0, true}, {1, 2, false}};
    for (const auto& c : cases) {
        Built built;
        ASSERT_EQ(0, http_MakeMessage(&built.m, c.major, c.minor, "C"));
        EXPECT_EQ(c.sent ? "CONNECTION: close\r\n" : "", built.text()) << c.major << "." << c.minor;
    }
}

TEST(HttpMessage, HeaderDirectivesAndDates) {
    Built built;
    const time_t when = 0;
    ASSERT_EQ(0, http_MakeMessage(&built.m, 1, 1,
                                  "Xcxctd"
                                  "h",
                                  "ZOKA TRELK", "A: ", "b", &when, size_t(7), -3LL));
    EXPECT_EQ("X-User-Agent: ZOKA TRELK\r\nA: b\r\nThu, 01 Jan 1970 00:00:00 GMT7-3", built.text());
    char info[200];
    get_sdk_info(info, sizeof(info));
    const std::string product = info;
    EXPECT_NE(std::string::npos, product.find(", UPnP/1.0, Portable SDK for UPnP devices/1.6.13\r\n"));
    EXPECT_EQ(nullptr, http_get_code_text(418));
    EXPECT_STREQ("", http_get_code_text(306));
    EXPECT_STREQ("HTTP Version Not Supported", http_get_code_text(505));
    int major, minor;
    const int versions[][4] = {{1, 1, 1, 1}, {2, 0, 1, 1}, {1, 0, 1, 0}, {0, 9, 0, 9}};
    for (const auto& v : versions) {
        http_CalcResponseVersion(v[0], v[1], &major, &minor);
        EXPECT_EQ(v[2], major);
        EXPECT_EQ(v[3], minor);
    }
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
