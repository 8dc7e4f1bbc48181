// One decoder through both of its modes on the fuzzer's bytes: the size
// alone, then the whole image into a surface. A decode that succeeds must
// agree with the size and stay within the decoders' limits, and no input
// may take longer than kSecondsPerInput.
#ifndef QUORVEX_FUZZ_FUZZIMAGEDECODE_H
#define QUORVEX_FUZZ_FUZZIMAGEDECODE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataBuffer.h"
#include "Log.h"
#include "SurfaceDecoder.h"

namespace fuzzimage {

using quorvex::application::velmar::Surface;
using quorvex::application::velmar::SurfaceDecoder;

// A decode that takes longer is a finding: a file far costlier than its
// size (sequences repeated without end, scans without number). Decodes
// within the decoders' bounds take a few seconds at most in the sanitizer
// build.
constexpr int kSecondsPerInput = 20;

// For LLVMFuzzerInitialize, which libFuzzer calls before it reads its
// flags: adds -timeout=kSecondsPerInput unless the command line has a
// -timeout of its own.
inline int addTimeLimit(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-timeout=", 9) == 0) return 0;
    static std::string flag = "-timeout=" + std::to_string(kSecondsPerInput);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(&flag[0]);
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}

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
