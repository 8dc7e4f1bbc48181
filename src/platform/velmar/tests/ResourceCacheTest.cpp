// The memory resource cache against the network manager on a real UI loop
// and the scripted HTTP(S) peer: shared fetches, the retention rules, the
// purge, lookups by URL, synchronous callers and script bodies.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <sstream>
#include <thread>

#include "AppConfiguration.h"
#include "CacheControl.h"
#include "LogRecorder.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "PeerProcess.h"
#include "ResourceCache.h"
#include "ResourceTestRequest.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Time.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::RecordingResourceRequest;

uint64_t wallClock() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

class ResourceCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Time::setCurrentTime(base::Time(wallClock()));
        AppConfiguration::uiUrlValue = bootUrl;
        ResourceCache::destroy();
        NetworkHost::set(host);
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
        leaf = ca.issueLoopback("peer");
        ASSERT_TRUE(peer.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"),
                                     {"--cert", leaf.certificatePath, "--key", leaf.keyPath}));
        base = "http://127.0.0.1:" + std::to_string(peer.port());
        tlsBase = "https://127.0.0.1:" + peer.readValue("tls");
        manager->setTrustStore(base::DataBuffer(ca.certificate().certificatePem));
    }
    void TearDown() override {
        manager->shutdown();
        host->stopLoop();
        NetworkManager::setInstance(nullptr);
        NetworkHost::set(nullptr);
        ResourceCache::destroy();
        AppConfiguration::uiUrlValue.clear();
        base::Time::setCurrentTime(base::Time(wallClock()));
    }

    ResourceCache& cache() { return *ResourceCache::instance(); }

    // How many requests the peer saw for a path.
    size_t peerCount(const std::string& path) {
        std::istringstream in(peer.command("{\"op\": \"log\"}"));
        const base::Variant log = base::Variant::fromJSON(in)["log"];
        size_t count = 0;
        for (size_t i = 0; i < log.size(); ++i) count += log[i]["path"].string() == path ? 1 : 0;
        return count;
    }

    std::shared_ptr<RecordingResourceRequest> load(const std::string& url,
                                                   ResourceType type = ResourceTypeData,
                                                   const std::string& cacheControl = std::string(),
                                                   uint32_t flags = 0) {
        auto request = std::make_shared<RecordingResourceRequest>(url, type);
        if (!cacheControl.empty()) request->headers[kCacheControlHeader] = cacheControl;
        host->runOnUi([&] { cache().load(request, flags); });
        return request;
    }

    const std::string bootUrl = "http://ui.test/boot/index.html";
    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager;
    quorvex::test::TestCa ca;
    quorvex::test::TestCertificate leaf;
    quorvex::test::PeerProcess peer;
    std::string base;
    std::string tlsBase;
};

TEST_F(ResourceCacheTest, ConcurrentLoadsShareOneFetch) {
    const std::string path = "/slow?ms=400";
    auto first = load(base + path, ResourceTypeData, "max-age=60");
    auto second = load(base + path, ResourceTypeData, "max-age=60");
    ASSERT_TRUE(first->waitFinished());
    ASSERT_TRUE(second->waitFinished());
    EXPECT_EQ(1u, peerCount(path));
    EXPECT_EQ(first->last().response, second->last().response);
    EXPECT_EQ(ResourceSourceNetwork, first->last().source);
    EXPECT_EQ(ResourceSourceNetwork, second->last().source);
    EXPECT_EQ(1, cache().hits());
    EXPECT_EQ(1, cache().misses());

    // A later load is answered by the finished entry at once.
    auto third = load(base + path, ResourceTypeData, "max-age=60");
    ASSERT_EQ(1u, third->finishes().size());
    EXPECT_EQ(ResourceSourceMemory, third->last().source);
    EXPECT_EQ(1u, peerCount(path));
}

// What the completion keeps, by kind, status and expiry.
TEST_F(ResourceCacheTest, RetentionRules) {
    struct Case {
        const char* path;
        ResourceType type;
        const char* cacheControl;
        bool kept;
        uint64_t expiryFromNow;  // 0: none; else roughly this many ms
    } cases[] = {
        {"/data-plain", ResourceTypeData, "", false, 0},
        {"/data-aged", ResourceTypeData, "max-age=60", true, 60000},
        {"/image-plain", ResourceTypeSurface, "", true, 0},
        {"/status/404", ResourceTypeSurface, "", true, ResourceCache::kFailedImageRetentionMs},
        {"/status/404?script", ResourceTypeScript, "", false, 0},
        {"/status/500", ResourceTypeData, "max-age=60", true, 60000},
        {"/memoryless", ResourceTypeData, "max-age=60, no-memory-cache", false, 0},
        {"/uncached", ResourceTypeData, "no-cache", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        cache().clear();
        auto request = load(base + c.path, c.type, c.cacheControl);
        ASSERT_TRUE(request->waitFinished());
        // The completion drops entries after it finished the requests, on
        // the UI thread.
        host->runOnUi([] {});
        const std::shared_ptr<ResourceResponse> response = request->last().response;
        EXPECT_EQ(c.kept ? 1u : 0u, cache().count());
        EXPECT_EQ(c.kept, response->inCache);
        if (!c.kept) continue;
        if (c.expiryFromNow == 0) {
            EXPECT_EQ(0u, response->expiry);
        } else {
            const uint64_t now = base::Time::now().ms();
            EXPECT_GT(response->expiry, now + c.expiryFromNow - 5000);
            EXPECT_LE(response->expiry, now + c.expiryFromNow + 1000);
        }
    }
}

TEST_F(ResourceCacheTest, FailedImageIsKeptThirtySecondsThenMissesAsExpired) {
    auto first = load(base + "/status/404", ResourceTypeSurface);
    ASSERT_TRUE(first->waitFinished());
    auto again = load(base + "/status/404", ResourceTypeSurface);
    ASSERT_EQ(1u, again->finishes().size());
    EXPECT_EQ(ResourceSourceMemory, again->last().source);
    EXPECT_EQ(1u, peerCount("/status/404"));

    base::Time::setCurrentTime(base::Time(wallClock() + ResourceCache::kFailedImageRetentionMs + 1000));
    auto later = load(base + "/status/404", ResourceTypeSurface);
    ASSERT_TRUE(later->waitFinished());
    EXPECT_EQ(ResourceSourceNetwork, later->last().source);
    EXPECT_EQ(1, cache().expired());
    EXPECT_EQ(2u, peerCount("/status/404"));
}

TEST_F(ResourceCacheTest, BypassAndTypeMismatchLeaveEntriesAlone) {
    const std::string url = base + "/thing";
    auto bypassed = load(url, ResourceTypeData, "max-age=60", ResourceCache::BypassMemory);
    ASSERT_TRUE(bypassed->waitFinished());
    EXPECT_EQ(0u, cache().count());

    auto entered = load(url, ResourceTypeData, "max-age=60");
    ASSERT_TRUE(entered->waitFinished());
    EXPECT_EQ(ResourceSourceNetwork, entered->last().source);
    EXPECT_EQ(1u, cache().count());

    // The same key asked as an image: fetched anew, the data entry stays.
    auto image = load(url, ResourceTypeSurface, "max-age=60");
    ASSERT_TRUE(image->waitFinished());
    EXPECT_EQ(ResourceSourceNetwork, image->last().source);
    EXPECT_NE(entered->last().response, image->last().response);
    EXPECT_EQ(3u, peerCount("/thing"));
    auto data = load(url, ResourceTypeData, "max-age=60");
    EXPECT_EQ(entered->last().response, data->last().response);
    EXPECT_EQ(ResourceSourceMemory, data->last().source);
}

// Counts the cache's entries at the moment the request is told it finished:
// a caller that loads again from there must not meet an entry on its way out.
class EntryCountingRequest : public RecordingResourceRequest {
public:
    using RecordingResourceRequest::RecordingResourceRequest;
    void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override {
        entriesWhenTold = ResourceCache::instance()->count();
        RecordingResourceRequest::finished(response, source);
    }
    std::atomic<size_t> entriesWhenTold{~size_t(0)};
};

TEST_F(ResourceCacheTest, BootUrlIsAlwaysFetchedAndNeverEntered) {
    EXPECT_EQ(bootUrl, cache().bootUrl());
    // The boot document comes from the peer under the boot URL's path.
    AppConfiguration::uiUrlValue = base + "/boot?x=1";
    ResourceCache::destroy();
    EXPECT_EQ(base + "/boot", cache().bootUrl());
    for (int i = 0; i < 2; ++i) {
        auto request = std::make_shared<EntryCountingRequest>(base + "/boot");
        request->headers[kCacheControlHeader] = "max-age=60";
        host->runOnUi([&] { cache().load(request, 0); });
        ASSERT_TRUE(request->waitFinished());
        EXPECT_EQ(ResourceSourceNetwork, request->last().source);
        EXPECT_EQ(200, request->last().response->status);
        EXPECT_EQ(0u, request->entriesWhenTold.load()) << "the entry outlived the fetch it stood for";
    }
    EXPECT_EQ(2u, peerCount("/boot"));
    EXPECT_EQ(0u, cache().count());
}

TEST_F(ResourceCacheTest, PurgeTrimsLeastRecentlyUsedToEightyPercent) {
    // Entries from data: URLs, each costing 192 + its body.
    const std::string body(1808, 'x');
    std::vector<std::shared_ptr<RecordingResourceRequest>> requests;
    cache().setCapacity(1 << 30);
    for (int i = 0; i < 6; ++i) {
        requests.push_back(load("data:," + body + std::to_string(i), ResourceTypeData, "max-age=60"));
        ASSERT_TRUE(requests.back()->waitFinished());
    }
    ASSERT_EQ(6u, cache().count());
    const int64_t each = requests[0]->last().response->cost();
    // Entry 0 becomes the most recently used.
    auto touched = load("data:," + body + "0", ResourceTypeData, "max-age=60");
    EXPECT_EQ(ResourceSourceMemory, touched->last().source);

    cache().setCapacity(each * 5);  // 6 entries exceed it; the target is 4
    EXPECT_EQ(4u, cache().count());
    EXPECT_LE(cache().size(), static_cast<int64_t>(float(each * 5) * 0.8f));
    EXPECT_EQ(nullptr, cache().findByUrl("data:," + body + "1"));
    EXPECT_EQ(nullptr, cache().findByUrl("data:," + body + "2"));
    EXPECT_NE(nullptr, cache().findByUrl("data:," + body + "0"));
    EXPECT_NE(nullptr, cache().findByUrl("data:," + body + "5"));

    // A budget past 2 GiB is no budget problem.
    cache().setCapacity(int64_t(5) << 30);
    EXPECT_EQ(4u, cache().count());
    cache().setCapacity(0);
    EXPECT_EQ(0u, cache().count());
}

TEST_F(ResourceCacheTest, FindByUrlSkipsWhatIsStillInFlight) {
    const std::string url = base + "/slow?ms=500";
    auto first = load(url, ResourceTypeSurface, "max-age=60");
    EXPECT_EQ(nullptr, cache().findByUrl(url));
    ASSERT_TRUE(first->waitFinished());
    EXPECT_EQ(first->last().response, cache().findByUrl(url));
    EXPECT_EQ(nullptr, cache().findByUrl(url + "&other"));
}

TEST_F(ResourceCacheTest, SynchronousCallersReturnWithTheCompletedResponse) {
    const std::string url = base + "/slow?ms=300";
    std::shared_ptr<RecordingResourceRequest> firstRequest;
    std::shared_ptr<RecordingResourceRequest> secondRequest;
    // Two decoder-like threads, the second joining the first's fetch.
    std::thread first([&] {
        firstRequest = std::make_shared<RecordingResourceRequest>(url);
        firstRequest->headers[kCacheControlHeader] = "max-age=60";
        cache().load(firstRequest, ResourceCache::Synchronous);
        EXPECT_EQ(1u, firstRequest->finishes().size());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::thread second([&] {
        secondRequest = std::make_shared<RecordingResourceRequest>(url);
        secondRequest->headers[kCacheControlHeader] = "max-age=60";
        cache().load(secondRequest, ResourceCache::Synchronous);
        EXPECT_EQ(1u, secondRequest->finishes().size());
    });
    first.join();
    second.join();
    EXPECT_EQ(1u, peerCount("/slow?ms=300"));
    EXPECT_TRUE(firstRequest->last().response->isCompleted());
}

TEST_F(ResourceCacheTest, WithoutNetworkManagerTheRequestFinishesWithAnError) {
    NetworkManager::setInstance(nullptr);
    auto request = std::make_shared<RecordingResourceRequest>(base + "/x");
    cache().load(request, ResourceCache::Synchronous);
    ASSERT_EQ(1u, request->finishes().size());
    EXPECT_EQ(NetworkError, request->last().response->errorCode);
    EXPECT_TRUE(request->last().response->isCompleted());
    EXPECT_EQ(0u, cache().count());
    NetworkManager::setInstance(manager);
}

TEST_F(ResourceCacheTest, ListingAndDump) {
    {
        quorvex::test::ScopedRecordingSink log;
        cache().dump(DiskCache::DumpOptions());
        EXPECT_EQ(
            "Resource Cache: Hits: 0 (0.0%) Misses: 0 (0.0%) Expired: 0 (0.0%) Matched: 0/0 Size: "
            "0/0/5242880 (0%)\n",
            log->joined(TRACE_UI_ENGINE));
    }
    std::vector<std::shared_ptr<ResourceResponse>> responses;
    for (const char* body : {"alpha", "beta", "gamma"}) {
        auto request = load(std::string("data:,") + body, ResourceTypeData, "max-age=60");
        ASSERT_TRUE(request->waitFinished());
        responses.push_back(request->last().response);
    }
    struct Case {
        DiskCache::ListFilter filter;
        std::vector<size_t> expected;
    } cases[] = {
        {{"", nullptr, -1}, {0, 1, 2}}, {{"", nullptr, 1}, {1}},     {{"", responses[2].get(), -1}, {2}},
        {{"et", nullptr, -1}, {1}},     {{"zeta", nullptr, -1}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::shared_ptr<ResourceResponse>> expected;
        for (size_t i : c.expected) expected.push_back(responses[i]);
        EXPECT_EQ(expected, cache().list(c.filter)) << c.filter.text << " " << c.filter.index;
    }

    quorvex::test::ScopedRecordingSink log;
    DiskCache::DumpOptions options;
    options.text = "gamma";
    cache().dump(options);
    const std::vector<std::string> lines = log->texts(TRACE_UI_ENGINE);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(" [2] ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("describe: Data(5): data:,gamma")) << lines[0];
    EXPECT_EQ(
        0u, lines[1].find("Resource Cache: Hits: 0 (0.0%) Misses: 3 (100.0%) Expired: 0 (0.0%) Matched: 1/3"))
        << lines[1];
}

// Script bodies become programs only as source text; bytes that claim to
// be precompiled are never run, and in the clear not taken at all.
TEST_F(ResourceCacheTest, ScriptPrograms) {
    struct Case {
        std::string url;
        bool program;
    } cases[] = {
        {base + "/headers?Content-Type=text/javascript", true},
        {base + "/headers?Content-Type=application/javascript;compiled", false},
        {tlsBase + "/headers?Content-Type=application/javascript;compiled", true},
        {base + "/headers?Content-Type=application/javascript;%20compiled", true},
        {base + "/status/304", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = load(c.url, ResourceTypeScript);
        ASSERT_TRUE(request->waitFinished());
        auto script = std::dynamic_pointer_cast<ResourceResponseScript>(request->last().response);
        ASSERT_TRUE(script);
        EXPECT_EQ(c.program, script->program != nullptr);
        if (script->program) {
            EXPECT_EQ("ok", script->program->data.toString());
            EXPECT_TRUE(script->data.empty());
        }
    }
    std::istringstream in(peer.command("{\"op\": \"log\"}"));
    const base::Variant log = base::Variant::fromJSON(in)["log"];
    ASSERT_GT(log.size(), 0u);
    EXPECT_EQ("application/javascript;compiled", log[size_t(0)]["headers"]["X-Velmar-Type"].string());
    EXPECT_EQ("application/javascript,text/javascript,application/x-javascript",
              log[size_t(0)]["headers"]["Accept"].string());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
