#include "HttpDelegator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "BrastlePeer.h"
#include "WaitFor.h"

namespace brastletest {
namespace {

class HttpDelegatorTest : public PeerSuite {
protected:
    void TearDown() override {
        if (s_peer) s_peer->peer().command(R"({"op": "release"})");
    }
    std::unique_ptr<W::HttpRequest> get(const std::string& path, Completions& completions, uint64_t id = 0) {
        std::unique_ptr<W::HttpRequest> request(new W::HttpRequest(
            W::HTTP_GET, s_peer->https(path), W::HttpHeader(), "", &Completions::callback, &completions));
        request->setID(id);
        return request;
    }
    int held() {
        const std::string answer = s_peer->peer().command(R"({"op": "held"})");
        return answer.size() > 10 ? std::atoi(answer.c_str() + 9) : -1;
    }

    W::HttpDelegator& delegator = *W::HttpDelegator::getInstance();
};

TEST_F(HttpDelegatorTest, EveryQueuedRequestIsCompletedExactlyOnce) {
    Completions completions;
    auto answered = get("/pattern?size=5", completions);
    auto errorPage = get("/status/404", completions);
    std::unique_ptr<W::HttpRequest> refused(new W::HttpRequest(
        W::HTTP_GET, "https://127.0.0.1:1/", W::HttpHeader(), "", &Completions::callback, &completions));
    auto held = get("/hold", completions);
    auto cancelledEarly = get("/status/200", completions);
    cancelledEarly->setCancel();
    for (W::HttpRequest* request :
         {answered.get(), errorPage.get(), refused.get(), held.get(), cancelledEarly.get()})
        ASSERT_EQ(delegator.addRequest(request), 0);
    ASSERT_TRUE(test::waitFor([&] { return this->held() == 1; }));
    held->setCancel();
    ASSERT_TRUE(completions.waitFor(5));

    // One more request, queued after all the others, comes back last.
    auto last = get("/status/200", completions);
    ASSERT_EQ(delegator.addRequest(last.get()), 0);
    ASSERT_TRUE(completions.waitFor(6));
    const auto entries = completions.entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries.back().request, last.get());
    auto statusOf = [&](W::HttpRequest* request) {
        int status = -1, seen = 0;
        for (const auto& entry : entries)
            if (entry.request == request) status = entry.status, ++seen;
        EXPECT_EQ(seen, 1);
        return status;
    };
    EXPECT_EQ(statusOf(answered.get()), 0);
    EXPECT_EQ(statusOf(errorPage.get()), 0);
    EXPECT_EQ(statusOf(refused.get()), W::GSTATUS_CONNECT_FAILED);
    EXPECT_EQ(statusOf(held.get()), W::GSTATUS_CANCELLED);
    EXPECT_EQ(statusOf(cancelledEarly.get()), W::GSTATUS_CANCELLED);
    for (const auto& entry : entries) {
        if (entry.request == answered.get()) {
            EXPECT_EQ(entry.code, 200);
            EXPECT_EQ(entry.payload, std::string("\0\1\2\3\4", 5));
        }
        if (entry.request == errorPage.get()) {
            EXPECT_EQ(entry.code, 404);
        }
    }
}

TEST_F(HttpDelegatorTest, RefusesWhatItCannotRun) {
    EXPECT_EQ(delegator.addRequest(nullptr), -1);
    Completions completions;
    auto request = get("/status/200", completions);
    delegator.setRefusing(true);
    EXPECT_EQ(delegator.addRequest(request.get()), -2);
    delegator.setRefusing(false);
    ASSERT_EQ(delegator.addRequest(request.get()), 0);
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.entries().size(), 1u);
}

// A caller that cancels while holding its own lock relies on this: the
// callback never runs inside setCancel, only later on the delegator's thread.
TEST_F(HttpDelegatorTest, ACancelIsReportedLaterOnTheDelegatorsThread) {
    struct Seen {
        std::mutex lock;
        std::thread::id thread;
        Completions completions;
    } seen;
    std::unique_ptr<W::HttpRequest> request(new W::HttpRequest(
        W::HTTP_GET, s_peer->https("/hold"), W::HttpHeader(), "",
        [](W::SESSION_STATUS status, W::HttpRequest* request, void* self) {
            Seen& seen = *static_cast<Seen*>(self);
            {
                std::lock_guard<std::mutex> hold(seen.lock);
                seen.thread = std::this_thread::get_id();
            }
            Completions::callback(status, request, &seen.completions);
        },
        &seen));
    ASSERT_EQ(delegator.addRequest(request.get()), 0);
    ASSERT_TRUE(test::waitFor([&] { return held() == 1; }));
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        request->setCancel();
        EXPECT_EQ(seen.thread, std::thread::id());
    }
    ASSERT_TRUE(seen.completions.waitFor(1));
    EXPECT_EQ(seen.completions.entries()[0].status, W::GSTATUS_CANCELLED);
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
}

TEST_F(HttpDelegatorTest, AFlushDropsTheRequestsOfItsIdAndNoOthers) {
    Completions completions;
    auto first = get("/hold", completions, 7);
    auto second = get("/hold", completions, 7);
    auto other = get("/hold", completions, 8);
    for (W::HttpRequest* request : {first.get(), second.get(), other.get()})
        ASSERT_EQ(delegator.addRequest(request), 0);
    ASSERT_TRUE(test::waitFor([&] { return held() == 3; }));
    delegator.flushHttpRequests(7);
    // The delegator no longer touches them: they may go at once.
    first.reset();
    second.reset();
    s_peer->peer().command(R"({"op": "release"})");
    ASSERT_TRUE(completions.waitFor(1));
    auto last = get("/status/200", completions);
    ASSERT_EQ(delegator.addRequest(last.get()), 0);
    ASSERT_TRUE(completions.waitFor(2));
    const auto entries = completions.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].request, other.get());
    EXPECT_EQ(entries[0].status, 0);
    EXPECT_EQ(entries[1].request, last.get());
}

TEST_F(HttpDelegatorTest, RequestsToOneServerShareTheConnection) {
    const std::string before = s_peer->peer().command(R"({"op": "connections"})");
    Completions completions;
    std::vector<std::unique_ptr<W::HttpRequest>> requests;
    for (size_t i = 0; i < 5; ++i) {
        requests.push_back(get("/status/200", completions));
        ASSERT_EQ(delegator.addRequest(requests.back().get()), 0);
        ASSERT_TRUE(completions.waitFor(i + 1));
    }
    const std::string after = s_peer->peer().command(R"({"op": "connections"})");
    EXPECT_LE(std::atoi(after.c_str() + 16) - std::atoi(before.c_str() + 16), 1) << before << " " << after;
}

TEST_F(HttpDelegatorTest, AFormPostReportsItsProgressUpToTheTotal) {
    const std::string file = s_peer->dir().write("upload.bin", std::string(1 << 20, 'u'));
    Completions completions;
    W::HttpRequest request(W::HTTP_POST, s_peer->https("/upload"), W::HttpHeader(), "",
                           &Completions::callback, &completions);
    curl_mime* form = curl_mime_init(request.getHandle());
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, "filename");
    curl_mime_filedata(part, file.c_str());
    curl_mime_type(part, "image/jpeg");
    request.setFormPost(form);
    ASSERT_EQ(delegator.addRequest(&request), 0);
    ASSERT_TRUE(completions.waitFor(1));
    EXPECT_EQ(completions.entries()[0].status, 0);
    double done = 0, total = 0;
    request.getProgressStatus(done, total);
    EXPECT_GT(total, double(1 << 20));
    EXPECT_EQ(done, total);
}

}  // namespace
}  // namespace brastletest
