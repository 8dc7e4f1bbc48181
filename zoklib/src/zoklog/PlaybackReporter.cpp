#include "PlaybackReporter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "DownloadReporter.h"
#include "ErrorCodeGen.h"
#include "ErrorNames.h"
#include "ILocationSetMonitor.h"
#include "IZokLib.h"
#include "JSONFormatter.h"
#include "Log.h"
#include "Manifest.h"
#include "ReportClock.h"
#include "Variant.h"
#include "ZVError.h"

namespace quorvex {
namespace zoklog {

using base::Log;
using base::Variant;

namespace {

constexpr int64_t INTERFACE_REFRESH_MS = 10000;

// A stream key is "<number> <downloadable id>": exactly two blank-separated
// items, the first a decimal integer.
bool parseStreamKey(const std::string& key, std::string& downloadableId) {
    std::istringstream in(key);
    std::string first, second, extra;
    if (!(in >> first >> second) || (in >> extra)) return false;
    char* end = nullptr;
    errno = 0;
    std::strtoll(first.c_str(), &end, 10);
    if (errno != 0 || end == first.c_str() || *end != '\0') return false;
    downloadableId = second;
    return true;
}

// A configured window: base prefixes as C reads them; text that starts with
// no number gives 0.
int64_t readWindow(const config::SystemData::Group& group, const char* key) {
    auto found = group.find(key);
    if (found == group.end()) return 300000;
    return std::strtoll(found->second.c_str(), nullptr, 0);
}

// A media position in whole seconds; -1 (left out) for the invalid time.
int64_t wholeSeconds(const ase::TimeValue& position) {
    if (!position.isValid() || position.timescale() == 0) return -1;
    return static_cast<int64_t>(position.ticks() / position.timescale());
}

bool clean(const ZVErr& error) {
    return error.ok();
}

std::string reasonName(int32_t reason) {
    static const char* const names[] = {"startup",     "probe",   "probedone",      "probeaborted",
                                        "performance", "bitrate", "serverfailover", "locationfailover"};
    return reason >= 1 && reason <= 8 ? names[reason - 1] : "unknown";
}

Variant renderVariant(const RenderStatistics& s) {
    Variant map = Variant::StringMap();
    const std::pair<const char*, int32_t> counters[] = {
        {"numdec", s.decoded},         {"numskip", s.skipped}, {"numlowqual", s.lowQuality},
        {"numdecerr", s.decodeErrors}, {"numren", s.rendered}, {"numrendrop", s.renderDrops},
        {"numrenerr", s.renderErrors}};
    for (const auto& counter : counters)
        if (counter.second >= 0) map[counter.first] = counter.second;
    return map;
}

// The client request id of a control-protocol error entry: the member its
// data map carries under "clientreqid" (empty for other entries).
std::string clientRequestId(const ZVError& entry) {
    return entry.toVariant().mapString("clientreqid");
}

int64_t microMs(const net::MicroTime& time) {
    return time.microseconds() / 1000;
}

}  // namespace

PlaybackReporter::PlaybackReporter(IZokLib* core, int32_t movieId) : m_core(core), m_movieId(movieId) {
    m_nextInterfaceRefresh = ReportClock::micro() + net::MicroTime(INTERFACE_REFRESH_MS * 1000);
    if (std::shared_ptr<config::SystemData> data = systemData()) {
        const config::SystemData::Group streaming = data->getSystemFileGroup("streaming");
        m_bwReportWindow = readWindow(streaming, "bwReportWindow");
        m_serverSelWindow = readWindow(streaming, "serverselWindow");
    }
}

PlaybackReporter::~PlaybackReporter() = default;

int64_t PlaybackReporter::now() const {
    return static_cast<int64_t>(ReportClock::monoMs());
}

int64_t PlaybackReporter::sessionOffset(int64_t time) const {
    return time > m_sessionStart ? time - m_sessionStart : 0;
}

std::shared_ptr<config::SystemData> PlaybackReporter::systemData() const {
    return m_core ? m_core->getSystemData() : nullptr;
}

void PlaybackReporter::refreshNetworkInfo() {
    if (std::shared_ptr<config::SystemData> data = systemData()) {
        const std::string ifname = m_network.ifname;
        m_network = data->getNetworkInterfaceInfo();
        m_network.ifname = ifname;
    }
}

std::string PlaybackReporter::networkType() {
    if (!m_network.physicalLayerType.empty()) return m_network.physicalLayerType;
    std::shared_ptr<config::SystemData> data = systemData();
    return data ? data->getNetworkType() : std::string();
}

std::string PlaybackReporter::groupName() {
    std::shared_ptr<config::SystemData> data = systemData();
    if (!data) return "control";
    const config::SystemData::Group streaming = data->getSystemFileGroup("streaming");
    auto found = streaming.find("groupName");
    return found == streaming.end() || found->second.empty() ? "control" : found->second;
}

const StreamData* PlaybackReporter::findStream(uint32_t manifest, uint32_t track, uint32_t stream) const {
    auto found = m_streams.find(StreamKey(manifest, (uint64_t(track) << 32) | stream));
    return found == m_streams.end() ? nullptr : found->second.get();
}

int64_t PlaybackReporter::bufferLevel(const ase::TimeValue& bufferedTo) const {
    if (!bufferedTo.isValid()) return -1;
    if (bufferedTo <= m_currentPosition) return 0;
    return static_cast<int64_t>((bufferedTo - m_currentPosition).ms());
}

BufferLevels PlaybackReporter::bufferLevels() const {
    BufferLevels levels;
    levels.videoMs = bufferLevel(m_videoBufferedTo);
    levels.videoBytes = m_videoBufferedBytes;
    levels.audioMs = bufferLevel(m_audioBufferedTo);
    levels.audioBytes = m_audioBufferedBytes;
    return levels;
}

DownloadReporter* PlaybackReporter::forwardTarget() const {
    return m_dlReportOn ? m_downloadReporter.get() : nullptr;
}

// Plain setters.

void PlaybackReporter::setRenderStatistics(const RenderStatistics& video, const RenderStatistics& audio) {
    base::ScopedMutex lock(m_mutex);
    m_videoRender = video;
    m_audioRender = audio;
}

void PlaybackReporter::setTrackerId(int32_t trackId) {
    base::ScopedMutex lock(m_mutex);
    m_trackId = static_cast<uint32_t>(trackId);
}

void PlaybackReporter::setAuthorizationTime(uint64_t ms) {
    base::ScopedMutex lock(m_mutex);
    m_authorizationTime = ms;
}

void PlaybackReporter::setDownloadRequestLogging(bool on, bool errorsOn) {
    base::ScopedMutex lock(m_mutex);
    m_dlReqLogging = on;
    m_dlReqErrorLogging = errorsOn;
}

void PlaybackReporter::setFastStart(bool fastStart) {
    base::ScopedMutex lock(m_mutex);
    m_fastStart = fastStart;
}

void PlaybackReporter::setCachedManifestTime(int64_t ageMs) {
    base::ScopedMutex lock(m_mutex);
    m_fromCache = true;
    m_manifestAge = static_cast<uint64_t>(ageMs) / 1000;
}

void PlaybackReporter::setReportLogging(bool on) {
    base::ScopedMutex lock(m_mutex);
    m_reportLogging = on;
}

void PlaybackReporter::setDownloadReportParameters(bool on, const std::string& tcpinfoFields, bool errorsOnly,
                                                   int32_t minimumGap, int32_t minimumData) {
    base::ScopedMutex lock(m_mutex);
    m_dlReportOn = on;
    m_tcpinfoFields = tcpinfoFields;
    m_dlReportErrorsOnly = errorsOnly;
    m_dlReportMinimumGap = minimumGap;
    m_dlReportMinimumData = minimumData;
    if (m_downloadReporter)
        m_downloadReporter->setParameters(errorsOnly, minimumGap, minimumData, tcpinfoFields);
}

void PlaybackReporter::setEndplayNetworkMonitorState(bool on) {
    base::ScopedMutex lock(m_mutex);
    m_endplayNetworkMonitor = on;
}

void PlaybackReporter::addManifest(const std::shared_ptr<const ase::Manifest>& manifest) {
    base::ScopedMutex lock(m_mutex);
    m_manifest = manifest;
    const uint32_t number = static_cast<uint32_t>(++m_manifestCounter);
    if (!manifest) return;
    for (size_t t = 0; t < manifest->tracks.size(); ++t) {
        const ase::ManifestTrack& track = *manifest->tracks[t];
        if (track.type != ase::ManifestTrack::AUDIO && track.type != ase::ManifestTrack::VIDEO) continue;
        for (size_t s = 0; s < track.streams.size(); ++s) {
            const ase::ManifestStream& stream = *track.streams[s];
            std::string id;
            if (!parseStreamKey(stream.streamKey, id)) continue;
            m_downloadables[id] = std::make_pair(stream.nominalBitrate, track.type);
            auto data = std::make_shared<StreamData>();
            data->downloadableId = id;
            data->mediaType = track.type;
            data->bitrate = stream.nominalBitrate;
            m_streams[StreamKey(number, (uint64_t(t) << 32) | s)] = data;
        }
    }

    Variant servers = Variant::Array();
    for (const auto& item : manifest->servers) {
        const ase::ManifestServer& server = *item.second;
        Variant entry;
        entry["nm"] = server.name;
        entry["id"] = static_cast<long long>(item.first);
        entry["rk"] = static_cast<long long>(server.rank);
        entry["lowg"] = server.lowGrade;
        entry["locid"] = server.locationId;
        for (const auto& location : manifest->servingLocations) {
            if (location->id != server.locationId) continue;
            entry["wt"] = static_cast<long long>(location->weight);
            entry["level"] = static_cast<long long>(location->level);
            break;
        }
        servers.array().push_back(std::move(entry));
    }
    m_cdnInfo = servers.size() ? servers.toString() : "[]";

    const ase::ManifestServer* primary = nullptr;
    uint32_t primaryId = 0;
    for (const auto& item : manifest->servers) {
        if (!primary || item.second->rank < primary->rank) {
            primary = item.second.get();
            primaryId = item.first;
        }
    }
    if (primary) m_primaryCdnId = primaryId;
}

// User commands.

void PlaybackReporter::playRequested(const ase::TimeValue& startPosition) {
    base::ScopedMutex lock(m_mutex);
    m_sessionStart = now();
    m_clockOffset = microMs(ReportClock::micro()) - static_cast<int64_t>(base::Time::now().ms());
    m_playRequestTime = m_sessionStart;
    m_audioSwitchPending = false;
    m_lastBandwidthReport = m_lastDownloadReportFlush = m_lastServerSelReport = m_sessionStart;
    m_pipeline = true;
    m_brokenDownloadableId.clear();
    m_streamingErrorCode = 0;
    if (!m_downloadReporter) {
        m_downloadReporter = std::make_shared<DownloadReporter>(m_core, m_sessionStart);
        m_downloadReporter->setParameters(m_dlReportErrorsOnly, m_dlReportMinimumGap, m_dlReportMinimumData,
                                          m_tcpinfoFields);
    }
    positionChanged(startPosition);
}

void PlaybackReporter::seekRequested() {
    base::ScopedMutex lock(m_mutex);
    m_navigationRequestTime = now();
}

void PlaybackReporter::userStateChanged(int32_t state) {
    base::ScopedMutex lock(m_mutex);
    if (m_navigationRequestTime == 0) m_navigationRequestTime = now();
    m_selectedVideoId.clear();
    m_selectedAudioId.clear();
    m_selectedVideoBitrate = m_selectedAudioBitrate = -1;
    if (state == USER_NORMAL && !m_presentationPending && clean(m_playbackError)) {
        m_abortPending = true;
        m_abortTime = now();
        if (!clean(m_stopReason)) {
            if (m_stopReason.code() == ZVErr_Rebuffer)
                m_abortReason = "rebuffer";
            else if (m_userState == USER_SKIP)
                m_abortReason = "skip";
            else if (m_userState == USER_REPOSITIONING)
                m_abortReason = "repos";
        }
    }
    m_userState = state;
}

// Pipeline events.

void PlaybackReporter::playStateChanged(const ase::TimeValue& position, bool playing) {
    base::ScopedMutex lock(m_mutex);
    const int32_t state = playing ? 1 : 0;
    if (state == m_playState) return;
    logStateChanged(sessionOffset(now()), wholeSeconds(position), playing ? "Playing" : "Paused",
                    playing ? "Paused" : "Playing");
    m_playState = state;
}

void PlaybackReporter::presentationStarted(const std::string& additionalInfo, const base::Time& startTime) {
    base::ScopedMutex lock(m_mutex);
    m_playbackError = ZVErr();
    m_presentationPending = true;
    m_additionalInfo = additionalInfo;
    m_playState = 1;
    writeStartRecords(startTime.ms() ? static_cast<int64_t>(startTime.ms()) : now());
    m_abortPending = false;
    m_errorText.clear();
    m_failureCode.clear();
    m_failureString.clear();
}

void PlaybackReporter::playbackFailure(const ZVErr& error) {
    base::ScopedMutex lock(m_mutex);
    if (error.contains(ZVErr_Aborted)) {
        Log::info(TRACE_PLAYBACK_REPORTER, "playbackFailure ignored, aborted: %s", error.toString().c_str());
        return;
    }
    m_playbackError = error;
    for (auto it = error.stack().rbegin(); it != error.stack().rend(); ++it) {
        if ((*it)->code() != ZVErr_ZELP_RequestFailed) continue;
        m_clientRequestId = clientRequestId(**it);
        Log::info(TRACE_PLAYBACK_REPORTER,
                  "playbackFailure, found ZelpError in stack with X-Client-RequestId: %s",
                  m_clientRequestId.c_str());
        break;
    }
    for (auto it = error.stack().rbegin(); it != error.stack().rend(); ++it) {
        if ((*it)->code() != ZVErr_ZELP_ResponseFailed) continue;
        const Variant entry = (*it)->toVariant();
        const Variant& code = entry["zelperr"];
        m_serverErrorCode = code.type() == Variant::Type::Integer ? static_cast<int32_t>(code.integer()) : 0;
        Log::info(TRACE_PLAYBACK_REPORTER, "playbackFailure, found ZelpServerError in stack: %u",
                  static_cast<unsigned>(m_serverErrorCode));
        break;
    }
    m_errorText = error.toJSON();
    ErrorCodeGen::getPlaybackFailureCode(error, m_serverErrorCode, m_failureCode, m_failureString, m_timeout,
                                         m_deviceErrorCode, m_deviceErrorString);
    if (!m_started) writeStartRecords(now());
}

void PlaybackReporter::setDisplayMode(DisplayMode mode) {
    base::ScopedMutex lock(m_mutex);
    m_displayMode = mode;
}

void PlaybackReporter::renderedStreamChanged(uint32_t manifest, uint32_t track, uint32_t stream,
                                             const ase::TimeValue& position) {
    base::ScopedMutex lock(m_mutex);
    const StreamData* data = findStream(manifest, track, stream);
    if (!data) return;
    if (data->mediaType == 1) {
        const bool manifestSwitch = static_cast<int32_t>(manifest) != m_renderedVideoManifest;
        if (m_renderedVideoBitrate != 0 && m_renderedVideoBitrate != -1 &&
            (data->bitrate != m_renderedVideoBitrate || data->downloadableId != m_renderedVideoId ||
             manifestSwitch))
            logRenderStrmSwitch(sessionOffset(now()), wholeSeconds(position), data->downloadableId,
                                m_renderedVideoId, data->bitrate, m_renderedVideoBitrate, manifestSwitch);
        m_renderedVideoManifest = static_cast<int32_t>(manifest);
        m_renderedVideoId = data->downloadableId;
        m_renderedVideoBitrate = data->bitrate;
    } else if (data->mediaType == 0) {
        m_renderedAudioId = data->downloadableId;
        m_renderedAudioBitrate = data->bitrate;
    }
}

void PlaybackReporter::positionChanged(const ase::TimeValue& position) {
    base::ScopedMutex lock(m_mutex);
    m_repositionPosition = position;
    if (m_started) {
        const int64_t time = now();
        logRepos(wholeSeconds(position), wholeSeconds(m_currentPosition),
                 time > m_navigationRequestTime ? time - m_navigationRequestTime : 0, sessionOffset(time));
        m_navigationRequestTime = 0;
    }
    m_currentPosition = position;
}

void PlaybackReporter::updatePlaybackPosition(const ase::TimeValue& position, int32_t videoCdnId,
                                              int32_t audioCdnId) {
    base::ScopedMutex lock(m_mutex);
    if (position.isValid() && m_currentPosition < position) {
        const ase::TimeValue played = position - m_currentPosition;
        m_playTime += played;
        const uint32_t ms = static_cast<uint32_t>(played.ms());
        m_cdnPlayTime[videoCdnId][m_renderedVideoId] += ms;
        m_cdnPlayTime[audioCdnId][m_renderedAudioId] += ms;
        m_displayPlayTime[m_displayMode] += ms;
    }
    m_currentPosition = position;
}

void PlaybackReporter::playbackStopped(const ZVErr& reason, const ase::TimeValue& position,
                                       const base::Time& stopTime) {
    base::ScopedMutex lock(m_mutex);
    m_stopReason = reason;
    m_stopPosition = position;
    if (m_presentationPending && reason.code() == ZVErr_Rebuffer) {
        logIntrPlay(sessionOffset(now()), wholeSeconds(m_stopPosition), bufferLevels(), m_renderedVideoId,
                    m_currentCdnId);
        m_playRequestTime = stopTime.ms() ? static_cast<int64_t>(stopTime.ms()) : now();
    }
    m_presentationPending = false;
}

void PlaybackReporter::playbackEnded(const ZVErr& reason, const ase::TimeValue& position) {
    base::ScopedMutex lock(m_mutex);
    m_stopReason = reason;
    m_stopPosition = position;
    if (m_abortPending && clean(m_playbackError)) writePlaybackAborted();
    if (m_started) writeEndPlay();
}

// Streaming events.

void PlaybackReporter::streamingStarted(int32_t, int32_t) {
    base::ScopedMutex lock(m_mutex);
    m_streamingStartTime = now();
    if (!clean(m_stopReason)) {
        m_audioSwitchPending = false;
        m_playRequestTime = m_streamingStartTime;
    }
}

void PlaybackReporter::skipStarted() {
    base::ScopedMutex lock(m_mutex);
    m_skip = true;
    streamingStarted(0, 0);
}

void PlaybackReporter::bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs,
                                         int32_t initialBandwidth, int32_t actualBandwidth) {
    base::ScopedMutex lock(m_mutex);
    m_currentPosition = ase::TimeValue(startPositionMs, 1000);
    m_initialBufferingTime = initialBufferingMs;
    m_initialBandwidth = initialBandwidth;
    m_actualBandwidth = actualBandwidth;
    const int64_t time = now();
    m_actualBufferingTime = time > m_streamingStartTime ? time - m_streamingStartTime : 0;
}

void PlaybackReporter::streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream, int32_t code,
                                        int32_t, const std::string& text) {
    base::ScopedMutex lock(m_mutex);
    m_playbackError.pushError(std::make_shared<base::ASError>(code));
    m_errorText = text;
    ErrorCodeGen::getStreamingFailureCode(
        code, m_lastAseError, m_lastNetworkErrorName, static_cast<uint64_t>(m_lastNetworkErrorTime),
        static_cast<int32_t>(m_lastHttpStatus), static_cast<uint64_t>(m_lastHttpErrorTime), m_failureCode,
        m_failureString);
    const StreamData* data = findStream(manifest, track, stream);
    if (!data) return;
    m_brokenDownloadableId = data->downloadableId;
    m_streamingErrorCode = code;
    if (!m_started) writeStartRecords(now());
}

void PlaybackReporter::networkError(int32_t aseErrorCode, int32_t httpStatus) {
    base::ScopedMutex lock(m_mutex);
    m_lastAseError = aseErrorCode;
    m_lastNetworkErrorName = aseErrorName(aseErrorCode);
    if (m_lastNetworkErrorName.empty()) m_lastNetworkErrorName = std::to_string(aseErrorCode);
    m_lastHttpStatus = httpStatus;
}

void PlaybackReporter::streamSelected(uint32_t manifest, uint32_t track, uint32_t stream,
                                      const ase::TimeValue& position, int32_t bandwidth,
                                      int32_t secondBandwidth) {
    base::ScopedMutex lock(m_mutex);
    const StreamData* data = findStream(manifest, track, stream);
    if (!data) return;
    if (data->mediaType == 1) {
        if (m_selectedVideoId.empty()) {
            m_firstVideoId = data->downloadableId;
            m_firstVideoBitrate = data->bitrate;
        } else if (m_selectedVideoBitrate != -1 &&
                   (data->bitrate != m_selectedVideoBitrate || data->downloadableId != m_selectedVideoId)) {
            logChgStrm(sessionOffset(now()), wholeSeconds(position), data->downloadableId, m_selectedVideoId,
                       bandwidth, secondBandwidth, data->bitrate, m_selectedVideoBitrate, bufferLevels());
        }
        m_selectedVideoId = data->downloadableId;
        m_selectedVideoBitrate = data->bitrate;
    } else if (data->mediaType == 0) {
        if (m_selectedAudioId.empty()) {
            m_firstAudioId = data->downloadableId;
            m_firstAudioBitrate = data->bitrate;
        }
        m_selectedAudioId = data->downloadableId;
        m_selectedAudioBitrate = data->bitrate;
    }
}

void PlaybackReporter::bufferLevelChanged(int32_t, uint32_t track, const ase::TimeValue& bufferedTo) {
    base::ScopedMutex lock(m_mutex);
    if (!m_manifest || track >= m_manifest->tracks.size()) return;
    const int32_t type = m_manifest->tracks[track]->type;
    if (type == ase::ManifestTrack::AUDIO)
        m_audioBufferedTo = bufferedTo;
    else if (type == ase::ManifestTrack::VIDEO)
        m_videoBufferedTo = bufferedTo;
    else
        return;
    downloadReportFlush(false);
    serverSelectionReport(false);
}

void PlaybackReporter::bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) {
    base::ScopedMutex lock(m_mutex);
    m_audioBufferedBytes = audioBytes;
    m_videoBufferedBytes = videoBytes;
}

void PlaybackReporter::cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                                   const std::string& cdnBandwidthData, const std::string& testReason,
                                   const std::string& selectionReason, int32_t fastSelectionThreshold) {
    base::ScopedMutex lock(m_mutex);
    const int32_t oldCdnId = m_currentCdnId;
    m_currentCdnId = cdnId;
    m_currentCdnName = cdnName;
    logCdnSel(m_cdnInfo, m_primaryCdnId, oldCdnId, cdnId, rtt, bandwidth, cdnBandwidthData, testReason,
              fastSelectionThreshold, selectionReason, sessionOffset(now()));
    serverSelectionReport(true);
}

void PlaybackReporter::audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                                 const std::string& newLanguage, int32_t newChannels) {
    base::ScopedMutex lock(m_mutex);
    m_audioSwitchPending = true;
    m_audioSwitchRequestTime = now();
    const base::JSONFormatter json;
    m_oldTrackInfo = json.format(Variant::StringMap{{"lang", oldLanguage}, {"chan", oldChannels}});
    m_newTrackInfo = json.format(Variant::StringMap{{"lang", newLanguage}, {"chan", newChannels}});
}

void PlaybackReporter::audioTrackChangeCompleted() {
    base::ScopedMutex lock(m_mutex);
    if (!m_audioSwitchPending) return;
    const int64_t time = now();
    logAudioSwitch(sessionOffset(time), time > m_audioSwitchRequestTime ? time - m_audioSwitchRequestTime : 0,
                   m_oldTrackInfo, m_newTrackInfo);
    m_audioSwitchPending = false;
}

void PlaybackReporter::connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) {
    base::ScopedMutex lock(m_mutex);
    logConnSel1(originalMax, actualMax, rtt);
}

void PlaybackReporter::connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount,
                                               uint32_t maxCount) {
    base::ScopedMutex lock(m_mutex);
    logConnSel2(defaultCount, selectedCount, maxCount);
}

void PlaybackReporter::startupEvent(const std::string& name) {
    base::ScopedMutex lock(m_mutex);
    const int64_t time = now();
    m_startupEvents.emplace_back(name, time > m_playRequestTime ? time - m_playRequestTime : 0);
}

void PlaybackReporter::pipelineDisabled() {
    base::ScopedMutex lock(m_mutex);
    m_pipeline = false;
}

void PlaybackReporter::serverSelected(uint32_t serverId,
                                      const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                                      int32_t reason, int32_t bitrate) {
    base::ScopedMutex lock(m_mutex);
    closeCurrentSelection();
    if (!monitor) return;
    auto selection = std::make_shared<ServerSelection>();
    selection->selectionTime = static_cast<uint32_t>(sessionOffset(now()));
    selection->reason = reason;
    selection->bitrate = bitrate;
    m_serverHistory[monitor->locationSetKey()][serverId].push_back(selection);
    m_currentSelection = selection;
    m_currentMonitor = monitor;
}

// Transport.

void PlaybackReporter::connectionOpened(int32_t connectionId, int32_t value, const std::string& host,
                                        uint16_t port, const std::string& cdnId,
                                        const std::string& sourceAddress,
                                        const std::string& destinationAddress, int32_t connectMs,
                                        int32_t dnsMs) {
    base::ScopedMutex lock(m_mutex);
    // Only ids counted open move the count, so it never goes below 0.
    if (m_countedOpen.insert(connectionId).second && m_openConnections++ == 0) m_lastConnectionChange = now();
    if (DownloadReporter* target = forwardTarget())
        target->connectionOpened(connectionId, value, host, port, cdnId, sourceAddress, destinationAddress,
                                 connectMs, dnsMs);
    auto data = std::make_shared<TransportData>();
    data->sourceAddress = sourceAddress;
    data->destinationAddress = destinationAddress;
    data->connectTime = connectMs;
    m_transport[connectionId] = data;
    if (m_minConnectTime == 0 || (connectMs > 0 && static_cast<uint32_t>(connectMs) < m_minConnectTime))
        m_minConnectTime = static_cast<uint32_t>(connectMs);
    refreshNetworkInfo();
    m_lastNetworkErrorName.clear();
    m_lastAseError = 0;
}

void PlaybackReporter::connectionFailed(int32_t connectionId, int32_t value, const std::string& host,
                                        uint16_t port, const std::string& cdnId,
                                        const std::string& sourceAddress,
                                        const std::string& destinationAddress, int32_t connectMs,
                                        int32_t dnsMs, int32_t errorCode, int32_t causeCode) {
    base::ScopedMutex lock(m_mutex);
    accountNetworkTime();
    m_lastConnectionChange = now();
    if (m_countedOpen.erase(connectionId)) --m_openConnections;
    auto data = std::make_shared<TransportData>();
    data->sourceAddress = sourceAddress;
    data->destinationAddress = destinationAddress;
    data->connectTime = connectMs;
    m_transport[connectionId] = data;
    if (errorCode != 0) m_lastNetworkErrorTime = now();
    if (DownloadReporter* target = forwardTarget())
        target->connectionFailed(connectionId, value, host, port, cdnId, sourceAddress, destinationAddress,
                                 connectMs, dnsMs, errorCode, causeCode);
}

void PlaybackReporter::connectionClosed(int32_t connectionId, int32_t value, int32_t errorCode,
                                        int32_t status, bool nameTimeout) {
    base::ScopedMutex lock(m_mutex);
    accountNetworkTime();
    m_lastConnectionChange = now();
    if (m_countedOpen.erase(connectionId)) --m_openConnections;
    if (status != 1) m_lastNetworkErrorTime = now();
    if (DownloadReporter* target = forwardTarget())
        target->connectionClosed(connectionId, value, errorCode, status, nameTimeout);
}

void PlaybackReporter::accountNetworkTime() {
    refreshNetworkInfo();
    std::shared_ptr<NetworkData>& data = m_networkDistribution[networkType()];
    if (!data) data = std::make_shared<NetworkData>();
    // Before the first change there is no mark to count from.
    const int64_t time = now();
    if (m_lastConnectionChange != 0 && time > m_lastConnectionChange)
        data->bySpec[m_network.physicalLayerSubtype].time +=
            static_cast<uint32_t>(time - m_lastConnectionChange);
}

void PlaybackReporter::networkBytes(uint32_t bytes, bool add) {
    const net::MicroTime time = ReportClock::micro();
    if (m_nextInterfaceRefresh <= time) {
        refreshNetworkInfo();
        m_nextInterfaceRefresh = time + net::MicroTime(INTERFACE_REFRESH_MS * 1000);
    }
    std::shared_ptr<NetworkData>& data = m_networkDistribution[networkType()];
    if (!data) data = std::make_shared<NetworkData>();
    uint32_t& count = data->bySpec[m_network.physicalLayerSubtype].bytes;
    count = add ? count + bytes : bytes;
}

void PlaybackReporter::setNetworkBytes(uint32_t bytes) {
    base::ScopedMutex lock(m_mutex);
    networkBytes(bytes, false);
}

void PlaybackReporter::addNetworkBytes(uint32_t bytes) {
    base::ScopedMutex lock(m_mutex);
    networkBytes(bytes, true);
}

void PlaybackReporter::dnsLookupCompleted(int32_t ipv6, const std::vector<std::string>& dnsServers,
                                          uint32_t lookupMs, const std::vector<std::string>& names,
                                          const std::vector<net::IpAddressTtlRecord>& addresses) {
    base::ScopedMutex lock(m_mutex);
    if (DownloadReporter* target = forwardTarget())
        target->dnsLookupCompleted(ipv6, dnsServers, lookupMs, names, addresses);
}

void PlaybackReporter::dnsLookupFailed(int32_t ipv6, const std::vector<std::string>& dnsServers,
                                       uint32_t lookupMs, const std::string& host, int32_t errorCode) {
    base::ScopedMutex lock(m_mutex);
    m_lastNetworkErrorTime = now();
    if (DownloadReporter* target = forwardTarget())
        target->dnsLookupFailed(ipv6, dnsServers, lookupMs, host, errorCode);
}

void PlaybackReporter::networkMonitorState(const Variant& state) {
    base::ScopedMutex lock(m_mutex);
    if (!state.isNull()) m_networkMonitorState = state.toString();
}

void PlaybackReporter::httpAttempt(const ase::HttpAttemptRecord& attempt) {
    base::ScopedMutex lock(m_mutex);
    if (!attempt.manifestUrl) {
        Log::error(TRACE_PLAYBACK_REPORTER, "Invalid ManifestUrl in HttpAttempt");
        return;
    }
    if (attempt.httpStatus > 399) m_lastHttpErrorTime = now();
    const std::shared_ptr<ase::ManifestStream> stream = attempt.manifestUrl->stream.lock();
    if (!stream) {
        Log::error(TRACE_PLAYBACK_REPORTER, "Unable to get ManifestStream from ManifestUrl");
        return;
    }
    std::string downloadableId;
    if (!parseStreamKey(stream->streamKey, downloadableId)) {
        Log::error(TRACE_PLAYBACK_REPORTER, "Unable to parse StreamKey %s", stream->streamKey.c_str());
        return;
    }
    std::string type;
    switch (stream->mimeType.type()) {
        case ase::MimeType::VIDEO:
            type = "video";
            break;
        case ase::MimeType::TEXT:
            type = "timedtext";
            break;
        case ase::MimeType::AUDIO:
            type = "audio";
            break;
        default:
            Log::error(TRACE_PLAYBACK_REPORTER, "Invalid MimeType: %d",
                       static_cast<int>(stream->mimeType.type()));
            return;
    }
    int32_t code = attempt.aseErrorCode;
    const bool connectTimeout = code == -57;
    if (connectTimeout && attempt.bodyBytes != 0) {
        Log::error(TRACE_PLAYBACK_REPORTER,
                   "downloadRecord reported connection timeout but recevied %d bytes", attempt.bodyBytes);
        code = -62;
    }
    std::string errorName;
    if (connectTimeout || (code != 0 && code != -13)) {
        m_lastNetworkErrorTime = now();
        errorName = aseErrorName(code);
        if (errorName.empty()) errorName = std::to_string(code);
        Log::info(TRACE_PLAYBACK_REPORTER, "Error in downloadRecord: %d %s", code, errorName.c_str());
    }
    reportAttempt(attempt, attempt.manifestUrl->url, static_cast<int32_t>(attempt.manifestUrl->serverId),
                  downloadableId, type, errorName, std::string());
}

void PlaybackReporter::reportAttempt(const ase::HttpAttemptRecord& attempt, const net::AseUrl& url,
                                     int32_t cdnId, const std::string& downloadableId,
                                     const std::string& downloadType, const std::string& errorName,
                                     const std::string& contentError) {
    base::ScopedMutex lock(m_mutex);
    if (m_dlReportOn && m_downloadReporter)
        m_downloadReporter->addDownload(attempt, url.str(), cdnId, downloadableId, downloadType, errorName,
                                        contentError);
    m_urlConnections[attempt.url.str()] = attempt.connectionId;
    const int32_t status = attempt.httpStatus;
    if (attempt.aseErrorCode == 0 && status >= 300 && status < 400) return;

    // Differences of unset engine times are left out, not divided.
    auto elapsedMs = [](const net::MicroTime& later, const net::MicroTime& earlier) -> int64_t {
        if (later.isInfinite() || earlier.isInfinite()) return -1;
        return (later - earlier).microseconds() / 1000;
    };

    auto missing = [](int32_t id) {
        Log::error(TRACE_PLAYBACK_REPORTER, "No transport data for tcpId %d", id);
        Log::error(TRACE_PLAYBACK_REPORTER, "Not transport data for tcpId %d", id);
    };
    auto mapped = m_urlConnections.find(url.str());
    const int32_t first = mapped == m_urlConnections.end() ? -1 : mapped->second;
    auto firstData = m_transport.find(first);
    if (firstData == m_transport.end()) {
        missing(first);
        return;
    }
    DlReqValues values;
    values.url1 = url.str();
    values.ip1 = firstData->second->sourceAddress;
    values.rtt1 = firstData->second->connectTime;
    std::string* sourceAddress = downloadType == "video"   ? &m_videoSourceAddress
                                 : downloadType == "audio" ? &m_audioSourceAddress
                                                           : nullptr;
    if (first == attempt.connectionId) {
        if (sourceAddress) *sourceAddress = values.ip1;
    } else {
        values.url2 = attempt.url.str();
        auto secondData = m_transport.find(attempt.connectionId);
        if (secondData == m_transport.end()) {
            missing(attempt.connectionId);
            return;
        }
        values.ip2 = secondData->second->sourceAddress;
        values.rtt2 = secondData->second->connectTime;
        if (sourceAddress) *sourceAddress = values.ip2;
    }

    const bool failed = !errorName.empty() || status >= 400 || !contentError.empty();
    if (failed ? m_dlReqErrorLogging : m_dlReqLogging) {
        values.dlType = downloadType;
        values.downloadId = downloadableId;
        values.cdnId = cdnId;
        values.range = std::to_string(attempt.firstByte) + "-" +
                       (attempt.lastByte != -1 ? std::to_string(attempt.lastByte) : std::string());
        values.tresp = elapsedMs(attempt.responseTime, attempt.requestTime);
        values.trecv = elapsedMs(attempt.completionTime, attempt.requestTime);
        values.brecv = attempt.bodyBytes;
        values.netType = networkType();
        values.nwErr = errorName;
        values.httpErr = status;
        values.errorMsg = contentError.empty()         ? std::string()
                          : contentError == "dfxphash" ? std::string("Failed DFXP hash")
                                                       : contentError;
        logDlReq(failed, values);
    }
    downloadReportFlush(false);
}

void PlaybackReporter::bandwidthSample(const ase::BwEntry& entry) {
    base::ScopedMutex lock(m_mutex);
    if (m_reportLogging) m_bandwidthEntries.push_back(entry);
    bandwidthReport(false);
}

void PlaybackReporter::traceRoute(const std::string& destination, const std::vector<ase::RouteHop>& hops) {
    base::ScopedMutex lock(m_mutex);
    std::set<std::string> sources;
    for (const ase::RouteHop& hop : hops) sources.insert(hop.source);
    Variant route = Variant::Array();
    for (const ase::RouteHop& hop : hops) {
        Variant entry;
        entry["num"] = static_cast<long long>(hop.number);
        entry["ip"] = hop.address;
        entry["rtt"] = static_cast<long long>(hop.rtt);
        if (sources.size() > 1) entry["src"] = hop.source;
        route.array().push_back(std::move(entry));
    }
    logRoute(sources.size() == 1 ? *sources.begin() : std::string(), destination, m_currentCdnId,
             route.size() ? route.toString() : "[]");
}

// Throttled reports.

void PlaybackReporter::closeCurrentSelection() {
    if (m_currentSelection && m_currentMonitor) {
        m_currentSelection->duration =
            static_cast<uint32_t>(sessionOffset(now())) - m_currentSelection->selectionTime;
        m_currentSelection->throughput = m_currentMonitor->currentThroughput(ReportClock::micro());
        m_currentSelection->confidence = m_currentMonitor->confidence();
        m_currentSelection->closed = true;
    }
    m_currentSelection.reset();
    m_currentMonitor.reset();
}

void PlaybackReporter::downloadReportFlush(bool force) {
    const int64_t time = now();
    if (!force && time - m_lastDownloadReportFlush < m_bwReportWindow) return;
    if (m_dlReportOn && m_downloadReporter) m_downloadReporter->writeReport(force);
    m_lastDownloadReportFlush = time;
}

void PlaybackReporter::bandwidthReport(bool force) {
    const int64_t time = now();
    if (!force && time - m_lastBandwidthReport < m_bwReportWindow) return;
    // Samples with an unset time say nothing that could be placed in time.
    std::vector<const ase::BwEntry*> entries;
    for (const ase::BwEntry& entry : m_bandwidthEntries)
        if (!entry.start.isInfinite() && !entry.end.isInfinite()) entries.push_back(&entry);
    if (entries.empty()) {
        m_bandwidthEntries.clear();
        return;
    }
    const int64_t base = microMs(entries[0]->start);
    Variant intervals = Variant::Array();
    for (const ase::BwEntry* entry : entries) {
        const size_t count = entry->bytesPerInterval.size();
        int64_t start = microMs(entry->start);
        for (size_t k = 0; k < count; ++k) {
            const int64_t end = k + 1 == count ? microMs(entry->end) : start + entry->intervalMs;
            if (end < base)
                Log::error(TRACE_PLAYBACK_REPORTER,
                           "INVALID_END endMS %lld < startTimeVal %lld, i %zu tsz %zu start %lld interval %u",
                           static_cast<long long>(end), static_cast<long long>(base), k, count,
                           static_cast<long long>(microMs(entry->start)), entry->intervalMs);
            intervals.array().push_back(
                Variant::StringMap{{"s", static_cast<long long>(start - base)},
                                   {"e", static_cast<long long>(end - base)},
                                   {"b", static_cast<long long>(entry->bytesPerInterval[k])}});
            start = end;
        }
    }
    const std::string bwdata = base::JSONFormatter(base::JSONFormatter::OmitNull).format(intervals);
    if (bwdata.empty()) {
        Log::warn(TRACE_PLAYBACK_REPORTER, "ignoring logReport with empty bwdata (%zu)",
                  m_bandwidthEntries.size());
        return;
    }
    const int64_t startTime = (base - m_clockOffset) / 1000;
    const int64_t startOffset =
        entries[0]->monoStartMs > m_sessionStart ? entries[0]->monoStartMs - m_sessionStart : 0;
    m_bandwidthEntries.clear();
    logReport(sessionOffset(time), startTime, startOffset, m_videoSourceAddress, m_audioSourceAddress, bwdata,
              bufferLevels());
    m_lastBandwidthReport = time;
}

void PlaybackReporter::serverSelectionReport(bool force) {
    const int64_t time = now();
    if (!force && time - m_lastServerSelReport < m_serverSelWindow) return;
    Variant locations = Variant::Array();
    for (auto& location : m_serverHistory) {
        Variant servers = Variant::Array();
        for (auto& server : location.second) {
            Variant usage = Variant::Array();
            std::deque<std::shared_ptr<ServerSelection>>& queue = server.second;
            while (!queue.empty() && queue.front()->closed) {
                const ServerSelection& entry = *queue.front();
                Variant map;
                map["time"] = static_cast<long long>(entry.selectionTime);
                map["dur"] = static_cast<long long>(entry.duration);
                map["reason"] = reasonName(entry.reason);
                if (entry.throughput != 0) {
                    map["tp"] = static_cast<long long>(entry.throughput);
                    map["conf"] = entry.confidence;
                }
                if (entry.bitrate != 0) map["bitrate"] = entry.bitrate;
                usage.array().push_back(std::move(map));
                queue.pop_front();
            }
            if (usage.size())
                servers.array().push_back(
                    Variant::StringMap{{"cdnid", static_cast<long long>(server.first)}, {"usage", usage}});
        }
        if (servers.size())
            locations.array().push_back(Variant::StringMap{{"key", location.first}, {"servers", servers}});
    }
    if (locations.size()) logServerSel(locations.toString());
}

void PlaybackReporter::flushForFinalRecord() {
    downloadReportFlush(true);
    closeCurrentSelection();
    serverSelectionReport(true);
}

// Session records.

void PlaybackReporter::writeStartRecords(int64_t time) {
    int level = clean(m_playbackError) ? Log::Info : Log::Error;
    if (m_playbackError.contains(ZVErr_ZELP_StaleCredentials)) {
        level = Log::Warn;
        Log::info(TRACE_PLAYBACK_REPORTER,
                  "StaleCredentials detected, setting logLevel to warn for failure log");
    }
    refreshNetworkInfo();
    const int64_t offset = sessionOffset(time);

    PlayErrorValues error;
    error.brokenDlid = m_brokenDownloadableId;
    error.streamingErrorCode = m_streamingErrorCode;
    error.zelpErr = m_serverErrorCode;
    error.httpErr = m_lastHttpStatus;
    error.nwErr = m_lastNetworkErrorName;
    error.errorMsg = m_errorText;
    error.errorCode = m_failureCode;
    error.errorString = m_failureString;
    error.actZelpTimeout = m_timeout;
    error.deviceErrorCode = m_deviceErrorCode;
    error.deviceErrorString = m_deviceErrorString;
    PlayNetworkValues network;
    network.netType = networkType();
    network.carrier = m_network.mobileCarrier;
    network.mcc = m_network.mobileCountryCode;
    network.mnc = m_network.mobileNetworkCode;
    network.netSpec = m_network.physicalLayerSubtype;

    Variant events = Variant::StringMap();
    for (const auto& event : m_startupEvents) events[event.first] = static_cast<long long>(event.second);
    const std::string eventList = base::JSONFormatter().format(events);

    auto common = [&](PlayStartValues& v) {
        v.mid = m_movieId;
        v.soffms = offset;
        v.vdlid = m_firstVideoId;
        v.adlid = m_firstAudioId;
        v.vbitrate = m_firstVideoBitrate;
        v.abitrate = m_firstAudioBitrate;
        v.buffers = bufferLevels();
        v.initialBw = m_initialBandwidth;
        v.initialBt = m_initialBufferingTime;
        v.actualBw = m_actualBandwidth;
        v.actualBt = m_actualBufferingTime;
        v.playDelay = time - m_playRequestTime;
        v.cdnId = m_currentCdnId;
        v.cdnName = m_currentCdnName;
        v.error = error;
        v.network = network;
    };

    if (m_started) {
        ResumePlayValues v;
        common(v);
        v.moff = wholeSeconds(m_currentPosition);
        v.reason = m_skip ? "skip" : m_stopReason.code() == ZVErr_Rebuffer ? "rebuffer" : "repos";
        logResumePlay(level, v);
        logStartPlayEvents(eventList, v.reason, offset);
        m_startupEvents.clear();
    } else {
        m_started = clean(m_playbackError);
        StartPlayValues v;
        common(v);
        v.trackId = m_trackId;
        v.xClientReqId = m_clientRequestId;
        v.moff = wholeSeconds(m_repositionPosition);
        v.authorizationTime = static_cast<int64_t>(m_authorizationTime);
        v.additionalInfo = m_additionalInfo;
        v.groupName = groupName();
        v.network = network;
        v.wchan = m_network.wirelessChannel;
        Variant downloadables = Variant::Array();
        for (const auto& stream : m_streams)
            downloadables.array().push_back(
                Variant::StringMap{{"dlid", stream.second->downloadableId},
                                   {"bitrate", stream.second->bitrate},
                                   {"type", stream.second->mediaType == 0 ? "audio" : "video"}});
        v.downloadables = downloadables.size() ? downloadables.toString() : "[]";
        v.pipeline = m_pipeline;
        v.fastPlay = m_fastStart;
        v.cacheHit = m_fromCache;
        v.manifestAge = static_cast<uint32_t>(m_manifestAge);
        if (std::shared_ptr<config::SystemData> data = systemData()) {
            v.zelpTimeout = data->getMinTimeout();
            v.zelpRetries = data->getRetryControl();
            v.zelpServer = data->getZelpServerAddress();
        }
        logStartPlay(level, v);
        logStartPlayEvents(eventList, "start", offset);
        m_startupEvents.clear();
        if (!clean(m_playbackError)) flushForFinalRecord();
    }
    m_stopReason = ZVErr();
    m_initialBufferingTime = m_initialBandwidth = m_actualBandwidth = m_actualBufferingTime = 0;
    m_skip = false;
    m_lastNetworkErrorName.clear();
    m_lastAseError = 0;
}

void PlaybackReporter::writePlaybackAborted() {
    flushForFinalRecord();
    logPlaybackAborted(m_movieId, sessionOffset(m_abortTime), !m_started,
                       static_cast<uint32_t>(m_abortTime - m_playRequestTime), groupName(), m_abortReason);
}

void PlaybackReporter::writeEndPlay() {
    bandwidthReport(true);
    flushForFinalRecord();
    const bool failed = !clean(m_playbackError);
    EndPlayValues v;
    if (!failed)
        v.endReason = m_stopReason.code() == ZVErr_EndOfStream ? "ended" : "stopped";
    else {
        v.endReason = "error";
        v.errorMsg = m_errorText;
    }
    refreshNetworkInfo();
    v.soffms = sessionOffset(now());
    v.moff = wholeSeconds(m_stopPosition);
    v.mid = m_movieId;
    v.minConnectTime = m_minConnectTime;
    v.totalTime = wholeSeconds(m_playTime);

    Variant cdns = Variant::Array();
    for (const auto& cdn : m_cdnPlayTime) {
        Variant dls = Variant::Array();
        for (const auto& played : cdn.second) {
            Variant entry;
            auto known = m_downloadables.find(played.first);
            const bool audio = known != m_downloadables.end() && known->second.second == 0;
            entry[audio ? "adlid" : "dlid"] = played.first;
            if (known != m_downloadables.end()) entry["bitrate"] = known->second.first;
            entry["tm"] = static_cast<long long>(played.second);
            dls.array().push_back(std::move(entry));
        }
        cdns.array().push_back(Variant::StringMap{{"cdnid", cdn.first}, {"dls", dls}});
    }
    v.cdnDlDist = cdns.size() ? cdns.toString() : "[]";

    Variant networks = Variant::Array();
    for (const auto& type : m_networkDistribution) {
        Variant dist = Variant::Array();
        for (const auto& spec : type.second->bySpec) {
            Variant entry;
            if (!spec.first.empty()) entry["netspec"] = spec.first;
            entry["tm"] = static_cast<long long>(spec.second.time);
            entry["bytes"] = static_cast<long long>(spec.second.bytes);
            dist.array().push_back(std::move(entry));
        }
        networks.array().push_back(Variant::StringMap{{"nettype", type.first}, {"dist", dist}});
    }
    v.networkDist = networks.size() ? networks.toString() : "[]";

    Variant outputs = Variant::Array();
    const std::pair<DisplayMode, const char*> modes[] = {{DISPLAY_INTERNAL, "internal"},
                                                         {DISPLAY_EXTERNAL, "external"}};
    for (const auto& mode : modes) {
        auto played = m_displayPlayTime.find(mode.first);
        if (played != m_displayPlayTime.end())
            outputs.array().push_back(
                Variant::StringMap{{"mode", mode.second}, {"tm", static_cast<long long>(played->second)}});
    }
    v.outputDist = outputs.size() ? outputs.toString() : "[]";

    v.errorCode = m_failureCode;
    v.errorString = m_failureString;
    v.xClientReqId = m_clientRequestId;
    v.actZelpTimeout = m_timeout;
    v.deviceErrorCode = m_deviceErrorCode;
    v.deviceErrorString = m_deviceErrorString;
    v.streamingErrorCode = m_streamingErrorCode;
    v.carrier = m_network.mobileCarrier;
    v.mcc = m_network.mobileCountryCode;
    v.mnc = m_network.mobileNetworkCode;
    if (m_endplayNetworkMonitor) v.netmon = m_networkMonitorState;
    v.playQualVideo = renderVariant(m_videoRender).toString();
    v.playQualAudio = renderVariant(m_audioRender).toString();
    logEndPlay(failed, v);
}

}  // namespace zoklog
}  // namespace quorvex
