#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "IAseConfigParameter.h"
#include "ILocationSetMonitor.h"
#include "LocationSetMonitor.h"
#include "PlaybackReporter.h"
#include "ReportFixture.h"
#include "ReportRecords.h"
#include "SimpleLocationSetMonitor.h"
#include "StubLocationSetMonitor.h"
#include "TempDir.h"
#include "TestReportClock.h"
#include "ZVError.h"
#include "ZokLibStandIn.h"

namespace quorvex {
namespace zoklog {
namespace {

using ase::TimeValue;

class FixedMonitor : public quorvex::test::StubLocationSetMonitor {
public:
    explicit FixedMonitor(std::string key) : StubLocationSetMonitor(std::move(key), 4000, 0.5) {}
};

class PlaybackReporterTest : public ::testing::Test {
public:
    static constexpr uint64_t START = 7000000;

    PlaybackReporterTest() : clock(START), core(folder.path()) {
        manifest = quorvex::test::reportManifest({{"100 a1", 96}, {"100 a2", 192}},
                                        {{"2 v1", 1000}, {"2 v2", 2000}, {"bad", 3000}});
    }

    std::shared_ptr<PlaybackReporter> make(const config::SystemData::Group& streaming = {}) {
        if (!streaming.empty()) core.getSystemData()->setSystemFileGroup("streaming", streaming);
        auto reporter = std::make_shared<PlaybackReporter>(&core, 42);
        reporter->addManifest(manifest);
        return reporter;
    }

    // The records (one line each) written while the calls run.
    template <typename F>
    std::vector<std::string> during(F&& calls) {
        quorvex::test::ScopedRecordingSink sink;
        calls();
        return quorvex::test::recordLines(*sink);
    }

    // The one record of the type written while the calls run, as its tags.
    template <typename F>
    std::map<std::string, std::string> recordDuring(const std::string& type, F&& calls) {
        quorvex::test::ScopedRecordingSink sink;
        calls();
        const auto records = quorvex::test::recordsOfType(*sink, type);
        EXPECT_EQ(1u, records.size()) << type;
        return records.empty() ? std::map<std::string, std::string>() : records.back().tags;
    }

    // The line without the key, whose value depends on the machine.
    static std::string withoutKey(const std::string& line, const std::string& key) {
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos) return line;
        return line.substr(0, at) + line.substr(std::min(line.size(), line.find(' ', at + 1)));
    }

    static std::vector<std::string> typesOf(const std::vector<std::string>& lines) {
        std::vector<std::string> types;
        for (const std::string& line : lines) types.push_back(line.substr(0, line.find(' ')));
        return types;
    }

    // Play request, selections, buffering and a clean start.
    void startSession(PlaybackReporter& r) {
        r.playRequested(TimeValue(0, 1000));
        r.streamSelected(0, 1, 0, TimeValue(0, 1000), 5000, 4000);
        r.streamSelected(0, 0, 0, TimeValue(0, 1000), 5000, 4000);
        r.streamingStarted(0, 0);
        clock.advance(400);
        r.bufferingComplete(0, 350, 4500, 3800);
        r.presentationStarted("", base::Time());
    }

    quorvex::test::TempDir folder;
    quorvex::test::TestReportClock clock;
    quorvex::test::ZokLibStandIn core;
    std::shared_ptr<ase::Manifest> manifest;
};

TEST_F(PlaybackReporterTest, FollowsASessionFromRequestToEnd) {
    auto r = make();
    std::vector<std::string> lines = during([&] {
        r->playRequested(TimeValue(0, 1000));
        r->streamSelected(0, 1, 0, TimeValue(0, 1000), 5000, 4000);  // first selection: no switch record
        r->streamSelected(0, 1, 0, TimeValue(0, 1000), 5000, 4000);  // same stream again
        r->streamSelected(0, 0, 1, TimeValue(0, 1000), 5000, 4000);
        r->streamSelected(0, 1, 2, TimeValue(0, 1000), 5000, 4000);  // key did not parse: unknown
        r->startupEvent("authorized");
        clock.advance(100);
        r->startupEvent("authorized");
        r->streamingStarted(0, 0);
        clock.advance(400);
        r->bufferingComplete(0, 350, 4500, 3800);
        r->presentationStarted("info", base::Time());
    });
    ASSERT_EQ((std::vector<std::string>{"startplay", "startplayevents"}), typesOf(lines));
    EXPECT_EQ(
        "startplay 30 abitrate=192 actualbt=400 actualbw=3800 additionalInfo=info adlid=a2 cachehit=false "
        "downloadables=[{\"bitrate\":96,\"dlid\":\"a1\",\"type\":\"audio\"},{\"bitrate\":192,\"dlid\":\"a2\","
        "\"type\":\"audio\"},{\"bitrate\":1000,\"dlid\":\"v1\",\"type\":\"video\"},{\"bitrate\":2000,"
        "\"dlid\":"
        "\"v2\",\"type\":\"video\"}] fastplay=false groupname=control initialbt=350 initialbw=4500 mid=42 "
        "moff=0 pipeline=true playdelay=500 soffms=500 vbitrate=1000 vdlid=v1 zelpretries=0 zelptimeout=20",
        withoutKey(lines[0], "nettype"));
    EXPECT_EQ("startplayevents 30 eventlist={\"authorized\":100} reason=start soffms=500", lines[1]);

    // A video switch, a pause and a rebuffer with its resume.
    lines = during([&] {
        r->streamSelected(0, 1, 1, TimeValue(4, 1), 6000, 5000);
        r->playStateChanged(TimeValue(5, 1), false);
        r->playStateChanged(TimeValue(5, 1), false);
        clock.advance(1000);
        r->playbackStopped(ZVErr(ZVErr_Rebuffer), TimeValue(9500, 1000), base::Time());
        clock.advance(200);
        r->presentationStarted("", base::Time());
    });
    ASSERT_EQ(
        (std::vector<std::string>{"chgstrm", "statechanged", "intrplay", "resumeplay", "startplayevents"}),
        typesOf(lines));
    EXPECT_EQ(
        "chgstrm 30 bw=6000 lbw=5000 moff=4 soffms=500 vbitrate=2000 vbitrateold=1000 vdlid=v2 vdlidold=v1",
        lines[0]);
    EXPECT_EQ("statechanged 30 moff=5 newstate=Paused oldstate=Playing soffms=500", lines[1]);
    EXPECT_EQ("intrplay 30 moff=9 soffms=1500", lines[2]);
    EXPECT_NE(std::string::npos, lines[3].find(" playdelay=200 reason=rebuffer "));
    EXPECT_EQ(std::string::npos, lines[3].find("initialbt"));  // cleared by the first start
    EXPECT_EQ("startplayevents 30 eventlist={} reason=rebuffer soffms=1700", lines[4]);

    // Playing time on the rendered streams, then the end of the title.
    lines = during([&] {
        r->renderedStreamChanged(0, 1, 0, TimeValue(0, 1));
        r->renderedStreamChanged(0, 0, 1, TimeValue(0, 1));
        r->updatePlaybackPosition(TimeValue(0, 1), 3, 3);
        r->updatePlaybackPosition(TimeValue(2500, 1000), 3, 3);
        r->updatePlaybackPosition(TimeValue(1000, 1000), 3, 3);  // earlier: nothing added
        r->updatePlaybackPosition(TimeValue(1500, 1000), 5, 3);
        r->setRenderStatistics({100, 0, -1, -1, 99, 1, -1}, {});
        clock.advance(300);
        r->playbackEnded(ZVErr(ZVErr_EndOfStream), TimeValue(3000, 1000));
    });
    ASSERT_EQ(std::vector<std::string>{"endplay"}, typesOf(lines));
    EXPECT_EQ(
        "endplay 30 "
        "cdndldist=[{\"cdnid\":3,\"dls\":[{\"adlid\":\"a2\",\"bitrate\":192,\"tm\":3000},{\"bitrate\":"
        "1000,\"dlid\":\"v1\",\"tm\":2500}]},{\"cdnid\":5,\"dls\":[{\"bitrate\":1000,\"dlid\":\"v1\",\"tm\":"
        "500}]}] "
        "endreason=ended mid=42 minconnecttime=0 moff=3 networkdist=[] "
        "outputdist=[{\"mode\":\"internal\",\"tm\":"
        "3000}] playqualaudio={} playqualvideo={\"numdec\":100,\"numren\":99,\"numrendrop\":1,\"numskip\":0} "
        "soffms=2000 totaltime=3",
        lines[0]);
}

TEST_F(PlaybackReporterTest, EdgesOfTheSessionRecords) {
    struct Case {
        const char* name;
        std::function<void(PlaybackReporterTest&, PlaybackReporter&)> calls;
        std::vector<std::string> types;
    };
    const Case cases[] = {
        {"aborted failure changes nothing",
         [](PlaybackReporterTest&, PlaybackReporter& r) {
             r.playRequested(TimeValue(0, 1));
             ZVErr error(ZVErr_NetworkError);
             error.push(ZVErr_Aborted);
             r.playbackFailure(error);
             r.playbackEnded(ZVErr(), TimeValue(0, 1));
         },
         {}},
        {"failure before the start writes a failed start",
         [](PlaybackReporterTest&, PlaybackReporter& r) {
             r.playRequested(TimeValue(0, 1));
             r.playbackFailure(ZVErr(ZVErr_MC_StreamSetIncomplete));
             r.playbackEnded(ZVErr(), TimeValue(0, 1));  // never started: no end record
         },
         {"startplay", "startplayevents"}},
        {"unregistered stream failure writes no start",
         [](PlaybackReporterTest&, PlaybackReporter& r) {
             r.playRequested(TimeValue(0, 1));
             r.streamingFailure(0, 1, 9, -62, 0, "stall");
         },
         {}},
        {"registered stream failure writes a failed start",
         [](PlaybackReporterTest&, PlaybackReporter& r) {
             r.playRequested(TimeValue(0, 1));
             r.streamingFailure(0, 1, 0, -62, 0, "stall");
         },
         {"startplay", "startplayevents"}},
        {"rendered stream across manifests",
         [](PlaybackReporterTest& t, PlaybackReporter& r) {
             r.renderedStreamChanged(0, 1, 0, TimeValue(0, 1));
             r.addManifest(t.manifest);
             r.renderedStreamChanged(1, 1, 0, TimeValue(0, 1));
             r.renderedStreamChanged(1, 1, 0, TimeValue(0, 1));
         },
         {"renderstrmswitch"}},
        {"user abort after a start",
         [](PlaybackReporterTest& t, PlaybackReporter& r) {
             t.startSession(r);
             r.playbackStopped(ZVErr(ZVErr_Stop), TimeValue(1, 1), base::Time());
             r.userStateChanged(1);
             r.userStateChanged(0);
             r.playbackEnded(ZVErr(), TimeValue(1, 1));
         },
         {"startplay", "startplayevents", "playbackaborted", "endplay"}},
        {"audio switch",
         [](PlaybackReporterTest&, PlaybackReporter& r) {
             r.playRequested(TimeValue(0, 1));
             r.audioTrackChangeCompleted();  // none pending
             r.audioTrackChangeRequested("en", 2, "de", 6);
             r.audioTrackChangeCompleted();
             r.audioTrackChangeCompleted();
         },
         {"audioswitch"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = make();
        EXPECT_EQ(c.types, typesOf(during([&] { c.calls(*this, *r); })));
    }
}

TEST_F(PlaybackReporterTest, RecordValuesOfSwitchesAndAborts) {
    auto r = make();
    r->renderedStreamChanged(0, 1, 0, TimeValue(0, 1));
    r->addManifest(manifest);
    auto tags = recordDuring("renderstrmswitch", [&] { r->renderedStreamChanged(1, 1, 1, TimeValue(7, 1)); });
    EXPECT_EQ("true", tags["manifestswitch"]);
    EXPECT_EQ("v2", tags["vdlid"]);
    EXPECT_EQ("1000", tags["vbitrateold"]);

    tags = recordDuring("audioswitch", [&] {
        r->audioTrackChangeRequested("en", 2, "de", 6);
        clock.advance(70);
        r->audioTrackChangeCompleted();
    });
    EXPECT_EQ("{\"chan\":2,\"lang\":\"en\"}", tags["oldtrackinfo"]);
    EXPECT_EQ("{\"chan\":6,\"lang\":\"de\"}", tags["newtrackinfo"]);
    EXPECT_EQ("70", tags["switchdelay"]);

    auto aborted = make();
    startSession(*aborted);
    aborted->playbackStopped(ZVErr(ZVErr_Rebuffer), TimeValue(1, 1), base::Time());
    clock.advance(250);
    aborted->userStateChanged(0);
    tags = recordDuring("playbackaborted", [&] { aborted->playbackEnded(ZVErr(), TimeValue(1, 1)); });
    EXPECT_EQ("resumeplay", tags["abortedevent"]);
    EXPECT_EQ("rebuffer", tags["resumeplayreason"]);
    EXPECT_EQ("250", tags["waittime"]);
}

TEST_F(PlaybackReporterTest, FailedPlaybackCarriesItsCodeAndServerDetails) {
    class ServerError : public ZVError {
    public:
        ServerError() : ZVError(ZVErr_ZELP_ResponseFailed) {}
        base::Variant toVariant() const override {
            return base::Variant::StringMap{{"actionid", 1}, {"zelperr", 1010}};
        }
    };
    class RequestError : public ZVError {
    public:
        RequestError() : ZVError(ZVErr_ZELP_RequestFailed) {}
        base::Variant toVariant() const override {
            return base::Variant::StringMap{
                {"transactionname", "authorization"}, {"endpoint", "/a"}, {"clientreqid", "req-9"}};
        }
    };
    auto r = make();
    r->playRequested(TimeValue(0, 1));
    r->networkError(-99, 503);
    ZVErr error;
    error.pushError(std::make_shared<RequestError>());
    error.pushError(std::make_shared<ServerError>());
    const auto tags = recordDuring("startplay", [&] { r->playbackFailure(error); });
    EXPECT_EQ("1.8.1010", tags.at("errorcode"));
    EXPECT_EQ("ZelpAuthorizationFailed.NoAction.1010", tags.at("errorstring"));
    EXPECT_EQ("req-9", tags.at("xclientreqid"));
    EXPECT_EQ("1010", tags.at("zelperr"));
    EXPECT_EQ("503", tags.at("httperr"));
    EXPECT_EQ("-99", tags.at("nwerr"));
}

TEST_F(PlaybackReporterTest, ReportsDownloadRequests) {
    auto r = make();
    r->playRequested(TimeValue(0, 1));
    r->connectionOpened(1, 0, "c3.example", 80, "3", "10.0.0.2", "192.0.2.3", 25, 4);
    r->connectionOpened(2, 0, "c5.example", 80, "5", "10.0.0.3", "192.0.2.5", 35, 4);
    const auto video = quorvex::test::streamUrl(manifest, 1, 0, "http://c3.example/v1?tok=s", 3);
    auto attempt = [&](int32_t connection, const std::string& url, int32_t status, int32_t error,
                       int32_t body) {
        ase::HttpAttemptRecord a;
        a.manifestUrl = video;
        a.connectionId = connection;
        a.url = url;
        a.firstByte = 0;
        a.lastByte = 999;
        a.requestTime = net::MicroTime(int64_t(START) * 1000);
        a.responseTime = net::MicroTime(int64_t(START + 30) * 1000);
        a.completionTime = net::MicroTime(int64_t(START + 130) * 1000);
        a.httpStatus = status;
        a.aseErrorCode = error;
        a.bodyBytes = body;
        return a;
    };
    struct Case {
        const char* name;
        ase::HttpAttemptRecord attempt;
        std::vector<std::string> lines;
        const char* logged;
    };
    const Case cases[] = {
        {"direct",
         attempt(1, "http://c3.example/v1?tok=s", 206, 0, 1000),
         {"dlreq 30 brecv=1000 cdnid=3 dltype=video ip1=10.0.0.2 range=0-999 rtt1=25 trecv=130 tresp=30 "
          "url1=http://c3.example/v1 vdlid=v1"},
         ""},
        {"redirect", attempt(1, "http://c3.example/v1?tok=s", 302, 0, 0), {}, ""},
        {"moved to a second connection",
         attempt(2, "http://c5.example/v1?tok=t", 206, 0, 1000),
         {"dlreq 30 brecv=1000 cdnid=3 dltype=video ip1=10.0.0.2 ip2=10.0.0.3 range=0-999 rtt1=25 rtt2=35 "
          "trecv=130 tresp=30 url1=http://c3.example/v1 url2=http://c5.example/v1 vdlid=v1"},
         ""},
        {"connect time-out with data",
         attempt(1, "http://c3.example/v1?tok=s", 206, -57, 10),
         {"dlreq 50 brecv=10 cdnid=3 dltype=video ip1=10.0.0.2 nwerr=datatimeout range=0-999 rtt1=25 "
          "trecv=130 "
          "tresp=30 url1=http://c3.example/v1 vdlid=v1"},
         "downloadRecord reported connection timeout but recevied 10 bytes"},
        {"curl time-out alone",
         attempt(1, "http://c3.example/v1?tok=s", 206, -13, 1000),
         {"dlreq 30 brecv=1000 cdnid=3 dltype=video ip1=10.0.0.2 range=0-999 rtt1=25 trecv=130 tresp=30 "
          "url1=http://c3.example/v1 vdlid=v1"},
         ""},
        {"unknown connection",
         attempt(8, "http://c3.example/v1?tok=s", 206, 0, 1000),
         {},
         "No transport data for tcpId 8\nerror [PLAYBACK_REPORTER] Not transport data for tcpId 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvex::test::ScopedRecordingSink sink;
        r->httpAttempt(c.attempt);
        std::vector<std::string> lines = quorvex::test::recordLines(*sink);
        for (std::string& line : lines) line = withoutKey(line, "nettype");
        EXPECT_EQ(c.lines, lines);
        EXPECT_NE(std::string::npos, sink->lines().find(c.logged)) << sink->lines();
    }
    ase::HttpAttemptRecord orphan = attempt(1, "http://c3.example/v1", 206, 0, 1000);
    orphan.manifestUrl.reset();
    EXPECT_NE(std::string::npos,
              quorvex::test::loggedDuring([&] { r->httpAttempt(orphan); }).find("Invalid ManifestUrl in HttpAttempt"));
}

TEST_F(PlaybackReporterTest, BandwidthReportSplitsSamplesIntoIntervals) {
    auto r = make({{"bwReportWindow", "0x10"}});
    r->playRequested(TimeValue(0, 1));
    ase::BwEntry entry;
    entry.start = net::MicroTime(int64_t(START + 5000) * 1000);
    entry.end = net::MicroTime(int64_t(START + 7500) * 1000);
    entry.intervalMs = 1000;
    entry.bytesPerInterval = {10, 20, 5};
    entry.monoStartMs = START + 5000;
    ase::BwEntry empty = entry;
    empty.bytesPerInterval.clear();
    ase::BwEntry unset = entry;
    unset.end = net::MicroTime::INFINITE;
    EXPECT_TRUE(during([&] { r->bandwidthSample(entry); }).empty());  // the 16 ms window is not over
    clock.advance(16);
    const auto tags = recordDuring("report", [&] {
        r->bandwidthSample(empty);
        r->bandwidthSample(unset);
    });
    EXPECT_EQ(R"([{"b":10,"e":1000,"s":0},{"b":20,"e":2000,"s":1000},{"b":5,"e":2500,"s":2000}])",
              tags.at("bwdata"));
    EXPECT_EQ("5000", tags.at("startoffset"));
}

TEST_F(PlaybackReporterTest, WindowsReadWithBasePrefixes) {
    // A window of text that is no number is 0: every sample is reported.
    auto r = make({{"bwReportWindow", "soon"}});
    r->playRequested(TimeValue(0, 1));
    ase::BwEntry entry;
    entry.start = net::MicroTime(int64_t(START) * 1000);
    entry.end = net::MicroTime(int64_t(START + 10) * 1000);
    entry.intervalMs = 1000;
    entry.bytesPerInterval = {10};
    EXPECT_EQ(1u, during([&] { r->bandwidthSample(entry); }).size());
    EXPECT_EQ(1u, during([&] { r->bandwidthSample(entry); }).size());
}

TEST_F(PlaybackReporterTest, ServerSelectionsAreReportedOnceClosed) {
    auto r = make();
    r->playRequested(TimeValue(0, 1));
    auto east = std::make_shared<FixedMonitor>("east");
    r->serverSelected(3, east, 1, 1000);
    clock.advance(400);
    r->serverSelected(5, east, 5, 0);
    clock.advance(100);
    const auto tags = recordDuring("serversel", [&] {
        r->cdnSelected(5, "c5", 30, 6000, "", "", "performance", 0);  // forced report
    });
    EXPECT_EQ(
        R"([{"key":"east","servers":[{"cdnid":3,"usage":[{"bitrate":1000,"conf":0.5,"dur":400,"reason":"startup","time":0,"tp":4000}]}]}])",
        tags.at("locations"));
    // The server still in use is reported once the selection closes.
    const auto end = recordDuring("serversel", [&] {
        r->serverSelected(3, east, 7, 0);
        r->cdnSelected(3, "c3", 30, 6000, "", "", "failover", 0);
    });
    EXPECT_EQ(
        R"([{"key":"east","servers":[{"cdnid":5,"usage":[{"conf":0.5,"dur":100,"reason":"performance","time":400,"tp":4000}]}]}])",
        end.at("locations"));
}

TEST_F(PlaybackReporterTest, CdnSelectionAndRoute) {
    auto r = make();
    r->playRequested(TimeValue(0, 1));
    auto tags = recordDuring("cdnsel", [&] { r->cdnSelected(3, "c3", 30, 6000, "d", "t", "s", 5); });
    EXPECT_EQ(
        R"([{"id":3,"level":1,"locid":"east","lowg":false,"nm":"c3","rk":2,"wt":60},{"id":5,"level":2,"locid":"west","lowg":false,"nm":"c5","rk":1,"wt":40}])",
        tags.at("cdninfo"));
    EXPECT_EQ("5", tags.at("pricdnid"));
    EXPECT_EQ(0u, tags.count("oldcdnid"));
    tags = recordDuring("route", [&] {
        r->traceRoute("192.0.2.3", {{1, "10.0.0.2", "10.0.0.1", 1}, {2, "10.0.1.2", "192.0.2.3", 9}});
    });
    EXPECT_EQ(0u, tags.count("srcip"));
    EXPECT_EQ("3", tags.at("cdnid"));
    EXPECT_EQ(
        R"([{"ip":"10.0.0.1","num":1,"rtt":1,"src":"10.0.0.2"},{"ip":"192.0.2.3","num":2,"rtt":9,"src":"10.0.1.2"}])",
        tags.at("route"));
}

TEST_F(PlaybackReporterTest, ConnectionCountMovesOnlyForConnectionsCountedOpen) {
    auto r = make();
    startSession(*r);
    // A failure of a connection never opened must not leave the count at -1,
    // which would keep the next open from marking the change.
    r->connectionFailed(7, 0, "h", 80, "3", "", "192.0.2.3", 0, 0, -58, 0);
    clock.advance(1000);
    r->connectionOpened(1, 0, "h", 80, "3", "10.0.0.2", "192.0.2.3", 20, 0);
    clock.advance(500);
    r->connectionClosed(1, 0, 0, 1, false);
    r->connectionClosed(1, 0, 0, 1, false);  // closed twice: counted once
    clock.advance(700);
    r->connectionOpened(2, 0, "h", 80, "3", "10.0.0.2", "192.0.2.3", 20, 0);
    clock.advance(300);
    r->connectionClosed(2, 0, 0, 1, false);
    const auto tags = recordDuring("endplay", [&] { r->playbackEnded(ZVErr(), TimeValue(1, 1)); });
    const std::string type = core.getSystemData()->getNetworkType();
    EXPECT_EQ("[{\"dist\":[{\"bytes\":0,\"tm\":800}],\"nettype\":\"" + type + "\"}]", tags.at("networkdist"));
}

TEST_F(PlaybackReporterTest, DownloadReportRunsWhenSwitchedOn) {
    auto r = make();
    r->setDownloadReportParameters(true, "rtt", false, 250, 500);
    r->playRequested(TimeValue(0, 1));
    r->connectionOpened(1, 0, "c3.example", 443, "3", "10.0.0.2", "192.0.2.3", 20, 4);
    const auto tags =
        recordDuring("dlreport", [&] { r->playbackFailure(ZVErr(ZVErr_MC_StreamSetIncomplete)); });
    EXPECT_EQ(R"(["rtt"])", tags.at("tcpinfo"));
    EXPECT_NE(std::string::npos, tags.at("connections").find(R"("port":443)"));
}

TEST_F(PlaybackReporterTest, CallsFromManyThreadsAreSerialised) {
    auto r = make();
    r->setDownloadReportParameters(true, "", false, 250, 500);
    r->playRequested(TimeValue(0, 1));
    quorvex::test::ScopedRecordingSink sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int32_t id = t * 1000 + i;
                r->connectionOpened(id, 0, "h", 80, "3", "10.0.0.2", "192.0.2.3", 20, 0);
                r->streamSelected(0, 1, i % 2, TimeValue(i, 1), 5000, 4000);
                r->updatePlaybackPosition(TimeValue(i, 1), 3, 3);
                r->bufferLevelChanged(0, 1, TimeValue(i + 5, 1));
                r->connectionClosed(id, 0, 0, 1, false);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(quorvex::test::recordsOfType(*sink, "chgstrm").empty());
}

// The streaming parameters' defaults.
class DefaultParameters : public ase::IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

// A failure before the playback starts closes the server selection from the
// failing thread (the pumping thread) while the download thread still feeds
// the selection's monitor: the real monitors of both kinds, read as the
// report reads them and fed as the downloads feed them.
TEST_F(PlaybackReporterTest, AFailureClosesTheSelectionWhileTheDownloadsFeedItsMonitor) {
    const auto parameters = std::make_shared<DefaultParameters>();
    const struct {
        const char* name;
        std::function<std::shared_ptr<ase::ILocationSetMonitor>()> make;
    } monitors[] = {
        {"measurement window", [&] { return ase::SimpleLocationSetMonitor::create("east", parameters); }},
        {"distribution", [&] { return ase::LocationSetMonitor::create("east", parameters); }},
    };
    for (const auto& kind : monitors) {
        SCOPED_TRACE(kind.name);
        auto r = make();
        r->playRequested(TimeValue(0, 1));
        const std::shared_ptr<ase::ILocationSetMonitor> monitor = kind.make();
        std::atomic<int> chunks{0};
        std::atomic<bool> done{false};
        std::thread downloads([&] {
            r->serverSelected(3, monitor, 1, 1000);
            while (!done.load()) {
                monitor->dataReceived(ase::MEDIA_VIDEO, 16384, false);
                monitor->dataReceived(ase::MEDIA_AUDIO, 4096, false);
                if (chunks.fetch_add(1) % 64 == 63) monitor->downloadStopped(ase::MEDIA_VIDEO);
            }
        });
        while (chunks.load() < 256) std::this_thread::yield();
        const auto tags =
            recordDuring("serversel", [&] { r->playbackFailure(ZVErr(ZVErr_MC_DevicePlaybackError)); });
        // The downloads go on after the report, as they do until the
        // session is torn down.
        const int after = chunks.load() + 256;
        while (chunks.load() < after) std::this_thread::yield();
        done.store(true);
        downloads.join();
        const std::string locations = tags.count("locations") ? tags.at("locations") : std::string();
        EXPECT_NE(std::string::npos, locations.find(R"("key":"east")")) << locations;
        EXPECT_NE(std::string::npos, locations.find(R"("cdnid":3)")) << locations;
    }
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
