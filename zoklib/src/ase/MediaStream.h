#ifndef QUORVEX_ASE_MEDIASTREAM_H
#define QUORVEX_ASE_MEDIASTREAM_H

#include <cstdint>
#include <memory>
#include <string>

#include "IAseConfigParameter.h"
#include "ILocationSelector.h"
#include "IMediaBufferPool.h"
#include "IMediaFile.h"
#include "IMediaRequest.h"
#include "IMediaSink.h"
#include "IPresentationLink.h"
#include "IStreamInfo.h"
#include "Manifest.h"
#include "MediaFragment.h"

namespace quorvex {
namespace ase {

class MediaTrack;

// One encoded stream (one bitrate) of a track: it reads its header and
// fragment index through its media file, hands the header to the sink, keeps
// a cursor into the index that the track moves for all its streams at once,
// cuts fragments of as many index entries as budgeted, and runs throughput
// probes, abandoning one that cannot finish in time. Download thread only.
class MediaStream : public IStreamInfo, public std::enable_shared_from_this<MediaStream> {
public:
    // The request mode of a throughput probe.
    static constexpr int32_t PROBE_MODE = 2;

    // 0 and the stream; the media file's factory result (MF_NO_MEDIA_FILE for
    // an unknown MIME type) with out untouched.
    static int create(const std::weak_ptr<MediaTrack>& track,
                      const std::shared_ptr<IPresentationLink>& presentation,
                      const std::shared_ptr<ManifestStream>& manifestStream,
                      const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t streamIndex,
                      const std::shared_ptr<IMediaBufferPool>& pool,
                      const std::shared_ptr<ILocationSelector>& locationSelector,
                      const std::shared_ptr<IAseConfigParameter>& config, std::shared_ptr<MediaStream>& out);

    // The stream selector's view. The index operations need an index.
    uint32_t getStreamId() const override { return static_cast<uint32_t>(m_streamIndex); }
    bool hasNoFragmentIndex() const override { return entryCount() == 0; }
    // Silent selection for the stream's key.
    int32_t getLocationSet(std::shared_ptr<IStreamingLocationSet>& set) override;
    TimeValue getNextFragmentTime() const override { return m_cursor.time; }
    // Nothing in the manifest fills these.
    RateBufferPairs getRateBufferPairs() const override { return {}; }
    uint32_t getNominalBitrate() const override { return static_cast<uint32_t>(getBitrate()); }
    bool isEnabled() const override { return m_enabled; }
    FragmentIterator fragmentsBegin() const override { return {shared_from_this(), 0}; }
    FragmentIterator fragmentsEnd() const override { return {shared_from_this(), entryCount()}; }
    void nextFragment(FragmentIterator& it) const override { ++it.index; }
    // Zero duration and size out of range.
    StreamFragmentInfo fragmentAt(const FragmentIterator& it) const override;
    bool fragmentIteratorsEqual(const FragmentIterator& a, const FragmentIterator& b) const override;

    int32_t getStreamIndex() const { return m_streamIndex; }
    int32_t getBitrate() const { return m_manifestStream->nominalBitrate; }
    const std::shared_ptr<ManifestStream>& getManifestStream() const { return m_manifestStream; }
    bool hasSameResolution(const MediaStream& other) const;
    void enable() { m_enabled = true; }
    void disable() { m_enabled = false; }
    bool isProbing() const { return m_probing; }

    // The next request: a fragment of the budgeted entries (fragmentCount >=
    // 0 sets the budget), the next sub-range of a probe (mode 2), or the
    // media file's header or index request. time becomes where the request
    // ends. 0, -206 at the end of the index or budget, -12 when nothing is
    // to be had now, -5 when a probe's sub-ranges were all issued, or the
    // media file's error.
    int getNextRequest(int32_t fragmentCount, TimeValue& time, int32_t mode, uint32_t probeLimit,
                       std::shared_ptr<IMediaRequest>& request);
    // Abandons a probe that cannot finish in time and checks the media file;
    // true while the stream has work outstanding.
    bool checkProgress(uint32_t bufferLevelMs);
    // Moves the cursor to the entry that holds the time; its start. The
    // first forward seek since creation or reset, a start, stops two
    // entries before the end at the latest.
    TimeValue seek(const TimeValue& target);
    // The track has requested media: its position is where the track goes
    // on, no start, so no later seek stops short of it (a stream whose index
    // comes mid-play would otherwise go back to an entry already fed).
    void followTrack() { m_firstSeek = false; }
    bool isIndexReady();
    bool getFirstFragmentDuration(uint32_t& ms);
    uint32_t getDurationMs() const { return m_durationMs; }
    void fragmentCompleted(const TimeValue& duration, uint32_t blockCount, bool last);
    void reportFailure(int32_t code);
    void reset();

private:
    struct Cursor {
        TimeValue time = TimeValue::ZERO;
        int64_t offset = 0;
        int32_t index = -1;
    };

    MediaStream(const std::weak_ptr<MediaTrack>& track,
                const std::shared_ptr<IPresentationLink>& presentation,
                const std::shared_ptr<ManifestStream>& manifestStream,
                const std::shared_ptr<IMediaSink>& sink, int32_t manifestIndex, int32_t streamIndex,
                const std::shared_ptr<IMediaBufferPool>& pool,
                const std::shared_ptr<ILocationSelector>& locationSelector,
                const std::shared_ptr<IAseConfigParameter>& config);

    // Entries of the index that are media: a file's first index entry that
    // starts at byte 0 holds the file's own boxes (its header), not media.
    int32_t entryCount() const;
    const MediaFragmentInfo& entry(int32_t i) const { return (*m_index)[size_t(i + m_skippedEntries)]; }
    bool ensureHeader();
    bool loadIndex();
    bool indexHeldComplete() const { return m_index && m_indexComplete; }
    void deliverHeader();
    int createFragment(bool split, std::shared_ptr<MediaFragment>& fragment);
    int buildRequest(const std::shared_ptr<MediaFragment>& fragment, const ByteRange& range,
                     std::shared_ptr<IMediaRequest>& request);
    void exitProbing();
    int32_t trackIndex() const;
    int32_t mediaType() const;

    std::shared_ptr<ManifestStream> m_manifestStream;
    std::weak_ptr<MediaTrack> m_track;
    std::weak_ptr<IPresentationLink> m_presentation;
    std::shared_ptr<IAseConfigParameter> m_config;
    std::shared_ptr<IMediaFile> m_mediaFile;
    std::shared_ptr<IMediaSink> m_sink;
    std::shared_ptr<IMediaBufferPool> m_pool;
    std::shared_ptr<ILocationSelector> m_locationSelector;
    std::shared_ptr<MediaFragmentList> m_index;
    int32_t m_skippedEntries = 0;
    bool m_indexComplete = false;
    std::shared_ptr<AseBuffer> m_header;
    bool m_firstDurationKnown = false;
    uint32_t m_firstDurationMs = 0;
    TimeValue m_seekTarget = TimeValue::ZERO;
    int32_t m_manifestIndex;
    int32_t m_streamIndex;
    int32_t m_budget = 0;
    Cursor m_cursor;
    Cursor m_savedCursor;
    bool m_firstSeek = true;
    TimeValue m_indexStart = TimeValue::ZERO;
    int64_t m_firstFragmentOffset = 0;
    int32_t m_indexBase = -1;
    uint32_t m_durationMs = 0;
    bool m_enabled = true;
    std::shared_ptr<MediaFragment> m_probeFragment;
    uint32_t m_probeLimit = 0xFFFFFFFF;
    bool m_probing = false;
    uint32_t m_probingExitThreshold;
};

}  // namespace ase
}  // namespace quorvex

#endif
