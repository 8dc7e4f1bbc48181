#ifndef QUORVEX_TEST_TRACKNEIGHBOURS_H
#define QUORVEX_TEST_TRACKNEIGHBOURS_H

// What a media track talks to, for tests below the presentation: a sink that
// keeps every header and block with its bytes, a pool of heap blocks with a
// limit, a presentation that records what its tracks tell it, and a location
// selector that hands out one set whose monitor answers a set throughput.
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ILocationSelector.h"
#include "IMediaBufferPool.h"
#include "IMediaSink.h"
#include "IPresentationLink.h"
#include "IStreamingLocationSet.h"
#include "StubLocationSetMonitor.h"

namespace quorvex {
namespace ase {

struct BlockRecordingSink : IMediaSink {
    struct Block {
        int32_t manifest, track, stream;
        bool first;
        TimeValue time;
        std::string bytes;
    };
    struct Header {
        int32_t manifest, track, stream;
        std::string bytes;
    };
    void deliverMediaBlock(const std::shared_ptr<AseBuffer>& buffer, int32_t manifest, int32_t track,
                           int32_t stream, bool first, const TimeValue& time) override {
        blocks.push_back(
            {manifest, track, stream, first, time,
             std::string(reinterpret_cast<const char*>(buffer->data + buffer->start), buffer->unread())});
    }
    void deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifest, int32_t track,
                             int32_t stream) override {
        headers.push_back(
            {manifest, track, stream, std::string(reinterpret_cast<const char*>(data), length)});
    }
    void getPlaybackPosition(double& rate, TimeValue& position) override {
        rate = 1.0;
        position = TimeValue::ZERO;
    }
    void endOfTrack(int32_t manifest, int32_t track) override { ends.push_back({manifest, track}); }
    void flush(int32_t) override {}

    // The blocks of each fragment joined, in delivery order.
    std::vector<std::string> fragments() const {
        std::vector<std::string> out;
        for (const auto& b : blocks) {
            if (b.first || out.empty()) out.emplace_back();
            out.back() += b.bytes;
        }
        return out;
    }

    std::vector<Block> blocks;
    std::vector<Header> headers;
    std::vector<std::pair<int32_t, int32_t>> ends;
};

// Heap blocks of blockSize bytes; `available` blocks before it answers -2,
// or `failure` for every request when that is set.
struct HeapBlockPool : IMediaBufferPool {
    explicit HeapBlockPool(uint32_t blockSize = 4096) : blockSize(blockSize) {}
    int32_t open(uint32_t, int32_t) override { return 0; }
    int32_t close(int32_t) override { return 0; }
    uint32_t getBlockSize() override { return blockSize; }
    uint32_t getBlockCount() override { return 1u << 20; }
    uint32_t getPoolBytes(int32_t, int32_t) override { return 1u << 30; }
    int32_t allocateBuffer(int32_t, int32_t tag, std::shared_ptr<AseBuffer>& buffer) override {
        ++asked;
        lastTag = tag;
        if (failure) return failure;
        if (available == 0) return -2;
        --available;
        return HeapBuffer::create(blockSize, buffer);
    }
    uint32_t getFreeBlockCount(int32_t) override { return uint32_t(available); }

    uint32_t blockSize;
    long available = 1L << 30;
    int32_t failure = 0;
    int asked = 0;
    int32_t lastTag = -1;
};

struct RecordingPresentation : IPresentationLink {
    void updateDuration(uint32_t ms) override { durations.push_back(ms); }
    void checkStreamDuration(const std::string& key, uint32_t ms) override { streamDurations[key] = ms; }
    void checkBufferingProgress() override { ++bufferingChecks; }
    bool isFinalManifest() override { return finalManifest; }
    void setBufferFull() override { ++bufferFull; }
    void addBytesReceived(uint32_t bytes) override { received += bytes; }
    bool mayDownload(int32_t) override { return downloadAllowed; }
    void reportNetworkFailure(int32_t code, const std::string&) override { failures.push_back(code); }

    std::vector<uint32_t> durations;
    std::map<std::string, uint32_t> streamDurations;
    int bufferingChecks = 0;
    bool finalManifest = true;
    int bufferFull = 0;
    uint64_t received = 0;
    bool downloadAllowed = true;
    std::vector<int32_t> failures;
};

// One location for every stream: its monitor's throughput is what the test sets.
struct OneLocationSelector : ILocationSelector {
    struct Set : IStreamingLocationSet {
        const std::string& key() const override { return name; }
        std::shared_ptr<ILocationSetMonitor> monitor() const override { return stub; }
        std::string streamKey() const override { return std::string(); }
        int32_t downloadSucceeded(const std::shared_ptr<const ManifestUrl>&) override { return 0; }
        int32_t currentServers(std::list<std::shared_ptr<const ManifestUrl>>& out) override {
            out.clear();
            return 0;
        }
        uint32_t currentServerId() const override { return serverId; }
        int32_t downloadFailed(const std::shared_ptr<const ManifestUrl>&, int32_t, int32_t, int32_t,
                               bool) override {
            return 0;
        }
        int32_t urlRejected(const std::shared_ptr<const ManifestUrl>&, int32_t, int32_t) override {
            return 0;
        }
        bool sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const override {
            return other.get() == this;
        }
        std::string name = "loc";
        uint32_t serverId = 7;
        std::shared_ptr<test::StubLocationSetMonitor> stub =
            std::make_shared<test::StubLocationSetMonitor>("loc", 0, 1.0);
    };

    int32_t selectLocation(const std::string&, std::shared_ptr<IStreamingLocationSet>& out,
                           uint32_t) override {
        if (result == 0) out = set;
        return result;
    }
    void addManifest(const std::shared_ptr<Manifest>&) override {}
    void setImmediateSelection(int32_t) override {}
    void setPlaybackState(int32_t) override {}
    void updateBufferLevel(uint32_t, bool) override {}
    bool isSelectionReported() override { return false; }
    bool isLowGradeMode() override { return false; }
    bool isLowGradeOrProbing() override { return false; }

    std::shared_ptr<Set> set = std::make_shared<Set>();
    int32_t result = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
