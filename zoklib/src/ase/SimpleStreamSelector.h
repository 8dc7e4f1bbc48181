#ifndef QUORVEX_ASE_SIMPLESTREAMSELECTOR_H
#define QUORVEX_ASE_SIMPLESTREAMSELECTOR_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "IAseConfigParameter.h"
#include "INetworkMonitor.h"
#include "IStreamInfo.h"
#include "IStreamSelector.h"

namespace quorvex {
namespace ase {

// Per track, rebuilt at every selection.
struct TrackMetaInfo {
    int32_t trackId = 0;
    int32_t mediaType = 0;
    // Contiguous complete media ahead of the playback position.
    TimeValue bufferLevel = TimeValue::ZERO;
    // Where all buffered fragments, complete or not, end.
    TimeValue bufferEnd = TimeValue::ZERO;
};

// The stream selector: safe start-up streams and a pre-buffering target,
// then while playing keeps, raises or lowers the video bitrate by simulating
// the playback buffer over a window of future fragments at the predicted
// throughput. Audio is chosen once by a share of the throughput. No lock.
class SimpleStreamSelector : public IStreamSelector {
public:
    SimpleStreamSelector(const std::shared_ptr<IAseConfigParameter>& config,
                         const std::shared_ptr<INetworkMonitor>& networkMonitor);

    int32_t select(int32_t holdDownswitch, int32_t forcedTrackId, double playbackRate,
                   const TimeValue& playbackTime,
                   const std::vector<std::shared_ptr<ITrackBufferInfo>>& trackBuffers,
                   uint64_t freeBufferBytes, const std::vector<std::shared_ptr<ITrackInfo>>& tracks,
                   int32_t& sustainability, int32_t& selectedTrackId, int32_t& selectedStreamId,
                   int32_t& requestEnabled, int32_t& probeFragmentTime, uint32_t& expectedRebuffers) override;
    void getPrebufferTarget(uint32_t& requiredMs, uint32_t& estimateMs) override;
    void isUpswitchBlocked(bool& blocked) override { blocked = m_upswitchBlocked; }
    void reset() override { m_mode = MODE_RESTART; }

    // kbit/s: from the first rate/buffer pair (bit/s, x 2/3) when there is
    // one, else the nominal bitrate. Every comparison uses it.
    static uint32_t effectiveBitrate(const IStreamInfo& stream);
    // (audio, video) shares of the predicted start-up throughput, kbit/s.
    void startupBandwidthShares(IStreamInfo& stream, uint32_t& audioShare, uint32_t& videoShare) const;
    uint32_t expectedRebuffersPerHour(uint32_t bitrate, uint32_t bandwidth) const;

    // The parameters as read.
    uint32_t maxBufferingTime() const { return m_maxBufferingTime; }
    uint32_t maxBufferingAllowed() const { return m_maxBufferingAllowed; }
    uint32_t bandwidthMargin() const { return m_bandwidthMargin; }
    uint32_t minPrebufSize() const { return m_minPrebufSize; }
    uint32_t maxSimuLength() const { return m_maxSimuLength; }
    uint32_t totalBufferSize() const { return m_totalBufferSize; }
    uint32_t minRequiredBuffer() const { return m_minRequiredBuffer; }

    // One simulation outcome and the download time of one fragment (ms).
    struct SimulationResult {
        int32_t verdict = 0;  // 0 fails, 1 holds, 2 throughput unknown
        int64_t fragmentTime = -1;
        int64_t endLevel = 0;
    };
    // Simulates playing the buffer and then `stream` for `windowMs` while
    // downloading at `bandwidth` into a buffer with `freeBytes` free.
    SimulationResult simulate(uint32_t bandwidth, uint32_t latency, const TimeValue& playClock, double rate,
                              int64_t level, const ITrackBufferInfo& buffer, const IStreamInfo& stream,
                              uint64_t& freeBytes, int64_t windowMs, std::deque<uint32_t>& sizes) const;
    // The smallest start level (bisection to 2 s) at which `stream` plays
    // `windowMs` without stalling.
    uint32_t searchPrebufferTarget(uint32_t bandwidth, const TimeValue& playbackTime,
                                   const ITrackBufferInfo& buffer, const IStreamInfo& stream,
                                   uint64_t freeBytes, uint32_t windowMs, uint32_t startLevel) const;

private:
    enum Mode { MODE_STARTUP = 0, MODE_PLAYING = 1, MODE_RESTART = 2 };
    enum Switch { SWITCH_NONE = 0, SWITCH_UP = 1, SWITCH_DOWN = 2 };
    typedef ITrackInfo::StreamIterator StreamIterator;

    // What one select call works on.
    struct Call {
        std::vector<TrackMetaInfo> meta;
        const std::vector<std::shared_ptr<ITrackBufferInfo>>* buffers = nullptr;
        const std::vector<std::shared_ptr<ITrackInfo>>* tracks = nullptr;
        TimeValue playbackTime = TimeValue::ZERO;
        double rate = 0;
        uint64_t freeBytes = 0;
        int32_t* sustainability = nullptr;
        int32_t* selectedStreamId = nullptr;
        int32_t* requestEnabled = nullptr;
        int32_t* probeFragmentTime = nullptr;
        uint32_t* expectedRebuffers = nullptr;
    };
    // The bandwidth left for a stream while playing.
    struct Bandwidth {
        uint32_t bandwidth = 0;
        uint32_t latency = 0;
        int32_t source = 0;
    };

    void buildTrackMetaInfo(Call& call) const;
    int32_t chooseTrack(const Call& call, bool first) const;
    Bandwidth availableBandwidth(IStreamInfo& stream, uint32_t reserved, uint32_t bufferLevel) const;
    int32_t canStartWith(const IStreamInfo& stream, uint32_t bandwidth, uint32_t maxTime,
                         int32_t maxBitrate) const;
    static bool usable(const IStreamInfo& stream);
    bool nearestEnabledBelow(const ITrackInfo& track, StreamIterator& it) const;
    bool nearestEnabledAbove(const ITrackInfo& track, StreamIterator& it) const;
    static TimeValue nextFragmentTime(const ITrackInfo& track);
    static bool hasCurrentStream(const ITrackInfo& track);

    int32_t selectForStartup(Call& call, int32_t trackId);
    int32_t selectInitialVideoStream(Call& call, const ITrackInfo& track);
    int32_t selectStartupVideoStream(Call& call, const ITrackInfo& track, uint32_t minLevelMs);
    int32_t selectForPlaying(Call& call, int32_t trackId, int32_t holdDownswitch);
    int32_t selectPlayingVideoStream(Call& call, const ITrackInfo& track, StreamIterator& it, uint32_t level,
                                     uint32_t audioBitrate);
    int32_t scanVideoStreams(Call& call, const ITrackInfo& track, StreamIterator& it, uint32_t level,
                             uint32_t audioBitrate);
    bool isUpswitchAllowed(const TimeValue& t, uint32_t level, IStreamInfo& current) const;

    // The buffer-simulation test of a candidate stream over a window.
    int32_t sustainable(const Call& call, uint32_t level, uint32_t audioBitrate, const ITrackInfo& track,
                        const StreamIterator& candidate, uint32_t windowMs, int64_t& fragmentTime) const;
    int32_t simulateWithFallback(const Call& call, uint32_t level, uint32_t audioBitrate,
                                 const ITrackInfo& track, const StreamIterator& candidate, uint32_t windowMs,
                                 int64_t& fragmentTime) const;
    const ITrackBufferInfo* videoBuffer(const Call& call) const;

    uint32_t m_maxBufferingTime = 2000;
    uint32_t m_maxBufferingAllowed = 60000;
    uint32_t m_bandwidthMargin = 10;
    uint32_t m_minPrebufSize = 4000;
    uint32_t m_lowestWatermarkLevel = 6000;
    uint32_t m_lowWatermarkLevel = 15000;
    uint32_t m_highWatermarkLevel = 30000;
    uint32_t m_watermarkLevelForSkipStart = 8000;
    uint32_t m_lockPeriodAfterDownswitch = 15000;
    uint32_t m_bitrateThresholdForBufferBasedHeuristics = 520;
    uint32_t m_maxSimuLength = 108000000;
    uint32_t m_throughputProbingEnterThreshold = 40000;
    uint32_t m_highStreamRetentionWindow = 90000;
    uint32_t m_highStreamTransitionWindow = 600000;
    int32_t m_minInitVideoBitrate = -1;
    int32_t m_maxInitVideoBitrate = -1;
    double m_throughputLowestConfidenceLevel = 0.2;
    bool m_skipBitrateInUpswitch = false;
    bool m_allowBitrateProbingUnknownLocation = false;
    uint32_t m_minRequiredBuffer = 12000;
    uint32_t m_mediaBufferTargetAvailableSize = 262144;
    uint32_t m_totalBufferSize = 33554432;
    bool m_supportVideoSeamlessSwitch = true;
    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<INetworkMonitor> m_networkMonitor;
    int32_t m_mode = MODE_RESTART;
    int32_t m_lastResult = 0;
    uint32_t m_lastExpectedRebuffers = 0;
    int32_t m_lastSwitch = SWITCH_NONE;
    TimeValue m_lastDownswitchTime = TimeValue::ZERO;
    uint32_t m_requiredPrebuffer = 0;
    uint32_t m_prebufferTimeEstimate = 0;
    bool m_upswitchBlocked = false;
};

}  // namespace ase
}  // namespace quorvex

#endif
