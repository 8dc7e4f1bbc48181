// One decoder through both of its modes on the fuzzer's bytes: the size
// alone, then the whole image into a surface. A decode that succeeds must
// agree with the size and stay within the decoders' limits.
#ifndef QUORVEX_FUZZ_FUZZIMAGEDECODE_H
#define QUORVEX_FUZZ_FUZZIMAGEDECODE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "DataBuffer.h"
#include "Log.h"
#include "SurfaceDecoder.h"

namespace fuzzimage {

using quorvex::application::velmar::Surface;
using quorvex::application::velmar::SurfaceDecoder;

inline bool withinLimits(const SurfaceDecoder::Size& size) {
    return size.width > 0 && size.height > 0 && size.width <= SurfaceDecoder::maxImageSide() &&
           size.height <= SurfaceDecoder::maxImageSide() &&
           uint64_t(size.width) * uint64_t(size.height) * 4 <= SurfaceDecoder::kMaxImageBytes;
}

// Returns the decoded surface (none when the data was refused).
inline std::shared_ptr<Surface> decodeBoth(SurfaceDecoder& decoder, const uint8_t* data, size_t size) {
    if (size > (4 << 20)) return nullptr;
    auto bytes = std::make_shared<quorvex::base::DataBuffer>(data, int(size));
    SurfaceDecoder::DecodeRequest measure;
    measure.mode = 0;
    const bool measured = decoder.decode(bytes, measure);
    if (measured && !withinLimits(measure.size)) __builtin_trap();
    SurfaceDecoder::DecodeRequest full;
    if (!decoder.decode(bytes, full)) return nullptr;
    // A full decode reads past the header: it never takes what the size
    // read refused, and makes a surface of that size.
    if (!measured || !full.surface) __builtin_trap();
    if (full.surface->getWidth() != measure.size.width || full.surface->getHeight() != measure.size.height)
        __builtin_trap();
    return full.surface;
}

}  // namespace fuzzimage

#endif
