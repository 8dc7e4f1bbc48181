#include "HttpRequest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "BrastlePeer.h"

namespace brastletest {
namespace {

using HttpRequestTest = PeerSuite;

TEST_F(HttpRequestTest, ExecuteReportsTheAnswerOrTheFailure) {
    struct Case {
        const char* what;
        std::string url;
        W::GSTATUS status;
        int code;
    };
    const Case cases[] = {
        {"answer over TLS", s_peer->https("/pattern?size=1000"), W::GSTATUS_OK, 200},
        {"an error page is an answer", s_peer->https("/status/404"), W::GSTATUS_OK, 404},
        {"plain HTTP", s_peer->http("/status/204"), W::GSTATUS_OK, 204},
        {"redirects are not followed", s_peer->https("/redirect?location=/elsewhere"), W::GSTATUS_OK, 302},
        {"other schemes are refused", "ftp://127.0.0.1/file", W::GSTATUS_INVALID_ARGUMENT, 0},
        {"file scheme is refused", "file:///etc/passwd", W::GSTATUS_INVALID_ARGUMENT, 0},
        {"nobody listens", "https://127.0.0.1:1/", W::GSTATUS_CONNECT_FAILED, 0},
        {"body over the bound",
         s_peer->https("/pattern?size=" + std::to_string(W::HttpRequest::kMaxBodyBytes + 1)),
         W::GSTATUS_ANSWER_TOO_LARGE, 200},
    };
    for (const Case& c : cases) {
        W::HttpRequest request(W::HTTP_GET, c.url, W::HttpHeader(), "");
        EXPECT_EQ(request.execute(), c.status) << c.what;
        EXPECT_EQ(request.getResponse().getHttpResponseCode(), c.code) << c.what;
    }
    W::HttpRequest request(W::HTTP_GET, s_peer->https("/pattern?size=1000"), W::HttpHeader(), "");
    ASSERT_EQ(request.execute(), W::GSTATUS_OK);
    EXPECT_EQ(request.getResponse().getPayload(), pattern(1000));
}

TEST_F(HttpRequestTest, PeersAreVerifiedAgainstTheConfiguredAuthority) {
    test::TestCa other("Another CA");
    const std::string otherCa = s_peer->dir().write("other.pem", other.certificate().certificatePem);
    struct Case {
        const char* what;
        std::string caFile;
        W::GSTATUS status;
    };
    const Case cases[] = {
        {"another authority", otherCa, W::GSTATUS_PEER_UNVERIFIED},
        {"a CA file that is not there", s_peer->dir().path() + "/missing.pem", W::GSTATUS_CA_FILE},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(W::WConfigManager::getInstance()->load(
            s_peer->dir().write("ca.json", "{\"framework\": {\"ca_file\": \"" + c.caFile + "\"}}")));
        W::HttpRequest request(W::HTTP_GET, s_peer->https("/status/200"), W::HttpHeader(), "");
        EXPECT_EQ(request.execute(), c.status) << c.what;
    }
}

TEST_F(HttpRequestTest, PostSendsTheBodyAndTheFieldsInOrder) {
    ASSERT_EQ(s_peer->peer().command(R"({"op": "clear"})"), R"({"ok": true})");
    W::HttpHeader header;
    header.add("Zeta", "1");
    header.add("Alpha", "two words");
    header.add("Empty", "");
    W::HttpRequest request(W::HTTP_POST, s_peer->https("/post"), header, "a=1&b=2");
    ASSERT_EQ(request.execute(), W::GSTATUS_OK);
    const std::string log = s_peer->peer().command(R"({"op": "log"})");
    EXPECT_NE(log.find(R"("method": "POST")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("body": "a=1&b=2")"), std::string::npos) << log;
    const size_t zeta = log.find(R"("Zeta": "1")"), alpha = log.find(R"("Alpha": "two words")"),
                 empty = log.find(R"("Empty": "")");
    ASSERT_NE(zeta, std::string::npos) << log;
    ASSERT_NE(alpha, std::string::npos) << log;
    ASSERT_NE(empty, std::string::npos) << log;
    EXPECT_LT(zeta, alpha);
    EXPECT_LT(alpha, empty);
}

TEST_F(HttpRequestTest, AStalledServerEndsInATimeOut) {
    ASSERT_TRUE(s_peer->configure("\"stall_seconds\": 1, "));
    W::HttpRequest request(W::HTTP_GET, s_peer->https("/stall"), W::HttpHeader(), "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.execute(), W::GSTATUS_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpRequestTest, FileTargetsGetTheBodyButNeverFollowALink) {
    const std::string target = s_peer->dir().path() + "/body.bin";
    W::HttpRequest request(W::HTTP_GET, s_peer->https("/pattern?size=300000"), W::HttpHeader(), nullptr,
                           nullptr, target);
    ASSERT_EQ(request.execute(), W::GSTATUS_OK);
    EXPECT_EQ(fileText(target), pattern(300000));
    EXPECT_TRUE(request.getResponse().getPayload().empty());

    const std::string victim = s_peer->dir().write("victim.txt", "keep me");
    const std::string link = s_peer->dir().path() + "/link.bin";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    W::HttpRequest linked(W::HTTP_GET, s_peer->https("/pattern?size=10"), W::HttpHeader(), nullptr, nullptr,
                          link);
    EXPECT_EQ(linked.execute(), W::GSTATUS_FILE_FAILED);
    EXPECT_EQ(fileText(victim), "keep me");
}

TEST_F(HttpRequestTest, ACancelledRequestDoesNotRun) {
    W::HttpRequest request(W::HTTP_GET, s_peer->https("/status/200"), W::HttpHeader(), "");
    request.setCancel();
    EXPECT_EQ(request.execute(), W::GSTATUS_CANCELLED);
}

}  // namespace
}  // namespace brastletest
