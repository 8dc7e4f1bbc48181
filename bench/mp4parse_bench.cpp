// MP4 parsing against libavformat on a one-hour title.
//   mp4parse_bench [FILE]
// Without FILE it makes the title (tests/media/mktitle.py, 3600 s at
// 160x90, vendor header version 1) in a temporary folder, which takes a few
// minutes. In one run it times, best of several rounds:
//   - every 'moof' through parseFragmentBoxes, sample records included;
//   - the media-file reader over the header and the index in 4096-byte
//     blocks (only the ranges it asks for);
//   - memcpy of the same bytes (the ceiling);
//   - libavformat's mov demuxer on a memory AVIOContext, av_read_frame over
//     the whole file (it also copies every sample's bytes into its packets);
// and ffprobe -show_packets on the file as a coarse, whole-process figure.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "IMediaRequest.h"
#include "MediaFileFactory.h"
#include "Parse.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

using namespace quorvex::containerlib::mp4parser;
using namespace quorvex::ase;

namespace {

// Counts the samples of every track fragment.
class CountingContext : public Context {
public:
    int onTrackFragmentBoxEnd(const std::shared_ptr<TrackFragmentContext>& fragment) override {
        samples += fragment->samples.size();
        return 0;
    }
    uint64_t samples = 0;
};

class NoConfig : public IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

struct Memory {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};

int readMemory(void* opaque, uint8_t* out, int size) {
    Memory& m = *static_cast<Memory*>(opaque);
    const size_t left = m.bytes->size() - m.at;
    if (!left) return AVERROR_EOF;
    const size_t n = std::min<size_t>(left, size_t(size));
    memcpy(out, m.bytes->data() + m.at, n);
    m.at += n;
    return int(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence) {
    Memory& m = *static_cast<Memory*>(opaque);
    if (whence == AVSEEK_SIZE) return int64_t(m.bytes->size());
    if (whence == SEEK_CUR) offset += int64_t(m.at);
    if (whence == SEEK_END) offset += int64_t(m.bytes->size());
    if (offset < 0 || size_t(offset) > m.bytes->size()) return -1;
    m.at = size_t(offset);
    return offset;
}

// Packets libavformat's mov demuxer reads from the bytes in memory.
uint64_t libavformatPackets(const std::vector<uint8_t>& bytes) {
    Memory memory{&bytes};
    const int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, 0, &memory, readMemory, nullptr, seekMemory);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    uint64_t packets = 0;
    if (avformat_open_input(&format, nullptr, av_find_input_format("mov"), nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return packets;
}

// The reader over the header and the index: the bytes it asked for.
uint64_t readHeaderAndIndex(const std::vector<uint8_t>& bytes, size_t& fragments) {
    auto stream = std::make_shared<ManifestStream>(nullptr);
    stream->mimeType.parse("video/x-qvrx-mp4");
    std::shared_ptr<IMediaFile> file;
    createMediaFile(std::make_shared<NoConfig>(), stream, file);
    uint64_t requested = 0;
    while (file->needsData()) {
        std::shared_ptr<IMediaRequest> request;
        if (file->getNextRequest(request)) break;
        const ByteRange range = request->getByteRange();
        requested += range.last - range.first + 1;
        for (int64_t at = range.first, index = 0; at <= range.last; at += 4096, ++index) {
            std::shared_ptr<AseBuffer> block;
            request->allocateBuffer(block);
            const size_t length = size_t(std::min<int64_t>(4096, range.last + 1 - at));
            memcpy(block->data, bytes.data() + at, length);
            block->end = uint32_t(length);
            request->provideBuffer(block, uint32_t(index));
        }
    }
    std::shared_ptr<MediaFragmentList> list;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    fragments = file->getIndex(list, start, end, first) ? list->size() : 0;
    return requested;
}

}  // namespace

int main(int argc, char** argv) {
    quorvex::test::TempDir folder;
    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        // A smoke run's title lasts 20 s.
        const std::string seconds = bench::smokeOr<std::string>("3600", "20");
        fprintf(stderr, "making the %s s title...\n", seconds.c_str());
        const auto made =
            quorvex::test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/mktitle.py"),
                                       folder.path(), "--seconds", seconds, "--only", "vendor_v1"});
        if (made.exitCode) return 1;
        path = folder.path() + "/vendor_v1.mp4";
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The movie header for the fragment defaults, then where every moof is.
    CountingContext header;
    BoxList headerBoxes;
    parseFile(headerBoxes, header, bytes.data(), bytes.size());
    std::vector<std::pair<size_t, size_t>> moofs;
    uint64_t moofBytes = 0;
    for (const auto& box : headerBoxes)
        if (box->boxType_ == boxtype::MOOF) {
            moofs.emplace_back(box->startOffset_, box->boxSize_);
            moofBytes += box->boxSize_;
        }
    const uint64_t samples = header.samples;

    uint64_t parsed = 0;
    const double oursNs = bestNsPerRun(1, [&] {
        parsed = 0;
        for (const auto& moof : moofs) {
            CountingContext context;
            context.tracks = header.tracks;
            BoxList boxes;
            parseFragmentBoxes(boxes, context, bytes.data() + moof.first, moof.second);
            parsed += context.samples;
        }
    });
    std::vector<uint8_t> copy(moofBytes);
    const double memcpyNs = bestNsPerRun(1, [&] {
        size_t at = 0;
        for (const auto& moof : moofs) {
            memcpy(copy.data() + at, bytes.data() + moof.first, moof.second);
            at += moof.second;
        }
    });
    size_t fragments = 0;
    uint64_t requested = 0;
    const double walkerNs = bestNsPerRun(1, [&] { requested = readHeaderAndIndex(bytes, fragments); });
    std::vector<uint8_t> requestedCopy(requested);
    const double walkerCopyNs =
        bestNsPerRun(1, [&] { memcpy(requestedCopy.data(), bytes.data(), requested); });
    uint64_t packets = 0;
    const double avNs = bestNsPerRun(
        1, [&] { packets = libavformatPackets(bytes); }, 3);

    const auto started = std::chrono::steady_clock::now();
    quorvex::test::runCommand({"ffprobe", "-v", "quiet", "-show_packets", path});
    const double ffprobeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    printf("title: %s, %zu bytes, %zu fragments, %llu samples (parsed %llu, libavformat packets %llu)\n",
           path.c_str(), bytes.size(), moofs.size(), (unsigned long long)samples, (unsigned long long)parsed,
           (unsigned long long)packets);
    printf("parseFragmentBoxes, every moof:   %9.2f ms  %7.2f Msamples/s  %8.1f MB/s of moof bytes\n",
           oursNs / 1e6, parsed / (oursNs / 1e3), moofBytes / (oursNs / 1e3));
    printf("memcpy of the moof bytes:         %9.2f ms  %8.1f MB/s\n", memcpyNs / 1e6,
           moofBytes / (memcpyNs / 1e3));
    printf("libavformat av_read_frame:        %9.2f ms  %7.2f Msamples/s (copies sample data too)\n",
           avNs / 1e6, packets / (avNs / 1e3));
    printf("ffprobe -show_packets (process):  %9.2f ms  %7.2f Msamples/s\n", ffprobeMs,
           samples / (ffprobeMs * 1e3));
    printf("media-file reader, header+index:  %9.3f ms  %llu bytes requested of %zu, %zu fragments listed\n",
           walkerNs / 1e6, (unsigned long long)requested, bytes.size(), fragments);
    printf("memcpy of the requested bytes:    %9.3f ms\n", walkerCopyNs / 1e6);
    printf("ratio parse/libavformat samples per second: %.1f; parse/memcpy time: %.1f\n",
           (parsed / oursNs) / (packets / avNs), oursNs / memcpyNs);
    return 0;
}
