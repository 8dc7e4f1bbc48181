// The UI application's resource objects over two runs in one process: the
// network manager, the memory and disk caches exist while it runs, the
// cookie jar comes back from the system services' "cookies" property the
// next run, and nothing of them is left running after the destructor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CookieManager.h"
#include "DiskCache.h"
#include "InspectionPaths.h"
#include "NetworkManager.h"
#include "PeerProcess.h"
#include "ProcessThreads.h"
#include "ReadyServices.h"
#include "ResourceCache.h"
#include "ResourceTestRequest.h"
#include "RuntimeFolder.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "SystemServices.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::threadCount;

// System services whose property cache is the store both runs share.
using StoreServices = quorvex::test::ReadyServices;

class StoreApplication : public VelmarApplication {
public:
    explicit StoreApplication(std::shared_ptr<StoreServices> services)
        : VelmarApplication(0, nullptr), m_services(std::move(services)) {}
    std::shared_ptr<SystemServices> createSystemServices() override { return m_services; }
    bool initCrypto() override { return true; }

private:
    std::shared_ptr<StoreServices> m_services;
};

// What the test looks at while a run's application is complete; runs on
// the test thread, the application on a start thread of its own.
using WhileRunning = std::function<void(StoreApplication&)>;

class VelmarApplicationResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorvex::test::useRuntimeFolder(folder.path(), "esn=RES-0001\nsoftwareVersion=1\n");
        parse({"--disk-cache-capacity", "1048576", "--disk-cache-path", folder.path() + "/cache"});
    }
    void TearDown() override { parse({}); }

    void parse(std::vector<std::string> extra) {
        std::vector<std::string> words = {"velmar",
                                          "--screen-width",
                                          "1280",
                                          "--screen-height",
                                          "720",
                                          "--text-font-path",
                                          quorvex::test::testDataPath("fonts")};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(&word[0]);
        int argc = static_cast<int>(argv.size());
        ASSERT_TRUE(VelmarConfiguration::parse(argc, argv.data(), VelmarConfiguration::getOptions()));
        storage = std::move(words);
    }

    // The framework's quit to a running loop (not the start-up quit flag:
    // only the module's start command lowers it, and these runs start
    // without one, so a second run could not start); the hub's
    // "aboutToQuit" would come over the event connection these services
    // do not open, so it is handed over here.
    static void frameworkQuit() {
        if (!Application::lock()) return;
        if (ZokApplication* application = ZokApplication::instance()) application->quit();
        if (VelmarApplication* application = VelmarApplication::instance()) application->aboutToQuit();
        Application::unlock();
    }

    // One application from construction to destruction; false when it
    // never completed its start.
    bool run(const WhileRunning& check) {
        std::atomic<StoreApplication*> built{nullptr};
        std::atomic<int> result{-1};
        std::thread start([&] {
            auto* application = new StoreApplication(services);
            built.store(application);
            result.store(application->exec());
            delete application;
        });
        while (!built.load()) std::this_thread::yield();
        bool complete = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!complete && std::chrono::steady_clock::now() < end) {
            if (Application::lock()) {
                VelmarApplication* application = VelmarApplication::instance();
                complete = application && application->isComplete();
                Application::unlock();
            }
            if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (complete) check(*built.load());
        frameworkQuit();
        start.join();
        return complete && result.load() == 0;
    }

    quorvex::test::TempDir folder;
    std::vector<std::string> storage;
    std::shared_ptr<StoreServices> services = std::make_shared<StoreServices>();
};

TEST_F(VelmarApplicationResourcesTest, RunsOwnTheirResourcesAndPersistentCookiesOutliveARun) {
    std::thread([] {}).join();  // a race detector's helper starts with the first thread
    const int threadsBefore = threadCount();
    const std::string site = "http://ui.example.com/";

    ASSERT_TRUE(run([&](StoreApplication& application) {
        std::shared_ptr<NetworkManager> manager = application.networkManager();
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager, NetworkManager::instance());
        EXPECT_EQ(1, threadCount("VELMAR_NETWORK"));
        ResourceCache* resources = ResourceCache::instance();
        ASSERT_NE(nullptr, resources);
        EXPECT_EQ(VelmarConfiguration::values.resourceCacheCapacity, resources->capacity());
        ASSERT_TRUE(application.diskCache());
        EXPECT_EQ(1048576, application.diskCache()->capacity());

        std::shared_ptr<NetworkManager::CookieManager> jar = manager->cookieManager();
        EXPECT_TRUE(jar->parseSetCookie(site, "keep=1; Max-Age=3600"));
        EXPECT_TRUE(jar->parseSetCookie(site, "session=2"));
        EXPECT_EQ("keep=1; session=2", jar->serialize(site, true));
    }));
    // The jar went to the store the application was given.
    EXPECT_EQ(0u, services->property(SystemServices::Cookies).rfind("CKS", 0));
    // Nothing of the run is reachable or running any more.
    EXPECT_EQ(nullptr, NetworkManager::instance());
    EXPECT_EQ(0, threadCount("VELMAR_NETWORK"));
    EXPECT_EQ(0, threadCount("VELMAR_DISK_CACHE"));

    ASSERT_TRUE(run([&](StoreApplication& application) {
        ASSERT_TRUE(application.networkManager());
        // The persistent cookie came back; the session one ended with its run.
        EXPECT_EQ("keep=1", application.networkManager()->cookieManager()->serialize(site, true));
    }));

    quorvex::test::waitFor([&] { return threadCount() <= threadsBefore; });
    EXPECT_LE(threadCount(), threadsBefore);
}

// While a title plays both surface caches run on their playback capacities
// and let go of every surface nobody holds; on stop the normal capacities
// come back. With equal pairs a playback changes nothing, not even what
// the caches keep. The notices come as a player's thread sends them.
TEST_F(VelmarApplicationResourcesTest, PlaybackSwitchesTheSurfaceCacheCapacities) {
    const int32_t surface = 26214400, text = 3145728;
    const struct {
        const char* name;
        std::vector<std::string> options;
        int32_t playbackSurface;
        int32_t playbackText;
    } cases[] = {
        {"playback capacities",
         {"--surface-cache-playback-capacity", "1048576", "--text-cache-playback-capacity", "65536"},
         1048576,
         65536},
        // Given, since a parse leaves options it is not given as they were.
        {"the same capacities",
         {"--surface-cache-playback-capacity", "-1", "--text-cache-playback-capacity", "-1"},
         surface,
         text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parse(c.options);
        const bool switches = c.playbackSurface != surface;
        ASSERT_TRUE(run([&](StoreApplication& application) {
            const std::shared_ptr<SurfaceCache> images = application.surfaceCache();
            const std::shared_ptr<SurfaceCache> texts = application.textSurfaceCache();
            ASSERT_TRUE(images && texts);
            // A surface in each cache that nobody holds any more.
            ASSERT_TRUE(images->createSurface(64, 64, Surface::HasAlpha));
            ASSERT_TRUE(texts->createSurface(64, 64, Surface::HasAlpha));
            const int64_t kept = 64 * 64 * 4;

            std::thread([] { IZokApplication::instance()->playbackStarted(7); }).join();
            EXPECT_EQ(c.playbackSurface, images->capacity());
            EXPECT_EQ(c.playbackText, texts->capacity());
            for (const auto& cache : {images, texts}) {
                if (switches) {
                    EXPECT_EQ(0, cache->purgeableBytes());
                } else {
                    EXPECT_LE(kept, cache->purgeableBytes());
                }
            }

            std::thread([] { IZokApplication::instance()->playbackStopped(7); }).join();
            EXPECT_EQ(surface, images->capacity());
            EXPECT_EQ(text, texts->capacity());
        }));
    }
}

// The href targets of an index page that begin with the prefix, unescaped.
std::vector<std::string> links(const std::string& page, const std::string& prefix) {
    std::vector<std::string> found;
    const std::string open = "href=\"";
    for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const size_t start = at + open.size();
        std::string link = page.substr(start, page.find('"', start) - start);
        for (const auto& entity :
             {std::make_pair("&quot;", "\""), std::make_pair("&#39;", "'"), std::make_pair("&lt;", "<"),
              std::make_pair("&gt;", ">"), std::make_pair("&amp;", "&")})
            for (size_t e = link.find(entity.first); e != std::string::npos;
                 e = link.find(entity.first, e + 1))
                link.replace(e, std::strlen(entity.first), entity.second);
        if (link.compare(0, prefix.size(), prefix) == 0) found.push_back(link);
    }
    return found;
}

// The width and height in a PNG file's header; 0 x 0 for anything else.
std::pair<uint32_t, uint32_t> pngSize(const base::DataBuffer& bytes) {
    const std::string data = bytes.toString();
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto word = [&](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(data[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

// The inspection paths as the local HTTP server asks for them, from a
// thread of its own: the screen, the two surface caches, the memory cache
// with a resource from nginx and the disk cache with the entry that load
// wrote; each lists its entries and answers one entry's bytes by position,
// address or quoted text.
TEST_F(VelmarApplicationResourcesTest, InspectionPathsShowTheScreenAndTheCaches) {
    quorvex::test::PeerProcess nginx;
    ASSERT_TRUE(nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                                  {"--size", "16", "--small", "3000"}));
    const std::string site = "http://127.0.0.1:" + std::to_string(nginx.port());
    const std::string directory = nginx.readValue("dir");
    std::map<std::string, std::string> served;
    for (const char* name : {"small.bin", "media.bin"}) {
        std::ifstream file(directory + "/www/" + name, std::ios::binary);
        served[name].assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        ASSERT_FALSE(served[name].empty()) << name;
    }

    ASSERT_TRUE(run([&](StoreApplication& application) {
        auto ask = [&](const std::string& path) { return application.localResource(path); };
        if (!InspectionPaths::served()) {
            // A build without them answers none of them.
            for (const char* path : {"/img/screenshot", "/velmar/surface/", "/velmar/resource/"})
                EXPECT_TRUE(ask(path).empty()) << path;
            return;
        }
        EXPECT_EQ(std::make_pair(1280u, 720u), pngSize(ask("/img/screenshot")));

        // Surfaces of sizes of their own, held while the test looks.
        const std::shared_ptr<SurfaceCache> images = application.surfaceCache();
        const std::shared_ptr<Surface> wide = images->createSurface(64, 32, Surface::HasAlpha);
        const std::shared_ptr<Surface> small = images->createSurface(16, 8, Surface::HasAlpha);
        const std::shared_ptr<Surface> text = application.textSurfaceCache()->createSurface(24, 12, 0);
        ASSERT_TRUE(wide && small && text);
        const std::string index = ask("/velmar/surface/").toString();
        const std::vector<std::string> surfaceLinks = links(index, "/velmar/surface/0x");
        EXPECT_EQ(images->list(std::string(), nullptr, -1).size(), surfaceLinks.size()) << index;
        EXPECT_NE(std::string::npos, index.find(small->describe())) << index;
        // Position 0 is the cache's first surface.
        const std::shared_ptr<Surface> first = images->list(std::string(), nullptr, 0).at(0);
        EXPECT_EQ(std::make_pair(uint32_t(first->getWidth()), uint32_t(first->getHeight())),
                  pngSize(ask("/velmar/surface/0")));
        // Every link of the index answers its own surface.
        size_t answered = 0;
        for (const std::string& link : surfaceLinks) answered += pngSize(ask(link)).first > 0 ? 1 : 0;
        EXPECT_EQ(surfaceLinks.size(), answered);
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<const void*>(small.get()));
        EXPECT_EQ(std::make_pair(16u, 8u), pngSize(ask(std::string("/velmar/surface/") + address)));
        // Quoted, a text that begins with a digit is a text.
        EXPECT_EQ(std::make_pair(16u, 8u), pngSize(ask("/velmar/surface/\"16x8\"")));
        EXPECT_EQ(std::make_pair(24u, 12u), pngSize(ask("/velmar/text/\"24x12\"")));
        // No match: an index without entries.
        const std::string none = ask("/velmar/text/\"no such surface\"").toString();
        EXPECT_NE(std::string::npos, none.find("<h1>Index</h1>")) << none;
        EXPECT_TRUE(links(none, "/velmar/").empty()) << none;

        // Two resources, loaded for the disk cache too.
        for (const auto& file : served) {
            auto request = std::make_shared<test::RecordingResourceRequest>(site + "/" + file.first);
            request->headers["X-Velmar-Cache-Control"] = "max-age=60,priority=1,refresh=0";
            ResourceCache::instance()->load(request, 0);
            ASSERT_TRUE(request->waitFinished());
        }
        const std::string smallBody = served.at("small.bin");
        EXPECT_EQ(smallBody, ask("/velmar/resource/\"small.bin\"").toString());
        const std::string resources = ask("/velmar/resource/").toString();
        EXPECT_NE(std::string::npos, resources.find(site + "/small.bin")) << resources;
        // Following the links answers each body once.
        std::map<std::string, int> answers;
        for (const std::string& link : links(resources, "/velmar/resource/0x"))
            ++answers[ask(link).toString()];
        for (const auto& file : served) EXPECT_EQ(1, answers[file.second]) << file.first;

        const std::shared_ptr<DiskCache> disk = application.diskCache();
        ASSERT_TRUE(
            quorvex::test::waitFor([&] { return disk->entryCount() == 2 && disk->pendingBytes() == 0; }));
        const std::string entries = ask("/velmar/disk/").toString();
        EXPECT_NE(std::string::npos, entries.find(site + "/small.bin")) << entries;
        EXPECT_EQ(smallBody, ask("/velmar/disk/small").toString());
        const std::vector<std::string> diskLinks = links(entries, "/velmar/disk/");
        ASSERT_EQ(2u, diskLinks.size()) << entries;
        answers.clear();
        for (const std::string& link : diskLinks) ++answers[ask(link).toString()];
        for (const auto& file : served) EXPECT_EQ(1, answers[file.second]) << file.first;

        for (const char* path : {"/velmar/", "/velmar/other/1", "/img/other", "/velmar/surfaces"})
            EXPECT_TRUE(ask(path).empty()) << path;
    }));

    // Without a disk cache its path is not answered (the server says 404).
    parse({"--disk-cache-capacity", "0"});
    ASSERT_TRUE(run([&](StoreApplication& application) {
        EXPECT_EQ(nullptr, application.diskCache());
        EXPECT_TRUE(application.localResource("/velmar/disk/").empty());
    }));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
