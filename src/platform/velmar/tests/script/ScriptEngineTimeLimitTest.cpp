// The script time limit in a running UI application, for a page that waits
// in synchronous fetches instead of looping: the waits are part of the
// script's run. The servers are real loopback listeners.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "ScriptAppFixture.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// A loopback listener on its own thread. Stalled (no delay): every
// request is read and never answered, its connection held. Otherwise each
// request is answered "ok" after delayMs.
class LoopbackServer {
public:
    explicit LoopbackServer(int delayMs = -1) : m_delayMs(delayMs) {
        m_listener = quorvex::test::listenLoopback(64, m_port);
        if (m_listener < 0) return;
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        for (const Held& held : m_held) close(held.fd);
        if (m_listener >= 0) close(m_listener);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }
    // The requests whose heads arrived.
    int requests() const { return m_requests.load(); }
    // The requests whose connections the client closed.
    int closed() const { return m_closed.load(); }

private:
    struct Held {
        int fd;
        std::string head;
        bool asked;
    };

    void serve() {
        while (!m_stop) {
            if (m_delayMs < 0) watchHeld();
            pollfd ready{m_listener, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (m_delayMs < 0) {
                m_held.push_back({connection, std::string(), false});
                continue;
            }
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable{connection, POLLIN, 0};
                if (poll(&readable, 1, 5000) <= 0) break;
                const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<size_t>(got));
            }
            ++m_requests;
            // The server's own latency, not a wait for the client.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
            static const char kAnswer[] =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            close(connection);
        }
    }

    // Reads the held connections without waiting: a complete head counts
    // as a request; a connection that carried one and is closed (or reset)
    // by the client counts as given up.
    void watchHeld() {
        for (auto it = m_held.begin(); it != m_held.end();) {
            char buffer[4096];
            const ssize_t got = recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                it->head.append(buffer, static_cast<size_t>(got));
                if (!it->asked && it->head.find("\r\n\r\n") != std::string::npos) {
                    it->asked = true;
                    ++m_requests;
                }
                ++it;
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                if (it->asked) ++m_closed;
                close(it->fd);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }

    const int m_delayMs;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_closed{0};
    std::vector<Held> m_held;
    std::thread m_thread;
};

class ScriptEngineTimeLimitTest : public test::ScriptAppTest {
protected:
    // Well above what the slow server takes, so a loaded machine cannot
    // push its one fetch past the limit.
    static constexpr int kLimitSeconds = 4;

    void SetUp() override {
        options = {"--script-time-limit", std::to_string(limitSeconds)};
        test::ScriptAppTest::SetUp();
    }
    int limitSeconds = kLimitSeconds;

    // Serves the page and loads it.
    void loadPage(const std::string& text) {
        const std::string site = servePages({{"page.js", text}});
        ASSERT_FALSE(site.empty());
        onUi([&] { engine().load(site + "/page.js"); });
    }

    bool errorPageShown(int timeoutMs) {
        return waitForScript("typeof zoka === 'object' && typeof zoka.errorPage === 'object'", timeoutMs);
    }

    static std::string fetchLoop(const std::string& url) {
        return "zoka.whenReady(function () { for (;;) zoka.velmar.invoke('startRequest', {url: '" + url +
               "', id: 5, async: false}); });";
    }
};

// Each fetch would wait for the UI's 30 s transfer time-out, using no
// processor time: the waits are what must end the page, as a loop would.
TEST_F(ScriptEngineTimeLimitTest, APageThatWaitsInFetchesFromAStalledServerEndsAtTheLimit) {
    LoopbackServer stalled;
    ASSERT_NE(0, stalled.port());
    const auto begin = std::chrono::steady_clock::now();
    loadPage(fetchLoop(stalled.url("/never")));
    ASSERT_TRUE(errorPageShown(20000)) << "the page was not ended";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, kLimitSeconds + 8.0);
    EXPECT_EQ("The page's script ran for more than " + std::to_string(kLimitSeconds) + " s without returning",
              eval("zoka.errorPage.description").string());
}

// A fetch that is answered within the limit returns its answer, and the
// page goes on.
TEST_F(ScriptEngineTimeLimitTest, OneSlowFetchWithinTheLimitCompletes) {
    LoopbackServer slow(800);
    ASSERT_NE(0, slow.port());
    loadPage(
        "var answered = null, returned = false; zoka.whenReady(function () {"
        " zoka.velmar.addEventListener('requestFinished', function (event) { answered = event; });"
        " zoka.velmar.invoke('startRequest', {url: '" +
        slow.url("/slow") + "', id: 6, async: false}); returned = true; });");
    ASSERT_TRUE(waitForScript("returned && answered !== null", 20000));
    EXPECT_EQ("undefined", eval("typeof zoka.errorPage").string());
    const std::string answer = eval("JSON.stringify(answered)").string();
    EXPECT_NE(std::string::npos, answer.find("ok")) << answer;
}

// A call of the runtime's into the page's script from inside a host call
// (a getter of a value the page hands over) that the engine ended: the
// host call takes that for a failure of its own and goes on, with more of
// the page's script (the next getter) or back into the page's loop. The
// engine must go on asking the watchdog, which ends those too.
struct NestedShape {
    const char* name;
    const char* script;
};

class ScriptEngineNestedEndTest : public ScriptEngineTimeLimitTest,
                                  public ::testing::WithParamInterface<NestedShape> {
protected:
    ScriptEngineNestedEndTest() { limitSeconds = 2; }
};

TEST_P(ScriptEngineNestedEndTest, AScriptEndedInsideAHostCallEndsThePage) {
    const auto begin = std::chrono::steady_clock::now();
    loadPage(std::string("zoka.whenReady(function () { ") + GetParam().script + " });");
    ASSERT_TRUE(errorPageShown(20000)) << "the page was not ended";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, limitSeconds + 8.0);
    // The UI thread is free again: a quit would end the runtime.
    EXPECT_TRUE(onUi([] { return true; }));
}

const NestedShape kNestedShapes[] = {
    {"TwoGettersThatNeverReturn",
     "zoka.velmar.invoke('startTimer', {get id() { for (;;) {} }, get interval() { for (;;) {} }});"},
    {"ALoopAroundAGetterThatNeverReturns",
     "for (;;) { try { zoka.velmar.invoke('startTimer', {get id() { for (;;) {} }}); } catch (e) {} }"},
    {"ANestedValueOfGettersThatNeverReturn",
     "zoka.velmar.invoke('startTimer', {id: [{get a() { for (;;) {} }}, {get b() { for (;;) {} }}]});"},
};

INSTANTIATE_TEST_SUITE_P(Shapes, ScriptEngineNestedEndTest, ::testing::ValuesIn(kNestedShapes),
                         [](const ::testing::TestParamInfo<NestedShape>& info) { return info.param.name; });

class ScriptEngineShortLimitTest : public ScriptEngineTimeLimitTest {
protected:
    ScriptEngineShortLimitTest() { limitSeconds = 2; }
};

// A page whose script returns after each short synchronous fetch (a
// repeating timer's handler polls its own site every 100 ms) never runs long
// without returning: it goes on well past the time limit.
TEST_F(ScriptEngineShortLimitTest, APageThatReturnsBetweenShortFetchesIsNeverEnded) {
    // What it polls is on the page's own site, whose server answers at once.
    const std::string site =
        servePages({{"data.txt", "ok"},
                    {"page.js",
                     "var polls = 0; zoka.whenReady(function () {"
                     " zoka.velmar.addEventListener('timer', function () {"
                     "  zoka.velmar.invoke('startRequest', {url: 'data.txt', id: 8, async: false});"
                     "  ++polls;"
                     " });"
                     " zoka.velmar.invoke('startTimer', {id: 9, interval: 100, singleShot: false}); });"}});
    ASSERT_FALSE(site.empty());
    onUi([&] { engine().load(site + "/page.js"); });
    ASSERT_TRUE(waitForScript("polls > 0", 20000));
    // Until three times the limit has passed (the page's own clock stands
    // still in the tests), or the page was ended.
    const auto begin = std::chrono::steady_clock::now();
    const auto ended = [&] { return eval("typeof zoka.errorPage").string() != "undefined"; };
    quorvex::test::waitFor(
        [&] { return ended() || std::chrono::steady_clock::now() - begin > std::chrono::seconds(6); }, 20000);
    ASSERT_FALSE(ended()) << eval("zoka.errorPage.description").string();
    const std::string polls = eval("String(polls)").string();
    EXPECT_TRUE(waitForScript("polls > " + polls, 5000)) << "the page stopped at " << polls;
}

class ScriptEngineQuitTest : public ScriptEngineTimeLimitTest {
protected:
    ScriptEngineQuitTest() { limitSeconds = 0; }  // no limit: only the quit ends the page
};

// A quit asked while the page's script waits in a fetch from a stalled
// server releases the wait at once and gives up its transfer, so the
// script ends at the engine's next look, and no fetch of it stays open
// until the teardown. Before, the wait looked at the quit only every
// 100 ms and left the transfer, and its connection, open.
TEST_F(ScriptEngineQuitTest, AQuitEndsAWaitingFetchAtOnce) {
    LoopbackServer stalled;
    ASSERT_NE(0, stalled.port());
    loadPage(fetchLoop(stalled.url("/never")));
    ASSERT_TRUE(quorvex::test::waitFor([&] { return stalled.requests() > 0; }, 20000));
    const auto asked = std::chrono::steady_clock::now();
    velmarRequestQuit();
    // The UI thread takes a task again once the script has ended.
    const bool free = onUi([] { return true; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(free);
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(quorvex::test::waitFor([&] { return stalled.closed() == stalled.requests(); }, 10000))
        << stalled.closed() << " of " << stalled.requests() << " fetches given up";
    velmarResetQuit();
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
