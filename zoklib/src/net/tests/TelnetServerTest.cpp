#include "TelnetServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleSink.h"
#include "HexText.h"
#include "HostileClients.h"
#include "HttpTestSupport.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "NoDescriptorsLeft.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "StringTokenizer.h"
#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using base::Log;

const int levels[] = {Log::Trace, Log::Debug, Log::Info, Log::Warn, Log::Error, Log::Fatal};

int levelNamed(const std::string& name) {
    for (int level : levels)
        if (name == Log::logLevelName(level)) return level;
    return 0;
}

// The console commands the python client drives, and a raw-input handler
// that keeps what it is given:
//   /emit AREA LEVEL TEXT, /emit-record AREA LEVEL TYPE K=V..., /echo TEXT,
//   /echoln TEXT, /keys.
class TestCommands : public Log::ConsoleSink::CommandHandler {
public:
    bool handleCommand(const std::string& line, std::string& reply) override {
        std::vector<std::string> words;
        base::StringTokenizer::tokenize(line, words, " ");
        if (words.empty()) return false;
        if ((words[0] == "/emit" || words[0] == "/emit-record") && words.size() >= 3) {
            TraceArea* area = TraceArea::find(words[1]);
            if (!area) return false;
            const bool record = words[0] == "/emit-record";
            Log::Message message(*area, levelNamed(words[2]), record && words.size() > 3 ? words[3] : "");
            for (size_t i = record ? 4 : 3; i < words.size(); ++i) {
                if (record) {
                    const size_t equals = words[i].find('=');
                    message.setTag(words[i].substr(0, equals), words[i].substr(equals + 1));
                } else {
                    message.text += (i > 3 ? " " : "") + words[i];
                }
            }
            for (char& c : message.text)
                if (c == '|') c = '\n';
            message.send();
            return true;
        }
        if (words[0] == "/echo" || words[0] == "/echoln") {
            reply += line.substr(words[0].size() + 1);
            if (words[0] == "/echoln") reply += '\n';
            return true;
        }
        if (words[0] == "/keys") {
            std::lock_guard<std::mutex> lock(m_mutex);
            reply += quorvex::test::hex(m_raw);
            m_raw.clear();
            return true;
        }
        return false;
    }
    bool handleRawInput(const std::string& input) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raw += input;
        return true;
    }

private:
    std::mutex m_mutex;
    std::string m_raw;
};

// A blocking client socket with bounded reads.
class Client {
public:
    explicit Client(uint16_t port, const char* address = "127.0.0.1", int receiveBuffer = 0) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address, &to.sin_addr);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            m_error = errno;
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() {
        if (m_fd >= 0) close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return m_fd >= 0; }
    int error() const { return m_error; }
    bool send(const std::string& text) {
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until what arrived contains the text; returns and forgets
    // everything up to its end. Empty after the time-out or at the end.
    std::string readUntil(const std::string& text, int timeoutMs = quorvex::test::kHangMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t found;
        while ((found = m_received.find(text)) == std::string::npos)
            if (!readSome(deadline)) return std::string();
        std::string head = m_received.substr(0, found + text.size());
        m_received.erase(0, found + text.size());
        return head;
    }
    // Reads and drops everything until the server closes; false after the time-out.
    bool readToEnd(int timeoutMs = quorvex::test::kHangMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(deadline)) m_received.clear();
        return m_closed;
    }
    // The three answers to a ClientHello.
    bool hello(const std::string& rest) {
        return send("ClientHello " + rest + "\n") && !readUntil("TraceAreas: ").empty() &&
               !readUntil("\n").empty();
    }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_fd < 0) return false;
        pollfd in = {m_fd, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[65536];
        const ssize_t count = recv(m_fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            m_closed = true;
            return false;
        }
        m_received.append(buffer, static_cast<size_t>(count));
        return true;
    }

    int m_fd = -1;
    int m_error = 0;
    bool m_closed = false;
    std::string m_received;
};

// The wall clock of the records is the server-corrected one: set it to now.
void setWallClock() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    base::Time::setCurrentTime(base::Time(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count())));
}

class TelnetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setWallClock();
        Log::ConsoleSink::addCommandHandler(m_commands);
        server.reset(new TelnetServer(0));
        server->Start();
        port = server->waitListening(base::Time(20000));
        ASSERT_NE(0, port);
    }
    void TearDown() override {
        server.reset();
        Log::ConsoleSink::removeCommandHandler(m_commands);
        base::Time::resetServerTimeOffset();
    }

    std::unique_ptr<TelnetServer> server;
    uint16_t port = 0;

private:
    std::shared_ptr<TestCommands> m_commands = std::make_shared<TestCommands>();
};

TEST_F(TelnetServerTest, PythonClientDrivesTheConsoleProtocol) {
    TRACE_CRYPTO.enabled = true;
    const quorvex::test::CommandResult result = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/telnet_client.py"), std::to_string(port)});
    TRACE_CRYPTO.enabled = false;
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ(0u, result.output.rfind("ok ", 0)) << result.output;
}

TEST_F(TelnetServerTest, ListensOnLoopbackOnlyByDefault) {
    Client local(port);
    EXPECT_TRUE(local.connected()) << strerror(local.error());
    // Another address of this machine: nobody listens there.
    Client other(port, "127.0.0.2");
    EXPECT_FALSE(other.connected());
    EXPECT_EQ(ECONNREFUSED, other.error());
}

TEST(TelnetServerAddressTest, ListensOnTheAddressItIsGiven) {
    TelnetServer server(0, ZokIpAddr("127.0.0.2"));
    server.Start();
    const uint16_t port = server.waitListening(base::Time(20000));
    ASSERT_NE(0, port);
    EXPECT_TRUE(Client(port, "127.0.0.2").connected());
    EXPECT_FALSE(Client(port, "127.0.0.1").connected());
}

TEST_F(TelnetServerTest, StopEndsEveryClient) {
    Client first(port);
    Client second(port);
    ASSERT_TRUE(first.hello("warn "));
    ASSERT_TRUE(second.hello("warn "));
    EXPECT_EQ(2u, server->connectionCount());
    server->stop();
    server->stop();
    EXPECT_TRUE(first.readToEnd());
    EXPECT_TRUE(second.readToEnd());
    server.reset();
}

TEST_F(TelnetServerTest, AClientThatClosesAtOnceIsReaped) {
    { Client gone(port); }
    Client staying(port);
    ASSERT_TRUE(staying.hello("warn "));
    // Each round trip is a pass of the server's loop.
    for (int i = 0; i < 200 && server->connectionCount() != 1; ++i)
        ASSERT_FALSE(!staying.send("/level\n") || staying.readUntil("LogLevel: warn\n").empty());
    EXPECT_EQ(1u, server->connectionCount());
}

// A client that stops reading must not hold up logging: it is dropped once
// its output backs up, while a client that reads gets every line.
TEST_F(TelnetServerTest, ClientThatStopsReadingIsDroppedWithoutBlockingLogging) {
    quorvex::test::ScopedRecordingSink recorder;
    Client stalled(port, "127.0.0.1", 4096);
    Client reading(port);
    ASSERT_TRUE(stalled.hello("error "));
    ASSERT_TRUE(reading.hello("error "));
    std::string readerSaw;
    std::thread reader([&] { readerSaw = reading.readUntil("all written\n", 120000); });

    // Logs until the stalled client is dropped: beyond its buffer here, and
    // what the kernel holds for it (up to some megabytes).
    const std::string text(4000, 'x');
    auto dropped = [&] {
        return recorder->joined(TRACE_TELNET).find("Dropping telnet client: more than") != std::string::npos;
    };
    auto writer = std::async(std::launch::async, [&] {
        int i = 0;
        while (i < 20000 && !dropped())
            for (int end = i + 64; i < end; ++i) Log::error(TRACE_HTTP, "%d %s", i, text.c_str());
        Log::error(TRACE_HTTP, "all written");
        return i;
    });
    ASSERT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(120)));
    const int lines = writer.get();
    reader.join();
    EXPECT_TRUE(dropped());
    EXPECT_NE(std::string::npos, readerSaw.find(std::to_string(lines - 1) + " xxx"));
    // The server closes the stalled client's socket once it has dropped it.
    EXPECT_TRUE(stalled.readToEnd());
}

// The descriptors this process has open.
int openDescriptors() {
    int count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++count;
        closedir(folder);
    }
    return count;
}

// Clients that connect at once are all taken from the listening socket at
// once: the first few are served, every other one is told and closed as
// soon as it is accepted (none waits for the kernel to resend its request,
// a second at the earliest), the log counts them in a line or two, and a
// client is served again once the crowd has gone.
TEST_F(TelnetServerTest, ABurstOfClientsIsServedUpToTheCapAndTheRestRefusedAtOnce) {
    quorvex::test::ScopedRecordingSink recorder;
    const int clients = 128;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<int> sockets;
    for (int i = 0; i < clients; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to)) << strerror(errno);
        sockets.push_back(fd);
    }
    // Each socket is either refused (the text, then the end) or served (it
    // answers a hello), within a deadline that no kernel resend would meet.
    int served = 0;
    int refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const int fd : sockets) {
        const std::string hello = "ClientHello warn \n";
        std::string received;
        bool closed = false;
        if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
            closed = true;
        while (!closed && received.find("ServerHello\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd in = {fd, POLLIN, 0};
            char buffer[256];
            if (poll(&in, 1, 100) <= 0) continue;
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count <= 0) closed = true;
            if (count > 0) received.append(buffer, static_cast<size_t>(count));
        }
        if (closed && received == TelnetServer::REFUSAL_TEXT) ++refused;
        if (!closed && received.find("ServerHello\n") != std::string::npos) ++served;
    }
    EXPECT_EQ(static_cast<int>(TelnetServer::MAX_CONNECTIONS), served);
    EXPECT_EQ(clients - served, refused);
    for (const int fd : sockets) close(fd);

    Client later(port);
    ASSERT_TRUE(later.hello("warn "));
    const std::vector<std::string> lines = recorder->texts(TRACE_TELNET);
    EXPECT_GE(2u, lines.size()) << recorder->joined(TRACE_TELNET);
    EXPECT_EQ(0u, lines.at(0).rfind("Refused a telnet client: 4 clients are connected", 0));
}

// Five hundred silent clients of another local user leave the process its
// descriptors: the console holds a descriptor for each client it serves
// (a few) and none for those it refused.
TEST_F(TelnetServerTest, ACrowdOfAnotherUserLeavesTheProcessItsDescriptors) {
    if (geteuid() != 0) GTEST_SKIP() << "running the crowd as another user (nobody) needs root";
    const int before = openDescriptors();
    quorvex::test::PeerProcess crowd;
    ASSERT_TRUE(crowd.launchPythonAsNobody(quorvex::test::sourcePath("tests/peers/telnet_client.py"),
                                           {"crowd", std::to_string(port), "500"}));
    ASSERT_EQ("held 500", crowd.readLine(60000));
    std::string closed;
    const std::string all = "closed " + std::to_string(500 - TelnetServer::MAX_CONNECTIONS);
    // Each look is a round trip to the crowd's process: one every 50 ms.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
    while ((closed = crowd.command("count")) != all && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(all, closed);
    EXPECT_EQ(TelnetServer::MAX_CONNECTIONS, server->connectionCount());
    EXPECT_LE(openDescriptors(), before + static_cast<int>(TelnetServer::MAX_CONNECTIONS) + 2);
    EXPECT_EQ(0, crowd.finish(20000));
}

// Several threads log while clients come and go (run under TSan too).
TEST_F(TelnetServerTest, LoggingFromSeveralThreadsWhileClientsComeAndGo) {
    std::atomic<bool> done{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t)
        loggers.emplace_back([&, t] {
            for (int i = 0; !done; ++i) Log::info(TRACE_HTTP, "logger %d line %d", t, i);
        });
    for (int round = 0; round < 8; ++round) {
        Client client(port);
        ASSERT_TRUE(client.hello("info "));
        EXPECT_FALSE(client.readUntil(" line ").empty());
        // Half the clients leave with a command of theirs still running.
        if (round % 2) client.send("/level debug\n/trace HTTP\n");
    }
    done = true;
    for (std::thread& logger : loggers) logger.join();
}

// Four clients of another local user that connect and say nothing, or say
// their hello and nothing after it, hold every place only until a client
// of the developer's user comes: it takes the place of the one silent
// longest at once, and the other three stay.
TEST_F(TelnetServerTest, SilentClientsOfAnotherUserMakeRoomForANewcomer) {
    if (geteuid() != 0) GTEST_SKIP() << "running clients as another user (nobody) needs root";
    for (const char* mode : {"silent", "hello"}) {
        SCOPED_TRACE(mode);
        server.reset(new TelnetServer(0));
        server->Start();
        port = server->waitListening(base::Time(20000));
        ASSERT_NE(0, port);
        quorvex::test::PeerProcess silent;
        const int count = static_cast<int>(TelnetServer::MAX_CONNECTIONS);
        ASSERT_TRUE(
            silent.launchPythonAsNobody(quorvex::test::sourcePath("tests/peers/telnet_client.py"),
                                        {"crowd", std::to_string(port), std::to_string(count), mode}));
        ASSERT_EQ("held " + std::to_string(count), silent.readLine(60000));
        Client developer(port);
        ASSERT_TRUE(developer.connected());
        ASSERT_TRUE(developer.send("ClientHello warn \n"));
        EXPECT_FALSE(developer.readUntil("ServerHello\n", 20000).empty()) << "refused";
        EXPECT_EQ("closed 1", silent.command("count"));
        EXPECT_EQ(TelnetServer::MAX_CONNECTIONS, server->connectionCount());
        EXPECT_EQ(0, silent.finish(20000));
    }
}

// Clients of the newcomer's own user give up no place while they are
// active: with every place taken by silent clients of that user, the
// newcomer is refused until one has been silent for its while, and then
// takes that one's place.
TEST(TelnetServerShareTest, ANewcomerOfTheSameUserWaitsForAClientSilentForAWhile) {
    TelnetServer::Limits limits{TelnetServer::HELLO_TIMEOUT_MS, 1500};
    TelnetServer server(0, ZokIpAddr("127.0.0.1"), limits);
    server.Start();
    const uint16_t port = server.waitListening(base::Time(20000));
    ASSERT_NE(0, port);
    std::vector<std::unique_ptr<Client>> crowd;
    for (size_t i = 0; i < TelnetServer::MAX_CONNECTIONS; ++i)
        crowd.push_back(std::make_unique<Client>(port));
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(quorvex::test::waitFor([&] { return server.connectionCount() == crowd.size(); }));
    std::string early;
    {
        Client first(port);
        ASSERT_TRUE(first.send("ClientHello warn \n"));
        early = first.readUntil("\n", 20000);
    }
    if (quorvex::test::msSince(begun) < 1000) {
        EXPECT_EQ(TelnetServer::REFUSAL_TEXT, early);
    }
    std::unique_ptr<Client> newcomer;
    while (!newcomer && quorvex::test::msSince(begun) < 20000) {
        auto client = std::make_unique<Client>(port);
        ASSERT_TRUE(client->send("ClientHello warn \n"));
        if (client->readUntil("\n", 20000) == "ServerHello\n")
            newcomer = std::move(client);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(newcomer);
    EXPECT_GE(quorvex::test::msSince(begun), 1500);
    EXPECT_EQ(TelnetServer::MAX_CONNECTIONS, server.connectionCount());
}

// Fifty loopback addresses other users' clients come from.
std::vector<std::string> otherUsersSources() {
    std::vector<std::string> sources;
    for (int i = 2; i < 52; ++i) sources.push_back("127.0.3." + std::to_string(i));
    return sources;
}

// What the kit's clients say to the console and what each answer ends with.
quorvex::test::PortExchanges consoleExchanges() {
    quorvex::test::PortExchanges exchanges;
    exchanges.request = "ClientHello warn \n";
    exchanges.expect = "LogLevel: warn\n";
    // Every area's name and state, then a line of its own to tell the end.
    exchanges.largest = "ClientHello warn \n/trace\n/echoln largest-done\n";
    exchanges.largestExpect = "largest-done\n";
    exchanges.message = "ClientHello warn \n/echoln message-done\n";
    exchanges.messageExpect = "message-done\n";
    exchanges.session = exchanges.request;
    exchanges.sessionExpect = "TraceAreas: ";
    exchanges.keepalive = "/level\n";
    exchanges.keepaliveMs = 3000;
    exchanges.head = "/echoln " + std::string(8000, 's');
    exchanges.refusal = TelnetServer::REFUSAL_TEXT;
    return exchanges;
}

// Every attacker shape of another local user (nobody, from fifty loopback
// addresses), one after the other, beside the developer's client, which
// connects, says its hello and reads the answer: each of its hellos is
// answered, and the process's descriptors and memory come back once the
// shape lets go.
TEST_F(TelnetServerTest, EveryAttackerShapeOfAnotherUserLeavesTheDeveloperServed) {
    if (geteuid() != 0) GTEST_SKIP() << "running clients as another user (nobody) needs root";
    const std::vector<std::string> sources = otherUsersSources();
    quorvex::test::PortExchanges exchanges = consoleExchanges();
    quorvex::test::HostileClients kit(65534, sources, "127.0.0.1", port, exchanges);
    ASSERT_TRUE(kit.ready());
    const bool full = quorvex::test::HostileClients::fullScale();
    for (const quorvex::test::AttackLoad& load : kit.loads(full)) {
        const quorvex::test::AttackRow row = kit.run(load, full ? 100 : 20, full ? 200 : 150);
        const char* shape = quorvex::test::attackShapeName(load.shape);
        EXPECT_EQ("", quorvex::test::HostileClients::shortfalls(row, full)) << shape;
    }
    std::printf("%s", kit.table(std::string("The console ") + (full ? "at full scale" : "at CI scale") +
                                ", the developer's hello beside each shape of another user:")
                          .c_str());
}

// The shapes together from two other local users at once (from one source:
// a slow reader, a client that ended its side and an active session; every
// shape from every source; a try from the next source every 25 ms) beside
// the developer doing real work: its hello, then a command and its answer.
TEST_F(TelnetServerTest, TheShapesOfTwoOtherUsersTogetherLeaveTheDeveloperServed) {
    if (geteuid() != 0) GTEST_SKIP() << "running clients as other users needs root";
    const std::vector<std::string> sources = otherUsersSources();
    quorvex::test::PortExchanges exchanges = consoleExchanges();
    exchanges.work = {
        {"ClientHello warn \n", "LogLevel: warn\n", "/level\n/echoln work-done\n", "work-done\n"}};
    quorvex::test::HostileClients kit(std::vector<uid_t>{65534, 65533}, sources, "127.0.0.1", port,
                                      exchanges);
    ASSERT_TRUE(kit.ready());
    const bool full = quorvex::test::HostileClients::fullScale();
    for (const quorvex::test::AttackLoad& load : kit.mixedLoads(full)) {
        const quorvex::test::AttackRow row = kit.run(load, full ? 60 : 21, full ? 200 : 150);
        EXPECT_EQ("", quorvex::test::HostileClients::shortfalls(row, full))
            << quorvex::test::attackLoadName(load);
    }
    std::printf("%s",
                kit.table("The console, two other users' shapes together, the developer's hello and command "
                          "beside them:")
                    .c_str());
}

// Clients of another local user that say their hello and then nothing are
// closed at their idle time-out; a client that keeps sending stays.
TEST_F(TelnetServerTest, ClientsSilentAfterTheirHelloAreClosedAtTheirIdleTimeOut) {
    if (geteuid() != 0) GTEST_SKIP() << "running clients as another user (nobody) needs root";
    TelnetServer::Limits limits{TelnetServer::HELLO_TIMEOUT_MS, TelnetServer::EVICTABLE_AFTER_MS};
    limits.idleTimeoutMs = 1500;
    server.reset(new TelnetServer(0, ZokIpAddr("127.0.0.1"), limits));
    server->Start();
    port = server->waitListening(base::Time(20000));
    ASSERT_NE(0, port);
    Client developer(port);
    ASSERT_TRUE(developer.hello("warn "));
    quorvex::test::PeerProcess silent;
    const std::string count = std::to_string(TelnetServer::MAX_CONNECTIONS - 1);
    ASSERT_TRUE(silent.launchPythonAsNobody(quorvex::test::sourcePath("tests/peers/telnet_client.py"),
                                            {"crowd", std::to_string(port), count, "hello"}));
    ASSERT_EQ("held " + count, silent.readLine(60000));
    // The developer types a command now and then, the crowd nothing.
    std::string closed;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
    while (closed != "closed " + count && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(developer.send("/level\n"));
        ASSERT_FALSE(developer.readUntil("LogLevel: warn\n").empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        closed = silent.command("count");
    }
    EXPECT_EQ("closed " + count, closed);
    EXPECT_EQ(1u, server->connectionCount());
    EXPECT_EQ(0, silent.finish(20000));
}

// With no descriptor left, a client is taken on the spare descriptor and
// closed at once; the listening socket stays, and once descriptors are back
// the console serves on the same port.
TEST_F(TelnetServerTest, RunningOutOfDescriptorsRefusesClientsAndKeepsListening) {
    quorvex::test::ScopedRecordingSink recorder;
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The sanitizers' check of the log's sinks, done once here.
    Log::error(TRACE_TELNET, "Filling the descriptor table");
    quorvex::test::NoDescriptorsLeft full;
    ASSERT_TRUE(full.ok());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ended = 0;
    for (const int client : clients) {
        const timeval limit{20, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
        char buffer[256];
        ssize_t got;
        while ((got = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
        }
        ended += got == 0;
    }
    full.release();
    for (const int client : clients) ::close(client);
    EXPECT_EQ(static_cast<int>(clients.size()), ended) << "closed at once, not reset nor left waiting";
    EXPECT_NE(std::string::npos, recorder->joined(TRACE_TELNET).find("Refused a telnet client"))
        << recorder->joined(TRACE_TELNET);
    EXPECT_EQ(port, server->waitListening(base::Time(0)));
    Client later(port);
    EXPECT_TRUE(later.hello("warn "));
}

// A client that makes no request within its hello time-out is closed,
// whether it says nothing or sends a line it never ends; a client that
// made a request, its hello or a command, stays.
TEST(TelnetServerSilenceTest, ClientsThatMakeNoRequestAreClosedAtTheirHelloTimeOut) {
    quorvex::test::ScopedRecordingSink recorder;
    TelnetServer server(0, ZokIpAddr("127.0.0.1"), TelnetServer::Limits{2000, 1000});
    server.Start();
    const uint16_t port = server.waitListening(base::Time(20000));
    ASSERT_NE(0, port);
    Client silent(port), trickling(port), greeting(port), commanding(port);
    ASSERT_TRUE(trickling.send("ClientHel"));
    ASSERT_TRUE(greeting.hello("warn "));
    ASSERT_TRUE(commanding.send("/level\n"));
    ASSERT_FALSE(commanding.readUntil("LogLevel: warn\n").empty());
    EXPECT_TRUE(silent.readToEnd());
    EXPECT_TRUE(trickling.readToEnd());
    for (Client* staying : {&greeting, &commanding}) {
        ASSERT_TRUE(staying->send("/level\n"));
        EXPECT_FALSE(staying->readUntil("LogLevel: warn\n").empty());
    }
    EXPECT_EQ(2u, server.connectionCount());
    const std::string logged = recorder->joined(TRACE_TELNET);
    EXPECT_NE(std::string::npos, logged.find("Dropped a silent telnet client: no request within 2000 ms"))
        << logged;
}

// The listen tests free ports and take them again: in a network namespace
// of their own, where no other test's connection takes a freed port as its
// source port (a loaded run had the console fail every retry so).
class TelnetServerListenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(ns.create(&why)) << why;
        inside = std::make_unique<quorvex::test::NetNamespace::Enter>(ns);
        ASSERT_TRUE(inside->ok());
    }

    quorvex::test::NetNamespace ns;
    std::unique_ptr<quorvex::test::NetNamespace::Enter> inside;
};

TEST_F(TelnetServerListenTest, PortInUseIsLoggedOnceAndRetried) {
    uint16_t port = 0;
    int occupant = test::boundLoopbackSocket(true, port);
    ASSERT_GE(occupant, 0);
    quorvex::test::ScopedRecordingSink recorder;
    TelnetServer server(port);
    server.Start();
    // Less than the retry interval: the first attempt failed.
    EXPECT_EQ(0, server.waitListening(base::Time(TelnetServer::LISTEN_RETRY_MS / 2)));
    close(occupant);
    EXPECT_EQ(port, server.waitListening(base::Time(20000)));
    EXPECT_TRUE(Client(port).connected());
    EXPECT_EQ("could not bind to port\n", recorder->joined(TRACE_TELNET));
}

// The descriptor of this process's socket listening on the port, or -1.
int listeningDescriptor(uint16_t port) {
    DIR* const folder = opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = folder ? readdir(folder) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (entry->d_name[0] != '.' && fd != dirfd(folder) &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            found = fd;
    }
    if (folder) closedir(folder);
    return found;
}

// A listening socket that breaks is made anew, and a port taken meanwhile
// is tried again: more such outages over the console's life than
// MAX_LISTEN_FAILURES do not end it, as each one ends with a listen.
TEST_F(TelnetServerListenTest, OutagesOverTheConsolesLifeDoNotEndIt) {
    uint16_t port = 0;
    close(test::boundLoopbackSocket(true, port));
    quorvex::test::ScopedRecordingSink recorder;
    TelnetServer::Limits limits{TelnetServer::HELLO_TIMEOUT_MS, TelnetServer::EVICTABLE_AFTER_MS};
    // Time enough for the port to be taken before the console listens anew.
    limits.listenRetryMs = 1000;
    TelnetServer server(port, ZokIpAddr("127.0.0.1"), limits);
    server.Start();
    const auto bindFailures = [&] {
        int count = 0;
        for (const std::string& text : recorder->texts(TRACE_TELNET))
            count += text == "could not bind to port";
        return count;
    };
    for (int outage = 1; outage <= TelnetServer::MAX_LISTEN_FAILURES; ++outage) {
        SCOPED_TRACE(outage);
        ASSERT_EQ(port, server.waitListening(base::Time(20000)));
        // Broken under the console (its accepts fail), and the port taken.
        const int listener = listeningDescriptor(port);
        ASSERT_GE(listener, 0);
        ASSERT_EQ(0, shutdown(listener, SHUT_RDWR));
        const int occupant = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(occupant, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(occupant, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(occupant, 1));
        const bool failed = quorvex::test::waitFor([&] { return bindFailures() == outage; });
        close(occupant);
        ASSERT_TRUE(failed) << recorder->joined(TRACE_TELNET);
    }
    ASSERT_EQ(port, server.waitListening(base::Time(20000)));
    Client client(port);
    EXPECT_TRUE(client.hello("warn "));
}

TEST_F(TelnetServerListenTest, StopEndsTheWaitBeforeARetry) {
    uint16_t port = 0;
    int occupant = test::boundLoopbackSocket(true, port);
    ASSERT_GE(occupant, 0);
    TelnetServer server(port);
    server.Start();
    EXPECT_EQ(0, server.waitListening(base::Time(100)));
    const base::Stopwatch watch;
    server.stop();
    EXPECT_TRUE(server.Wait(base::Time(20000)).ok());
    EXPECT_LT(watch.elapsed(), TelnetServer::LISTEN_RETRY_MS);
    close(occupant);
}

struct LineCase {
    const char* name;
    const TraceArea* area;
    int level;
    const char* type;
    const char* text;
    std::map<std::string, std::string> tags;
    long long offsetMs;  // of the record from the connection's start
    const char* threadName;
    unsigned long threadId;
    const char* line;
};

TEST(TelnetConnectionFormatTest, RelativeLines) {
    const base::Time start(1000000);
    const LineCase cases[] = {
        {"text",
         &TRACE_HTTP,
         Log::Info,
         "",
         "hello",
         {},
         5,
         "T",
         0x1234,
         "000d 00:00:00.005 [T:0x1234] HTTP(info): hello\n"},
        {"every unit",
         &TRACE_SSL,
         Log::Error,
         "",
         "x",
         {},
         static_cast<long long>(base::Time(1, 2, 3, 4, 5).ms()),
         "",
         0xabc,
         "001d 02:03:04.005 [:0xabc] SSL(error): x\n"},
        {"inner lines indented",
         &TRACE_HTTP,
         Log::Warn,
         "",
         "a\nb\n",
         {},
         0,
         "N",
         0,
         "000d 00:00:00.000 [N:(nil)] HTTP(warn): a\n\tb\n"},
        {"type and attributes",
         &TRACE_DNS_MANAGER,
         Log::Debug,
         "dns",
         "",
         {{"b", "2"}, {"a", "1"}},
         0,
         "N",
         1,
         "000d 00:00:00.000 [N:0x1] DNS_MANAGER(debug): type=dns\n\t    a: 1\n\t    b: 2\n"},
        {"no area, before the start",
         nullptr,
         Log::Fatal,
         "",
         "",
         {},
         -5,
         "N",
         1,
         "000d 00:00:00.000 [N:0x1] (fatal):\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log::Message message = c.area ? Log::Message(*c.area, c.level, c.type) : Log::Message();
        message.level = c.level;
        message.text = c.text;
        message.tags = c.tags;
        message.threadName = c.threadName;
        message.threadId = c.threadId;
        message.monoTime = base::Time(static_cast<uint64_t>(static_cast<long long>(start.ms()) + c.offsetMs));
        EXPECT_EQ(c.line, TelnetConnection::formatLine(message, start, false));
    }
}

TEST(TelnetConnectionFormatTest, AbsoluteLinesShowTheWallClockOfTheRecord) {
    setWallClock();
    Log::Message message(TRACE_HTTP, Log::Warn, "");
    message.text = "now";
    message.threadName = "T";
    message.threadId = 0x10;
    const std::string line = TelnetConnection::formatLine(message, base::Time(0), true);
    const uint64_t now = base::Time::now().ms() / 1000;
    base::Time::resetServerTimeOffset();

    long long seconds = 0;
    int ms = 0;
    char date[20] = {};
    ASSERT_EQ(3, sscanf(line.c_str(), "%19[0-9: -].%3d (%lld)", date, &ms, &seconds)) << line;
    EXPECT_LE(static_cast<uint64_t>(seconds), now);
    EXPECT_GE(static_cast<uint64_t>(seconds) + 2, now);
    const time_t when = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&when, &local);
    char expected[20];
    strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_STREQ(expected, date);
    const std::string tail = line.substr(line.find(") [") + 2);
    EXPECT_EQ("[T:0x10] HTTP(warn): now\n", tail);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
