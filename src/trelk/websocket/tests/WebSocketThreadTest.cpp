#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SocketPairSession.h"
#include "WaitFor.h"
#include "WebSocketHandshake.h"
#include "WebSocketServer.h"
#include "WebSocketThread.h"

using namespace quorvex;
using quorvex::test::waitFor;

namespace {

// Echoes every text message back through its output queue.
class EchoServer : public IWebSocketServer {
public:
    void onMessageBegin(bool) override {}
    void onMessageData(const char* d, uint64_t n) override {
        base::ScopedMutex lock(m_mutex);
        m_collecting.append(d, n);
    }
    void onMessageComplete() override {
        base::ScopedMutex lock(m_mutex);
        m_out.push_back(m_collecting);
        m_collecting.clear();
    }
    void onMessageAbort() override {}
    void onClose() override {
        ++closes;
        IWebSocketServer::onClose();
    }
    bool hasPendingOutput() override {
        base::ScopedMutex lock(m_mutex);
        return !m_out.empty();
    }
    void sendPendingOutput() override {
        base::ScopedMutex lock(m_mutex);
        for (const std::string& text : m_out) connection->sendText(text.data(), text.size());
        m_out.clear();
    }
    std::atomic<int> closes{0};

private:
    std::string m_collecting;
    std::vector<std::string> m_out;
};

struct Client : quorvex::test::SocketPairSession<EchoServer> {
    explicit Client(const WebSocket::Config& config = smallBuffer()) : SocketPairSession("", "", config) {
        // Reads give up after 10 s: a frame that never comes fails the test.
        const timeval limit{10, 0};
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void sendText(const std::string& text) {
        std::string frame = {static_cast<char>(0x81), static_cast<char>(0x80 | text.size()), 0, 0, 0, 0};
        frame += text;
        ASSERT_EQ(::send(fds[1], frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    }
    // One server frame's payload.
    std::string readFrame() {
        char header[2];
        if (::recv(fds[1], header, 2, MSG_WAITALL) != 2) return "<eof>";
        std::string payload(static_cast<unsigned char>(header[1]) & 0x7F, '\0');
        if (!payload.empty()) ::recv(fds[1], &payload[0], payload.size(), MSG_WAITALL);
        return std::to_string(header[0] & 0x0F) + ":" + payload;
    }
};

// The handlers the thread lets go of, told by its closed callback.
class ReleasedHandlers {
public:
    std::function<void(const std::shared_ptr<WebSocket::IWebSocketHandler>&)> callback() {
        return [this](const std::shared_ptr<WebSocket::IWebSocketHandler>& handler) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handlers.push_back(handler);
            m_released.notify_all();
        };
    }
    // The first let go of, waited for up to 10 s; null when none.
    std::shared_ptr<WebSocket::IWebSocketHandler> first() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released.wait_for(lock, std::chrono::seconds(10), [&] { return !m_handlers.empty(); });
        return m_handlers.empty() ? nullptr : m_handlers.front();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    std::vector<std::shared_ptr<WebSocket::IWebSocketHandler>> m_handlers;
};

}  // namespace

TEST(WebSocketThreadTest, ServesConnectionsUntilStopped) {
    WebSocketThread thread("Trelk");
    Client early;
    EXPECT_FALSE(thread.addHandler(early.server)) << "not running yet";
    thread.Start();
    thread.WaitRunning();
    ASSERT_TRUE(waitFor([&] { return thread.addHandler(early.server); }))
        << "the running thread refused the handler";
    Client second;
    ASSERT_TRUE(thread.addHandler(second.server));

    early.sendText("one");
    EXPECT_EQ(early.readFrame(), "1:one");
    second.sendText("two");
    EXPECT_EQ(second.readFrame(), "1:two");

    // A close asked from this thread goes out from the serving thread.
    second.server->closeConnection(false);
    EXPECT_EQ(second.readFrame(), std::string("8:\x03\xE9", 4));
    EXPECT_FALSE(second.server->waitForClose(base::Time(50))) << "closing until the peer answers";
    std::string answer = {static_cast<char>(0x88), static_cast<char>(0x82), 0, 0, 0, 0, 0x03,
                          static_cast<char>(0xE8)};
    ASSERT_EQ(::send(second.fds[1], answer.data(), answer.size(), 0), 8);
    EXPECT_TRUE(second.server->waitForClose(base::Time(5000)));

    EXPECT_FALSE(thread.removeHandler(std::make_shared<EchoServer>()));
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(5000)).ok());
    EXPECT_EQ(early.server->closes.load(), 1);
    EXPECT_EQ(second.server->closes.load(), 2) << "the end tells every handler, closed ones again";
    EXPECT_FALSE(thread.addHandler(early.server)) << "stopped";
}

TEST(WebSocketThreadTest, StopWhileIdleEndsAtOnce) {
    WebSocketThread thread("Trelk");
    thread.Start();
    thread.WaitRunning();
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(5000)).ok());
}

// The owner frees a connection (and the web server closes its socket) as
// soon as removeHandler returns, so the thread must be done with it by then:
// a removal waits for the pass that may still be using the handler.
TEST(WebSocketThreadTest, RemovalWaitsUntilThePassUsingTheHandlerEnds) {
    class HeldServer : public EchoServer {
    public:
        bool hasPendingOutput() override {
            inside = true;
            std::unique_lock<std::mutex> lock(m_hold);
            m_released.wait(lock, [&] { return released; });
            return EchoServer::hasPendingOutput();
        }
        void release() {
            std::lock_guard<std::mutex> lock(m_hold);
            released = true;
            m_released.notify_all();
        }
        std::atomic<bool> inside{false};
        bool released = false;

    private:
        std::mutex m_hold;
        std::condition_variable m_released;
    };
    WebSocketThread thread("Trelk");
    thread.Start();
    thread.WaitRunning();
    Client client;
    auto held = std::make_shared<HeldServer>();
    held->connection = client.server->connection;
    ASSERT_TRUE(thread.addHandler(held));
    ASSERT_TRUE(waitFor([&] { return held->inside.load(); }));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        thread.removeHandler(held);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(removed.load()) << "returned while the thread still used the handler";
    held->release();
    remover.join();
    EXPECT_TRUE(removed.load());
    held->connection.reset();
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(5000)).ok());
}

// One client pings and never reads its pongs: no write of the thread waits
// for it, the other client's pings are answered at once throughout, and
// the stalled one is cut off once it has taken nothing for the stall time,
// and let go at once, however far off the other's next deadline is.
TEST(WebSocketThreadTest, AClientThatNeverReadsHoldsNoOtherClient) {
    WebSocketThread thread("Trelk");
    ReleasedHandlers released;
    thread.setClosedCallback(released.callback());
    thread.Start();
    thread.WaitRunning();
    WebSocket::Config config = Client::smallBuffer();
    config.maxOutputBytes = 16384;
    config.writeStallMs = 300;
    WebSocket::Config patient = Client::smallBuffer();
    patient.idleLimitMs = 600000;
    Client stalled(config), other(patient);
    const int small = 4096;
    ::setsockopt(stalled.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ASSERT_TRUE(thread.addHandler(stalled.server));
    ASSERT_TRUE(thread.addHandler(other.server));
    const std::string ping = {
        static_cast<char>(0x89), static_cast<char>(0x80 | 4), 0, 0, 0, 0, 'p', 'i', 'n', 'g'};
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // Until the thread reads no more of it, or it is cut off.
        while (flooding &&
               ::send(stalled.fds[1], ping.data(), ping.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    });
    int64_t longestUs = 0;
    for (int i = 0; i < 50; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(::send(other.fds[1], ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
        ASSERT_EQ(other.readFrame(), "10:ping");
        longestUs = std::max<int64_t>(longestUs, std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - begun)
                                                     .count());
    }
    EXPECT_LT(longestUs, 1000000) << "a pong waited for the stalled client";
    EXPECT_TRUE(stalled.server->waitForClose(base::Time(30000))) << "cut off after the stall time";
    EXPECT_EQ(released.first(), stalled.server) << "let go only at the other client's next deadline";
    flooding = false;
    flood.join();
    ASSERT_EQ(::send(other.fds[1], ping.data(), ping.size(), 0), static_cast<ssize_t>(ping.size()));
    EXPECT_EQ(other.readFrame(), "10:ping") << "still served";
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(5000)).ok());
}

// The table of sessions may be made after its thread serves: a callback set
// then is told of a connection that closes later, and setting it is no race
// with the passes that read it (the race-detector tree reported one).
TEST(WebSocketThreadTest, ACallbackSetWhileTheThreadServesIsToldOfLaterCloses) {
    WebSocketThread thread("Trelk");
    thread.Start();
    thread.WaitRunning();
    WebSocket::Config patient = Client::smallBuffer();
    patient.idleLimitMs = 600000;
    Client client(patient);
    ASSERT_TRUE(thread.addHandler(client.server));
    // A pass has run and the thread goes on to the next.
    client.sendText("one");
    ASSERT_EQ(client.readFrame(), "1:one");
    ReleasedHandlers released;
    thread.setClosedCallback(released.callback());
    ::shutdown(client.fds[1], SHUT_RDWR);
    EXPECT_EQ(released.first(), client.server);
    thread.stop();
    EXPECT_TRUE(thread.Wait(base::Time(5000)).ok());
}
