// The per-client WebSocket server and the client registry over real socket
// pairs: what reaches the listeners, in which order, and what the client
// reads.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogRecorder.h"
#include "RecordingListener.h"
#include "SocketPairSession.h"
#include "TraceArea.h"
#include "TrelkInternal.h"
#include "TrelkServer.h"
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
    std::vector<std::string> written() {
        std::string wire;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) wire.append(buffer, n);
        std::vector<std::string> out;
        for (size_t at = 0; at + 2 <= wire.size();) {
            size_t length = static_cast<unsigned char>(wire[at + 1]) & 0x7F, header = 2;
            if (length == 126)
                length = (size_t(uint8_t(wire[at + 2])) << 8) | uint8_t(wire[at + 3]), header = 4;
            out.push_back(std::to_string(wire[at] & 0x0F) + ":" + wire.substr(at + header, length));
            at += header + length;
        }
        return out;
    }
};

class TrelkServerTest : public ::testing::Test {
protected:
    void SetUp() override { TrelkInternal::getInstance()->addListener(&listener); }
    void TearDown() override { TrelkInternal::getInstance()->removeListener(&listener); }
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
    thread.Start();
    thread.WaitRunning();
    client.server->setWakeup([&] { thread.wake(); });
    ASSERT_TRUE(thread.addHandler(client.server));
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

}  // namespace
}  // namespace trelk
}  // namespace quorvex
