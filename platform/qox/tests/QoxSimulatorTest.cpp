#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CQoxPluginWrapper.h"
#include "QoxLink.h"
#include "QoxSimulator.h"
#include "QoxWire.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "ThreadState.h"

namespace qox {
namespace {

typedef std::vector<std::string> Fields;

std::string raw(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes) text += char(byte);
    return text;
}

const std::string SPS = raw({0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1f, 0xac});
const std::string PPS = raw({0, 0, 0, 1, 0x68, 0xeb});
const std::string IDR = raw({0, 0, 0, 1, 0x65, 0x88, 0x10, 0x20});
const std::string PICTURE = raw({0, 0, 0, 1, 0x41, 0x9a, 0x30});

std::string adts(size_t payload, int lengthError = 0) {
    const uint32_t length = uint32_t(payload + 7 + lengthError);
    return raw({0xff, 0xf1, 0x50, int(0x80 | (length >> 11)), int((length >> 3) & 0xff),
                int(((length & 7) << 5) | 0x1f), 0xfc}) +
           std::string(payload, '\x21');
}

std::string words(std::initializer_list<uint32_t> values) {
    std::string text;
    for (uint32_t value : values) text.append(reinterpret_cast<const char*>(&value), 4);
    return text;
}

bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A plug-in client that writes down its events and the threads they came on.
class Client : public CQoxPluginWrapper {
public:
    Client() : CQoxPluginWrapper(1) {}
    ~Client() override { Close(); }
    int OnEvent(int type, std::string param1, std::string) override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::to_string(type) + " " + param1);
            m_threads.push_back(std::this_thread::get_id());
            hook = onEvent;
        }
        if (hook) hook();
        return 1;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool saw(const std::string& event) {
        for (const std::string& seen : events())
            if (seen == event) return true;
        return false;
    }
    bool sawPrefix(const std::string& prefix) {
        for (const std::string& seen : events())
            if (seen.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    std::string video(const std::string& bytes, int64_t pts, const std::string& enc = "F",
                      const std::string& map = "") {
        return Execute("14", "F", bytes, std::to_string(bytes.size()), "", "0", std::to_string(pts), enc, "",
                       map, "");
    }
    std::string audio(const std::string& bytes, int64_t pts) {
        return Execute("15", "F", bytes, std::to_string(bytes.size()), std::to_string(pts));
    }
    void setHook(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        onEvent = std::move(hook);
    }

private:
    std::function<void()> onEvent;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

class QoxSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    }
    void TearDown() override { CQoxPluginWrapper::setPluginSocket(std::string()); }

    // A group connection (initialised playback) and the video and audio
    // player connections, without segments.
    void openPlayback() {
        for (Client* client : {&group, &videoPlayer, &audioPlayer})
            ASSERT_EQ(1, client->Open("Quorvex40Player", "1.000", "Quorvex40Player"));
        ASSERT_EQ("T", group.Execute("3", "", "", "", ""));
        ASSERT_EQ("T", group.Execute("1", "2", "F", "", ""));
        ASSERT_EQ("T", videoPlayer.Execute("1", "3", "F", "", ""));
        ASSERT_EQ("T", audioPlayer.Execute("1", "4", "F", "", ""));
        ASSERT_EQ("T",
                  group.Execute("12", "avc1.64001f", "90000", "3600", "F", "1280", "720", "1", "1", "", ""));
        ASSERT_EQ(
            "T", group.Execute("13", "mp4a.40.2", "2", "48000", "0", "0", raw({0x11, 0x90}), "", "", "", ""));
    }
    std::string report() { return simulator.control({"report"}); }

    quorvex::test::TempDir folder;
    QoxSimulator simulator;
    Client group, videoPlayer, audioPlayer;
};

TEST(QoxWireTest, FieldsSurviveTheFramingWhateverTheyHold) {
    const Fields fields = {"", std::string("\0\1\2", 3), std::string(70000, '\xff'), "T"};
    Fields back;
    ASSERT_TRUE(wire::decodeFields(wire::encodeFields(fields), back));
    EXPECT_EQ(fields, back);
    const std::string body = wire::encodeFields({"abc", "de"});
    // Bodies that do not split exactly into fields are refused.
    for (size_t cut : {size_t(1), size_t(3), size_t(5), body.size() - 1}) {
        EXPECT_FALSE(wire::decodeFields(body.substr(0, cut), back)) << cut;
    }
}

TEST_F(QoxSimulatorTest, EventsComeOnTheirOwnThreadAndMaySendCommands) {
    Client client;
    ASSERT_EQ(1, client.Open("Quorvex40Player", "1.000", "Quorvex40Player"));
    ASSERT_EQ("T", client.Execute("1", "3", "F", "", ""));
    std::mutex mutex;
    std::string fromHandler;
    client.setHook([&] {
        const std::string reply = client.Execute("2", "", "", "", "");
        std::lock_guard<std::mutex> lock(mutex);
        fromHandler = reply;
    });
    ASSERT_EQ("T", simulator.control({"raise", "3", "300034", "1500"}));
    ASSERT_TRUE(eventually([&] { return client.saw("300034 1500"); }));
    EXPECT_NE(std::this_thread::get_id(), client.threads().at(0));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return fromHandler == "T";
    }));
    client.setHook(nullptr);
    // Nothing arrives once closed.
    client.Close();
    EXPECT_EQ("F", simulator.control({"raise", "3", "300034", "2000"}));
    EXPECT_EQ(1u, client.events().size());
}

// Once Close returns the host holds the client closed too, even when it was
// still at work on the client's last command: events are no longer sent to
// it and its caller slot is free.
TEST_F(QoxSimulatorTest, CloseReturnsOnceTheHostHasLetTheClientGo) {
    Client client;
    ASSERT_EQ(1, client.Open("Quorvex40Player", "1.000", "Quorvex40Player"));
    ASSERT_EQ("T", client.Execute("1", "3", "F", "", ""));
    ASSERT_TRUE(simulator.set("delay_ms", "500"));
    std::thread caller([&] { client.Execute("17", "", "", "", ""); });
    // The host has the command and sleeps before its reply.
    const bool busy = eventually([&] {
        return simulator.control({"last", "3"}) == wire::encodeFields({"17", "", "", "", ""});
    });
    client.Close();
    const std::string raised = simulator.control({"raise", "3", "300034", "2000"});
    caller.join();
    simulator.set("delay_ms", "");
    ASSERT_TRUE(busy);
    EXPECT_EQ("F", raised);
    EXPECT_TRUE(client.events().empty());
}

// A host that takes no connection (its backlog full, as a host too busy
// to accept) is an error within the call time-out, not a caller held for
// ever.
TEST(QoxLinkTest, AHostThatTakesNoConnectionIsAnErrorWithinTheCallTimeOut) {
    quorvex::test::TempDir folder;
    const std::string path = folder.path() + "/host.sock";
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int host = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, ::bind(host, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(host, 0));
    std::vector<int> waiting;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        waiting.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }
    QoxLink::setCallTimeout(std::chrono::milliseconds(300));
    struct RestoreTimeout {
        ~RestoreTimeout() { QoxLink::setCallTimeout(std::chrono::milliseconds(3000)); }
    } restore;
    const auto start = std::chrono::steady_clock::now();
    auto link = std::async(std::launch::async, [&] {
        return QoxLink::connect(path, [](int, const std::string&, const std::string&) {});
    });
    const bool ended = link.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A connect that still waits ends when the host goes.
    if (!ended) ::shutdown(host, SHUT_RDWR);
    EXPECT_TRUE(ended) << "the connect waited for the host";
    EXPECT_EQ(nullptr, link.get());
    if (ended) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    }
    for (int fd : waiting) ::close(fd);
    ::close(host);
}

// A host that dies, or stops answering (stopped), breaks the link: the
// command fails (the stopped host's after the call time-out), the handle
// says it is lost, and every further command fails at once; a link made
// after the host answers again works.
TEST_F(QoxSimulatorTest, ADeadOrStoppedHostBreaksTheLink) {
    QoxLink::setCallTimeout(std::chrono::milliseconds(400));
    struct RestoreTimeout {
        ~RestoreTimeout() { QoxLink::setCallTimeout(std::chrono::milliseconds(3000)); }
    } restore;
    for (int signal : {SIGSTOP, SIGKILL}) {
        SCOPED_TRACE(signal == SIGSTOP ? "stopped" : "killed");
        if (signal == SIGKILL) {
            simulator.stop();
            ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
            CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
        }
        Client client;
        ASSERT_EQ(1, client.Open("Quorvex40Player", "1.000", "Quorvex40Player"));
        ASSERT_EQ("T", client.Execute("1", "3", "F", "", ""));
        EXPECT_FALSE(client.IsLost());
        ASSERT_EQ(0, ::kill(simulator.pid(), signal));
        if (signal == SIGSTOP) {
            ASSERT_TRUE(quorvex::test::waitUntilStopped(simulator.pid()));
        }
        auto start = std::chrono::steady_clock::now();
        std::string answer = "unset";
        EXPECT_EQ(-1, client.Execute("2", {}, &answer));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ("", answer);
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        if (signal == SIGSTOP) {
            EXPECT_GE(took, std::chrono::milliseconds(400));
        }
        EXPECT_TRUE(client.IsLost());
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, client.Execute("2", {}, &answer));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
        if (signal == SIGSTOP) {
            ASSERT_EQ(0, ::kill(simulator.pid(), SIGCONT));
            // The late answer does not revive the link; a new one works.
            EXPECT_EQ(-1, client.Execute("2", {}, &answer));
            Client again;
            ASSERT_EQ(1, again.Open("Quorvex40Player", "1.000", "Quorvex40Player"));
            EXPECT_EQ("T", again.Execute("1", "3", "F", "", ""));
            EXPECT_FALSE(again.IsLost());
        }
        client.Close();
        EXPECT_FALSE(client.IsLost());
    }
}

TEST_F(QoxSimulatorTest, PlugInsTheHostDoesNotServeStayInProcess) {
    Client unknown;
    EXPECT_EQ(-1, unknown.Open("NoSuchPlugin", "1.000", "NoSuchPlugin"));
    Client oldPlayer;
    EXPECT_EQ(-1, oldPlayer.Open("Quorvex40Player", "0.900", "Quorvex40Player"));
    Client screen;
    ASSERT_EQ(1, screen.Open("Screen", "1.000", "Screen"));
    EXPECT_EQ("0", screen.Execute("Flag3DTVConnect", "", "", "", ""));
    simulator.set("screen.Flag3DTVConnect", "1");
    EXPECT_EQ("1", screen.Execute("Flag3DTVConnect", "", "", "", ""));
}

TEST_F(QoxSimulatorTest, QueuesFillToTheirDepthAndDrainAgainstTheClock) {
    simulator.set("depth", "6");
    simulator.set("position_ms", "100");
    openPlayback();
    EXPECT_EQ("0", videoPlayer.Execute("17", "", "", "", ""));
    ASSERT_EQ("T", videoPlayer.video(SPS + PPS + IDR, 0));
    for (int i = 1; i < 6; ++i) ASSERT_EQ("T", videoPlayer.video(PICTURE, i * 40));
    EXPECT_EQ("F", videoPlayer.video(PICTURE, 240)) << "a full queue takes nothing";
    EXPECT_EQ("6", videoPlayer.Execute("17", "", "", "", ""));
    for (int i = 0; i < 4; ++i) ASSERT_EQ("T", audioPlayer.audio(adts(20), i * 21));
    EXPECT_EQ("4", audioPlayer.Execute("17", "", "", "", ""));
    ASSERT_EQ("T", videoPlayer.Execute("16", "T", "", "0", "0", "F", "", "", "", "", ""));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ("T", group.Execute("4", "", "", "", ""));
    ASSERT_TRUE(eventually([&] { return videoPlayer.saw("300033 11"); }));
    // Six pictures 40 ms apart take about 200 ms of clock.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(eventually([&] { return audioPlayer.saw("300033 11"); }));
    EXPECT_TRUE(videoPlayer.sawPrefix("300034 "));
    EXPECT_EQ("0", videoPlayer.Execute("17", "", "", "", ""));
    int64_t position = std::atoll(videoPlayer.Execute("18", "", "", "", "").c_str());
    EXPECT_GE(position, 160);
    EXPECT_EQ("", report());

    // Pause freezes the clock.
    ASSERT_EQ("T", group.Execute("5", "", "", "", ""));
    position = std::atoll(videoPlayer.Execute("18", "", "", "", "").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(std::to_string(position), videoPlayer.Execute("18", "", "", "", ""));
    // Stopped, the player is not ready.
    ASSERT_EQ("T", group.Execute("8", "", "", "", ""));
    EXPECT_EQ("F", videoPlayer.Execute("17", "", "", "", ""));
    EXPECT_EQ("F", videoPlayer.Execute("18", "", "", "", ""));
}

TEST_F(QoxSimulatorTest, AQueueThatRunsDryWhilePlayingUnderflows) {
    simulator.set("underflow_ms", "50");
    openPlayback();
    ASSERT_EQ("T", videoPlayer.video(SPS + PPS + IDR, 0));
    ASSERT_EQ("T", videoPlayer.video(PICTURE, 40));
    ASSERT_EQ("T", group.Execute("4", "", "", "", ""));
    EXPECT_TRUE(eventually([&] { return videoPlayer.saw("300035 101"); }));
    EXPECT_FALSE(videoPlayer.saw("300033 11"));
}

TEST_F(QoxSimulatorTest, FaultKnobs) {
    openPlayback();
    // A stuck queue is never consumed.
    simulator.set("stuck", "1");
    ASSERT_EQ("T", videoPlayer.video(SPS + PPS + IDR, 0));
    ASSERT_EQ("T", group.Execute("4", "", "", "", ""));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ("1", videoPlayer.Execute("17", "", "", "", ""));
    // Fixed replies, the empty one too.
    simulator.set("reply.17", "12x");
    EXPECT_EQ("12x", videoPlayer.Execute("17", "", "", "", ""));
    simulator.set("reply.17", "EMPTY");
    EXPECT_EQ("", videoPlayer.Execute("17", "", "", "", ""));
    simulator.set("reply.17", "");
    // Slow replies.
    simulator.set("delay_ms", "200");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("1", videoPlayer.Execute("17", "", "", "", ""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    simulator.set("delay_ms", "");
    // Error events on demand.
    ASSERT_EQ("T", simulator.control({"raise", "4", "300036", "10"}));
    EXPECT_TRUE(eventually([&] { return audioPlayer.saw("300036 10"); }));
}

TEST_F(QoxSimulatorTest, TheOracleCatchesBrokenStreams) {
    struct Case {
        const char* name;
        std::function<void(Client& video, Client& audio)> send;
        const char* failure;  // part of the report
    };
    const Case cases[] = {
        {"no start code",
         [](Client& v, Client&) {
             v.video(raw({0, 0, 2, 0x65, 1}), 0);
         },
         "start code"},
        {"no parameter sets first", [](Client& v, Client&) { v.video(PICTURE, 0); }, "SPS/PPS"},
        {"IDR without parameter sets",
         [](Client& v, Client&) {
             v.video(SPS + PPS + IDR, 0);
             v.video(IDR, 40);
         },
         "SPS/PPS"},
        {"no picture", [](Client& v, Client&) { v.video(SPS + PPS, 0); }, "without a picture"},
        {"codec string",
         [](Client& v, Client&) {
             v.video(raw({0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x1e}) + PPS + IDR, 0);
         },
         "does not match the SPS"},
        {"same video time twice",
         [](Client& v, Client&) {
             v.video(SPS + PPS + IDR, 0);
             v.video(PICTURE, 0);
         },
         "twice"},
        {"subsample map",
         [](Client& v, Client&) {
             v.video(SPS + PPS + IDR, 0, "T", words({4, 4}));
         },
         "add up"},
        {"inline size",
         [](Client& v, Client&) {
             v.Execute("14", "F", SPS + PPS + IDR, "3", "", "0", "0", "F", "", "", "");
         },
         "announced size"},
        {"ADTS length", [](Client&, Client& a) { a.audio(adts(30, 1), 0); }, "ADTS frame length"},
        {"ADTS header", [](Client&, Client& a) { a.audio(std::string(30, '\x11'), 0); }, "ADTS header"},
        {"audio time back",
         [](Client&, Client& a) {
             a.audio(adts(10), 100);
             a.audio(adts(10), 50);
         },
         "after 100"},
    };
    openPlayback();
    for (const Case& c : cases) {
        // A flush starts a new run: every case begins a fresh stream.
        ASSERT_EQ("T", group.Execute("6", "", "", "", ""));
        const size_t before = report().size();
        c.send(videoPlayer, audioPlayer);
        const std::string added = report().substr(before);
        EXPECT_NE(std::string::npos, added.find(c.failure)) << c.name << ": " << added;
    }
    // The dump holds the streams and a PTS log with the failures.
    EXPECT_NE(std::string::npos, folder.read("dump/pts.log").find("FAIL "));
    EXPECT_FALSE(folder.read("dump/video0.h264").empty());
    EXPECT_FALSE(folder.read("dump/audio.aac").empty());
}

TEST_F(QoxSimulatorTest, TheTimePlugInAnswersTheClockMovedByItsSkewOrItsFault) {
    Client time;
    ASSERT_EQ(1, time.Open("Time", "0.000", "Time"));
    const auto seconds = [](const std::string& answer) { return std::atoll(answer.c_str() + 1); };
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string answer = time.Execute("GetEpochTime", "", "", "", "");
    ASSERT_EQ('I', answer[0]) << answer;
    EXPECT_NEAR(now, seconds(answer), 2);
    ASSERT_TRUE(simulator.set("time.skew", "-86400"));
    EXPECT_NEAR(now - 86400, seconds(time.Execute("GetEpochTime", "", "", "", "")), 2);
    EXPECT_NEAR(now - 86400, std::atoll(time.Execute("GetCurrentTime", "", "", "", "").c_str()), 2);
    ASSERT_TRUE(simulator.set("time.fault", "X123"));
    EXPECT_EQ("X123", time.Execute("GetEpochTime", "", "", "", ""));

    // A silent plug-in breaks the link after the call time-out.
    QoxLink::setCallTimeout(std::chrono::milliseconds(300));
    struct RestoreTimeout {
        ~RestoreTimeout() { QoxLink::setCallTimeout(std::chrono::milliseconds(3000)); }
    } restore;
    Client silent;
    ASSERT_EQ(1, silent.Open("Time", "0.000", "Time"));
    ASSERT_TRUE(simulator.set("time.fault", "silence"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", silent.Execute("GetEpochTime", "", "", "", ""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(silent.IsLost());
    // The host itself still answers.
    EXPECT_TRUE(simulator.set("time.fault", ""));
    Client again;
    ASSERT_EQ(1, again.Open("Time", "0.000", "Time"));
    EXPECT_EQ('I', again.Execute("GetEpochTime", "", "", "", "")[0]);
}

}  // namespace
}  // namespace qox
