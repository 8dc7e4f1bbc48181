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

// The peer's last log entry as text.
std::string lastEntry(BrastlePeer& peer) {
    const std::string log = peer.peer().command(R"({"op": "log"})");
    const size_t start = log.rfind("{\"method\"");
    return start == std::string::npos ? log : log.substr(start);
}

TEST_F(HttpRequestTest, PutAndDeleteSendTheirMethodAndBody) {
    struct Case {
        W::HTTP_REQUEST_TYPE type;
        const char* body;
        const char* method;
    };
    const Case cases[] = {
        {W::HTTP_PUT, "country=KR&headend=7", "PUT"},
        {W::HTTP_PUT, "", "PUT"},
        {W::HTTP_DELETE, "", "DELETE"},
        {W::HTTP_DELETE, "id=3", "DELETE"},
    };
    for (const Case& c : cases) {
        W::HttpHeader header;
        header.add("Content-Type", "text/json");
        W::HttpRequest request(c.type, s_peer->https("/favorite?type=ch"), header, c.body);
        ASSERT_EQ(request.execute(), W::GSTATUS_OK) << c.method;
        const std::string entry = lastEntry(*s_peer);
        EXPECT_NE(entry.find(std::string("\"method\": \"") + c.method + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find(std::string("\"body\": \"") + c.body + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\"Content-Type\": \"text/json\""), std::string::npos) << entry;
        EXPECT_EQ(entry.find("Expect"), std::string::npos) << entry;
    }
}

TEST_F(HttpRequestTest, AnUploadSendsTheFileAsThePutBody) {
    const std::string bytes = pattern(200000);
    const std::string file = s_peer->dir().write("channels.bin", bytes);
    W::HttpRequest request(W::HTTP_PUT, s_peer->https("/upload?filename=c.bin"), W::HttpHeader(), nullptr,
                           nullptr, file);
    request.setOptionFileUpload();
    ASSERT_EQ(request.execute(), W::GSTATUS_OK);
    EXPECT_EQ(request.getResponse().getPayload(), "ok");
    EXPECT_TRUE(fileText(file) == bytes) << "the upload left its file as it was";
    const std::string entry = lastEntry(*s_peer);
    EXPECT_NE(entry.find("\"method\": \"PUT\""), std::string::npos);
    EXPECT_NE(entry.find("\"Content-Length\": \"200000\""), std::string::npos) << entry.substr(0, 400);

    W::HttpRequest missing(W::HTTP_PUT, s_peer->https("/upload"), W::HttpHeader(), nullptr, nullptr,
                           s_peer->dir().path() + "/absent.bin");
    missing.setOptionFileUpload();
    EXPECT_EQ(missing.execute(), W::GSTATUS_FILE_FAILED);
    W::HttpRequest folder(W::HTTP_PUT, s_peer->https("/upload"), W::HttpHeader(), nullptr, nullptr,
                          s_peer->dir().path());
    folder.setOptionFileUpload();
    EXPECT_EQ(folder.execute(), W::GSTATUS_FILE_FAILED);
}

TEST_F(HttpRequestTest, EncodingHandsOverTheDecodedBody) {
    struct Case {
        const char* coding;
        bool encoding;
        W::GSTATUS status;
        std::string body;
    };
    const Case cases[] = {
        {"gzip", true, W::GSTATUS_OK, "channel line-up"},
        {"deflate", true, W::GSTATUS_OK, "channel line-up"},
        {"none", true, W::GSTATUS_OK, "channel line-up"},
        {"broken", true, W::GSTATUS_RECEIVE_FAILED, ""},
    };
    for (const Case& c : cases) {
        W::HttpHeader header;
        header.add("Accept-encoding", "gzip, deflate");
        W::HttpRequest request(
            W::HTTP_GET, s_peer->https(std::string("/encoded?text=channel%20line-up&coding=") + c.coding),
            header, "");
        if (c.encoding) request.setEncoding();
        EXPECT_EQ(request.execute(), c.status) << c.coding;
        if (c.status == W::GSTATUS_OK) {
            EXPECT_EQ(request.getResponse().getPayload(), c.body) << c.coding;
        }
        // The caller's own field replaces libcurl's.
        const std::string entry = lastEntry(*s_peer);
        EXPECT_NE(entry.find("\"Accept-encoding\": \"gzip, deflate\""), std::string::npos) << entry;
        EXPECT_EQ(entry.find("Accept-Encoding"), std::string::npos) << entry;
    }
    // Without setEncoding the compressed bytes come as they are.
    W::HttpRequest raw(W::HTTP_GET, s_peer->https("/encoded?text=abc&coding=gzip"), W::HttpHeader(), "");
    ASSERT_EQ(raw.execute(), W::GSTATUS_OK);
    EXPECT_EQ(raw.getResponse().getPayload().substr(0, 2), "\x1f\x8b");
}

TEST_F(HttpRequestTest, TheHostNameMustMatchTheCertificate) {
    const std::string byName = s_peer->https("/status/200");
    W::HttpRequest request(W::HTTP_GET, "https://localhost" + byName.substr(byName.rfind(':')),
                           W::HttpHeader(), "");
    EXPECT_EQ(request.execute(), W::GSTATUS_PEER_UNVERIFIED);
}

TEST(HttpRequestStatusTest, LibcurlCodesMapToTheDocumentedStatuses) {
    const std::pair<CURLcode, W::GSTATUS> cases[] = {
        {CURLE_OK, 0},
        {CURLE_URL_MALFORMAT, 1},
        {CURLE_OUT_OF_MEMORY, 5},
        {CURLE_COULDNT_CONNECT, 21},
        {CURLE_OPERATION_TIMEDOUT, 22},
        {CURLE_SEND_ERROR, 23},
        {CURLE_WRITE_ERROR, 24},
        {CURLE_COULDNT_RESOLVE_HOST, 25},
        {CURLE_BAD_CONTENT_ENCODING, 26},
        {CURLE_GOT_NOTHING, 27},
        {CURLE_PARTIAL_FILE, 28},
        {CURLE_FILESIZE_EXCEEDED, 29},
        {CURLE_LOGIN_DENIED, 30},
        {CURLE_WEIRD_SERVER_REPLY, 42},
        {CURLE_SSL_CONNECT_ERROR, 61},
        {CURLE_PEER_FAILED_VERIFICATION, 62},
        {CURLE_SSL_CACERT_BADFILE, 63},
        {CURLE_SSL_CERTPROBLEM, 64},
        {CURLE_SSL_CIPHER, 65},
        {CURLE_SSL_ENGINE_NOTFOUND, 66},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH, 67},
        {CURLE_READ_ERROR, 81},
        {CURLE_REMOTE_FILE_NOT_FOUND, 102},
        {CURLE_RANGE_ERROR, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(W::HttpRequest::transportStatus(c.first), c.second) << c.first;
}

TEST_F(HttpRequestTest, ACancelledRequestDoesNotRun) {
    W::HttpRequest request(W::HTTP_GET, s_peer->https("/status/200"), W::HttpHeader(), "");
    request.setCancel();
    EXPECT_EQ(request.execute(), W::GSTATUS_CANCELLED);
}

}  // namespace
}  // namespace brastletest
