#ifndef QUORVEX_DEVICE_TESTS_DEMUXHARNESS_H
#define QUORVEX_DEVICE_TESTS_DEMUXHARNESS_H

// Drives the demultiplexer the way the playback device and the stream
// players do: blocks go into real data-block lists, samples come out into a
// writer that keeps them in memory and checks that the bytes written match
// the sizes announced.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Mp4Demultiplexer.h"
#include "ProducerConsumerList.h"

namespace quorvex {
namespace device {
namespace test {

// One sample as the writer received it.
struct WrittenSample {
    int64_t pts = 0;
    int64_t dts = 0;
    std::vector<std::string> views;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> naluSizes;
    std::vector<uint32_t> subsamples;
    std::string codec;
    bool newMediaAttributes = false;
    bool reference = false;
    uint32_t algorithm = 0;
    std::string iv;
};

class MemoryWriter : public esplayer::ISampleWriter {
public:
    esplayer::Status initSample(const esplayer::ISampleAttributes& attributes) override {
        if (refuseNext) {
            refuseNext = false;
            return esplayer::BUFFER_ALLOCATION_FAILURE;
        }
        WrittenSample sample;
        sample.pts = attributes.getPTS();
        sample.dts = attributes.getDTS();
        for (uint32_t v = 0; v < attributes.getNumViews(); ++v) sample.sizes.push_back(attributes.getSize(v));
        sample.views.resize(attributes.getNumViews());
        sample.naluSizes = attributes.getNaluSizes(0);
        sample.subsamples = attributes.getSubsampleMapping(0);
        sample.newMediaAttributes = attributes.hasNewMediaAttributes();
        sample.reference = attributes.isReferenceSample();
        sample.algorithm = attributes.getAlgorithmID();
        if (attributes.getIVData())
            sample.iv.assign(reinterpret_cast<const char*>(attributes.getIVData()), attributes.getIVSize());
        if (const esplayer::MediaAttributes* media = attributes.getMediaAttributes()) {
            if (media->mVideoAttributes) sample.codec = media->mVideoAttributes->mCodecParam;
            if (media->mAudioAttributes) sample.codec = media->mAudioAttributes->mCodecParam;
        }
        samples.push_back(sample);
        return esplayer::OK;
    }
    uint32_t write(const uint8_t* data, uint32_t length, uint32_t view) override {
        WrittenSample& sample = samples.back();
        if (view >= sample.views.size()) return 0;
        // A writer never takes more than the sample announced for the view.
        const uint32_t room = sample.sizes[view] - static_cast<uint32_t>(sample.views[view].size());
        const uint32_t taken = length < room ? length : room;
        sample.views[view].append(reinterpret_cast<const char*>(data), taken);
        return taken;
    }

    std::vector<WrittenSample> samples;
    bool refuseNext = false;
};

// Gives every block back exactly once, and counts.
class CountingCleanup : public base::pclist::IListElementCleanup<Mp4Demultiplexer::DataBlock> {
public:
    void cleanup(Mp4Demultiplexer::DataBlock* block) override {
        ++count;
        if (block->inUseFlag) {
            if (*block->inUseFlag != 1) ++doubleReleases;
            *block->inUseFlag = 0;
        }
    }
    int count = 0;
    int doubleReleases = 0;
};

typedef std::function<uint32_t(std::mt19937&)> BlockSizes;

class DemuxHarness {
public:
    typedef base::pclist::ProducerConsumerList<Mp4Demultiplexer::DataBlock> List;

    explicit DemuxHarness(esplayer::Format3D format3D = esplayer::NOT_3D, size_t capacity = 1024)
        : lists{std::make_shared<List>(capacity, &cleanup), std::make_shared<List>(capacity, &cleanup)},
          demux(*lists[0], *lists[1], format3D) {
        attributes[0].audioAttributes_.reset(new AudioStreamAttributes());
        attributes[1].videoAttributes_.reset(new VideoStreamAttributes());
    }

    ZVErr parseHeader(int mediaType, const std::string& header) {
        return Mp4Demultiplexer::parseStreamHeader(reinterpret_cast<const uint8_t*>(header.data()),
                                                   header.size(), attributes[mediaType], nullptr);
    }

    // Queues bytes as one block; false when the list is full.
    bool push(int mediaType, const std::string& bytes, uint32_t startTime, bool fragmentStart) {
        storage.push_back(bytes);
        inUse.push_back(1);
        Mp4Demultiplexer::DataBlock block;
        block.mediaType = mediaType;
        block.data = reinterpret_cast<const uint8_t*>(storage.back().data());
        block.size = static_cast<uint32_t>(bytes.size());
        block.bufferLength = block.size;
        block.startTime = startTime;
        block.flags = fragmentStart ? Mp4Demultiplexer::DataBlock::FRAGMENT_START : 0;
        block.inUseFlag = &inUse.back();
        block.streamAttributes = &attributes[mediaType];
        if (lists[mediaType]->push(block)) return true;
        storage.pop_back();
        inUse.pop_back();
        return false;
    }

    esplayer::Status next(int mediaType) { return demux.getNextSample(mediaType, writers[mediaType]); }

    // Feeds whole fragments split into blocks, taking samples out whenever
    // the list is full, then marks the end and drains the stream.
    esplayer::Status play(int mediaType, const std::vector<std::string>& fragments,
                          const std::vector<uint32_t>& startTimes, const BlockSizes& sizes,
                          uint32_t seed = 1) {
        std::mt19937 random(seed);
        for (size_t f = 0; f < fragments.size(); ++f) {
            const std::string& fragment = fragments[f];
            size_t at = 0;
            while (at < fragment.size()) {
                const size_t size =
                    std::min<size_t>(std::max<uint32_t>(1, sizes(random)), fragment.size() - at);
                while (!push(mediaType, fragment.substr(at, size), startTimes[f], at == 0)) {
                    const esplayer::Status status = next(mediaType);
                    if (status != esplayer::OK && status != esplayer::NO_SAMPLE_AVAILABLE) return status;
                    if (status == esplayer::NO_SAMPLE_AVAILABLE && ++stalls > 4) return status;
                }
                stalls = 0;
                at += size;
            }
        }
        demux.setEndOfStream(mediaType);
        for (;;) {
            const esplayer::Status status = next(mediaType);
            if (status != esplayer::OK) return status;
        }
    }

    CountingCleanup cleanup;
    std::shared_ptr<List> lists[2];
    StreamAttributes attributes[2];
    Mp4Demultiplexer demux;
    MemoryWriter writers[2];
    std::deque<std::string> storage;
    std::deque<uint8_t> inUse;
    int stalls = 0;
};

}  // namespace test
}  // namespace device
}  // namespace quorvex

#endif
