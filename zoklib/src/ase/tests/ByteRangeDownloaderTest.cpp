// The byte-range downloader against real servers: nginx for byte-exact,
// pipelined delivery, and the hostile peer's media mode for every answer
// that must store nothing.
#include "ByteRangeDownloader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AsyncHttpSocketClient.h"
#include "ByteRangeDownloaderState.h"
#include "DownloadDriver.h"
#include "IpConnectivityManager.h"
#include "PeerProcess.h"
#include "PoolMediaRequest.h"
#include "TestPaths.h"

namespace quorvex {
namespace ase {
namespace {

using net::MicroTime;

struct RecordingListener : ByteRangeDownloaderEventListener {
    void onHttpAttempt(uint32_t, const HttpAttemptRecord& attempt) override { attempts.push_back(attempt); }
    void onRequestFailed(uint32_t, const UrlPtr&, int code, int status) override {
        failures.push_back({code, status});
    }
    void onConnectionFailure(uint32_t, const UrlPtr&, int code, const std::string&) override {
        connectionFailures.push_back(code);
    }
    void onDownloadStarted(uint32_t) override { ++started; }
    std::vector<HttpAttemptRecord> attempts;
    std::vector<std::pair<int, int>> failures;
    std::vector<int> connectionFailures;
    int started = 0;
};

// One client and one downloader, pumped on the test's thread the way the
// request manager's loop does: connection events, response events until
// nothing moves, then the timer.
class Harness {
public:
    Harness() {
        net::AsyncHttpSocketClient::create(client, &settings, nullptr, nullptr, nullptr);
        client->init();
        listener = std::make_shared<RecordingListener>();
        downloader = std::make_shared<ByteRangeDownloader>(5, client, listener);
    }
    ~Harness() {
        downloader.reset();
        client->deinit();
    }

    // Pumps until stop() holds or the limit passes; the last non-zero code
    // of any operation is kept in lastCode.
    template <typename Stop>
    void pump(Stop stop, int limitMs = 20000) {
        const MicroTime end = MicroTime::now() + MicroTime(int64_t(limitMs) * 1000);
        std::vector<std::shared_ptr<net::IAsyncHttpConnection>> ready;
        while (!stop() && MicroTime::now() < end) {
            const int woken = client->wait(ready, MicroTime(20000));
            if (woken & net::IAsyncHttpClient::WAKE) client->consumeWake();
            for (const auto& connection : ready) {
                if (connection != downloader->getConnection()) continue;
                connection->takeEvent();
                note(downloader->onConnectionEvent(MicroTime::now()));
            }
            for (;;) {
                const uint32_t completed = downloader->getRequestsCompleted();
                ByteRangeDownloader::ReceivingTaskList done;
                note(downloader->onResponseEvent(MicroTime::now(), done));
                handedBack.splice(handedBack.end(), done);
                if (downloader->getRequestsCompleted() == completed && handedBack.size() == seen) break;
                seen = handedBack.size();
            }
            note(downloader->onTimer(MicroTime::now()));
        }
    }
    void note(int code) {
        if (code != 0) lastCode = code;
    }
    bool connect(uint16_t port, const std::string& host = "127.0.0.1") {
        if (downloader->connect(MicroTime::now(), host, port, 9) != 0) return false;
        pump([&] { return downloader->getStateId() != ByteRangeDownloader::CONNECTING; });
        return downloader->getStateId() == ByteRangeDownloader::IDLE;
    }
    // Commits the next range of task and issues it as one request.
    int issue(const std::shared_ptr<UrlRequestTask>& task, const std::string& url, uint32_t maxBytes) {
        ByteRange range;
        if (task->commitRange(maxBytes, range) != 0) return -3;
        const int result = downloader->issueRequest(MicroTime::now(), nullptr, net::AseUrl(url), range);
        if (result != 0) return result;
        ByteRangeReceivingTask receiving;
        receiving.urlRequestTask = task;
        receiving.range = range;
        return downloader->addReceivingTask(MicroTime::now(), receiving);
    }

    net::IpConnectivityManager settings;
    std::shared_ptr<net::IAsyncHttpClient> client;
    std::shared_ptr<RecordingListener> listener;
    std::shared_ptr<ByteRangeDownloader> downloader;
    ByteRangeDownloader::ReceivingTaskList handedBack;
    size_t seen = 0;
    int lastCode = 0;
};

std::shared_ptr<UrlRequestTask> makeTask(const std::shared_ptr<PoolMediaRequest>& request) {
    auto task = std::make_shared<UrlRequestTask>(1, std::make_shared<MediaRequestTask>(1, request));
    task->setTimeLimit(MicroTime::INFINITE);
    return task;
}

std::string patternSlice(int64_t first, int64_t count) {
    std::string bytes;
    for (int64_t i = first; i < first + count; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

class ByteRangeDownloaderNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_nginx = new quorvex::test::PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                         {"--size", "3000000"}));
        s_dir = s_nginx->readValue("dir");
        s_log = s_nginx->readValue("log");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
    }
    static quorvex::test::PeerProcess* s_nginx;
    static std::string s_dir;
    static std::string s_log;
};
quorvex::test::PeerProcess* ByteRangeDownloaderNginxTest::s_nginx = nullptr;
std::string ByteRangeDownloaderNginxTest::s_dir;
std::string ByteRangeDownloaderNginxTest::s_log;

TEST_F(ByteRangeDownloaderNginxTest, PipelinedRangesArriveByteExact) {
    Harness h;
    ASSERT_TRUE(h.connect(s_nginx->port()));
    const ByteRange whole{12345, 12345 + 700000 - 1};
    auto request = std::make_shared<PoolMediaRequest>(whole, 4096);
    auto task = makeTask(request);
    const std::string url = "http://127.0.0.1:" + std::to_string(s_nginx->port()) + "/media.bin";
    h.pump([&] {
        // Three requests in flight at most.
        while (h.downloader->getRequestCount() < 3 && !task->allRequested())
            EXPECT_EQ(h.issue(task, url, 65536), 0);
        return task->isComplete();
    });
    ASSERT_TRUE(task->isComplete()) << h.downloader->getStateName() << " " << h.lastCode;
    EXPECT_EQ(h.lastCode, 0);
    const std::string stored = request->storedBytes();
    EXPECT_TRUE(stored == test::fileSlice(s_dir + "/www/media.bin", whole.first, 700000)) << stored.size();
    for (const auto& count : request->provided) EXPECT_EQ(count.second, 1) << "block " << count.first;
    // The range answers name the file's size, which the request learns.
    EXPECT_EQ(3000000u, request->fileSize);
    EXPECT_EQ(h.listener->attempts.size(), 11u);
    bool pipelined = false;
    for (const auto& attempt : h.listener->attempts) {
        EXPECT_EQ(attempt.httpStatus, 206);
        EXPECT_EQ(attempt.aseErrorCode, 0);
        pipelined |= attempt.responseTimed;
    }
    EXPECT_TRUE(pipelined);
    EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::IDLE);
    EXPECT_EQ(h.downloader->getBytesOutstanding(), 0);
}

class ByteRangeDownloaderHostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_peer = new quorvex::test::PeerProcess();
        ASSERT_TRUE(s_peer->startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    static std::string url(const std::string& rest) {
        return "http://127.0.0.1:" + std::to_string(s_peer->port()) + rest;
    }
    static quorvex::test::PeerProcess* s_peer;
};
quorvex::test::PeerProcess* ByteRangeDownloaderHostileTest::s_peer = nullptr;

TEST_F(ByteRangeDownloaderHostileTest, UnusableAnswersStoreNothing) {
    struct Case {
        std::string path;
        ByteRange range;
        int code;
        int state;
    };
    const int down = ByteRangeDownloader::CONNECTION_DOWN;
    const int idle = ByteRangeDownloader::IDLE;
    const Case cases[] = {
        {"/media/ok", {1000, 9999}, 0, idle},
        // A whole resource that ends before the requested byte, or that
        // holds more around a closed range than is read past (4 MiB): the
        // head alone refuses it, however large it says it is.
        {"/media/ignore-range?size=1000", {1000, -1}, -63, down},
        {"/media/ignore-range?size=5000000", {1000, 9999}, -63, down},
        {"/media/ignore-range?size=10000000000&sent=0&then=stall", {0, 9999}, -63, down},
        {"/media/wrong-range", {1000, 9999}, -63, down},
        {"/media/wrong-range", {1000, -1}, -63, down},
        {"/media/short", {1000, 9999}, -63, down},
        {"/media/status?code=503", {0, 9999}, -67, idle},
        {"/media/status?code=404", {0, 9999}, -66, idle},
        {"/media/status?code=299", {0, 9999}, -63, down},
        {"/media/redirect?to=", {0, 9999}, -63, down},
        {"/media/redirect?to=ftp://127.0.0.1/x", {0, 9999}, -63, down},
        {"/media/redirect?to=http://bad%2500host/x", {0, 9999}, -63, down},
        {"/media/redirect?to=/elsewhere", {0, 9999}, -65, idle},
        {"/media/redirect?to=other", {0, 9999}, -65, idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Harness h;
        ASSERT_TRUE(h.connect(s_peer->port()));
        const ByteRange requestRange =
            c.range.last < 0 ? ByteRange{c.range.first, c.range.first + 9999} : c.range;
        auto request = std::make_shared<PoolMediaRequest>(requestRange, 4096);
        auto task = makeTask(request);
        ByteRange range = c.range;
        ASSERT_EQ(h.downloader->issueRequest(MicroTime::now(), nullptr, net::AseUrl(url(c.path)), range), 0);
        ByteRangeReceivingTask receiving;
        receiving.urlRequestTask = task;
        receiving.range = requestRange;
        ASSERT_EQ(task->commitRange(0xFFFFFFFF, range), 0);
        h.downloader->addReceivingTask(MicroTime::now(), receiving);
        h.pump([&] {
            const int state = h.downloader->getStateId();
            return state == ByteRangeDownloader::IDLE || state == ByteRangeDownloader::CONNECTION_DOWN;
        });
        EXPECT_EQ(h.lastCode, c.code);
        EXPECT_EQ(h.downloader->getStateId(), c.state);
        ASSERT_EQ(h.listener->attempts.size(), 1u);
        if (c.code == 0) {
            const std::string stored = request->storedBytes();
            EXPECT_TRUE(stored == patternSlice(requestRange.first, expectedLength(requestRange)))
                << stored.size();
            // The peer's X-TCP-Info carries a control byte, which is dropped.
            EXPECT_EQ(h.listener->attempts[0].serverTcpInfo, "rtt=1;cwnd=10");
            continue;
        }
        EXPECT_TRUE(request->blocks.empty());
        EXPECT_EQ(task->receivedBytes(), 0);
        // The work comes back to the owner, from the list or the downloader.
        h.downloader->takeReceivingTasks(h.handedBack);
        EXPECT_EQ(h.handedBack.size(), 1u);
        if (c.code == -65) {
            net::AseUrl from, to;
            h.downloader->getRedirect(from, to);
            EXPECT_EQ(to.str(), url(c.path[c.path.size() - 1] == 'e' ? "/elsewhere" : "/media/other"));
        }
    }
}

// Asks target for an open range from wanted's first byte, received into
// task as wanted; false when the request could not be issued.
bool askOpen(Harness& h, const std::string& target, const std::shared_ptr<UrlRequestTask>& task,
             const ByteRange& wanted) {
    ByteRange range;
    if (task->commitRange(0xFFFFFFFF, range) != 0 ||
        h.downloader->issueRequest(MicroTime::now(), nullptr, net::AseUrl(target),
                                   ByteRange{wanted.first, -1}) != 0)
        return false;
    ByteRangeReceivingTask receiving;
    receiving.urlRequestTask = task;
    receiving.range = wanted;
    h.downloader->addReceivingTask(MicroTime::now(), receiving);
    return true;
}

// A whole resource for an open request from byte 1000: read past to that
// byte within the limit, the resource's size learnt from its length;
// refused past it, nothing stored.
TEST_F(ByteRangeDownloaderHostileTest, AWholeResourceIsReadPastToTheRequestedByte) {
    const struct {
        int64_t limit;
        int code;
    } cases[] = {{kDefaultWholeResourceSkipLimit, 0}, {1000, 0}, {999, -63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        Harness h;
        h.downloader->setWholeResourceSkipLimit(c.limit);
        ASSERT_TRUE(h.connect(s_peer->port()));
        const ByteRange wanted{1000, 100999};
        auto request = std::make_shared<PoolMediaRequest>(wanted, 4096);
        auto task = makeTask(request);
        ASSERT_TRUE(askOpen(h, url("/media/ignore-range?size=300000"), task, wanted));
        h.pump([&] {
            return task->isComplete() || h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN;
        });
        EXPECT_EQ(h.lastCode, c.code);
        if (c.code != 0) {
            EXPECT_TRUE(request->blocks.empty());
            EXPECT_EQ(task->receivedBytes(), 0);
            continue;
        }
        ASSERT_TRUE(task->isComplete()) << h.downloader->getStateName();
        EXPECT_TRUE(request->storedBytes() == patternSlice(wanted.first, expectedLength(wanted)));
        for (const auto& count : request->provided) EXPECT_EQ(count.second, 1) << "block " << count.first;
        EXPECT_EQ(request->fileSize, 300000u);
    }
}

// A whole resource that stops short of its stated length before the
// requested byte, or within the range: the request fails at the close, or
// at its deadline when the server then holds the connection, and what was
// stored is the resource's own bytes from the one asked for.
TEST_F(ByteRangeDownloaderHostileTest, AWholeResourceCutShortOfItsLengthFails) {
    const char* shapes[] = {"sent=500", "sent=500&then=stall", "sent=1000&then=stall", "sent=5000",
                            "sent=5000&then=stall"};
    for (const char* shape : shapes) {
        SCOPED_TRACE(shape);
        Harness h;
        ASSERT_TRUE(h.connect(s_peer->port()));
        const ByteRange wanted{1000, 100999};
        auto request = std::make_shared<PoolMediaRequest>(wanted, 4096);
        auto task = makeTask(request);
        task->setTimeLimit(MicroTime(300 * 1000));
        ASSERT_TRUE(askOpen(h, url(std::string("/media/ignore-range?size=300000&") + shape), task, wanted));
        h.pump([&] { return h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN; }, 5000);
        EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::CONNECTION_DOWN);
        EXPECT_NE(h.lastCode, 0);
        EXPECT_FALSE(task->isComplete());
        EXPECT_TRUE(request->storedBytes() == patternSlice(wanted.first, request->storedBytes().size()));
    }
}

// A keep-alive server that ignores Range answers each pipelined closed
// range with the whole small resource: each range is taken from its place
// in its answer, the rest of that answer read past, and the next answer on
// the connection read from its own start.
TEST_F(ByteRangeDownloaderHostileTest, PipelinedRangesOfASmallWholeResourceArriveByteExact) {
    Harness h;
    ASSERT_TRUE(h.connect(s_peer->port()));
    const ByteRange whole{100, 59899};
    auto request = std::make_shared<PoolMediaRequest>(whole, 4096);
    auto task = makeTask(request);
    const std::string small = url("/media/ignore-range?size=60000");
    h.pump([&] {
        while (h.downloader->getRequestCount() < 3 && !task->allRequested())
            EXPECT_EQ(h.issue(task, small, 16384), 0);
        return task->isComplete() || h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN;
    });
    ASSERT_TRUE(task->isComplete()) << h.downloader->getStateName() << " " << h.lastCode;
    EXPECT_EQ(h.lastCode, 0);
    EXPECT_TRUE(request->storedBytes() == patternSlice(whole.first, expectedLength(whole)));
    for (const auto& count : request->provided) EXPECT_EQ(count.second, 1) << "block " << count.first;
    EXPECT_EQ(request->fileSize, 60000u);
    ASSERT_EQ(h.listener->attempts.size(), 4u);
    bool pipelined = false;
    for (const auto& attempt : h.listener->attempts) {
        EXPECT_EQ(attempt.httpStatus, 200);
        EXPECT_EQ(attempt.aseErrorCode, 0);
        EXPECT_EQ(attempt.connectionId, h.listener->attempts[0].connectionId) << "one connection throughout";
        pipelined |= attempt.responseTimed;
    }
    EXPECT_TRUE(pipelined);
    EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::IDLE);
    EXPECT_EQ(h.downloader->getBytesOutstanding(), 0);
}

TEST_F(ByteRangeDownloaderHostileTest, AStallEndsAtTheTaskDeadline) {
    Harness h;
    ASSERT_TRUE(h.connect(s_peer->port()));
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 9999}, 4096);
    auto task = makeTask(request);
    task->setTimeLimit(MicroTime(300 * 1000));
    ASSERT_EQ(h.issue(task, url("/media/stall"), 0xFFFFFFFF), 0);
    const MicroTime start = MicroTime::now();
    h.pump([&] { return h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN; }, 5000);
    EXPECT_EQ(h.lastCode, -13);
    EXPECT_GE((MicroTime::now() - start).microseconds(), 250 * 1000);
    ASSERT_EQ(h.listener->attempts.size(), 1u);
    EXPECT_EQ(h.listener->attempts[0].aseErrorCode, -13);
}

TEST_F(ByteRangeDownloaderHostileTest, AClosedPortReportsOnlyTheFourthFailure) {
    // A port that was just free: nobody listens there.
    quorvex::test::PeerProcess scratch;
    ASSERT_TRUE(scratch.startPython(quorvex::test::sourcePath("tests/peers/hostile_http_peer.py")));
    const uint16_t port = scratch.port();
    scratch.stop();
    Harness h;
    h.downloader->setReconnectParameters(1, 1, 4);
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN) {
            h.downloader->scheduleReconnect(MicroTime::now());
            h.pump([&] { return h.downloader->getStateId() == ByteRangeDownloader::CONNECTING; }, 2000);
        } else {
            h.downloader->connect(MicroTime::now(), "127.0.0.1", port, 1);
        }
        h.pump([&] { return h.downloader->getStateId() == ByteRangeDownloader::CONNECTION_DOWN; }, 5000);
        EXPECT_EQ(h.listener->connectionFailures.size(), attempt == 3 ? 1u : 0u) << attempt;
    }
    EXPECT_EQ(h.listener->connectionFailures, std::vector<int>{-81});
}

TEST(ByteRangeDownloaderTest, BadHostsNeverReachTheClient) {
    Harness h;
    for (const char* host : {"a%00b", "a%2", "a%zzb", "a b", "a%20b", "%0d%0ahost", ""}) {
        EXPECT_EQ(h.downloader->connect(MicroTime::now(), host, 80, 1), -52) << host;
        EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::CONNECTION_DOWN);
        EXPECT_EQ(h.downloader->getConnection(), nullptr);
        h.downloader->disconnect(MicroTime::now());
    }
}

TEST(ByteRangeDownloaderTest, StateNames) {
    const std::pair<ByteRangeDownloaderBaseState*, const char*> states[] = {
        {ByteRangeDownloaderDisconnectedState::instance(), "Disconnected State"},
        {ByteRangeDownloaderConnectingState::instance(), "Connecting State"},
        {ByteRangeDownloaderWaitingToReconnectState::instance(), "Waiting To Reconnect State"},
        {ByteRangeDownloaderIdleState::instance(), "Idle State"},
        {ByteRangeDownloaderDownloadingState::instance(), "Downloading State"},
        {ByteRangeDownloaderSuspendedState::instance(), "Suspended State"},
        {ByteRangeDownloaderConnectionDownState::instance(), "Connection Down State"},
    };
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(states[i].first->getId(), i);
        EXPECT_STREQ(states[i].first->getName(), states[i].second);
    }
}

TEST(ByteRangeDownloaderTest, ReconnectWaitsTheBackoffOfHowTheConnectionEnded) {
    Harness h;
    h.downloader->setReconnectParameters(500, 2000, 4);
    // A connect refused at once: the longer wait.
    ASSERT_EQ(h.downloader->connect(MicroTime(1000000), "a%zz", 80, 1), -52);
    h.downloader->scheduleReconnect(MicroTime(1000000));
    EXPECT_EQ(h.downloader->getNextDeadline(), MicroTime(3000000));
    // Not before the deadline; at it, it opens again (and fails again here).
    EXPECT_EQ(h.downloader->onTimer(MicroTime(2999999)), 0);
    EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::WAITING_TO_RECONNECT);
    EXPECT_EQ(h.downloader->onTimer(MicroTime(3000000)), -52);
    EXPECT_EQ(h.downloader->getStateId(), ByteRangeDownloader::CONNECTION_DOWN);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
