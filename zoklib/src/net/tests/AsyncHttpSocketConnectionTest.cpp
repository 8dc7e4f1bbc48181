// The connection against a server that answers with each edge of the
// response grammar (tests/peers/hostile_http_peer.py).
#include "AsyncHttpSocketConnection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "HttpTestSupport.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using test::ClientHarness;
using test::Fetched;
using test::pattern;

class AsyncHttpSocketConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
        harness.settings.setHttpStallTimeout(300);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
    }
    std::shared_ptr<IAsyncHttpConnection> connect() {
        auto connection = harness.connect("127.0.0.1", peer.port());
        EXPECT_EQ(CONNECTION_IDLE, connection->getState());
        return connection;
    }

    quorvex::test::PeerProcess peer;
    ClientHarness harness;
};

TEST_F(AsyncHttpSocketConnectionTest, BodiesOfEveryFramingArriveWhole) {
    struct Case {
        const char* path;
        std::string body;
        bool chunked;
        uint32_t readSize;
    } cases[] = {
        {"/ok?size=300000", pattern(300000), false, 65536},
        {"/ok?size=5000", pattern(5000), false, 7},
        {"/chunked?size=20000", pattern(20000), true, 65536},
        {"/chunked?size=9000", pattern(9000), true, 100},
        {"/length-and-chunked", pattern(500), true, 1024},
        {"/no-length?size=70000", pattern(70000), false, 4096},
        {"/negative-length", pattern(700), false, 4096},
        {"/coding-list", pattern(300), false, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto connection = connect();
        std::shared_ptr<IAsyncHttpRequest> request;
        ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url(c.path)), {}, nullptr, request));
        const Fetched fetched = harness.finish(connection, request, c.readSize);
        EXPECT_EQ(1, fetched.result);
        EXPECT_EQ(200, request->getResponseCode());
        EXPECT_EQ(c.chunked, request->isChunked());
        EXPECT_TRUE(c.body == fetched.body) << fetched.body.size() << " bytes";
        EXPECT_EQ(c.chunked ? -1 : 100, request->getProgress());
        harness.client->closeConnection(connection);
    }
}

TEST_F(AsyncHttpSocketConnectionTest, FoldedFieldsAndTrailersAreKept) {
    auto connection = connect();
    Fetched folded = harness.fetch(connection, url("/folded"));
    ASSERT_EQ(1, folded.result);
    EXPECT_EQ("one two", folded.request->getResponseHeader("X-Folded"));
    EXPECT_EQ("", folded.request->getResponseHeader("X-Empty"));
    Fetched chunked = harness.fetch(connection, url("/chunked?size=100"));
    ASSERT_EQ(1, chunked.result);
    EXPECT_EQ("done", chunked.request->getResponseHeader("X-Trailer"));
}

TEST_F(AsyncHttpSocketConnectionTest, PipelinedResponsesWithoutBodiesKeepTheConnectionInStep) {
    // A HEAD and a 304 announce lengths that never come; the responses
    // behind them must still parse.
    auto connection = connect();
    std::shared_ptr<IAsyncHttpRequest> head, notModified, ok;
    ASSERT_EQ(0, connection->sendRequest(IAsyncHttpRequest::HEAD, 1, AseUrl(url("/head-length")), {}, nullptr,
                                         0, MicroTime::INFINITE, nullptr, head));
    ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/not-modified")), {}, nullptr, notModified));
    ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/ok?size=10")), {}, nullptr, ok));
    EXPECT_EQ(3u, connection->getRequests().size());
    EXPECT_EQ(CONNECTION_ACTIVE, connection->getState());

    Fetched first = harness.finish(connection, head);
    EXPECT_EQ(1, first.result);
    EXPECT_EQ(0, head->getContentLength());
    Fetched second = harness.finish(connection, notModified);
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(304, notModified->getResponseCode());
    Fetched third = harness.finish(connection, ok);
    EXPECT_EQ(1, third.result);
    EXPECT_EQ(pattern(10), third.body);
    EXPECT_TRUE(connection->getRequests().empty());
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
}

TEST_F(AsyncHttpSocketConnectionTest, EachHostileAnswerEndsTheConnectionWithItsCode) {
    struct Case {
        const char* path;
        int state;
        int code;
    } cases[] = {
        {"/chunk-extension", CONNECTION_FAILED, -63},
        {"/chunk-huge", CONNECTION_FAILED, -63},
        {"/absurd-length", CONNECTION_FAILED, -63},
        {"/garbage-status", CONNECTION_FAILED, -63},
        {"/no-status-code", CONNECTION_FAILED, -63},
        {"/binary-status", CONNECTION_FAILED, -63},
        {"/bare-lf", CONNECTION_FAILED, -63},
        {"/header-without-colon", CONNECTION_FAILED, -63},
        {"/many-headers", CONNECTION_FAILED, -63},
        // A token that fills the receive buffer breaks the protocol; it is
        // not the server closing.
        {"/long-header", CONNECTION_FAILED, -63},
        {"/cut", CONNECTION_FAILED, -61},
        {"/reset", CONNECTION_FAILED, -60},
        {"/stall", CONNECTION_FAILED, -62},
        {"/stall-body", CONNECTION_FAILED, -62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto connection = connect();
        const Fetched fetched = harness.fetch(connection, url(c.path));
        EXPECT_EQ(c.code, fetched.result);
        EXPECT_EQ(c.state, connection->getState());
        EXPECT_EQ(c.code, connection->getErrorCode());
        EXPECT_EQ(-1, std::static_pointer_cast<AsyncHttpSocketConnection>(connection)->getSocket());
        harness.client->closeConnection(connection);
    }
}

TEST_F(AsyncHttpSocketConnectionTest, RequestTimeOutWinsOverTheStall) {
    harness.settings.setHttpStallTimeout(10000);
    auto connection = connect();
    const Fetched fetched =
        harness.fetch(connection, url("/stall"), IAsyncHttpRequest::GET, {}, MicroTime(200000));
    EXPECT_EQ(-85, fetched.result);
    EXPECT_EQ(CONNECTION_FAILED, connection->getState());
}

TEST_F(AsyncHttpSocketConnectionTest, ServerClosingAnIdleConnectionClosesIt) {
    auto connection = connect();
    ASSERT_EQ(1, harness.fetch(connection, url("/close-after")).result);
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
    ASSERT_TRUE(harness.waitFor(connection, MicroTime(5000000)));
    EXPECT_EQ(EVENT_STATE_CHANGED, connection->takeEvent());
    EXPECT_EQ(CONNECTION_CLOSED, connection->getState());
    EXPECT_EQ(-61, connection->getErrorCode());
    EXPECT_EQ("closed -61 phase 2", harness.listener.calls.back());
}

// A look without waiting tells an IDLE connection whose server has ended it
// from one that it keeps, before the client's wait has seen the end.
TEST_F(AsyncHttpSocketConnectionTest, APeekTellsAConnectionItsServerEnded) {
    auto connection = connect();
    ASSERT_EQ(1, harness.fetch(connection, url("/echo")).result);
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
    EXPECT_FALSE(connection->peerHasClosed());
    ASSERT_EQ(1, harness.fetch(connection, url("/close-after")).result);
    pollfd closed{std::static_pointer_cast<AsyncHttpSocketConnection>(connection)->getSocket(), POLLRDHUP, 0};
    ASSERT_EQ(1, poll(&closed, 1, 10000));
    EXPECT_EQ(CONNECTION_IDLE, connection->getState());
    EXPECT_TRUE(connection->peerHasClosed());
}

// A whole answer stays whole, whatever happens to the socket after it: the
// server sends it and closes, and the next request's body then fails to go
// out. The answer's body, still in the socket, is read to its end; the
// request behind it fails with the connection.
TEST_F(AsyncHttpSocketConnectionTest, AnswerBeforeTheServerClosedOutlivesAFailedSend) {
    auto connection = connect();
    std::shared_ptr<IAsyncHttpRequest> first, second;
    ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/close-after?size=50000")), {}, nullptr, first));
    while (first->getState() < 6) {
        ASSERT_TRUE(harness.waitFor(connection, MicroTime(10000000)));
        connection->takeEvent();
    }
    // The server's close has arrived behind the body.
    pollfd closed{std::static_pointer_cast<AsyncHttpSocketConnection>(connection)->getSocket(), POLLRDHUP, 0};
    ASSERT_EQ(1, poll(&closed, 1, 10000));
    // More than one send: one after the server's reset fails.
    const std::string body(400000, 'p');
    ASSERT_EQ(
        0, connection->sendRequest(IAsyncHttpRequest::POST, 1, AseUrl(url("/echo")), {},
                                   reinterpret_cast<const uint8_t*>(body.data()),
                                   static_cast<uint32_t>(body.size()), MicroTime::INFINITE, nullptr, second));
    const Fetched answered = harness.finish(connection, first);
    EXPECT_EQ(1, answered.result);
    EXPECT_TRUE(answered.body == pattern(50000)) << answered.body.size() << " bytes";
    EXPECT_LT(harness.finish(connection, second).result, 0);
    EXPECT_TRUE(connection->getState() == CONNECTION_FAILED || connection->getState() == CONNECTION_CLOSED);
}

TEST_F(AsyncHttpSocketConnectionTest, WireHeadHasDefaultFieldsFirstInNameOrder) {
    harness.client->setDefaultHeaders({{"X-Device", "tv"}, {"User-Agent", "zv"}});
    auto connection = connect();
    const Fetched fetched = harness.fetch(connection, url("/echo?x=1"), IAsyncHttpRequest::GET,
                                          {{"x-device", "caller"}, {"Range", "bytes=0-1"}});
    ASSERT_EQ(1, fetched.result);
    EXPECT_EQ("GET /echo?x=1 HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) +
                  "\r\nRange: bytes=0-1\r\nUser-Agent: zv\r\nX-Device: tv\r\n\r\n",
              fetched.body);
}

TEST_F(AsyncHttpSocketConnectionTest, RequestsThatWouldSplitTheHeadAreRefused) {
    auto connection = connect();
    std::shared_ptr<IAsyncHttpRequest> request;
    EXPECT_EQ(-80, connection->sendGetRequest(AseUrl(url("/ok HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /ok")), {},
                                              nullptr, request));
    EXPECT_EQ(-80, connection->sendGetRequest(AseUrl(url("/ok")), {{"X-A", "b\r\nX-Injected: 1"}}, nullptr,
                                              request));
    EXPECT_FALSE(request);
    EXPECT_TRUE(connection->getRequests().empty());
    EXPECT_EQ(1, harness.fetch(connection, url("/ok?size=3")).result);
}

TEST_F(AsyncHttpSocketConnectionTest, RequestsOnlyOnConnectedConnections) {
    auto connection = connect();
    harness.client->closeConnection(connection);
    std::shared_ptr<IAsyncHttpRequest> request;
    EXPECT_EQ(-55, connection->sendGetRequest(AseUrl(url("/ok")), {}, nullptr, request));
    EXPECT_TRUE(connection->getRequests().empty());
}

TEST(AsyncHttpSocketConnectionQueueTest, OnlyRequestsNotYetBegunCanBeCancelled) {
    // A server that never reads: a large body fills the socket and the
    // requests behind it wait in the queue.
    uint16_t port = 0;
    const int listener = test::boundLoopbackSocket(true, port);
    ASSERT_GE(listener, 0);

    ClientHarness harness;
    auto connection = harness.connect("127.0.0.1", port);
    ASSERT_EQ(CONNECTION_IDLE, connection->getState());
    const std::string body(64 << 20, 'b');
    const AseUrl url("http://127.0.0.1/x");
    std::shared_ptr<IAsyncHttpRequest> post, cancelled, kept;
    ASSERT_EQ(0, connection->sendRequest(
                     IAsyncHttpRequest::POST, 1, url, {}, reinterpret_cast<const uint8_t*>(body.data()),
                     static_cast<uint32_t>(body.size()), MicroTime::INFINITE, nullptr, post));
    EXPECT_EQ(2, post->getState());
    ASSERT_EQ(0, connection->sendGetRequest(url, {}, nullptr, cancelled));
    ASSERT_EQ(0, connection->sendGetRequest(url, {}, nullptr, kept));
    EXPECT_EQ(0, cancelled->getState());
    EXPECT_EQ(-3, connection->cancelRequest(post));  // already begun: stays
    EXPECT_EQ(-3, connection->cancelRequest(cancelled));
    const auto queued = connection->getRequests();
    ASSERT_EQ(2u, queued.size());
    EXPECT_EQ(post, queued[0]);
    EXPECT_EQ(kept, queued[1]);
    harness.client->closeConnection(connection);
    close(listener);
}

TEST_F(AsyncHttpSocketConnectionTest, PausedConnectionsReportNothingUntilResumed) {
    harness.settings.setHttpStallTimeout(200);
    auto connection = connect();
    std::shared_ptr<IAsyncHttpRequest> request;
    ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/ok?size=100")), {}, nullptr, request));
    connection->pause();
    // Paused longer than the stall time-out: neither a response nor a stall.
    EXPECT_FALSE(harness.waitFor(connection, MicroTime(400000)));
    EXPECT_EQ(CONNECTION_ACTIVE, connection->getState());
    connection->resume();
    const Fetched fetched = harness.finish(connection, request);
    EXPECT_EQ(1, fetched.result);
    EXPECT_EQ(pattern(100), fetched.body);
}

TEST_F(AsyncHttpSocketConnectionTest, AfterPauseFlagMarksOneReceiveBufferAfterALongPauseOnly) {
    harness.settings.setSocketReceiveBufferSize(4096);
    for (const int pauseMs : {0, 25}) {
        SCOPED_TRACE("pause of " + std::to_string(pauseMs) + " ms");
        auto connection = connect();
        const int buffer = connection->getReceiveBufferSize();
        ASSERT_GT(buffer, 0);
        ASSERT_LT(buffer, 50000);
        std::shared_ptr<IAsyncHttpRequest> request;
        ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/ok?size=100000")), {}, nullptr, request));
        connection->pause();
        // The pause being measured: the threshold is 21 ms.
        const MicroTime paused = MicroTime::now();
        while (MicroTime::now() - paused < MicroTime(pauseMs * 1000))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        connection->resume();
        harness.listener.receives.clear();
        ASSERT_EQ(1, harness.finish(connection, request, 1000).result);

        // The flag marks the first receives, up to the one that completes a
        // receive buffer's worth.
        const auto& receives = harness.listener.receives;
        int flagged = 0;
        size_t i = 0;
        for (; i < receives.size() && receives[i].afterPause; ++i) {
            EXPECT_LT(flagged, buffer) << "receive " << i;
            flagged += receives[i].bytes;
        }
        for (; i < receives.size(); ++i) EXPECT_FALSE(receives[i].afterPause) << "receive " << i;
        if (pauseMs > 0) {
            EXPECT_GE(flagged, buffer);
        } else {
            EXPECT_EQ(0, flagged);
        }
        harness.client->closeConnection(connection);
    }
}

TEST_F(AsyncHttpSocketConnectionTest, NetworkBytesCountWhatArrivedSinceTheLastReceive) {
    // The whole response waits in the socket before the first receive. After
    // a pause that is what was queued, not what came from the network.
    const int total =
        static_cast<int>(std::string("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n").size()) + 20000;
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "not paused");
        auto connection = connect();
        const int socket = std::static_pointer_cast<AsyncHttpSocketConnection>(connection)->getSocket();
        std::shared_ptr<IAsyncHttpRequest> request;
        ASSERT_EQ(0, connection->sendGetRequest(AseUrl(url("/ok?size=20000")), {}, nullptr, request));
        int queued = 0;
        quorvex::test::waitFor([&] { return ioctl(socket, FIONREAD, &queued) == 0 && queued >= total; });
        ASSERT_EQ(total, queued);
        if (pause) {
            connection->pause();
            connection->resume();
        }
        harness.listener.receives.clear();
        ASSERT_EQ(1, harness.finish(connection, request, 1000).result);

        const auto& receives = harness.listener.receives;
        ASSERT_GT(receives.size(), 1u);
        EXPECT_EQ(pause ? 0 : total, receives[0].networkBytes);
        int bytes = 0, network = 0;
        for (const auto& receive : receives) {
            EXPECT_LE(0, receive.networkBytes);
            EXPECT_FALSE(receive.afterPause);
            bytes += receive.bytes;
            network += receive.networkBytes;
        }
        EXPECT_EQ(total, bytes);
        EXPECT_EQ(pause ? 0 : total, network);
        harness.client->closeConnection(connection);
    }
}

}  // namespace
}  // namespace net
}  // namespace quorvex
