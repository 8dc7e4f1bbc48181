#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "ZEQ.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using test::HubFixture;
using test::RecordingConnection;

// The names of the events a connection wrote, in its order.
std::vector<std::string> eventNames(const RecordingConnection& connection) {
    std::vector<std::string> names;
    for (const Response& response : connection.written())
        if (response.type == MessageType::Event) names.push_back(response.name);
    return names;
}

Response namedEvent(const std::string& name) {
    return Response::event("", name, 0, messageTime());
}

// Two senders overlap: the second event goes out while the first is being
// written to the second of two connections. Each connection takes them in
// the order the hub was handed them.
TEST(ZEQDeliveryOrderTest, AnEventSentDuringAnotherOnesWriteFollowsItOnEveryConnection) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    auto page = fixture.connect("page");
    auto report = fixture.connect("report");
    std::atomic<bool> overlapped{false};
    // Whichever connection writes "first" second: the other already has it.
    auto overlapOn = [&](const RecordingConnection* other) {
        return [&, other](const Response& response) {
            if (response.name != "first" || eventNames(*other) != std::vector<std::string>{"first"}) return;
            if (overlapped.exchange(true)) return;
            std::thread([&] { hub.sendResponse(namedEvent("second")); }).join();
        };
    };
    page->onWrite(overlapOn(report.get()));
    report->onWrite(overlapOn(page.get()));

    EXPECT_EQ(2, hub.sendResponse(namedEvent("first")));
    ASSERT_TRUE(overlapped);
    const std::vector<std::string> expected{"first", "second"};
    EXPECT_EQ(expected, eventNames(*page));
    EXPECT_EQ(expected, eventNames(*report));
}

// Several threads send at once, through the hub and through objects: every
// connection takes every event, all in one order.
TEST(ZEQDeliveryOrderTest, ConcurrentSendersGiveEveryConnectionOneOrder) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    auto widget = std::make_shared<test::Widget>("player");
    ASSERT_TRUE(hub.addObject("zoka", widget));
    std::vector<std::shared_ptr<RecordingConnection>> connections;
    for (const char* name : {"page", "report", "services"}) connections.push_back(fixture.connect(name));
    constexpr int kSenders = 6;
    constexpr int kEach = 300;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "e" + std::to_string(t) + "." + std::to_string(i);
                if (t % 2)
                    hub.sendResponse(namedEvent(name));
                else
                    widget->sendEvent(name, i, messageTime());
            }
        });
    for (std::thread& sender : senders) sender.join();
    const std::vector<std::string> first = eventNames(*connections[0]);
    EXPECT_EQ(static_cast<size_t>(kSenders * kEach), first.size());
    for (size_t c = 1; c < connections.size(); ++c)
        EXPECT_TRUE(eventNames(*connections[c]) == first) << connections[c]->name() << " differs from page";
}

// A connection whose write never returns holds only the thread writing to
// it: the others take everything sent meanwhile, and once it has kept more
// than its backlog it is dropped while its write still hangs.
TEST(ZEQDeliveryOrderTest, AConnectionThatDoesNotTakeItsEventsHoldsNoOtherAndIsDroppedPastItsBacklog) {
    test::ScopedRecordingSink log;
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    auto healthy = fixture.connect("healthy");
    auto stalled = fixture.connect("stalled");
    std::mutex mutex;
    std::condition_variable changed;
    bool stuck = false;
    bool released = false;
    stalled->onWrite([&](const Response& response) {
        if (response.name != "stall") return;
        std::unique_lock<std::mutex> lock(mutex);
        stuck = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    std::thread writer([&] { hub.sendResponse(namedEvent("stall")); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return stuck; }));
    }
    const size_t backlog = EventConnection::maxBacklog;
    for (size_t i = 0; i < backlog; ++i) ASSERT_EQ(2, hub.sendResponse(namedEvent("kept")));
    EXPECT_EQ(0, stalled->finishCount());
    // One more than it may keep: the stalled connection goes, the other
    // takes it.
    EXPECT_EQ(1, hub.sendResponse(namedEvent("over")));
    EXPECT_EQ(1, stalled->finishCount());
    EXPECT_EQ(1, hub.sendResponse(namedEvent("after")));
    const std::vector<std::string> took = eventNames(*healthy);
    ASSERT_EQ(backlog + 3, took.size());
    EXPECT_EQ("stall", took.front());
    EXPECT_EQ("after", took.back());
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    writer.join();
    // What it kept went with it, unwritten.
    EXPECT_EQ(std::vector<std::string>{"stall"}, eventNames(*stalled));
    EXPECT_EQ("Too many pending responses in EventConnection (stalled). Aborting...\n",
              log->joined(TRACE_EVENTCONNECTION));
}

// Two senders far faster than a host that takes each response in 100 us:
// the one that finds the other writing waits for room while the host takes
// responses, and the host, which reads, is never dropped for being slower.
TEST(ZEQDeliveryOrderTest, AHostThatReadsSlowerThanItsSendersIsNotDropped) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    auto slow = fixture.connect("slow");
    slow->onWrite([](const Response&) { std::this_thread::sleep_for(std::chrono::microseconds(100)); });
    const size_t each = EventConnection::maxBacklog * 2;
    auto flood = [&] {
        for (size_t i = 0; i < each; ++i)
            if (hub.sendResponse(namedEvent("flood")) != 1) return;
    };
    std::thread first(flood);
    std::thread second(flood);
    first.join();
    second.join();
    EXPECT_EQ(0, slow->finishCount());
    EXPECT_EQ(2 * each, eventNames(*slow).size());
}

// A quit while another thread writes to a connection: that thread writes
// "aboutToQuit" after what it writes, and the quit goes on only once it has
// (the host stores what it must keep on that event, while the hub serves).
TEST(ZEQDeliveryOrderTest, AQuitGoesOnOnceABusyConnectionTookAboutToQuit) {
    HubFixture fixture;
    ASSERT_TRUE(fixture.hub->init());
    ZEQ& hub = *fixture.hub;
    auto idle = fixture.connect("idle");
    auto busy = fixture.connect("busy");
    std::atomic<int> steps{0};
    std::atomic<int> tookAboutToQuit{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    busy->onWrite([&](const Response& response) {
        if (response.name == "aboutToQuit") tookAboutToQuit = ++steps;
        if (response.name != "slow") return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            writing = true;
        }
        changed.notify_all();
        // Until the quit has handed the event to the other connection.
        idle->waitFor([](const Response& r) { return r.name == "aboutToQuit"; });
    });
    std::thread writer([&] { hub.sendResponse(namedEvent("slow")); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return writing; }));
    }
    hub.quit();
    const int quitReturned = ++steps;
    writer.join();
    ASSERT_NE(0, tookAboutToQuit.load());
    EXPECT_LT(tookAboutToQuit.load(), quitReturned);
    hub.removeEventConnection(idle);
    hub.removeEventConnection(busy);
    hub.waitForStop();
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
