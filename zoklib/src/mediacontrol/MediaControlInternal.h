#ifndef QUORVEX_MEDIACONTROL_MEDIACONTROLINTERNAL_H
#define QUORVEX_MEDIACONTROL_MEDIACONTROLINTERNAL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "IMediaControl.h"
#include "Mutex.h"
#include "Semaphore.h"
#include "SubtitleManager.h"
#include "TrackSelectionRules.h"

namespace quorvex {
class IZelpLib;
namespace zelp {
class IPlaydataPersistor;
class ZelpHeartbeatManager;
}  // namespace zelp

namespace mediacontrol {

class IManifestCache;
class ListenerEvent;
class MCPlayerListener;
class McZelpHandler;
class MediaControlInternal;
class TrickplayManager;

// What media control takes from the core library: its stores, play-data
// persistor and device system (lib), the place of the player it shares
// with the script's player object, the trick-play manager and the video
// bitrate ranges of its options. The player's place must hold the player
// facade: the streaming player is not built into the core yet.
struct MediaControlCore {
    IZelpLib* lib = nullptr;
    std::shared_ptr<IAdaptiveStreamingPlayer>* player = nullptr;
    std::shared_ptr<TrickplayManager> trickplay;
    std::vector<std::shared_ptr<ase::BitrateRange>> videoBitrateRanges;
    // The subtitle manager; empty: media control makes its own.
    std::shared_ptr<SubtitleManager> subtitles;
};

// The subtitle manager's listener; the engine clears its back pointer
// before it goes.
class MCSubtitleListener : public SubtitleManager::SubtitleListener {
public:
    explicit MCSubtitleListener(MediaControlInternal* engine) : m_engine(engine) {}
    void detach() {
        base::ScopedMutex lock(m_mutex);
        m_engine = nullptr;
    }

    void subtitleData(const std::string& text) override;
    void showSubtitle(const xml::DfxpParser::Subtitle* entry) override;
    void removeSubtitle(const xml::DfxpParser::Subtitle* entry) override;
    // Malformed data (the document's hash did not match) becomes a warning;
    // any other failure starts the download from the next URL.
    void error(const ZVErr& error) override;

private:
    base::Mutex m_mutex{MutexRank_MCSubtitleListener, "MCSubtitleListener"};
    MediaControlInternal* m_engine;
};

// The engine behind the media-control facade: one playback session at a
// time, its authorisation, the player's commands and the listener events.
// Commands come serialised by the facade's lock; queries and the player's
// events may run at the same time, so the session's state, ids and indexes
// are atomics and its texts and lists are under the metadata lock.
class MediaControlInternal : public IMediaControl, public std::enable_shared_from_this<MediaControlInternal> {
public:
    MediaControlInternal(const MediaControlCore& core, std::shared_ptr<IManifestCache> manifestCache);
    ~MediaControlInternal() override;

    // How long close waits for the player's closed state.
    static const uint32_t kCloseWaitMs = 2000;

    void shutdown() override;
    ZVErr open(uint32_t movieId, uint32_t trackerId, int32_t playbackType,
               std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<zelp::IZelpHandler> handler, uint64_t sessionId, int32_t videoType,
               bool fastStart, const std::string& audioTrackId, const std::string& subtitleTrackId,
               std::shared_ptr<ase::Manifest> manifest, bool manifestComplete) override;
    void abort() override;
    void close() override;
    ZVErr play(const ScaledTime& position) override;
    ZVErr stop() override;
    ZVErr pause() override;
    ZVErr unpause() override;
    void getBufferRange(ScaledTime& start, ScaledTime& end) override;
    int32_t getRebuffer() override;
    ZVErr skip(const ScaledTime& position) override;
    ZVErr addListener(std::shared_ptr<Listener> listener) override;
    ZVErr removeListener(std::shared_ptr<Listener> listener) override;
    ZVErr selectTracks(const std::string& audioTrackId, const std::string& subtitleTrackId) override;
    ZVErr selectAudioTrack(int32_t index) override;
    ZVErr selectSubtitleTrack(int32_t index) override;
    ZVErr selectTrickplayTrack(int32_t index) override;
    std::vector<TrickplayInfo> getTrickplayList() override;
    std::vector<AudioTrackInfo> getAudioTrackList() override;
    std::vector<SubtitleTrackInfo> getSubtitleTrackList() override;
    std::vector<DefaultTrackOrder> getDefaultTrackOrderList() override;
    int32_t getCurrentAudioTrack() override;
    int32_t getCurrentSubtitleTrack() override { return m_subtitleTrackIndex; }
    int32_t getCurrentTrickplayTrack() override { return m_trickplayIndex; }
    ScaledTime getCurrentPts() override;
    ScaledTime getDuration() override;
    int32_t getState() override { return m_state; }
    uint32_t getMovieId() override { return m_movieId; }
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override;
    void setVideoWindow(VideoWindow rect, int32_t transitionDuration) override;
    void setVideoOutputMode(int32_t mode) override;
    void setSubtitleOutputMode(int32_t mode) override;
    void setSubtitleProfile(int32_t profile) override;
    ZVErr bringToFront() override;
    ZVErr sendToBack() override;
    void transitionPlaybackType() override;
    int32_t getNetworkProfile() override;
    void setNetworkProfile(int32_t profile) override;
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override;
    int32_t getBandwidth() override;
    int32_t getMaxStreamingBuffer() override;
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override;
    void getBufferPoolSize(int32_t& video, int32_t& audio) override;

    // The player's events, through the player listener; events of another
    // session are dropped.
    void stateChanged(uint64_t sessionId, int32_t state);
    void openComplete(uint64_t sessionId);
    void streamSelected(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream, int32_t startMs,
                        int32_t rebuffer);
    void buffering(uint64_t sessionId, int32_t percentage);
    void bufferingComplete(uint64_t sessionId, bool fastStart);
    void streamPresenting(uint64_t sessionId, int32_t manifest, int32_t track, int32_t stream,
                          int32_t startMs);
    void endOfStream(uint64_t sessionId);
    void underflow(uint64_t sessionId);
    void updatePts(uint64_t sessionId, const ScaledTime& position);
    void updateContentDuration(uint64_t sessionId, int32_t duration);
    void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond);
    void tracksChanged(uint64_t sessionId, const std::vector<int32_t>& tracks);
    void videoBitrateSelectionCompleted(uint64_t sessionId);
    void videoWindowChanged(uint64_t sessionId, const VideoWindow& window);
    void error(uint64_t sessionId, const ZVErr& error);
    void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position);
    void manifestSelected(uint64_t sessionId, int32_t manifest);

    // The title's manifest through the manifest cache, with network retries.
    ZVErr authorize();
    ZVErr authorizeMovie(uint32_t movieId, int32_t videoType);

    // Player events reach the engine no more; waitForCallbacks as for the
    // player listener's detach.
    void detachPlayerListener(bool waitForCallbacks);
    // Delivers one event to every listener, without an engine lock held.
    void notifyListeners(ListenerEvent& event);
    std::shared_ptr<ase::Manifest> currentManifest();
    int32_t audioTrackIndex(const std::string& id);
    int32_t subtitleTrackIndex(const std::string& id);

    // The track rules over a snapshot of the session's track records.
    TrackSelectionRules trackRules();
    void chooseDefaultTracks(std::string& audio, std::string& subtitle);
    ZVErr defaultSubtitleForAudio(const std::string& audio, std::string& subtitle);
    // Hands the subtitle at that position (-1: none) to the subtitle
    // manager.
    ZVErr applySubtitleTrack(int32_t position);
    // Starts the shown subtitle's download; a failure is a warning event.
    void startSubtitleDownload();
    // Applies the shown subtitle again after its profile or mode changed.
    void reapplySubtitle();
    // The preferred track pairs while a session is open.
    std::vector<DefaultTrackOrder> getTrackCombinations() { return getDefaultTrackOrderList(); }
    uint64_t sessionId() const { return m_sessionId; }

    // The audio and subtitle lists of a manifest and, for each subtitle
    // entry, its position in the manifest; unusable tracks are left out.
    static void buildTrackLists(const ase::Manifest& manifest, std::vector<AudioTrackInfo>& audio,
                                std::vector<SubtitleTrackInfo>& subtitles,
                                std::vector<int32_t>& subtitleIndexes);
    // One burned-in text flag per video track: set when it has a language.
    static std::vector<bool> burnedInFlags(const ase::Manifest& manifest);

private:
    // What open does when the authorisation failed: an abort is only
    // logged, any other failure reaches the reporter and the listeners
    // under ZVErr_MC_AuthFailure. Returns the result.
    ZVErr authorisationFailed(ZVErr result, const std::shared_ptr<zoklog::PlaybackReporter>& reporter,
                              uint64_t sessionId);
    // Gives an early start's authorised manifest to the player: now when
    // the player has loaded the session, else when it has (openComplete).
    void handOverManifest(const std::shared_ptr<ase::Manifest>& manifest);
    void addManifestToPlayer(const std::shared_ptr<ase::Manifest>& manifest);
    void updateTrackInfos();
    // Rebuilds the burned-in flags from the current manifest.
    void updateBurnedInFlags();
    void startHeartbeat();
    // The play record's step of a position report: the time played since
    // the last one, once the presented video and audio streams are known.
    void recordPlayedTime(const ScaledTime& position);
    bool sessionMatches(uint64_t sessionId, const char* text);
    // The event fields of a stream of a session manifest, and the stream's
    // track type and downloadable id; false (logged) when there is none.
    bool streamInfo(int32_t manifest, int32_t track, int32_t stream, StreamInfo& info, int32_t& trackType,
                    std::string& downloadableId, const char* name);
    uint32_t currentPositionMs();
    std::shared_ptr<zelp::IPlaydataPersistor> persistor();

    const MediaControlCore m_core;
    const std::shared_ptr<IManifestCache> m_manifestCache;
    std::shared_ptr<IAdaptiveStreamingPlayer> m_player;
    std::shared_ptr<TrickplayManager> m_trickplay;
    std::shared_ptr<MCSubtitleListener> m_subtitleListener;
    std::shared_ptr<SubtitleManager> m_subtitleManager;
    std::shared_ptr<MCPlayerListener> m_playerListener;

    base::Mutex m_listenerLock{MutexRank_MediaControlListener, "MediaControlListener"};
    base::Mutex m_metadataLock{MutexRank_MediaControlMetaData, "MediaControlMetaData"};
    base::Mutex m_zelpLock{MutexRank_MediaControlZELP, "MediaControlZELP"};
    base::Mutex m_retryLock{MutexRank_Default, "MediaControlZelpRetry"};
    base::ConditionVariable m_retryCondition;
    base::Semaphore m_closeSemaphore{0};

    // Under m_listenerLock.
    std::vector<std::shared_ptr<Listener>> m_listeners;
    // Under m_zelpLock.
    std::shared_ptr<zoklog::PlaybackReporter> m_reporter;
    std::shared_ptr<McZelpHandler> m_handler;
    std::shared_ptr<zelp::ZelpHeartbeatManager> m_heartbeat;

    // Session.
    std::atomic<uint64_t> m_sessionId{0};
    std::atomic<uint32_t> m_movieId{0};
    std::atomic<uint32_t> m_trackerId{0};
    std::atomic<int32_t> m_playbackType{1};
    std::atomic<int32_t> m_videoType{0};
    std::atomic<uint32_t> m_openTime{0};
    std::atomic<int32_t> m_state{PLAYER_CLOSED};
    std::atomic<bool> m_lastPositionValid{false};
    std::atomic<int64_t> m_lastPosition{0};
    // The last position the player reported, for the played time of the
    // play record (event thread only).
    bool m_previousPtsValid = false;
    ScaledTime m_previousPts;
    static const uint32_t kUnit = 1;

    // Flags.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_playRecordStarted{false};
    std::atomic<bool> m_fastStart{false};
    std::atomic<bool> m_manifestComplete{false};
    std::atomic<bool> m_restartPending{false};
    std::atomic<bool> m_deviceOpenFailed{false};
    std::atomic<bool> m_useManifestCache{true};
    std::atomic<int32_t> m_retryCount{2};
    std::atomic<int32_t> m_retryDelaySeconds{1};

    // Under m_metadataLock.
    std::vector<std::shared_ptr<ase::Manifest>> m_manifests;
    std::vector<AudioTrackInfo> m_audioTracks;
    std::vector<SubtitleTrackInfo> m_subtitleTracks;
    std::vector<int32_t> m_subtitleIndexes;
    std::vector<bool> m_burnedIn;
    std::vector<TrickplayInfo> m_trickplayList;
    std::string m_audioTrackId;
    std::string m_videoDownloadableId;
    std::string m_audioDownloadableId;
    std::string m_subtitleTrackId;
    // The subtitle chosen at open, selected when the player has opened.
    std::string m_pendingSubtitle;
    // Whether the player has loaded the session (openComplete), and an
    // early start's authorised manifest that waits for it.
    bool m_sessionLoaded = false;
    std::shared_ptr<ase::Manifest> m_authorisedManifest;
    // The key of the subtitle stream being shown; empty when none.
    std::string m_subtitleStreamKey;

    std::atomic<int32_t> m_videoStreamIndex{-1};
    std::atomic<int32_t> m_videoTrackIndex{-1};
    std::atomic<int32_t> m_audioTrackIndex{-1};
    std::atomic<int32_t> m_subtitleTrackIndex{-1};
    std::atomic<int32_t> m_trickplayIndex{-1};
    std::atomic<int32_t> m_videoOutputMode{0};
    std::atomic<int32_t> m_subtitleOutputMode{0};
    std::atomic<int32_t> m_subtitleProfile{0};
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
