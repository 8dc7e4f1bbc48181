// Requests to the UI engine's script objects: handled at once on the
// delivering thread, or, when the object says so, later on the animation
// thread between frames, without keeping the object alive.
#include "VelmarBaseBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "BridgeHarness.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using base::Variant;
using test::BridgeHarness;

// An object whose method "later" and writes of "deferred" go to the
// animation thread; every handled call records its argument and thread.
class Probe : public VelmarBaseBridge {
public:
    struct Call {
        std::string what;
        bool onAnimationThread;
        std::thread::id thread;
    };

    Probe() : VelmarBaseBridge("probe", propertyTable, methodTable) {}

    bool needsAnimationSync(const zeq::Request& request) override {
        return request.memberText("method") == "later" || request.memberText("property") == "deferred";
    }
    bool invoke(int method, const zeq::Request& request) override {
        record(std::string(methodTable[method].name) + ":" + request.memberText("tag"));
        return true;
    }
    bool getProperty(int property, Variant* value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        *value = property == 0 ? m_deferred : m_direct;
        return true;
    }
    bool setProperty(int property, const Variant& value) override {
        record(std::string(propertyTable[property].name) + "=" + value.stringValue());
        std::lock_guard<std::mutex> lock(m_mutex);
        (property == 0 ? m_deferred : m_direct) = value;
        return true;
    }

    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

private:
    void record(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({what, Animation::isAnimationThread(), std::this_thread::get_id()});
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    Variant m_deferred;
    Variant m_direct;
};

const zeq::ZvObject::PropertyInfo Probe::propertyTable[] = {
    {"deferred", ReadWrite},
    {"direct", ReadWrite},
    {nullptr, 0},
};
const zeq::ZvObject::MethodInfo Probe::methodTable[] = {
    {"later", argumentNames("tag")},
    {"now", argumentNames("tag")},
    {nullptr, {}},
};

class VelmarBaseBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.hub.hub->addObject("zoka", probe)); }

    // Holds the animation thread in an event of its own until released.
    void holdAnimationThread() {
        auto entered = std::make_shared<std::promise<void>>();
        std::future<void> inside = entered->get_future();
        auto release = m_release;
        ASSERT_TRUE(Animation::postEvent(std::make_shared<test::FunctionEvent>([entered, release] {
            entered->set_value();
            release->wait();
        })));
        inside.wait();
    }
    void releaseAnimationThread() { m_releaseSignal.set_value(); }

    BridgeHarness harness;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();

private:
    std::promise<void> m_releaseSignal;
    std::shared_ptr<std::shared_future<void>> m_release =
        std::make_shared<std::shared_future<void>>(m_releaseSignal.get_future().share());
};

Variant tagged(const char* method, const char* tag) {
    Variant arguments;
    arguments["tag"] = tag;
    return BridgeHarness::method("zoka.probe", method, arguments);
}

TEST_F(VelmarBaseBridgeTest, PlainRequestsCompleteOnThePostingThreadBeforeThePostReturns) {
    EXPECT_TRUE(probe->handlesSynchronously(zeq::Request(tagged("now", "a"), 1)));
    std::thread script([&] {
        harness.post(tagged("now", "a"));
        harness.post(BridgeHarness::set("zoka.probe", "direct", "b"));
        // Done before the calls returned.
        ASSERT_EQ(2u, probe->calls().size());
        EXPECT_EQ(std::this_thread::get_id(), probe->calls()[0].thread);
        EXPECT_EQ(std::this_thread::get_id(), probe->calls()[1].thread);
    });
    script.join();
    EXPECT_EQ("now:a", probe->calls()[0].what);
    EXPECT_EQ("direct=b", probe->calls()[1].what);
    EXPECT_TRUE(harness.process(tagged("now", "c")).boolean());
}

TEST_F(VelmarBaseBridgeTest, DeferredRequestsAnswerNullAndRunInOrderOnTheAnimationThread) {
    holdAnimationThread();
    EXPECT_TRUE(harness.process(tagged("later", "1")).isNull());
    harness.post(BridgeHarness::set("zoka.probe", "deferred", "2"));
    harness.post(tagged("now", "3"));
    harness.post(tagged("later", "4"));
    // Only the plain call has run while the animation thread is busy.
    ASSERT_EQ(1u, probe->calls().size());
    EXPECT_EQ("now:3", probe->calls()[0].what);
    EXPECT_FALSE(probe->calls()[0].onAnimationThread);

    releaseAnimationThread();
    ASSERT_TRUE(BridgeHarness::flushAnimation());
    const std::vector<Probe::Call> calls = probe->calls();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ("later:1", calls[1].what);
    EXPECT_EQ("deferred=2", calls[2].what);
    EXPECT_EQ("later:4", calls[3].what);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_TRUE(calls[i].onAnimationThread) << calls[i].what;
    // The deferred write still reports itself as a set property would.
    const zeq::Response set = harness.connection->waitFor([](const zeq::Response& response) {
        return response.type == zeq::MessageType::SetProperty && response.name == "deferred";
    });
    EXPECT_EQ("2", set.data.stringValue());
}

TEST_F(VelmarBaseBridgeTest, ADeferredRequestForAnObjectDestroyedMeanwhileDoesNothing) {
    holdAnimationThread();
    harness.post(tagged("later", "gone"));
    std::weak_ptr<Probe> watch = probe;
    const size_t before = harness.connection->writeCount();
    probe->setParent(std::shared_ptr<zeq::ZvObject>());
    probe.reset();
    // The queued request does not keep the object alive.
    EXPECT_TRUE(watch.expired());
    const std::string log = quorvex::test::loggedDuring([&] {
        releaseAnimationThread();
        ASSERT_TRUE(BridgeHarness::flushAnimation());
    });
    EXPECT_EQ(std::string::npos, log.find("probe")) << log;
    EXPECT_EQ(before, harness.connection->writeCount());
}

TEST_F(VelmarBaseBridgeTest, WithoutAnAnimationThreadADeferredRequestIsDroppedAndSaidSo) {
    Animation::shutdown();
    const std::string log =
        quorvex::test::loggedDuring([&] { EXPECT_TRUE(harness.process(tagged("later", "x")).isNull()); });
    EXPECT_NE(std::string::npos, log.find("zoka.probe: request dropped, no animation thread runs")) << log;
    EXPECT_TRUE(probe->calls().empty());
}

TEST_F(VelmarBaseBridgeTest, UndeferredFailuresAreTheHubsUsualOnes) {
    std::string log = quorvex::test::loggedDuring(
        [&] { EXPECT_FALSE(harness.process(BridgeHarness::set("zoka.probe", "missing", 1)).boolean()); });
    EXPECT_NE(std::string::npos, log.find("protocol error, invalid property missing for object zoka.probe"))
        << log;
    log =
        quorvex::test::loggedDuring([&] { EXPECT_FALSE(harness.process(tagged("absent", "x")).boolean()); });
    EXPECT_NE(std::string::npos, log.find("probe has no method called absent")) << log;
}

TEST_F(VelmarBaseBridgeTest, TheQueuedRequestDescribesItself) {
    VelmarBaseBridge::AnimationSync event(probe, zeq::Request(tagged("later", "x"), 1));
    EXPECT_EQ("VelmarBaseBridgeSendEvent::AnimationSync", event.describe());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
