// The transaction engine on its own: back-off, waits on the scaled clock,
// plain-text answers, the plain-HTTP switch, requests that must not go out,
// and aborts of engines that stall at a real TLS peer.
#include "Zelp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "BuildKind.h"
#include "HttpLib.h"
#include "LogRecorder.h"
#include "PeerProcess.h"
#include "PingRequest.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Time.h"
#include "TraceArea.h"
#include "Variant.h"
#include "ZVError.h"
#include "ZVErrorCode.h"
#include "ZelpLibStandIn.h"
#include "ZelpResponse.h"
#include "ZelpTracker.h"

namespace quorvex {
namespace zelp {
namespace {

const char kZelpProvisioning[] =
    "esn=ESN-ENGINE\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

using test::stackNames;

TEST(ZelpBackoffTest, DelayTable) {
    struct Case {
        int retryDelay;
        uint32_t retryLimit;
        uint32_t attempt;
        uint32_t random;
        uint64_t seconds;
    };
    const Case cases[] = {
        {5, 10, 3, 12345, 5},             // a given delay is taken as it is
        {0, 10, 3, 12345, 0},             // and 0 means at once
        {100000, 10, 1, 0, 300},          // but never beyond the ceiling
        {-1, 10, 1, 0x7FFFFFFF, 1},       // attempt 1: 1 s
        {-1, 10, 2, 0, 1},                // attempt 2: 1 to 3 s
        {-1, 10, 2, 2, 3},                //
        {-1, 10, 3, 6, 7},                // attempt 3: 1 to 7 s
        {-1, 10, 3, 7, 1},                //
        {-1, 2, 5, 5, 3},                 // the exponent stops at the retry limit
        {-1, 0, 4, 99, 1},                // a limit of 0: an empty range, 1 s
        {-1, 40, 32, 12345, 1},           // an exponent of 32 or more: 1 s
        {-1, 20, 20, 0x7FFFFFFF, 300},    // (2^31 - 1) mod (2^20 - 1) + 1 is capped
        {-1, 10, 10, 1000, 300},          // 1001 s would be too long
        {-1, 10, 9, 0x80000000u + 5, 6},  // the random value counts 31 bits, as rand() gives them
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.seconds, Zelp::backoffSeconds(c.retryDelay, c.retryLimit, c.attempt, c.random))
            << c.retryDelay << " " << c.retryLimit << " " << c.attempt << " " << c.random;
}

TEST(ZelpPlainTextTest, AnswerTable) {
    struct Case {
        const char* text;
        bool ok;
        int64_t time;
        uint32_t action, code, reason;
    };
    const Case cases[] = {
        {"1700000000 8 123 4", true, 1700000000, 8, 123, 4},
        {"1700000000 13 5", true, 1700000000, 13, 5, 0},
        {"  8589934592\t2\n3\n", true, 8589934592, 2, 3, 0},
        {"1 2 3 words", true, 1, 2, 3, 0},
        {"1 2", false, 0, 0, 0, 0},
        {"x 1 2", false, 0, 0, 0, 0},
        {"-1 2 3", false, 0, 0, 0, 0},
        {"9223372036854775807 2 3", true, INT64_MAX, 2, 3, 0},
        {"9223372036854775808 2 3", false, 0, 0, 0, 0},
        {"1 2x 3", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t time = 0;
        uint32_t action = 0, code = 0, reason = 99;
        ASSERT_EQ(c.ok, Zelp::parsePlainTextAnswer(c.text, time, action, code, reason)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.time, time) << c.text;
        EXPECT_EQ(c.action, action) << c.text;
        EXPECT_EQ(c.code, code) << c.text;
        EXPECT_EQ(c.reason, reason) << c.text;
    }
}

class ZelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        ASSERT_TRUE(ca.certificate().valid());
        const std::string& pem = ca.certificate().certificatePem;
        ASSERT_TRUE(http.init(pem.data(), static_cast<int32_t>(pem.size())).ok());
        net::HttpLib::setInstance(&http);
    }
    void TearDown() override {
        base::Time::setMultiplier(1.0f);
        Zelp::setPlainHttpOption(false);
        net::HttpLib::setInstance(nullptr);
    }

    // The scripted TLS peer, with a leaf for the loopback address.
    int scriptedTlsPort() {
        if (scripted.port() != 0) return tlsPort;
        test::TestCa::Leaf leaf;
        leaf.commonName = "127.0.0.1";
        leaf.ipAddresses = {"127.0.0.1"};
        const test::TestCertificate certificate = ca.issue("peer", leaf);
        EXPECT_TRUE(certificate.valid());
        EXPECT_TRUE(
            scripted.startPython(quorvex::test::sourcePath("tests/peers/scripted_http_peer.py"),
                                 {"--cert", certificate.certificatePath, "--key", certificate.keyPath}));
        tlsPort = std::atoi(scripted.readValue("tls").c_str());
        return tlsPort;
    }
    size_t peerRequests() {
        std::istringstream in(scripted.command(R"({"op":"log"})"));
        return base::Variant::fromJSON(in)["log"].array().size();
    }
    std::shared_ptr<test::RecordingZelpHandler> handler() {
        return std::make_shared<test::RecordingZelpHandler>(&lib);
    }

    test::TempDir dir;
    test::TestCa ca;
    net::HttpLib http;
    test::ZelpLibStandIn lib{dir, kZelpProvisioning};
    test::PeerProcess scripted;
    int tlsPort = 0;
};

// A wait counts seconds of the scaled clock; abort wakes it early.
TEST_F(ZelpTest, WaitFollowsTheClockRateAndEndsOnAbort) {
    Zelp engine(handler());
    base::Time::setMultiplier(100.0f);
    const base::Stopwatch watch;
    EXPECT_TRUE(engine.wait(20));  // 200 ms of real time
    EXPECT_GE(watch.elapsed(), 150.0);
    EXPECT_LT(watch.elapsed(), 5000.0);
    base::Time::setMultiplier(1.0f);

    // An abort that came before the wait ends it at once, as one during it
    // does: the waiter cannot tell which came first.
    engine.abort();
    const base::Stopwatch early;
    EXPECT_FALSE(engine.wait(30));
    EXPECT_LT(early.elapsed(), 5000.0);

    Zelp later(handler());
    std::atomic<bool> done{false};
    bool waited = true;
    const base::Stopwatch second;
    std::thread waiter([&] {
        waited = later.wait(30);
        done = true;
    });
    while (!done) {
        later.abort();
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_FALSE(waited);
    EXPECT_LT(second.elapsed(), 5000.0);
}

TEST_F(ZelpTest, PlainHttpSwitchTable) {
    struct Case {
        bool option;
        const char* value;  // null: no switch
        bool allowed;
    };
    const Case cases[] = {
        {false, nullptr, false}, {true, nullptr, true}, {true, "TRUE", false}, {true, "t", false},
        {true, "T", false},      {true, "1", false},    {true, "01", true},    {true, "yes", true},
    };
    for (const Case& c : cases) {
        Zelp::setPlainHttpOption(c.option);
        config::SystemData::Group streaming;
        if (c.value) streaming["disableUnsecureZelpUrl"] = c.value;
        lib.getSystemData()->setSystemFileGroup("streaming", streaming);
        EXPECT_EQ(c.allowed && !base::kReleaseBuild, Zelp::isPlainHttpAllowed(*lib.getSystemData()))
            << (c.value ? c.value : "none");
    }
}

class RegisteredPing : public PingRequest {
public:
    using PingRequest::PingRequest;
    bool requiresRegistration() const override { return true; }
};

// A request for an account without a client ticket posts nothing; the
// observer still hears of the transaction.
TEST_F(ZelpTest, RegistrationRequiredPostsNothing) {
    lib.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(scriptedTlsPort()));
    const auto observer = handler();
    Zelp engine(observer);
    RegisteredPing ping(&lib, "acct", false);
    EmptyResponse response(zelpNamespacePrefix(), &lib);
    EXPECT_EQ("ZVErr_ZELP_RegistrationRequired ZVErr_ZELP_RequestFailed",
              stackNames(engine.execute(ping, response, -1)));
    EXPECT_EQ(std::vector<std::string>{"ping"}, observer->startedNames());
    EXPECT_EQ(std::vector<std::string>{"1/0/"}, observer->stoppedOutcomes());
    EXPECT_EQ(0u, peerRequests());
}

// A device without keys cannot encrypt the header's times: the attempt
// fails at once, nothing goes out in clear and nothing is reported as a
// network failure.
TEST_F(ZelpTest, UnencryptableRequestIsNotSent) {
    test::TempDir folder;
    test::ZelpLibStandIn device(folder, "esn=ESN-NOKEYS\nauthenticationType=6\n");
    device.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(scriptedTlsPort()));
    test::ScopedRecordingSink sink;
    Zelp engine(std::make_shared<test::RecordingZelpHandler>(&device));
    PingRequest ping(&device, std::string(), true);
    EmptyResponse response(zelpNamespacePrefix(), &device);
    const ZVErr result = engine.execute(ping, response, 0);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.contains(ZVErr_ZELP_RequestFailed)) << result.toString();
    EXPECT_EQ(0u, peerRequests());
    for (const auto& record : sink->records()) EXPECT_NE("networkerror", record.type) << record.text;
}

// Two engines stall at a peer that never answers; abortAll from a third
// thread ends both with ZVErr_Aborted, without a network-error record, and
// returns once they have left.
TEST_F(ZelpTest, AbortAllEndsStalledEngines) {
    lib.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(scriptedTlsPort()) + "/stall?at=");
    test::ScopedRecordingSink sink;
    ZVErr results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            Zelp engine(handler());
            std::shared_ptr<ZelpResponse> response;
            results[i] = PingRequest::send(response, engine, std::string(), true);
        });
    }
    const base::Stopwatch watch;
    while (peerRequests() < 2) ASSERT_LT(watch.elapsed(), 30000.0);
    const base::Stopwatch abortWatch;
    EXPECT_TRUE(lib.tracker->abortAll());
    EXPECT_LT(abortWatch.elapsed(), 5000.0);
    for (std::thread& thread : threads) thread.join();
    for (const ZVErr& result : results) {
        EXPECT_EQ(ZVErr_Aborted, result.stack().empty() ? result.code() : result.stack().front()->code())
            << result.toString();
        EXPECT_TRUE(result.contains(ZVErr_ZELP_RequestFailed)) << result.toString();
    }
    for (const auto& record : sink->records()) EXPECT_NE("networkerror", record.type) << record.text;
    EXPECT_EQ(2u, peerRequests());
}

// While a reset holds the tracker, nothing starts; the caller's own
// transaction is not waited for.
TEST_F(ZelpTest, TrackerBlockRefusesNewTransactions) {
    lib.getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(scriptedTlsPort()));
    ZelpTracker::Block block(*lib.tracker);
    EXPECT_TRUE(block.complete());
    Zelp engine(handler());
    std::shared_ptr<ZelpResponse> response;
    EXPECT_TRUE(PingRequest::send(response, engine, std::string(), true).contains(ZVErr_Aborted));
    EXPECT_EQ(0u, peerRequests());
}

TEST(ZelpTrackerTest, ListingsAndWaits) {
    class Engine : public IZelp {
    public:
        void abort() override { ++aborts; }
        ZVErr execute(ZelpRequest&, ZelpResponse&, int) override { return ZVErr(); }
        bool wait(uint64_t) override { return true; }
        IZelpLib* getLibrary() const override { return nullptr; }
        std::atomic<int> aborts{0};
    } one, two;
    ZelpTracker tracker;
    EXPECT_TRUE(tracker.abortAll());  // empty: at once
    ASSERT_TRUE(tracker.add(&one));
    ASSERT_TRUE(tracker.add(&one));
    tracker.remove(&two);  // not listed: nothing
    tracker.remove(&one);
    // Still listed once, by this thread: aborted, not waited for.
    EXPECT_TRUE(tracker.abortAll(base::Time(100)));
    EXPECT_EQ(1, one.aborts);
    // Listed by another thread that never leaves: the wait is bounded.
    std::thread([&] { tracker.add(&two); }).join();
    const base::Stopwatch watch;
    EXPECT_FALSE(tracker.abortAll(base::Time(200)));
    EXPECT_GE(watch.elapsed(), 200.0);
    EXPECT_EQ(2, one.aborts);
    EXPECT_EQ(1, two.aborts);
    tracker.remove(&two);
    tracker.remove(&one);
}

// Others that come and go wake the wait over and over while one listed
// by another thread stays; the wait still lasts its whole time. Short
// waits, many times over, show a count that is off by less than a
// millisecond.
TEST(ZelpTrackerTest, AWaitWokenByOthersComingAndGoingLastsItsTime) {
    class Engine : public IZelp {
    public:
        void abort() override {}
        ZVErr execute(ZelpRequest&, ZelpResponse&, int) override { return ZVErr(); }
        bool wait(uint64_t) override { return true; }
        IZelpLib* getLibrary() const override { return nullptr; }
    } staying, passing;
    ZelpTracker tracker;
    std::thread([&] { tracker.add(&staying); }).join();
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            tracker.add(&passing);
            tracker.remove(&passing);
            std::this_thread::yield();
        }
    });
    test::ScopedRecordingSink quiet;
    for (const uint64_t ms : {1u, 2u, 5u}) {
        for (int round = 0; round < 20; ++round) {
            const base::Stopwatch watch;
            EXPECT_FALSE(tracker.abortAll(base::Time(ms)));
            const double spent = watch.elapsed();
            EXPECT_GE(spent, static_cast<double>(ms)) << ms << " ms, round " << round;
            if (spent < static_cast<double>(ms)) break;
        }
    }
    done = true;
    churn.join();
    tracker.remove(&staying);
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
