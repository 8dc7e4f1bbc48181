// The image decoders against independent decoders of the same files
// (Pillow, djpeg) on a corpus made at test time, their refusals, and the
// PNG encoder checked by pngcheck and read back by Pillow.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "ImageCorpus.h"
#include "LogRecorder.h"
#include "OpenGLContext.h"
#include "ProcessRunner.h"
#include "SurfaceCache.h"
#include "SurfaceDecoderJPEG.h"
#include "SurfaceDecoderMNG.h"
#include "SurfaceDecoderPNG.h"
#include "SurfaceDecoderWebP.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::ImageCorpus;

std::vector<uint8_t> pixelsOf(const std::shared_ptr<Surface>& surface) {
    Surface::PixelLock lock(surface, Surface::PixelLock::Read);
    if (!lock.data) return {};
    std::vector<uint8_t> pixels;
    for (int32_t row = 0; row < surface->getHeight(); ++row)
        pixels.insert(pixels.end(), lock.data + row * lock.bytesPerLine,
                      lock.data + row * lock.bytesPerLine + surface->getWidth() * 4);
    return pixels;
}

// Straight R,G,B,A to the premultiplied form of format 51.
std::vector<uint8_t> premultiplied(const std::string& straight) {
    std::vector<uint8_t> out(straight.begin(), straight.end());
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
        const int alpha = out[i + 3];
        for (int c = 0; c < 3; ++c) out[i + c] = alpha ? uint8_t(std::lround(out[i + c] * alpha / 255.0)) : 0;
    }
    return out;
}

// Index of the first byte differing by more than tolerance; -1 when none.
long firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance) {
    if (got.size() != want.size()) return 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (std::abs(int(got[i]) - int(want[i])) > tolerance) return long(i);
    return -1;
}

SurfaceDecoder::List allDecoders() {
    return {std::make_shared<SurfaceDecoderPNG>(true), std::make_shared<PlatformSurfaceDecoder>(),
            std::make_shared<SurfaceDecoderJPEG>(),    std::make_shared<SurfaceDecoderPNG>(false),
            std::make_shared<SurfaceDecoderMNG>(),     std::make_shared<SurfaceDecoderWebP>()};
}

class SurfaceDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ImageCorpus::get().ready()) << "the corpus maker failed"; }
    const ImageCorpus& corpus = ImageCorpus::get();
    SurfaceDecoder::List decoders = allDecoders();
};

TEST_F(SurfaceDecoderTest, PngAndWebPDecodeToPillowsPixelsPremultiplied) {
    std::vector<base::Variant> cases = corpus.cases("png");
    for (const base::Variant& entry : corpus.cases("webp")) cases.push_back(entry);
    for (const base::Variant& entry : cases) {
        if (!entry["ok"].boolean()) continue;
        const std::string name = entry["name"].string();
        SCOPED_TRACE(name);
        const auto data = ImageCorpus::data(ImageCorpus::read(entry["file"].string()));
        const SurfaceDecoder::Size size = SurfaceDecoder::imageSize(decoders, data);
        EXPECT_EQ(size.width, entry["width"].integer());
        EXPECT_EQ(size.height, entry["height"].integer());

        SurfaceDecoder::DecodeRequest request;
        request.fast = true;
        ASSERT_TRUE(SurfaceDecoder::decodeData(decoders, data, request));
        ASSERT_TRUE(request.surface);
        EXPECT_EQ(request.surface->getWidth(), entry["width"].integer());
        EXPECT_TRUE(request.surface->flags() & Surface::FastDecode);
        const std::vector<uint8_t> want = premultiplied(ImageCorpus::read(corpus.path(name + ".expect")));
        EXPECT_EQ(firstDifference(pixelsOf(request.surface), want, 1), -1);
    }
}

TEST_F(SurfaceDecoderTest, AlphaFlagFollowsTheImage) {
    const struct {
        const char* name;
        bool alpha;
    } cases[] = {
        {"png_rgba", true},  {"png_rgb", false},       {"png_palette_trns", true}, {"png_grey_trns", true},
        {"png_grey", false}, {"png_grey_alpha", true}, {"webp_alpha_lossy", true}, {"webp_lossless", false},
        {"jpeg_rgb", false}, {"mng_one", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceDecoder::DecodeRequest request;
        ASSERT_TRUE(SurfaceDecoder::decodeData(
            decoders, ImageCorpus::data(ImageCorpus::read(corpus.entry(c.name)["file"].string())), request));
        EXPECT_EQ(request.surface->hasAlpha(), c.alpha);
        EXPECT_FALSE(request.surface->flags() & Surface::FastDecode);
    }
}

TEST_F(SurfaceDecoderTest, JpegEqualsTheFastDjpegDecodeAndStaysNearPillows) {
    for (const base::Variant& entry : corpus.cases("jpg")) {
        if (!entry["ok"].boolean()) continue;
        const std::string name = entry["name"].string();
        SCOPED_TRACE(name);
        const auto data = ImageCorpus::data(ImageCorpus::read(entry["file"].string()));
        test::ScopedRecordingSink log;
        SurfaceDecoder::DecodeRequest request;
        ASSERT_TRUE(SurfaceDecoder::decodeData(decoders, data, request));
        const std::vector<uint8_t> got = pixelsOf(request.surface);
        const std::string expect = ImageCorpus::read(corpus.path(name + ".expect"));
        EXPECT_EQ(firstDifference(got, std::vector<uint8_t>(expect.begin(), expect.end()), 0), -1);
        // A cut file completes from what there is, with one warning.
        const std::vector<std::string> warnings = log->texts(TRACE_UI_ENGINE);
        EXPECT_EQ(warnings.size(), name == "jpeg_truncated" ? 1u : 0u);
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].rfind("JPEG Error: ", 0), 0u) << warnings[0];
        }

        // How far the fast transform without smoothing lies from Pillow's
        // default (accurate, smoothed) decode.
        const std::string pillow = ImageCorpus::read(corpus.path(name + ".pillow"));
        ASSERT_EQ(pillow.size(), got.size());
        int largest = 0;
        double sum = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int difference = std::abs(int(got[i]) - int(uint8_t(pillow[i])));
            largest = std::max(largest, difference);
            sum += difference;
        }
        const double mean = sum / double(got.size());
        std::cout << "[jpeg vs Pillow] " << name << ": max " << largest << " mean " << mean << "\n";
        // The corpus's blue channel is a hard pattern (x * y mod 256) where
        // unsmoothed chroma and the fast transform part most: measured up to
        // a mean of 6.2 and a largest step of 91 (grey alone: 0.4 and 1).
        EXPECT_LE(mean, 8.0);
        EXPECT_LE(largest, 112);
    }
}

TEST_F(SurfaceDecoderTest, ProgressiveJpegsOfMoreScansThanTheLimitAreRefused) {
    // Every scan is a pass over the whole image: 2000 scans of a megapixel
    // took seconds and were shown.
    const std::vector<base::Variant> cases = corpus.cases("jpg_scans");
    ASSERT_EQ(cases.size(), 3u);
    for (const base::Variant& entry : cases) {
        const std::string name = entry["name"].string();
        SCOPED_TRACE(name);
        const auto data = ImageCorpus::data(ImageCorpus::read(entry["file"].string()));
        // The header alone has no scans to count.
        EXPECT_EQ(SurfaceDecoder::imageSize(decoders, data).width, entry["width"].integer());
        test::ScopedRecordingSink log;
        const auto began = std::chrono::steady_clock::now();
        SurfaceDecoder::DecodeRequest request;
        EXPECT_EQ(SurfaceDecoder::decodeData(decoders, data, request), entry["ok"].boolean());
        EXPECT_LT(test::msSince(began), 10000);
        const std::string logged = log->joined(TRACE_UI_ENGINE);
        if (entry["ok"].boolean()) {
            EXPECT_EQ(request.surface->getHeight(), entry["height"].integer());
            EXPECT_EQ(logged, "");
        } else {
            EXPECT_FALSE(request.surface);
            EXPECT_NE(logged.find("JPEG image refused: more than 64 scans"), std::string::npos) << logged;
        }
    }
}

TEST_F(SurfaceDecoderTest, BrokenAndForeignDataIsRefusedInBothModes) {
    const std::string png = ImageCorpus::read(corpus.entry("png_rgb")["file"].string());
    const std::string jpeg = ImageCorpus::read(corpus.entry("jpeg_rgb")["file"].string());
    const struct {
        const char* what;
        std::string bytes;
        bool size;  // mode 0 still succeeds (the header is intact)
    } cases[] = {
        {"nothing", "", false},
        {"one byte", "\xFF", false},
        {"seven PNG bytes", png.substr(0, 7), false},
        {"eight bytes, not a signature", "\x89PNX\r\n\x1a\n", false},
        {"two bytes other than a JPEG start", "\xFF\xD9", false},
        {"PNG cut inside its image data", ImageCorpus::read(corpus.entry("png_truncated")["file"].string()),
         true},
        {"PNG of width 0", ImageCorpus::read(corpus.entry("png_zero_width")["file"].string()), false},
        {"CMYK JPEG", ImageCorpus::read(corpus.entry("jpeg_cmyk")["file"].string()), true},
        {"JPEG cut inside its header", jpeg.substr(0, 40), false},
        {"WebP without its body",
         ImageCorpus::read(corpus.entry("webp_lossy")["file"].string()).substr(0, 30), true},
        {"MNG signature only", std::string("\x8aMNG\r\n\x1a\n", 8), false},
    };
    auto cache = std::make_shared<SurfaceCache>(0, SurfaceCache::Images);
    SurfaceCache::setImageCache(cache);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto data = ImageCorpus::data(c.bytes);
        const SurfaceDecoder::Size size = SurfaceDecoder::imageSize(decoders, data);
        EXPECT_EQ(size.width > 0, c.size);
        SurfaceDecoder::DecodeRequest request;
        EXPECT_FALSE(SurfaceDecoder::decodeData(decoders, data, request));
        EXPECT_FALSE(request.surface);
    }
    // A surface made before the failure is held by nobody (no pixel lock
    // left behind either): all of the cache can go.
    cache->purge(-1);
    EXPECT_EQ(cache->count(), 0u);
    SurfaceCache::setImageCache(nullptr);
}

// Header bytes for an image of the given size in each format.
std::string withSize(const std::string& format, std::string bytes, uint32_t width, uint32_t height) {
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char(value >> (24 - 8 * i));
    };
    if (format == "png") {
        put32(16, width);
        put32(20, height);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()) + 12, 17);
        put32(29, uint32_t(crc));
    } else if (format == "mng") {
        put32(16, width);
        put32(20, height);
    } else if (format == "jpg") {
        const size_t sof = bytes.find("\xFF\xC0", 2);
        bytes[sof + 5] = char(height >> 8), bytes[sof + 6] = char(height);
        bytes[sof + 7] = char(width >> 8), bytes[sof + 8] = char(width);
    } else {  // lossless WebP: 14 bits each of width - 1 and height - 1
        const uint32_t bits = (width - 1) | (height - 1) << 14 | uint32_t(uint8_t(bytes[24]) >> 4) << 28;
        for (int i = 0; i < 4; ++i) bytes[21 + i] = char(bits >> (8 * i));
    }
    return bytes;
}

TEST_F(SurfaceDecoderTest, ImagesTooLargeForATextureOrTheByteLimitAreRefusedBeforeAnyAllocation) {
    // No GL context in this program: the side limit is the one without it.
    ASSERT_FALSE(OpenGLContext::maxTextureSizeKnown.load());
    ASSERT_EQ(SurfaceDecoder::maxImageSide(), 8192);
    auto cache = std::make_shared<SurfaceCache>(0, SurfaceCache::Images);
    SurfaceCache::setImageCache(cache);
    const struct {
        uint32_t width, height;
        bool accepted;
    } sizes[] = {
        {8193, 1, false},    // a side above the texture size
        {8192, 2048, true},  // exactly 64 MiB of pixels
        {8192, 2049, false}, {4097, 4097, false}, {1, 8193, false},
    };
    const struct {
        const char* format;
        const char* sample;
    } formats[] = {{"png", "png_rgb"}, {"jpg", "jpeg_rgb"}, {"webp", "webp_lossless"}, {"mng", "mng_one"}};
    for (const auto& f : formats) {
        const std::string sample = ImageCorpus::read(corpus.entry(f.sample)["file"].string());
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::string(f.format) + " " + std::to_string(s.width) + "x" +
                         std::to_string(s.height));
            const auto data = ImageCorpus::data(withSize(f.format, sample, s.width, s.height));
            test::ScopedRecordingSink log;
            const SurfaceDecoder::Size size = SurfaceDecoder::imageSize(decoders, data);
            if (s.accepted && std::string(f.format) != "mng") {
                EXPECT_EQ(size.width, int32_t(s.width));
                continue;
            }
            if (s.accepted) continue;  // libmng reads the frame size after its checksum: not comparable
            EXPECT_EQ(size.width, 0);
            SurfaceDecoder::DecodeRequest request;
            EXPECT_FALSE(SurfaceDecoder::decodeData(decoders, data, request));
            EXPECT_EQ(cache->count(), 0u);
            // Ours, or libpng's own limit set to the same side.
            const std::string logged = log->joined(TRACE_UI_ENGINE);
            EXPECT_TRUE(logged.find("refused") != std::string::npos ||
                        logged.find("exceeds user limit") != std::string::npos)
                << logged;
        }
    }
    SurfaceCache::setImageCache(nullptr);
}

TEST_F(SurfaceDecoderTest, RowsAreLaidOutAsEachPixelFormatSays) {
    // Straight R,G,B,A of two pixels: opaque red-ish and half-transparent.
    const uint8_t rgb[] = {200, 100, 50, 10, 20, 30};
    const uint8_t grey[] = {77, 200};
    const struct {
        uint32_t format;
        int components;
        std::vector<uint8_t> row;  // empty: no layout for this format
    } cases[] = {
        {51, 3, {200, 100, 50, 255, 10, 20, 30, 255}},
        {3, 3, {50, 100, 200, 255, 30, 20, 10, 255}},
        {4, 3, {50, 100, 200, 30, 20, 10}},
        {36, 3, {200, 100, 50, 10, 20, 30}},
        {99, 3, {255, 200, 100, 50, 255, 10, 20, 30}},
        {66, 3, {255, 50, 100, 200, 255, 30, 20, 10}},
        {0x26, 3, {}},
        {51, 1, {77, 77, 77, 255, 200, 200, 200, 255}},
        {99, 1, {255, 77, 77, 77, 255, 200, 200, 200}},
        {4, 1, {77, 77, 77, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " components " + std::to_string(c.components));
        std::vector<uint8_t> out(8, 0xEE);
        const bool laid = SurfaceDecoderJPEG::convertRow(c.components, c.format,
                                                         c.components == 3 ? rgb : grey, out.data(), 2);
        EXPECT_EQ(laid, !c.row.empty());
        const std::vector<uint8_t> want = laid ? c.row : std::vector<uint8_t>(8, 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + want.size()), want);
    }
}

TEST_F(SurfaceDecoderTest, PngAndWebPWriteEveryFourByteLayout) {
    // The reference pixels in each layout, from straight R,G,B,A.
    auto layout = [](const std::string& rgba, uint32_t format) {
        std::vector<uint8_t> straight(rgba.begin(), rgba.end());
        std::vector<uint8_t> pm = premultiplied(rgba);
        const std::vector<uint8_t>& source = (format & 0x10) ? pm : straight;
        std::vector<uint8_t> out;
        for (size_t i = 0; i < source.size(); i += 4) {
            const uint8_t r = source[i], g = source[i + 1], b = source[i + 2], a = source[i + 3];
            const bool redFirst = format & 0x20;
            const uint8_t c0 = redFirst ? r : b, c2 = redFirst ? b : r;
            if (format & 0x40)
                out.insert(out.end(), {a, c0, g, c2});
            else
                out.insert(out.end(), {c0, g, c2, a});
        }
        return out;
    };
    for (const char* name :
         {"png_rgba", "png_palette_trns", "png_grey", "webp_alpha_lossless", "webp_lossy"}) {
        const base::Variant entry = corpus.entry(name);
        const std::string bytes = ImageCorpus::read(entry["file"].string());
        const std::string expect = ImageCorpus::read(corpus.path(std::string(name) + ".expect"));
        const bool png = entry["format"].string() == "png";
        for (uint32_t format : {3u, 19u, 35u, 51u, 67u, 83u, 99u, 115u}) {
            SCOPED_TRACE(std::string(name) + " format " + std::to_string(format));
            std::vector<uint8_t> pixels;
            SurfaceDecoder::Size size;
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
            const bool decoded =
                png ? SurfaceDecoderPNG::decodePixels(data, bytes.size(), format, pixels, size)
                    : SurfaceDecoderWebP::decodePixels(data, bytes.size(), format, pixels, size);
            // WebP has no layout for alpha first with blue first.
            if (!png && (format & 0x60) == 0x40) {
                EXPECT_FALSE(decoded);
                continue;
            }
            ASSERT_TRUE(decoded);
            EXPECT_EQ(firstDifference(pixels, layout(expect, format), 1), -1);
        }
    }
}

class SurfaceEncoderTest : public SurfaceDecoderTest {
protected:
    std::shared_ptr<Surface> decoded(const char* name) {
        SurfaceDecoder::DecodeRequest request;
        SurfaceDecoder::decodeData(
            decoders, ImageCorpus::data(ImageCorpus::read(corpus.entry(name)["file"].string())), request);
        return request.surface;
    }
    test::TempDir dir;
};

TEST_F(SurfaceEncoderTest, PngsPassPngcheckAndReadBackAsTheStraightAlphaPixels) {
    for (const char* name : {"png_rgba", "webp_alpha_lossy", "jpeg_rgb"}) {
        SCOPED_TRACE(name);
        const std::shared_ptr<Surface> surface = decoded(name);
        ASSERT_TRUE(surface);
        const std::vector<uint8_t> premultipliedPixels = pixelsOf(surface);
        const std::vector<uint8_t> file = SurfaceDecoder::encode(decoders, surface);
        ASSERT_FALSE(file.empty());
        // Twice the same surface, the same file; the surface is unchanged.
        EXPECT_EQ(SurfaceDecoder::encode(decoders, surface), file);
        EXPECT_EQ(pixelsOf(surface), premultipliedPixels);

        const std::string path = dir.write(std::string(name) + ".png", std::string(file.begin(), file.end()));
        EXPECT_EQ(test::runCommand({"pngcheck", "-q", path}).exitCode, 0);
        const test::CommandResult pillow = test::runPython(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "assert im.mode == 'RGBA', im.mode\nsys.stdout.buffer.write(im.tobytes())",
            "", {path});
        ASSERT_EQ(pillow.exitCode, 0);
        std::vector<uint8_t> straight = premultipliedPixels;
        Surface::unpremultiplyAlpha(Surface::kPixelFormat, straight.data(), surface->getWidth(),
                                    surface->getHeight(), surface->getWidth() * 4);
        EXPECT_EQ(std::vector<uint8_t>(pillow.output.begin(), pillow.output.end()), straight);
    }
}

TEST_F(SurfaceEncoderTest, EachInstanceDoesOnlyItsOwnJobAndRefusalsLeaveNoFile) {
    const std::shared_ptr<Surface> surface = decoded("png_rgb");
    ASSERT_TRUE(surface);
    SurfaceDecoderPNG encoder(true), decoder(false);
    SurfaceDecoder::DecodeRequest request;
    EXPECT_FALSE(encoder.decode(
        ImageCorpus::data(ImageCorpus::read(corpus.entry("png_rgb")["file"].string())), request));
    std::vector<uint8_t> sink;
    const SurfaceDecoder::WriteCallback keep = [](const void*, size_t, void*) { return 1; };
    const SurfaceDecoder::WriteCallback refuse = [](const void*, size_t, void*) { return 0; };
    EXPECT_FALSE(decoder.encodeSurface(surface, keep, nullptr));
    EXPECT_TRUE(encoder.encodeSurface(surface, keep, nullptr));
    EXPECT_FALSE(encoder.encodeSurface(surface, refuse, nullptr));
    EXPECT_FALSE(encoder.encodeSurface(nullptr, keep, nullptr));
    EXPECT_FALSE(encoder.encodeSurface(std::make_shared<Surface>(100000, 1), keep, nullptr));
    EXPECT_TRUE(SurfaceDecoder::encode(decoders, nullptr).empty());

    SurfaceDecoderJPEG jpeg;
    const struct {
        const char* what;
        SurfaceDecoder* decoder;
        std::string path;
        bool written;
    } cases[] = {
        {"PNG", &encoder, dir.path() + "/grab", true},
        {"JPEG cannot encode", &jpeg, dir.path() + "/jpeg", false},
        {"missing folder", &encoder, dir.path() + "/none/grab", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.decoder->writeFile(surface, c.path), c.written);
        const std::string file = c.path + "." + c.decoder->extensions().front();
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, c.written);
    }
}

TEST_F(SurfaceEncoderTest, WritingNeverFollowsALinkAndKeepsTheOldFile) {
    const std::shared_ptr<Surface> surface = decoded("png_rgb");
    SurfaceDecoderPNG encoder(true);
    const std::string victim = dir.write("victim", "precious");
    const std::string path = dir.path() + "/dump";
    ASSERT_EQ(symlink(victim.c_str(), (path + ".png").c_str()), 0);
    ASSERT_TRUE(encoder.writeFile(surface, path));
    EXPECT_EQ(dir.read("victim"), "precious");
    struct stat info;
    ASSERT_EQ(lstat((path + ".png").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((path + ".png.bak").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // A second write keeps the first file as the backup.
    const std::string first = dir.read("dump.png");
    ASSERT_TRUE(encoder.writeFile(surface, path));
    EXPECT_EQ(dir.read("dump.png.bak"), first);
}

TEST(SurfaceDecoderRegistryTest, OrderExtensionsAndLibraries) {
    SurfaceDecoder::cleanup();
    SurfaceDecoder::List& empty = SurfaceDecoder::decoders();
    EXPECT_TRUE(empty.empty());
    SurfaceDecoder::DecodeRequest request;
    EXPECT_FALSE(SurfaceDecoder::decodeData(empty, std::make_shared<base::DataBuffer>("x"), request));
    EXPECT_EQ(SurfaceDecoder::imageSize(empty, nullptr).width, 0);
    EXPECT_TRUE(SurfaceDecoder::encode(empty, std::make_shared<Surface>(4, 4)).empty());
    EXPECT_TRUE(SurfaceDecoder::libraryInfos(empty).empty());
    EXPECT_TRUE(SurfaceDecoder::allExtensions(empty).empty());

    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "with platform decoders" : "without");
        SurfaceDecoder::cleanup();
        SurfaceDecoder::createDecoders(platform);
        const SurfaceDecoder::List& list = SurfaceDecoder::decoders();
        EXPECT_EQ(list.size(), platform ? 6u : 5u);
        EXPECT_EQ(SurfaceDecoder::allExtensions(list),
                  (std::vector<std::string>{"png", "jpg", "mng", "webp"}));
        const std::vector<base::Variant> infos = SurfaceDecoder::libraryInfos(list);
        std::vector<std::string> names;
        for (const base::Variant& info : infos) names.push_back(info["name"].string());
        EXPECT_EQ(names, (std::vector<std::string>{"libpng", "libpng", "libmng", "libwebp"}));
        EXPECT_EQ(infos[0]["compiled"].string(), std::to_string(PNG_LIBPNG_VER));
        EXPECT_EQ(infos[2]["compiled"].string(), "1.0.10");
        // Nothing to post to without an animation thread: not reported as posted.
        EXPECT_FALSE(SurfaceDecoder::postWrite(list, std::make_shared<Surface>(4, 4), "/nonexistent/x"));
        EXPECT_FALSE(SurfaceDecoder::postWrite(list, nullptr, "/nonexistent/x"));
        EXPECT_EQ(infos[3]["compiled"].string(), "");
        char version[16];
        std::snprintf(version, sizeof version, "%02x", unsigned(WebPGetDecoderVersion()));
        EXPECT_EQ(infos[3]["runtime"].string(), version);
    }
    SurfaceDecoder::cleanup();
}

// The corpus is made once per test program, in a folder that goes when the
// program ends: a day of runs leaves nothing in $TMPDIR.
TEST(ImageCorpusTest, ItsFolderEndsWithTheProgram) {
    const test::TempDir tmp;
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const test::CommandResult run = test::runCommand(
        {"env", "TMPDIR=" + tmp.path(), self, "--gtest_filter=SurfaceDecoderTest.AlphaFlagFollowsTheImage"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    ASSERT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test")) << run.output;
    EXPECT_EQ("", tmp.listing());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
