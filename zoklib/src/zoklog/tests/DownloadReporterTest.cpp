#include <gtest/gtest.h>

#include "DownloadReporter.h"
#include "ReportRecords.h"
#include "TestReportClock.h"

namespace quorvex {
namespace zoklog {
namespace {

using ase::HttpAttemptRecord;
using net::MicroTime;

class DownloadReporterTest : public ::testing::Test {
protected:
    static constexpr int64_t START = 5000000;  // ms on the monotonic clock

    DownloadReporterTest() : clock(START), reporter(nullptr, START) {}

    // An engine time ms after the reporter's start.
    static MicroTime at(int64_t ms) { return MicroTime((START + ms) * 1000); }

    static HttpAttemptRecord attempt(int32_t connection, const std::string& url, int64_t first, int64_t last,
                                     int64_t request, int64_t response, int64_t completion,
                                     int32_t status = 206) {
        HttpAttemptRecord a;
        a.connectionId = connection;
        a.url = url;
        a.firstByte = first;
        a.lastByte = last;
        a.requestTime = at(request);
        a.responseTime = at(response);
        a.completionTime = at(completion);
        a.bodyBytes = last >= 1 ? static_cast<int32_t>(last - first + 1) : 100;
        a.httpStatus = status;
        return a;
    }

    void add(const HttpAttemptRecord& a, const std::string& contentError = std::string()) {
        reporter.addDownload(a, a.url.str(), 7, "55", "video", "", contentError);
    }

    void open(int32_t id, int32_t connectMs = 20, int32_t dnsMs = 5, uint16_t port = 80) {
        reporter.connectionOpened(id, 0, "cdn.example", port, "0x7", "10.0.0.2", "192.0.2.1", connectMs,
                                  dnsMs);
    }

    // The tags of the one "dlreport" the call writes; empty when it writes none.
    std::map<std::string, std::string> report(bool force) {
        quorvex::test::ScopedRecordingSink sink;
        reporter.writeReport(force);
        const auto records = quorvex::test::recordsOfType(*sink, "dlreport");
        EXPECT_LE(records.size(), 1u);
        if (records.empty()) return {};
        auto tags = records[0].tags;
        for (const char* common : {"xid", "appid", "sessionid", "sdkver"}) tags.erase(common);
        return tags;
    }

    quorvex::test::TestReportClock clock;
    DownloadReporter reporter;
};

TEST_F(DownloadReporterTest, ReportsOnlyWhatIsPendingAndKeepsOpenConnectionsForForcedReports) {
    EXPECT_TRUE(report(true).empty());
    clock.advance(100);
    open(3);
    EXPECT_TRUE(report(false).empty());
    const std::map<std::string, std::string> expected = {
        {"ctime", "75"},
        {"urls", "[]"},
        {"connections",
         R"([{"cdnid":7,"dest":"192.0.2.1","host":"cdn.example","id":1,"src":"10.0.0.2","tconn":20,"tdns":5,"time":75}])"}};
    EXPECT_EQ(expected, report(true));
    clock.advance(50);
    EXPECT_EQ(expected, report(true));
    reporter.connectionClosed(3, 0, -62, 0, false);
    EXPECT_EQ(
        (std::map<std::string, std::string>{
            {"urls", "[]"},
            {"connections",
             R"([{"cdnid":7,"dest":"192.0.2.1","host":"cdn.example","id":1,"reason":"httptimeout","src":"10.0.0.2","tclose":75,"tconn":20,"tdns":5,"time":75}])"}}),
        report(false));
    // The closed connection left the open map with the report.
    EXPECT_TRUE(report(true).empty());
}

TEST_F(DownloadReporterTest, ASecondOpenUnderAnOpenIdStillReportsTheFirstConnection) {
    open(3);
    open(3, 30, 0, 443);
    reporter.connectionFailed(3, 0, "other.example", 80, "9", "", "192.0.2.9", 0, 0, -58, 111);
    EXPECT_EQ(
        R"([{"cdnid":7,"dest":"192.0.2.1","host":"cdn.example","id":1,"src":"10.0.0.2","tconn":20,"tdns":5,"time":-25},)"
        R"({"cause":111,"cdnid":9,"dest":"192.0.2.9","host":"other.example","id":3,"reason":"connectionrefused","tclose":0,"time":0},)"
        R"({"cdnid":7,"dest":"192.0.2.1","host":"cdn.example","id":2,"port":443,"src":"10.0.0.2","tconn":30,"time":-30}])",
        report(true)["connections"]);
}

TEST_F(DownloadReporterTest, GroupsConsecutiveDownloadsOfAConnection) {
    open(1);
    add(attempt(1, "http://cdn.example/v", 1000, 1999, 10, 30, 130));
    add(attempt(1, "http://cdn.example/v", 0, 999, 140, 150, 250));
    EXPECT_EQ(
        R"([{"cdnid":7,"dltype":"video","downloads":[{"dur":220,"first":0,"headers":[0,0],"ranges":[[1000,1999],[0,999]],"tcpid":1,"time":10,"trace":[[100,1000],[10,-2],[10,-3],[100,1000]],"tresp":20}],"id":"55","url":"http://cdn.example/v"}])",
        report(false)["urls"]);
}

TEST_F(DownloadReporterTest, AnEndedDownloadClosesItsGroup) {
    struct Case {
        const char* name;
        int32_t aseError;
        int64_t lastByte;
        int32_t bodyBytes;
        const char* contentError;
        const char* firstObject;
    };
    const Case cases[] = {
        {"abort", -61, 999, 1000, "",
         R"({"dur":100,"headers":[0],"ranges":[[0,999]],"status":"abort","tcpid":1,"time":10,"trace":[[100,1000]],"tresp":0})"},
        {"short body", 0, 999, 10, "",
         R"({"dur":100,"headers":[0],"ranges":[[0,999]],"status":"abort","tcpid":1,"time":10,"trace":[[100,10]],"tresp":0})"},
        {"content error", 0, 999, 1000, "dfxphash",
         R"({"contenterror":"dfxphash","dur":100,"headers":[0],"ranges":[[0,999]],"tcpid":1,"time":10,"trace":[[100,1000]],"tresp":0})"},
        {"open range", 0, -1, 1000, "",
         R"({"dur":100,"headers":[0],"ranges":[[0,-1]],"tcpid":1,"time":10,"trace":[[100,1000]],"tresp":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(1);
        HttpAttemptRecord first = attempt(1, "http://cdn.example/v", 0, c.lastByte, 10, 10, 110);
        first.aseErrorCode = c.aseError;
        first.bodyBytes = c.bodyBytes;
        add(first, c.contentError);
        add(attempt(1, "http://cdn.example/v", 1000, 1999, 120, 130, 230));
        const std::string urls = report(true)["urls"];
        const std::string second =
            R"({"dur":100,"headers":[0],"ranges":[[1000,1999]],"tcpid":1,"time":120,"trace":[[100,1000]],"tresp":10})";
        std::string expected = std::string(R"([{"cdnid":7,"dltype":"video","downloads":[)") + c.firstObject +
                               "," + second + R"(],"id":"55","url":"http://cdn.example/v"}])";
        // Each case opens the connection anew, under the next id.
        const std::string tcpid = "\"tcpid\":" + std::to_string(&c - cases + 1);
        for (size_t at = expected.find("\"tcpid\":1"); at != std::string::npos;
             at = expected.find("\"tcpid\":1", at + tcpid.size()))
            expected.replace(at, 9, tcpid);
        EXPECT_EQ(expected, urls);
    }
}

TEST_F(DownloadReporterTest, FilesRedirectsAndFailuresByKind) {
    open(2);
    HttpAttemptRecord redirect = attempt(2, "http://cdn.example/a?token=1", 0, 99, 10, 20, 20, 302);
    redirect.redirectLocation = "http://edge.example/a?token=2#x";
    add(redirect);
    add(attempt(2, "http://cdn.example/a?token=3", 0, 99, 30, 40, 40, 404));
    HttpAttemptRecord stalled = attempt(2, "http://cdn.example/a", 0, 99, 50, 0, 0, 0);
    stalled.responseTime = MicroTime::ZERO;  // no response: the request time stands in
    stalled.aseErrorCode = -62;
    add(stalled);
    HttpAttemptRecord broken = attempt(9, "http://cdn.example/a", 0, 99, 60, 0, 0, 0);
    broken.responseTime = MicroTime::ZERO;
    broken.aseErrorCode = -56;
    broken.responseTimed = true;
    add(broken);
    EXPECT_EQ(
        R"([{"cdnid":7,"dltype":"video",)"
        R"("failures":[{"httpcode":404,"range":[0,99],"reason":"http","tcpid":1,"time":30,"tresp":10},)"
        R"({"nwerr":"httptimeout","range":[0,99],"reason":"timeout","tcpid":1,"time":50,"tresp":0},)"
        R"({"nwerr":"connectionerror","range":[0,99],"reason":"network","tcpid":0,"time":60}],)"
        R"("id":"55","redirects":[{"location":"http://edge.example/a","tcpid":1,"time":10,"tresp":10}],)"
        R"("url":"http://cdn.example/a"}])",
        report(false)["urls"]);
}

TEST_F(DownloadReporterTest, ErrorsOnlyKeepsFailuresRedirectsAndShortBodies) {
    reporter.setParameters(true, 250, 500, "");
    open(1);
    open(2);
    add(attempt(1, "http://cdn.example/v", 0, 999, 10, 20, 30, 200));
    add(attempt(1, "http://cdn.example/r", 0, 999, 10, 20, 30, 302));
    HttpAttemptRecord shortBody = attempt(2, "http://cdn.example/s", 0, 999, 10, 20, 30);
    shortBody.bodyBytes = 500;
    add(shortBody);
    reporter.connectionClosed(1, 0, 0, 1, false);
    reporter.connectionClosed(2, 0, 0, 1, false);
    const auto tags = report(false);
    EXPECT_EQ(std::string::npos, tags.at("urls").find("cdn.example/v"));
    EXPECT_NE(std::string::npos, tags.at("urls").find(R"("redirects")"));
    EXPECT_NE(std::string::npos, tags.at("urls").find(R"("status":"abort")"));
    // Only the connection with the failed download is listed.
    EXPECT_EQ(
        R"([{"cdnid":7,"dest":"192.0.2.1","host":"cdn.example","id":2,"src":"10.0.0.2","tclose":25,"tconn":20,"tdns":5,"time":-25}])",
        tags.at("connections"));
}

TEST_F(DownloadReporterTest, UnsetEngineTimesLeaveTheirValuesOut) {
    open(1);
    HttpAttemptRecord a = attempt(1, "http://cdn.example/v", 0, 999, 10, 20, 0);
    a.completionTime = MicroTime::INFINITE;
    add(a);
    HttpAttemptRecord b = attempt(1, "http://cdn.example/w", 0, 999, 0, 20, 50);
    b.requestTime = MicroTime::INFINITE;
    add(b);
    EXPECT_EQ(
        R"([{"cdnid":7,"dltype":"video","downloads":[{"headers":[0],"ranges":[[0,999]],"tcpid":1,"time":10,"trace":[],"tresp":10}],"id":"55","url":"http://cdn.example/v"},)"
        R"({"cdnid":7,"dltype":"video","downloads":[{"dur":30,"headers":[0],"ranges":[[0,999]],"tcpid":1,"trace":[[30,1000]]}],"id":"55","url":"http://cdn.example/w"}])",
        report(false)["urls"]);
}

TEST_F(DownloadReporterTest, BuildsTheTimelineFromThroughputSamples) {
    reporter.setParameters(false, 250, 500, "rtt, ssthresh ,cwnd");
    open(1);
    HttpAttemptRecord a = attempt(1, "http://cdn.example/v", 0, 999, 0, 100, 2600);
    ase::BwEntry first;
    first.start = at(100);
    first.end = at(1100);
    first.intervalMs = 500;
    first.bytesPerInterval = {400, 600};
    ase::BwEntry second = first;
    second.start = at(1400);  // a pause of 300 ms
    second.end = at(2600);
    second.bytesPerInterval = {};
    a.throughput = {first, second};
    a.serverTcpInfo = "rtt=23;cwnd=10;";
    add(a);
    const auto tags = report(false);
    EXPECT_EQ(
        R"([{"cdnid":7,"dltype":"video","downloads":[{"dur":2500,"headers":[0],"ranges":[[0,999]],"servertcp":[[23,0,10]],"tcpid":1,"time":0,"trace":[[1000,400,600],[300,-1],[1200,0]],"tresp":100}],"id":"55","interval":500,"url":"http://cdn.example/v"}])",
        tags.at("urls"));
    EXPECT_EQ(R"(["rtt","ssthresh","cwnd"])", tags.at("tcpinfo"));
}

TEST_F(DownloadReporterTest, ReportsLookupsByTheirServers) {
    reporter.dnsLookupCompleted(1, {"9.9.9.9", "1.1.1.1", "9.9.9.9"}, 12, {"cdn.example", "edge.example"},
                                {{"2001:db8::1", 300}});
    reporter.dnsLookupFailed(0, {"1.1.1.1", "9.9.9.9"}, 40, "gone.example", -80);
    reporter.dnsLookupFailed(0, {"8.8.8.8"}, 40, "late.example", -53);
    EXPECT_EQ(
        R"([{"failures":[{"error":"unknown","host":"gone.example","tdns":40,"time":-40,"type":"A"}],)"
        R"("lookups":[{"cnames":["cdn.example","edge.example"],"ips":[{"ip":"2001:db8::1","ttl":300}],"tdns":12,"time":-12,"type":"AAAA"}],)"
        R"("servers":["1.1.1.1","9.9.9.9"]},)"
        R"({"failures":[{"error":"timeout","host":"late.example","tdns":40,"time":-40,"type":"A"}],"servers":["8.8.8.8"]}])",
        report(false)["dns"]);
}

TEST(DownloadReporterParametersTest, TakesTheFirstWordOfEachField) {
    struct Case {
        const char* fields;
        const char* json;
    };
    const Case cases[] = {
        {" rtt ,\tcwnd extra, ssthresh,, ", R"(["rtt","cwnd","ssthresh"])"}, {"", ""}, {",,", ""}};
    for (const Case& c : cases) {
        DownloadReporter reporter(nullptr, 0);
        reporter.setParameters(false, 250, 500, c.fields);
        quorvex::test::ScopedRecordingSink sink;
        reporter.dnsLookupFailed(0, {"8.8.8.8"}, 1, "h", -53);
        reporter.writeReport(false);
        const auto records = quorvex::test::recordsOfType(*sink, "dlreport");
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.json, records[0].tags.count("tcpinfo") ? records[0].tags.at("tcpinfo") : "") << c.fields;
    }
}

TEST(DownloadReporterTcpInfoTest, ReadsPairsUntilTheFirstMalformedOne) {
    struct Case {
        const char* fields;
        const char* text;
        std::vector<int64_t> values;
    };
    const Case cases[] = {
        {"rtt,ssthresh,cwnd", "rtt=23;cwnd=10;", {23, 0, 10}},
        {"rtt,ssthresh,cwnd", " rtt = 23;cwnd=10 ;", {23, 0, 0}},
        {"rtt,cwnd", "rtt=-5;rtt=+7;", {7, 0}},
        {"rtt", "rtt=9223372036854775807;", {INT64_MAX}},
        {"rtt", "rtt=-9223372036854775808;", {INT64_MIN}},
        {"rtt", "rtt=9223372036854775808;", {}},
        {"rtt", "rtt=;", {}},
        {"rtt", "rtt=5", {}},
        {"rtt", "", {}},
        {"", "rtt=5;", {}},
    };
    for (const Case& c : cases) {
        DownloadReporter reporter(nullptr, 0);
        reporter.setParameters(false, 0, 0, c.fields);
        EXPECT_EQ(c.values, reporter.parseServerTcpInfo(c.text)) << c.text;
    }
}

TEST(DownloadReporterTimelineTest, MergesShortGapsIntoTheLastEntry) {
    struct Case {
        const char* name;
        Timeline before;
        int64_t value;
        int32_t code;
        Timeline after;
    };
    const Case cases[] = {
        {"short pause crosses a boundary", {{900, 5000}}, 200, -1, {{1100, 5000, 0}}},
        {"long pause", {{900, 5000}}, 300, -1, {{900, 5000}, {300, -1}}},
        {"short wait after data", {{900, 5000}}, 10, -3, {{910, 5000}}},
        {"longer wait", {{900, 5000}}, 30, -3, {{900, 5000}, {30, -3}}},
        {"idle after idle", {{900, 5000}, {100, -2}}, 50, -2, {{900, 5000}, {150, -2}}},
        {"nothing", {{900, 5000}}, 0, -1, {{900, 5000}}},
        {"first entry", {}, 5, -2, {{5, -2}}},
    };
    DownloadReporter reporter(nullptr, 0);
    reporter.setParameters(false, 250, 500, "");
    for (const Case& c : cases) {
        Timeline timeline = c.before;
        reporter.appendTimelineEntry(c.value, 1000, c.code, timeline);
        EXPECT_EQ(c.after, timeline) << c.name;
    }
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
