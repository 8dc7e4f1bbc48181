#ifndef QUORVEX_DEVICE_STREAMPARSER_H
#define QUORVEX_DEVICE_STREAMPARSER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Box.h"
#include "Context.h"
#include "Mp4Demultiplexer.h"

namespace quorvex {
namespace device {

// Keeps the first track fragment of each movie fragment parse.
class MovieFragmentParseContext : public containerlib::mp4parser::Context {
public:
    explicit MovieFragmentParseContext(std::shared_ptr<containerlib::mp4parser::TrackFragmentContext>& slot)
        : m_slot(slot) {}
    int onTrackFragmentBoxEnd(
        const std::shared_ptr<containerlib::mp4parser::TrackFragmentContext>& fragment) override {
        m_slot = fragment;
        return 1;
    }

private:
    std::shared_ptr<containerlib::mp4parser::TrackFragmentContext>& m_slot;
};

// One stream's sample extraction over its data-block list: finds and parses
// each movie fragment's header in place, then prepares and writes one
// sample at a time. Used by that stream's feeding thread only; flush runs
// while the player callback holds that thread out.
class Mp4Demultiplexer::StreamParser {
public:
    typedef BlockList::Node Node;

    StreamParser(BlockList& blocks, bool isVideo, esplayer::Format3D format3D,
                 std::atomic<bool>& videoStarted, std::atomic<int64_t>& videoStartTime);

    esplayer::Status getNextSample(esplayer::ISampleWriter& writer);
    esplayer::Status getNextSampleSize(uint32_t& size, uint32_t viewIndex);
    esplayer::Status getNextSampleDTS(int64_t& dts, int64_t& pts);

    void setEndOfStream() { m_endOfStream.store(true); }
    // A new position: expect a fragment header, nothing prepared, media
    // attributes pending; with resetStart the audio-waits-for-video rule
    // applies again.
    void flush(bool resetStart);

    esplayer::Status prepareNextSample();
    esplayer::Status writeSample(esplayer::ISampleWriter& writer);

    const esplayer::SampleAttributes& sampleAttributes() const { return m_sampleAttributes; }

    // A read position inside the visible blocks.
    struct Cursor {
        Node* node = nullptr;
        const uint8_t* at = nullptr;

        static Node* nextVisible(Node* node) { return node->visibleEnd ? nullptr : node->next; }
        static Cursor at_start(Node* node);
        const uint8_t* end() const { return node->element.data + node->element.size; }
        // Past the end of a block, to the start of the next visible one.
        void settle();
        bool read(uint8_t* out, uint32_t count);
        bool advance(uint32_t count);
    };

private:
    enum State : uint32_t { IN_FRAGMENT = 0, HEADER_INCOMPLETE = 1, EXPECT_HEADER = 3 };

    struct NaluInfo {
        Cursor payload;            // first byte after the length field
        uint32_t payloadSize = 0;  // bytes after the length field
        uint32_t naluSize = 0;     // start code plus payload, as written
        uint32_t inputOffset = 0;  // of the length field, within the sample
        uint32_t clearBytes = 0;
        uint32_t encryptedBytes = 0;
        uint8_t headerByte = 0;
    };

    // Examines the fragment header at the start of the current block; what
    // is wrong with a fragment that cannot be read, else null.
    const char* examineFragmentHeader(Node* node);
    esplayer::Status noSample();
    // Drops the rest of a fragment that cannot be read as its header says.
    esplayer::Status streamError(const char* what);
    void consume(uint32_t count);
    // Visible unconsumed bytes from the current block, up to limit, not
    // counting into the next fragment.
    uint64_t visibleSampleBytes(uint64_t limit, bool& reachedNextFragment) const;
    int64_t ms(uint64_t trackUnits) const;

    esplayer::Status setSampleAttributes(Node* block);
    bool fillVideoSampleAttributes(uint32_t sampleSize, VideoStreamAttributes& video);
    bool getAUInfo(uint32_t auSize, uint32_t lengthSize);
    bool splitMvcViews(VideoStreamAttributes& video, uint32_t lengthSize);
    bool addEncryption(bool carriesMediaAttributes, uint32_t lengthSize);
    bool createADTSHeader(const std::vector<uint8_t>& asc);
    bool updateADTSHeaderSizeBytes(uint32_t sampleSize);
    bool writeNalu(esplayer::ISampleWriter& writer, const NaluInfo& nalu, uint32_t view);

    containerlib::mp4parser::BoxList m_boxList;
    std::shared_ptr<containerlib::mp4parser::TrackFragmentContext> m_trackFragment;
    MovieFragmentParseContext m_fragmentContext;
    uint32_t m_state = EXPECT_HEADER;
    uint32_t m_firstSampleKind;
    std::atomic<bool> m_endOfStream{false};
    bool m_attributesPending = true;
    bool m_fragmentStart = false;
    bool m_samplePrepared = false;
    std::atomic<bool>& m_videoStarted;
    std::atomic<int64_t>& m_videoStartTime;
    uint32_t m_sampleIndex = 0;
    int64_t m_baseTime = -1;
    int64_t m_firstCompositionTime = 0;
    int64_t m_msFactor = 0;
    // What is left of the skip from the fragment header to its first
    // sample's data; kept until enough blocks are visible.
    uint64_t m_pendingSkip = 0;
    std::vector<uint8_t> m_prefix;
    BlockList& m_blockList;
    esplayer::SampleAttributes m_sampleAttributes{1};
    const uint32_t m_isVideo;
    const esplayer::Format3D m_format3D;
    std::vector<NaluInfo> m_naluInfos;
    std::vector<std::vector<const NaluInfo*>> m_viewNalus;
    std::vector<uint32_t> m_viewSizes;
    uint32_t m_subsampleCount = 0;
    bool m_referenceFlag = false;
};

}  // namespace device
}  // namespace quorvex

#endif
