// The REST port's session table over real socket pairs and the WebSocket
// thread, with a small table and short waits: who may come in, who makes
// room, and what the registry reports.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordingListener.h"
#include "TrelkError.h"
#include "TrelkInternal.h"
#include "TrelkServer.h"
#include "TrelkSessions.h"
#include "WaitFor.h"
#include "WebSocketConnections.h"
#include "WebSocketThread.h"

namespace quorvex {
namespace trelk {
namespace {

// A client's end of a session the table was asked to start.
struct SessionClient {
    int fd = -1;
    std::string status;
    SessionClient(TrelkSessions& sessions, const std::string& address, bool own = false) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fd = fds[1];
        const timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        WebSocket::Request request;
        request.socket = fds[0];
        request.client = address;
        request.host = "tv";
        request.key = "k";
        sessions.start(request, "trelk", 3000, own);
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        status = head.substr(9, 3);
    }
    ~SessionClient() { ::close(fd); }
    SessionClient(const SessionClient&) = delete;
    SessionClient& operator=(const SessionClient&) = delete;

    void ping() {
        const char frame[] = {static_cast<char>(0x89), static_cast<char>(0x80), 0, 0, 0, 0};
        ASSERT_EQ(::send(fd, frame, sizeof frame, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof frame));
    }
    // A short text message, masked with a zero key.
    void text(const std::string& message) {
        const std::string frame =
            std::string{static_cast<char>(0x81), static_cast<char>(0x80 | message.size()), 0, 0, 0, 0} +
            message;
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // What the server wrote so far: "close CODE" for a close frame, "end"
    // when the stream has ended, other frames by opcode.
    std::vector<std::string> seen() {
        for (char buffer[4096];;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) m_ended = true;
            if (n <= 0) break;
            m_wire.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> out;
        for (size_t at = 0; at + 2 <= m_wire.size();) {
            const int opcode = m_wire[at] & 0x0F;
            const size_t length = static_cast<unsigned char>(m_wire[at + 1]) & 0x7F;
            if (at + 2 + length > m_wire.size()) break;
            if (opcode == 8)
                out.push_back("close " + std::to_string((static_cast<unsigned char>(m_wire[at + 2]) << 8) |
                                                        static_cast<unsigned char>(m_wire[at + 3])));
            else
                out.push_back(std::to_string(opcode));
            at += 2 + length;
        }
        if (m_ended) out.push_back("end");
        return out;
    }
    // Waits until the server has closed and ended this client's session.
    bool ended() {
        return test::waitFor([&] { return !seen().empty() && seen().back() == "end"; }, 10000);
    }

private:
    std::string m_wire;
    bool m_ended = false;
};

class TrelkSessionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TrelkInternal::getInstance()->addListener(&listener);
        thread.Start();
        thread.WaitRunning();
    }
    void TearDown() override {
        thread.stop();
        EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
        if (TrelkInternal* core = TrelkInternal::existing()) core->removeListener(&listener);
    }
    static TrelkSessions::Limits small() {
        TrelkSessions::Limits limits;
        limits.maxSessions = 3;
        limits.evictableAfterMs = 200;
        limits.connection.bufferSize = 4096;
        return limits;
    }

    RecordingListener listener;
    WebSocketThread thread{"Trelk"};
    TrelkSessions sessions{thread, small()};
};

// A session's messages are bounded in rate per client address: beyond its
// burst they are dropped, while another client's still come.
TEST(TrelkSessionsRateTest, MessagesOverTheirClientsRateAreDropped) {
    RecordingListener listener;
    TrelkInternal::getInstance()->addListener(&listener);
    WebSocketThread thread{"Trelk"};
    thread.Start();
    thread.WaitRunning();
    MessageRate::Limits rates;
    rates.perSource = 0.001;
    rates.perSourceBurst = 3;
    MessageRate rate(rates);
    {
        TrelkSessions sessions(thread, TrelkSessions::restPortLimits(), &rate);
        SessionClient flooder(sessions, "10.0.0.1"), phone(sessions, "10.0.0.2");
        ASSERT_EQ("101", flooder.status);
        ASSERT_EQ("101", phone.status);
        for (int i = 0; i < 6; ++i) flooder.text("f" + std::to_string(i));
        phone.text("p");
        EXPECT_TRUE(test::waitFor([&] { return rate.refused() == 3; }, 10000));
        EXPECT_NE("", listener.waitFor("message 10.0.0.2 tv trelk\np"));
        std::vector<std::string> delivered;
        for (const std::string& line : listener.take())
            if (line.rfind("message 10.0.0.1", 0) == 0) delivered.push_back(line.substr(line.find('\n') + 1));
        EXPECT_EQ(delivered, (std::vector<std::string>{"f0", "f1", "f2"}));
        thread.stop();
        EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
    }
    TrelkInternal::getInstance()->removeListener(&listener);
}

// A table whose sessions are never quiet long enough to give way, with the
// grace time of the test.
class TrelkSessionsGraceTest : public ::testing::Test {
protected:
    // The thread's end tells the table of every session still open.
    void TearDown() override {
        if (table) {
            thread.stop();
            EXPECT_TRUE(thread.Wait(base::Time(10000)).ok());
        }
        table.reset();
    }
    // As the REST server does: the table takes the thread's closed sessions
    // before the thread starts.
    TrelkSessions& open(uint64_t graceMs, uint64_t memoryMs = TrelkSessions::Limits().pairingMemoryMs,
                        size_t rememberedPairings = TrelkSessions::Limits().rememberedPairings) {
        TrelkSessions::Limits limits;
        limits.maxSessions = 3;
        limits.evictableAfterMs = 600000;
        limits.pairingGraceMs = graceMs;
        limits.pairingMemoryMs = memoryMs;
        limits.rememberedPairings = rememberedPairings;
        limits.connection.bufferSize = 4096;
        table = std::make_unique<TrelkSessions>(thread, limits);
        thread.Start();
        thread.WaitRunning();
        return *table;
    }
    // The core sends the client's session a session message: it is paired.
    static void pair(const std::string& client) {
        ASSERT_EQ(TrelkError_OK,
                  TrelkInternal::getInstance()->queueWebSocketMessage(client, 1, "sealed", true));
    }
    // A paired session of the client that ends (the app went to the
    // background); when it has ended, a moment before the time returned.
    std::chrono::steady_clock::time_point pairAndLeave(const std::string& client) {
        auto phone = std::make_unique<SessionClient>(*table, client);
        EXPECT_EQ("101", phone->status);
        pair(client);
        const size_t others = table->size() - 1;
        phone.reset();
        EXPECT_TRUE(test::waitFor([&] { return table->size() == others; }, 10000));
        return std::chrono::steady_clock::now();
    }
    // Sessions of the clients, each granted.
    std::vector<std::unique_ptr<SessionClient>> fill(const std::vector<std::string>& clients) {
        std::vector<std::unique_ptr<SessionClient>> held;
        for (const std::string& client : clients) {
            held.push_back(std::make_unique<SessionClient>(*table, client));
            EXPECT_EQ("101", held.back()->status) << client;
        }
        return held;
    }
    // Waits on the table's own clock until the time has passed.
    static void passes(std::chrono::steady_clock::time_point time) {
        std::this_thread::sleep_until(time + std::chrono::milliseconds(1));
    }

    WebSocketThread thread{"Trelk"};
    std::unique_ptr<TrelkSessions> table;
};

// A newcomer to a full table is refused while the sessions in it are fresh;
// once they have been quiet a while it takes the place of the idlest
// unpaired one. A session that keeps talking, and a paired one however
// quiet, stay.
TEST_F(TrelkSessionsTest, AFullTableMakesRoomFromItsIdlestUnpairedSession) {
    SessionClient quiet(sessions, "10.0.0.1"), talking(sessions, "10.0.0.2"), paired(sessions, "10.0.0.3");
    ASSERT_EQ("101", quiet.status);
    ASSERT_EQ("101", talking.status);
    ASSERT_EQ("101", paired.status);
    WebSocketConnections::find("10.0.0.3")->markPaired();
    {
        SessionClient early(sessions, "10.0.0.4");
        EXPECT_EQ("503", early.status) << "every session in the table is fresh";
        EXPECT_TRUE(early.ended());
    }
    std::unique_ptr<SessionClient> newcomer;
    ASSERT_TRUE(test::waitFor(
        [&] {
            talking.ping();
            newcomer = std::make_unique<SessionClient>(sessions, "10.0.0.4");
            return newcomer->status == "101";
        },
        10000));
    EXPECT_TRUE(quiet.ended());
    EXPECT_EQ(quiet.seen(), (std::vector<std::string>{"close 1001", "end"}));
    for (const std::string& frame : talking.seen()) EXPECT_EQ("10", frame) << "only its pongs";
    EXPECT_TRUE(paired.seen().empty());
    EXPECT_TRUE(test::waitFor([&] { return sessions.size() == 3; }, 10000));
    const std::vector<std::string> lines = listener.take();
    EXPECT_EQ(lines, (std::vector<std::string>{"connect 10.0.0.1", "connect 10.0.0.2", "connect 10.0.0.3",
                                               "disconnect 10.0.0.1", "connect 10.0.0.4"}));
}

// The machine's own client takes a place in a table full of strangers' fresh
// sessions, and another local user on its loopback address does not
// replace its session.
TEST_F(TrelkSessionsTest, TheMachinesOwnClientsSessionGivesWayToNoOneElse) {
    SessionClient a(sessions, "10.0.0.1"), b(sessions, "10.0.0.2"), c(sessions, "10.0.0.3");
    ASSERT_EQ("101", c.status);
    SessionClient own(sessions, "127.0.0.1", true);
    EXPECT_EQ("101", own.status);
    EXPECT_TRUE(a.ended()) << "the stranger whose grace ends first gives way";
    SessionClient other(sessions, "127.0.0.1");
    EXPECT_EQ("503", other.status);
    EXPECT_TRUE(own.seen().empty());
    SessionClient again(sessions, "127.0.0.1", true);
    EXPECT_EQ("101", again.status) << "the own client replaces its own";
}

// A client replacing its own session always comes in. It holds its open
// session and the closing one it replaced; a third ends the oldest at once.
// A newcomer to a full table ends a closing session before any other.
TEST_F(TrelkSessionsTest, ReplacingSessionsAreTakenAndCountedToTheirClient) {
    SessionClient first(sessions, "10.0.0.1"), other(sessions, "10.0.0.2");
    ASSERT_EQ("101", first.status);
    ASSERT_EQ("101", other.status);
    WebSocketConnections::find("10.0.0.1")->markPaired();
    SessionClient second(sessions, "10.0.0.1");
    ASSERT_EQ("101", second.status);
    EXPECT_FALSE(WebSocketConnections::find("10.0.0.1")->paired())
        << "until the core sends it a session message";
    EXPECT_TRUE(test::waitFor([&] { return first.seen() == std::vector<std::string>{"close 1001"}; }, 10000))
        << "closing, its answer awaited";
    EXPECT_EQ(3u, sessions.size());
    SessionClient third(sessions, "10.0.0.1");
    ASSERT_EQ("101", third.status);
    EXPECT_TRUE(first.ended()) << "its share is two sessions";
    EXPECT_TRUE(
        test::waitFor([&] { return second.seen() == std::vector<std::string>{"close 1001"}; }, 10000));
    SessionClient newcomer(sessions, "10.0.0.3");
    EXPECT_EQ("101", newcomer.status) << "in place of the closing session";
    EXPECT_TRUE(second.ended());
    EXPECT_TRUE(other.seen().empty());
    EXPECT_TRUE(test::waitFor([&] { return sessions.size() == 3; }, 10000));
    EXPECT_EQ(listener.take(),
              (std::vector<std::string>{"connect 10.0.0.1", "connect 10.0.0.2", "disconnect 10.0.0.1",
                                        "connect 10.0.0.1", "disconnect 10.0.0.1", "connect 10.0.0.1",
                                        "connect 10.0.0.3"}));
}

// Unpaired sessions that keep talking keep their places only for their
// grace time: a newcomer is refused while it runs and then takes the place
// of the first whose grace ended. A client that opens its session anew
// goes on with the grace time it had, so it gives way to the next newcomer.
TEST_F(TrelkSessionsGraceTest, ActiveUnpairedSessionsGiveWayOnceTheirGraceTimeIsOver) {
    TrelkSessions& sessions = open(1500);
    SessionClient a(sessions, "10.0.0.1"), b(sessions, "10.0.0.2"), c(sessions, "10.0.0.3");
    ASSERT_EQ("101", a.status);
    ASSERT_EQ("101", b.status);
    ASSERT_EQ("101", c.status);
    {
        SessionClient early(sessions, "10.0.0.4");
        EXPECT_EQ("503", early.status) << "their grace time runs";
    }
    std::unique_ptr<SessionClient> phone;
    ASSERT_TRUE(test::waitFor(
        [&] {
            a.ping();
            b.ping();
            c.ping();
            phone = std::make_unique<SessionClient>(sessions, "10.0.0.4");
            return phone->status == "101";
        },
        10000));
    EXPECT_TRUE(a.ended()) << "the first to come, however active";
    // b came a moment after a (longer on a slow machine): its grace ends
    // that moment later.
    std::unique_ptr<SessionClient> again;
    ASSERT_TRUE(test::waitFor(
        [&] {
            b.ping();
            c.ping();
            again = std::make_unique<SessionClient>(sessions, "10.0.0.1");
            return again->status == "101";
        },
        10000))
        << "in place of b, whose grace time is over";
    EXPECT_TRUE(b.ended());
    SessionClient next(sessions, "10.0.0.5");
    EXPECT_EQ("101", next.status) << "a's new session has no fresh grace time";
    EXPECT_TRUE(again->ended());
    for (const std::string& frame : c.seen()) EXPECT_EQ("10", frame) << "only its pongs";
    EXPECT_TRUE(phone->seen().empty()) << "the phone's grace time runs yet";
}

// A client the core has sent a session message to stays paired after its
// session ends: when it comes back to a table full of unpaired sessions
// within their grace time, it takes the place of the one whose grace ends
// first; its new session is paired once the core sends it a session message
// again. An unpaired newcomer is refused.
TEST_F(TrelkSessionsGraceTest, APairedClientComingBackTakesThePlaceOfAnUnpairedOne) {
    TrelkSessions& sessions = open(600000);
    auto phone = std::make_unique<SessionClient>(sessions, "10.0.0.1");
    ASSERT_EQ("101", phone->status);
    WebSocketConnections::find("10.0.0.1")->markPaired();
    SessionClient b(sessions, "10.0.0.2");
    ASSERT_EQ("101", b.status);
    phone.reset();  // the app went to the background
    ASSERT_TRUE(test::waitFor([&] { return sessions.size() == 1; }, 10000));
    SessionClient c(sessions, "10.0.0.3"), d(sessions, "10.0.0.4");
    ASSERT_EQ("101", c.status);
    ASSERT_EQ("101", d.status);
    {
        SessionClient stranger(sessions, "10.0.0.5");
        EXPECT_EQ("503", stranger.status) << "an unpaired newcomer while every grace time runs";
    }
    SessionClient back(sessions, "10.0.0.1");
    EXPECT_EQ("101", back.status);
    EXPECT_FALSE(WebSocketConnections::find("10.0.0.1")->paired())
        << "until the core sends it a session message";
    EXPECT_TRUE(b.ended()) << "its grace ends first";
    EXPECT_TRUE(c.seen().empty());
    EXPECT_TRUE(d.seen().empty());
}

// A pairing is remembered for a while after its last paired session ended,
// not for good: the client coming back later is a newcomer like any other,
// refused by a table whose sessions' grace time runs.
TEST_F(TrelkSessionsGraceTest, APairingIsForgottenAWhileAfterItsLastPairedSessionEnded) {
    TrelkSessions& sessions = open(600000, 300);
    const auto left = pairAndLeave("10.0.0.1");
    const auto held = fill({"10.0.0.2", "10.0.0.3", "10.0.0.4"});
    passes(left + std::chrono::milliseconds(300));
    SessionClient back(sessions, "10.0.0.1");
    EXPECT_EQ("503", back.status) << "its pairing is forgotten";
    EXPECT_TRUE(held[0]->seen().empty());
}

// The address is all that tells a returning phone, so whoever holds a
// departed phone's address next may claim its pairing. Its return takes the
// place of an unpaired session; when the core pairs it again within its
// grace time it stays remembered, else the pairing is forgotten, and the
// next time it comes as a stranger. A return that replaces the paired
// session while that one is still open (a Wi-Fi blip, or a stranger on the
// phone's address) is a return like any other: the replaced session, paired
// as it is, keeps the pairing no longer.
struct ReturnCase {
    const char* name;
    bool replacesOpenSession;
    bool pairedAgain;
};

class TrelkSessionsReturnTest : public TrelkSessionsGraceTest,
                                public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(TrelkSessionsReturnTest, AReturnMustBePairedAgainWithinItsGraceTime) {
    const ReturnCase& which = GetParam();
    TrelkSessions& sessions = open(300);
    std::unique_ptr<SessionClient> first;
    if (which.replacesOpenSession) {
        first = std::make_unique<SessionClient>(sessions, "10.0.0.1");
        ASSERT_EQ("101", first->status);
        pair("10.0.0.1");
    } else {
        pairAndLeave("10.0.0.1");
    }
    auto returned = std::make_unique<SessionClient>(sessions, "10.0.0.1");
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ("101", returned->status);
    EXPECT_FALSE(WebSocketConnections::find("10.0.0.1")->paired())
        << "until the core sends it a session message";
    if (first) {
        // The replaced session ends, paired, while the return's grace runs.
        EXPECT_TRUE(test::waitFor(
            [&] {
                const std::vector<std::string> frames = first->seen();
                return std::find(frames.begin(), frames.end(), "close 1001") != frames.end();
            },
            10000))
            << "closed by its return";
        first.reset();
        ASSERT_TRUE(test::waitFor([&] { return sessions.size() == 1; }, 10000));
    }
    if (which.pairedAgain) pair("10.0.0.1");
    passes(opened + std::chrono::milliseconds(300));
    // The sessions from here on keep their places for good unpaired.
    sessions.setPairingGraceMs(600000);
    returned.reset();
    ASSERT_TRUE(test::waitFor([&] { return sessions.size() == 0; }, 10000));
    const auto held = fill({"10.0.0.2", "10.0.0.3", "10.0.0.4"});
    SessionClient again(sessions, "10.0.0.1");
    if (which.pairedAgain) {
        EXPECT_EQ("101", again.status) << "still remembered";
        EXPECT_TRUE(held[0]->ended());
    } else {
        EXPECT_EQ("503", again.status) << "its pairing is forgotten";
        EXPECT_TRUE(held[0]->seen().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Returns, TrelkSessionsReturnTest,
                         ::testing::Values(ReturnCase{"AfterItsSessionEnded_PairedAgain", false, true},
                                           ReturnCase{"AfterItsSessionEnded_NotPairedAgain", false, false},
                                           ReturnCase{"ReplacingItsOpenSession_PairedAgain", true, true},
                                           ReturnCase{"ReplacingItsOpenSession_NotPairedAgain", true, false}),
                         [](const ::testing::TestParamInfo<ReturnCase>& info) {
                             return std::string(info.param.name);
                         });

// Pairings are remembered up to a count, the one paired longest ago
// forgotten first.
TEST_F(TrelkSessionsGraceTest, ThePairingOfLongestAgoIsForgottenBeyondTheCount) {
    TrelkSessions& sessions = open(600000, TrelkSessions::Limits().pairingMemoryMs, 2);
    pairAndLeave("10.0.0.1");
    pairAndLeave("10.0.0.2");
    pairAndLeave("10.0.0.3");
    const auto held = fill({"10.0.0.4", "10.0.0.5", "10.0.0.6"});
    {
        SessionClient first(sessions, "10.0.0.1");
        EXPECT_EQ("503", first.status) << "forgotten";
    }
    SessionClient last(sessions, "10.0.0.3");
    EXPECT_EQ("101", last.status);
    EXPECT_TRUE(held[0]->ended());
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
