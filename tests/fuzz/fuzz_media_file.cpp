// The media-file reader over a file given in the input, driven as the
// streaming engine drives it: each request is answered with the file's size
// (as a range answer's Content-Range gives it) and its 4096-byte blocks in an
// order chosen by the first input byte; a range past the end of the file
// fails as a refused answer would. Asserted: once the size is known every
// request lies inside the file; the reader ends every file with a result (an
// error, or the movie box and a complete index) within one request per byte;
// a published index lies inside the file with valid durations; the movie
// box is at most 1 MiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "IMediaRequest.h"
#include "MediaFileFactory.h"

using namespace quorvex::ase;

namespace {
class NoConfig : public IAseConfigParameter {
public:
    std::string getParameter(const std::string&) const override { return std::string(); }
    void setParameter(const std::string&, const std::string&) override {}
};

// What the transport reports for a refused range (a 4xx answer).
constexpr int REFUSED = -66;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::mt19937 random(data[0]);
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;

    auto stream = std::make_shared<ManifestStream>(nullptr);
    stream->mimeType.parse("video/x-qvrx-mp4");
    std::shared_ptr<IMediaFile> media;
    if (createMediaFile(std::make_shared<NoConfig>(), stream, media) != 0) __builtin_trap();
    bool sizeKnown = false;
    size_t requests = 0;
    while (media->needsData()) {
        // Every request covers bytes no other one did, all inside the file.
        if (++requests > fileSize + 2) __builtin_trap();
        std::shared_ptr<IMediaRequest> request;
        if (media->getNextRequest(request) != 0) break;
        const ByteRange range = request->getByteRange();
        if (range.first < 0 || range.last < range.first) __builtin_trap();
        if (sizeKnown && static_cast<uint64_t>(range.last) >= fileSize) __builtin_trap();
        if (static_cast<uint64_t>(range.first) >= fileSize) {
            request->requestFailed(REFUSED);
            break;
        }
        request->setFileSize(fileSize);
        sizeKnown = true;
        const size_t last = std::min<size_t>(static_cast<size_t>(range.last), fileSize - 1);
        const uint32_t blocks = static_cast<uint32_t>((last - range.first) / 4096 + 1);
        std::vector<uint32_t> order(blocks);
        for (uint32_t i = 0; i < blocks; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        bool failed = false;
        for (uint32_t index : order) {
            std::shared_ptr<AseBuffer> block;
            if (request->allocateBuffer(block) != 0) __builtin_trap();
            const size_t at = range.first + size_t(index) * 4096;
            const size_t length = std::min<size_t>(4096, last + 1 - at);
            std::copy(file + at, file + at + length, block->data);
            block->end = static_cast<uint32_t>(length);
            if (request->provideBuffer(block, index) < 0) {
                failed = true;
                break;
            }
        }
        if (failed) break;
        if (last < static_cast<size_t>(range.last)) {
            request->requestFailed(REFUSED);
            break;
        }
    }
    if (media->isOk() && !media->needsData() && !(media->hasHeader() && media->isIndexComplete()))
        __builtin_trap();

    std::shared_ptr<MediaFragmentList> fragments;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    if (media->getIndex(fragments, start, end, first)) {
        if (first < 0 || static_cast<uint64_t>(first) > fileSize) __builtin_trap();
        uint64_t bytes = static_cast<uint64_t>(first);
        for (const auto& fragment : *fragments) {
            if (!fragment.duration.isValid()) __builtin_trap();
            bytes += fragment.size;
        }
        if (bytes > fileSize) __builtin_trap();
    }
    std::shared_ptr<AseBuffer> header;
    if (media->getHeader(header) && header->end > 0x100000) __builtin_trap();
    return 0;
}
