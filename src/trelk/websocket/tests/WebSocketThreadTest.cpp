#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

}  // namespace

TEST(WebSocketThreadTest, ServesConnectionsUntilStopped) {
    WebSocketThread thread("Trelk");
    Client early;
    EXPECT_FALSE(thread.addHandler(early.server)) << "not running yet";
    thread.Start();
    thread.WaitRunning();
    waitFor([&] { return thread.addHandler(early.server); }, 5000);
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
    ASSERT_TRUE(waitFor([&] { return held->inside.load(); }, 5000));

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
