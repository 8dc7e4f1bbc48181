#ifndef QUORVEX_TEST_TRACKNEIGHBOURS_H
#define QUORVEX_TEST_TRACKNEIGHBOURS_H

// What a media track talks to, for tests below the presentation: a sink that
// keeps every header and block with its bytes, a pool of heap blocks with a
// limit, a presentation that records what its tracks tell it, and a location
// selector that binds streams to the test's sets.
#include <atomic>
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
#include "Manifest.h"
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

// Location selection for tests: each stream key goes to the set given for
// it, any other to `set` (whose monitor answers the throughput the test
// sets), or every selection answers `failure`. It records what the
// presentation and the download thread tell it; the test sets what it
// answers about reports and probing.
struct TestLocationSelector : ILocationSelector {
    struct Set : IStreamingLocationSet {
        const std::string& key() const override { return name; }
        std::shared_ptr<ILocationSetMonitor> monitor() const override { return stub; }
        std::string streamKey() const override { return std::string(); }
        int32_t downloadSucceeded(const std::shared_ptr<const ManifestUrl>&) override { return 0; }
        int32_t currentServers(std::list<std::shared_ptr<const ManifestUrl>>& out) override {
            out = locations;
            return 0;
        }
        uint32_t currentServerId() const override {
            return locations.empty() ? serverId : locations.front()->serverId;
        }
        int32_t downloadFailed(const std::shared_ptr<const ManifestUrl>&, int32_t, int32_t, int32_t,
                               bool) override {
            return 0;
        }
        // A URL the server refused for good leaves the list.
        int32_t urlRejected(const std::shared_ptr<const ManifestUrl>& url, int32_t, int32_t) override {
            locations.remove(url);
            ++rejected;
            return 0;
        }
        bool sameAs(const std::shared_ptr<IStreamingLocationSet>& other) const override {
            return other.get() == this;
        }
        void serve(const std::string& url, uint32_t id = 1) {
            auto manifestUrl = std::make_shared<ManifestUrl>();
            manifestUrl->url = net::AseUrl(url);
            manifestUrl->serverId = id;
            locations.assign(1, manifestUrl);
        }
        std::string name = "loc";
        uint32_t serverId = 7;
        std::list<std::shared_ptr<const ManifestUrl>> locations;
        int rejected = 0;
        std::shared_ptr<quorvex::test::StubLocationSetMonitor> stub =
            std::make_shared<quorvex::test::StubLocationSetMonitor>("loc", 0, 1.0);
    };

    int32_t selectLocation(const std::string& key, std::shared_ptr<IStreamingLocationSet>& out,
                           uint32_t) override {
        ++selections;
        if (failure != 0) return failure;
        const auto found = sets.find(key);
        if (found == sets.end())
            out = set;
        else
            out = found->second;
        return out ? 0 : LOCATION_UNKNOWN_STREAM;
    }
    void addManifest(const std::shared_ptr<Manifest>&) override {}
    void setImmediateSelection(int32_t flag) override { immediateSelection = flag; }
    void setPlaybackState(int32_t state) override { playbackState = state; }
    void updateBufferLevel(uint32_t level, bool) override { bufferLevel = level; }
    bool isSelectionReported() override { return selectionReported; }
    bool isLowGradeMode() override { return false; }
    bool isLowGradeOrProbing() override { return lowGradeOrProbing; }

    // Every stream from one URL.
    void serve(const std::string& url) { set->serve(url); }
    // One stream from its own URL.
    void serve(const std::string& streamKey, const std::string& url) {
        auto own = std::make_shared<Set>();
        own->name = streamKey;
        own->serve(url);
        sets[streamKey] = own;
    }

    std::map<std::string, std::shared_ptr<IStreamingLocationSet>> sets;
    std::shared_ptr<Set> set = std::make_shared<Set>();
    std::atomic<int32_t> failure{0};
    std::atomic<int> selections{0};
    std::atomic<int32_t> playbackState{-1};
    std::atomic<int32_t> immediateSelection{-1};
    std::atomic<uint32_t> bufferLevel{0};
    std::atomic<bool> selectionReported{false};
    std::atomic<bool> lowGradeOrProbing{false};
};

}  // namespace ase
}  // namespace quorvex

#endif
