#ifndef QUORVEX_ZOKLOG_PLAYBACKREPORTER_H
#define QUORVEX_ZOKLOG_PLAYBACKREPORTER_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IMediaPipelineReporter.h"
#include "IStreamingReporter.h"
#include "ITransportReporter.h"
#include "IUserPlaybackReporter.h"
#include "LogMsgGen.h"
#include "Mutex.h"
#include "SystemData.h"
#include "TimeValue.h"
#include "ZVErr.h"

namespace quorvex {

class IZokLib;

namespace ase {
class Manifest;
class ILocationSetMonitor;
}  // namespace ase

namespace zoklog {

class DownloadReporter;

// The render counters of one medium; a negative counter is not reported.
struct RenderStatistics {
    int32_t decoded = -1;       // "numdec"
    int32_t skipped = -1;       // "numskip"
    int32_t lowQuality = -1;    // "numlowqual"
    int32_t decodeErrors = -1;  // "numdecerr"
    int32_t rendered = -1;      // "numren"
    int32_t renderDrops = -1;   // "numrendrop"
    int32_t renderErrors = -1;  // "numrenerr"
};

// A registered stream of a manifest.
struct StreamData {
    std::string downloadableId;
    int32_t mediaType = 0;  // 0 audio, 1 video
    int32_t bitrate = 0;
};

// A connection as the engine described it when it opened.
struct TransportData {
    std::string sourceAddress;
    std::string destinationAddress;
    int64_t connectTime = 0;
};

// Time (ms) and bytes per netspec of one network type.
struct NetworkData {
    struct Data {
        uint32_t time = 0;
        uint32_t bytes = 0;
    };
    std::map<std::string, Data> bySpec;
};

// One use of a server, from its selection to the next.
struct ServerSelection {
    uint32_t selectionTime = 0;  // ms since the session start
    int32_t reason = 0;
    uint32_t duration = 0;
    uint32_t throughput = 0;
    double confidence = 0;
    int32_t bitrate = 0;
    // Closed by the next selection; a use closed within its first ms keeps
    // a duration of 0 and is reported all the same.
    bool closed = false;
};

// Turns what happens during one playback into structured log records: the
// session (start, resume, repositioning, rebuffers, switches, end), the
// network (download requests, bandwidth, routes, CDN and server selection)
// and, through its download reporter, the download report. Every operation
// takes the reporter's one lock for its whole body, records included, so
// records leave in the order of the events; any thread may call. Nothing is
// returned and nothing fails: bad input is logged or absorbed.
class PlaybackReporter : public mediacontrol::IMediaPipelineReporter,
                         public ase::IStreamingReporter,
                         public ase::ITransportReporter,
                         public mediacontrol::IUserPlaybackReporter {
public:
    // core gives the system data (configuration, network, control-protocol
    // settings); it is not owned and may be null.
    PlaybackReporter(IZokLib* core, int32_t movieId);
    ~PlaybackReporter() override;

    void setRenderStatistics(const RenderStatistics& video, const RenderStatistics& audio);
    void setTrackerId(int32_t trackId);
    void setAuthorizationTime(uint64_t ms);
    void setDownloadRequestLogging(bool on, bool errorsOn);
    void setFastStart(bool fastStart);
    void setCachedManifestTime(int64_t ageMs);
    void setReportLogging(bool on);
    void setDownloadReportParameters(bool on, const std::string& tcpinfoFields, bool errorsOnly,
                                     int32_t minimumGap, int32_t minimumData);
    void setEndplayNetworkMonitorState(bool on);
    void addManifest(const std::shared_ptr<const ase::Manifest>& manifest);

    // The attempt as a "dlreq" record and, with download reporting on, an
    // entry of the download report. url stands for the manifest's URL of the
    // download; errorName is the network error name, empty when it did not
    // fail.
    void reportAttempt(const ase::HttpAttemptRecord& attempt, const net::AseUrl& url, int32_t cdnId,
                       const std::string& downloadableId, const std::string& downloadType,
                       const std::string& errorName, const std::string& contentError);

    // IMediaPipelineReporter
    void playStateChanged(const ase::TimeValue& position, bool playing) override;
    void presentationStarted(const std::string& additionalInfo, const base::Time& startTime) override;
    void playbackFailure(const ZVErr& error) override;
    void setDisplayMode(DisplayMode mode) override;
    void renderedStreamChanged(uint32_t manifest, uint32_t track, uint32_t stream,
                               const ase::TimeValue& position) override;
    void positionChanged(const ase::TimeValue& position) override;
    void updatePlaybackPosition(const ase::TimeValue& position, int32_t videoCdnId,
                                int32_t audioCdnId) override;
    void playbackStopped(const ZVErr& reason, const ase::TimeValue& position,
                         const base::Time& stopTime) override;
    void playbackEnded(const ZVErr& reason, const ase::TimeValue& position) override;

    // IStreamingReporter
    void headersReady(uint64_t, uint32_t) override {}
    void contentDurationChanged(uint64_t) override {}
    void manifestSelected(uint32_t) override {}
    void streamingStarted(int32_t first, int32_t second) override;
    void skipStarted() override;
    void bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs, int32_t initialBandwidth,
                           int32_t actualBandwidth) override;
    void bufferingProgress(uint32_t, uint32_t) override {}
    void streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream, int32_t code, int32_t value,
                          const std::string& text) override;
    void networkError(int32_t aseErrorCode, int32_t httpStatus) override;
    void streamSelected(uint32_t manifest, uint32_t track, uint32_t stream, const ase::TimeValue& position,
                        int32_t bandwidth, int32_t secondBandwidth) override;
    void bufferLevelChanged(int32_t value, uint32_t track, const ase::TimeValue& bufferedTo) override;
    void bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) override;
    // Only the queued bytes are kept; the full report is the player's.
    void streamingStatus(int32_t audioQueuedBytes, int32_t videoQueuedBytes, uint32_t, uint32_t) override {
        bufferedBytesChanged(audioQueuedBytes, videoQueuedBytes);
    }
    void statReport(const std::shared_ptr<ase::StreamingStatReport>&) override {}
    void streamingObjectAttached(const std::shared_ptr<void>&) override {}
    void cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                     const std::string& cdnBandwidthData, const std::string& testReason,
                     const std::string& selectionReason, int32_t fastSelectionThreshold) override;
    void audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                   const std::string& newLanguage, int32_t newChannels) override;
    void audioTrackChangeCompleted() override;
    void trackSwitchNotice(bool) override {}
    void connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) override;
    void connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount, uint32_t maxCount) override;
    void videoBitrateSelectionCompleted() override {}
    void startupEvent(const std::string& name) override;
    void pipelineDisabled() override;
    void serverSelected(uint32_t serverId, const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                        int32_t reason, int32_t bitrate) override;

    // ITransportReporter
    void connectionOpened(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& sourceAddress,
                          const std::string& destinationAddress, int32_t connectMs, int32_t dnsMs) override;
    void connectionFailed(int32_t connectionId, int32_t value, const std::string& host, uint16_t port,
                          const std::string& cdnId, const std::string& sourceAddress,
                          const std::string& destinationAddress, int32_t connectMs, int32_t dnsMs,
                          int32_t errorCode, int32_t causeCode) override;
    void connectionClosed(int32_t connectionId, int32_t value, int32_t errorCode, int32_t status,
                          bool nameTimeout) override;
    void httpAttempt(const ase::HttpAttemptRecord& attempt) override;
    void bandwidthSample(const ase::BwEntry& entry) override;
    void traceRoute(const std::string& destination, const std::vector<ase::RouteHop>& hops) override;
    void dnsLookupCompleted(int32_t ipv6, const std::vector<std::string>& dnsServers, uint32_t lookupMs,
                            const std::vector<std::string>& names,
                            const std::vector<net::IpAddressTtlRecord>& addresses) override;
    void dnsLookupFailed(int32_t ipv6, const std::vector<std::string>& dnsServers, uint32_t lookupMs,
                         const std::string& host, int32_t errorCode) override;
    void networkMonitorState(const base::Variant& state) override;
    void setNetworkBytes(uint32_t bytes) override;
    void addNetworkBytes(uint32_t bytes) override;

    // IUserPlaybackReporter
    void playRequested(const ase::TimeValue& startPosition) override;
    void seekRequested() override;
    void userActionNotice(int32_t) override {}
    void userStateChanged(int32_t state) override;

private:
    typedef std::pair<uint32_t, uint64_t> StreamKey;  // manifest number; track << 32 | stream

    int64_t now() const;
    int64_t sessionOffset(int64_t time) const;
    std::shared_ptr<config::SystemData> systemData() const;
    std::string networkType();
    void refreshNetworkInfo();
    const StreamData* findStream(uint32_t manifest, uint32_t track, uint32_t stream) const;
    int64_t bufferLevel(const ase::TimeValue& bufferedTo) const;
    BufferLevels bufferLevels() const;
    std::string groupName();
    // The forwarding target of the transport operations, when reporting is on.
    DownloadReporter* forwardTarget() const;

    void accountNetworkTime();
    void networkBytes(uint32_t bytes, bool add);
    void closeCurrentSelection();
    void downloadReportFlush(bool force);
    void bandwidthReport(bool force);
    void serverSelectionReport(bool force);
    // The three steps that close the open reporting before a final record.
    void flushForFinalRecord();
    void writeStartRecords(int64_t time);
    void writePlaybackAborted();
    void writeEndPlay();

    mutable base::Mutex m_mutex{MutexRank_PlaybackReporter, "PlaybackReporter"};

    // Collaborators and identity.
    IZokLib* const m_core;
    const int32_t m_movieId;
    int64_t m_trackId = -1;
    std::shared_ptr<const ase::Manifest> m_manifest;
    int32_t m_manifestCounter = -1;
    std::shared_ptr<DownloadReporter> m_downloadReporter;

    // Configuration.
    int64_t m_bwReportWindow = 300000;
    int64_t m_serverSelWindow = 300000;
    bool m_dlReqLogging = true;
    bool m_dlReqErrorLogging = true;
    bool m_reportLogging = true;
    bool m_dlReportOn = false;
    std::string m_tcpinfoFields;
    bool m_dlReportErrorsOnly = false;
    int32_t m_dlReportMinimumGap = 0;
    int32_t m_dlReportMinimumData = 0;
    bool m_endplayNetworkMonitor = false;
    net::MicroTime m_nextInterfaceRefresh;

    // Session clock marks, ms on the monotonic clock.
    int64_t m_sessionStart = 0;
    int64_t m_clockOffset = 0;
    int64_t m_playRequestTime = 0;
    int64_t m_streamingStartTime = 0;
    int64_t m_navigationRequestTime = 0;
    int64_t m_lastBandwidthReport = 0;
    int64_t m_lastDownloadReportFlush = 0;
    int64_t m_lastServerSelReport = 0;
    int64_t m_abortTime = 0;
    int64_t m_audioSwitchRequestTime = 0;
    int64_t m_lastNetworkErrorTime = 0;
    int64_t m_lastHttpErrorTime = 0;
    int64_t m_lastConnectionChange = 0;

    // Media positions.
    ase::TimeValue m_repositionPosition = ase::TimeValue::ZERO;
    ase::TimeValue m_stopPosition = ase::TimeValue::ZERO;
    ase::TimeValue m_playTime = ase::TimeValue::ZERO;
    ase::TimeValue m_currentPosition = ase::TimeValue::ZERO;
    ase::TimeValue m_audioBufferedTo = ase::TimeValue::INVALID;
    ase::TimeValue m_videoBufferedTo = ase::TimeValue::INVALID;
    int32_t m_videoBufferedBytes = -1;
    int32_t m_audioBufferedBytes = -1;

    // Streams: selected, first selected and rendered, per medium.
    std::string m_selectedVideoId, m_selectedAudioId;
    int32_t m_selectedVideoBitrate = -1, m_selectedAudioBitrate = -1;
    std::string m_firstVideoId, m_firstAudioId;
    int32_t m_firstVideoBitrate = -1, m_firstAudioBitrate = -1;
    std::string m_renderedVideoId, m_renderedAudioId;
    int32_t m_renderedVideoBitrate = -1, m_renderedAudioBitrate = -1;
    int32_t m_renderedVideoManifest = -1;
    std::string m_brokenDownloadableId;
    int32_t m_streamingErrorCode = 0;

    // Start-up values.
    int64_t m_initialBandwidth = -1;
    int64_t m_actualBandwidth = -1;
    int64_t m_initialBufferingTime = -1;
    int64_t m_actualBufferingTime = -1;
    std::vector<std::pair<std::string, int64_t>> m_startupEvents;
    uint64_t m_authorizationTime = ~uint64_t(0);
    std::string m_additionalInfo;

    // Flags and small states.
    bool m_started = false;
    bool m_skip = false;
    bool m_fastStart = false;
    bool m_fromCache = false;
    uint64_t m_manifestAge = 0;
    bool m_pipeline = false;
    bool m_presentationPending = false;
    bool m_abortPending = false;
    std::string m_abortReason;
    bool m_audioSwitchPending = false;
    std::string m_oldTrackInfo, m_newTrackInfo;
    int32_t m_playState = 0;
    int32_t m_userState = 0;
    DisplayMode m_displayMode = DISPLAY_INTERNAL;

    // Errors.
    ZVErr m_playbackError;
    ZVErr m_stopReason;
    int32_t m_lastAseError = 0;
    std::string m_lastNetworkErrorName;
    int64_t m_lastHttpStatus = 200;
    std::string m_errorText;
    std::string m_failureCode;
    std::string m_failureString;
    int32_t m_timeout = -1;
    std::string m_deviceErrorCode;
    std::string m_deviceErrorString;
    std::string m_clientRequestId;
    int32_t m_serverErrorCode = -1;

    // Network.
    config::NetworkInterfaceInfo m_network;
    int32_t m_openConnections = 0;
    std::set<int32_t> m_countedOpen;
    uint32_t m_minConnectTime = 0;
    std::map<int32_t, std::shared_ptr<TransportData>> m_transport;
    std::map<std::string, std::shared_ptr<NetworkData>> m_networkDistribution;
    std::string m_networkMonitorState;
    std::string m_videoSourceAddress, m_audioSourceAddress;

    // Play time per CDN and downloadable, and per display mode (ms).
    std::map<int32_t, std::map<std::string, uint32_t>> m_cdnPlayTime;
    std::map<int32_t, uint32_t> m_displayPlayTime;

    // CDNs and servers.
    std::string m_cdnInfo;
    int64_t m_primaryCdnId = -1;
    int32_t m_currentCdnId = -1;
    std::string m_currentCdnName;
    std::map<std::string, std::map<uint32_t, std::deque<std::shared_ptr<ServerSelection>>>> m_serverHistory;
    std::shared_ptr<ServerSelection> m_currentSelection;
    std::shared_ptr<ase::ILocationSetMonitor> m_currentMonitor;

    // Registries.
    std::map<StreamKey, std::shared_ptr<StreamData>> m_streams;
    std::map<std::string, std::pair<int32_t, int32_t>> m_downloadables;  // id: bitrate, media type
    std::map<std::string, int32_t> m_urlConnections;

    std::vector<ase::BwEntry> m_bandwidthEntries;
    RenderStatistics m_videoRender, m_audioRender;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
