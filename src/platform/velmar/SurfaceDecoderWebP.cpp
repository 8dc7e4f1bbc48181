#include "SurfaceDecoderWebP.h"

#include <webp/decode.h>

#include <cstdio>

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// The size and whether there is alpha; false for data libwebp does not
// take, for an empty image and for one too large to decode.
bool readHeader(const uint8_t* bytes, size_t length, int32_t mode, SurfaceDecoder::Size& size, bool& alpha) {
    int width = 0, height = 0;
    if (!bytes || !WebPGetInfo(bytes, length, &width, &height) || width < 1 || height < 1) return false;
    if (!SurfaceDecoder::acceptSize("WebP", width, height)) return false;
    size = SurfaceDecoder::Size{width, height};
    if (mode == 0) return true;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes, length, &features) != VP8_STATUS_OK) return false;
    alpha = features.has_alpha;
    return true;
}

}  // namespace

bool SurfaceDecoderWebP::decodeInto(const uint8_t* bytes, size_t length, uint32_t format, uint8_t* pixels,
                                    size_t stride, int32_t width, int32_t height, bool alpha) {
    if (!pixels) return false;
    const size_t total = stride * size_t(height);
    const int step = int(stride);
    uint8_t* decoded = nullptr;
    switch (format & 0x66) {
        case 2:
            decoded = WebPDecodeBGRAInto(bytes, length, pixels, total, step);
            break;
        case 4:
            decoded = WebPDecodeBGRInto(bytes, length, pixels, total, step);
            break;
        case 34:
            decoded = WebPDecodeRGBAInto(bytes, length, pixels, total, step);
            break;
        case 36:
            decoded = WebPDecodeRGBInto(bytes, length, pixels, total, step);
            break;
        case 98:
            decoded = WebPDecodeARGBInto(bytes, length, pixels, total, step);
            break;
        default:
            return false;
    }
    if (!decoded) return false;
    // Opaque pixels are their own premultiplied form.
    if ((format & 0x10) && alpha) Surface::premultiplyAlpha(format, pixels, width, height, step);
    return true;
}

bool SurfaceDecoderWebP::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (!data) return false;
    Size size;
    bool alpha = false;
    if (!readHeader(data->data(), size_t(data->size()), request.mode, size, alpha)) return false;
    if (request.mode == 0) {
        request.size = size;
        return true;
    }
    std::shared_ptr<Surface> surface =
        createSurfaceFor(size.width, size.height,
                         (alpha ? Surface::HasAlpha : 0u) | (request.fast ? Surface::FastDecode : 0u));
    if (!surface || surface->getWidth() != size.width || surface->getHeight() != size.height) return false;
    {
        Surface::PixelLock lock(surface, Surface::PixelLock::Write);
        if (!decodeInto(data->data(), size_t(data->size()), lock.format, lock.data, lock.bytesPerLine,
                        size.width, size.height, alpha))
            return false;
    }
    request.surface = surface;
    return true;
}

bool SurfaceDecoderWebP::decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                                      std::vector<uint8_t>& pixels, Size& size) {
    bool alpha = false;
    if (!readHeader(bytes, length, 1, size, alpha)) return false;
    MemoryTarget target(format, pixels);
    target.open(size.width, size.height, 0);
    return decodeInto(bytes, length, format, target.pixels, target.stride, size.width, size.height, alpha);
}

base::Variant SurfaceDecoderWebP::libraryInfo() {
    char runtime[16];
    std::snprintf(runtime, sizeof runtime, "%02x", unsigned(WebPGetDecoderVersion()));
    base::Variant info;
    info["name"] = "libwebp";
    info["compiled"] = "";
    info["runtime"] = runtime;
    return info;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
