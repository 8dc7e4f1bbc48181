#ifndef QUORVEX_VELMAR_SURFACEDECODERWEBP_H
#define QUORVEX_VELMAR_SURFACEDECODERWEBP_H

#include "SurfaceDecoder.h"

namespace quorvex {
namespace application {
namespace velmar {

// WebP through libwebp, decoded straight into a surface's pixels in its own
// byte order. It does not encode.
class SurfaceDecoderWebP : public SurfaceDecoder {
public:
    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>&, WriteCallback, void*) override { return false; }
    std::vector<std::string> extensions() override { return {"webp"}; }
    base::Variant libraryInfo() override;

    // Decodes into pixels of a surface pixel format (premultiplied when the
    // format says so); false for a format without a WebP layout.
    static bool decodeInto(const uint8_t* bytes, size_t length, uint32_t format, uint8_t* pixels,
                           size_t stride, int32_t width, int32_t height, bool alpha);
    // The same decode into memory of the given format, rows packed
    // (tests, fuzzing and benchmarks).
    static bool decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                             std::vector<uint8_t>& pixels, Size& size);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
