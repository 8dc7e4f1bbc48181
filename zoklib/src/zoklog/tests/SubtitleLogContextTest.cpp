#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "PlaybackReporter.h"
#include "ReportRecords.h"
#include "SubtitleLogContext.h"
#include "TempDir.h"
#include "TestReportClock.h"
#include "ZVError.h"
#include "ZokLibStandIn.h"

namespace quorvex {
namespace zoklog {
namespace {

// A playback reporter that also notes the connection calls it receives.
class NotingReporter : public PlaybackReporter {
public:
    using PlaybackReporter::PlaybackReporter;

    void connectionOpened(int32_t id, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& source, const std::string& destination,
                          int32_t connectMs, int32_t dnsMs) override {
        note("opened " + std::to_string(id) + " " + host + ":" + std::to_string(port) + " cdn " + cdnId +
             " to " + destination);
        PlaybackReporter::connectionOpened(id, value, host, port, cdnId, source, destination, connectMs,
                                           dnsMs);
    }
    void connectionFailed(int32_t id, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& source, const std::string& destination,
                          int32_t connectMs, int32_t dnsMs, int32_t error, int32_t cause) override {
        note("failed " + std::to_string(id) + " " + std::to_string(error));
        PlaybackReporter::connectionFailed(id, value, host, port, cdnId, source, destination, connectMs,
                                           dnsMs, error, cause);
    }
    void connectionClosed(int32_t id, int32_t value, int32_t error, int32_t status, bool flag) override {
        note("closed " + std::to_string(id) + " " + std::to_string(error));
        PlaybackReporter::connectionClosed(id, value, error, status, flag);
    }

    std::vector<std::string> calls;

private:
    void note(const std::string& call) { calls.push_back(call); }
};

class SubtitleLogContextTest : public ::testing::Test {
protected:
    SubtitleLogContextTest() : clock(9000000), core(folder.path()) {
        reporter = std::make_shared<NotingReporter>(&core, 42);
        reporter->setDownloadReportParameters(true, "", false, 250, 500);
        reporter->playRequested(ase::TimeValue(0, 1));
    }

    // The calls, with the context's own id written as "#".
    std::vector<std::string> calls(int32_t id) const {
        std::vector<std::string> result;
        for (std::string call : reporter->calls) {
            const std::string number = std::to_string(id);
            const size_t at = call.find(number);
            if (at != std::string::npos) call.replace(at, number.size(), "#");
            result.push_back(call);
        }
        return result;
    }

    // The "dlreq" record written while the calls run, without the network type.
    template <typename F>
    std::map<std::string, std::string> dlreq(F&& calls) {
        quorvex::test::ScopedRecordingSink sink;
        calls();
        const auto records = quorvex::test::recordsOfType(*sink, "dlreq");
        EXPECT_EQ(1u, records.size());
        if (records.empty()) return {};
        auto tags = records[0].tags;
        for (const char* key : {"xid", "appid", "sessionid", "sdkver", "nettype"}) tags.erase(key);
        return tags;
    }

    quorvex::test::TempDir folder;
    quorvex::test::TestReportClock clock;
    quorvex::test::ZokLibStandIn core;
    std::shared_ptr<NotingReporter> reporter;
};

TEST_F(SubtitleLogContextTest, ConnectionIdsCountDownAcrossThreads) {
    SubtitleLogContext first, second;
    first.start("http://t.example/a", 1, "s1", reporter);
    second.start("http://t.example/b", 1, "s1", reporter);
    EXPECT_LE(first.connectionId(), -2);
    EXPECT_EQ(first.connectionId() - 1, second.connectionId());

    std::mutex mutex;
    std::set<int32_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                SubtitleLogContext context;
                context.start("http://t.example/c", 1, "s1", nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                ids.insert(context.connectionId());
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(800u, ids.size());
}

TEST_F(SubtitleLogContextTest, RefusedConnectionFailsWithItsCode) {
    SubtitleLogContext context;
    context.start("http://t.example/sub.xml?sig=1", 4, "s9", reporter);
    ZVErr refused(ZVErr_NetworkError);
    refused.push(ZVErr_ConnRefused);
    const auto tags = dlreq([&] { context.reportErrors(refused); });
    EXPECT_EQ((std::vector<std::string>{"failed # -58"}), calls(context.connectionId()));
    EXPECT_EQ(refused.toString(), tags.at("nwerr"));
    EXPECT_EQ("http://t.example/sub.xml", tags.at("url1"));
}

TEST_F(SubtitleLogContextTest, FailureCodesFollowTheFirstMatchingCode) {
    struct Case {
        const char* name;
        ZVErr error;
        int32_t code;
    };
    ZVErr resetAndTimedOut(ZVErr_TimedOut);
    resetAndTimedOut.push(ZVErr_ConnReset);
    ZVErr asError;
    asError.pushError(std::make_shared<base::ASError>(-59));
    asError.push(ZVErr_ConnRefused);
    const Case cases[] = {{"reset before time-out", resetAndTimedOut, -60},
                          {"engine code first", asError, -59},
                          {"dns time-out", ZVErr(ZVErr_DNSTimedOut), -53},
                          {"not found", ZVErr(ZVErr_NotFound), -54},
                          {"none listed", ZVErr(ZVErr_Bad), -1}};
    for (const Case& c : cases) {
        reporter->calls.clear();
        SubtitleLogContext context;
        context.start("http://t.example/sub.xml", 4, "s9", reporter);
        context.reportErrors(c.error);
        EXPECT_EQ(std::vector<std::string>{"failed # " + std::to_string(c.code)},
                  calls(context.connectionId()))
            << c.name;
    }
}

TEST_F(SubtitleLogContextTest, OutcomesOfADownload) {
    {
        SubtitleLogContext context;
        context.start("http://t.example/sub.xml", 4, "s9", reporter);
        context.setServer("192.0.2.7");
        clock.advance(40);
        const auto tags = dlreq([&] { context.reportResponse(404); });
        EXPECT_EQ((std::vector<std::string>{"opened # t.example:80 cdn 4 to 192.0.2.7", "closed # 0"}),
                  calls(context.connectionId()));
        EXPECT_EQ("404", tags.at("httperr"));
        EXPECT_EQ("0-", tags.at("range"));
        // No response or completion time: a zero time before the request gives 0.
        EXPECT_EQ("0", tags.at("tresp"));
        EXPECT_EQ("0", tags.at("trecv"));
    }
    {
        reporter->calls.clear();
        SubtitleLogContext context;
        context.start("http://t.example/sub.xml", 4, "s9", reporter);
        context.setServer("192.0.2.7");
        clock.advance(30);
        context.reportResponseStarted();
        clock.advance(70);
        const auto tags = dlreq([&] { context.reportSuccess(1234); });
        EXPECT_EQ((std::vector<std::string>{"opened # t.example:80 cdn 4 to 192.0.2.7", "closed # 0"}),
                  calls(context.connectionId()));
        EXPECT_EQ((std::map<std::string, std::string>{{"brecv", "1234"},
                                                      {"cdnid", "4"},
                                                      {"dltype", "timedtext"},
                                                      {"range", "0-"},
                                                      {"rtt1", "0"},
                                                      {"trecv", "100"},
                                                      {"tresp", "30"},
                                                      {"url1", "http://t.example/sub.xml"}}),
                  tags);
    }
    {
        reporter->calls.clear();
        SubtitleLogContext context;
        context.start("http://t.example/sub.xml", 4, "s9", reporter);
        context.setServer("192.0.2.7");
        context.reportResponseStarted();
        const auto tags = dlreq([&] { context.reportHashFailure(); });
        EXPECT_EQ("Failed DFXP hash", tags.at("errormsg"));
        EXPECT_EQ(0u, tags.count("httperr"));
    }
    {
        reporter->calls.clear();
        SubtitleLogContext context;
        context.start("http://t.example/sub.xml", 4, "s9", reporter);
        context.setServer("192.0.2.7");
        context.reportResponseStarted();
        dlreq([&] { context.reportErrors(ZVErr(ZVErr_ConnReset)); });
        EXPECT_EQ((std::vector<std::string>{"opened # t.example:80 cdn 4 to 192.0.2.7", "closed # -56"}),
                  calls(context.connectionId()));
    }
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
