#ifndef QUORVEX_ASE_TESTS_MEDIAFILEDRIVER_H
#define QUORVEX_ASE_TESTS_MEDIAFILEDRIVER_H

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IMediaFile.h"
#include "IMediaRequest.h"
#include "IsoMediaFile.h"
#include "Manifest.h"
#include "MapConfig.h"
#include "MediaFileFactory.h"

namespace quorvex {
namespace ase {

// The streaming parameters as a plain table.
// A media file of a stream with the given MIME type and one URL.
inline std::shared_ptr<IMediaFile> makeMediaFile(const std::string& mime, int* result = nullptr,
                                                 const std::map<std::string, std::string>& parameters = {}) {
    auto manifest = std::make_shared<Manifest>(TimeValue(0, 1));
    auto track = std::make_shared<ManifestTrack>(manifest);
    auto stream = std::make_shared<ManifestStream>(track);
    stream->mimeType.parse(mime);
    auto config = std::make_shared<MapConfig>();
    config->values = parameters;
    std::shared_ptr<IMediaFile> file;
    const int created = createMediaFile(config, stream, file);
    if (result) *result = created;
    return file;
}

// What the engine does with a media file: while it needs data, take its
// next request, fetch the range and hand the 4096-byte blocks back, in the
// order the order function gives (identity by default), after telling the
// request the resource's size when one is set, as a range answer does.
// Answers the first error, else the file's.
struct MediaFileDriver {
    typedef std::function<std::string(int64_t first, int64_t last)> Fetch;

    int run(IMediaFile& file) {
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
            if (body.size() < uint64_t(range.last - range.first + 1)) break;  // past the end of the file
        }
        return file.getError();
    }

    Fetch fetch;
    std::function<void(std::vector<uint32_t>&)> order;
    uint64_t resourceSize = 0;
    std::vector<ByteRange> ranges;
};

// A fetch from bytes in memory.
inline MediaFileDriver::Fetch fromMemory(const std::string& bytes) {
    return [bytes](int64_t first, int64_t last) {
        if (first >= int64_t(bytes.size())) return std::string();
        return bytes.substr(size_t(first), size_t(std::min<int64_t>(last, bytes.size() - 1) - first + 1));
    };
}

}  // namespace ase
}  // namespace quorvex

#endif
