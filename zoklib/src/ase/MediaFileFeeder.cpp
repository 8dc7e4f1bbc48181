#include "MediaFileFeeder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "AseBuffer.h"
#include "IMediaRequest.h"

namespace quorvex {
namespace ase {

int MediaFileFeeder::run(IMediaFile& file) {
    while (file.needsData()) {
        std::shared_ptr<IMediaRequest> request;
        if (const int result = file.getNextRequest(request)) return result;
        const ByteRange range = request->getByteRange();
        ranges.push_back(range);
        const std::string body = fetch(range.first, range.last);
        if (resourceSize) request->setFileSize(resourceSize);
        const uint32_t blockSize = request->getBufferSize();
        const uint32_t blocks = uint32_t((body.size() + blockSize - 1) / blockSize);
        std::vector<uint32_t> indexes;
        for (uint32_t i = 0; i < blocks; ++i) indexes.push_back(i);
        if (order) order(indexes);
        for (uint32_t index : indexes) {
            std::shared_ptr<AseBuffer> block;
            if (request->allocateBuffer(block)) return MF_NO_MEMORY;
            const size_t at = size_t(index) * blockSize;
            const size_t length = std::min<size_t>(blockSize, body.size() - at);
            std::copy(body.begin() + at, body.begin() + at + length, block->data);
            block->end = uint32_t(length);
            const int result = request->provideBuffer(block, index);
            if (result < 0) return result;
        }
        if (body.size() < uint64_t(range.last - range.first + 1)) break;  // past the end of the resource
    }
    return file.getError();
}

MediaFileFeeder::Fetch MediaFileFeeder::fromMemory(std::string bytes) {
    return [bytes = std::move(bytes)](int64_t first, int64_t last) {
        if (first >= int64_t(bytes.size())) return std::string();
        return bytes.substr(size_t(first), size_t(std::min<int64_t>(last, bytes.size() - 1) - first + 1));
    };
}

const char* MediaFileFeeder::resultText(int result) {
    switch (result) {
        case MF_OK:
            return "taken";
        case MF_NO_MEMORY:
            return "a buffer could not be allocated";
        case MF_NOT_CREATED:
            return "an object or a request could not be created";
        case MF_OUTSIDE_FILE:
            return "a byte range outside the file";
        case MF_NO_RANGE:
            return "no byte range to request";
        case MF_MALFORMED:
            return "malformed or unusable container data";
        case MF_NEEDS_WHOLE_BOX:
            return "a box handler wants the whole box at once";
        case MF_NOTHING_NEEDED:
            return "the file needs no data now";
        case MF_NO_MEDIA_FILE:
            return "no media file for the stream's MIME type";
        default:
            return "unknown result";
    }
}

}  // namespace ase
}  // namespace quorvex
