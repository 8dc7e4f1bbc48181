#ifndef QUORVEX_BASE_ZLIB_H
#define QUORVEX_BASE_ZLIB_H

#include <cstddef>
#include <string>

#include "DataBuffer.h"
#include "ZVErr.h"

namespace quorvex {
namespace base {

// Whole-buffer deflate and inflate in the zlib and gzip wrappers. Every
// operation answers ZVErr_OK or ZVErr_Bad (any zlib failure: corrupt,
// truncated or wrongly wrapped data); after a failure in the middle the
// output keeps what was produced so far. Stateless and thread-safe.
//
// gunzip decodes every member of a gzip file that holds several; any other
// bytes after the stream fail in both wrappers.
//
// Inflating stops with ZVErr_Bad once the output would pass maxOutput bytes:
// payloads and stored blobs come from outside, and a few kilobytes of
// deflate can expand a thousandfold. Callers that expect more than the
// default pass their own bound.
class ZLib {
public:
    static constexpr size_t defaultMaxOutput = size_t(32) << 20;

    static ZVErr compress(std::string& out, const std::string& in);
    static ZVErr compress(DataBuffer& out, const DataBuffer& in);
    static ZVErr gzip(std::string& out, const std::string& in);
    static ZVErr gzip(DataBuffer& out, const DataBuffer& in);
    static ZVErr uncompress(std::string& out, const std::string& in, size_t maxOutput = defaultMaxOutput);
    static ZVErr uncompress(DataBuffer& out, const DataBuffer& in, size_t maxOutput = defaultMaxOutput);
    static ZVErr gunzip(std::string& out, const std::string& in, size_t maxOutput = defaultMaxOutput);
    static ZVErr gunzip(DataBuffer& out, const DataBuffer& in, size_t maxOutput = defaultMaxOutput);
    // compress, then the Base64 text of the result (output untouched on failure).
    static ZVErr compressBase64(std::string& out, const std::string& in);
    static ZVErr compressBase64(DataBuffer& out, const DataBuffer& in);
    // Base64 decoding, then uncompress.
    static ZVErr uncompressBase64(std::string& out, const std::string& in,
                                  size_t maxOutput = defaultMaxOutput);
    static ZVErr uncompressBase64(DataBuffer& out, const DataBuffer& in, size_t maxOutput = defaultMaxOutput);
};

}  // namespace base
}  // namespace quorvex

#endif
