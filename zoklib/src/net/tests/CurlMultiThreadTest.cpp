// The curl multi thread against real peers: nginx and the scripted HTTP
// peer (plain and TLS), with names resolved by the DNS peer through the
// thread's own client and never by curl.
#include "CurlMultiThread.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "CurlTestPeers.h"
#include "HttpTestSupport.h"
#include "LogRecorder.h"
#include "LoopbackPort.h"
#include "TraceArea.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using test::CurlTestPeers;

TEST(CurlMultiThreadMapping, ResolveEntries) {
    const struct {
        const char* url;
        const char* entry;
    } cases[] = {
        {"https://good.test/x", "good.test:443:127.0.0.1"},
        {"http://good.test/x", "good.test:80:127.0.0.1"},
        {"https://Good.Test:8443/x", "good.test:8443:127.0.0.1"},
        {"http://[::1/x", ""},  // invalid: no resolve entry at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.entry, CurlMultiThread::resolveEntry(AseUrl(std::string(c.url))));
    }
}

TEST(CurlMultiThreadMapping, ConnectionErrorsToCurlResults) {
    const std::pair<int, int> cases[] = {{-83, 6}, {-82, 7}, {-80, 7}, {-79, 7}, {-78, 6},
                                         {-70, 6}, {-69, 7}, {-55, 7}, {-54, 6}, {-52, 6},
                                         {-51, 2}, {-50, 2}, {-84, 7}, {-49, 7}, {0, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(c.second, CurlMultiThread::curlCodeFromConnectionError(c.first)) << c.first;
}

// An easy handle as an owner prepares it, with the body it receives.
struct Transfer {
    Transfer(const std::string& url, const std::string& caPath) {
        easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        if (!caPath.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caPath.c_str());
    }
    ~Transfer() { curl_easy_cleanup(easy); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    static size_t collect(char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        return size * count;
    }

    CURL* easy;
    std::string body;
};

// Completions reported to callbacks: status, result and the thread.
struct Outcomes {
    struct Outcome {
        long status = -1;
        int result = -1;
        std::thread::id thread;
        size_t logged = 0;  // timeout records logged before the callback ran
        int calls = 0;
    };

    static void callback(long status, int result, void* user) {
        auto* slot = static_cast<std::pair<Outcomes*, size_t>*>(user);
        Outcomes* self = slot->first;
        std::lock_guard<std::mutex> lock(self->mutex);
        Outcome& outcome = self->outcomes[slot->second];
        outcome.status = status;
        outcome.result = result;
        outcome.thread = std::this_thread::get_id();
        outcome.logged = self->recorder ? (*self->recorder)->texts(TRACE_CURL_MULTI_THREAD).size() : 0;
        ++outcome.calls;
        ++self->done;
        self->changed.notify_all();
    }

    explicit Outcomes(size_t count) : outcomes(count), slots(count) {
        for (size_t i = 0; i < count; ++i) slots[i] = {this, i};
    }
    void* user(size_t i) { return &slots[i]; }
    bool waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(quorvex::test::kHangMs),
                                [&] { return done >= count; });
    }
    Outcome at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes[i];
    }
    int finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Outcome> outcomes;
    std::vector<std::pair<Outcomes*, size_t>> slots;
    int done = 0;
    quorvex::test::ScopedRecordingSink* recorder = nullptr;
};

class CurlMultiThreadTest : public ::testing::Test {
protected:
    std::string caPath() const { return peers.ca.certificate().certificatePath; }
    // Waits until the scripted peer holds the number of /hold requests.
    bool heldReaches(int count) {
        return quorvex::test::waitFor([&] { return peers.scriptedNumber("held") >= count; });
    }

    CurlTestPeers peers;
};

// Each outcome a caller can see, through a callback request: the status,
// curl's result or the mapped failure of the own connection, on the loop
// thread. Names reach curl only as resolve entries: "good.test" and
// "script.test" exist only in the DNS peer.
TEST_F(CurlMultiThreadTest, CallbackRequestOutcomes) {
    const struct {
        const char* name;
        std::string url;
        long status;
        int result;
        size_t bodySize;
    } cases[] = {
        {"plain GET from nginx", peers.nginxPlainUrl("/small.bin"), 200, CURLE_OK, 1024},
        {"TLS GET from nginx", peers.nginxUrl("good.test", "/small.bin"), 200, CURLE_OK, 1024},
        {"TLS peer with a wrong name", peers.nginxUrl("wronghost.test", "/small.bin"), 0,
         CURLE_PEER_FAILED_VERIFICATION, 0},
        {"HTTP error status", peers.scriptedUrl("/status/404"), 404, CURLE_OK, 0},
        {"TLS to the scripted peer", peers.scriptedTlsUrl("/ok"), 200, CURLE_OK, 2},
        {"refused own connection",
         "http://127.0.0.1:" + std::to_string(quorvex::test::unusedLoopbackPort()) + "/", 0,
         CURLE_COULDNT_CONNECT, 0},
        {"malformed URL", "http://[::1/", 0, CURLE_URL_MALFORMAT, 0},
    };
    CurlMultiThread thread(&THREAD_HTTP_PROXY);
    const size_t count = sizeof cases / sizeof cases[0];
    Outcomes outcomes(count);
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < count; ++i) {
        transfers.emplace_back(new Transfer(cases[i].url, caPath()));
        ids.push_back(thread.addCallbackRequest(transfers[i]->easy, &Outcomes::callback, outcomes.user(i)));
        EXPECT_EQ(i + 1, ids.back());
    }
    ASSERT_TRUE(outcomes.waitFor(static_cast<int>(count)));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        const Outcomes::Outcome outcome = outcomes.at(i);
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(cases[i].result, outcome.result);
        EXPECT_EQ(cases[i].status, outcome.status);
        EXPECT_EQ(cases[i].bodySize, transfers[i]->body.size());
        EXPECT_NE(std::this_thread::get_id(), outcome.thread);
    }
}

// With more descriptors open than select() can watch, every descriptor that
// the thread opens lies above them, and both multi handles serve requests.
TEST_F(CurlMultiThreadTest, RequestsWithDescriptorsBeyondWhatSelectCanWatch) {
    const std::string urls[] = {peers.nginxPlainUrl("/small.bin"), peers.nginxUrl("good.test", "/small.bin")};
    test::DescriptorsAbove high(1100);
    if (!high.ok()) GTEST_SKIP() << "the descriptor limit cannot be raised above 1100";
    CurlMultiThread thread(&THREAD_HTTP_PROXY);
    for (const std::string& url : urls) {
        Transfer transfer(url, caPath());
        EXPECT_EQ(CURLE_OK, thread.addTimedRequest(transfer.easy, base::Time(20000))) << url;
        EXPECT_EQ(1024u, transfer.body.size()) << url;
    }
}

// Timed requests: a zero time-out waits for the transfer; a time-out that
// passes during the transfer cancels it (42) and the call returns only
// after that; curl's own time-out (28) is logged with the URL before the
// callback runs.
TEST_F(CurlMultiThreadTest, TimedRequestsAndTimeOuts) {
    CurlMultiThread thread(&THREAD_HTTP_PROXY);
    {
        Transfer transfer(peers.nginxPlainUrl("/small.bin"), "");
        EXPECT_EQ(CURLE_OK, thread.addTimedRequest(transfer.easy, base::Time(0)));
        EXPECT_EQ(1024u, transfer.body.size());
    }
    for (const std::string& url : {peers.scriptedUrl("/stall"), peers.scriptedTlsUrl("/stall")}) {
        SCOPED_TRACE(url);
        Transfer transfer(url, caPath());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, thread.addTimedRequest(transfer.easy, base::Time(300)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    }

    quorvex::test::ScopedRecordingSink recorder;
    Outcomes outcomes(1);
    outcomes.recorder = &recorder;
    const std::string url = peers.scriptedUrl("/stall");
    Transfer transfer(url, "");
    curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, 300L);
    const uint32_t id = thread.addCallbackRequest(transfer.easy, &Outcomes::callback, outcomes.user(0));
    ASSERT_TRUE(thread.waitForRequest(id, base::Time(20000)));
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, outcomes.at(0).result);
    EXPECT_EQ(1u, outcomes.at(0).logged);
    EXPECT_EQ("CurlMultiThread HTTP request timeout, url: " + url + ".\n",
              recorder->joined(TRACE_CURL_MULTI_THREAD));
}

// The name lookup and connect of the thread's own client have a deadline of
// their own: a name the resolver never answers ends with 28 at it, and with
// no resolver running every name fails at once.
TEST_F(CurlMultiThreadTest, LookupAndConnectEndWithinTheirLimit) {
    peers.dns.set("stalled.test", R"({"drop":true})");
    quorvex::test::ScopedRecordingSink recorder;
    CurlMultiThread thread(&THREAD_HTTP_PROXY);
    thread.setConnectTimeout(base::Time(500));
    {
        Transfer transfer("http://stalled.test/", "");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, thread.addTimedRequest(transfer.easy, base::Time(0)));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
        EXPECT_EQ("CurlMultiThread lookup and connect timeout, url: http://stalled.test/.\n",
                  recorder->joined(TRACE_CURL_MULTI_THREAD));
    }
    DnsManager::shutdown();
    for (const char* url : {"http://good.test/", "https://other.invalid/"}) {
        SCOPED_TRACE(url);
        Transfer transfer(url, caPath());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(CURLE_COULDNT_RESOLVE_HOST, thread.addTimedRequest(transfer.easy, base::Time(0)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    }
    peers.startResolver();
    Transfer transfer(peers.nginxPlainUrl("/small.bin"), "");
    EXPECT_EQ(CURLE_OK, thread.addTimedRequest(transfer.easy, base::Time(20000)));
}

// At most 10 plain and 6 TLS requests are active: with that many held by
// the peer, one more stays queued (the peer never sees its connection)
// until the held ones are answered; a queued request that is cancelled ends
// at once, on the cancelling thread, with 42 and status 0.
TEST_F(CurlMultiThreadTest, ActiveLimitsQueueFurtherRequests) {
    const struct {
        const char* name;
        bool tls;
        int limit;
    } cases[] = {{"plain", false, 10}, {"TLS", true, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peers.clearScripted();
        const int connectionsBefore = peers.scriptedNumber("connections");
        auto url = [&](const std::string& path) {
            return c.tls ? peers.scriptedTlsUrl(path) : peers.scriptedUrl(path);
        };
        CurlMultiThread thread(&THREAD_HTTP_PROXY);
        const size_t count = c.limit + 2;
        Outcomes outcomes(count);
        std::vector<std::unique_ptr<Transfer>> transfers;
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < count; ++i) {
            transfers.emplace_back(
                new Transfer(url(static_cast<int>(i) < c.limit ? "/hold" : "/ok"), caPath()));
            ids.push_back(
                thread.addCallbackRequest(transfers[i]->easy, &Outcomes::callback, outcomes.user(i)));
        }
        ASSERT_TRUE(heldReaches(c.limit));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(c.limit, peers.scriptedNumber("held"));
        EXPECT_EQ(c.limit, peers.scriptedNumber("connections") - connectionsBefore);
        EXPECT_EQ(0, outcomes.finished());

        thread.cancelRequest(ids.back());
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, outcomes.at(count - 1).result);
        EXPECT_EQ(0, outcomes.at(count - 1).status);
        EXPECT_EQ(std::this_thread::get_id(), outcomes.at(count - 1).thread);

        peers.scripted().command(R"({"op":"release"})");
        ASSERT_TRUE(outcomes.waitFor(static_cast<int>(count)));
        for (size_t i = 0; i + 1 < count; ++i) {
            EXPECT_EQ(CURLE_OK, outcomes.at(i).result) << i;
            EXPECT_EQ(200, outcomes.at(i).status) << i;
        }
    }
}

// Many quick GETs from nginx: nginx never sees more connections than the
// limit, whatever curl's connection cache keeps.
TEST_F(CurlMultiThreadTest, NginxSeesNoMoreConnectionsThanTheLimit) {
    const struct {
        const char* name;
        bool tls;
        size_t limit;
    } cases[] = {{"plain", false, 10}, {"TLS", true, 6}};
    size_t logged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url =
            c.tls ? peers.nginxUrl("good.test", "/small.bin") : peers.nginxPlainUrl("/small.bin");
        const size_t count = 40;
        CurlMultiThread thread(&THREAD_HTTP_PROXY);
        Outcomes outcomes(count);
        std::vector<std::unique_ptr<Transfer>> transfers;
        for (size_t i = 0; i < count; ++i) {
            transfers.emplace_back(new Transfer(url, caPath()));
            ASSERT_NE(0u,
                      thread.addCallbackRequest(transfers[i]->easy, &Outcomes::callback, outcomes.user(i)));
        }
        ASSERT_TRUE(outcomes.waitFor(static_cast<int>(count)));
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(CURLE_OK, outcomes.at(i).result) << i;
        const std::vector<std::string> lines = peers.nginxLog(logged + count);
        ASSERT_EQ(logged + count, lines.size());
        std::set<std::string> connections;
        for (size_t i = logged; i < lines.size(); ++i)
            connections.insert(lines[i].substr(0, lines[i].find(' ')));
        EXPECT_LE(connections.size(), c.limit);
        logged = lines.size();
    }
}

// Cancelling a request in flight ends it with 42 at the loop's next scan;
// cancelRequest returns only after the callback ran.
TEST_F(CurlMultiThreadTest, CancelInFlight) {
    CurlMultiThread thread(&THREAD_HTTP_PROXY);
    Outcomes outcomes(2);
    Transfer held(peers.scriptedUrl("/hold"), "");
    Transfer stalled(peers.scriptedTlsUrl("/stall"), caPath());
    const uint32_t first = thread.addCallbackRequest(held.easy, &Outcomes::callback, outcomes.user(0));
    const uint32_t second = thread.addCallbackRequest(stalled.easy, &Outcomes::callback, outcomes.user(1));
    ASSERT_TRUE(heldReaches(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (uint32_t id : {first, second}) {
        thread.cancelRequest(id);
        const Outcomes::Outcome outcome = outcomes.at(id - 1);
        EXPECT_EQ(1, outcome.calls);
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, outcome.result);
        EXPECT_EQ(0, outcome.status);
        EXPECT_NE(std::this_thread::get_id(), outcome.thread);
    }
    thread.cancelRequest(first);  // gone: nothing happens
    EXPECT_EQ(1, outcomes.at(0).calls);
    peers.scripted().command(R"({"op":"release"})");
}

// Destroying the thread with requests pending completes each with 42: a
// caller waiting without limit returns, callbacks are called once.
TEST_F(CurlMultiThreadTest, DestroyEndsPendingRequests) {
    auto thread = std::make_unique<CurlMultiThread>(&THREAD_HTTP_PROXY);
    const int count = 12;  // ten active, two queued
    Outcomes outcomes(count);
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (int i = 0; i < count; ++i) transfers.emplace_back(new Transfer(peers.scriptedUrl("/hold"), ""));
    std::atomic<int> timedResult{-1};
    CurlMultiThread* const object = thread.get();
    std::thread waiter([&] { timedResult = object->addTimedRequest(transfers[0]->easy, base::Time(0)); });
    // Held by the peer: the waiter is inside its add.
    ASSERT_TRUE(heldReaches(1));
    for (int i = 1; i < count; ++i)
        ASSERT_NE(0u, thread->addCallbackRequest(transfers[i]->easy, &Outcomes::callback, outcomes.user(i)));
    ASSERT_TRUE(heldReaches(10));
    thread.reset();
    waiter.join();
    EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, timedResult.load());
    for (int i = 1; i < count; ++i) {
        EXPECT_EQ(1, outcomes.at(i).calls) << i;
        EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, outcomes.at(i).result) << i;
        EXPECT_EQ(0, outcomes.at(i).status) << i;
    }
    peers.scripted().command(R"({"op":"release"})");

    // One that never started has no thread to wait for.
    const auto start = std::chrono::steady_clock::now();
    { CurlMultiThread idle(&THREAD_TRELK_CURL_MULTI); }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// Threads adding, waiting with time-outs and cancelling at once; then the
// destruction while several threads still wait for their requests: every
// request completes exactly once.
TEST_F(CurlMultiThreadTest, ConcurrentAddCancelDestroy) {
    auto thread = std::make_unique<CurlMultiThread>(&THREAD_TRELK_CURL_MULTI);
    CurlMultiThread* const object = thread.get();
    const int workers = 4, perWorker = 8;
    Outcomes outcomes(workers * perWorker);
    std::vector<std::unique_ptr<Transfer>> transfers;
    for (int i = 0; i < workers * perWorker; ++i) {
        const std::string path = "/slow?ms=" + std::to_string(20 * (i % 7));
        transfers.emplace_back(
            new Transfer(i % 2 ? peers.scriptedTlsUrl(path) : peers.scriptedUrl(path), caPath()));
    }
    std::vector<std::unique_ptr<Transfer>> last;
    for (int w = 0; w < workers; ++w) last.emplace_back(new Transfer(peers.scriptedUrl("/hold"), ""));
    std::atomic<int> timedDone{0};
    std::vector<int> lastResults(workers, -1);
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 random(static_cast<unsigned>(w));
            for (int k = 0; k < perWorker; ++k) {
                const int i = w * perWorker + k;
                if (k % 2 == 0) {
                    const int result =
                        object->addTimedRequest(transfers[i]->easy, base::Time(50 + random() % 100));
                    EXPECT_TRUE(result == CURLE_OK || result == CURLE_ABORTED_BY_CALLBACK) << result;
                    ++timedDone;
                } else {
                    const uint32_t id =
                        object->addCallbackRequest(transfers[i]->easy, &Outcomes::callback, outcomes.user(i));
                    if (random() % 2) object->cancelRequest(id);
                }
            }
            // Held by the peer until the thread goes.
            lastResults[w] = object->addTimedRequest(last[w]->easy, base::Time(0));
        });
    }
    EXPECT_TRUE(outcomes.waitFor(workers * perWorker / 2));
    ASSERT_TRUE(heldReaches(workers));
    thread.reset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(workers * perWorker / 2, timedDone.load());
    for (int w = 0; w < workers; ++w) EXPECT_EQ(CURLE_ABORTED_BY_CALLBACK, lastResults[w]) << w;
    for (int i = 0; i < workers * perWorker; ++i) {
        if (i % perWorker % 2 == 0) continue;
        const Outcomes::Outcome outcome = outcomes.at(i);
        EXPECT_EQ(1, outcome.calls) << i;
        EXPECT_TRUE(outcome.result == CURLE_OK || outcome.result == CURLE_ABORTED_BY_CALLBACK)
            << outcome.result;
    }
    peers.scripted().command(R"({"op":"release"})");
}

}  // namespace
}  // namespace net
}  // namespace quorvex
