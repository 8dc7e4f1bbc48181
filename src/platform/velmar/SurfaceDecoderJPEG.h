#ifndef QUORVEX_VELMAR_SURFACEDECODERJPEG_H
#define QUORVEX_VELMAR_SURFACEDECODERJPEG_H

#include "SurfaceDecoder.h"

namespace quorvex {
namespace application {
namespace velmar {

// JPEG through libjpeg, decoded for speed (fast integer transform, no
// smoothed chroma upsampling) one scanline at a time straight into a
// surface's pixels. Greyscale and colour only; it does not encode.
class SurfaceDecoderJPEG : public SurfaceDecoder {
public:
    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>&, WriteCallback, void*) override { return false; }
    std::vector<std::string> extensions() override { return {"jpg"}; }

    // One decoded row of 1 (grey) or 3 (colour) components into a row of a
    // surface pixel format; false when the format has no layout for it
    // (the row is left alone).
    static bool convertRow(int components, uint32_t format, const uint8_t* in, uint8_t* out, int32_t width);
    // The same decode into memory of the given format, rows packed
    // (tests, fuzzing and benchmarks).
    static bool decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                             std::vector<uint8_t>& pixels, Size& size);
    // libjpeg's own memory limit for one decode.
    static constexpr long kMaxLibraryMemory = 128l << 20;
    // Every scan of a progressive image is a pass over all of its blocks,
    // even a scan of a few bytes, so their number bounds a decode's time.
    // Encoders write about ten; a valid file may have hundreds.
    static constexpr int kMaxScans = 64;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
