#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreHubTest.h"
#include "DeviceBridge.h"
#include "InstrumentationBridge.h"
#include "LogBridge.h"
#include "StorageBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

// Device events, verbose changes, log and storage calls from several
// threads at once, as the device layer, the collector and the script hosts
// make them; the thread sanitizer run checks that the objects share safely.
class SystemObjectsThreadsTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        uiCacheCapacity = 1048576;
        CoreHubTest::SetUp();
    }
    void post(const Variant& request) { hub->postRequest(Request(request, 1)); }
};

TEST_F(SystemObjectsThreadsTest, ConcurrentEventsAndCalls) {
    const std::shared_ptr<device::ISystem::EventDispatcher> dispatcher = system()->dispatcher();
    ASSERT_NE(nullptr, dispatcher);
    auto instrumentation =
        std::dynamic_pointer_cast<InstrumentationBridge>(hub->findObject("zoka.instrumentation"));
    ASSERT_NE(nullptr, instrumentation);
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            dispatcher->networkInterfacesChanged();
            dispatcher->muteChanged();
            dispatcher->commandReceived("c" + std::to_string(i));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) instrumentation->verboseChanged(i % 2 == 0);
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                post(map({{"object", "zoka.log"}, {"method", "log"}, {"logLevel", 30}, {"msg", "m"}}));
                post(map({{"object", "zoka.log"}, {"property", "UIContext"}, {"value", std::to_string(i)}}));
                post(map({{"object", "zoka.log"}, {"property", "sendLogBlobsToJS"}, {"value", i % 2 == 0}}));
                post(map({{"object", "zoka.storage"},
                          {"method", "setItem"},
                          {"dak", std::to_string(t)},
                          {"key", std::to_string(i % 5)},
                          {"value", i}}));
                post(map({{"object", "zoka.storage"},
                          {"method", "diskStoreCreate"},
                          {"dak", std::to_string(t)},
                          {"key", std::to_string(i % 5)},
                          {"value", "v"}}));
                post(map({{"object", "zoka.device"}, {"property", "UILanguages"}, {"value", "de,fr"}}));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    auto storage = std::dynamic_pointer_cast<StorageBridge>(hub->findObject("zoka.storage"));
    ASSERT_NE(nullptr, storage);
    const Variant items = storage->propertyMap(false)["data"];
    EXPECT_EQ(5u, items["0"].size());
    EXPECT_EQ(5u, items["1"].size());
    EXPECT_EQ(Variant(false), instrumentation->propertyMap(false)["verbose"]);
}

// The synchronous objects run their requests on the posting threads, also
// while the hub shuts down and the core library stops the services they
// reach (log upload sink, periodic worker): the thread sanitizer run checks
// that nothing reads what the stop releases. Two threads ask the log object
// alone, so that no lock the other requests take orders their reads.
TEST_F(SystemObjectsThreadsTest, SynchronousRequestsDuringShutdown) {
    std::atomic<bool> stopped{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stopped) {
                post(map({{"object", "zoka.log"}, {"method", "getLogBlobs"}}));
                ++rounds;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stopped; ++i) {
            post(map({{"object", "zoka.storage"},
                      {"method", "setItem"},
                      {"dak", "1"},
                      {"key", "k"},
                      {"value", i}}));
            post(map(
                {{"object", "zoka.instrumentation"}, {"method", "event"}, {"category", 0}, {"name", "e"}}));
            post(map({{"object", "zoka.log"}, {"property", "sendLogBlobsToJS"}, {"value", i % 2 == 0}}));
        }
    });
    while (rounds < 20) std::this_thread::yield();
    EXPECT_TRUE(hub->shutdown());
    stopped = true;
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
