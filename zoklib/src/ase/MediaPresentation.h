#ifndef QUORVEX_ASE_MEDIAPRESENTATION_H
#define QUORVEX_ASE_MEDIAPRESENTATION_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BitrateRange.h"
#include "IAseConfigParameter.h"
#include "IConnectionConfiguration.h"
#include "ILocationSelector.h"
#include "IMediaBufferPool.h"
#include "IMediaConsumer.h"
#include "IMediaSink.h"
#include "INetworkMonitor.h"
#include "IPersistentStore.h"
#include "IPresentationLink.h"
#include "IStreamSelector.h"
#include "IStreamingHeuristic.h"
#include "IStreamingReporter.h"
#include "IStreamingStatistics.h"
#include "Manifest.h"
#include "MediaTrack.h"
#include "Mutex.h"
#include "PipeliningDecision.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

// The presentation of one streaming session: the manifest queue (front =
// current), the tracks made from the selected manifest tracks, the session's
// state and buffer levels. It decides what to download next, when buffering
// is complete, when the media buffer counts as full and downloads pause, and
// reports the first failure of a session.
//
// Threads: the player's threads run open/start/startPresentation/stop/close
// and the hand-over setters; the request manager's thread runs everything of
// IMediaConsumer and IPresentationLink. Values the player hands over (tracks,
// bitrate ranges, track indexes, hold, the selector reset of
// startPresentation) are published under the command mutex and taken by the
// next tick, so heuristic calls stay on the download thread. stop and close
// run only while no request manager drives the presentation.
class MediaPresentation : public IMediaConsumer,
                          public IPresentationLink,
                          public std::enable_shared_from_this<MediaPresentation> {
public:
    enum State : uint32_t { OPENING = 0, STARTING = 1, STREAMING = 2, BUFFERED = 3, STOPPED = 4, CLOSED = 5 };

    // The owner of the presentation (the streaming manager), told on the
    // download thread when a manifest switch made another manifest current.
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void setCurrentManifest(uint32_t manifestIndex) = 0;
    };

    // Always 0. The first manifest's isFinal tells whether it is provisional;
    // manifests queued later carry isReplacement.
    static int32_t create(const std::weak_ptr<Owner>& owner, const std::shared_ptr<Manifest>& firstManifest,
                          const std::shared_ptr<IMediaSink>& sink,
                          const std::shared_ptr<IMediaBufferPool>& pool,
                          const std::shared_ptr<IStreamingHeuristic>& heuristic,
                          const std::shared_ptr<IAseConfigParameter>& config,
                          const std::shared_ptr<IStreamingReporter>& reporter, bool manifestSwitching,
                          const std::shared_ptr<IPersistentStore>& store,
                          std::shared_ptr<MediaPresentation>& out);
    ~MediaPresentation() override;

    // Player's operations.
    // -5 outside CLOSED; the pipelining decision's or track creation's code.
    int32_t open(const std::vector<uint32_t>& trackIndexes, bool manifestSwitching);
    // From any thread while open runs: its pipelining probe ends at once
    // (open then fails with the probe's code).
    void abortOpen() { m_pipelining.abort(); }
    // The pipelining probe of open ends by this point of the monotonic
    // clock at the latest. Set before open.
    void setOpenDeadline(const net::MicroTime& deadline) { m_pipelining.setDeadline(deadline); }
    int32_t addManifest(const std::shared_ptr<Manifest>& manifest);
    // -5 outside STOPPED; -201 when the position lies beyond a stream too short for it.
    int32_t start(const TimeValue& position);
    // -5 outside BUFFERED.
    int32_t startPresentation();
    void setBufferLevels(bool pause, uint32_t level, uint32_t resumeLevel);
    uint32_t getTargetBufferLevel() const { return m_targetBufferLevel.load(); }
    int32_t switchTracks(const std::vector<uint32_t>& trackIndexes);
    void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges);
    void setTrackIndexes(int32_t videoIndex, int32_t audioIndex);
    // Requests stop until the announced track switch starts (or stop).
    void holdRequests();
    // -5 when CLOSED.
    int32_t stop();
    int32_t close();

    // IMediaConsumer, on the download thread.
    bool tick() override;
    int32_t nextRequest(std::shared_ptr<IMediaRequest>& request) override;
    void getBufferPoolUsage(int32_t mediaType, uint64_t& used, uint64_t& free) override;
    int32_t getActivity() override { return m_activity.load(); }
    void getBufferLevel(uint32_t& lowestBufferedMs, bool& selectorFlag) override;
    bool mayDownload(int32_t mediaType) override;
    void reportNetworkFailure(int32_t code, const std::string& message) override;
    void reportStreamingFailure(int32_t code, int32_t status, const std::string& message) override;
    bool checkDownloadPause() override;
    uint32_t getTrackBufferLevel(int32_t mediaType) override;
    int32_t getPlaybackState() override;

    // IPresentationLink, on the download thread.
    void updateDuration(uint32_t ms) override;
    void checkStreamDuration(const std::string& streamKey, uint32_t ms) override;
    void checkBufferingProgress() override;
    bool isFinalManifest() override;
    void setBufferFull() override;
    void addBytesReceived(uint32_t bytes) override { m_receivedBytes += bytes; }

    // The activity as location selection numbers playback states: stopped
    // while idle; playing while the device plays (also while a full buffer
    // waits for the player); buffering for a start, rebuffering once
    // playback ran before.
    static int32_t selectorPlaybackState(int32_t activity, bool devicePlays, bool playbackRan);

    // What the statistics report reads, on the download thread.
    // kbit/s of the current location set; second = its confidence in
    // thousandths, name = the set's key.
    uint32_t currentThroughput(uint32_t& second, std::string& locationName);
    // Lowest buffered and highest pending ms over all tracks.
    void getBufferExtremes(uint32_t& lowestBuffered, uint32_t& highestPending) const;
    const std::vector<std::shared_ptr<MediaTrack>>& getTracks() const { return m_tracks; }
    // The last selector value passed to a request (64 bits: never wraps).
    uint64_t getSelectorValue() const { return m_selectorValue; }
    const std::shared_ptr<IStreamingStatistics>& getStatistics() const { return m_statistics; }
    const std::shared_ptr<INetworkMonitor>& getNetworkMonitor() const { return m_networkMonitor; }
    const std::shared_ptr<IStreamingReporter>& getReporter() const { return m_reporter; }

    // Inspection.
    State getState() const { return static_cast<State>(m_state.load()); }
    bool hasFailed() const { return m_failed.load(); }
    uint32_t getContentDuration() const { return m_contentDuration; }
    uint32_t getResumeBufferLevel() const { return m_resumeBufferLevel.load(); }
    bool isPauseEnabled() const { return m_pauseEnabled.load(); }
    uint32_t getFullCheckBytes() const { return m_fullCheckBytes; }
    uint32_t getAudioTargetAvailableSize() const { return m_audioTargetAvailable; }
    uint32_t getTrackSwitchState() const { return m_trackSwitchState.load(); }
    bool isBufferFull() const { return m_bufferFullLatch != 0; }
    bool areDownloadsPaused() const { return m_downloadsPaused != 0; }
    bool isSwitchNow() const { return m_switchNow; }
    size_t getManifestCount();

private:
    MediaPresentation(const std::weak_ptr<Owner>& owner, const std::shared_ptr<Manifest>& firstManifest,
                      const std::shared_ptr<IMediaSink>& sink, const std::shared_ptr<IMediaBufferPool>& pool,
                      const std::shared_ptr<IStreamingHeuristic>& heuristic,
                      const std::shared_ptr<IAseConfigParameter>& config,
                      const std::shared_ptr<IStreamingReporter>& reporter, bool manifestSwitching,
                      const std::shared_ptr<IPersistentStore>& store);

    // Values the player's threads hand to the next tick, under m_cmdMutex.
    struct HandOver {
        bool rebuild = false;
        std::vector<std::shared_ptr<BitrateRange>> bitrateRanges;
        bool bitrateRangesPending = false;
        int32_t videoTrackIndex = -1;
        int32_t audioTrackIndex = -1;
        bool trackIndexesPending = false;
        bool holdRequests = false;
        // start
        bool startPending = false;
        TimeValue startPosition = TimeValue::ZERO;
        uint32_t startCount = 0;
        // startPresentation: reset the selector, clear the delivered counts.
        bool playbackStarted = false;
        TimeValue playbackPosition = TimeValue::ZERO;
        uint64_t bufferingStartTime = 0;
    };

    // Lifecycle and buffering (MediaPresentation.cpp).
    void readParameters();
    void takeHandOver();
    void updatePlaybackPosition();
    void alignStart();
    void completeBuffering(const char* reason);
    std::shared_ptr<MediaTrack> firstTrackOfType(int32_t mediaType) const;
    uint32_t bufferedMs(const std::shared_ptr<MediaTrack>& track) const;
    void sendStatReport();
    bool devicePlays() const { return m_devicePlays.load(); }
    uint64_t nowMs() const;
    std::shared_ptr<Manifest> frontManifest();

    // Request scheduling (MediaPresentationScheduling.cpp).
    int32_t selectNext(int32_t& trackIndex, int32_t& streamIndex, int32_t& fragmentCount,
                       uint32_t& selectorValue, int32_t& mode, int32_t& probeLimit);
    void getPlaybackContext(double& rate, TimeValue& position, uint64_t& freeVideoBytes);
    // A playing selection may not lower the video bitrate (low grade or a
    // location probe), unless the video track probes itself.
    bool holdDownswitch() const;
    bool enoughPending();
    bool prepareStreamHeader(int32_t& streamIndex);
    int32_t prefetchNextManifest(std::shared_ptr<IMediaRequest>& request);
    std::shared_ptr<MediaTrack> buildNextManifestTrack(const std::shared_ptr<Manifest>& next,
                                                       int32_t trackIndex, int32_t mediaType);

    // Manifest and track switching (MediaPresentationSwitching.cpp).
    int32_t createTracks(const std::vector<uint32_t>& indexes);
    int32_t rebuildTracks(const std::vector<uint32_t>& indexes);
    int32_t createTrack(const std::shared_ptr<Manifest>& manifest, uint32_t index,
                        std::shared_ptr<MediaTrack>& out);
    void rebuildViews();
    int32_t trackSwitchStep();
    void applyBitrateRanges();
    bool maybeSwitchManifest(bool force);
    int32_t switchToManifest(const std::shared_ptr<Manifest>& manifest);
    static std::shared_ptr<ManifestTrack> findMatchingTrack(
        int32_t mediaType, const std::vector<std::shared_ptr<ManifestTrack>>& list,
        const std::shared_ptr<ManifestTrack>& current, uint32_t& index);
    static bool isCompatibleTrack(const ManifestTrack& a, const ManifestTrack& b);
    bool firstManifestGuard();

    std::weak_ptr<Owner> m_owner;
    std::atomic<uint32_t> m_state{CLOSED};
    std::atomic<int32_t> m_activity{IDLE};
    std::deque<std::shared_ptr<Manifest>> m_manifests;  // m_cmdMutex
    std::shared_ptr<IStreamingReporter> m_reporter;
    std::shared_ptr<IPersistentStore> m_store;
    std::shared_ptr<IMediaSink> m_sink;
    std::atomic<bool> m_failed{false};
    std::shared_ptr<IMediaBufferPool> m_pool;
    uint64_t m_videoPoolBytes = 0;
    std::atomic<uint32_t> m_targetBufferLevel{240000};
    std::atomic<uint32_t> m_resumeBufferLevel{30000};
    std::atomic<bool> m_pauseEnabled{false};
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    std::shared_ptr<ILocationSelector> m_locationSelector;
    std::shared_ptr<IStreamSelector> m_streamSelector;
    std::shared_ptr<IConnectionConfiguration> m_connectionConfiguration;
    std::shared_ptr<IStreamingStatistics> m_statistics;
    std::shared_ptr<IAseConfigParameter> m_config;
    std::vector<std::shared_ptr<MediaTrack>> m_tracks;
    std::shared_ptr<MediaTrack> m_requestTrack;
    std::shared_ptr<MediaTrack> m_deferredTrack;
    int32_t m_selectedTrackIndex = -1;
    std::shared_ptr<MediaTrack> m_nextManifestTrack;
    TimeValue m_startPosition = TimeValue::ZERO;
    TimeValue m_playbackPosition = TimeValue::ZERO;
    std::vector<std::shared_ptr<ITrackBufferInfo>> m_trackBufferInfos;
    std::vector<std::shared_ptr<ITrackInfo>> m_trackInfos;
    std::vector<uint32_t> m_selectedTracks;  // m_cmdMutex

    // Parameters.
    uint32_t m_maxPendingBufferPercent = 0;
    uint32_t m_minPendingBufferLen = 3000;
    uint32_t m_lowWatermarkLevel = 15000;
    uint32_t m_videoTargetAvailable = 1048576;
    uint32_t m_audioTargetAvailable = 262144;
    uint32_t m_socketReceiveBufferSize = 262144;
    uint32_t m_maxMediaBufferAllowed = 240000;
    uint32_t m_prebufferTimeLimit = 60000;
    uint32_t m_minPrebufSize = 6000;
    bool m_pipelineEnabled = false;
    int32_t m_guardDurationForFirstManifest = 30000;

    uint32_t m_fullCheckBytes = 524288;
    std::atomic<uint64_t> m_receivedBytes{0};
    uint32_t m_preparedEntries = 0;
    uint32_t m_nextPrepareAt = 0;
    uint32_t m_statReportInterval = 2000;
    uint64_t m_nextStatReport = 0;  // monotonic us
    bool m_clearDeliveredCounts = false;
    PipeliningDecision m_pipelining;
    bool m_pipeliningDecided = false;
    int32_t m_bufferingValue = -1;
    int32_t m_bufferingThroughput = -1;
    uint32_t m_startCount = 0;     // copied from the hand-over by tick
    uint32_t m_selectorRaw = 0;    // as the selector gave it
    uint64_t m_selectorValue = 0;  // scaled to what is left of the track
    // 3 idle, 1 requested, 2 switching, 0 deferred until the pause check.
    std::atomic<uint32_t> m_trackSwitchState{3};
    bool m_requestsHeld = false;
    uint32_t m_bitrateRangesPending = 0;
    std::vector<std::shared_ptr<BitrateRange>> m_bitrateRanges;
    std::atomic<uint32_t> m_bufferFullLatch{0};
    std::atomic<uint32_t> m_downloadsPaused{0};
    int32_t m_nextMediaType = -1;
    std::map<std::string, uint32_t> m_streamDurations;  // m_cmdMutex
    std::atomic<bool> m_manifestSwitching;
    bool m_switchNow = false;
    uint32_t m_contentDuration = 0;
    uint64_t m_bufferingStartTime = 0;  // ms
    std::atomic<bool> m_devicePlays{false};
    std::atomic<bool> m_playbackRan{false};

    base::Mutex m_cmdMutex;
    HandOver m_handOver;  // m_cmdMutex
};

}  // namespace ase
}  // namespace quorvex

#endif
