#ifndef QUORVEX_VELMAR_SURFACEDECODERPNG_H
#define QUORVEX_VELMAR_SURFACEDECODERPNG_H

#include "SurfaceDecoder.h"

namespace quorvex {
namespace application {
namespace velmar {

// PNG through libpng, decoded straight into a surface's pixels in its own
// layout; also the engine's only image writer (grabs, screenshots,
// dumps). Two instances are registered: one only encodes, one only decodes.
class SurfaceDecoderPNG : public SurfaceDecoder {
public:
    explicit SurfaceDecoderPNG(bool encoder) : encoder(encoder ? 1 : 0) {}

    bool decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) override;
    bool encodeSurface(const std::shared_ptr<Surface>& surface, WriteCallback callback, void* user) override;
    std::vector<std::string> extensions() override { return {"png"}; }
    base::Variant libraryInfo() override;

    // An 8-bit PNG of pixels in a surface pixel format (straight alpha in
    // the file when the format is premultiplied); false when the format
    // has no 3- or 4-byte layout or libpng fails.
    static bool encodePixels(const uint8_t* pixels, int32_t width, int32_t height, uint32_t format,
                             size_t bytesPerRow, WriteCallback callback, void* user);
    // The same as a buffer; empty when the encode fails.
    static base::DataBuffer encodeToBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                                           uint32_t format, size_t bytesPerRow);
    // The straight R,G,B,A byte order of a screen grab.
    static constexpr uint32_t kStraightRGBA = 35;
    // The same decode into memory of the given 4-byte format, rows packed
    // (tests, fuzzing and benchmarks).
    static bool decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                             std::vector<uint8_t>& pixels, Size& size);

    const int32_t encoder;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
