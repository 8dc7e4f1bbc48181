#include "SurfaceDecoderPNG.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct ReadContext {
    const uint8_t* data;
    size_t length;
    size_t offset;
};

struct WriteContext {
    SurfaceDecoder::WriteCallback callback;
    void* user;
};

void readData(png_structp png, png_bytep out, png_size_t count) {
    auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
    if (context->length - context->offset < count) png_error(png, "Read Error");
    std::memcpy(out, context->data + context->offset, count);
    context->offset += count;
}

void writeData(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    if (context->callback(data, length, context->user) == 0) png_error(png, "Write Error");
}

void flushData(png_structp) {}

void warning(png_structp, png_const_charp message) {
    base::Log::error(TRACE_UI_ENGINE, "PNG Error: %s", message);
}

void fatal(png_structp png, png_const_charp message) {
    base::Log::error(TRACE_UI_ENGINE, "PNG Error: %s", message);
    png_longjmp(png, 1);
}

// Holds no object with a destructor: libpng's errors jump back into it.
bool readPng(const uint8_t* bytes, size_t length, int32_t mode, SurfaceDecoder::Size& size,
             SurfaceDecoder::Target* target) {
    if (!bytes || length < 8 || png_sig_cmp(bytes, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fatal, warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    png_bytep* volatile rows = nullptr;
    ReadContext context{bytes, length, 8};
    bool done = false;
    if (!info || !end || setjmp(png_jmpbuf(png))) {
        png_free(png, rows);
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    const int32_t side = SurfaceDecoder::maxImageSide();
    png_set_user_limits(png, png_uint_32(side), png_uint_32(side));
    png_set_sig_bytes(png, 8);
    png_set_read_fn(png, &context, readData);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (width == 0 || height == 0 || !SurfaceDecoder::acceptSize("PNG", width, height)) {
        // Nothing to read or too large for a surface.
    } else if (mode == 0) {
        size.width = int32_t(width);
        size.height = int32_t(height);
        done = true;
    } else {
        bool alpha = colour & PNG_COLOR_MASK_ALPHA;
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(png);
            alpha = true;
        }
        if (target->open(int32_t(width), int32_t(height), alpha ? Surface::HasAlpha : 0u) &&
            (target->format & 0x02)) {
            const uint32_t format = target->format;
            if (depth == 16) png_set_strip_16(png);
            if (depth < 8) png_set_packing(png);
            if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
                png_set_gray_to_rgb(png);
            if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
            if (!alpha) png_set_filler(png, 0xFF, (format & 0x40) ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
            if (format & 0x40) png_set_swap_alpha(png);
            if (!(format & 0x20)) png_set_bgr(png);
            png_read_update_info(png, info);
            const int newColour = png_get_color_type(png, info);
            if (png_get_bit_depth(png, info) == 8 &&
                (newColour == PNG_COLOR_TYPE_RGB || newColour == PNG_COLOR_TYPE_RGB_ALPHA) &&
                png_get_rowbytes(png, info) == size_t(width) * 4 && target->stride >= size_t(width) * 4) {
                rows = static_cast<png_bytep*>(png_malloc(png, sizeof(png_bytep) * height));
                for (png_uint_32 row = 0; row < height; ++row)
                    rows[row] = target->pixels + row * target->stride;
                png_read_image(png, rows);
                png_read_end(png, end);
                if ((format & 0x10) && alpha)
                    Surface::premultiplyAlpha(format, target->pixels, int32_t(width), int32_t(height),
                                              int32_t(target->stride));
                size.width = int32_t(width);
                size.height = int32_t(height);
                done = true;
            }
        }
    }
    png_free(png, rows);
    png_destroy_read_struct(&png, &info, &end);
    return done;
}

bool writePng(png_bytep* rows, int32_t width, int32_t height, int colourType, uint32_t format,
              WriteContext* context) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fatal, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, context, writeData, flushData);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (!(format & 0x20)) png_set_bgr(png);
    if ((format & 0x40) && colourType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_swap_alpha(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool SurfaceDecoderPNG::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (encoder || !data) return false;
    SurfaceTarget target(request.fast);
    Size size;
    if (!readPng(data->data(), size_t(data->size()), request.mode, size, &target)) return false;
    if (request.mode == 0) {
        request.size = size;
        return true;
    }
    request.surface = target.surface;
    return true;
}

bool SurfaceDecoderPNG::decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                                     std::vector<uint8_t>& pixels, Size& size) {
    MemoryTarget target(format, pixels);
    return readPng(bytes, length, 1, size, &target);
}

bool SurfaceDecoderPNG::encodeSurface(const std::shared_ptr<Surface>& surface, WriteCallback callback,
                                      void* user) {
    if (!encoder || !surface || !surface->isValid() || !callback || surface->getWidth() <= 0 ||
        surface->getHeight() <= 0)
        return false;
    Surface::PixelLock lock(surface, Surface::PixelLock::Read);
    if (!lock.data) return false;
    return encodePixels(lock.data, surface->getWidth(), surface->getHeight(), lock.format, lock.bytesPerLine,
                        callback, user);
}

bool SurfaceDecoderPNG::encodePixels(const uint8_t* pixels, int32_t width, int32_t height, uint32_t format,
                                     size_t bytesPerRow, WriteCallback callback, void* user) {
    if (!pixels || !callback || width <= 0 || height <= 0) return false;
    int colourType;
    if ((format & 0x06) == 0x02)
        colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    else if ((format & 0x06) == 0x04)
        colourType = PNG_COLOR_TYPE_RGB;
    else
        return false;
    // The file holds straight alpha; the surface's own pixels stay as they are.
    std::vector<uint8_t> straight;
    const uint8_t* first = pixels;
    if ((format & 0x10) && colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
        straight.assign(pixels, pixels + bytesPerRow * size_t(height));
        Surface::unpremultiplyAlpha(format, straight.data(), width, height, int32_t(bytesPerRow));
        first = straight.data();
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t row = 0; row < height; ++row)
        rows[size_t(row)] = const_cast<png_bytep>(first + row * bytesPerRow);
    WriteContext context{callback, user};
    return writePng(rows.data(), width, height, colourType, format, &context);
}

base::DataBuffer SurfaceDecoderPNG::encodeToBuffer(const uint8_t* pixels, int32_t width, int32_t height,
                                                   uint32_t format, size_t bytesPerRow) {
    base::DataBuffer buffer;
    const WriteCallback append = [](const void* bytes, size_t count, void* user) {
        static_cast<base::DataBuffer*>(user)->append(bytes, int(count));
        return 1;
    };
    if (!encodePixels(pixels, width, height, format, bytesPerRow, append, &buffer)) return base::DataBuffer();
    return buffer;
}

base::Variant SurfaceDecoderPNG::libraryInfo() {
    base::Variant info;
    info["name"] = "libpng";
    info["compiled"] = std::to_string(PNG_LIBPNG_VER);
    info["runtime"] = std::to_string(png_access_version_number());
    return info;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
