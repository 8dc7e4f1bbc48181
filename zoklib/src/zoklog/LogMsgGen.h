#ifndef QUORVEX_ZOKLOG_LOGMSGGEN_H
#define QUORVEX_ZOKLOG_LOGMSGGEN_H

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {
namespace device {
class ISystem;
}
namespace config {
struct NetworkInterfaceInfo;
}

namespace zoklog {

// The builders of the playback, start-up and network-selection log records.
// Each builder writes one structured record: its type, an empty text and
// one text tag per key. Integers of -1 and empty texts are left out (an
// unsigned 32-bit value is never -1 once widened, so all ones is written
// 4294967295); keys come out in byte order whatever the order they are set
// in. Any thread may call; only logNetworkSelection keeps state.

// The buffer values shared by several records.
struct BufferLevels {
    int64_t videoMs = -1;     // "vbuflmsec"
    int64_t videoBytes = -1;  // "vbuflbytes"
    int64_t audioMs = -1;     // "abuflmsec"
    int64_t audioBytes = -1;  // "abuflbytes"
};

// The error keys of the start and resume records, written only when the
// record's level is not info.
struct PlayErrorValues {
    std::string brokenDlid;          // "brokendlid"
    int32_t streamingErrorCode = 0;  // "streamingerrorcode", not when 0
    int32_t zelpErr = -1;            // "zelperr"
    int64_t httpErr = -1;            // "httperr", from 400 (start: up to 600)
    std::string nwErr;               // "nwerr"
    std::string errorMsg;            // "errormsg"
    std::string errorCode;           // "errorcode"
    std::string errorString;         // "errorstring"
    int32_t actZelpTimeout = -1;     // "actzelptimeout", when 0 or more
    std::string deviceErrorCode;     // "deviceerrorcode"
    std::string deviceErrorString;   // "deviceerrorstring"
};

// The network keys; carrier, mcc, mnc and netspec only with a carrier.
struct PlayNetworkValues {
    std::string netType;  // "nettype"
    std::string carrier;
    std::string mcc;
    std::string mnc;
    std::string netSpec;  // "netspec"
};

// The values the start and the resume records share. In the start record
// the bitrates, the buffer values and the four start-up values are written
// only when above 0; in the resume record "initialbw" and "initialbt" only
// together, when initialbt is above 0, and the actual values when above 0.
struct PlayStartValues {
    int64_t mid = -1;
    int64_t soffms = -1;
    int64_t moff = -1;
    std::string vdlid;
    std::string adlid;
    int64_t vbitrate = -1;
    int64_t abitrate = -1;
    BufferLevels buffers;
    int64_t initialBw = -1;
    int64_t initialBt = -1;
    int64_t actualBw = -1;
    int64_t actualBt = -1;
    int64_t playDelay = -1;
    int64_t cdnId = -1;
    std::string cdnName;
    PlayErrorValues error;
    PlayNetworkValues network;
};

struct ResumePlayValues : PlayStartValues {
    std::string reason;
};

struct StartPlayValues : PlayStartValues {
    int64_t trackId = -1;  // when 0 or more
    std::string xClientReqId;
    int64_t authorizationTime = -1;  // "zelpactualat" on a cache hit, else "zelpat"; when above 0
    std::string additionalInfo;
    std::string groupName;
    std::string wchan;
    std::string downloadables;
    bool pipeline = false;
    bool fastPlay = false;
    bool cacheHit = false;
    uint32_t manifestAge = 0;  // only on a cache hit
    int64_t zelpTimeout = -1;
    int64_t zelpRetries = -1;
    std::string zelpServer;
};

struct EndPlayValues {
    int64_t soffms = -1;
    int64_t moff = -1;
    int64_t mid = -1;
    uint32_t minConnectTime = 0;
    int64_t totalTime = -1;
    std::string cdnDlDist;
    std::string networkDist;
    std::string outputDist;
    std::string endReason;
    std::string errorMsg;
    std::string errorCode;
    std::string errorString;
    std::string xClientReqId;
    int32_t actZelpTimeout = -1;  // when 0 or more
    std::string deviceErrorCode;
    std::string deviceErrorString;
    int32_t streamingErrorCode = 0;  // when not 0
    std::string carrier;             // carrier, mcc and mnc only with a carrier
    std::string mcc;
    std::string mnc;
    std::string netmon;
    std::string playQualVideo;
    std::string playQualAudio;
};

struct DlReqValues {
    std::string dlType;  // "video", "audio", "trickplay" choose the id's key
    std::string downloadId;
    std::string url1;  // query and fragment are cut off before writing
    std::string url2;
    int64_t cdnId = -1;
    std::string ip1;
    std::string ip2;
    int64_t rtt1 = -1;
    int64_t rtt2 = -1;
    std::string range;
    int64_t tresp = -1;
    int64_t brecv = -1;
    int64_t trecv = -1;
    std::string netType;
    std::string nwErr;
    int64_t httpErr = -1;  // when 400 or more
    std::string errorMsg;
};

void logServerSel(const std::string& locations);
void logRoute(const std::string& srcIp, const std::string& dstIp, int64_t cdnId, const std::string& route);
void logDlReport(int32_t ctime, const std::string& urls, const std::string& connections,
                 const std::string& dns, const std::string& tcpinfo);
void logConnSel1(uint32_t origMaxNum, uint32_t actualMaxNum, uint32_t rtt);
void logConnSel2(uint32_t defaultNumConn, uint32_t selNumConn, uint32_t maxNumConn);
void logStateChanged(int64_t soffms, int64_t moff, const std::string& newState, const std::string& oldState);
void logRenderStrmSwitch(int64_t soffms, int64_t moff, const std::string& vdlid, const std::string& vdlidOld,
                         int64_t vbitrate, int64_t vbitrateOld, bool manifestSwitch);
// "oldcdnid" only when 0 or more, "fastselthreshold" only when above 0.
void logCdnSel(const std::string& cdnInfo, int64_t priCdnId, int64_t oldCdnId, int64_t selCdnId,
               int64_t selCdnRtt, int64_t selCdnBw, const std::string& cdnBwData,
               const std::string& testReason, int64_t fastSelThreshold, const std::string& selReason,
               int64_t soffms);
// Level error when failed, else info.
void logDlReq(bool failed, const DlReqValues& values);
void logAudioSwitch(int64_t soffms, int64_t switchDelay, const std::string& oldTrackInfo,
                    const std::string& newTrackInfo);
void logChgStrm(int64_t soffms, int64_t moff, const std::string& vdlid, const std::string& vdlidOld,
                int64_t bw, int64_t lbw, int64_t vbitrate, int64_t vbitrateOld, const BufferLevels& buffers);
void logRepos(int64_t moff, int64_t moffOld, int64_t navt, int64_t soffms);
void logStartPlayEvents(const std::string& eventList, const std::string& reason, int64_t soffms);
void logIntrPlay(int64_t soffms, int64_t moff, const BufferLevels& buffers, const std::string& vdlid,
                 int64_t cdnId);
// "abortedevent" is "startplay" when startPlay is set, else "resumeplay".
void logPlaybackAborted(int64_t mid, int64_t soffms, bool startPlay, uint32_t waitTime,
                        const std::string& groupName, const std::string& resumePlayReason);
// At the caller's level; the error keys only when it is not info.
void logResumePlay(int level, const ResumePlayValues& values);
void logStartPlay(int level, const StartPlayValues& values);
// Level error when failed, else info; the error texts whenever not empty.
void logEndPlay(bool failed, const EndPlayValues& values);
// Nothing at all when bwdata is "" or "[]".
void logReport(int64_t soffms, int64_t startTime, int64_t startOffset, const std::string& vip,
               const std::string& aip, const std::string& bwdata, const BufferLevels& buffers);

// The "startup" record: the build line first, then the wall clock, the
// binary hash, the ESN and the device's start-up values.
void logStartup(const std::shared_ptr<device::ISystem>& system);
// The "networksel" record, unless force is clear and the interface name and
// SSID equal those of the last record written.
void logNetworkSelection(const config::NetworkInterfaceInfo& info, bool force);

}  // namespace zoklog
}  // namespace quorvex

#endif
