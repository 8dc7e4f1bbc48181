// The UI application's resource objects over two runs in one process: the
// network manager, the memory and disk caches exist while it runs, the
// cookie jar comes back from the system services' "cookies" property the
// next run, and nothing of them is left running after the destructor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CookieManager.h"
#include "DiskCache.h"
#include "NetworkManager.h"
#include "ProcessThreads.h"
#include "ReadyServices.h"
#include "ResourceCache.h"
#include "RuntimeFolder.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "SystemServices.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::threadCount;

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

    test::TempDir folder;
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

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadCount() > threadsBefore && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
