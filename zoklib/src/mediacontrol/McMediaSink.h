#ifndef QUORVEX_MEDIACONTROL_MCMEDIASINK_H
#define QUORVEX_MEDIACONTROL_MCMEDIASINK_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AseBuffer.h"
#include "IAseConfigParameter.h"
#include "IMediaSink.h"
#include "Manifest.h"
#include "Mutex.h"
#include "TimeValue.h"
#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// One stream header, media block or end-of-track marker as the sink queues
// it and hands it to the pumping thread. Copies share the header and block.
struct MediaEntity {
    bool mValid = false;
    std::shared_ptr<std::vector<uint8_t>> mHeader;
    std::shared_ptr<ase::AseBuffer> mData;
    uint32_t mManifestIndex = 0;
    uint32_t mTrackIndex = 0;
    uint32_t mStreamIndex = 0;
    // The first block of a fragment: playback can start here.
    bool mFragmentStart = false;
    bool mEndOfTrack = false;
    // Start of the block in ms; 0 in headers and markers.
    uint64_t mPtsInMS = 0;

    // "manifest.track.stream".
    std::string streamKey() const;
};

// Where the streaming engine's downloads meet the player's pumping thread:
// one queue of blocks per media type (0 audio, 1 video), the stream headers
// waiting for the device and the first header of every manifest. Played
// blocks stay queued as a trailing buffer, bounded by age and size, so that
// playback can jump back without downloading again. Entries of manifests
// the sink was not given, or of tracks that are neither audio nor video,
// are dropped. One recursive lock ("McMediaSink") serialises everything;
// only a block's in-use marker is written outside it, as one atomic byte.
class McMediaSink : public ase::IMediaSink {
public:
    // The limits read from the configuration at construction.
    struct Limits {
        int32_t minPrebufSize = 4004;  // ms at the end a jump back may not target
        bool skipBackEnabled = false;
        int32_t maxTrailingBufferLen = 2002;  // ms
        int32_t videoTrailingBufferSize = 0;  // bytes
        int32_t audioTrailingBufferSize = 0;  // bytes
    };
    // What a test or a report may read of one media type's queue.
    struct QueueState {
        uint32_t length = 0;
        int32_t presentedIndex = -1;
        int32_t readIndex = -1;
        uint32_t trailingBytes = 0;
        std::string currentKey;
        // The track's end has arrived (the last entry is its marker).
        bool ended = false;
    };

    McMediaSink(std::shared_ptr<const ase::Manifest> manifest,
                std::shared_ptr<ase::IAseConfigParameter> configuration, bool is3D);
    // Clears the queues first, so every block held goes back to the pool.
    ~McMediaSink() override;

    // Before the engine delivers: called after each block, header and
    // track end is queued, on the delivering thread without the sink's
    // mutex; it must not block.
    void setArrivalListener(std::function<void()> listener);

    // The engine's side (any of its threads).
    bool isAvailable() override { return true; }
    void deliverMediaBlock(const std::shared_ptr<ase::AseBuffer>& buffer, int32_t manifestIndex,
                           int32_t trackIndex, int32_t streamIndex, bool firstBlockOfFragment,
                           const ase::TimeValue& mediaTime) override;
    void deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifestIndex, int32_t trackIndex,
                             int32_t streamIndex) override;
    // Rate 1.0 and the last presentation time (or jump-back point).
    void getPlaybackPosition(double& rate, ase::TimeValue& position) override;
    void endOfTrack(int32_t manifestIndex, int32_t trackIndex) override;
    void flush(int32_t mediaType) override;

    // The player's side.
    // Registers (or replaces) the manifest under its index; OK.
    ZVErr addManifest(std::shared_ptr<const ase::Manifest> manifest);
    // OK with the next entry; ZVErr_Pending when none is ready (or the
    // header of its new stream is still pending); ZVErr_EndOfStream with an
    // end-of-track marker. Media types other than 0 and 1: OK, entity
    // untouched.
    ZVErr takeNextBlock(int32_t mediaType, MediaEntity& entity);
    // A pending header, video before audio, each in text order of the key;
    // empty (outputs untouched) when none is pending.
    std::shared_ptr<std::vector<uint8_t>> takeStreamHeader(int32_t& mediaType, uint32_t& manifestIndex,
                                                           uint32_t& trackIndex, uint32_t& streamIndex);
    // The first header that arrived for the manifest; false when none.
    bool getFirstStreamHeader(uint32_t manifestIndex, uint32_t& trackIndex, uint32_t& streamIndex,
                              std::shared_ptr<std::vector<uint8_t>>& header);
    // Empties both queues and resets the delivery state and the position;
    // headers stay.
    void clear();

    // Presentation and the trailing buffer (event thread and skip).
    // The stream being presented at ptsMs: manifest and stream index and
    // the fragment's start.
    void updateAudioPosition(uint32_t ptsMs, uint32_t& manifestIndex, uint32_t& streamIndex,
                             uint32_t& startPts);
    // The same for video, with the stream's nominal bitrate (kbit/s); then
    // trims the trailing buffers.
    void updateVideoPosition(uint32_t ptsMs, uint32_t& manifestIndex, uint32_t& streamIndex,
                             uint32_t& startPts, int32_t& bitrate);
    // The tags of the blocks being presented; 0 where there is none.
    void presentingTags(uint32_t& videoTag, uint32_t& audioTag);
    // The times a jump back may target; start and end stay as passed when
    // either queue holds no fragment start.
    void getSkipBackRange(ase::TimeValue& start, ase::TimeValue& end);
    // Repositions both queues at the first fragment that starts at or after
    // the target (the audio one, then the video one at or after that);
    // ZVErr_NotAllowed (nothing changed) outside the range or with an empty
    // one.
    ZVErr skipBack(const ase::TimeValue& target);

    const Limits& limits() const { return m_limits; }
    QueueState queueState(int32_t mediaType);
    // The headers already taken that the sink still keeps.
    size_t deliveredHeaderCount();

private:
    struct Queue;
    struct StreamHeaderWrapper {
        std::shared_ptr<std::vector<uint8_t>> header;
        uint32_t trackIndex = 0;
        uint32_t streamIndex = 0;
    };

    // The track, or null with a warning when the manifest or the track is
    // unknown.
    const ase::ManifestTrack* findTrack(int32_t manifestIndex, int32_t trackIndex, const char* what);
    Queue* queueOf(int32_t mediaType);
    void advancePresented(Queue& queue, uint32_t ptsMs);
    void reportPresenting(Queue& queue, uint32_t& manifestIndex, uint32_t& streamIndex, uint32_t& startPts,
                          int32_t* bitrate);
    void trimTrailingBuffer();
    void trimQueue(Queue& queue, int32_t sizeLimit);
    bool dropFragment(Queue& queue);
    void resetQueue(Queue& queue);
    // Queues a block under the mutex; false when it was dropped.
    bool queueBlock(const std::shared_ptr<ase::AseBuffer>& buffer, int32_t manifestIndex, int32_t trackIndex,
                    int32_t streamIndex, bool firstBlockOfFragment, const ase::TimeValue& mediaTime);
    // Calls the arrival listener, without the mutex.
    void notifyArrival();

    base::Mutex m_mutex{MutexRank_McMediaSink, "McMediaSink"};
    std::map<uint32_t, std::shared_ptr<const ase::Manifest>> m_manifests;
    const std::shared_ptr<ase::IAseConfigParameter> m_configuration;
    const bool m_is3D;
    std::unique_ptr<Queue> m_video;
    std::unique_ptr<Queue> m_audio;
    std::map<uint32_t, StreamHeaderWrapper> m_firstHeaders;
    std::function<void()> m_arrivalListener;
    ase::TimeValue m_position = ase::TimeValue::ZERO;
    Limits m_limits;
    // Headers taken by the pumping thread, the last one per stream key.
    std::map<std::string, MediaEntity> m_deliveredHeaders;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
