#ifndef QUORVEX_MEDIACONTROL_ADAPTIVESTREAMINGPLAYER_H
#define QUORVEX_MEDIACONTROL_ADAPTIVESTREAMINGPLAYER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "EventThread.h"
#include "IAdaptiveStreamingPlayer.h"
#include "IPlaybackDevice.h"
#include "IStreamingReporter.h"
#include "ISystem.h"
#include "Mutex.h"
#include "PlayerStateFlags.h"
#include "PlayerStreamRules.h"
#include "PumpingThread.h"

namespace quorvex {
class IZelpLib;
namespace ase {
class IStreamingHeuristic;
class StreamingManager;
}  // namespace ase
namespace device {
class IBufferManager;
}
namespace mediacontrol {

class McMediaBufferPool;
class McMediaSink;
class StreamingConfigParameter;
class StreamingPersistentStore;

// The player state machine of one playback session at a time: it sits
// between media control (through the ASPlayer facade) and the streaming
// engine and the playback device. It owns the device and the event thread
// for its whole life and, per session, the pumping thread, the streaming
// parameters, the media sink, the buffer pool, the heuristic and the
// streaming manager. The engine reports to it as its IStreamingReporter;
// every report is passed on to the session's playback reporter.
//
// Locks (recursive, by rank): "ASPManifest" 6, "ASPMetaData" 7,
// "ASPPlayback" 8 (every device call), "ASPState" 9, "ASPStreaming" 10,
// "ASPThread" 11, "ASPTrackSwitch" 12, "ASPOpenComplete" 13; a thread holding
// one takes only lower ones. Listener events go out on the event thread.
class AdaptiveStreamingPlayer : public IAdaptiveStreamingPlayer,
                                public ase::IStreamingReporter,
                                public EventThread::Player,
                                public PumpingThread::Player,
                                public std::enable_shared_from_this<AdaptiveStreamingPlayer> {
public:
    // Where the player finds its device and its environment; the defaults
    // come from the device library and the core library.
    struct Environment {
        std::shared_ptr<device::IPlaybackDevice> device;
        std::shared_ptr<device::IBufferManager> bufferManager;
        std::shared_ptr<device::ISystem> system;
        // The SDK version text sent in "X-Device".
        std::string sdkVersion;
        // How long close waits for the pumping thread, and the load (the
        // engine's open, then the presentation and its first header).
        uint32_t closeWaitMs = 5000;
        uint32_t loadWaitMs = 30000;
    };

    // The environment of the application's device library.
    static Environment defaultEnvironment(IZelpLib& library);

    AdaptiveStreamingPlayer(IZelpLib& library, const Environment& environment);
    // Closes first, then stops the event thread.
    ~AdaptiveStreamingPlayer() override;

    // IAdaptiveStreamingPlayer
    void shutdown() override;
    const std::vector<std::string>& getAlgorithms() override;
    ZVErr setAlgorithm(int32_t algorithm, std::shared_ptr<void> parameters) override;
    int32_t getAlgorithm();
    int32_t getNetworkProfile() override { return 0; }
    void setNetworkProfile(int32_t) override {}
    ZVErr getAggregateStatistics(int32_t& first, int32_t& second) override;
    std::shared_ptr<void> getAuxiliaryObject() override;
    void getDeviceStatistics(DeviceStatistics& audio, DeviceStatistics& video) override;
    std::shared_ptr<ase::StreamingStatReport> streamingReport() override;
    // Under "ASPPlayback", as every device call.
    void playbackStatistics(device::esplayer::DecoderCounters& audio,
                            device::esplayer::DecoderCounters& video) override;
    // text: the preferred audio track id (may be null); flag: fast play.
    ZVErr open(std::shared_ptr<ase::Manifest> manifest, std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
               const std::string* text, bool flag) override;
    void setOption(int32_t) override {}
    ZVErr addManifest(std::shared_ptr<ase::Manifest> manifest) override;
    void close() override;
    ZVErr play(const ScaledTime& position) override;
    ZVErr skip(const ScaledTime& position) override;
    void getBufferRange(ScaledTime& start, ScaledTime& end) override;
    int32_t getRebuffer() override { return m_rebufferCount.load(); }
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override;
    int32_t getBandwidth() override { return m_rebufferAux.load(); }
    int32_t getMaxStreamingBuffer() override;
    void setStreamingBuffer(bool flag, int32_t level1, int32_t level2) override;
    void getBufferPoolSize(int32_t& video, int32_t& audio) override;
    ZVErr stop() override;
    ZVErr pause() override;
    ZVErr unpause() override;
    ZVErr addListener(std::shared_ptr<Listener> listener) override;
    ZVErr removeListener(std::shared_ptr<Listener> listener) override;
    ZVErr setCurrentTracks(int32_t video, int32_t audio) override;
    void getCurrentTracks(std::vector<int32_t>& tracks) override;
    ScaledTime getCurrentPts() override;
    ScaledTime getDuration() override;
    int32_t getHeaderParameter() override { return m_openedValue.load(); }
    int32_t getState() override { return m_state.load(); }
    bool isEndOfStream() override { return m_endOfStreamReported.load(); }
    void setSetting(int32_t) override {}
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override;
    void setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t transitionDuration) override;
    ZVErr bringVideoToFront() override;
    ZVErr sendVideoToBack() override;

    // ase::IStreamingReporter
    void headersReady(uint64_t contentDurationMs, uint32_t count) override;
    void contentDurationChanged(uint64_t contentDurationMs) override;
    void manifestSelected(uint32_t manifest) override;
    void streamingStarted(int32_t first, int32_t second) override;
    void skipStarted() override {}
    void bufferingComplete(uint32_t startPositionMs, int64_t initialBufferingMs, int32_t initialBandwidth,
                           int32_t actualBandwidth) override;
    void bufferingProgress(uint32_t target, uint32_t done) override;
    void streamingFailure(uint32_t manifest, uint32_t track, uint32_t stream, int32_t code, int32_t value,
                          const std::string& text) override;
    void networkError(int32_t aseErrorCode, int32_t httpStatus) override;
    void streamSelected(uint32_t manifest, uint32_t track, uint32_t stream, const ase::TimeValue& position,
                        int32_t bandwidth, int32_t secondBandwidth) override;
    void bufferLevelChanged(int32_t value, uint32_t track, const ase::TimeValue& bufferedTo) override;
    void bufferedBytesChanged(int32_t audioBytes, int32_t videoBytes) override;
    void streamingStatus(int32_t audioQueuedBytes, int32_t videoQueuedBytes, uint32_t selectorValue,
                         uint32_t throughput) override;
    void statReport(const std::shared_ptr<ase::StreamingStatReport>& report) override;
    void streamingObjectAttached(const std::shared_ptr<void>& object) override;
    void cdnSelected(int32_t cdnId, const std::string& cdnName, int32_t rtt, int32_t bandwidth,
                     const std::string& cdnBandwidthData, const std::string& testReason,
                     const std::string& selectionReason, int32_t fastSelectionThreshold) override;
    void audioTrackChangeRequested(const std::string& oldLanguage, int32_t oldChannels,
                                   const std::string& newLanguage, int32_t newChannels) override;
    void audioTrackChangeCompleted() override;
    void trackSwitchNotice(bool flag) override;
    void connectionLimitChanged(uint32_t originalMax, uint32_t actualMax, uint32_t rtt) override;
    void connectionCountSelected(uint32_t defaultCount, uint32_t selectedCount, uint32_t maxCount) override;
    void videoBitrateSelectionCompleted() override;
    void startupEvent(const std::string& name) override;
    void pipelineDisabled() override;
    void serverSelected(uint32_t serverId, const std::shared_ptr<ase::ILocationSetMonitor>& monitor,
                        int32_t reason, int32_t bitrate) override;

    // EventThread::Player and PumpingThread::Player
    base::Mutex& playbackMutex() override { return m_playbackMutex; }
    std::shared_ptr<device::IPlaybackDevice> playbackDevice() override;
    bool isPlaying() override { return m_state.load() == PLAYER_PLAYING; }
    bool startupBuffering() override { return m_startupBuffering.load(); }
    // Once both ends are in the device there is nothing left to buffer: the
    // pumping thread would never end such a buffering, and the positions it
    // holds back would stop for the rest of the title.
    void setStartupBuffering() override {
        if (!m_playerState->bothEndsDelivered()) m_startupBuffering.store(true);
    }
    bool endOfStreamReported() override { return m_endOfStreamReported.load(); }
    void setEndOfStreamReported() override { m_endOfStreamReported.store(true); }
    void updatePts(uint64_t ptsMs) override;
    // The error report: reporter, error flag, error event, failure count.
    void reportFailure(const ZVErr& error) override;

    bool load(const std::function<void()>& blocksArrived) override;
    void postCurrentTracks() override;
    void completeOpen() override;
    void teardownSession() override;
    void flushDevice(PumpingThread::PendingBlocks& pending) override;
    void rebuffer(PumpingThread::PendingBlocks& pending) override;
    ZVErr setDeviceSpeed(uint32_t speed) override;
    bool applyAudioSwitch() override;
    bool feedPendingHeaders() override;
    void getBlocks(PumpingThread::PendingBlocks& pending) override;
    bool feedHeader(bool video, uint32_t globalStreamIndex, uint32_t manifestIndex,
                    const std::shared_ptr<std::vector<uint8_t>>& header) override;
    ZVErr feedData(bool video, uint32_t globalStreamIndex, const MediaEntity& block) override;
    void endBuffering() override;
    uint32_t globalStreamIndex(const MediaEntity& block) override;
    bool stopping() override { return m_stopping.load(); }
    int32_t currentPts() override { return m_currentPts.load(); }
    uint32_t minimumDataInDevice() override { return m_minimumDataInDevice.load(); }

    // Inspection for tests and the facade.
    std::shared_ptr<PlayerStateFlags> playerState() const { return m_playerState; }
    bool hasPumpingThread();
    // Returns once every player that its own pumping thread let go last
    // has been destroyed (on a thread of its own).
    static void awaitReleasedPlayers();
    std::shared_ptr<McMediaBufferPool> bufferPool();
    std::shared_ptr<McMediaSink> mediaSink();
    std::shared_ptr<ase::StreamingManager> streamingManager();
    std::shared_ptr<ase::Manifest> currentManifestCopy();

private:
    // stop with every wait ending by deadlineUs (monotonic): false when the
    // event thread or the pumping thread did not stop in time (they stop
    // when the device call holding them returns).
    bool stopPlayback(uint64_t deadlineUs, ZVErr& result);
    // The consecutive-failure counter ("MC/PFR").
    void countFailure();
    void resetPosition(int32_t positionMs);
    // The event thread polls the device again (play, skip); a thread held
    // by a device call beyond the close wait fails the session.
    void startPolling();
    void setBuffering(bool buffering);
    void postEvent(const std::shared_ptr<asp::ListenerEvent>& event);
    void systemStatus(int32_t status);
    device::ISystem::Capability capability();

    // Streaming configuration.
    void configureStreaming();
    ZVErr applyStreamingConfiguration();

    // Load steps.
    ZVErr createBufferPool();
    ZVErr createStreamingManager(int32_t audioIndex, const std::function<void()>& blocksArrived);
    ZVErr openDevice();
    int32_t buildStreamInfos(int32_t manifestIndex, int32_t headerTrack, int32_t headerStream,
                             const std::shared_ptr<std::vector<uint8_t>>& header,
                             std::vector<device::IPlaybackDevice::StreamInfo>& out);
    bool waitForLoad(const std::function<bool()>& ready);

    // Tracks.
    ZVErr chooseTracks(const ase::Manifest& manifest, const std::string& preferredAudioTrackId,
                       std::shared_ptr<ManifestMetaData>& out);
    std::shared_ptr<ase::ManifestTrack> getCurrentVideoTrack();
    std::shared_ptr<ManifestMetaData> currentMetaData();
    std::vector<uint32_t> trackList(const ManifestMetaData& record, int32_t audioPosition);
    bool reportFeedFailure(ZVErr error, uint32_t pushed);
    ZVErr applyZOrder(bool behind);

    IZelpLib& m_library;
    Environment m_environment;

    std::atomic<bool> m_videoBehind{true};
    std::atomic<int32_t> m_state{PLAYER_CLOSED};
    std::atomic<bool> m_fastPlay{false};
    const std::shared_ptr<PlayerStateFlags> m_playerState;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_failureCounted{false};
    // The engine reported a streaming failure in this session.
    std::atomic<bool> m_streamingFailed{false};
    std::atomic<bool> m_endOfStreamReported{false};
    std::atomic<bool> m_startupBuffering{false};
    std::atomic<bool> m_openCompleteSignalled{false};
    std::atomic<bool> m_deviceOpened{false};
    bool m_videoWindowPending = false;
    bool m_zOrderPending = false;
    std::atomic<bool> m_startReported{false};
    std::atomic<int32_t> m_currentPts{-1};
    std::atomic<int32_t> m_duration{-1};
    std::atomic<int32_t> m_openedValue{0};
    std::atomic<int32_t> m_lastVideoBitrate{0};
    std::atomic<int32_t> m_lastReportedPts{-1};
    std::atomic<bool> m_skipping{false};
    std::atomic<int32_t> m_rebufferCount{0};
    std::atomic<int32_t> m_rebufferAux{0};
    int32_t m_algorithm = 0;
    uint32_t m_videoPoolSize = 0;
    uint32_t m_audioPoolSize = 0;
    bool m_bufferLevelFlag = false;
    uint32_t m_bufferLevel1 = 0;
    uint32_t m_bufferLevel2 = 0;
    std::atomic<uint32_t> m_minimumDataInDevice{1000};
    int32_t m_videoType = 0;
    std::vector<std::shared_ptr<ase::BitrateRange>> m_videoBitrateRanges;
    // The session's own copies: the player changes their duration and index,
    // which must not reach a manifest shared with the cache.
    std::vector<std::shared_ptr<ase::Manifest>> m_manifests;
    std::vector<std::shared_ptr<ManifestMetaData>> m_manifestMetaData;
    int32_t m_currentManifest = 0;
    std::atomic<int32_t> m_lastAudioPresentingManifest{-1};
    std::atomic<int32_t> m_lastVideoPresentingManifest{-1};
    std::shared_ptr<zoklog::PlaybackReporter> m_reporter;
    // The engine's last statistics report, from its thread to any reader.
    std::mutex m_statReportMutex;
    std::shared_ptr<ase::StreamingStatReport> m_lastStatReport;
    std::shared_ptr<void> m_engineSnapshot;
    std::shared_ptr<StreamingConfigParameter> m_configParameter;
    std::shared_ptr<ase::IStreamingHeuristic> m_heuristic;
    std::shared_ptr<McMediaSink> m_mediaSink;
    std::shared_ptr<McMediaBufferPool> m_bufferPool;
    std::shared_ptr<StreamingPersistentStore> m_persistentStore;
    std::shared_ptr<ase::StreamingManager> m_streamingManager;
    // The engine while its open runs on the pumping thread (which holds
    // "ASPStreaming" meanwhile), for close to end that open.
    std::mutex m_openingMutex;
    std::shared_ptr<ase::StreamingManager> m_openingManager;
    // Where the load's wait ends on the monotonic clock (µs); pumping thread.
    uint64_t m_loadDeadlineUs = 0;
    std::shared_ptr<PumpingThread> m_pumpingThread;
    // A pumping thread that did not end within the close wait: joined by
    // the next open or by destruction, never abandoned.
    std::shared_ptr<PumpingThread> m_lingeringThread;
    std::unique_ptr<EventThread> m_eventThread;
    int32_t m_pendingWindow[5] = {0, 0, 0, 0, 0};

    base::Mutex m_stateMutex{MutexRank_ASPState, "ASPState"};
    base::Mutex m_threadMutex{MutexRank_ASPThread, "ASPThread"};
    base::Mutex m_streamingMutex{MutexRank_ASPStreaming, "ASPStreaming"};
    base::Mutex m_playbackMutex{MutexRank_ASPPlayback, "ASPPlayback"};
    base::Mutex m_trackSwitchMutex{MutexRank_ASPTrackSwitch, "ASPTrackSwitch"};
    base::Mutex m_metaDataMutex{MutexRank_ASPMetaData, "ASPMetaData"};
    base::Mutex m_manifestMutex{MutexRank_ASPManifest, "ASPManifest"};
    base::Mutex m_openCompleteMutex{MutexRank_ASPOpenComplete, "ASPOpenComplete"};
    base::ConditionVariable m_openCompleteCondition;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
