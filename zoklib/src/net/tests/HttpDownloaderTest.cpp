#include "HttpDownloader.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "CurlTestPeers.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using test::CurlTestPeers;

// What the callbacks were given, in order.
struct Received {
    struct Call {
        std::string url;
        std::string data;
        std::thread::id thread;
    };

    static void callback(const std::string& url, const std::vector<uint8_t>& data, void* user) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({url, std::string(data.begin(), data.end()), std::this_thread::get_id()});
        self->changed.notify_all();
    }

    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(quorvex::test::kHangMs),
                                [&] { return calls.size() >= count; });
    }
    std::vector<Call> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
};

// The calls as "url (n bytes)" for a failure message.
std::string describe(const std::vector<Received::Call>& calls) {
    std::string text;
    for (const Received::Call& call : calls)
        text += call.url + " (" + std::to_string(call.data.size()) + " bytes) ";
    return text.empty() ? "none" : text;
}

class HttpDownloaderTest : public ::testing::Test {
protected:
    CurlTestPeers peers;
    Received received;
};

TEST_F(HttpDownloaderTest, CallsBackInOrderOnItsOwnThread) {
    HttpDownloader downloader("AudioBridge");
    const std::string slow = peers.scriptedTlsUrl("/slow?ms=200");
    const std::string quick = peers.scriptedUrl("/quick");
    const std::string missing = peers.scriptedUrl("/status/404");
    const std::string moved = peers.scriptedUrl("/status/304");
    for (const std::string& url : {slow, quick, missing, moved})
        downloader.download(url, Received::callback, &received);
    ASSERT_TRUE(received.waitFor(4));
    const auto calls = received.all();
    EXPECT_EQ(slow, calls[0].url);
    EXPECT_EQ("slow", calls[0].data);
    EXPECT_EQ(quick, calls[1].url);
    EXPECT_EQ("ok", calls[1].data);
    // Anything but a 200 is an empty vector.
    EXPECT_EQ("", calls[2].data);
    EXPECT_EQ("", calls[3].data);
    EXPECT_NE(std::this_thread::get_id(), calls[0].thread);
    EXPECT_EQ(calls[0].thread, calls[3].thread);
    const auto log = peers.scriptedLog();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("GET", log[0]["method"].string());
}

TEST_F(HttpDownloaderTest, ASilentServerGivesAnEmptyResultAfterFiveSeconds) {
    HttpDownloader downloader("AudioBridge");
    const std::string stall = peers.scriptedUrl("/stall");
    const MicroTime start = MicroTime::now();
    downloader.download(stall, Received::callback, &received);
    ASSERT_TRUE(received.waitFor(1));
    const MicroTime took = MicroTime::now() - start;
    EXPECT_EQ("", received.all()[0].data);
    EXPECT_GE(took, MicroTime(5000000));
    EXPECT_LT(took, MicroTime(9000000));
}

// Deleting the downloader aborts the fetch in progress, which calls back
// empty; queued requests never call back, and a download asked for while
// the downloader goes answers at once, empty.
TEST_F(HttpDownloaderTest, DeletionAbortsTheFetchAndDropsTheQueue) {
    struct Reentry {
        HttpDownloader* downloader;
        Received* received;
    };
    static Reentry reentry;
    std::unique_ptr<HttpDownloader> downloader(new HttpDownloader("AudioBridge"));
    reentry = {downloader.get(), &received};
    auto first = [](const std::string& url, const std::vector<uint8_t>& data, void*) {
        Received::callback(url, data, reentry.received);
        reentry.downloader->download("http://late.test/", Received::callback, reentry.received);
    };
    downloader->download(peers.scriptedUrl("/stall"), first, nullptr);
    for (int i = 0; i < 3; ++i)
        downloader->download(peers.scriptedUrl("/queued"), Received::callback, &received);
    ASSERT_TRUE(quorvex::test::waitFor([&] { return !peers.scriptedLog().empty(); }))
        << "no request reached the peer; called back: " << describe(received.all());
    const MicroTime start = MicroTime::now();
    downloader.reset();
    EXPECT_LT(MicroTime::now() - start, MicroTime(3000000));
    const auto calls = received.all();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(peers.scriptedUrl("/stall"), calls[0].url);
    EXPECT_EQ("", calls[0].data);
    EXPECT_EQ("http://late.test/", calls[1].url);
    EXPECT_EQ(1u, peers.scriptedLog().size());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
