#ifndef QUORVEX_DEVICE_MP4DEMULTIPLEXER_H
#define QUORVEX_DEVICE_MP4DEMULTIPLEXER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ESStatus.h"
#include "ISampleWriter.h"
#include "ProducerConsumerList.h"
#include "SampleAttributes.h"
#include "StreamAttributes.h"
#include "ZVErr.h"

namespace quorvex {
namespace device {

// The sample source of the two stream players.
class Demultiplexer {
public:
    virtual ~Demultiplexer() = default;
    virtual void setEndOfStream(int32_t mediaType) = 0;
    virtual void flush() = 0;
    virtual void flushAudio() = 0;
    virtual uint32_t getVideoStreamValue() = 0;
    virtual esplayer::Status getNextSample(int32_t mediaType, esplayer::ISampleWriter& writer) = 0;
    virtual esplayer::Status getNextSampleSize(int32_t mediaType, uint32_t& size, uint32_t viewIndex) = 0;
    virtual esplayer::Status getNextSampleDTS(int32_t mediaType, int64_t& dts, int64_t& pts) = 0;
};

// Turns fragmented MP4 stream headers into stream attributes and the queued
// movie fragments of each stream into timed samples (start-code H.264,
// ADTS AAC). Each stream's parser runs on that stream's feeding thread.
class Mp4Demultiplexer : public Demultiplexer {
public:
    // One block of downloaded media of one stream. The bytes stay in the
    // caller's media buffer; the in-use byte goes back to 0 once the block
    // has been used up or dropped.
    struct DataBlock {
        int32_t mediaType = 0;
        const uint8_t* data = nullptr;
        uint32_t bufferLength = 0;
        uint32_t size = 0;
        uint32_t startTime = 0;  // ms
        uint32_t flags = 0;      // bit 0: a movie-fragment box begins at the first byte
        uint32_t bookkeeping[2] = {0, 0};
        volatile uint8_t* inUseFlag = nullptr;
        uint32_t consumed = 0;
        StreamAttributes* streamAttributes = nullptr;
        bool fragmentHeaderExamined = false;

        static constexpr uint32_t FRAGMENT_START = 1;

        uint32_t remaining() const { return size - consumed; }
        const uint8_t* currentData() const { return consumed < size ? data + consumed : nullptr; }
        void consume(uint32_t count) { consumed = count >= size - consumed ? size : consumed + count; }
        void setStreamAttributes(StreamAttributes* attributes) { streamAttributes = attributes; }
        StreamAttributes* getStreamAttributes() const { return streamAttributes; }
        void setFragmentHeaderExamined(bool examined) { fragmentHeaderExamined = examined; }
        bool isFragmentHeaderExamined() const { return fragmentHeaderExamined; }
        bool isFragmentStart() const { return (flags & FRAGMENT_START) != 0; }
        void reset() {
            consumed = 0;
            streamAttributes = nullptr;
            fragmentHeaderExamined = false;
            inUseFlag = nullptr;
            data = nullptr;
        }
    };
    typedef base::pclist::IConsumerListView<DataBlock> BlockList;

    class StreamParser;

    Mp4Demultiplexer(BlockList& audioBlocks, BlockList& videoBlocks, esplayer::Format3D format3D);
    ~Mp4Demultiplexer() override;

    void setEndOfStream(int32_t mediaType) override;
    void flush() override;
    void flushAudio() override;
    uint32_t getVideoStreamValue() override { return 0; }
    esplayer::Status getNextSample(int32_t mediaType, esplayer::ISampleWriter& writer) override;
    esplayer::Status getNextSampleSize(int32_t mediaType, uint32_t& size, uint32_t viewIndex) override;
    esplayer::Status getNextSampleDTS(int32_t mediaType, int64_t& dts, int64_t& pts) override;

    // Fills the attributes from one stream header (a movie box); the
    // matching audio or video record must be attached already. OK or
    // ZVErr_MP4ParsedData. protectionSystemId: 16 bytes, or null.
    static ZVErr parseStreamHeader(const uint8_t* header, size_t size, StreamAttributes& attributes,
                                   const uint8_t* protectionSystemId);

    // Media attributes for the players: the codec parameter text and the
    // codec-specific data, which are referenced, not copied.
    static void getAudioCodecParam(const AudioStreamAttributes& audio, esplayer::MediaAttributes& media);
    static void getVideoCodecParam(VideoStreamAttributes& video, esplayer::MediaAttributes& media,
                                   uint32_t timescale, uint32_t frameDuration, esplayer::Format3D format3D);

private:
    StreamParser& parser(int32_t mediaType) { return mediaType == 0 ? *m_audioParser : *m_videoParser; }

    // The video parser stores the time first, then raises the flag.
    std::atomic<bool> m_videoStarted{false};
    std::atomic<int64_t> m_videoStartTime{0xFFFFFFFFll};
    std::unique_ptr<StreamParser> m_audioParser;
    std::unique_ptr<StreamParser> m_videoParser;
};

}  // namespace device
}  // namespace quorvex

#endif
