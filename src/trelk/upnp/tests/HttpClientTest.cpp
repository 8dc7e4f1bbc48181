// The core's HTTP client against a real local server that answers with the
// edges of the grammar: whole downloads, streamed reads by length, chunks
// and close, the body limit, stalls and POST framing.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "HttpClient.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "ThreadSignals.h"
#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {
namespace {

std::string pattern(size_t n) {
    std::string out(n, 0);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.startPython(test::sourcePath("tests/peers/hostile_http_peer.py")));
        base = "http://127.0.0.1:" + std::to_string(peer.port());
    }
    void TearDown() override { g_maxContentLength = 16000; }

    // Opens a GET and reads it whole in pieces of the given size.
    std::string readAll(const std::string& path, int* length, size_t piece = 1000) {
        http_get_handle_t* handle = nullptr;
        char* type = nullptr;
        int status = 0;
        EXPECT_EQ(UPNP_E_SUCCESS,
                  http_OpenHttpGet((base + path).c_str(), &handle, &type, length, &status, 5));
        if (!handle) return "<no handle>";
        EXPECT_EQ(200, status);
        std::string body;
        for (;;) {
            char buffer[4096];
            size_t size = piece;
            EXPECT_EQ(UPNP_E_SUCCESS, http_ReadHttpGet(handle, buffer, &size, 5));
            if (size == 0) break;
            body.append(buffer, size);
        }
        http_CloseHttpGet(handle);
        return body;
    }

    test::PeerProcess peer;
    std::string base;
};

TEST_F(HttpClientTest, DownloadsWholeDocumentsWithinTheBodyLimit) {
    char* document = nullptr;
    size_t length = 0;
    char type[LINE_SIZE];
    ASSERT_EQ(UPNP_E_SUCCESS, http_Download((base + "/ok?size=1000").c_str(), 5, &document, &length, type));
    ASSERT_NE(nullptr, document);
    EXPECT_EQ(pattern(1000), std::string(document, length));
    free(document);
    // Refused once the headers show the length, before the body is read.
    EXPECT_EQ(UPNP_E_OUTOF_BOUNDS,
              http_Download((base + "/ok?size=20000").c_str(), 5, &document, &length, type));
    EXPECT_EQ(UPNP_E_OUTOF_BOUNDS, http_Download((base + "/endless").c_str(), 5, &document, &length, type));
    g_maxContentLength = 0;
    ASSERT_EQ(UPNP_E_SUCCESS, http_Download((base + "/ok?size=20000").c_str(), 5, &document, &length, type));
    EXPECT_EQ(20000u, length);
    free(document);
}

TEST_F(HttpClientTest, StreamsBodiesByLengthChunksAndClose) {
    const struct {
        const char* path;
        int length;
        size_t size;
    } cases[] = {
        {"/ok?size=2500", 2500, 2500},
        {"/chunked?size=3000", UPNP_USING_CHUNKED, 3000},
        {"/no-length?size=5000", UPNP_UNTIL_CLOSE, 5000},
        {"/ok?size=0", 0, 0},
    };
    for (const auto& c : cases) {
        int length = 1;
        EXPECT_EQ(pattern(c.size), readAll(c.path, &length)) << c.path;
        EXPECT_EQ(c.length, length) << c.path;
    }
}

TEST_F(HttpClientTest, StalledAndUnusablePeersGiveOneClearError) {
    http_get_handle_t* handle = nullptr;
    char* type = nullptr;
    int length = 0;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPNP_E_BAD_RESPONSE,
              http_OpenHttpGet((base + "/stall").c_str(), &handle, &type, &length, &status, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(nullptr, handle);
    // A host and no path, another scheme, a name that does not resolve.
    for (const std::string& url :
         {base, std::string("https://127.0.0.1/x"), std::string("http://no-such.invalid/x")})
        EXPECT_NE(UPNP_E_SUCCESS, http_OpenHttpGet(url.c_str(), &handle, &type, &length, &status, 2)) << url;
    EXPECT_EQ(UPNP_E_INVALID_URL, http_OpenHttpGet(base.c_str(), &handle, &type, &length, &status, 2));
    EXPECT_EQ(UPNP_E_INTERNAL_ERROR,
              http_OpenHttpGetEx((base + "/ok").c_str(), &handle, &type, &length, &status, 10, 5, 2));
    EXPECT_EQ(UPNP_E_INVALID_PARAM, http_OpenHttpGet(nullptr, &handle, &type, &length, &status, 2));
}

// A listener whose accept queue is full drops further SYNs: a connect to it
// stays in progress. A signal during that wait does not end it before the
// time-out.
TEST_F(HttpClientTest, AConnectThatSignalsInterruptWaitsItsWholeTimeOut) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), size));
    ASSERT_EQ(0, listen(listener, 0));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size));
    const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(queued, reinterpret_cast<sockaddr*>(&address), size));  // fills the queue
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
    {
        const test::ThreadSignals signals(250000);
        ASSERT_TRUE(signals.armed());
        http_get_handle_t* handle = nullptr;
        char* type = nullptr;
        int length = 0;
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UPNP_E_SOCKET_CONNECT, http_OpenHttpGet(url.c_str(), &handle, &type, &length, &status, 1));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(1))
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    close(queued);
    close(listener);
}

TEST_F(HttpClientTest, ChunkedPostsFrameEachBlock) {
    http_post_handle_t* handle = nullptr;
    ASSERT_EQ(UPNP_E_SUCCESS,
              http_OpenHttpPost((base + "/echo").c_str(), &handle, "text/plain", UPNP_USING_CHUNKED, 5));
    size_t size = 10;
    EXPECT_EQ(UPNP_E_SUCCESS, http_WriteHttpPost(handle, "0123456789", &size, 5));
    EXPECT_EQ(15u, size);
    int status = 0;
    EXPECT_EQ(UPNP_E_SUCCESS, http_CloseHttpPost(handle, &status, 5));
    EXPECT_EQ(200, status);
    membuffer request;
    uri_type url;
    EXPECT_EQ(UPNP_E_INVALID_PARAM, MakePostMessage((base + "/x").c_str(), &request, &url, -2, "text/plain"));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
