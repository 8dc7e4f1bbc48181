// The demultiplexer's throughput against memcpy of the same bytes.
//   demux_bench [FILE]
// FILE: a fragmented H.264 title; without it ffmpeg makes a 1080p one (10 s,
// 25 fps, 8 Mbit/s, B-frames) in a temporary folder. Each round queues the
// fragments in 64 KiB blocks into a data-block list, the way the playback
// device receives them, and takes every sample out into a writer that copies
// it into one flat buffer, as the sample writer copies into shared memory.
// The ceiling: memcpy of the title's bytes into the same buffer.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Mp4Demultiplexer.h"
#include "ProcessRunner.h"
#include "TempDir.h"

using namespace quorvex::device;

namespace {

class FlatWriter : public esplayer::ISampleWriter {
public:
    explicit FlatWriter(size_t size) : buffer(size) {}
    esplayer::Status initSample(const esplayer::ISampleAttributes&) override {
        at = 0;
        ++samples;
        return esplayer::OK;
    }
    uint32_t write(const uint8_t* data, uint32_t length, uint32_t) override {
        if (at + length > buffer.size()) return 0;
        std::memcpy(buffer.data() + at, data, length);
        at += length;
        bytes += length;
        return length;
    }
    std::vector<uint8_t> buffer;
    size_t at = 0;
    uint64_t samples = 0;
    uint64_t bytes = 0;
};

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class NoCleanup : public quorvex::base::pclist::IListElementCleanup<Mp4Demultiplexer::DataBlock> {
public:
    void cleanup(Mp4Demultiplexer::DataBlock* block) override { *block->inUseFlag = 0; }
};

}  // namespace

int main(int argc, char** argv) {
    quorvex::test::TempDir dir;
    std::string path = argc > 1 ? argv[1] : dir.path() + "/title.mp4";
    if (argc <= 1) {
        // A smoke run's title lasts a second.
        const std::string seconds = bench::smokeOr<std::string>("10", "1");
        const auto made = quorvex::test::runCommand(
            {"ffmpeg",   "-v",       "error",     "-nostdin",
             "-f",       "lavfi",    "-i",        "testsrc2=s=1920x1080:r=25",
             "-t",       seconds,    "-c:v",      "libx264",
             "-preset",  "veryfast", "-b:v",      "8M",
             "-bf",      "2",        "-g",        "25",
             "-pix_fmt", "yuv420p",  "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
             path});
        if (made.exitCode != 0) return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Header up to the end of the movie box; fragments from each 'moof'.
    size_t headerEnd = 0;
    std::vector<std::pair<size_t, size_t>> fragments;
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t size = be32(file, at);
        if (size < 8 || at + size > file.size()) break;
        if (!std::memcmp(&file[at + 4], "moov", 4)) headerEnd = at + size;
        if (!std::memcmp(&file[at + 4], "moof", 4)) fragments.push_back({at, size});
        if (!std::memcmp(&file[at + 4], "mdat", 4) && !fragments.empty()) fragments.back().second += size;
        at += size;
    }
    StreamAttributes attributes;
    attributes.videoAttributes_.reset(new VideoStreamAttributes());
    if (!Mp4Demultiplexer::parseStreamHeader(file.data(), headerEnd, attributes, nullptr).ok()) return 1;

    uint64_t mediaBytes = 0;
    for (const auto& fragment : fragments) mediaBytes += fragment.second;
    constexpr uint32_t BLOCK = 64 * 1024;
    FlatWriter writer(16 << 20);
    NoCleanup cleanup;
    std::vector<uint8_t> inUse((mediaBytes / BLOCK) + fragments.size() + 1);

    uint64_t samples = 0;
    auto demux = [&] {
        quorvex::base::pclist::ProducerConsumerList<Mp4Demultiplexer::DataBlock> audio(1024, &cleanup),
            video(1024, &cleanup);
        Mp4Demultiplexer demultiplexer(audio, video, esplayer::NOT_3D);
        size_t flag = 0;
        writer.samples = 0;
        for (const auto& fragment : fragments) {
            for (size_t at = 0; at < fragment.second; at += BLOCK) {
                Mp4Demultiplexer::DataBlock block;
                block.data = file.data() + fragment.first + at;
                block.size = uint32_t(std::min<size_t>(BLOCK, fragment.second - at));
                block.flags = at == 0 ? 1 : 0;
                block.streamAttributes = &attributes;
                inUse[flag] = 1;
                block.inUseFlag = &inUse[flag++];
                while (!video.push(block))
                    if (demultiplexer.getNextSample(1, writer) != esplayer::OK) break;
            }
        }
        demultiplexer.setEndOfStream(1);
        while (demultiplexer.getNextSample(1, writer) == esplayer::OK) {
        }
        samples = writer.samples;
    };
    const double demuxNs = bestNsPerRun(1, demux, 7);
    const double copyNs = bestNsPerRun(
        1,
        [&] {
            size_t at = 0;
            for (const auto& fragment : fragments) {
                for (size_t off = 0; off < fragment.second; off += BLOCK) {
                    const size_t n = std::min<size_t>(BLOCK, fragment.second - off);
                    if (at + n > writer.buffer.size()) at = 0;
                    std::memcpy(writer.buffer.data() + at, file.data() + fragment.first + off, n);
                    at += n;
                }
            }
        },
        7);
    std::printf("title: %s, %zu fragments, %.1f MB of fragments, %llu samples\n", path.c_str(),
                fragments.size(), mediaBytes / 1e6, static_cast<unsigned long long>(samples));
    std::printf("demultiplex: %.2f ms  %.0f samples/s  %.0f MB/s\n", demuxNs / 1e6, samples / (demuxNs / 1e9),
                mediaBytes / (demuxNs / 1e9) / 1e6);
    std::printf("memcpy:      %.2f ms  %.0f MB/s\n", copyNs / 1e6, mediaBytes / (copyNs / 1e9) / 1e6);
    std::printf("demultiplex / memcpy: %.2fx (target <= 2x)\n", demuxNs / copyNs);
    return 0;
}
