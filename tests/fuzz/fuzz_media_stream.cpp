// A media track with one stream over a file given in the input, driven as
// the presentation drives it: header and index requests, fragments of
// varying budgets, throughput probes, seeks, playback moving on and resets,
// each request's blocks handed back in an order chosen by the input. Whatever
// the file's header and index say (sizes of 0 or near 4 GiB, zero
// durations, offsets anywhere), every request asks for a sane range, the sink
// gets each fragment's blocks once and in order, and the header at most once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "MediaTrack.h"
#include "TrackNeighbours.h"

using namespace quorvex::ase;

namespace {

class NoConfig : public IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

// Checks the order of what reaches the sink as it arrives.
struct CheckingSink : BlockRecordingSink {
    void deliverMediaBlock(const std::shared_ptr<AseBuffer>& buffer, int32_t, int32_t, int32_t, bool first,
                           const TimeValue&) override {
        if (!buffer || buffer->end < buffer->start) __builtin_trap();
        // Within a fragment each block starts where the one before ended.
        const uint64_t offset = uint64_t(buffer->attributes[0]) << 32 | buffer->attributes[1];
        if (!first && offset != nextOffset) __builtin_trap();
        nextOffset = offset + buffer->unread();
    }
    void deliverStreamHeader(const uint8_t*, uint32_t, int32_t, int32_t, int32_t) override {
        if (++headerCount > headerLimit) __builtin_trap();
    }
    uint64_t nextOffset = 0;
    int headerCount = 0;
    int headerLimit = 1;
};

constexpr int64_t MAX_SERVED = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::mt19937 random(uint32_t(data[0]) << 8 | data[1]);
    const uint8_t* file = data + 2;
    const size_t fileSize = size - 2;

    auto manifest = std::make_shared<Manifest>();
    auto manifestTrack = std::make_shared<ManifestTrack>(manifest);
    manifestTrack->type = ManifestTrack::VIDEO;
    auto manifestStream = std::make_shared<ManifestStream>(manifestTrack);
    manifestStream->mimeType.parse("video/x-qvrx-mp4");
    manifestStream->nominalBitrate = 1000;
    manifestStream->streamKey = "fuzz";
    manifestTrack->streams.push_back(manifestStream);

    auto sink = std::make_shared<CheckingSink>();
    auto pool = std::make_shared<HeapBlockPool>();
    auto presentation = std::make_shared<RecordingPresentation>();
    auto selector = std::make_shared<TestLocationSelector>();
    std::shared_ptr<MediaTrack> track;
    if (MediaTrack::create(presentation, manifestTrack, sink, 0, 1, pool, nullptr, selector,
                           std::make_shared<NoConfig>(), track) != 0)
        __builtin_trap();

    for (int step = 0; step < 120; ++step) {
        const uint32_t action = random() % 16;
        if (action < 10) {
            static const int32_t counts[] = {-1, 0, 1, 1, 2, 3, 7, 1000};
            const int32_t count = counts[random() % 8];
            const int32_t mode = random() % 8 == 0 ? 2 : 0;
            std::shared_ptr<IMediaRequest> request;
            if (track->requestNextFragment(0, count, 0, 0, 0, mode, uint32_t(random()), request) != 0 ||
                !request)
                continue;
            const ByteRange range = request->getByteRange();
            if (range.first < 0 || range.last < range.first) __builtin_trap();
            if (request->getTrackId() != 1) __builtin_trap();
            if (range.last - range.first + 1 > MAX_SERVED || uint64_t(range.first) >= fileSize) {
                request->requestFailed(-63);
                continue;
            }
            const int64_t last = std::min<int64_t>(range.last, int64_t(fileSize) - 1);
            const uint32_t blockSize = request->getBufferSize();
            const uint32_t blocks = uint32_t((last - range.first) / blockSize + 1);
            std::vector<uint32_t> order(blocks);
            for (uint32_t i = 0; i < blocks; ++i) order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            // Now and then a block comes back twice, as after a retried range.
            if (!order.empty() && random() % 4 == 0) order.push_back(order[random() % order.size()]);
            for (uint32_t index : order) {
                std::shared_ptr<AseBuffer> block;
                if (request->allocateBuffer(block) != 0 || !block) __builtin_trap();
                const int64_t at = range.first + int64_t(index) * blockSize;
                const size_t length = size_t(std::min<int64_t>(blockSize, last + 1 - at));
                std::copy(file + at, file + at + length, block->data);
                block->end = uint32_t(length);
                block->attributes[0] = uint32_t(uint64_t(at) >> 32);
                block->attributes[1] = uint32_t(at);
                if (request->provideBuffer(block, index) < 0) break;
            }
        } else if (action == 10) {
            track->seek(TimeValue(random() % 100000, 1000));
        } else if (action == 11) {
            track->setPlaybackPosition(TimeValue(random() % 100000, 1000));
        } else if (action == 12) {
            uint32_t ms = 0;
            track->headerReady(ms);
        } else if (action == 13) {
            selector->set->stub->setThroughput(random() % 5000);
            track->isSelectedStreamPending();
        } else if (action == 14) {
            uint32_t buffered = 0, pending = 0;
            track->getBufferLevel(buffered, pending);
            track->getDuration();
        } else if (random() % 8 == 0) {
            track->reset();
        }
    }
    return 0;
}
