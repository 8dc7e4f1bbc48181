#include "CNTPTime.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "BillingTestWorld.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "ThreadSignals.h"
#include "WaitFor.h"

namespace {

using namespace billingtest;

// 15 December 2040, 20:00:00 UTC: after the build, far from the clock.
constexpr time_t kDecember2040 = 2239214400;

TEST(DateLineTest, ReadsOnlyWholeDateLinesInUtc) {
    struct Case {
        const char* line;
        bool read;
        time_t seconds;
    } cases[] = {
        {"Date: Sat, 15 Dec 2040 20:00:00 GMT", true, kDecember2040},
        {"Date: Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Date: Sat, 31 Dec 2099 23:59:60 GMT", true, 4102444800},
        {"Date:Sat, 15 Dec 2040 20:00:00 GMT", true, kDecember2040},
        {"Date: Tue, 15 Dec 2026 20:00 GMT", false, 0},
        {"Date: Tue, 15 Dez 2026 20:00:00 GMT", false, 0},
        {"Date: Tue, 15 dec 2026 20:00:00 GMT", false, 0},
        {"Date: Tue, 15", false, 0},
        {"Date: Tue, 0 Dec 2026 20:00:00 GMT", false, 0},
        {"Date: Tue, 32 Dec 2026 20:00:00 GMT", false, 0},
        {"Date: Tue, 15 Dec 2026 24:00:00 GMT", false, 0},
        {"Date: Tue, 15 Dec 2026 20:60:00 GMT", false, 0},
        {"Date: Tue, 15 Dec 1969 20:00:00 GMT", false, 0},
        {"Date: Tue, 15 Dec 2026 -1:00:00 GMT", false, 0},
        {"date: Sat, 15 Dec 2040 20:00:00 GMT", false, 0},
        {"Server: Sat, 15 Dec 2040 20:00:00 GMT", false, 0},
        {"Date: Sat, 15 Dec 2040 20:00:00 GMT and some more text", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        time_t seconds = -1;
        EXPECT_EQ(c.read, CNTPTime::readDateLine(c.line, std::strlen(c.line), &seconds));
        if (c.read) {
            EXPECT_EQ(c.seconds, seconds);
        }
    }
}

TEST(DateLineTest, TheHeaderFunctionTakesTheFirstGoodLineAndEndsTheTransfer) {
    DateRecord record;
    const std::string longLine = "Date: Sat, 15 Dec 2040 20:00:00 GMT" + std::string(20, ' ') + "\r\n";
    const std::string badMonth = "Date: Tue, 15 Foo 2026 20:00:00 GMT\r\n";
    const std::string good = "Date: Sat, 15 Dec 2040 20:00:00 GMT\r\n";
    for (const std::string& line : {std::string("HTTP/1.1 200 OK\r\n"), longLine, badMonth})
        EXPECT_EQ(line.size(), info_htt_pprotocol_callback2(line.data(), 1, line.size(), &record));
    EXPECT_FALSE(record.captured);
    EXPECT_EQ(0u, info_htt_pprotocol_callback2(good.data(), 1, good.size(), &record));
    EXPECT_TRUE(record.captured);
    EXPECT_EQ(kDecember2040, record.seconds);
    // Later lines change nothing.
    const std::string later = "Date: Wed, 16 Dec 2026 20:00:00 GMT\r\n";
    EXPECT_EQ(later.size(), info_htt_pprotocol_callback2(later.data(), 1, later.size(), &record));
    EXPECT_EQ(kDecember2040, record.seconds);
}

// An answer to a request made by makeClientMsg, as a server would send it.
NTPInfo answered(std::function<void(unsigned char*)> change = nullptr) {
    NTPInfo info{};
    info.len = 48;
    CNTPTime time;
    EXPECT_EQ(0, time.makeClientMsg(&info));
    unsigned char request[8];
    std::memcpy(request, info.packet + 40, 8);
    std::memset(info.packet, 0, 48);
    info.packet[0] = (0 << 6) | (4 << 3) | 4;
    info.packet[1] = 2;
    std::memcpy(info.packet + 24, request, 8);
    const uint32_t transmit = htonl(static_cast<uint32_t>(kDecember2040 + CNTPTime::NTP_TO_UNIX));
    std::memcpy(info.packet + 40, &transmit, 4);
    if (change) change(info.packet);
    return info;
}

TEST(NtpAnswerTest, OnlyASynchronisedServerAnswerToOurRequestPasses) {
    struct Case {
        const char* what;
        std::function<void(unsigned char*)> change;
        int len;
        int result;
    } cases[] = {
        {"good", nullptr, 48, 0},
        {"version 3", [](unsigned char* p) { p[0] = (3 << 3) | 4; }, 48, 0},
        {"stratum 15", [](unsigned char* p) { p[1] = 15; }, 48, 0},
        {"mode 3", [](unsigned char* p) { p[0] = (4 << 3) | 3; }, 48, CNTPTime::FAILED},
        {"stratum 0", [](unsigned char* p) { p[1] = 0; }, 48, CNTPTime::FAILED},
        {"stratum 16", [](unsigned char* p) { p[1] = 16; }, 48, CNTPTime::FAILED},
        {"leap indicator 3", [](unsigned char* p) { p[0] |= 3 << 6; }, 48, CNTPTime::FAILED},
        {"version 2", [](unsigned char* p) { p[0] = (2 << 3) | 4; }, 48, CNTPTime::FAILED},
        {"other originate", [](unsigned char* p) { p[31] ^= 1; }, 48, CNTPTime::FAILED},
        {"zero transmit", [](unsigned char* p) { std::memset(p + 40, 0, 8); }, 48, CNTPTime::FAILED},
        {"short answer", nullptr, 47, CNTPTime::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NTPInfo info = answered(c.change);
        info.len = c.len;
        EXPECT_EQ(c.result, CNTPTime().varifyNTPTimeInfo(&info));
    }
}

TEST(NtpAnswerTest, RequestsAreVersion3ClientsWithTheClockAndAFreshStamp) {
    NTPInfo info{};
    info.len = 48;
    CNTPTime time;
    ASSERT_EQ(0, time.makeClientMsg(&info));
    EXPECT_EQ(0x1B, info.packet[0]);
    uint32_t seconds;
    std::memcpy(&seconds, info.packet + 40, 4);
    EXPECT_EQ(info.sentSeconds, ntohl(seconds));
    EXPECT_NEAR(double(std::time(nullptr)), double(info.sentSeconds - CNTPTime::NTP_TO_UNIX), 2);
    ASSERT_EQ(0, time.makeClientMsg(&info));
    EXPECT_NE(info.sent[0], info.sent[1]) << "each request has its own stamp";
    info.len = 40;
    EXPECT_EQ(CNTPTime::FAILED, time.makeClientMsg(&info));
}

TEST(NtpAnswerTest, TransmitSecondsBecomeUnixSecondsPastTheEraButNeverBeforeTheBuild) {
    const struct {
        uint32_t ntpSeconds;
        int result;
        time_t unix;
    } cases[] = {
        {uint32_t(kDecember2040 + CNTPTime::NTP_TO_UNIX), 0, kDecember2040},
        // Era 1 begins in February 2036.
        {100, 0, time_t(100) + 4294967296 - CNTPTime::NTP_TO_UNIX},
        {uint32_t(CNTPTime::buildTime() - 86400 + CNTPTime::NTP_TO_UNIX), CNTPTime::FAILED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ntpSeconds);
        NTPInfo info = answered([&](unsigned char* p) {
            const uint32_t seconds = htonl(c.ntpSeconds);
            std::memcpy(p + 40, &seconds, 4);
        });
        timeval out{};
        EXPECT_EQ(c.result, CNTPTime().calcNTPTime(&info, &out));
        if (c.result == 0) {
            EXPECT_EQ(c.unix, out.tv_sec);
        }
    }
}

TEST(NtpAnswerTest, TheBuildTimeIsRecentAndPast) {
    EXPECT_GT(CNTPTime::buildTime(), 1700000000);
    EXPECT_LE(CNTPTime::buildTime(), std::time(nullptr));
}

// The trusted time from the real peers, in the test's own namespaces.
class TrustedTimeTest : public testing::Test {
protected:
    void SetUp() override {
        BILLING_REQUIRE_NAMESPACES();
        addTimeHosts();
        writeSettings();
    }
    // GetTrustTime's seconds, or -1 when it failed; how long it took.
    static time_t trusted(int64_t* tookMs = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        timeval out{};
        const int result = CNTPTime().GetTrustTime(&out);
        if (tookMs) *tookMs = quorvex::test::msSince(start);
        return result == 0 ? out.tv_sec : -1;
    }
    TimeSources sources;
};

TEST_F(TrustedTimeTest, TheDateHeaderIsReadInUtcAndTheTimeZoneStaysAsItWas) {
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime1Address, dateLines({"Date: Sat, 15 Dec 2040 20:00:00 GMT"})));
    ::setenv("TZ", "KST-9", 1);
    EXPECT_EQ(kDecember2040, trusted());
    ASSERT_NE(nullptr, std::getenv("TZ"));
    EXPECT_STREQ("KST-9", std::getenv("TZ"));
    ::unsetenv("TZ");
    EXPECT_EQ(kDecember2040, trusted());
    EXPECT_EQ(nullptr, std::getenv("TZ"));
    EXPECT_EQ(0, sources.seen("ntp"));
}

TEST_F(TrustedTimeTest, ALongDateLineIsSkippedAndTheReadingGoesOn) {
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(
        sources.web(kWebTime1Address, dateLines({"Date: Mon, 14 Dec 2026 20:00:00 GMT, and then some more",
                                                 "Date: Sat, 15 Dec 2040 20:00:00 GMT"})));
    EXPECT_EQ(kDecember2040, trusted());
}

TEST_F(TrustedTimeTest, AFirstServerWithoutAGoodDateLeavesItToTheSecond) {
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime2Address, dateLines({"Date: Sat, 15 Dec 2040 20:00:00 GMT"})));
    Json::Value closed;
    closed["close"] = true;
    const Json::Value firsts[] = {
        dateLines({"Date: Tue, 15 Dec 2026 20:00 GMT"}),
        dateLines({"Date: Tue, 15 Foo 2026 20:00:00 GMT"}),
        dateLines({"Date: Tue, 15 Dec 2015 20:00:00 GMT"}),
        dateLines({"Server: none"}),
        closed,
    };
    for (const Json::Value& first : firsts) {
        SCOPED_TRACE(first.toStyledString());
        ASSERT_TRUE(sources.web(kWebTime1Address, first));
        EXPECT_EQ(kDecember2040, trusted());
    }
    EXPECT_EQ(0, sources.seen("ntp"));
}

TEST_F(TrustedTimeTest, WithNoWebServerTheNtpAnswerDecides) {
    // The web servers' addresses refuse; the NTP server is a day ahead.
    ASSERT_TRUE(sources.start(false, true));
    ASSERT_TRUE(sources.ntp(offset(86400)));
    EXPECT_NEAR(double(std::time(nullptr) + 86400), double(trusted()), 2);
    EXPECT_EQ(1, sources.seen("ntp"));
    // Web server names that do not resolve lead there too.
    writeSettings({{"timeWebServer1", "nowhere.time.test"}, {"timeWebServer2", "nowhere2.time.test"}});
    EXPECT_NEAR(double(std::time(nullptr) + 86400), double(trusted()), 2);
}

// Signals to the waiting thread do not end the wait for an NTP answer: the
// one request is answered half a second later and its time is taken.
TEST_F(TrustedTimeTest, ASignalledWaitForTheNtpAnswerGoesOn) {
    ASSERT_TRUE(sources.start(false, true));
    Json::Value late = offset(86400);
    late["delay"] = 0.5;
    ASSERT_TRUE(sources.ntp(late));
    time_t got;
    {
        const quorvex::test::ThreadSignals signals(250000);
        ASSERT_TRUE(signals.armed());
        got = trusted();
    }
    EXPECT_NEAR(double(std::time(nullptr) + 86400), double(got), 2);
    EXPECT_EQ(1, sources.seen("ntp"));
}

TEST_F(TrustedTimeTest, BadNtpAnswersGiveNoTime) {
    ASSERT_TRUE(sources.start(false, true));
    const char* const faults[] = {
        R"({"mode": 3})",
        R"({"stratum": 0})",
        R"({"leap": 3})",
        R"({"originate": "wrong"})",
        R"({"transmit": 0})",
        R"({"length": 40})",
        R"({"length": 60})",
        R"({"version": 2})",
        R"({"offset": -315360000})",
    };
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Json::Value behaviour;
        ASSERT_TRUE(qox::BillingJson::parse(fault, behaviour));
        ASSERT_TRUE(sources.ntp(behaviour));
        int64_t took;
        EXPECT_EQ(-1, trusted(&took));
        EXPECT_LT(took, 2500) << "a wrong answer is refused, not waited out";
    }
}

TEST_F(TrustedTimeTest, ALateAnswerToTheFirstRequestIsTaken) {
    ASSERT_TRUE(sources.start(false, true));
    // Three days ahead, so the time is the peer's and not the clock's.
    Json::Value late = offset(3 * 86400);
    late["delay"] = 3.5;
    late["only_first"] = true;
    ASSERT_TRUE(sources.ntp(late));
    int64_t took;
    const time_t asked = std::time(nullptr);
    EXPECT_NEAR(double(asked + 3 * 86400), double(trusted(&took)), 2);
    EXPECT_GE(took, 3000);
    EXPECT_LT(took, 6000);
}

TEST_F(TrustedTimeTest, WithEverySourceRefusingTheQueryEndsAtOnce) {
    int64_t took;
    EXPECT_EQ(-1, trusted(&took));
    EXPECT_LT(took, 2000);
}

TEST_F(TrustedTimeTest, SilentSourcesAreWaitedOutWithinTheirBounds) {
    if (!longTests()) GTEST_SKIP() << "a 16 s wait: set ZV_LONG_TESTS=1";
    ASSERT_TRUE(sources.start());
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(sources.web(kWebTime1Address, hold));
    ASSERT_TRUE(sources.web(kWebTime2Address, hold));
    Json::Value drop;
    drop["drop"] = true;
    ASSERT_TRUE(sources.ntp(drop));
    int64_t took;
    EXPECT_EQ(-1, trusted(&took));
    EXPECT_GE(took, 2 * 2000 + 4 * 3000 - 500);
    EXPECT_LT(took, 20000);
    EXPECT_EQ(4, sources.seen("ntp"));
}

TEST_F(TrustedTimeTest, OneExchangeWithChrony) {
    quorvex::test::TempDir dir;
    const std::string config = dir.write(
        "chrony.conf", "local stratum 8\nallow 127.0.0.0/8\nbindaddress " + std::string(kNtpAddress) +
                           "\nport 123\ncmdport 0\npidfile " + dir.path() + "/chronyd.pid\n");
    struct Chronyd {
        quorvex::test::PipedChild child;
        ~Chronyd() {
            if (child.pid <= 0) return;
            ::kill(child.pid, SIGTERM);
            ::waitpid(child.pid, nullptr, 0);
            ::close(child.in);
            ::close(child.out);
        }
    } chronyd{quorvex::test::startPiped({"chronyd", "-x", "-d", "-u", "root", "-f", config}, true)};
    ASSERT_GT(chronyd.child.pid, 0) << "chronyd (Debian's chrony) did not start";
    // chronyd answers once it has bound its port; until then the port refuses at once.
    time_t answer = -1;
    ASSERT_TRUE(quorvex::test::waitFor([&] { return (answer = trusted()) != -1; }));
    EXPECT_NEAR(double(std::time(nullptr)), double(answer), 2);
}

}  // namespace
