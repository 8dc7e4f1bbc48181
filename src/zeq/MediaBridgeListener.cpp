#include "ContentProfiles.h"
#include "IAdaptiveStreamingPlayer.h"
#include "IZokApplication.h"
#include "Log.h"
#include "MediaBridge.h"
#include "ScriptNumbers.h"
#include "Time.h"
#include "XmlToVariantFormatter.h"

// Media control's notifications as the script's "IMediaControl" events.

namespace quorvex {
namespace zeq {

using mediacontrol::IMediaControl;

MediaBridge::MCListener::MCListener(const std::weak_ptr<MediaBridge>& bridge) : m_bridge(bridge) {}

MediaBridge::MCListener::~MCListener() = default;

void MediaBridge::MCListener::clear() {
    base::ScopedMutex lock(m_mutex);
    m_bridge.reset();
}

std::shared_ptr<MediaBridge> MediaBridge::MCListener::target() {
    base::ScopedMutex lock(m_mutex);
    return m_bridge.lock();
}

// Each notification reaches the object only while it lives; the lock covers
// the copy of the link, never the call, so the object may call media control.
#define MEDIABRIDGE_FORWARD(call) \
    if (const auto bridge = target()) bridge->call

void MediaBridge::MCListener::stateChanged(uint64_t sessionId, int32_t state) {
    MEDIABRIDGE_FORWARD(stateChanged(sessionId, state));
}
void MediaBridge::MCListener::openComplete(uint64_t sessionId) {
    MEDIABRIDGE_FORWARD(openComplete(sessionId));
}
void MediaBridge::MCListener::streamSelected(uint64_t sessionId, const IMediaControl::StreamInfo& info,
                                             int32_t startMs, int32_t rebuffer) {
    MEDIABRIDGE_FORWARD(streamSelected(sessionId, info, startMs, rebuffer));
}
void MediaBridge::MCListener::newStream(uint64_t sessionId, const IMediaControl::StreamInfo& info,
                                        int32_t startMs, uint64_t sessionIdAgain) {
    MEDIABRIDGE_FORWARD(newStream(sessionId, info, startMs, sessionIdAgain));
}
void MediaBridge::MCListener::endOfStream(uint64_t sessionId) {
    MEDIABRIDGE_FORWARD(endOfStream(sessionId));
}
void MediaBridge::MCListener::underflow(uint64_t sessionId) {
    MEDIABRIDGE_FORWARD(underflow(sessionId));
}
void MediaBridge::MCListener::buffering(uint64_t sessionId, int32_t percentage) {
    MEDIABRIDGE_FORWARD(buffering(sessionId, percentage));
}
void MediaBridge::MCListener::bufferingComplete(uint64_t sessionId, int32_t fastStart) {
    MEDIABRIDGE_FORWARD(bufferingComplete(sessionId, fastStart));
}
void MediaBridge::MCListener::updatePts(uint64_t sessionId, const ScaledTime& position) {
    MEDIABRIDGE_FORWARD(updatePts(sessionId, position));
}
void MediaBridge::MCListener::updateContentDuration(uint64_t sessionId, int32_t duration) {
    MEDIABRIDGE_FORWARD(updateContentDuration(sessionId, duration));
}
void MediaBridge::MCListener::updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) {
    MEDIABRIDGE_FORWARD(updateVideoBitrate(sessionId, bitsPerSecond));
}
void MediaBridge::MCListener::audioTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) {
    MEDIABRIDGE_FORWARD(audioTrackChanged(sessionId, index, id));
}
void MediaBridge::MCListener::subtitleTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) {
    MEDIABRIDGE_FORWARD(subtitleTrackChanged(sessionId, index, id));
}
void MediaBridge::MCListener::videoWindowChanged(uint64_t sessionId,
                                                 const mediacontrol::VideoWindow& window) {
    MEDIABRIDGE_FORWARD(videoWindowChanged(sessionId, window));
}
void MediaBridge::MCListener::videoBitrateSelectionComplete(uint64_t sessionId) {
    MEDIABRIDGE_FORWARD(videoBitrateSelectionComplete(sessionId));
}
void MediaBridge::MCListener::error(uint64_t sessionId, const ZVErr& error) {
    MEDIABRIDGE_FORWARD(error(sessionId, error));
}
void MediaBridge::MCListener::warning(uint64_t sessionId, const ZVErr& error) {
    MEDIABRIDGE_FORWARD(warning(sessionId, error));
}
void MediaBridge::MCListener::restartPlayback(uint64_t sessionId, const ZVErr& error,
                                              const ScaledTime& position) {
    MEDIABRIDGE_FORWARD(restartPlayback(sessionId, error, position));
}
void MediaBridge::MCListener::manifestSelected(uint64_t sessionId, int32_t manifest) {
    MEDIABRIDGE_FORWARD(manifestSelected(sessionId, manifest));
}
void MediaBridge::MCListener::subtitleData(uint64_t sessionId, const std::string& data) {
    MEDIABRIDGE_FORWARD(subtitleData(sessionId, data));
}
void MediaBridge::MCListener::showSubtitle(uint64_t sessionId, int32_t id, int32_t reserved,
                                           const mediacontrol::SubtitleText& content) {
    MEDIABRIDGE_FORWARD(showSubtitle(sessionId, id, reserved, content));
}
void MediaBridge::MCListener::removeSubtitle(uint64_t sessionId, int32_t id) {
    MEDIABRIDGE_FORWARD(removeSubtitle(sessionId, id));
}

#undef MEDIABRIDGE_FORWARD

namespace {
base::Variant signedValue(int64_t value) {
    return base::Variant(static_cast<long long>(value));
}

base::Variant::StringMap typed(const char* type) {
    base::Variant::StringMap map;
    map["type"] = type;
    return map;
}

// The properties that change when a manifest is chosen or an open completes.
const std::vector<int> kManifestProperties = {MediaBridge::AudioTrackList,
                                              MediaBridge::BufferPoolSize,
                                              MediaBridge::CurrentAudioTrack,
                                              MediaBridge::CurrentSubtitleTrack,
                                              MediaBridge::DefaultTrackOrderList,
                                              MediaBridge::DisplayAspectRatio,
                                              MediaBridge::Duration,
                                              MediaBridge::GopSize,
                                              MediaBridge::SubtitleOutputMode,
                                              MediaBridge::SubtitleProfile,
                                              MediaBridge::SubtitleTrackList,
                                              MediaBridge::TrickplayList};
}  // namespace

base::Variant MediaBridge::streamInfoToVariant(const IMediaControl::StreamInfo& info) {
    base::Variant::StringMap map;
    map["streamType"] = signedValue(info.streamType);
    map["bitsPerSecond"] = unsigned32(info.bitsPerSecond);
    map["isHighDefinition"] = info.isHighDefinition != 0;
    map["isSuperHighDefinition"] = info.isSuperHighDefinition != 0;
    map["frameWidth"] = unsigned32(info.frameWidth);
    map["frameHeight"] = unsigned32(info.frameHeight);
    map["displayAspectRatioX"] = unsigned32(info.displayAspectRatioX);
    map["displayAspectRatioY"] = unsigned32(info.displayAspectRatioY);
    return map;
}

void MediaBridge::addErrorEntries(const ZVErr& error, base::Variant::StringMap& map) {
    // code() is the top detail's code, or the result's own without details;
    // scripts read the failure codes as negative numbers.
    map["error"] = signedValue(static_cast<int32_t>(error.code()));
    map["stack"] = error.toVariant();
}

void MediaBridge::stateChanged(uint64_t sessionId, int32_t state) {
    if (IZokApplication* application = IZokApplication::instance()) {
        if (state == mediacontrol::PLAYER_OPENING) application->playbackStarted(sessionId);
        if (state == mediacontrol::PLAYER_CLOSED) application->playbackStopped(sessionId);
    }
    sendPropertyUpdate({State, MovieID});
    m_ptsAnchor.store(0);
    auto map = typed("statechanged");
    map["state"] = signedValue(state);
    map["sessionid"] = std::to_string(sessionId);
    sendMediaEvent(map);
}

bool MediaBridge::startTracksCurrent(mediacontrol::IMediaControl& media, const std::string& audioTrack,
                                     const std::string& subtitleTrack) {
    if (!audioTrack.empty() && audioTrack != "default") {
        const auto tracks = media.getAudioTrackList();
        const int32_t index = media.getCurrentAudioTrack();
        if (index < 0 || static_cast<size_t>(index) >= tracks.size() || tracks[index].id != audioTrack)
            return false;
    }
    if (!subtitleTrack.empty() && subtitleTrack != "default") {
        const int32_t index = media.getCurrentSubtitleTrack();
        if (subtitleTrack == "none") return index == -1;
        const auto tracks = media.getSubtitleTrackList();
        if (index < 0 || static_cast<size_t>(index) >= tracks.size() || tracks[index].id != subtitleTrack)
            return false;
    }
    return true;
}

void MediaBridge::openComplete(uint64_t sessionId) {
    sendPropertyUpdate(kManifestProperties);
    auto map = typed("opencomplete");
    map["sessionid"] = std::to_string(sessionId);

    ScaledTime start;
    std::string audioTrack, subtitleTrack;
    ScaledTime restartAt;
    {
        base::ScopedMutex lock(mutex);
        start = startPosition;
        audioTrack = startAudioTrack;
        subtitleTrack = startSubtitleTrack;
        restartAt = restartPosition;
    }
    if (start.valid) {
        const auto media = mediaControl();
        if (!media || !startTracksCurrent(*media, audioTrack, subtitleTrack)) start = ScaledTime::invalid();
        map["playing"] = start.valid;
    }
    sendMediaEvent(map);

    const int32_t mode = m_eventMode.load();
    if (mode == EventModeAll) openCompleteSent.store(true);
    if (!start.valid && !manifestFromScript.load() && mode != EventModeRestarted) {
        // The automatic start is off: forget the position that was refused.
        base::ScopedMutex lock(mutex);
        startPosition = ScaledTime::invalid();
        return;
    }
    base::Variant ms;
    if (mode == EventModeRestarted && !openCompleteSent.load()) {
        sendEvent("IMediaControl", base::Variant(typed("opencomplete")),
                  static_cast<int64_t>(base::Time::monoMS()));
        ms = scriptTime(restartAt);
    } else if (start.valid) {
        ms = scriptTime(start);
    } else {
        ms = base::Variant(0);
    }
    {
        base::ScopedMutex lock(mutex);
        startPosition = ScaledTime::invalid();
    }
    m_eventMode.store(EventModeAll);
    manifestFromScript.store(false);
    base::Variant::StringMap arguments;
    arguments["ms"] = ms;
    postSelfRequest("play", arguments);
}

void MediaBridge::streamSelected(uint64_t, const IMediaControl::StreamInfo& info, int32_t startMs,
                                 int32_t rebuffer) {
    auto map = typed("streamselected");
    map["streamInfo"] = streamInfoToVariant(info);
    map["startPts"] = signedValue(startMs);
    map["rebuffer"] = unsigned32(rebuffer);
    sendMediaEvent(map);
}

void MediaBridge::newStream(uint64_t, const IMediaControl::StreamInfo& info, int32_t startMs, uint64_t) {
    auto map = typed("newstream");
    map["streamInfo"] = streamInfoToVariant(info);
    map["startPts"] = signedValue(startMs);
    sendMediaEvent(map);
}

void MediaBridge::endOfStream(uint64_t) {
    sendMediaEventType("endofstream");
}

void MediaBridge::underflow(uint64_t) {
    sendMediaEventType("underflow");
}

void MediaBridge::buffering(uint64_t, int32_t percentage) {
    auto map = typed("buffering");
    map["percentage"] = unsigned32(percentage);
    sendMediaEvent(map);
}

void MediaBridge::bufferingComplete(uint64_t, int32_t fastStart) {
    m_ptsAnchor.store(0);
    base::Log::info(TRACE_ZEQ, "MediaBridge::bufferingComplete");
    auto map = typed("bufferingcomplete");
    map["faststart"] = fastStart != 0;
    sendMediaEvent(map);
}

void MediaBridge::updatePts(uint64_t, const ScaledTime& position) {
    ptsSeen.store(true);
    const int64_t now = monotonicMs();
    const int64_t p = position.valueIn(1);
    bool drifted = false;
    const int64_t anchor = m_ptsAnchor.load();
    if (anchor != 0) {
        const int64_t expected = p + anchor;
        const int64_t drift = expected - now;
        if (drift < -kPtsDriftMs || drift > kPtsDriftMs) {
            base::Log::info(TRACE_ZEQ,
                            "unexpected drift of %lld in media control time: %llu + %llu = %llu != %llu",
                            static_cast<long long>(drift), static_cast<unsigned long long>(anchor),
                            static_cast<unsigned long long>(p), static_cast<unsigned long long>(expected),
                            static_cast<unsigned long long>(now));
            drifted = true;
        }
    }
    if (throttled.load() && !drifted) return;
    m_ptsAnchor.store(now - p);
    auto map = typed("updatepts");
    map["pts"] = scriptTime(position);
    sendMediaEvent(map);
}

void MediaBridge::updateContentDuration(uint64_t, int32_t) {
    sendPropertyUpdate({Duration});
}

void MediaBridge::updateVideoBitrate(uint64_t, int32_t bitsPerSecond) {
    auto map = typed("updatevideobitrate");
    map["bitsPerSecond"] = unsigned32(bitsPerSecond);
    sendMediaEvent(map);
}

void MediaBridge::audioTrackChanged(uint64_t, int32_t index, const std::string& id) {
    sendPropertyUpdate({AudioTrackList, CurrentAudioTrack});
    auto map = typed("audiotrackchanged");
    map["trackIndex"] = unsigned32(index);
    map["trackId"] = id;
    sendMediaEvent(map);
}

void MediaBridge::subtitleTrackChanged(uint64_t, int32_t index, const std::string& id) {
    sendPropertyUpdate({CurrentSubtitleTrack});
    auto map = typed("subtitletrackchanged");
    map["trackIndex"] = unsigned32(index);
    map["trackId"] = id;
    sendMediaEvent(map);
}

void MediaBridge::videoWindowChanged(uint64_t, const mediacontrol::VideoWindow& window) {
    auto map = typed("videowindowchanged");
    map["x"] = unsigned32(window.x);
    map["y"] = unsigned32(window.y);
    map["width"] = unsigned32(window.width);
    map["height"] = unsigned32(window.height);
    sendMediaEvent(map);
}

void MediaBridge::videoBitrateSelectionComplete(uint64_t) {
    sendMediaEvent(base::Variant(typed("videobitraterangechanged")));
}

void MediaBridge::error(uint64_t, const ZVErr& error) {
    auto map = typed("error");
    addErrorEntries(error, map);
    sendMediaEvent(map);
}

void MediaBridge::warning(uint64_t, const ZVErr& error) {
    auto map = typed("warning");
    addErrorEntries(error, map);
    sendMediaEvent(map);
}

void MediaBridge::restartPlayback(uint64_t, const ZVErr& error, const ScaledTime& position) {
    buffering(0, 0);
    m_eventMode.store(EventModeRestartPending);
    {
        base::ScopedMutex lock(mutex);
        restartPosition =
            position.valid ? ScaledTime::fromMilliseconds(position.valueIn(1)) : ScaledTime::invalid();
    }
    base::Variant::StringMap arguments;
    const auto media = mediaControl();
    arguments["movieId"] = base::Variant(static_cast<long long>(media ? media->getMovieId() : 0));
    addErrorEntries(error, arguments);
    postSelfRequest("restart", arguments);
}

void MediaBridge::manifestSelected(uint64_t, int32_t manifest) {
    sendPropertyUpdate(kManifestProperties);
    auto map = typed("manifestselected");
    map["manifestIndex"] = signedValue(manifest);
    sendMediaEvent(map);
}

void MediaBridge::subtitleData(uint64_t, const std::string& data) {
    auto map = typed("subtitledata");
    if (subtitleOutputMode.load() == 2) {
        base::Variant::StringMap object;
        base::XmlToVariantFormatter formatter;
        const bool parsed = formatter.parse(data, object);
        map["object"] = std::move(object);
        map["success"] = parsed;
    } else {
        map["data"] = data;
    }
    sendMediaEvent(map);
}

void MediaBridge::showSubtitle(uint64_t, int32_t id, int32_t reserved,
                               const mediacontrol::SubtitleText& content) {
    auto map = typed("showsubtitle");
    map["subtitleID"] = unsigned32(id);
    map["reserved"] = unsigned32(reserved);
    map["text"] = content.text;
    sendMediaEvent(map);
}

void MediaBridge::removeSubtitle(uint64_t, int32_t id) {
    auto map = typed("removesubtitle");
    map["subtitleID"] = unsigned32(id);
    sendMediaEvent(map);
}

}  // namespace zeq
}  // namespace quorvex
