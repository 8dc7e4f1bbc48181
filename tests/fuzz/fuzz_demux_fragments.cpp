// Movie fragments through the demultiplexer as the playback device feeds
// them: the input is a stream header, then fragments, cut into blocks at
// sizes drawn from the input's seed byte (mostly one to three bytes, so
// fields fall across several blocks). Every sample written must hold
// exactly the bytes its attributes announce, and every block must go back
// to its owner exactly once.
//
// Input: u8 media type (bit 0: video) and seed, u32 header length, header,
// fragment bytes (each top-level 'moof' starts a fragment).
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../../zoklib/src/device/tests/DemuxHarness.h"

using namespace quorvex::device;
using quorvex::device::test::DemuxHarness;

namespace {
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const int mediaType = data[0] & 1;
    std::mt19937 random(data[0] >> 1);
    const uint32_t headerSize = be32(data + 1);
    if (headerSize > size - 5) return 0;
    const std::string header(reinterpret_cast<const char*>(data + 5), headerSize);
    const uint8_t* rest = data + 5 + headerSize;
    const size_t restSize = size - 5 - headerSize;

    DemuxHarness harness;
    if (!harness.parseHeader(mediaType, header).ok()) return 0;
    if (mediaType == 0) {
        harness.demux.setEndOfStream(1);
        harness.next(1);
    }
    // Fragment starts: the top-level boxes that are 'moof'.
    std::vector<bool> starts(restSize, false);
    for (size_t at = 0; at + 8 <= restSize;) {
        const uint32_t box = be32(rest + at);
        if (std::string(reinterpret_cast<const char*>(rest + at + 4), 4) == "moof") starts[at] = true;
        if (box < 8) break;
        at += box;
    }
    auto drain = [&](bool toEnd) {
        for (int calls = 0; calls < 100000; ++calls) {
            const esplayer::Status status = harness.next(mediaType);
            if (status == esplayer::OUT_OF_MEMORY) __builtin_trap();
            if (status == esplayer::NO_SAMPLE_AVAILABLE && !toEnd) return;
            if (status == esplayer::END_OF_STREAM) return;
        }
    };
    size_t at = 0;
    int refused = 0;
    while (at < restSize) {
        const uint32_t pick = random() % 8;
        size_t length = pick < 6 ? 1 + random() % 3 : 1 + random() % 2048;
        for (size_t k = at + 1; k < at + length && k < restSize; ++k)
            if (starts[k]) length = k - at;
        if (length > restSize - at) length = restSize - at;
        const std::string block(reinterpret_cast<const char*>(rest + at), length);
        if (harness.push(mediaType, block, 0, starts[at])) {
            at += length;
            refused = 0;
            continue;
        }
        drain(false);
        // A list that stays full holds a sample longer than it can show.
        if (++refused > 2) {
            harness.lists[mediaType]->clear();
            harness.demux.flush();
        }
    }
    harness.demux.setEndOfStream(mediaType);
    drain(true);
    for (const auto& sample : harness.writers[mediaType].samples)
        for (size_t v = 0; v < sample.views.size(); ++v)
            if (sample.views[v].size() != sample.sizes[v]) __builtin_trap();
    harness.lists[0]->clear();
    harness.lists[1]->clear();
    if (harness.cleanup.count != int(harness.storage.size()) || harness.cleanup.doubleReleases != 0)
        __builtin_trap();
    return 0;
}
