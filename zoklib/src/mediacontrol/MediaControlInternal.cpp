#include "MediaControlInternal.h"

#include <algorithm>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "AuthCache.h"
#include "AuthorizationSettings.h"
#include "IManifestCache.h"
#include "IPlaydataPersistor.h"
#include "IZelpLib.h"
#include "ListenerEvent.h"
#include "Log.h"
#include "MCPlayerListener.h"
#include "Manifest.h"
#include "McZelpHandler.h"
#include "PlaybackReporter.h"
#include "StringTokenizer.h"
#include "SystemData.h"
#include "TimeValue.h"
#include "TraceArea.h"
#include "TrickplayManager.h"
#include "ZVErrorCode.h"
#include "ZelpHeartbeatManager.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// Empties the stored download speed when the device is no longer
// registered. One instance lives in the process-wide holder.
class DeactivateListener : public config::SystemDataListener {
public:
    explicit DeactivateListener(IZelpLib* lib) : m_lib(lib) {}
    void dataChanged(config::SystemData::Parameter parameter) override {
        if (parameter != config::SystemData::registered || !m_lib) return;
        const std::shared_ptr<config::SystemData> data = m_lib->getSystemData();
        if (data && !data->isRegistered()) data->setStreamDownloadSpeed("");
    }

private:
    IZelpLib* const m_lib;
};

std::shared_ptr<DeactivateListener>& deactivateHolder() {
    static std::shared_ptr<DeactivateListener> holder;
    return holder;
}

const uint64_t kTicksPerSecond[] = {500, 1000, 90000, 10000000};

// A time converted between unit indexes; 0 for an unknown unit.
int64_t convert(const ScaledTime& time, uint32_t unit) {
    if (time.unit > 3 || unit > 3) return 0;
    if (time.unit == unit) return static_cast<int64_t>(time.count);
    return static_cast<int64_t>(time.count * kTicksPerSecond[unit] / kTicksPerSecond[time.unit]);
}

// "f1| f2| f3| f4|": the first field whole, the others without their
// leading blank; false with fewer than four fields.
bool splitDescription(const std::string& text, std::string (&parts)[4]) {
    std::vector<std::string> fields;
    base::StringTokenizer::tokenize(text, fields, "|");
    if (fields.size() < 4) return false;
    parts[0] = fields[0] == " " ? std::string() : fields[0];
    for (int i = 1; i < 4; ++i) parts[i] = fields[i].size() <= 1 ? std::string() : fields[i].substr(1);
    return true;
}

// The fields an audio and a subtitle entry share; false (logged) when the
// track's language description has fewer than four fields.
template <typename Info>
bool describe(const ase::ManifestTrack& track, Info& info) {
    std::string parts[4];
    if (!splitDescription(track.languageDescription, parts)) {
        base::Log::warn(TRACE_MEDIACONTROL, "Bad language found in ManifestTrack: %s",
                        track.languageDescription.c_str());
        return false;
    }
    info.id = track.trackId;
    info.language = parts[0];
    info.language2 = parts[1];
    info.language3 = parts[2];
    info.languageDescription = parts[3];
    info.rawTrackType = track.kindText;
    return true;
}

int32_t audioKind(int32_t code) {
    switch (code) {
        case 1:
            return 0;
        case 4:
            return 1;
        case 5:
            return 2;
        default:
            return -1;
    }
}

int32_t subtitleKind(int32_t code) {
    switch (code) {
        case 3:
            return 0;
        case 2:
            return 1;
        case 6:
            return 2;
        default:
            return -1;
    }
}

// The codec of an audio content profile.
int32_t audioCodec(int32_t profile) {
    static const int32_t kCodecs[] = {3, 2, 1, 1, 3, 2, 2, 2, 4, 2, 4};
    if (profile < 24577 || profile > 24587) return -1;
    return kCodecs[profile - 24577];
}

// "<number> <text>": exactly two blank-separated items, the first a number.
bool parseStreamKey(const std::string& key, int32_t& number) {
    std::vector<std::string> items;
    base::StringTokenizer::tokenize(key, items, " ");
    if (items.size() != 2) return false;
    char* end = nullptr;
    const long value = std::strtol(items[0].c_str(), &end, 0);
    if (end == items[0].c_str() || *end != '\0') return false;
    number = static_cast<int32_t>(value);
    return true;
}

}  // namespace

MediaControlInternal::MediaControlInternal(const MediaControlCore& core,
                                           std::shared_ptr<IManifestCache> manifestCache)
    : m_core(core), m_manifestCache(std::move(manifestCache)) {
    std::shared_ptr<config::SystemData> data = core.lib ? core.lib->getSystemData() : nullptr;
    deactivateHolder() = std::make_shared<DeactivateListener>(core.lib);
    if (data) data->addListener(deactivateHolder());

    // The core's place holds the player facade; an empty place gets the
    // adaptive-streaming player over the application's device library.
    if (core.player && !*core.player && core.lib)
        *core.player = std::make_shared<ASPlayer>(std::make_shared<AdaptiveStreamingPlayer>(
            *core.lib, AdaptiveStreamingPlayer::defaultEnvironment(*core.lib)));
    m_player = core.player ? *core.player : nullptr;
    if (m_player) m_player->setVideoBitrateRanges(core.videoBitrateRanges);

    m_playerListener = std::make_shared<MCPlayerListener>();
    m_subtitleListener = std::make_shared<MCSubtitleListener>(this);
    m_subtitleManager =
        core.subtitles ? core.subtitles : std::make_shared<SubtitleManager>(m_subtitleListener);
    m_subtitleManager->setListener(m_subtitleListener);
    m_trickplay = core.trickplay;
    // The TV's playback display starts idle.
    if (const std::shared_ptr<device::ISystem> system = core.lib ? core.lib->getSystem() : nullptr)
        system->notifyPlaybackState(0, 0);

    const AuthorizationSettings settings = AuthorizationSettings::fromTexts(
        data ? data->getSystemFileGroup("streaming")["useManifestCache"] : "", std::string(), std::string());
    m_useManifestCache = settings.useManifestCache;
    if (m_manifestCache) m_manifestCache->setEnabled(settings.useManifestCache);
}

MediaControlInternal::~MediaControlInternal() {
    m_player->shutdown();
    m_subtitleManager->abortThread();
    deactivateHolder().reset();
    m_playerListener->detach(m_player);
    m_player->close();
    m_subtitleListener->detach();
}

void MediaControlInternal::detachPlayerListener(bool waitForCallbacks) {
    m_playerListener->detach(m_player, waitForCallbacks);
}

std::shared_ptr<zelp::IPlaydataPersistor> MediaControlInternal::persistor() {
    return m_core.lib ? m_core.lib->getPlaydataPersistor() : nullptr;
}

void MediaControlInternal::shutdown() {
    m_player->shutdown();
    m_subtitleManager->abortThread();
}

ZVErr MediaControlInternal::open(uint32_t movieId, uint32_t trackerId, int32_t playbackType,
                                 std::shared_ptr<zoklog::PlaybackReporter> reporter,
                                 std::shared_ptr<zelp::IZelpHandler> handler, uint64_t sessionId,
                                 int32_t videoType, bool fastStart, const std::string& audioTrackId,
                                 const std::string& subtitleTrackId, std::shared_ptr<ase::Manifest> manifest,
                                 bool manifestComplete) {
    if (m_state != PLAYER_CLOSED) {
        base::Log::warn(TRACE_MEDIACONTROL, "open() InvalidStateTransition: state %d", m_state.load());
        const ZVErr refused(ZVErr_MC_InvalidStateTransition_ShouldBeClosed);
        ErrorEvent event(sessionId, refused);
        notifyListeners(event);
        return refused;
    }

    m_sessionId = sessionId;
    m_movieId = movieId;
    m_trackerId = trackerId;
    m_playbackType = playbackType;
    m_videoType = videoType;
    m_restartPending = false;
    m_deviceOpenFailed = false;
    m_lastPositionValid = false;
    m_lastPosition = 0;
    {
        base::ScopedMutex lock(m_metadataLock);
        m_videoDownloadableId.clear();
        m_audioDownloadableId.clear();
        m_subtitleTrackId.clear();
        m_subtitleStreamKey.clear();
        // The manifest indexes of the player's events count this session's
        // manifests only.
        m_manifests.clear();
        m_sessionLoaded = false;
        m_authorisedManifest.reset();
    }
    m_subtitleManager->setTraceListener(reporter);

    std::shared_ptr<config::SystemData> data = m_core.lib ? m_core.lib->getSystemData() : nullptr;
    config::SystemData::Group streaming;
    if (data) streaming = data->getSystemFileGroup("streaming");
    const AuthorizationSettings settings =
        AuthorizationSettings::fromTexts(streaming["useManifestCache"], streaming["zelpNetworkRetryCount"],
                                         streaming["zelpNetworkRetryDelay"]);
    m_useManifestCache = settings.useManifestCache;
    m_retryCount = settings.retryCount;
    m_retryDelaySeconds = settings.retryDelaySeconds;
    if (m_manifestCache) m_manifestCache->setEnabled(settings.useManifestCache);

    const std::shared_ptr<device::ISystem> system = m_core.lib ? m_core.lib->getSystem() : nullptr;
    const bool transition = system && system->getCapability().supportDrmPlaybackTransition;

    // A complete manifest from the caller needs no authorisation; an
    // incomplete one, or a stored one, starts the title early only where
    // the device can move on to the authorised playback later.
    bool haveManifest = false;
    const bool complete = manifest && manifestComplete;
    if (complete) {
        haveManifest = true;
    } else if (fastStart && transition) {
        if (manifest) {
            haveManifest = true;
        } else if (m_useManifestCache && m_manifestCache) {
            std::shared_ptr<zelp::MTicketEntity> ticket;
            bool fromCache = false;
            uint64_t ageMs = 0;
            uint64_t durationMs = 0;
            const ZVErr cached = m_manifestCache->getManifest(manifest, ticket, fromCache, ageMs, durationMs,
                                                              movieId, videoType, MANIFEST_OTHER,
                                                              std::make_shared<McZelpHandler>(handler), true);
            if (cached.ok() && manifest) {
                haveManifest = true;
                if (fromCache && reporter) {
                    reporter->setCachedManifestTime(static_cast<int64_t>(ageMs));
                    reporter->setAuthorizationTime(durationMs);
                }
            } else {
                base::Log::info(TRACE_MEDIACONTROL, "Error in finding faststart manifest in cache: %s",
                                cached.toString().c_str());
                manifest.reset();
            }
        }
    }
    if (!haveManifest) manifest.reset();
    m_manifestComplete = complete;
    m_fastStart = haveManifest;
    if (reporter) reporter->setFastStart(haveManifest);
    m_closeSemaphore.reset();

    m_playerListener->attach(shared_from_this(), m_player);
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_aborted) {
            base::Log::info(TRACE_MEDIACONTROL, "open aborted");
            return ZVErr_Aborted;
        }
        m_handler = std::make_shared<McZelpHandler>(handler);
        m_reporter = reporter;
    }

    m_state = PLAYER_OPENING;
    {
        StateChangedEvent event(sessionId, PLAYER_OPENING);
        notifyListeners(event);
    }
    m_openTime = static_cast<uint32_t>(config::SystemData::currentTime());
    if (reporter)
        reporter->setDisplayMode(m_videoOutputMode == 1 ? IMediaPipelineReporter::DISPLAY_EXTERNAL
                                                        : IMediaPipelineReporter::DISPLAY_INTERNAL);

    if (!complete && !haveManifest) {
        const ZVErr result = authorize();
        if (!result.ok()) return authorisationFailed(result, reporter, sessionId);
    }

    if (haveManifest) {
        {
            base::ScopedMutex lock(m_metadataLock);
            m_manifests.push_back(manifest);
        }
        if (reporter) reporter->addManifest(manifest);
        updateTrackInfos();
        // A fast start never passes through authorizeMovie, which builds
        // these for the others: without this the flags of the previous
        // title would decide the subtitle selection.
        updateBurnedInFlags();
    }

    std::string audio = audioTrackId;
    std::string subtitle = subtitleTrackId;
    if (subtitle.empty()) chooseDefaultTracks(audio, subtitle);
    {
        base::ScopedMutex lock(m_metadataLock);
        m_audioTrackId = audio;
        // The session is still opening here, when a subtitle selection is
        // refused: the choice is applied once the player has opened.
        m_pendingSubtitle = subtitle;
    }

    // Only an early start plays a provisional manifest: the player's engine
    // then waits for the authorised one before it ends any track. A
    // complete manifest from the caller is final, or its title never ends.
    const bool provisional = haveManifest && !complete;
    const ZVErr opened =
        m_player->open(currentManifest(), reporter, nullptr, sessionId, videoType, &audio, provisional);
    if (!opened.ok()) return opened;
    if (provisional) {
        // The title is authorised while the player loads the provisional
        // manifest; the answer becomes the session's next manifest, with
        // which the engine may end the title.
        const ZVErr result = authorize();
        if (!result.ok()) return authorisationFailed(result, reporter, sessionId);
        handOverManifest(currentManifest());
    }
    return ZVErr();
}

ZVErr MediaControlInternal::authorisationFailed(ZVErr result,
                                                const std::shared_ptr<zoklog::PlaybackReporter>& reporter,
                                                uint64_t sessionId) {
    if (result.contains(ZVErr_Aborted)) {
        base::Log::info(TRACE_MEDIACONTROL, "abort detected in MediaControlInternal::open");
        return result;
    }
    result.push(ZVErr_MC_AuthFailure);
    if (reporter) reporter->playbackFailure(result);
    ErrorEvent event(sessionId, result);
    notifyListeners(event);
    return result;
}

void MediaControlInternal::handOverManifest(const std::shared_ptr<ase::Manifest>& manifest) {
    {
        base::ScopedMutex lock(m_metadataLock);
        if (!m_sessionLoaded) {
            m_authorisedManifest = manifest;
            return;
        }
    }
    addManifestToPlayer(manifest);
}

void MediaControlInternal::addManifestToPlayer(const std::shared_ptr<ase::Manifest>& manifest) {
    const ZVErr added = m_player->addManifest(manifest);
    if (!added.ok())
        base::Log::warn(TRACE_MEDIACONTROL, "addManifest returned error: %s", added.toString().c_str());
}

void MediaControlInternal::abort() {
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_handler) m_handler->abort();
        m_aborted = true;
    }
    base::ScopedMutex lock(m_retryLock);
    m_retryCondition.signal();
}

void MediaControlInternal::close() {
    if (m_state == PLAYER_CLOSED) {
        m_aborted = false;
        StateChangedEvent event(m_sessionId, PLAYER_CLOSED);
        notifyListeners(event);
        return;
    }
    const int32_t playerState = m_player->getState();
    if (playerState == PLAYER_PLAYING || playerState == PLAYER_PAUSED) stop();
    m_stopping = true;
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_heartbeat) m_heartbeat->stop();
        m_heartbeat.reset();
        reporter = m_reporter;
    }
    m_subtitleManager->close();

    const ScaledTime position = m_player->getCurrentPts();
    const uint64_t positionMs = position.milliseconds<uint64_t>();
    const int32_t closingState = m_player->getState();
    const bool ended = m_player->isEndOfStream();
    m_player->close();

    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_playRecordStarted && !m_restartPending) {
            if (std::shared_ptr<zelp::IPlaydataPersistor> records = persistor()) {
                if (m_deviceOpenFailed)
                    records->endSessionWithoutPosition();
                else
                    records->endSession(ScaledTime(positionMs, 1));
            }
        }
        m_playRecordStarted = false;
        m_handler.reset();
    }
    if (reporter) {
        if (m_restartPending)
            reporter->playbackStopped(ZVErr(ZVErr_Rebuffer), ase::TimeValue(positionMs, 1000), base::Time(0));
        else
            reporter->playbackEnded(ZVErr(ended ? ZVErr_EndOfStream : ZVErr_OK),
                                    ase::TimeValue(positionMs, 1000));
    }

    {
        base::ScopedMutex lock(m_metadataLock);
        m_manifests.clear();
        m_audioTracks.clear();
        m_subtitleTracks.clear();
        m_subtitleIndexes.clear();
        m_burnedIn.clear();
        m_pendingSubtitle.clear();
        m_trickplayList.clear();
        m_sessionLoaded = false;
        m_authorisedManifest.reset();
    }
    m_movieId = 0;
    m_videoTrackIndex = -1;
    m_audioTrackIndex = -1;
    m_subtitleTrackIndex = -1;
    m_trickplayIndex = -1;
    if (m_trickplay) m_trickplay->close();

    if (closingState == PLAYER_CLOSED) {
        // The player had nothing open (an open refused or aborted before
        // it): no closed event of its own is coming.
        m_playerListener->detach(m_player);
        m_state = PLAYER_CLOSED;
        StateChangedEvent event(m_sessionId, PLAYER_CLOSED);
        notifyListeners(event);
    } else if (!m_closeSemaphore.timedWait(kCloseWaitMs)) {
        // The player has not said it is closed: claiming it would let the
        // next open start over a player that may still run. The closed
        // state arrives with the player's own report; until then an open
        // is refused.
        base::Log::warn(TRACE_MEDIACONTROL, "Timeout waiting for close event");
        ErrorEvent event(m_sessionId, ZVErr(ZVErr_TimedOut));
        notifyListeners(event);
    }
    m_stopping = false;
    m_aborted = false;
    {
        base::ScopedMutex lock(m_metadataLock);
        m_videoDownloadableId.clear();
        m_audioDownloadableId.clear();
        m_subtitleTrackId.clear();
        m_subtitleStreamKey.clear();
    }
}

ZVErr MediaControlInternal::play(const ScaledTime& position) {
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_aborted) return ZVErr_Aborted;
    }
    const int32_t playerState = m_player->getState();
    if (playerState != PLAYER_STOPPED) {
        base::Log::error(TRACE_MEDIACONTROL,
                         "MediaControl::play InvalidStateTransition: playerstate = %d, state_ = %d",
                         playerState, m_state.load());
        return ZVErr_MC_InvalidStateTransition_ShouldBeStopped;
    }
    m_lastPositionValid = position.valid;
    m_lastPosition = convert(position, kUnit);

    const ZVErr result = m_player->play(position);
    if (!result.ok()) return result;

    // The record starts only once the player plays: a session that never
    // played sends no play data.
    if (!m_playRecordStarted) {
        std::shared_ptr<config::SystemData> data = m_core.lib ? m_core.lib->getSystemData() : nullptr;
        if (std::shared_ptr<zelp::IPlaydataPersistor> records = persistor()) {
            records->startSession(m_movieId, m_openTime, position, m_trackerId, data ? data->getXid() : 0,
                                  m_manifestComplete);
        }
        m_playRecordStarted = true;
    }
    m_subtitleManager->seek(position.milliseconds<int64_t>());
    startHeartbeat();
    return ZVErr();
}

void MediaControlInternal::startHeartbeat() {
    base::ScopedMutex lock(m_zelpLock);
    if (!m_handler || m_heartbeat) return;
    m_heartbeat = std::make_shared<zelp::ZelpHeartbeatManager>(m_handler);
    m_heartbeat->start(true);
}

uint32_t MediaControlInternal::currentPositionMs() {
    const ScaledTime pts = m_player->getCurrentPts();
    return pts.milliseconds<uint32_t>();
}

ZVErr MediaControlInternal::stop() {
    const int32_t playerState = m_player->getState();
    if (playerState == PLAYER_STOPPED || playerState == PLAYER_CLOSED) return ZVErr();
    if (!m_restartPending) {
        std::shared_ptr<zoklog::PlaybackReporter> reporter;
        {
            base::ScopedMutex lock(m_zelpLock);
            reporter = m_reporter;
        }
        if (reporter)
            reporter->playbackStopped(ZVErr(ZVErr_Stop), ase::TimeValue(currentPositionMs(), 1000),
                                      base::Time(0));
    }
    const ZVErr result = m_player->stop();
    if (result.ok()) {
        base::ScopedMutex lock(m_zelpLock);
        if (m_heartbeat) m_heartbeat->sendSuspendHeartbeat();
        if (!m_fastStart) m_handler.reset();
    }
    m_stopping = false;
    return result;
}

ZVErr MediaControlInternal::pause() {
    const ZVErr result = m_player->pause();
    if (!result.ok()) return result;
    base::ScopedMutex lock(m_zelpLock);
    if (m_heartbeat) m_heartbeat->sendSuspendHeartbeat();
    if (m_trickplay) m_trickplay->resetPrefetch();
    return result;
}

ZVErr MediaControlInternal::unpause() {
    const ZVErr result = m_player->unpause();
    if (!result.ok()) return result;
    base::ScopedMutex lock(m_zelpLock);
    if (m_heartbeat) m_heartbeat->sendResumeHeartbeat(currentPositionMs());
    return result;
}

ZVErr MediaControlInternal::skip(const ScaledTime& position) {
    m_lastPosition = convert(position, kUnit);
    m_lastPositionValid = position.valid;
    m_subtitleManager->seek(position.milliseconds<int64_t>());
    const ZVErr result = m_player->skip(position);
    // A refused move leaves the player where it was; the subtitles go back
    // there too, or the entry at the target would stay up and the ones in
    // between would be passed over.
    if (!result.ok()) m_subtitleManager->seek(currentPositionMs());
    return result;
}

ZVErr MediaControlInternal::addListener(std::shared_ptr<Listener> listener) {
    base::ScopedMutex lock(m_listenerLock);
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
    return ZVErr();
}

ZVErr MediaControlInternal::removeListener(std::shared_ptr<Listener> listener) {
    base::ScopedMutex lock(m_listenerLock);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end()) m_listeners.erase(found);
    return ZVErr();
}

void MediaControlInternal::notifyListeners(ListenerEvent& event) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        base::ScopedMutex lock(m_listenerLock);
        listeners = m_listeners;
    }
    for (const std::shared_ptr<Listener>& listener : listeners) event.run(listener);
}

ZVErr MediaControlInternal::selectAudioTrack(int32_t index) {
    const int32_t state = m_state;
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return ZVErr_NotAllowed;
    std::vector<int32_t> tracks;
    m_player->getCurrentTracks(tracks);
    tracks.resize(2, -1);
    const int32_t old = tracks[1];
    const ZVErr result = m_player->setCurrentTracks(tracks[0], index);
    if (!result.ok()) return result;

    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    {
        base::ScopedMutex lock(m_zelpLock);
        reporter = m_reporter;
    }
    base::ScopedMutex lock(m_metadataLock);
    const auto inside = [this](int32_t i) { return i >= 0 && static_cast<size_t>(i) < m_audioTracks.size(); };
    if ((state == PLAYER_PLAYING || state == PLAYER_PAUSED) && inside(old) && inside(index)) {
        if (reporter)
            reporter->audioTrackChangeRequested(m_audioTracks[old].language, m_audioTracks[old].channels,
                                                m_audioTracks[index].language, m_audioTracks[index].channels);
        m_audioTrackId = m_audioTracks[index].id;
    } else if (inside(index)) {
        m_audioTrackId = m_audioTracks[index].id;
    }
    return result;
}

TrackSelectionRules MediaControlInternal::trackRules() {
    TrackSelectionRules rules;
    std::shared_ptr<config::SystemData> data = m_core.lib ? m_core.lib->getSystemData() : nullptr;
    if (data) rules.uiLanguages = data->getUILanguages();
    base::ScopedMutex lock(m_metadataLock);
    rules.hasManifest = !m_manifests.empty();
    if (rules.hasManifest) rules.combinations = m_manifests.back()->preferredTrackCombinations;
    rules.audioTracks = m_audioTracks;
    rules.subtitleTracks = m_subtitleTracks;
    return rules;
}

void MediaControlInternal::chooseDefaultTracks(std::string& audio, std::string& subtitle) {
    trackRules().chooseDefaultTracks(audio, subtitle);
}

ZVErr MediaControlInternal::defaultSubtitleForAudio(const std::string& audio, std::string& subtitle) {
    return trackRules().defaultSubtitleForAudio(audio, subtitle);
}

ZVErr MediaControlInternal::selectSubtitleTrack(int32_t index) {
    const int32_t state = m_state;
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return ZVErr_NotAllowed;
    std::vector<int32_t> tracks;
    m_player->getCurrentTracks(tracks);
    if (tracks.empty() || tracks[0] == -1) return ZVErr_NotAllowed;
    std::string name;
    std::string audio;
    {
        base::ScopedMutex lock(m_metadataLock);
        // The player's video track is its position among the title's video
        // tracks, as the burned-in flags count them.
        const int32_t video = tracks[0];
        if (video >= 0 && static_cast<size_t>(video) < m_burnedIn.size() && m_burnedIn[video]) {
            base::Log::warn(TRACE_MEDIACONTROL, "disallow subtitle selection - burned in already");
            return ZVErr_NotAllowed;
        }
        if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= m_subtitleTracks.size()))
            return ZVErr_BadParameter;
        if (index == -1 && m_subtitleTrackIndex == -1) return ZVErr();
        name = index < 0 ? std::string() : m_subtitleTracks[index].id;
        audio = m_audioTrackId;
    }
    if (!trackRules().subtitleAllowed(audio, name)) return ZVErr_NotAllowed;

    {
        base::ScopedMutex lock(m_metadataLock);
        m_subtitleTrackId = name;
    }
    m_subtitleTrackIndex = index;
    // Told before the subtitle manager is asked, so a listener sees the
    // change even when applying it fails.
    SubtitleTrackChangedEvent event(m_sessionId, index, name);
    notifyListeners(event);
    return applySubtitleTrack(index);
}

ZVErr MediaControlInternal::applySubtitleTrack(int32_t position) {
    if (position < 0) {
        m_subtitleManager->close();
        base::ScopedMutex lock(m_metadataLock);
        m_subtitleStreamKey.clear();
        return ZVErr();
    }
    const int32_t profile = m_subtitleProfile;
    const int32_t mode = m_subtitleOutputMode;
    if (profile == 1 && mode == 0) {
        base::Log::warn(TRACE_MEDIACONTROL, "SubtitleProfile %d not compatible with SubtitleOutputMode %d",
                        profile, mode);
        return ZVErr_BadParameter;
    }
    std::shared_ptr<ase::ManifestTrack> track;
    std::vector<std::shared_ptr<ase::ManifestServingLocation>> locations;
    {
        base::ScopedMutex lock(m_metadataLock);
        if (static_cast<size_t>(position) >= m_subtitleIndexes.size()) {
            base::Log::warn(TRACE_MEDIACONTROL, "index %d >= indexes array %zu", position,
                            m_subtitleIndexes.size());
            return ZVErr_BadParameter;
        }
        const int32_t trackIndex = m_subtitleIndexes[position];
        const size_t count = m_manifests.empty() ? 0 : m_manifests.back()->tracks.size();
        if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= count) {
            base::Log::warn(TRACE_MEDIACONTROL, "trackIndex %d >= tracks array %zu", trackIndex, count);
            return ZVErr_BadParameter;
        }
        track = m_manifests.back()->tracks[trackIndex];
        locations = m_manifests.back()->servingLocations;
    }
    m_subtitleManager->selectTrack(profile, track, locations);
    startSubtitleDownload();
    return ZVErr();
}

void MediaControlInternal::startSubtitleDownload() {
    if (m_subtitleTrackIndex < 0) return;
    std::string key;
    ZVErr result = m_subtitleManager->startThread(key, m_subtitleOutputMode, 0, -1);
    if (result.ok()) {
        base::ScopedMutex lock(m_metadataLock);
        m_subtitleStreamKey = key;
        return;
    }
    result.push(ZVErr_MC_SubtitleFailure);
    {
        base::ScopedMutex lock(m_metadataLock);
        m_subtitleStreamKey.clear();
    }
    WarningEvent event(m_sessionId, result);
    notifyListeners(event);
}

void MediaControlInternal::reapplySubtitle() {
    bool shown = false;
    {
        base::ScopedMutex lock(m_metadataLock);
        shown = !m_subtitleStreamKey.empty();
    }
    if (shown && m_subtitleTrackIndex != -1) applySubtitleTrack(m_subtitleTrackIndex);
}

void MediaControlInternal::setSubtitleOutputMode(int32_t mode) {
    if (m_subtitleOutputMode.exchange(mode) != mode) reapplySubtitle();
}

void MediaControlInternal::setSubtitleProfile(int32_t profile) {
    if (m_subtitleProfile.exchange(profile) != profile) reapplySubtitle();
}

ZVErr MediaControlInternal::selectTracks(const std::string& audioTrackId,
                                         const std::string& subtitleTrackId) {
    const int32_t state = m_state;
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return ZVErr_NotAllowed;
    std::string audio;
    if (audioTrackId.empty()) {
        base::ScopedMutex lock(m_metadataLock);
        audio = m_audioTrackId;
    } else if (audioTrackId == "default") {
        std::string unused;
        chooseDefaultTracks(audio, unused);
    } else {
        audio = audioTrackId;
    }
    std::string found;
    if (subtitleTrackId == "default") {
        const ZVErr result = defaultSubtitleForAudio(audio, found);
        if (!result.ok()) return result;
    }
    const ZVErr selected = selectAudioTrack(audioTrackIndex(audio));
    if (!selected.ok()) return selected;
    if (subtitleTrackId.empty()) return ZVErr();
    const std::string subtitle = subtitleTrackId == "default" ? found : subtitleTrackId;
    return selectSubtitleTrack(subtitle == "none" ? -1 : subtitleTrackIndex(subtitle));
}

ZVErr MediaControlInternal::selectTrickplayTrack(int32_t index) {
    const std::vector<TrickplayInfo> list = getTrickplayList();
    {
        base::ScopedMutex lock(m_metadataLock);
        m_trickplayList = list;
    }
    const int32_t old = m_trickplayIndex.exchange(index);
    if (m_trickplay) {
        if (m_trickplay->isOpen() && old != -1 && old != index) m_trickplay->close();
        if (!m_trickplay->isOpen() && index != -1 && index >= 0 && static_cast<size_t>(index) < list.size())
            m_trickplay->open(list[index].urls);
    }
    return ZVErr();
}

std::vector<IMediaControl::TrickplayInfo> MediaControlInternal::getTrickplayList() {
    std::vector<TrickplayInfo> list;
    const int32_t state = m_state;
    base::ScopedMutex lock(m_metadataLock);
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED || m_manifests.empty()) return list;
    for (const std::shared_ptr<ase::ManifestTrack>& track : m_manifests.back()->tracks) {
        if (track->type != ase::ManifestTrack::TRICK_PLAY || track->streams.empty()) continue;
        const ase::ManifestStream& stream = *track->streams.front();
        TrickplayInfo info;
        info.height = stream.height;
        info.width = stream.width;
        info.pixelAspectX = stream.pixelAspectX;
        info.pixelAspectY = stream.pixelAspectY;
        for (const std::shared_ptr<const ase::ManifestUrl>& url : stream.urls)
            info.urls.push_back(url->url.str());
        list.push_back(info);
    }
    return list;
}

std::vector<IMediaControl::AudioTrackInfo> MediaControlInternal::getAudioTrackList() {
    base::ScopedMutex lock(m_metadataLock);
    return m_audioTracks;
}

std::vector<IMediaControl::SubtitleTrackInfo> MediaControlInternal::getSubtitleTrackList() {
    base::ScopedMutex lock(m_metadataLock);
    return m_subtitleTracks;
}

std::vector<IMediaControl::DefaultTrackOrder> MediaControlInternal::getDefaultTrackOrderList() {
    std::vector<DefaultTrackOrder> order;
    const int32_t state = m_state;
    if (state == PLAYER_OPENING || state == PLAYER_CLOSED) return order;
    const std::shared_ptr<ase::Manifest> manifest = currentManifest();
    if (!manifest) return order;
    int32_t rank = 0;
    for (const auto& combination : manifest->preferredTrackCombinations)
        order.push_back(DefaultTrackOrder{combination.first, combination.second, rank++});
    return order;
}

int32_t MediaControlInternal::getCurrentAudioTrack() {
    std::vector<int32_t> tracks;
    m_player->getCurrentTracks(tracks);
    return tracks.size() < 2 ? -1 : tracks[1];
}

std::shared_ptr<ase::Manifest> MediaControlInternal::currentManifest() {
    base::ScopedMutex lock(m_metadataLock);
    return m_manifests.empty() ? nullptr : m_manifests.back();
}

int32_t MediaControlInternal::audioTrackIndex(const std::string& id) {
    base::ScopedMutex lock(m_metadataLock);
    for (size_t i = 0; i < m_audioTracks.size(); ++i)
        if (m_audioTracks[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

int32_t MediaControlInternal::subtitleTrackIndex(const std::string& id) {
    base::ScopedMutex lock(m_metadataLock);
    for (size_t i = 0; i < m_subtitleTracks.size(); ++i)
        if (m_subtitleTracks[i].id == id) return static_cast<int32_t>(i);
    return -1;
}

void MediaControlInternal::transitionPlaybackType() {
    base::ScopedMutex lock(m_zelpLock);
    std::shared_ptr<zelp::IPlaydataPersistor> records = persistor();
    if (records && m_handler) records->previewTransition(m_handler, m_player->getCurrentPts());
}

void MediaControlInternal::setVideoOutputMode(int32_t mode) {
    m_videoOutputMode = mode;
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    {
        base::ScopedMutex lock(m_zelpLock);
        reporter = m_reporter;
    }
    if (reporter)
        reporter->setDisplayMode(mode == 1 ? IMediaPipelineReporter::DISPLAY_EXTERNAL
                                           : IMediaPipelineReporter::DISPLAY_INTERNAL);
}

void MediaControlInternal::getBufferRange(ScaledTime& start, ScaledTime& end) {
    m_player->getBufferRange(start, end);
}
int32_t MediaControlInternal::getRebuffer() {
    return m_player->getRebuffer();
}
ScaledTime MediaControlInternal::getCurrentPts() {
    return m_player->getCurrentPts();
}
ScaledTime MediaControlInternal::getDuration() {
    return m_player->getDuration();
}
void MediaControlInternal::getDisplayAspectRatio(int32_t& x, int32_t& y) {
    m_player->getDisplayAspectRatio(x, y);
}
void MediaControlInternal::setVideoWindow(VideoWindow rect, int32_t transitionDuration) {
    m_player->setVideoWindow(rect.x, rect.y, rect.width, rect.height, transitionDuration);
}
ZVErr MediaControlInternal::bringToFront() {
    return m_player->bringVideoToFront();
}
ZVErr MediaControlInternal::sendToBack() {
    return m_player->sendVideoToBack();
}
int32_t MediaControlInternal::getNetworkProfile() {
    return m_player->getNetworkProfile();
}
void MediaControlInternal::setNetworkProfile(int32_t profile) {
    m_player->setNetworkProfile(profile);
}
ZVErr MediaControlInternal::setVideoBitrateRanges(
    const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) {
    return m_player->setVideoBitrateRanges(ranges);
}
int32_t MediaControlInternal::getBandwidth() {
    return m_player->getBandwidth();
}
int32_t MediaControlInternal::getMaxStreamingBuffer() {
    return m_player->getMaxStreamingBuffer();
}
void MediaControlInternal::setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) {
    m_player->setStreamingBuffer(powerSaving, maxBufferLen, minBufferLen);
}
void MediaControlInternal::getBufferPoolSize(int32_t& video, int32_t& audio) {
    m_player->getBufferPoolSize(video, audio);
}

// Player events.

bool MediaControlInternal::sessionMatches(uint64_t sessionId, const char* text) {
    if (sessionId == m_sessionId) return true;
    base::Log::warn(TRACE_MEDIACONTROL, "%s", text);
    return false;
}

void MediaControlInternal::stateChanged(uint64_t sessionId, int32_t state) {
    if (sessionId != m_sessionId) {
        base::Log::warn(TRACE_MEDIACONTROL, "Ignoring stateChanged %d for wrong sessionId %llu (%llu)", state,
                        static_cast<unsigned long long>(sessionId),
                        static_cast<unsigned long long>(m_sessionId.load()));
        return;
    }
    m_state = state;
    if (state == PLAYER_OPENING) {
        m_previousPtsValid = false;
        return;
    }
    if (state == PLAYER_CLOSED) m_playerListener->detach(m_player);
    StateChangedEvent event(sessionId, state);
    notifyListeners(event);
    // Only now may close return: the closed event is delivered before the
    // next session's listeners can be told anything.
    if (state == PLAYER_CLOSED) m_closeSemaphore.post();
}

void MediaControlInternal::openComplete(uint64_t sessionId) {
    if (!sessionMatches(sessionId, "Ignoring openComplete for wrong sessionId")) return;
    std::shared_ptr<ase::Manifest> authorised;
    {
        base::ScopedMutex lock(m_metadataLock);
        m_sessionLoaded = true;
        authorised.swap(m_authorisedManifest);
    }
    if (authorised) addManifestToPlayer(authorised);
    std::vector<int32_t> tracks;
    m_player->getCurrentTracks(tracks);
    if (tracks.size() < 2) {
        base::Log::warn(TRACE_MEDIACONTROL, "open complete but player does not have audio and video tracks");
        return;
    }
    m_videoTrackIndex = tracks[0];
    m_audioTrackIndex = tracks[1];
    m_subtitleTrackIndex = -1;
    m_subtitleManager->releaseTrack();
    OpenCompleteEvent event(sessionId);
    notifyListeners(event);

    std::string subtitle;
    {
        base::ScopedMutex lock(m_metadataLock);
        subtitle.swap(m_pendingSubtitle);
    }
    if (!subtitle.empty()) selectSubtitleTrack(subtitleTrackIndex(subtitle));
}

bool MediaControlInternal::streamInfo(int32_t manifestIndex, int32_t track, int32_t stream, StreamInfo& info,
                                      int32_t& trackType, std::string& downloadableId, const char* name) {
    std::shared_ptr<ase::Manifest> manifest;
    {
        base::ScopedMutex lock(m_metadataLock);
        if (manifestIndex >= 0 && static_cast<size_t>(manifestIndex) < m_manifests.size())
            manifest = m_manifests[manifestIndex];
    }
    if (!manifest) {
        base::Log::warn(TRACE_MEDIACONTROL, "Ignoring %s, no manifest", name);
        return false;
    }
    if (track < 0 || static_cast<size_t>(track) >= manifest->tracks.size() || stream < 0 ||
        static_cast<size_t>(stream) >= manifest->tracks[track]->streams.size()) {
        base::Log::warn(TRACE_MEDIACONTROL, "%s: bad track %d or stream %d", name, track, stream);
        return false;
    }
    const ase::ManifestTrack& manifestTrack = *manifest->tracks[track];
    const ase::ManifestStream& manifestStream = *manifestTrack.streams[stream];
    trackType = manifestTrack.type;
    const size_t blank = manifestStream.streamKey.find(' ');
    downloadableId = blank == std::string::npos ? std::string() : manifestStream.streamKey.substr(blank + 1);
    switch (manifestTrack.type) {
        case ase::ManifestTrack::AUDIO:
            info.streamType = 0;
            break;
        case ase::ManifestTrack::VIDEO:
            info.streamType = 1;
            break;
        case ase::ManifestTrack::TIMED_TEXT:
            info.streamType = 2;
            break;
        default:
            info.streamType = -1;
            break;
    }
    info.bitsPerSecond = manifestStream.nominalBitrate * 1024;
    info.isHighDefinition = manifestStream.hd;
    info.isSuperHighDefinition = manifestStream.superhd;
    info.frameWidth = manifestStream.width;
    info.frameHeight = manifestStream.height;
    info.displayAspectRatioX = manifestStream.width * manifestStream.pixelAspectX;
    info.displayAspectRatioY = manifestStream.height * manifestStream.pixelAspectY;
    return true;
}

void MediaControlInternal::streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                                          int32_t startMs, int32_t rebuffer) {
    if (!sessionMatches(sessionId, "Ignoring streamSelected for wrong sessionId")) return;
    StreamInfo info;
    int32_t type = -1;
    std::string id;
    if (!streamInfo(manifest, track, stream, info, type, id, "streamSelected")) return;
    StreamSelectedEvent event(sessionId, info, startMs, rebuffer);
    notifyListeners(event);
}

void MediaControlInternal::buffering(uint64_t sessionId, int32_t percentage) {
    if (!sessionMatches(sessionId, "Ignoring buffering for wrong sessionId")) return;
    BufferingEvent event(sessionId, percentage);
    notifyListeners(event);
}

void MediaControlInternal::bufferingComplete(uint64_t sessionId, bool fastStart) {
    if (!sessionMatches(sessionId, "Ignoring bufferingComplete for wrong sessionId")) return;
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_heartbeat) m_heartbeat->sendResumeHeartbeat(currentPositionMs());
    }
    BufferingCompleteEvent event(sessionId, fastStart ? 1 : 0);
    notifyListeners(event);
}

void MediaControlInternal::streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track,
                                            int32_t stream, int32_t startMs) {
    if (!sessionMatches(sessionId, "Ignoring streamPresenting for wrong sessionId")) return;
    StreamInfo info;
    int32_t type = -1;
    std::string id;
    if (!streamInfo(manifest, track, stream, info, type, id, "streamPresenting")) return;
    // The presented streams name what the play record counts.
    {
        base::ScopedMutex lock(m_metadataLock);
        if (type == ase::ManifestTrack::VIDEO) m_videoDownloadableId = id;
        if (type == ase::ManifestTrack::AUDIO) m_audioDownloadableId = id;
    }
    NewStreamEvent event(sessionId, info, startMs);
    notifyListeners(event);
}

void MediaControlInternal::endOfStream(uint64_t sessionId) {
    if (!sessionMatches(sessionId, "Ignoring endOfStream for wrong sessionId")) return;
    EndOfStreamEvent event(sessionId);
    notifyListeners(event);
}

void MediaControlInternal::underflow(uint64_t sessionId) {
    if (!sessionMatches(sessionId, "Ignoring underflow for wrong sessionId")) return;
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_heartbeat) m_heartbeat->sendSuspendHeartbeat();
    }
    m_subtitleManager->seek(currentPositionMs());
    UnderflowEvent event(sessionId);
    notifyListeners(event);
}

void MediaControlInternal::updatePts(uint64_t sessionId, const ScaledTime& position) {
    if (!sessionMatches(sessionId, "Ignoring updatePts for wrong sessionId")) return;
    const int64_t ms = position.milliseconds<int64_t>();
    m_subtitleManager->updatePts(ms);
    if (m_trickplay) m_trickplay->updatePts(ms);
    recordPlayedTime(position);
    UpdatePtsEvent event(sessionId, position.milliseconds<uint32_t>());
    notifyListeners(event);
}

void MediaControlInternal::recordPlayedTime(const ScaledTime& position) {
    std::string video;
    std::string audio;
    std::string subtitle;
    {
        base::ScopedMutex lock(m_metadataLock);
        video = m_videoDownloadableId;
        audio = m_audioDownloadableId;
        subtitle = m_subtitleTrackId;
    }
    if (!m_playRecordStarted || video.empty() || audio.empty()) return;
    if (m_previousPtsValid && position.unit <= 3) {
        const int64_t previous = convert(m_previousPts, position.unit);
        const int64_t played = static_cast<int64_t>(position.count) > previous
                                   ? static_cast<int64_t>(position.count) - previous
                                   : 0;
        if (std::shared_ptr<zelp::IPlaydataPersistor> records = persistor())
            records->update(video, audio, subtitle, ScaledTime(static_cast<uint64_t>(played), position.unit),
                            position);
    }
    m_previousPts = position;
    m_previousPtsValid = position.valid;
}

void MediaControlInternal::updateContentDuration(uint64_t sessionId, int32_t duration) {
    if (!sessionMatches(sessionId, "Ignoring updateContentDuration for wrong sessionId")) return;
    UpdateContentDurationEvent event(sessionId, duration);
    notifyListeners(event);
}

void MediaControlInternal::updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) {
    if (!sessionMatches(sessionId, "Ignoring updateVideoBitrate for wrong sessionId")) return;
    UpdateVideoBitrateEvent event(sessionId, bitsPerSecond);
    notifyListeners(event);
}

void MediaControlInternal::tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks) {
    if (!sessionMatches(sessionId, "Ignoring tracksChanged for wrong sessionId")) return;
    const int32_t video = tracks.size() > 0 ? tracks[0] : -1;
    const int32_t audio = tracks.size() > 1 ? tracks[1] : -1;
    if (m_videoTrackIndex.exchange(video) != video) {
        VideoTrackChangedEvent event(sessionId, video);
        notifyListeners(event);
    }
    if (m_audioTrackIndex.exchange(audio) != audio) {
        std::string id;
        {
            base::ScopedMutex lock(m_metadataLock);
            if (audio >= 0 && static_cast<size_t>(audio) < m_audioTracks.size()) id = m_audioTracks[audio].id;
        }
        AudioTrackChangedEvent event(sessionId, audio, id);
        notifyListeners(event);
    }
}

void MediaControlInternal::videoBitrateSelectionCompleted(uint64_t sessionId) {
    if (!sessionMatches(sessionId, "Ignoring videoBitrateSelectionCompleted for wrong sessionId")) return;
    VideoBitrateSelectionCompleteEvent event(sessionId);
    notifyListeners(event);
}

void MediaControlInternal::videoWindowChanged(uint64_t sessionId, const VideoWindow& window) {
    if (!sessionMatches(sessionId, "Ignoring videoWindowChanged for wrong sessionId")) return;
    VideoWindowChangedEvent event(sessionId, window);
    notifyListeners(event);
}

void MediaControlInternal::error(uint64_t sessionId, const ZVErr& error) {
    if (!sessionMatches(sessionId, "Ignoring error for wrong sessionId")) return;
    base::Log::warn(TRACE_MEDIACONTROL, "Error listener: %s", error.toString().c_str());
    if (error.contains(ZVErr_MC_OpenDeviceFailure)) m_deviceOpenFailed = true;
    // A stored authorisation that led to a streaming failure is not used
    // again.
    if (error.contains(ZVErr_MC_StreamingFailure) && m_manifestCache) m_manifestCache->remove(m_movieId);
    ErrorEvent event(sessionId, error);
    notifyListeners(event);
}

void MediaControlInternal::restartPlayback(uint64_t sessionId, const ZVErr& error,
                                           const ScaledTime& position) {
    if (!sessionMatches(sessionId, "Ignoring restartPlayback for wrong sessionId")) return;
    m_restartPending = true;
    if (m_manifestCache) {
        const uint32_t movie = m_movieId;
        m_manifestCache->remove(movie);
        IManifestCache::Request request;
        request.movieId = movie;
        m_manifestCache->schedule({{1u, request}});
    }
    RestartPlaybackEvent event(sessionId, error, position);
    notifyListeners(event);
}

void MediaControlInternal::manifestSelected(uint64_t sessionId, int32_t manifest) {
    if (!sessionMatches(sessionId, "Ignoring manifestSelected for wrong sessionId")) return;
    updateTrackInfos();
    updateBurnedInFlags();
    ManifestSelectedEvent event(sessionId, manifest);
    notifyListeners(event);
}

// Subtitle notices.

void MCSubtitleListener::subtitleData(const std::string& text) {
    base::ScopedMutex lock(m_mutex);
    if (!m_engine) return;
    SubtitleDataEvent event(m_engine->sessionId(), text);
    m_engine->notifyListeners(event);
}

void MCSubtitleListener::showSubtitle(const xml::DfxpParser::Subtitle* entry) {
    base::ScopedMutex lock(m_mutex);
    if (!m_engine || !entry) return;
    auto element = std::make_shared<SubtitleQueueElement>();
    element->id = entry->id;
    element->content.text = entry->text;
    element->content.startMs = entry->begin;
    element->content.endMs = entry->end;
    ShowSubtitleEvent event(m_engine->sessionId(), element);
    m_engine->notifyListeners(event);
}

void MCSubtitleListener::removeSubtitle(const xml::DfxpParser::Subtitle* entry) {
    base::ScopedMutex lock(m_mutex);
    if (!m_engine || !entry) return;
    auto element = std::make_shared<SubtitleQueueElement>();
    element->id = entry->id;
    RemoveSubtitleEvent event(m_engine->sessionId(), element);
    m_engine->notifyListeners(event);
}

void MCSubtitleListener::error(const ZVErr& error) {
    base::ScopedMutex lock(m_mutex);
    if (!m_engine) return;
    if (error.contains(ZVErr_MalformedData)) {
        ZVErr warning = error;
        warning.push(ZVErr_MC_SubtitleFailure);
        WarningEvent event(m_engine->sessionId(), warning);
        m_engine->notifyListeners(event);
        return;
    }
    m_engine->startSubtitleDownload();
}

// Authorisation and track lists.

ZVErr MediaControlInternal::authorize() {
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_stopping) return ZVErr_Aborted;
    }
    // Queued play records go out before the next title's authorisation;
    // the flush waits up to a second, so not under the lock abort takes.
    if (std::shared_ptr<zelp::IPlaydataPersistor> records = persistor()) records->flush();
    ZVErr result = authorizeMovie(m_movieId, m_videoType);
    // An exchange that failed because the session was closed or aborted
    // meanwhile is an abort, not an authorisation failure to report.
    if (!result.ok() && (m_stopping || m_aborted) && !result.contains(ZVErr_Aborted))
        result.push(ZVErr_Aborted);
    if (!result.ok()) {
        base::Log::info(TRACE_MEDIACONTROL, "authorizeMovie returned error: %s", result.toString().c_str());
        return result;
    }
    return ZVErr();
}

ZVErr MediaControlInternal::authorizeMovie(uint32_t movieId, int32_t videoType) {
    const uint64_t start = base::Time::mono().ms();
    if (m_stopping) return ZVErr_Aborted;

    std::shared_ptr<McZelpHandler> handler;
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    const int32_t attempts = m_retryCount;
    {
        base::ScopedMutex lock(m_zelpLock);
        if (m_stopping) return ZVErr_Aborted;
        handler = m_handler;
        reporter = m_reporter;
        if (handler && attempts != 0) handler->setSuppress(true);
    }

    ZVErr result(ZVErr_MC_AuthFailure);
    std::shared_ptr<ase::Manifest> manifest;
    bool fromCache = false;
    uint64_t ageMs = 0;
    uint64_t durationMs = 0;
    bool abortedBeforeLast = false;
    for (int32_t n = 1; n <= attempts; ++n) {
        if (n == attempts) {
            base::ScopedMutex lock(m_zelpLock);
            if (m_stopping) {
                abortedBeforeLast = true;
                result = ZVErr_Aborted;
                break;
            }
            if (handler) handler->setSuppress(false);
        }
        std::shared_ptr<zelp::MTicketEntity> ticket;
        manifest.reset();
        result = m_manifestCache
                     ? m_manifestCache->getManifest(manifest, ticket, fromCache, ageMs, durationMs, movieId,
                                                    videoType, MANIFEST_SET_A, handler, m_useManifestCache)
                     : ZVErr(ZVErr_MC_AuthFailure);
        if (result.ok()) break;
        if (!result.contains(ZVErr_NetworkError) || m_stopping || m_aborted) break;
        if (result.contains(ZVErr_TimedOut)) continue;
        if (n >= attempts) break;
        {
            base::ScopedMutex lock(m_retryLock);
            // abort signals under this lock after setting its flag, so a
            // check here cannot miss it.
            if (!m_aborted && !m_stopping)
                m_retryCondition.wait(&m_retryLock,
                                      base::Time(static_cast<uint64_t>(m_retryDelaySeconds) * 1000));
        }
        if (m_stopping || m_aborted) break;
    }
    // An answer without a manifest is no authorisation.
    if (result.ok() && !manifest) result = ZVErr_MC_AuthFailure;

    if (result.ok()) {
        if (reporter) {
            if (fromCache) {
                reporter->setCachedManifestTime(static_cast<int64_t>(ageMs));
                reporter->setAuthorizationTime(durationMs);
            } else {
                const uint64_t now = base::Time::mono().ms();
                reporter->setAuthorizationTime(now >= start ? now - start : 0);
            }
        }
        base::ScopedMutex lock(m_metadataLock);
        m_manifests.push_back(manifest);
    } else if ((m_stopping || m_aborted || result.contains(ZVErr_Aborted)) && handler &&
               handler->hasHeldBackFailure()) {
        handler->flushHeldBackStop();
    }
    if (handler) handler->setSuppress(false);
    handler.reset();
    if (abortedBeforeLast) return result;

    if (result.ok()) {
        m_subtitleManager->releaseTrack();
        if (!m_fastStart) updateTrackInfos();
        if (reporter) {
            reporter->addManifest(manifest);
            reporter->startupEvent("zelpauthcomplete");
        }
        if (m_stopping || m_aborted) return ZVErr_Aborted;
        updateBurnedInFlags();
    }
    return result;
}

void MediaControlInternal::updateTrackInfos() {
    base::ScopedMutex lock(m_metadataLock);
    m_audioTracks.clear();
    m_subtitleTracks.clear();
    m_subtitleIndexes.clear();
    if (m_manifests.empty()) return;
    buildTrackLists(*m_manifests.back(), m_audioTracks, m_subtitleTracks, m_subtitleIndexes);
}

void MediaControlInternal::updateBurnedInFlags() {
    base::ScopedMutex lock(m_metadataLock);
    m_burnedIn.clear();
    if (!m_manifests.empty()) m_burnedIn = burnedInFlags(*m_manifests.back());
}

std::vector<bool> MediaControlInternal::burnedInFlags(const ase::Manifest& manifest) {
    std::vector<bool> flags;
    for (const std::shared_ptr<ase::ManifestTrack>& track : manifest.tracks)
        if (track->type == ase::ManifestTrack::VIDEO) flags.push_back(!track->languageDescription.empty());
    return flags;
}

void MediaControlInternal::buildTrackLists(const ase::Manifest& manifest, std::vector<AudioTrackInfo>& audio,
                                           std::vector<SubtitleTrackInfo>& subtitles,
                                           std::vector<int32_t>& subtitleIndexes) {
    const std::vector<std::shared_ptr<ase::ManifestTrack>> tracks = manifest.tracks;
    for (const std::shared_ptr<ase::ManifestTrack>& track : tracks) {
        AudioTrackInfo info;
        if (!track || track->type != ase::ManifestTrack::AUDIO || !describe(*track, info)) continue;
        if (track->streams.empty() || !track->streams.front()) {
            base::Log::warn(TRACE_MEDIACONTROL, "ManifestTrack contains no streams");
            continue;
        }
        const ase::ManifestStream& stream = *track->streams.front();
        if (stream.channels.empty()) {
            base::Log::warn(TRACE_MEDIACONTROL, "ManifestStream has no channel info");
            continue;
        }
        int32_t profile = 0;
        if (!parseStreamKey(stream.streamKey, profile)) {
            base::Log::warn(TRACE_MEDIACONTROL, "Bad StreamKey in Manifest: %s", stream.streamKey.c_str());
            continue;
        }
        info.trackType = audioKind(track->kind);
        info.codec = audioCodec(profile);
        info.channels = stream.channels.front();
        info.isNative = track->isNative != 0;
        info.disallowedSubtitleTracks = track->disallowedTimedTextTrackIds;
        info.defaultSubtitleTrack = track->defaultTimedTextTrackId;
        audio.push_back(info);
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::shared_ptr<ase::ManifestTrack>& track = tracks[i];
        SubtitleTrackInfo info;
        if (!track || track->type != ase::ManifestTrack::TIMED_TEXT || !describe(*track, info)) continue;
        info.trackType = subtitleKind(track->kind);
        subtitles.push_back(info);
        subtitleIndexes.push_back(static_cast<int32_t>(i));
    }
}

}  // namespace mediacontrol
}  // namespace quorvex
