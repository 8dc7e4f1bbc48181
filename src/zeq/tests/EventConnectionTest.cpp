#include "EventConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::RecordingConnection;

Response event(int number) {
    return Response::event("zoka.x", "e" + std::to_string(number), number, number);
}

TEST(EventConnectionTest, OrdinaryResponsesWaitForTheSyncAndFollowItsMarkerInOrder) {
    RecordingConnection connection("ui");
    EXPECT_TRUE(connection.send(Response::objectSyncStart()));
    EXPECT_TRUE(connection.send(Response::objectSync("zoka", Variant::StringMap{{"a", 1}})));
    const Response ordinary[] = {event(1), Response::method("zoka", "m", 2),
                                 Response::setProperty("zoka", "p", 3),
                                 Response::propertiesUpdate("zoka", Variant::StringMap{{"p", 3}}),
                                 Response::event("", "aboutToQuit", Variant(), 4)};
    for (const Response& response : ordinary) EXPECT_TRUE(connection.send(response));
    // Sync messages are written at once, the rest waits.
    EXPECT_EQ(2u, connection.writeCount());
    EXPECT_FALSE(connection.isSynced());

    EXPECT_TRUE(connection.send(Response::objectSyncComplete()));
    const std::vector<std::string> lines = connection.lines();
    ASSERT_EQ(8u, lines.size());
    EXPECT_EQ("ObjectSyncComplete  ObjectSyncComplete null", lines[2]);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(test::describeResponse(ordinary[i]), lines[3 + i]);
    EXPECT_TRUE(connection.isSynced());
}

TEST(EventConnectionTest, TwoHundredPendingAreAllWrittenAndOneMoreClosesTheConnection) {
    for (int extra : {0, 1}) {
        test::ScopedRecordingSink log;
        RecordingConnection connection("slow");
        for (int i = 0; i < 200; ++i) ASSERT_TRUE(connection.send(event(i)));
        if (extra) {
            EXPECT_FALSE(connection.send(event(200)));
        }
        const bool completed = connection.send(Response::objectSyncComplete());
        EXPECT_EQ(!extra, completed);
        if (!extra) {
            const std::vector<Response> written = connection.written();
            ASSERT_EQ(201u, written.size());
            for (int i = 0; i < 200; ++i) EXPECT_EQ(i, written[1 + i].data.integer());
            EXPECT_EQ("", log->joined(TRACE_EVENTCONNECTION));
        } else {
            EXPECT_EQ(0u, connection.writeCount());
            EXPECT_FALSE(connection.isOpen());
            EXPECT_EQ("Too many pending responses in EventConnection (slow). Aborting...\n",
                      log->joined(TRACE_EVENTCONNECTION));
        }
    }
}

TEST(EventConnectionTest, SyncedConnectionWritesOrdinaryResponsesAtOnceAndDropsSyncMessages) {
    RecordingConnection connection("ui");
    ASSERT_TRUE(connection.send(Response::objectSyncComplete()));
    const Response dropped[] = {Response::objectSyncStart(),
                                Response::objectSync("zoka", Variant::StringMap{}),
                                Response::objectSyncComplete()};
    for (const Response& response : dropped) EXPECT_TRUE(connection.send(response));
    EXPECT_TRUE(connection.send(event(1)));
    const std::vector<std::string> lines = connection.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(test::describeResponse(event(1)), lines[1]);
}

TEST(EventConnectionTest, TypesNoConnectionCarriesAreRefused) {
    for (int type : {0, 2, 4, 10, -1}) {
        RecordingConnection connection("ui");
        EXPECT_FALSE(connection.send(Response(static_cast<MessageType>(type), "zoka", "n", 1, 1))) << type;
        EXPECT_EQ(0u, connection.writeCount());
        EXPECT_TRUE(connection.isOpen());
    }
}

TEST(EventConnectionTest, AFailedWriteClosesForGood) {
    test::ScopedRecordingSink log;
    RecordingConnection connection("ui");
    ASSERT_TRUE(connection.send(Response::objectSyncComplete()));
    connection.failFrom(1);
    Variant data;
    data["cticket"] = "TICKET";
    data["user"] = "u";
    EXPECT_FALSE(connection.send(Response::event("zoka", "e", data, 1)));
    const Response later[] = {event(2), Response::objectSyncStart(), Response::objectSync("zoka", Variant()),
                              Response::objectSyncComplete()};
    for (const Response& response : later) EXPECT_FALSE(connection.send(response));
    EXPECT_FALSE(connection.isOpen());
    // The connection's warning never quotes a secret member.
    EXPECT_EQ(
        "Failed to write {\"cticket\":\"<hidden>\",\"user\":\"u\"} to EventSourceEventConnection (ui)\n",
        log->joined(TRACE_EVENTCONNECTION));
}

TEST(EventConnectionTest, FailuresWhileFlushingDropTheRest) {
    struct Case {
        size_t failFrom;  // writes from this one on fail
        bool result;
        size_t written;
    } cases[] = {
        {0, false, 0},  // the marker fails: nothing queued is written
        {2, false, 2},  // the second queued response fails
        {4, true, 4},   // everything fits
    };
    for (const Case& c : cases) {
        RecordingConnection connection("ui");
        for (int i = 0; i < 3; ++i) connection.send(event(i));
        connection.failFrom(c.failFrom);
        EXPECT_EQ(c.result, connection.send(Response::objectSyncComplete())) << c.failFrom;
        EXPECT_EQ(c.written, connection.writeCount()) << c.failFrom;
        EXPECT_EQ(c.result, connection.isOpen());
    }
}

// writeTaken writes what a sender took and left unwritten (it writes other
// hosts first); senders faster than the host, which keep finding something
// to write, keep that thread no longer than its deadline.
TEST(EventConnectionTest, WriteTakenWritesWhatNoThreadWritesWithinItsDeadline) {
    RecordingConnection connection("ui");
    ASSERT_TRUE(connection.send(Response::objectSyncComplete()));
    ASSERT_TRUE(connection.offer(std::make_shared<const Response>(event(0))));
    EXPECT_TRUE(connection.writeTaken(base::Deadline(base::Time(1000))));
    EXPECT_EQ(2u, connection.writeCount());

    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    std::once_flag started;
    connection.onWrite([&](const Response&) {
        // From the first write on, as this thread writes: three senders,
        // who have taken a hundred when it goes on.
        std::call_once(started, [&] {
            for (int i = 0; i < 3; ++i)
                senders.emplace_back([&] {
                    while (flooding) {
                        connection.send(event(2));
                        ++sent;
                    }
                });
            while (sent < 100) std::this_thread::yield();
        });
        // The host's pace.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    // The flood ends by itself, long after the deadline, or once the call
    // returned.
    std::promise<void> returned;
    std::thread ender([&, done = returned.get_future()] {
        done.wait_for(std::chrono::seconds(5));
        flooding = false;
    });
    ASSERT_TRUE(connection.offer(std::make_shared<const Response>(event(1))));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.writeTaken(base::Deadline(base::Time(200))));
    const auto took = std::chrono::steady_clock::now() - start;
    returned.set_value();
    ender.join();
    for (std::thread& sender : senders) sender.join();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
    EXPECT_TRUE(connection.isOpen());
}

TEST(EventConnectionTest, FiltersMatchWholePaths) {
    RecordingConnection everything("a");
    RecordingConnection only("b", {"zoka.device", "zoka"});
    RecordingConnection without("c", {}, {"zoka.device"});
    struct Case {
        const char* path;
        bool everything, only, without;
    } cases[] = {
        {"", true, true, true},
        {"zoka", true, true, true},
        {"zoka.device", true, true, false},
        {"zoka.device.x", true, false, true},
        {"zoka.dev", true, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.everything, everything.admits(c.path)) << c.path;
        EXPECT_EQ(c.only, only.admits(c.path)) << c.path;
        EXPECT_EQ(c.without, without.admits(c.path)) << c.path;
    }
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
