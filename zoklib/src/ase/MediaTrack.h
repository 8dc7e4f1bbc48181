#ifndef QUORVEX_ASE_MEDIATRACK_H
#define QUORVEX_ASE_MEDIATRACK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BitrateRange.h"
#include "IAseConfigParameter.h"
#include "ILocationSelector.h"
#include "IMediaBufferPool.h"
#include "IMediaRequest.h"
#include "IMediaSink.h"
#include "IPresentationLink.h"
#include "IStreamingReporter.h"
#include "ITrackInfo.h"
#include "Manifest.h"
#include "MediaFragment.h"
#include "MediaStream.h"
#include "TrackBufferInfo.h"

namespace quorvex {
namespace ase {

// One track (audio or video) being streamed: a stream per manifest stream,
// the queue of fragments requested, downloading, delivered or waiting to be
// played, the track's playback and streaming positions and its buffer level.
// It turns the stream selector's choice into the next request, filters its
// streams by bitrate ranges, and moves to another manifest's track on a
// manifest switch. Download thread only; streams and fragments refer to it weakly.
class MediaTrack : public ITrackInfo, public std::enable_shared_from_this<MediaTrack> {
public:
    // The track in out (also when its init fails); 0 or -207.
    static int create(const std::weak_ptr<IPresentationLink>& presentation,
                      const std::shared_ptr<ManifestTrack>& manifestTrack,
                      const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t trackIndex,
                      const std::shared_ptr<IMediaBufferPool>& pool,
                      const std::shared_ptr<IStreamingReporter>& reporter,
                      const std::shared_ptr<ILocationSelector>& locationSelector,
                      const std::shared_ptr<IAseConfigParameter>& config, std::shared_ptr<MediaTrack>& out);

    // The stream selector's view.
    uint32_t getTrackId() const override { return static_cast<uint32_t>(m_trackIndex); }
    MediaType getMediaType() const override { return static_cast<MediaType>(m_mediaType); }
    StreamIterator streamsBegin() const override { return {shared_from_this(), m_streams.empty() ? -1 : 0}; }
    StreamIterator streamsEnd() const override { return {shared_from_this(), streamCount()}; }
    StreamIterator currentStream() const override { return {shared_from_this(), m_currentStreamIndex}; }
    bool isEndOfTrack() const override { return m_endOfTrack; }
    void nextStream(StreamIterator& it) const override;
    void previousStream(StreamIterator& it) const override;
    std::shared_ptr<IStreamInfo> streamAt(const StreamIterator& it) const override;
    bool streamIteratorsEqual(const StreamIterator& a, const StreamIterator& b) const override;
    bool hasNextStream(const StreamIterator& it) const override;
    bool hasPreviousStream(const StreamIterator& it) const override;

    int32_t getTrackIndex() const { return m_trackIndex; }

    // Operations of the presentation.
    void reset();
    // 0, or -3 when a stream cannot be built or none has the current bitrate.
    int switchManifest(const std::shared_ptr<ManifestTrack>& manifestTrack, int32_t manifestIndex,
                       int32_t trackIndex);
    void setBitrateRanges(const std::vector<std::shared_ptr<BitrateRange>>& ranges);
    void enableStreams(const std::vector<uint32_t>& indexes);
    TimeValue seek(const TimeValue& t);
    void setPlaybackPosition(const TimeValue& t);
    void getBufferLevel(uint32_t& bufferedMs, uint32_t& pendingMs) const;
    // 0, -3 without a candidate stream, or the stream's error.
    int requestNextFragment(int32_t streamIndex, int32_t fragmentCount, int32_t value1, int32_t value2,
                            int32_t value3, int32_t mode, uint32_t probeLimit,
                            std::shared_ptr<IMediaRequest>& request);
    bool isSelectedStreamPending();
    bool selectStreamToPrepare(uint32_t throughput, int32_t& index);
    bool headerReady(uint32_t& firstFragmentMs);
    uint32_t getDuration();
    const std::shared_ptr<ManifestTrack>& getManifestTrack() const { return m_manifestTrack; }
    const std::shared_ptr<TrackBufferInfo>& getTrackBufferInfo() const { return m_trackBufferInfo; }
    int32_t getPlaybackBitrate() const { return m_trackBufferInfo->getPlaybackBitrate(); }
    int32_t getCurrentStreamBitrate() const;
    int32_t getFailedStreamIndex() const { return m_failedStreamIndex; }
    uint32_t getDeliveredFragmentCount() const { return m_deliveredCount; }
    void setDeliveredFragmentCount(uint32_t count) { m_deliveredCount = count; }
    void setRequestTrackIndex(int32_t index) { m_requestTrackIndex = index; }
    bool isLastFragmentIncomplete() const;
    bool isProbing() const { return m_probing; }
    uint32_t getQueuedBytes() const { return m_queuedBytes; }
    const TimeValue& getStreamingPosition() const { return m_streamingPosition; }
    const TimeValue& getPlaybackPosition() const { return m_playbackPosition; }
    size_t getQueuedFragmentCount() const { return m_fragments.size(); }
    const std::shared_ptr<MediaStream>& getStream(size_t i) const { return m_streams[i]; }
    size_t getStreamCount() const { return m_streams.size(); }

    // Operations of the streams and the buffer view.
    TimeValue setStreamingPosition(const TimeValue& t);
    TimeValue appendFragment(const std::shared_ptr<MediaFragment>& fragment);
    void removeLastFragment();
    void fragmentDelivered(const TimeValue& duration, uint32_t blockCount, bool lastOfStream);
    // Tells the sink the track has ended once its stream's last fragment
    // was delivered and the presentation's content is final; the
    // presentation asks again when a final manifest arrives later.
    void completeWhenFinal();
    void setEndOfTrack() { m_endOfTrack = true; }
    void updateDuration(uint32_t ms);
    void reportStreamDuration(const std::string& streamKey, uint32_t ms);
    void reportStreamFailure(int32_t error, int32_t streamIndex);
    // Drops the oldest fragment and its bytes (a played one).
    void releaseFragment();

private:
    MediaTrack(const std::weak_ptr<IPresentationLink>& presentation,
               const std::shared_ptr<ManifestTrack>& manifestTrack, const std::shared_ptr<IMediaSink>& sink,
               int32_t manifestIndex, int32_t trackIndex, const std::shared_ptr<IMediaBufferPool>& pool,
               const std::shared_ptr<IStreamingReporter>& reporter,
               const std::shared_ptr<ILocationSelector>& locationSelector,
               const std::shared_ptr<IAseConfigParameter>& config);
    int init();
    int32_t streamCount() const { return static_cast<int32_t>(m_streams.size()); }
    bool isValidStreamIndex(int32_t index) const { return index >= 0 && index < streamCount(); }
    // Builds a stream of the current manifest track; 0 or the factory's error.
    int buildStream(const std::shared_ptr<ManifestStream>& manifestStream, int32_t index,
                    std::shared_ptr<MediaStream>& out);
    int32_t nextEnabled(int32_t index) const;
    int32_t previousEnabled(int32_t index) const;
    bool switchableTo(int32_t from, int32_t to) const;
    bool findStreamToPrepare(int32_t start, uint32_t throughput, int32_t& index);
    void applyBitrateRanges();

    std::weak_ptr<IPresentationLink> m_presentation;
    std::shared_ptr<ManifestTrack> m_manifestTrack;
    std::shared_ptr<IMediaSink> m_sink;
    std::vector<std::shared_ptr<MediaStream>> m_previousStreams;
    std::vector<std::shared_ptr<MediaStream>> m_streams;
    std::shared_ptr<TrackBufferInfo> m_trackBufferInfo;
    std::shared_ptr<IMediaBufferPool> m_pool;
    std::shared_ptr<IAseConfigParameter> m_config;
    FragmentQueue m_fragments;
    uint32_t m_queuedBytes = 0;
    std::shared_ptr<IStreamingReporter> m_reporter;
    std::shared_ptr<ILocationSelector> m_locationSelector;
    int32_t m_selectedStreamIndex = -1;
    int32_t m_reportedStreamIndex = -1;
    int32_t m_currentStreamIndex = -1;
    int32_t m_prepareScanIndex = -1;
    int32_t m_failedStreamIndex = 0;
    bool m_allStreamsPrepared = false;
    TimeValue m_playbackPosition = TimeValue::ZERO;
    TimeValue m_streamingPosition = TimeValue::ZERO;
    int32_t m_manifestIndex;
    int32_t m_trackIndex;
    int32_t m_requestTrackIndex;
    int32_t m_mediaType = -1;
    uint32_t m_durationMs = 0;
    TimeValue m_pendingDuration = TimeValue::ZERO;
    bool m_endOfTrack = false;
    uint32_t m_deliveredCount = 0;
    bool m_lastFragmentDelivered = false;
    bool m_trackComplete = false;
    int32_t m_lastSwitchValue = 0;
    bool m_seamlessSwitch;
    bool m_probing = false;
    // Media was requested since creation or reset: every stream, also one
    // built later, follows the streaming position from then on.
    bool m_mediaRequested = false;
    std::vector<std::shared_ptr<BitrateRange>> m_bitrateRanges;
};

}  // namespace ase
}  // namespace quorvex

#endif
