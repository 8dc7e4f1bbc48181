// Two runs of the network manager over one disk cache against nginx, over
// http and over https with a test CA: the first fetches, stores cookies and
// writes the entry; the second answers from disk, refreshes with
// If-None-Match, takes the 304 without touching the entry, and starts with
// the stored cookies minus the session cookie.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Base64.h"
#include "CacheControl.h"
#include "CookieManager.h"
#include "DiskCache.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "NetworkTestRequest.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Time.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::RecordingRequest;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

// nginx writes its log line after the answer has gone out: the lines once
// there are at least `count` (or, should they never come, what there is).
std::vector<std::string> linesOnceThere(const std::string& path, size_t count) {
    std::vector<std::string> all;
    quorvex::test::waitFor([&] {
        all = lines(path);
        return all.size() >= count;
    });
    return all;
}

// Every entry file of the cache (the catalog left out), by name.
void entryFiles(const std::string& dir, const std::string& prefix,
                std::map<std::string, std::string>& files) {
    DIR* folder = opendir(dir.c_str());
    if (!folder) return;
    while (dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || name == "catalog") continue;
        struct stat info {};
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entryFiles(path, prefix + name + "/", files);
        } else {
            files[prefix + name] = std::to_string(std::hash<std::string>()(readFile(path))) + "@" +
                                   std::to_string(info.st_mtim.tv_sec) + "." +
                                   std::to_string(info.st_mtim.tv_nsec);
        }
    }
    closedir(folder);
}

class NetworkDiskRoadTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::setWallClock();
        VelmarConfiguration::values.diskCachePath = folder.path() + "/ui";
        NetworkHost::set(host);
        leaf = ca.issueLoopback("nginx");
        ASSERT_TRUE(leaf.valid());
        ASSERT_TRUE(nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                      {"--ui-site", "--size", "4096", "--tls",
                                       "127.0.0.1:" + leaf.certificatePath + ":" + leaf.keyPath}));
        const std::string httpPort = std::to_string(nginx.port());
        site = nginx.readValue("dir");
        const std::string tlsPort = nginx.readValue("tls");
        ASSERT_FALSE(tlsPort.empty());
        url = (GetParam() ? "https://127.0.0.1:" + tlsPort : "http://127.0.0.1:" + httpPort) + "/site/app.js";
        host->setLocation("http://ui.test/index.html");
    }
    void TearDown() override {
        stopRun();
        host->stopLoop();
        NetworkHost::set(nullptr);
    }

    // One run of the program: a disk cache over the directory with the
    // stored key, a manager, and the cookie jar from the stored property.
    void startRun() {
        DiskCache::KeySource keys;
        keys.get = [this](const std::string& name) { return secureStore[name]; };
        keys.set = [this](const std::string& name, const std::string& value) { secureStore[name] = value; };
        keys.random = [](size_t count) {
            std::vector<unsigned char> bytes(count);
            if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) bytes.clear();
            return bytes;
        };
        cache = std::make_shared<DiskCache>(keys);
        cache->configureAndInit(1 << 20, 1 << 20, -1, 1000);
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
        manager->setTrustStore(base::DataBuffer(ca.certificate().certificatePem));
        manager->cookieManager()->restore(host->storedCookies());
    }
    void stopRun() {
        if (manager) {
            manager->shutdown();
            NetworkManager::setInstance(nullptr);
            manager.reset();
        }
        if (cache) {
            cache->shutdown();
            cache.reset();
        }
    }
    // A request that the disk answers and then refreshes at once.
    std::shared_ptr<RecordingRequest> refreshingRequest() {
        auto request = std::make_shared<RecordingRequest>(url);
        request->headers[kCacheControlHeader] = "max-age=60,priority=1,refresh=0";
        // The key is the caller's, made before the manager adds cookies.
        request->cacheKey =
            manager->cacheKey(request->url, request->headers, request->operation, request->body);
        return request;
    }
    std::shared_ptr<RecordingRequest> fetch() {
        auto request = refreshingRequest();
        host->runOnUi([&] { manager->fetch(request); });
        return request;
    }
    // Waits until the disk thread has the wanted number of entries (a
    // loaded machine's file system may hold a write for seconds).
    void drainWrites(int entries) {
        const bool drained = quorvex::test::waitFor(
            [&] { return cache->pendingBytes() == 0 && cache->entryCount() == entries; });
        EXPECT_TRUE(drained) << "entries " << cache->entryCount() << ", pending bytes " << cache->pendingBytes()
                             << ", writes " << cache->writeCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    quorvex::test::TempDir folder;
    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    quorvex::test::TestCa ca;
    quorvex::test::TestCertificate leaf;
    quorvex::test::PeerProcess nginx;
    std::string site;
    std::string url;
    std::map<std::string, std::string> secureStore;
    std::shared_ptr<DiskCache> cache;
    std::shared_ptr<NetworkManager> manager;
};

TEST_P(NetworkDiskRoadTest, SecondRunAnswersFromDiskAndRevalidates) {
    const std::string served = readFile(site + "/www/site/app.js");
    const std::string headerLog = site + "/headers.log";

    startRun();
    auto first = fetch();
    ASSERT_TRUE(first->waitFinished());
    EXPECT_EQ(200, first->last().status);
    EXPECT_EQ(NetworkRequest::FromNetwork, first->last().source);
    EXPECT_EQ(served, first->last().body);
    EXPECT_EQ("session=s1; keep=k1", manager->cookieManager()->serialize(url, true));
    drainWrites(1);
    EXPECT_EQ(1, cache->entryCount());
    stopRun();

    // The entry as an independent reader of the format sees it.
    const std::string cacheDir = folder.path() + "/ui/diskcache";
    const quorvex::test::CommandResult check = quorvex::test::runCommand(
        {"/usr/bin/python3", quorvex::test::sourcePath("tests/peers/diskcache_files.py"), "check", cacheDir,
         secureStore[DiskCache::kKeyName]});
    ASSERT_EQ(0, check.exitCode) << check.output;
    std::istringstream json(check.output);
    const base::Variant read = base::Variant::fromJSON(json);
    ASSERT_EQ(1u, read["entries"].size());
    const base::Variant& entry = read["entries"][size_t(0)];
    EXPECT_EQ(url, entry["url"].string());
    EXPECT_EQ(200, entry["status"].integer());
    EXPECT_EQ(served, entry["body"].string());
    EXPECT_EQ(GetParam(), entry["encrypted"].boolean());
    EXPECT_EQ(1, read["catalog"][size_t(0)]["priority"].integer());

    std::map<std::string, std::string> before;
    entryFiles(cacheDir, "", before);
    ASSERT_EQ(1u, before.size());
    const size_t logged = linesOnceThere(headerLog, 1).size();
    ASSERT_EQ(1u, logged);

    startRun();
    // Restored cookies: the session cookie ended with the first run.
    EXPECT_EQ("keep=k1", manager->cookieManager()->serialize(url, true));
    auto second = fetch();
    ASSERT_TRUE(second->waitFinished(2));
    const std::vector<RecordingRequest::Completion> answers = second->completions();
    EXPECT_EQ(NetworkRequest::FromDisk, answers[0].source);
    EXPECT_EQ(200, answers[0].status);
    EXPECT_EQ(served, answers[0].body);
    EXPECT_EQ(NetworkRequest::FromRefresh, answers[1].source);
    EXPECT_EQ(200, answers[1].status);
    EXPECT_EQ(served, answers[1].body);
    // nginx saw only the revalidation: a 304 for the entry's ETag.
    const std::vector<std::string> after = linesOnceThere(headerLog, logged + 1);
    ASSERT_EQ(logged + 1, after.size());
    EXPECT_EQ(0u, after.back().find("304 ")) << after.back();
    const std::string etag = headerValue("ETag", answers[0].headers);
    ASSERT_FALSE(etag.empty());
    EXPECT_NE(std::string::npos, after.back().find("keep=k1")) << after.back();
    // The revalidation carried the entry's ETag; the request answered from
    // the disk keeps its own headers (the disk thread changing them raced
    // with the UI thread reading them).
    const size_t open = etag.find('"'), close = etag.rfind('"');
    ASSERT_LT(open, close) << etag;
    EXPECT_NE(std::string::npos, after.back().find(etag.substr(open + 1, close - open - 1))) << after.back();
    EXPECT_EQ(0u, second->headers.count("If-None-Match"));
    drainWrites(1);
    stopRun();
    std::map<std::string, std::string> untouched;
    entryFiles(cacheDir, "", untouched);
    EXPECT_EQ(before, untouched);
}

TEST_P(NetworkDiskRoadTest, OnlyIfCachedAndAFailedRevalidation) {
    startRun();
    // Nothing stored yet: only-if-cached fails without asking the network.
    auto cachedOnly = std::make_shared<RecordingRequest>(url);
    cachedOnly->headers[kCacheControlHeader] = "only-if-cached";
    cachedOnly->cacheKey = manager->cacheKey(url, cachedOnly->headers, 0, base::DataBuffer());
    host->runOnUi([&] { manager->fetch(cachedOnly); });
    ASSERT_TRUE(cachedOnly->waitFinished());
    EXPECT_EQ(404, cachedOnly->last().status);
    EXPECT_EQ(1, cachedOnly->last().errorCode);
    EXPECT_EQ(NetworkRequest::FromDisk, cachedOnly->last().source);
    EXPECT_EQ(0u, lines(site + "/headers.log").size());

    auto first = fetch();
    ASSERT_TRUE(first->waitFinished());
    drainWrites(1);
    ASSERT_EQ(1, cache->entryCount());

    // A synchronous read has been served by the disk thread when fetch returns.
    auto waiting = std::make_shared<RecordingRequest>(url, NetworkRequest::Synchronous);
    waiting->headers[kCacheControlHeader] = "max-age=60,priority=1,only-if-cached";
    waiting->cacheKey = manager->cacheKey(url, waiting->headers, 0, base::DataBuffer());
    host->runOnUi([&] {
        manager->fetch(waiting);
        EXPECT_EQ(NetworkRequest::FromDisk, waiting->source);
    });
    ASSERT_TRUE(waiting->waitFinished());
    EXPECT_EQ(200, waiting->last().status);

    // The resource goes away: the disk still answers, the refresh learns of
    // the 404, drops the entry and passes the failure on.
    ASSERT_EQ(0, ::unlink((site + "/www/site/app.js").c_str()));
    auto second = fetch();
    ASSERT_TRUE(second->waitFinished(2));
    EXPECT_EQ(NetworkRequest::FromDisk, second->completions()[0].source);
    EXPECT_EQ(200, second->completions()[0].status);
    EXPECT_EQ(404, second->completions()[1].status);
    EXPECT_EQ(NetworkRequest::FromRefresh, second->completions()[1].source);
    drainWrites(0);
    EXPECT_EQ(0, cache->entryCount());

    // The next request goes to the network.
    auto third = fetch();
    ASSERT_TRUE(third->waitFinished());
    EXPECT_EQ(404, third->last().status);
    EXPECT_EQ(NetworkRequest::FromNetwork, third->last().source);
    EXPECT_EQ(3u, linesOnceThere(site + "/headers.log", 3).size());
}

// The refresh can complete on the network thread while the disk answer
// still waits in the UI queue (here the UI loop is held until then): each
// answer reaches the request with its own source, the disk's first.
TEST_P(NetworkDiskRoadTest, AQueuedDiskAnswerKeepsItsSourceWhenTheRefreshCompletesFirst) {
    startRun();
    auto first = fetch();
    ASSERT_TRUE(first->waitFinished());
    drainWrites(1);
    ASSERT_EQ(1, cache->entryCount());

    auto second = refreshingRequest();
    const int posted = host->postedEvents;
    const int timers = host->startedTimers;
    std::atomic<bool> refreshQueued{false};
    host->runOnUi([&] {
        // Queued before the disk answer; runs after the refresh timer fired.
        host->postOnUi([&] {
            refreshQueued = quorvex::test::waitFor([&] { return host->postedEvents.load() >= posted + 2; });
        });
        manager->fetch(second);
        // The disk thread queues its answer, then starts the refresh's timer.
        EXPECT_TRUE(quorvex::test::waitFor([&] { return host->startedTimers.load() > timers; }));
    });
    ASSERT_TRUE(second->waitFinished(2));
    EXPECT_TRUE(refreshQueued);
    const std::vector<RecordingRequest::Completion> answers = second->completions();
    EXPECT_EQ(NetworkRequest::FromDisk, answers[0].source);
    EXPECT_EQ(200, answers[0].status);
    EXPECT_EQ(NetworkRequest::FromRefresh, answers[1].source);
    EXPECT_EQ(200, answers[1].status);
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, NetworkDiskRoadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "https" : "http";
                         });

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
