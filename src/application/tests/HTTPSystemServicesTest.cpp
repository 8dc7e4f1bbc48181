#include "HTTPSystemServices.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "HTTPApplication.h"
#include "HTTPConfiguration.h"
#include "LogRecorder.h"
#include "LoopbackPort.h"
#include "PeerProcess.h"
#include "PublishedApplication.h"
#include "ScopedTmpdir.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "WaitFor.h"
#include "WallClockStep.h"

namespace quorvex {
namespace application {
namespace http {
namespace {

const std::string kRemoteSecret = "remote-secret-0123456789abcdef";

base::Log::Message record(const std::string& text, const std::string& type,
                          std::map<std::string, std::string> tags) {
    base::Log::Message message(TRACE_ZEQ, 30, type);
    message.text = text;
    message.tags = std::move(tags);
    return message;
}

// The hub's folder (its system data and cache) goes with it, however it is
// ended: its input's end, or the SIGTERM a test's stop sends a hub that did
// not end at that, or SIGHUP or SIGINT.
TEST(BridgeHubTest, ItsFolderGoesWithItHoweverItIsEnded) {
    const struct {
        const char* what;
        int signal;  // 0: its input ends
    } ends[] = {{"input ends", 0}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.what);
        const test::TempDir tmp;
        test::PeerProcess hub;
        {
            const test::ScopedTmpdir inTmp(tmp.path());
            ASSERT_TRUE(hub.launch({test::programPath("bridge-hub")}));
        }
        ASSERT_FALSE(hub.command(kRemoteSecret).empty());
        ASSERT_NE("", tmp.listing()) << "the hub made its folder elsewhere";
        if (e.signal) ASSERT_EQ(0, kill(hub.pid(), e.signal));
        EXPECT_EQ(e.signal ? 128 + e.signal : 0, hub.finish(10000));
        EXPECT_EQ("", tmp.listing());
    }
}

TEST(HTTPSystemServicesTest, LogParametersEncodeEveryValue) {
    const struct {
        base::Log::Message message;
        const char* parameters;
    } cases[] = {
        {record("a b&c", "", {}), "logLevel=30&traceArea=ZEQ&msg=a%20b%26c"},
        {record(std::string("x=1\0y", 5), "", {}), "logLevel=30&traceArea=ZEQ&msg=x%3D1"},
        {record("\xe9", "t&method=quit", {}), "logLevel=30&traceArea=ZEQ&msg=%E9&type=t%26method%3Dquit"},
        {record("m", "", {{"zeta", "1&object=x"}, {"alpha", "2"}}),
         "logLevel=30&traceArea=ZEQ&msg=m&tags=%7B%22alpha%22%3A%222%22%2C%22zeta%22%3A%221%26object%3Dx%22%"
         "7D"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.parameters, HTTPSystemServices::logParameters(c.message));
}

// The application of a process without a hub, recording its system events
// once it has handled them: a test that saw one may end the application.
class RemoteApplication : public HTTPApplication {
public:
    void systemEvent(int type, const std::string& text) override {
        HTTPApplication::systemEvent(type, text);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(type, text);
    }
    int count(int type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& event : m_events) n += event.first == type;
        return n;
    }
    std::string lastText(int type) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
            if (it->first == type) return it->second;
        return std::string();
    }
    bool waitFor(int type, int n = 1) {
        return test::waitFor([&] { return count(type) >= n; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_events;
};

class RemoteServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = {HTTPConfiguration::port, HTTPConfiguration::host, HTTPConfiguration::secret};
        m_savedSilence = HTTPSystemServices::streamSilenceLimitMs;
        // The hub says it is there every 200 ms; 1.5 s without a word is a loss.
        HTTPSystemServices::streamSilenceLimitMs = 1500;
        {
            // The tests that kill the hub outright leave its folder in here.
            const test::ScopedTmpdir inTmp(hubTmp.path());
            ASSERT_TRUE(hub.launch({test::programPath("bridge-hub"), "--keep-alive-ms", "200"}));
        }
        const std::string port = hub.command(kRemoteSecret);
        ASSERT_FALSE(port.empty());
        HTTPConfiguration::port = std::stoi(port);
        HTTPConfiguration::host = "127.0.0.1";
        HTTPConfiguration::secret = kRemoteSecret;
    }
    void TearDown() override {
        HTTPSystemServices::streamSilenceLimitMs = m_savedSilence;
        HTTPConfiguration::port = m_saved.port;
        HTTPConfiguration::host = m_saved.host;
        HTTPConfiguration::secret = m_saved.secret;
    }

    // Whether the hub, stopped by SIGSTOP, has come to its stop (within the hang bound).
    bool hubHasStopped() {
        return test::waitFor([this] {
            siginfo_t info{};
            return waitid(P_PID, static_cast<id_t>(hub.pid()), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == hub.pid();
        });
    }

    const test::TempDir hubTmp;  // outlives the hub
    test::PeerProcess hub;

private:
    struct {
        int32_t port;
        std::string host, secret;
    } m_saved;
    uint64_t m_savedSilence = 0;
};

// Records reach the hub's log with their tags, the hub's system events
// reach the application, and the hub's end is reported once.
TEST_F(RemoteServicesTest, ConnectsForwardsLogsTakesEventsAndReportsTheLossOnce) {
    test::PublishedApplication<RemoteApplication> application;
    ASSERT_TRUE(application.connectSystemServices());
    EXPECT_GE(application.count(Application::WaitingForZeq), 1);
    EXPECT_EQ(1, application.count(Application::ServicesConnected));
    auto services = std::dynamic_pointer_cast<HTTPSystemServices>(application.systemServices());
    ASSERT_TRUE(services);

    base::Log::Message message =
        record("a&object=zoka.system&method=quit=1", "", {{"forwarded", "yes"}, {"k", "x&y=z"}});
    message.send();
    EXPECT_EQ(R"(ZEQ|30|{"forwarded":"yes","k":"x&y=z"}|a&object=zoka.system&method=quit=1)",
              hub.readValue("log", 15000));

    EXPECT_EQ("ok", hub.command("location https://ui.test/?a=1&b=2"));
    ASSERT_TRUE(application.waitFor(Application::UpdatedLocation));
    EXPECT_EQ("https://ui.test/?a=1&b=2", application.lastText(Application::UpdatedLocation));

    // A hub that has stopped answering holds up no logger.
    ASSERT_EQ(0, kill(hub.pid(), SIGSTOP));
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) record("while the hub is stopped", "", {{"forwarded", "yes"}}).send();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));

    services.reset();
    ASSERT_EQ(0, kill(hub.pid(), SIGKILL));
    ASSERT_TRUE(application.waitFor(Application::Disconnect));
    EXPECT_FALSE(application.systemServices());
    // Nothing further comes of the loss.
    hub.finish(5000);
    EXPECT_EQ(1, application.count(Application::Disconnect));
}

// A hub that stops (SIGSTOP) while the stream is open sends no more
// keep-alives: the stream reports the loss once, within its bound, though a
// quiet hub (no events for longer than the bound) is not lost. Records
// dropped meanwhile are told as one count.
TEST_F(RemoteServicesTest, AStoppedHubIsReportedLostAndDroppedRecordsCounted) {
    test::PublishedApplication<RemoteApplication> application;
    ASSERT_TRUE(application.connectSystemServices());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(0, application.count(Application::Disconnect)) << "a quiet hub is there";
    quorvex::test::ScopedRecordingSink logs;
    ASSERT_EQ(0, kill(hub.pid(), SIGSTOP));
    const auto stopped = std::chrono::steady_clock::now();
    // The signal is sent, not yet taken: a hub still running answers the
    // post of a record or two more, which the count below would miss.
    ASSERT_TRUE(hubHasStopped());
    for (size_t i = 0; i < HTTPSystemServices::kLogQueueLimit + 500; ++i)
        record("while the hub is stopped", "", {{"forwarded", "yes"}}).send();
    ASSERT_TRUE(application.waitFor(Application::Disconnect));
    std::printf("a stopped hub reported lost after %lld ms\n",
                static_cast<long long>(test::msSince(stopped)));
    // The silence limit, a second of curl's progress calls, and a post under
    // way given up within another.
    EXPECT_LT(test::msSince(stopped), 1500 + 3000);
    EXPECT_FALSE(application.systemServices());
    std::vector<std::string> counts;
    for (const std::string& text : logs->texts(TRACE_ZEQ))
        if (text.rfind("Log records not forwarded to the hub", 0) == 0) counts.push_back(text);
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ("Log records not forwarded to the hub, its queue full: 500", counts[0]);
    // Let go, the hub ends at its input's end, its folder with it.
    ASSERT_EQ(0, kill(hub.pid(), SIGCONT));
    EXPECT_EQ(0, hub.finish(10000));
    EXPECT_EQ(1, application.count(Application::Disconnect));
}

// The hub's quit makes the application drop the services on the stream's
// own thread, from inside the stream.
TEST_F(RemoteServicesTest, AQuitFromTheHubDropsTheServicesOnTheStreamsThread) {
    test::PublishedApplication<RemoteApplication> application;
    ASSERT_TRUE(application.connectSystemServices());
    EXPECT_EQ("ok", hub.command("quit"));
    ASSERT_TRUE(application.waitFor(Application::AboutToQuit));
    EXPECT_FALSE(application.systemServices());
    ASSERT_TRUE(application.waitFor(Application::Disconnect));
}

// A disconnect while the stream ends of itself waits for nothing, and the
// loss is reported at most once.
TEST_F(RemoteServicesTest, DisconnectAgainstTheStreamsEnd) {
    test::PublishedApplication<RemoteApplication> application;
    ASSERT_TRUE(application.connectSystemServices());
    ASSERT_EQ(0, kill(hub.pid(), SIGKILL));
    const auto begun = std::chrono::steady_clock::now();
    application.disconnectSystemServices();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_FALSE(application.systemServices());
    hub.finish(5000);
    EXPECT_LE(application.count(Application::Disconnect), 1);
}

// A loopback port that refuses connections until it listens, made the
// hub's port; its socket (-1 when none could be bound).
int closedHubPort() {
    uint16_t port = 0;
    const int socket = test::boundSocketOn(INADDR_LOOPBACK, port);
    HTTPConfiguration::port = port;
    return socket;
}

// The wait for the hub's port is timed on the monotonic clock, and a quit
// ends it: a wall clock stepped an hour ahead while the port is still
// closed does not end it before the port opens, and a quit while it waits
// ends it within a repetition, not after its 20 s.
TEST_F(RemoteServicesTest, TheWaitForThePortIsMonotonicAndEndsAtAQuit) {
    const int closed = closedHubPort();
    ASSERT_GE(closed, 0);

    // What happens at the second and the third repetition of the wait.
    class WaitingApplication : public RemoteApplication {
    public:
        WaitingApplication(std::function<void()> second, std::function<void()> third)
            : m_second(std::move(second)), m_third(std::move(third)) {}
        void waitingForZeq() override {
            const int repetition = ++m_repetitions;
            if (repetition == 2 && m_second) m_second();
            if (repetition == 3 && m_third) m_third();
        }

    private:
        std::function<void()> m_second, m_third;
        std::atomic<int> m_repetitions{0};
    };
    {
        SCOPED_TRACE("the wall clock an hour ahead, then the port opens");
        test::WallClockStep clock;
        test::PublishedApplication<WaitingApplication> application([&clock] { clock.step(3600); },
                                                                   [closed] { listen(closed, 4); });
        auto services = std::make_shared<HTTPSystemServices>();
        EXPECT_TRUE(services->openEventConnection());
        services->closeEventConnection();
    }
    close(closed);
    {
        SCOPED_TRACE("a quit while the port is closed");
        WaitingApplication* quitting = nullptr;
        test::PublishedApplication<WaitingApplication> application([&quitting] { quitting->quit(); },
                                                                   nullptr);
        quitting = &application;
        auto services = std::make_shared<HTTPSystemServices>();
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_FALSE(services->openEventConnection());
        // The quit came at the second repetition, 666 ms after the first.
        EXPECT_LT(test::msSince(begun), 5000);
    }
}

// A hub's port that opens just before the wait's 20 s are up, after its
// last repetition but one found it closed, is taken: the last repetition is
// at the deadline, not a whole step after it.
TEST_F(RemoteServicesTest, APortThatOpensJustBeforeTheDeadlineIsTaken) {
    const int closed = closedHubPort();
    ASSERT_GE(closed, 0);
    // The first repetition lasts until 600 ms before the deadline (less than
    // one step of the wait); the port opens 20 ms after it.
    class LastMomentApplication : public RemoteApplication {
    public:
        // Published by itself, not wrapped: its destructor joins its thread
        // before any part of the object goes.
        LastMomentApplication(std::chrono::steady_clock::time_point deadline, int socket)
            : m_deadline(deadline), m_socket(socket) {
            publish();
        }
        ~LastMomentApplication() override {
            if (m_opener.joinable()) m_opener.join();
        }
        void waitingForZeq() override {
            if (++m_repetitions != 1) return;
            std::this_thread::sleep_until(m_deadline - std::chrono::milliseconds(600));
            m_opener = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                listen(m_socket, 4);
            });
        }

    private:
        const std::chrono::steady_clock::time_point m_deadline;
        const int m_socket;
        std::atomic<int> m_repetitions{0};
        std::thread m_opener;
    };
    const auto begun = std::chrono::steady_clock::now();
    {
        LastMomentApplication application(begun + std::chrono::milliseconds(HTTPSystemServices::kProbeMs),
                                          closed);
        auto services = std::make_shared<HTTPSystemServices>();
        EXPECT_TRUE(services->openEventConnection());
        services->closeEventConnection();
    }
    EXPECT_LE(test::msSince(begun), static_cast<int64_t>(HTTPSystemServices::kProbeMs) + 1000);
    close(closed);
}

TEST_F(RemoteServicesTest, RequestsFailWhenTheHubRefusesThem) {
    test::PublishedApplication<RemoteApplication> application;
    auto services = std::make_shared<HTTPSystemServices>();
    EXPECT_TRUE(services->sendRequest("object=zoka.system&method=ping"));
    HTTPConfiguration::secret = "another secret that the hub does not know";
    EXPECT_FALSE(services->sendRequest("object=zoka.system&method=ping"));
    HTTPConfiguration::secret = kRemoteSecret;
    ASSERT_EQ(0, kill(hub.pid(), SIGKILL));
    hub.finish(5000);
    EXPECT_FALSE(services->sendRequest("object=zoka.system&method=ping"));
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
