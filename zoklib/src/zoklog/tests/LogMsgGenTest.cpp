#include <gtest/gtest.h>

#include <functional>

#include "ISystem.h"
#include "LinuxSystem.h"
#include "LogMsgGen.h"
#include "ReportRecords.h"
#include "SystemData.h"
#include "TempDir.h"

namespace quorvex {
namespace zoklog {
namespace {

using quorvex::test::recordLines;

struct BuilderCase {
    const char* name;
    std::function<void()> write;
    std::vector<std::string> lines;
};

std::vector<std::string> linesOf(const std::function<void()>& write) {
    quorvex::test::ScopedRecordingSink sink;
    write();
    return recordLines(*sink);
}

StartPlayValues startValues(int64_t httpErr, bool cacheHit) {
    StartPlayValues v;
    v.mid = 7;
    v.soffms = 0;
    v.vbitrate = 0;  // not above 0: left out
    v.abitrate = 96;
    v.authorizationTime = 40;
    v.playDelay = 12;
    v.error.httpErr = httpErr;
    v.error.zelpErr = -1;
    v.error.actZelpTimeout = -5;
    v.cacheHit = cacheHit;
    v.manifestAge = 3;
    return v;
}

ResumePlayValues resumeValues(int64_t initialBw, int64_t initialBt) {
    ResumePlayValues v;
    v.mid = 7;
    v.initialBw = initialBw;
    v.initialBt = initialBt;
    v.error.httpErr = 601;
    v.network.netType = "wifi";
    v.network.netSpec = "n";  // no carrier: left out
    return v;
}

const std::vector<BuilderCase>& builderCases() {
    static const std::vector<BuilderCase> cases = {
        {"NumbersOfMinusOneAreLeftOut",
         [] { logRepos(0, -2, -1, 5); },
         {"repos 30 moff=0 moffold=-2 soffms=5"}},
        {"AllOnesUnsignedIsWritten",
         [] { logConnSel1(uint32_t(-1), 2, 0); },
         {"connsel1 30 actualmaxnum=2 origmaxnum=4294967295 rtt=0"}},
        {"AbortedWaitTimeUnsigned",
         [] { logPlaybackAborted(7, 10, false, uint32_t(-1), "control", ""); },
         {"playbackaborted 30 abortedevent=resumeplay groupname=control mid=7 soffms=10 "
          "waittime=4294967295"}},
        {"CdnSelOwnConditions",
         [] { logCdnSel("[]", 1, 0, 2, 30, 5000, "", "probe", 0, "perf", 9); },
         {"cdnsel 30 cdninfo=[] oldcdnid=0 pricdnid=1 selcdnbw=5000 selcdnid=2 selcdnrtt=30 selreason=perf "
          "soffms=9 "
          "testreason=probe"}},
        {"CdnSelNegativeOldIdAndThreshold",
         [] { logCdnSel("", 1, -3, 2, 30, 5000, "d", "", 7, "", 9); },
         {"cdnsel 30 cdnbwdata=d fastselthreshold=7 pricdnid=1 selcdnbw=5000 selcdnid=2 selcdnrtt=30 "
          "soffms=9"}},
        {"StartPlayInfoHasNoErrorKeys",
         [] { logStartPlay(30, startValues(404, false)); },
         {"startplay 30 abitrate=96 cachehit=false fastplay=false mid=7 pipeline=false playdelay=12 soffms=0 "
          "zelpat=40"}},
        {"StartPlayCacheHit",
         [] { logStartPlay(30, startValues(-1, true)); },
         {"startplay 30 abitrate=96 cachehit=true fastplay=false manifestage=3 mid=7 pipeline=false "
          "playdelay=12 "
          "soffms=0 zelpactualat=40"}},
        {"StartPlayHttpErrorCeiling",
         [] { logStartPlay(50, startValues(601, false)); },
         {"startplay 50 abitrate=96 cachehit=false fastplay=false mid=7 pipeline=false playdelay=12 soffms=0 "
          "zelpat=40"}},
        {"StartPlayHttpError600",
         [] { logStartPlay(50, startValues(600, false)); },
         {"startplay 50 abitrate=96 cachehit=false fastplay=false httperr=600 mid=7 pipeline=false "
          "playdelay=12 "
          "soffms=0 zelpat=40"}},
        {"ResumeInitialPairNeedsPositiveTime",
         [] { logResumePlay(50, resumeValues(5000, 0)); },
         {"resumeplay 50 httperr=601 mid=7 nettype=wifi"}},
        {"ResumeInitialTimeAlone",
         [] { logResumePlay(30, resumeValues(-1, 3)); },
         {"resumeplay 30 initialbt=3 mid=7 nettype=wifi"}},
        {"ResumeWithCarrier",
         [] {
             ResumePlayValues v = resumeValues(-1, -1);
             v.network.carrier = "acme";
             v.network.mcc = "262";
             v.network.mnc = "01";
             logResumePlay(30, v);
         },
         {"resumeplay 30 carrier=acme mcc=262 mid=7 mnc=01 netspec=n nettype=wifi"}},
        {"EndPlayErrorTextsAtInfo",
         [] {
             EndPlayValues v;
             v.errorMsg = "m";
             v.errorCode = "1.0";
             v.actZelpTimeout = 0;
             v.minConnectTime = uint32_t(-1);
             v.mcc = "262";  // no carrier: left out
             logEndPlay(false, v);
         },
         {"endplay 30 actzelptimeout=0 errorcode=1.0 errormsg=m minconnecttime=4294967295"}},
        {"EndPlayFailedWithCarrierHasNoNetspec",
         [] {
             EndPlayValues v;
             v.carrier = "acme";
             v.streamingErrorCode = -57;
             v.endReason = "error";
             logEndPlay(true, v);
         },
         {"endplay 50 carrier=acme endreason=error minconnecttime=0 streamingerrorcode=-57"}},
        {"DlReqTimedTextHasNoIdKey",
         [] {
             DlReqValues v;
             v.dlType = "timedtext";
             v.downloadId = "55";
             v.httpErr = 601;
             logDlReq(true, v);
         },
         {"dlreq 50 dltype=timedtext httperr=601"}},
        {"DlReqUrlsLoseQueryAndFragment",
         [] {
             DlReqValues v;
             v.dlType = "audio";
             v.downloadId = "55";
             v.url1 = "http://cdn.example/a/b?token=secret";
             v.url2 = "http://edge.example/a#frag";
             v.httpErr = 399;
             logDlReq(false, v);
         },
         {"dlreq 30 adlid=55 dltype=audio url1=http://cdn.example/a/b url2=http://edge.example/a"}},
        {"ReportOfNoSamplesLogsNothing",
         [] {
             logReport(1, 2, 3, "", "", "[]", BufferLevels());
             logReport(1, 2, 3, "", "", "", BufferLevels());
         },
         {}},
        {"ReportWithBuffers",
         [] {
             BufferLevels buffers;
             buffers.videoMs = 0;
             buffers.audioBytes = 10;
             logReport(1, 2, 0, "10.0.0.1", "", "[{}]", buffers);
         },
         {"report 30 abuflbytes=10 bwdata=[{}] soffms=1 startoffset=0 starttime=2 vbuflmsec=0 vip=10.0.0.1"}},
    };
    return cases;
}

class LogMsgGenTest : public ::testing::TestWithParam<BuilderCase> {};

TEST_P(LogMsgGenTest, WritesTheKeysOfItsKinds) {
    EXPECT_EQ(GetParam().lines, linesOf(GetParam().write));
}

INSTANTIATE_TEST_SUITE_P(Builders, LogMsgGenTest, ::testing::ValuesIn(builderCases()),
                         [](const ::testing::TestParamInfo<BuilderCase>& info) { return info.param.name; });

TEST(LogMsgGenNetworkTest, LogsOnlyWhenTheInterfaceOrSsidChangesUnlessForced) {
    config::NetworkInterfaceInfo info;
    // At process start the stored pair is empty: an empty description is
    // not news.
    EXPECT_TRUE(linesOf([&] { logNetworkSelection(info, false); }).empty());
    info.ifname = "eth0";
    info.ipv6Preference = "default";
    info.physicalLayerType = "wired";
    EXPECT_EQ(std::vector<std::string>{"networksel 30 config=default ifname=eth0 nettype=wired"},
              linesOf([&] { logNetworkSelection(info, false); }));
    info.physicalLayerType = "wifi";  // not the interface nor the SSID
    EXPECT_TRUE(linesOf([&] { logNetworkSelection(info, false); }).empty());
    EXPECT_EQ(1u, linesOf([&] { logNetworkSelection(info, true); }).size());
    EXPECT_EQ(1u, linesOf([&] { logNetworkSelection(info, true); }).size());
    EXPECT_TRUE(linesOf([&] { logNetworkSelection(info, false); }).empty());
    info.ssid = "home";
    info.ipPolicy = "p4";
    EXPECT_EQ(
        std::vector<std::string>{"networksel 30 config=default ifname=eth0 ipsel=p4 nettype=wifi ssid=home"},
        linesOf([&] { logNetworkSelection(info, false); }));
}

// A device whose start-up values name one of the record's own keys.
class StartupSystem : public platform::LinuxSystem {
public:
    using LinuxSystem::LinuxSystem;
    std::string getEsn() override { return "ESN-1"; }
    std::map<std::string, std::string> getStartupValues() override {
        return {{"esn", "ESN-2"}, {"board", "b1"}, {"empty", ""}};
    }
};

TEST(LogMsgGenStartupTest, CarriesClockEsnAndDeviceValues) {
    quorvex::test::TempDir folder;
    auto system = std::make_shared<StartupSystem>(folder.path());
    quorvex::test::ScopedRecordingSink sink;
    logStartup(system);
    const auto records = quorvex::test::recordsOfType(*sink, "startup");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(&TRACE_STARTUP, records[0].area);
    EXPECT_EQ("ESN-2", records[0].tags.at("esn"));
    EXPECT_EQ("b1", records[0].tags.at("board"));
    EXPECT_EQ(0u, records[0].tags.count("empty"));
    EXPECT_EQ(0u, records[0].tags.count("binhash"));
    EXPECT_GE(std::stoull(records[0].tags.at("clientutc")), base::Time::EARLIEST.ms());
    EXPECT_NE(std::string::npos, sink->joined(TRACE_STARTUP).find("Booting: BUILD_DATE "));
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
