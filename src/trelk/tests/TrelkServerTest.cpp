// The per-client WebSocket server and the client registry over real socket
// pairs: what reaches the listeners, in which order, and what the client
// reads.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "RecordingListener.h"
#include "SocketPairSession.h"
#include "TraceArea.h"
#include "TrelkInternal.h"
#include "TrelkServer.h"
#include "WaitFor.h"
#include "WebSocketConnections.h"
#include "WebSocketHandshake.h"
#include "WebSocketThread.h"

namespace quorvex {
namespace trelk {
namespace {

// A TrelkServer whose connection runs on one end of a socket pair; the test
// is the client on the other.
struct Client : quorvex::test::SocketPairSession<TrelkServer> {
    explicit Client(const std::string& address = "10.0.0.2") : SocketPairSession(address, "tv:9080") {}
    // A masked client frame (mask key 0).
    void frame(int first, const std::string& payload) {
        std::string bytes(1, static_cast<char>(first));
        if (payload.size() < 126) {
            bytes += static_cast<char>(0x80 | payload.size());
        } else {
            bytes += static_cast<char>(0x80 | 126);
            bytes += static_cast<char>(payload.size() >> 8);
            bytes += static_cast<char>(payload.size());
        }
        bytes += std::string(4, '\0') + payload;
        ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        // Until every byte sent has been handled.
        char probe;
        while (!server->connection->isClosed() && server->connection->processIncoming() == 0 &&
               ::recv(fds[0], &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 1) {
        }
    }
    // The frames the server wrote: opcode and payload.
    std::vector<std::string> written() { return writtenUntil(0); }
    // The same, reading until count whole frames came (for ten seconds at
    // most), or only what is there already when count is 0.
    std::vector<std::string> writtenUntil(size_t count) {
        std::string wire;
        std::vector<std::string> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) wire.append(buffer, n);
            size_t at = 0;
            for (;;) {
                if (at + 2 > wire.size()) break;
                size_t length = static_cast<unsigned char>(wire[at + 1]) & 0x7F, header = 2;
                if (length == 126) {
                    if (at + 4 > wire.size()) break;
                    length = (size_t(uint8_t(wire[at + 2])) << 8) | uint8_t(wire[at + 3]), header = 4;
                }
                if (at + header + length > wire.size()) break;
                out.push_back(std::to_string(wire[at] & 0x0F) + ":" + wire.substr(at + header, length));
                at += header + length;
            }
            wire.erase(0, at);
            if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
            pollfd readable{fds[1], POLLIN, 0};
            ::poll(&readable, 1, 100);
        }
    }
};

class TrelkServerTest : public ::testing::Test {
protected:
    void SetUp() override { TrelkInternal::getInstance()->addListener(&listener); }
    void TearDown() override { TrelkInternal::getInstance()->removeListener(&listener); }
    // Serves the client as the REST port does: on the thread, which its
    // queue wakes.
    static void serve(Client& client, WebSocketThread& thread) {
        thread.Start();
        thread.WaitRunning();
        client.server->setWakeup([&thread] { thread.wake(); });
        ASSERT_TRUE(thread.addHandler(client.server));
    }
    RecordingListener listener;
};

TEST_F(TrelkServerTest, MessagesUpToTheLimit) {
    test::ScopedRecordingSink logs;
    Client client;
    client.server->setMaxMessageSize(10);
    const std::string head = "message 10.0.0.2 tv:9080 trelk\n";
    client.frame(0x81, std::string(10, 'a'));
    client.frame(0x81, std::string(11, 'b'));
    // Over the limit with its first piece, within it with its second alone.
    client.frame(0x01, std::string(11, 'c'));
    client.frame(0x80, "c");
    client.frame(0x01, "sp");
    client.frame(0x00, "li");
    client.frame(0x80, "t");
    client.frame(0x81, "");
    EXPECT_EQ(listener.take(), (std::vector<std::string>{head + std::string(10, 'a'), head + "split", head}));
    EXPECT_EQ(logs->texts(TRACE_TRELK),
              (std::vector<std::string>{"message was dropped, exceeded limit of 10",
                                        "message was dropped, exceeded limit of 10"}));
}

TEST_F(TrelkServerTest, BinaryMessageClosesWithoutDelivery) {
    Client client;
    client.frame(0x82, "bin");
    EXPECT_TRUE(listener.take().empty());
    EXPECT_EQ(client.written(), std::vector<std::string>{std::string("8:\x03\xE9", 4)});
}

TEST_F(TrelkServerTest, QueuedMessagesAreWrittenInOrderAndReported) {
    Client client;
    EXPECT_TRUE(client.server->queueMessage(7, "seven"));
    EXPECT_TRUE(client.server->queueMessage(8, "eight"));
    EXPECT_TRUE(client.server->hasPendingOutput());
    client.server->sendPendingOutput();
    EXPECT_EQ(client.written(), (std::vector<std::string>{"1:seven", "1:eight"}));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"sent 10.0.0.2 7", "sent 10.0.0.2 8"}));
}

TEST_F(TrelkServerTest, QueueIsBounded) {
    Client client;
    for (size_t i = 0; i < TrelkServer::kMaxQueuedMessages; ++i)
        ASSERT_TRUE(client.server->queueMessage(i, "x"));
    EXPECT_FALSE(client.server->queueMessage(999, "x")) << "a client that stops reading";
    Client bytes;
    EXPECT_TRUE(bytes.server->queueMessage(1000, std::string(TrelkServer::kMaxQueuedBytes, 'x')));
    EXPECT_FALSE(bytes.server->queueMessage(1001, "x"));
}

TEST_F(TrelkServerTest, FailedWriteIsNotReportedAsSent) {
    Client client;
    EXPECT_TRUE(client.server->queueMessage(1, "one"));
    EXPECT_TRUE(client.server->queueMessage(2, "two"));
    ::close(client.fds[1]);
    client.fds[1] = -1;
    client.server->sendPendingOutput();
    EXPECT_TRUE(listener.take().empty()) << "nothing went out";
    EXPECT_TRUE(client.server->waitForClose(base::Time(1))) << "the connection ended";
    EXPECT_FALSE(client.server->queueMessage(3, "three"));
}

TEST_F(TrelkServerTest, CloseDropsTheQueueAndReleasesTheWaiter) {
    Client client;
    EXPECT_TRUE(client.server->queueMessage(1, "one"));
    std::thread waiter([&] { EXPECT_TRUE(client.server->waitForClose(base::Time(10000))); });
    client.frame(0x88, "");
    waiter.join();
    EXPECT_FALSE(client.server->hasPendingOutput());
    EXPECT_TRUE(client.server->waitForClose(base::Time(1))) << "returns at once after the close";
    client.server->onClose();  // the thread's end tells it once more
    EXPECT_TRUE(listener.take().empty());
}

TEST_F(TrelkServerTest, Registry) {
    Client a("10.0.0.2"), b("9.0.0.1");
    auto other = std::make_shared<TrelkServer>();
    EXPECT_EQ(WebSocketConnections::find("10.0.0.2"), nullptr);
    EXPECT_TRUE(WebSocketConnections::add("10.0.0.2", a.server));
    EXPECT_FALSE(WebSocketConnections::add("10.0.0.2", other)) << "the first stays";
    EXPECT_EQ(WebSocketConnections::find("10.0.0.2"), a.server);
    EXPECT_TRUE(WebSocketConnections::add("9.0.0.1", b.server));
    EXPECT_FALSE(WebSocketConnections::remove("10.0.0.2", other));
    WebSocketConnections::closeAll();
    EXPECT_EQ(a.written(), std::vector<std::string>{std::string("8:\x03\xE9", 4)});
    EXPECT_EQ(b.written(), std::vector<std::string>{std::string("8:\x03\xE9", 4)});
    EXPECT_EQ(WebSocketConnections::find("9.0.0.1"), b.server)
        << "entries stay until their threads remove them";
    EXPECT_TRUE(WebSocketConnections::remove("10.0.0.2", a.server));
    EXPECT_TRUE(WebSocketConnections::remove("9.0.0.1", b.server));
    EXPECT_FALSE(WebSocketConnections::remove("9.0.0.1", b.server));
    // One report per session coming and going.
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"connect 10.0.0.2", "connect 9.0.0.1",
                                                         "disconnect 10.0.0.2", "disconnect 9.0.0.1"}));
}

// Senders on several threads against the serving thread and its stop:
// every message is written at most once, reported only when written, and
// the stop releases the waiter. Meant for the ThreadSanitizer tree too.
TEST_F(TrelkServerTest, QueueFromManyThreadsWhileServedAndStopped) {
    Client client;
    WebSocketThread thread("Trelk");
    ASSERT_NO_FATAL_FAILURE(serve(client, thread));
    std::atomic<bool> reading{true};
    std::atomic<size_t> bytes{0};
    std::thread reader([&] {
        char buffer[65536];
        while (reading) {
            const ssize_t n = ::recv(client.fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                bytes += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> queued{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (client.server->queueMessage(uint64_t(t) * 1000 + i, "0123456789")) ++queued;
        });
    for (auto& s : senders) s.join();
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
    EXPECT_TRUE(client.server->waitForClose(base::Time(1)));
    reading = false;
    reader.join();
    // What the reader had not taken yet is still in the socket.
    char rest[65536];
    for (ssize_t n; (n = ::recv(client.fds[1], rest, sizeof rest, MSG_DONTWAIT)) > 0;)
        bytes += static_cast<size_t>(n);
    size_t sent = 0;
    for (const std::string& line : listener.take()) sent += line.rfind("sent ", 0) == 0;
    EXPECT_LE(sent, static_cast<size_t>(queued.load()));
    EXPECT_EQ(bytes.load(), sent * 12) << "every reported message was written whole";
}

// A client that has stopped reading: the serving thread's writes never wait
// for it, a message is reported sent only once the socket has taken all of
// it, and what was queued behind it follows in order once the client reads.
TEST_F(TrelkServerTest, AMessageIsReportedSentOnceTheSocketTookItAll) {
    Client client;
    // A small send buffer: the first message cannot go out whole.
    const int small = 4096;
    ASSERT_EQ(0, ::setsockopt(client.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    WebSocketThread thread("Trelk");
    ASSERT_NO_FATAL_FAILURE(serve(client, thread));
    const std::string first(60000, 'a');
    ASSERT_TRUE(client.server->queueMessage(1, first));
    // The thread has begun writing once the client's side holds bytes.
    EXPECT_TRUE(quorvex::test::waitFor([&] {
        int queued = 0;
        return ::ioctl(client.fds[1], FIONREAD, &queued) == 0 && queued > 0;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.server->queueMessage(2, "second"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(listener.lines().empty()) << "nothing went out whole yet";
    const std::vector<std::string> frames = client.writtenUntil(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_TRUE(frames[0] == "1:" + first) << "the first message whole, " << frames[0].size() << " bytes";
    EXPECT_EQ("1:second", frames[1]);
    ASSERT_TRUE(listener.waitCount(2));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"sent 10.0.0.2 1", "sent 10.0.0.2 2"}));
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
}

// Senders on several threads against the serving thread: a sender wakes
// the thread only when the queue was empty, and every message still goes
// out, reported once, with no wake-up left behind.
TEST_F(TrelkServerTest, EveryMessageQueuedWhileServedIsWritten) {
    Client client;
    WebSocketThread thread("Trelk");
    ASSERT_NO_FATAL_FAILURE(serve(client, thread));
    // Together within the queue's bound, however slowly the thread writes.
    const int kSenders = 3, kEach = 80;
    std::vector<std::string> frames;
    std::thread reader([&] { frames = client.writtenUntil(kSenders * kEach); });
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(client.server->queueMessage(uint64_t(t) * 1000 + i, "m"));
        });
    for (auto& s : senders) s.join();
    reader.join();
    EXPECT_EQ(static_cast<size_t>(kSenders * kEach), frames.size());
    EXPECT_TRUE(listener.waitCount(kSenders * kEach));
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
    std::set<std::string> sent;
    for (const std::string& line : listener.take()) sent.insert(line);
    EXPECT_EQ(static_cast<size_t>(kSenders * kEach), sent.size()) << "each reported once";
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
