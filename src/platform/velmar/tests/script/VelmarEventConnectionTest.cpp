// The script's event connection in a running UI application: batches in
// arrival order, at most 256 messages per call, the debugger's messages
// kept from the page, nothing (and a bounded backlog) while the debugger
// holds the script, close waiting for a running delivery, deliveries from
// the hub's threads against context teardown; and the timed collection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "JSCGCTimer.h"
#include "QuorvexJSC.h"
#include "ScriptAppFixture.h"
#include "ScriptBinding.h"
#include "Time.h"
#include "VelmarEventConnectionJSC.h"
#include "ZEQ.h"
#include "ZvObject.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// A latch the test opens.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// A bridge object whose construct waits at a gate: a script call into it
// keeps a delivery running as long as the test wants.
class Blocker : public zeq::ZvObject {
public:
    Blocker() : ZvObject("blocker", nullptr, nullptr) {}
    std::shared_ptr<ZvObject> construct(const zeq::Request&) override {
        entered.set_value();
        gate.pass();
        return nullptr;
    }
    std::promise<void> entered;
    Gate gate;
};

// A bridge object whose construct reloads the page, as a UI object's
// synchronous reload does from inside the script's handler.
class Reloader : public zeq::ZvObject {
public:
    Reloader() : ZvObject("reloader", nullptr, nullptr) {}
    std::shared_ptr<ZvObject> construct(const zeq::Request&) override {
        ++reloads;
        VelmarApplication::instance()->scriptEngine()->restart();
        return nullptr;
    }
    std::atomic<int> reloads{0};
};

// Another host of the hub that, once held, takes nothing of the next probe
// written to it until the test lets it: the thread writing waits in its
// write, as one does on the stream of a client that does not read.
class HeldHost : public zeq::EventConnection {
public:
    HeldHost() : EventConnection("held") {}
    std::atomic<bool> held{false};
    std::promise<void> entered;
    Gate gate;

protected:
    bool write(const zeq::Response& response) override {
        if (response.object == "zoka.probe" && held.exchange(false)) {
            entered.set_value();
            gate.pass();
        }
        return true;
    }
};

// Outside the heap, below every connection made there: the hub writes its
// hosts in the order of their addresses, so a response to all reaches this
// one before the page's.
alignas(HeldHost) unsigned char g_heldHostPlace[sizeof(HeldHost)];

class VelmarEventConnectionTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        test::ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        onUi([&] { engine().load(""); });
        ASSERT_TRUE(waitForScript("zoka.isReady()"));
    }
    void TearDown() override {
        if (connection)
            onUi([&] {
                connection->detach();
                connection->close();
            });
        connection.reset();
        test::ScriptAppTest::TearDown();
    }

    // A connection of the test's own whose callback is the script function
    // the expression gives; not registered with the hub.
    void connect(const std::string& callback) {
        onUi([&] {
            ScriptEngine::JSCState* state = engine().jscState();
            ScopedCurrentContext current(state->context);
            JSStringRef text = Quorvex_JSStringCreate(callback.data(), callback.size());
            JSValueRef function = JSEvaluateScript(state->context, text, nullptr, nullptr, 0, nullptr);
            JSStringRelease(text);
            connection = std::make_shared<VelmarEventConnectionJSC>(state, ProtectedJSValue(function));
        });
    }

    // Runs while the UI thread waits at the gate, then lets it go on.
    template <typename F>
    void whileUiWaits(F&& work) {
        // Shared with the UI thread, which may still be leaving pass() when
        // this returns.
        auto gate = std::make_shared<Gate>();
        auto waiting = std::make_shared<std::promise<void>>();
        std::future<void> waited = waiting->get_future();
        application.load()->postEvent(std::make_shared<test::FunctionEvent>([gate, waiting] {
            waiting->set_value();
            gate->pass();
        }));
        waited.wait();
        work();
        gate->open();
    }

    void deliver(int count, int from = 0) {
        for (int i = from; i < from + count; ++i)
            connection->deliver(zeq::Response::event("zoka.probe", "tick", base::Variant(i), 0));
    }

    std::shared_ptr<VelmarEventConnectionJSC> connection;
};

TEST_F(VelmarEventConnectionTest, BatchesKeepArrivalOrderInCallsOfAtMost256) {
    eval(
        "var calls = [], got = [];"
        "function sink() { calls.push(arguments.length);"
        "  for (var i = 0; i < arguments.length; ++i) got.push(arguments[i].data); }");
    connect("sink");
    const struct {
        int messages;
        const char* calls;
    } cases[] = {{2, "[2]"}, {257, "[256,1]"}, {600, "[256,256,88]"}};
    for (const auto& c : cases) {
        eval("calls = []; got = [];");
        whileUiWaits([&] { deliver(c.messages); });
        ASSERT_TRUE(waitForScript("got.length === " + std::to_string(c.messages))) << c.messages;
        EXPECT_EQ(c.calls, eval("JSON.stringify(calls)").string());
        EXPECT_TRUE(eval("got.every(function (v, i) { return v === i; })").boolean()) << "arrival order";
    }
}

TEST_F(VelmarEventConnectionTest, TheDebuggerObjectsMessagesNeverReachThePage) {
    eval(
        "var names = []; zoka.addMessageListener(function (m) { if (m.type === 'Event') names.push(m.name); "
        "});");
    zeq::ZEQ* hub = zeq::ZEQ::instance();
    ASSERT_NE(nullptr, hub);
    hub->sendResponse(zeq::Response::event("zoka.velmar.debugger", "secret", base::Variant(1), 0));
    hub->sendResponse(zeq::Response::event("zoka.velmar", "visible", base::Variant(2), 0));
    ASSERT_TRUE(waitForScript("names.indexOf('visible') >= 0"));
    EXPECT_EQ(-1.0, eval("names.indexOf('secret')").real());
}

TEST_F(VelmarEventConnectionTest, ProcessEventsDeliversThePendingBatchAtOnce) {
    eval(
        "var seen = []; zoka.addMessageListener(function (m) { if (m.object === 'zoka.probe') "
        "seen.push(m.data); });");
    // The page's connection has written its sync: a response sent while
    // another thread still writes to it is written by that thread, after
    // what it writes.
    zeq::ZEQ::instance()->sendResponse(zeq::Response::event("zoka.probe", "tick", base::Variant(-1), 0));
    ASSERT_TRUE(waitForScript("seen.length === 1"));
    eval("seen = [];");
    const double atOnce = onUi([&] {
        zeq::ZEQ* hub = zeq::ZEQ::instance();
        for (int i = 0; i < 3; ++i)
            hub->sendResponse(zeq::Response::event("zoka.probe", "tick", base::Variant(i), 0));
        engine().processEvents();
        return engine().evaluate("seen.length", "test://count").real();
    });
    EXPECT_EQ(3.0, atOnce);
    // The event still posted finds its batch gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ("[0,1,2]", eval("JSON.stringify(seen)").string());
}

// A UI object's synchronous answer sent while one of the hub's threads is
// writing to the page's connection is written by that thread; the batch
// processEvents delivers still holds it.
TEST_F(VelmarEventConnectionTest, ProcessEventsDeliversAnswersAnotherThreadIsWriting) {
    eval(
        "var seen = 0; zoka.addMessageListener(function (m) { if (m.object === 'zoka.probe' && m.name === "
        "'answer') ++seen; });");
    zeq::ZEQ* hub = zeq::ZEQ::instance();
    hub->sendResponse(zeq::Response::event("zoka.probe", "answer", base::Variant(-1), 0));
    ASSERT_TRUE(waitForScript("seen === 1"));
    std::atomic<bool> running{true};
    std::thread other([&] {
        // Paced, so that the page takes the ticks as fast as they come.
        while (running) {
            hub->sendResponse(zeq::Response::event("zoka.other", "tick", base::Variant(0), 0));
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int missed = 0;
    for (int round = 0; round < 200; ++round) {
        const double seen = onUi([&] {
            engine().evaluate("seen = 0;", "test://reset");
            hub->sendResponse(zeq::Response::event("zoka.probe", "answer", base::Variant(round), 0));
            engine().processEvents();
            return engine().evaluate("seen", "test://count").real();
        });
        if (seen != 1.0) ++missed;
    }
    running = false;
    other.join();
    EXPECT_EQ(0, missed) << "rounds of 200 whose answer came after processEvents";
}

// A hub thread offers a message to every host and then writes them in
// turn; held in the write to another host, it has yet to write the page's.
// processEvents on the UI thread writes that message itself and delivers
// it, instead of waiting for that thread.
TEST_F(VelmarEventConnectionTest, ProcessEventsWritesWhatNoThreadIsWriting) {
    eval(
        "var seen = 0; zoka.addMessageListener(function (m) { if (m.object === 'zoka.probe') ++seen; "
        "});");
    zeq::ZEQ* hub = zeq::ZEQ::instance();
    std::shared_ptr<HeldHost> other(new (g_heldHostPlace) HeldHost(), [](HeldHost* host) { host->~HeldHost(); });
    hub->addEventConnection(other);
    const std::shared_ptr<zeq::EventConnection> page = onUi([&] {
        base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
        return std::shared_ptr<zeq::EventConnection>(engine().jscState()->jsConnection);
    });
    ASSERT_TRUE(page);
    ASSERT_TRUE(std::less<zeq::EventConnection*>()(other.get(), page.get())) << "the other host comes first";
    other->held = true;
    std::future<void> entered = other->entered.get_future();
    std::thread sender([&] { hub->sendResponse(zeq::Response::event("zoka.probe", "tick", base::Variant(1), 0)); });
    const bool held = entered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    double seen = -1;
    std::chrono::steady_clock::duration took{};
    if (held)
        seen = onUi([&] {
            const auto start = std::chrono::steady_clock::now();
            engine().processEvents();
            took = std::chrono::steady_clock::now() - start;
            return engine().evaluate("seen", "test://count").real();
        });
    other->gate.open();
    sender.join();
    hub->removeEventConnection(other);
    ASSERT_TRUE(held) << "the sender never wrote to the other host";
    std::printf("processEvents beside a sender held in another host's write: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_EQ(1.0, seen);
}

TEST_F(VelmarEventConnectionTest, NothingWhileTheDebuggerHoldsTheScriptAndTheBacklogIsBounded) {
    eval("var got = 0; function sink() { got += arguments.length; }");
    connect("sink");
    onUi([&] { engine().jscState()->pauseDepth = 1; });
    const int extra = 5;
    deliver(static_cast<int>(VelmarEventConnectionJSC::kMaxHeldMessages) + extra);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(0.0, eval("got").real());
    EXPECT_EQ(size_t(extra), connection->droppedMessages());
    onUi([&] {
        engine().jscState()->pauseDepth = 0;
        connection->resumeHeld();
    });
    // Twenty thousand messages take long under the race detector.
    EXPECT_TRUE(
        waitForScript("got === " + std::to_string(VelmarEventConnectionJSC::kMaxHeldMessages), 180000));
}

// While the UI thread is busy (a long script) the batch waiting for it is
// bounded as while the debugger holds the script: past the bound messages
// are dropped and counted, and the page gets the rest once the UI is free.
TEST_F(VelmarEventConnectionTest, TheBatchWaitingForABusyScriptIsBounded) {
    eval("var got = 0; function sink() { got += arguments.length; }");
    connect("sink");
    const int extra = 5;
    whileUiWaits([&] { deliver(static_cast<int>(VelmarEventConnectionJSC::kMaxHeldMessages) + extra); });
    EXPECT_EQ(size_t(extra), connection->droppedMessages());
    EXPECT_TRUE(
        waitForScript("got === " + std::to_string(VelmarEventConnectionJSC::kMaxHeldMessages), 180000));
}

TEST_F(VelmarEventConnectionTest, CloseWaitsForTheRunningDelivery) {
    auto blocker = std::make_shared<Blocker>();
    ASSERT_TRUE(zeq::ZEQ::instance()->addObject("zoka", blocker));
    connect("(function () { zoka_platform.jscBridgeConstruct('zoka.blocker', 'Thing', {}); })");
    deliver(1);
    blocker->entered.get_future().wait();
    EXPECT_EQ(1, connection->inFlight());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        connection->close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(closed.load());
    blocker->gate.open();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(0, connection->inFlight());
}

TEST_F(VelmarEventConnectionTest, AHandlerThatReloadsThePageDoesNotWaitForItself) {
    auto reloader = std::make_shared<Reloader>();
    ASSERT_TRUE(zeq::ZEQ::instance()->addObject("zoka", reloader));
    eval(
        "var oldPage = true; zoka.addMessageListener(function (m) { if (m.name === 'reload') "
        "zoka_platform.jscBridgeConstruct('zoka.reloader', 'Page', {}); });");
    // Several messages in the batch: the ones after the reload are not
    // handed to the torn-down page.
    for (const char* name : {"reload", "after", "later"})
        zeq::ZEQ::instance()->sendResponse(zeq::Response::event("zoka.probe", name, base::Variant(1), 0));
    ASSERT_TRUE(waitForScript("typeof oldPage === 'undefined' && zoka.isReady()"));
    EXPECT_EQ(1, reloader->reloads.load());
}

TEST_F(VelmarEventConnectionTest, HubDeliveriesRaceContextTeardown) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            zeq::ZEQ* hub = zeq::ZEQ::instance();
            for (int i = 0; !stop.load(); ++i)
                hub->sendResponse(
                    zeq::Response::event("zoka.probe", "t" + std::to_string(t), base::Variant(i), 0));
        });
    for (int round = 0; round < 15; ++round) onUi([&] { engine().restart(); });
    stop = true;
    for (std::thread& sender : senders) sender.join();
    // A connection flooded while its sync runs is closed by the hub; a
    // quiet restart syncs again.
    onUi([&] { engine().restart(); });
    EXPECT_TRUE(waitForScript("zoka.isReady()"));
}

class JSCGCTimerTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        options = {"--garbage-collect-timeout", "5000"};
        test::ScriptAppTest::SetUp();
    }
    void TearDown() override {
        base::Time::setMultiplier(1.0f);
        test::ScriptAppTest::TearDown();
    }
    int interval() {
        return onUi([&] {
            ScriptEngine::JSCState* state = engine().jscState();
            return state && state->gcTimer ? state->gcTimer->interval : -1;
        });
    }
};

TEST_F(JSCGCTimerTest, FirstFiringReleasesThenTheContextCollectsAtItsInterval) {
    onUi([&] { engine().load(""); });
    EXPECT_EQ(JSCGCTimer::kFirstInterval, interval());
    EXPECT_EQ(5000, onUi([&] { return engine().garbageCollectTimeout(); }));
    // A thousand times faster: the first 30 s pass in 30 ms.
    base::Time::setMultiplier(1000.0f);
    const auto until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(until([] { return JSCGCTimer::releases() == 1; }));
    ASSERT_TRUE(until([&] { return interval() == 5000; }));
    EXPECT_TRUE(until([] { return JSCGCTimer::collections() >= 2; }));
    EXPECT_EQ(1, JSCGCTimer::releases()) << "only the first firing of the process releases";

    // Off, then on again at another interval.
    onUi([&] { engine().setGarbageCollectTimeout(-1); });
    EXPECT_EQ(-1, interval());
    const int before = JSCGCTimer::collections();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before, JSCGCTimer::collections());
    onUi([&] { engine().setGarbageCollectTimeout(7000); });
    EXPECT_EQ(7000, interval());
    EXPECT_TRUE(until([&] { return JSCGCTimer::collections() > before; }));
}

class JSCGCTimerOffTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        options = {"--garbage-collect-timeout", "-1"};
        test::ScriptAppTest::SetUp();
    }
};

TEST_F(JSCGCTimerOffTest, NoTimerRunsUntilATimeoutIsSet) {
    onUi([&] { engine().load(""); });
    EXPECT_TRUE(onUi([&] { return !engine().jscState()->gcTimer; }));
    onUi([&] { engine().setGarbageCollectTimeout(5000); });
    EXPECT_EQ(5000, onUi([&] { return engine().jscState()->gcTimer->interval; }));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
