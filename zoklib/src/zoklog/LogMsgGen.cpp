#include "LogMsgGen.h"

#include <sstream>

#include "Configuration.h"
#include "ISystem.h"
#include "Log.h"
#include "Mutex.h"
#include "ReportUrl.h"
#include "SystemData.h"

namespace quorvex {
namespace zoklog {

using base::Log;

namespace {

// One record under construction; sent when it goes out of scope.
class Record {
public:
    Record(const char* type, int level = Log::Info, const TraceArea& area = TRACE_PLAYBACK_REPORTER)
        : m_message(area, level, type) {}
    ~Record() { m_message.send(); }

    void text(const std::string& key, const std::string& value) { m_message.setTag(key, value); }
    // Every integer kind goes through here: -1 writes nothing.
    void number(const std::string& key, int64_t value) {
        if (value == -1) return;
        std::ostringstream text;
        text << value;
        m_message.setTag(key, text.str());
    }
    void uint32(const std::string& key, uint32_t value) { number(key, static_cast<int64_t>(value)); }
    void boolean(const std::string& key, bool value) { m_message.setTag(key, value ? "true" : "false"); }

    void buffers(const BufferLevels& levels) {
        number("vbuflmsec", levels.videoMs);
        number("vbuflbytes", levels.videoBytes);
        number("abuflmsec", levels.audioMs);
        number("abuflbytes", levels.audioBytes);
    }
    void carrierBlock(const std::string& carrier, const std::string& mcc, const std::string& mnc) {
        if (carrier.empty()) return;
        text("carrier", carrier);
        text("mcc", mcc);
        text("mnc", mnc);
    }
    void network(const PlayNetworkValues& values) {
        text("nettype", values.netType);
        if (values.carrier.empty()) return;
        carrierBlock(values.carrier, values.mcc, values.mnc);
        text("netspec", values.netSpec);
    }
    void error(const PlayErrorValues& values, int64_t httpErrCeiling) {
        text("brokendlid", values.brokenDlid);
        if (values.streamingErrorCode != 0) number("streamingerrorcode", values.streamingErrorCode);
        number("zelperr", values.zelpErr);
        if (values.httpErr >= 400 && values.httpErr <= httpErrCeiling) number("httperr", values.httpErr);
        text("nwerr", values.nwErr);
        text("errormsg", values.errorMsg);
        text("errorcode", values.errorCode);
        text("errorstring", values.errorString);
        if (values.actZelpTimeout >= 0) number("actzelptimeout", values.actZelpTimeout);
        text("deviceerrorcode", values.deviceErrorCode);
        text("deviceerrorstring", values.deviceErrorString);
    }
    void positive(const std::string& key, int64_t value) {
        if (value > 0) number(key, value);
    }

private:
    Log::Message m_message;
};

const int64_t NO_CEILING = INT64_MAX;

}  // namespace

void logServerSel(const std::string& locations) {
    Record record("serversel");
    record.text("locations", locations);
}

void logRoute(const std::string& srcIp, const std::string& dstIp, int64_t cdnId, const std::string& route) {
    Record record("route");
    record.text("srcip", srcIp);
    record.text("dstip", dstIp);
    record.number("cdnid", cdnId);
    record.text("route", route);
}

void logDlReport(int32_t ctime, const std::string& urls, const std::string& connections,
                 const std::string& dns, const std::string& tcpinfo) {
    Record record("dlreport");
    record.number("ctime", ctime);
    record.text("urls", urls);
    record.text("connections", connections);
    record.text("dns", dns);
    record.text("tcpinfo", tcpinfo);
}

void logConnSel1(uint32_t origMaxNum, uint32_t actualMaxNum, uint32_t rtt) {
    Record record("connsel1");
    record.uint32("origmaxnum", origMaxNum);
    record.uint32("actualmaxnum", actualMaxNum);
    record.uint32("rtt", rtt);
}

void logConnSel2(uint32_t defaultNumConn, uint32_t selNumConn, uint32_t maxNumConn) {
    Record record("connsel2");
    record.uint32("defaultnumconn", defaultNumConn);
    record.uint32("selnumconn", selNumConn);
    record.uint32("maxnumconn", maxNumConn);
}

void logStateChanged(int64_t soffms, int64_t moff, const std::string& newState, const std::string& oldState) {
    Record record("statechanged");
    record.number("soffms", soffms);
    record.number("moff", moff);
    record.text("newstate", newState);
    record.text("oldstate", oldState);
}

void logRenderStrmSwitch(int64_t soffms, int64_t moff, const std::string& vdlid, const std::string& vdlidOld,
                         int64_t vbitrate, int64_t vbitrateOld, bool manifestSwitch) {
    Record record("renderstrmswitch");
    record.number("soffms", soffms);
    record.number("moff", moff);
    record.text("vdlid", vdlid);
    record.text("vdlidold", vdlidOld);
    record.number("vbitrate", vbitrate);
    record.number("vbitrateold", vbitrateOld);
    record.boolean("manifestswitch", manifestSwitch);
}

void logCdnSel(const std::string& cdnInfo, int64_t priCdnId, int64_t oldCdnId, int64_t selCdnId,
               int64_t selCdnRtt, int64_t selCdnBw, const std::string& cdnBwData,
               const std::string& testReason, int64_t fastSelThreshold, const std::string& selReason,
               int64_t soffms) {
    Record record("cdnsel");
    record.text("cdninfo", cdnInfo);
    record.number("pricdnid", priCdnId);
    if (oldCdnId >= 0) record.number("oldcdnid", oldCdnId);
    record.number("selcdnid", selCdnId);
    record.number("selcdnrtt", selCdnRtt);
    record.number("selcdnbw", selCdnBw);
    record.text("cdnbwdata", cdnBwData);
    record.text("testreason", testReason);
    record.positive("fastselthreshold", fastSelThreshold);
    record.text("selreason", selReason);
    record.number("soffms", soffms);
}

void logDlReq(bool failed, const DlReqValues& values) {
    Record record("dlreq", failed ? Log::Error : Log::Info);
    record.text("dltype", values.dlType);
    if (values.dlType == "video")
        record.text("vdlid", values.downloadId);
    else if (values.dlType == "audio")
        record.text("adlid", values.downloadId);
    else if (values.dlType == "trickplay")
        record.text("tpid", values.downloadId);
    record.text("url1", reportUrl(values.url1));
    record.text("url2", reportUrl(values.url2));
    record.number("cdnid", values.cdnId);
    record.text("ip1", values.ip1);
    record.text("ip2", values.ip2);
    record.number("rtt1", values.rtt1);
    record.number("rtt2", values.rtt2);
    record.text("range", values.range);
    record.number("tresp", values.tresp);
    record.number("brecv", values.brecv);
    record.number("trecv", values.trecv);
    record.text("nettype", values.netType);
    record.text("nwerr", values.nwErr);
    if (values.httpErr >= 400) record.number("httperr", values.httpErr);
    record.text("errormsg", values.errorMsg);
}

void logAudioSwitch(int64_t soffms, int64_t switchDelay, const std::string& oldTrackInfo,
                    const std::string& newTrackInfo) {
    Record record("audioswitch");
    record.number("soffms", soffms);
    record.number("switchdelay", switchDelay);
    record.text("oldtrackinfo", oldTrackInfo);
    record.text("newtrackinfo", newTrackInfo);
}

void logChgStrm(int64_t soffms, int64_t moff, const std::string& vdlid, const std::string& vdlidOld,
                int64_t bw, int64_t lbw, int64_t vbitrate, int64_t vbitrateOld, const BufferLevels& buffers) {
    Record record("chgstrm");
    record.number("soffms", soffms);
    record.number("moff", moff);
    record.text("vdlid", vdlid);
    record.text("vdlidold", vdlidOld);
    record.number("bw", bw);
    record.number("lbw", lbw);
    record.number("vbitrate", vbitrate);
    record.number("vbitrateold", vbitrateOld);
    record.buffers(buffers);
}

void logRepos(int64_t moff, int64_t moffOld, int64_t navt, int64_t soffms) {
    Record record("repos");
    record.number("moff", moff);
    record.number("moffold", moffOld);
    record.number("navt", navt);
    record.number("soffms", soffms);
}

void logStartPlayEvents(const std::string& eventList, const std::string& reason, int64_t soffms) {
    Record record("startplayevents");
    record.text("eventlist", eventList);
    record.text("reason", reason);
    record.number("soffms", soffms);
}

void logIntrPlay(int64_t soffms, int64_t moff, const BufferLevels& buffers, const std::string& vdlid,
                 int64_t cdnId) {
    Record record("intrplay");
    record.number("soffms", soffms);
    record.number("moff", moff);
    record.buffers(buffers);
    record.text("vdlid", vdlid);
    record.number("cdnid", cdnId);
}

void logPlaybackAborted(int64_t mid, int64_t soffms, bool startPlay, uint32_t waitTime,
                        const std::string& groupName, const std::string& resumePlayReason) {
    Record record("playbackaborted");
    record.number("mid", mid);
    record.number("soffms", soffms);
    record.text("abortedevent", startPlay ? "startplay" : "resumeplay");
    record.uint32("waittime", waitTime);
    record.text("groupname", groupName);
    record.text("resumeplayreason", resumePlayReason);
}

void logResumePlay(int level, const ResumePlayValues& values) {
    Record record("resumeplay", level);
    record.number("mid", values.mid);
    record.number("soffms", values.soffms);
    record.number("moff", values.moff);
    record.text("vdlid", values.vdlid);
    record.text("adlid", values.adlid);
    record.number("vbitrate", values.vbitrate);
    record.number("abitrate", values.abitrate);
    record.buffers(values.buffers);
    if (values.initialBt > 0) {
        record.number("initialbw", values.initialBw);
        record.number("initialbt", values.initialBt);
    }
    record.positive("actualbw", values.actualBw);
    record.positive("actualbt", values.actualBt);
    record.number("playdelay", values.playDelay);
    record.number("cdnid", values.cdnId);
    record.text("cdnname", values.cdnName);
    record.text("reason", values.reason);
    if (level != Log::Info) record.error(values.error, NO_CEILING);
    record.network(values.network);
}

void logStartPlay(int level, const StartPlayValues& values) {
    Record record("startplay", level);
    record.number("mid", values.mid);
    if (values.trackId >= 0) record.number("trackid", values.trackId);
    record.text("xclientreqid", values.xClientReqId);
    record.number("soffms", values.soffms);
    record.number("moff", values.moff);
    record.text("vdlid", values.vdlid);
    record.text("adlid", values.adlid);
    record.positive("vbitrate", values.vbitrate);
    record.positive("abitrate", values.abitrate);
    record.positive("vbuflmsec", values.buffers.videoMs);
    record.positive("vbuflbytes", values.buffers.videoBytes);
    record.positive("abuflmsec", values.buffers.audioMs);
    record.positive("abuflbytes", values.buffers.audioBytes);
    record.positive(values.cacheHit ? "zelpactualat" : "zelpat", values.authorizationTime);
    record.positive("initialbw", values.initialBw);
    record.positive("initialbt", values.initialBt);
    record.positive("actualbw", values.actualBw);
    record.positive("actualbt", values.actualBt);
    record.number("playdelay", values.playDelay);
    record.number("cdnid", values.cdnId);
    record.text("cdnname", values.cdnName);
    if (level != Log::Info) record.error(values.error, 600);
    record.text("additionalInfo", values.additionalInfo);
    record.text("groupname", values.groupName);
    record.network(values.network);
    record.text("wchan", values.wchan);
    record.text("downloadables", values.downloadables);
    record.boolean("pipeline", values.pipeline);
    record.boolean("fastplay", values.fastPlay);
    record.boolean("cachehit", values.cacheHit);
    if (values.cacheHit) record.uint32("manifestage", values.manifestAge);
    record.number("zelptimeout", values.zelpTimeout);
    record.number("zelpretries", values.zelpRetries);
    record.text("zelpserver", values.zelpServer);
}

void logEndPlay(bool failed, const EndPlayValues& values) {
    Record record("endplay", failed ? Log::Error : Log::Info);
    record.number("soffms", values.soffms);
    record.number("moff", values.moff);
    record.number("mid", values.mid);
    record.uint32("minconnecttime", values.minConnectTime);
    record.number("totaltime", values.totalTime);
    record.text("cdndldist", values.cdnDlDist);
    record.text("networkdist", values.networkDist);
    record.text("outputdist", values.outputDist);
    record.text("endreason", values.endReason);
    record.text("errormsg", values.errorMsg);
    record.text("errorcode", values.errorCode);
    record.text("errorstring", values.errorString);
    record.text("xclientreqid", values.xClientReqId);
    if (values.actZelpTimeout >= 0) record.number("actzelptimeout", values.actZelpTimeout);
    record.text("deviceerrorcode", values.deviceErrorCode);
    record.text("deviceerrorstring", values.deviceErrorString);
    if (values.streamingErrorCode != 0) record.number("streamingerrorcode", values.streamingErrorCode);
    record.carrierBlock(values.carrier, values.mcc, values.mnc);
    record.text("netmon", values.netmon);
    record.text("playqualvideo", values.playQualVideo);
    record.text("playqualaudio", values.playQualAudio);
}

void logReport(int64_t soffms, int64_t startTime, int64_t startOffset, const std::string& vip,
               const std::string& aip, const std::string& bwdata, const BufferLevels& buffers) {
    if (bwdata.empty() || bwdata == "[]") return;
    Record record("report");
    record.number("soffms", soffms);
    record.number("starttime", startTime);
    record.number("startoffset", startOffset);
    record.text("vip", vip);
    record.text("aip", aip);
    record.text("bwdata", bwdata);
    record.buffers(buffers);
}

void logStartup(const std::shared_ptr<device::ISystem>& system) {
    Log::info(TRACE_STARTUP, "Booting: BUILD_DATE %s, BUILD_TIME %s", __DATE__, __TIME__);
    Record record("startup", Log::Info, TRACE_STARTUP);
    record.number("clientutc", static_cast<int64_t>(base::Time::now().ms()));
    record.text("binhash", base::Configuration::binaryHash);
    if (!system) return;
    record.text("esn", system->getEsn());
    for (const auto& value : system->getStartupValues()) record.text(value.first, value.second);
}

void logNetworkSelection(const config::NetworkInterfaceInfo& info, bool force) {
    static base::Mutex mutex(MutexRank_LogMsgGenNetworkSelectMutex, "LogMsgGen Network Select Mutex");
    static std::string lastInterface;
    static std::string lastSsid;
    base::ScopedMutex lock(mutex);
    if (!force && info.ifname == lastInterface && info.ssid == lastSsid) return;
    lastInterface = info.ifname;
    lastSsid = info.ssid;
    Record record("networksel");
    record.text("ifname", info.ifname);
    record.text("carrier", info.mobileCarrier);
    record.text("mcc", info.mobileCountryCode);
    record.text("mnc", info.mobileNetworkCode);
    record.text("nettype", info.physicalLayerType);
    record.text("netspec", info.physicalLayerSubtype);
    record.text("ssid", info.ssid);
    record.text("wchan", info.wirelessChannel);
    record.text("syscap", info.ipConnectivity);
    record.text("config", info.ipv6Preference);
    record.text("ipsel", info.ipPolicy);
    record.text("devspec", info.additionalInfo);
}

}  // namespace zoklog
}  // namespace quorvex
