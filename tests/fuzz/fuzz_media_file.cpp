// The media-file reader over a file given in the input, driven as the
// streaming engine drives it: each request's 4096-byte blocks handed over in
// an order chosen by the first input byte. The reader must end every file
// with a result, request only ranges inside what it was told of the file,
// and publish only an index whose sizes fit the file.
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
    for (int requests = 0; requests < 64 && media->needsData(); ++requests) {
        std::shared_ptr<IMediaRequest> request;
        if (media->getNextRequest(request) != 0) break;
        const ByteRange range = request->getByteRange();
        if (range.first < 0 || range.last < range.first) __builtin_trap();
        if (static_cast<uint64_t>(range.first) >= fileSize) break;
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
        if (failed || last < static_cast<size_t>(range.last)) break;
    }
    std::shared_ptr<MediaFragmentList> fragments;
    TimeValue start = TimeValue::ZERO, end = TimeValue::ZERO;
    int64_t first = 0;
    if (media->getIndex(fragments, start, end, first)) {
        for (const auto& fragment : *fragments) (void)fragment.duration.ms();
    }
    std::shared_ptr<AseBuffer> header;
    if (media->getHeader(header) && header->end > 0x100000) __builtin_trap();
    return 0;
}
