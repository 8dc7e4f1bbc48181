// The image decoders against the same library in a minimal loop with the
// same options and pixel layout (R,G,B,A bytes of format 51), in the same
// run: 1920x1080 PNG (RGBA, RGB), JPEG, WebP (lossy, lossless) made by
// Pillow, and one 640x480 MNG frame. Our figure includes the surface and
// its pixel lock; premultiplication (done by ours for images with alpha)
// is timed apart and taken out of the ratio.
//
//   build/bench/image_decode_bench
#include <png.h>
#include <webp/decode.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <libmng.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "ProcessRunner.h"
#include "Surface.h"
#include "SurfaceControllerMNG.h"
#include "SurfaceDecoderJPEG.h"
#include "SurfaceDecoderMNG.h"
#include "SurfaceDecoderPNG.h"
#include "SurfaceDecoderWebP.h"

using namespace quorvex::application::velmar;
using quorvex::base::DataBuffer;

namespace {

// The pictures' size and the MNG's; a smoke run's are a sixteenth.
const int kWidth = bench::smokeOr(1920, 480), kHeight = bench::smokeOr(1080, 270);
const int kMngWidth = bench::smokeOr(640, 160), kMngHeight = bench::smokeOr(480, 120);

// Writes the images of the sizes its arguments give (width, height, MNG
// width, MNG height).
const char* const kMaker = R"(
import io, struct, sys, zlib
from PIL import Image, ImageChops
w, h = int(sys.argv[1]), int(sys.argv[2])
noise = Image.effect_noise((w, h), 40)
r = Image.linear_gradient('L').resize((w, h))
g = ImageChops.add(Image.linear_gradient('L').rotate(90).resize((w, h)), noise, 2.0, -64)
b = Image.radial_gradient('L').resize((w, h))
a = Image.radial_gradient('L').resize((w, h)).point(lambda v: 255 - v // 2)
rgba = Image.merge('RGBA', (r, g, b, a))
out = {}
def save(name, image, fmt, **kw):
    buf = io.BytesIO()
    image.save(buf, fmt, **kw)
    out[name] = buf.getvalue()
save('png_rgba', rgba, 'PNG')
save('png_rgb', rgba.convert('RGB'), 'PNG')
save('jpeg', rgba.convert('RGB'), 'JPEG', quality=85)
save('webp_lossy', rgba.convert('RGB'), 'WEBP', quality=80)
save('webp_lossless', rgba, 'WEBP', lossless=True)
# An MNG of 8 frames (each a different shift of the picture).
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
mw, mh = int(sys.argv[3]), int(sys.argv[4])
mng = b'\x8aMNG\r\n\x1a\n' + chunk(b'MHDR', struct.pack('>IIIIIII', mw, mh, 1000, 0, 8, 0, 1))
mng += chunk(b'TERM', struct.pack('>BBII', 3, 0, 0, 0x7fffffff))
for i in range(8):
    frame = rgba.crop((i * 40, i * 20, i * 40 + mw, i * 20 + mh))
    raw = b''.join(b'\0' + frame.tobytes()[y * mw * 4:(y + 1) * mw * 4] for y in range(mh))
    mng += chunk(b'FRAM', struct.pack('>BBBBBBI', 1, 0, 2, 0, 0, 0, 40))
    mng += chunk(b'IHDR', struct.pack('>IIBBBBB', mw, mh, 8, 6, 0, 0, 0))
    mng += chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b'')
out['mng'] = mng + chunk(b'MEND', b'')
for name, data in out.items():
    sys.stdout.buffer.write(name.encode() + b' ' + str(len(data)).encode() + b'\n' + data)
)";

struct Images {
    std::string pngRgba, pngRgb, jpeg, webpLossy, webpLossless, mng;
};

Images makeImages() {
    const quorvex::test::CommandResult made =
        quorvex::test::runPython(kMaker, std::string(),
                                 {std::to_string(kWidth), std::to_string(kHeight), std::to_string(kMngWidth),
                                  std::to_string(kMngHeight)});
    if (made.exitCode != 0) {
        std::fprintf(stderr, "the image maker failed\n");
        std::exit(1);
    }
    Images images;
    size_t at = 0;
    while (at < made.output.size()) {
        const size_t space = made.output.find(' ', at), end = made.output.find('\n', at);
        const std::string name = made.output.substr(at, space - at);
        const size_t length = std::stoul(made.output.substr(space + 1, end - space - 1));
        const std::string data = made.output.substr(end + 1, length);
        at = end + 1 + length;
        if (name == "png_rgba") images.pngRgba = data;
        if (name == "png_rgb") images.pngRgb = data;
        if (name == "jpeg") images.jpeg = data;
        if (name == "webp_lossy") images.webpLossy = data;
        if (name == "webp_lossless") images.webpLossless = data;
        if (name == "mng") images.mng = data;
    }
    return images;
}

// The same library's minimal loops, into one reused buffer.
struct PngInput {
    const uint8_t* data;
    size_t length, offset;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    std::memcpy(out, input->data + input->offset, count);
    input->offset += count;
}

void rawPng(const std::string& file, std::vector<uint8_t>& pixels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngInput input{reinterpret_cast<const uint8_t*>(file.data()), file.size(), 0};
    png_set_read_fn(png, &input, pngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    pixels.resize(size_t(width) * height * 4);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

void rawJpeg(const std::string& file, std::vector<uint8_t>& pixels) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 4;
    pixels.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void rawWebP(const std::string& file, std::vector<uint8_t>& pixels) {
    int width = 0, height = 0;
    WebPGetInfo(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &width, &height);
    pixels.resize(size_t(width) * height * 4);
    WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(file.data()), file.size(), pixels.data(),
                       pixels.size(), width * 4);
}

// A bare libmng display loop: one frame per resume, into a canvas.
struct RawMng {
    const std::string* file;
    size_t offset = 0;
    uint32_t ticks = 0;
    std::vector<uint8_t> canvas;
    uint32_t width = 0;
    mng_handle handle = nullptr;
    int frame = 0;
};

RawMng* rawOf(mng_handle handle) {
    return static_cast<RawMng*>(mng_get_userdata(handle));
}

void startRawMng(RawMng& raw) {
    raw.handle = mng_initialize(
        &raw, [](mng_size_t length) -> mng_ptr { return std::calloc(1, length); },
        [](mng_ptr pointer, mng_size_t) { std::free(pointer); }, nullptr);
    mng_set_doprogressive(raw.handle, MNG_FALSE);
    mng_set_suspensionmode(raw.handle, MNG_TRUE);
    mng_setcb_openstream(raw.handle, [](mng_handle) -> mng_bool { return MNG_TRUE; });
    mng_setcb_closestream(raw.handle, [](mng_handle) -> mng_bool { return MNG_TRUE; });
    mng_setcb_readdata(raw.handle,
                       [](mng_handle handle, mng_ptr buffer, mng_uint32 length, mng_uint32p read) {
                           RawMng* self = rawOf(handle);
                           const size_t count = std::min<size_t>(length, self->file->size() - self->offset);
                           std::memcpy(buffer, self->file->data() + self->offset, count);
                           self->offset += count;
                           *read = mng_uint32(count);
                           return mng_bool(count ? MNG_TRUE : MNG_FALSE);
                       });
    mng_setcb_processheader(raw.handle, [](mng_handle handle, mng_uint32 width, mng_uint32 height) {
        RawMng* self = rawOf(handle);
        self->width = width;
        self->canvas.assign(size_t(width) * height * 4, 0);
        mng_set_canvasstyle(handle, MNG_CANVAS_RGBA8_PM);
        return mng_bool(MNG_TRUE);
    });
    mng_setcb_getcanvasline(raw.handle, [](mng_handle handle, mng_uint32 line) -> mng_ptr {
        RawMng* self = rawOf(handle);
        return self->canvas.data() + size_t(line) * self->width * 4;
    });
    mng_setcb_refresh(raw.handle, [](mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) -> mng_bool {
        return MNG_TRUE;
    });
    mng_setcb_gettickcount(raw.handle, [](mng_handle handle) -> mng_uint32 { return rawOf(handle)->ticks; });
    mng_setcb_settimer(raw.handle, [](mng_handle handle, mng_uint32 delay) -> mng_bool {
        rawOf(handle)->ticks += delay;
        return MNG_TRUE;
    });
    mng_readdisplay(raw.handle);
}

// library: the bare loop; premultiplied: the same followed by the same
// premultiplication (for images with alpha), which ours does as well.
void report(const char* what, double ours, double library, double premultiplied) {
    const double ratio = ours / premultiplied;
    std::printf("%-24s ours %7.2f ms  library %7.2f ms  + premultiply %6.2f ms  ratio %.3f %s\n", what,
                ours / 1e6, library / 1e6, (premultiplied - library) / 1e6, ratio,
                ratio <= 1.2 ? "ok" : "SLOW");
}

}  // namespace

int main() {
    const Images images = makeImages();
    std::vector<uint8_t> pixels;
    SurfaceDecoderPNG png(false);
    SurfaceDecoderJPEG jpeg;
    SurfaceDecoderWebP webp;

    auto ours = [](SurfaceDecoder& decoder, const std::string& file) {
        auto data = std::make_shared<DataBuffer>(file);
        return bestNsPerRun(10, [&] {
            SurfaceDecoder::DecodeRequest request;
            if (!decoder.decode(data, request)) std::abort();
        });
    };
    auto premultiplied = [&](void (*raw)(const std::string&, std::vector<uint8_t>&),
                             const std::string& file) {
        return bestNsPerRun(10, [&] {
            raw(file, pixels);
            Surface::premultiplyAlpha(Surface::kPixelFormat, pixels.data(), kWidth, kHeight, kWidth * 4);
        });
    };
    auto bare = [&](void (*raw)(const std::string&, std::vector<uint8_t>&), const std::string& file) {
        return bestNsPerRun(10, [&] { raw(file, pixels); });
    };
    const double pngRgba = bare(rawPng, images.pngRgba);
    const std::string size = " " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    report(("PNG" + size + " RGBA").c_str(), ours(png, images.pngRgba), pngRgba,
           premultiplied(rawPng, images.pngRgba));
    const double pngRgb = bare(rawPng, images.pngRgb);
    report(("PNG" + size + " RGB").c_str(), ours(png, images.pngRgb), pngRgb, pngRgb);
    const double jpegBare = bare(rawJpeg, images.jpeg);
    report(("JPEG" + size).c_str(), ours(jpeg, images.jpeg), jpegBare, jpegBare);
    const double lossy = bare(rawWebP, images.webpLossy);
    report(("WebP lossy" + size).c_str(), ours(webp, images.webpLossy), lossy, lossy);
    report(("WebP lossless" + size).c_str(), ours(webp, images.webpLossless),
           bare(rawWebP, images.webpLossless), premultiplied(rawWebP, images.webpLossless));

    // One MNG frame: ours through the controller's timer step (libmng's
    // display into the canvas and the copy into the surface) against a bare
    // display loop; 8 frames per round, the loop back included.
    SurfaceDecoderMNG mng;
    auto data = std::make_shared<DataBuffer>(images.mng);
    SurfaceDecoder::DecodeRequest request;
    if (!mng.decode(data, request)) std::abort();
    auto controller = std::dynamic_pointer_cast<SurfaceControllerMNG>(request.surface->controller());
    controller->start();
    const std::shared_ptr<MNGTimer> timer = controller->timer();
    const double oursFrame = bestNsPerRun(8, [&] { timer->nextFrame(controller); });
    RawMng raw;
    raw.file = &images.mng;
    startRawMng(raw);
    const double libraryFrame = bestNsPerRun(8, [&] {
        if (++raw.frame == 8) {
            raw.frame = 0;
            raw.ticks = 0;
            mng_display_reset(raw.handle);
            mng_display(raw.handle);
        } else {
            mng_display_resume(raw.handle);
        }
    });
    report(("MNG " + std::to_string(kMngWidth) + "x" + std::to_string(kMngHeight) + " frame").c_str(),
           oursFrame, libraryFrame, libraryFrame);
    mng_cleanup(&raw.handle);
    return 0;
}
