#include "SurfaceDecoderJPEG.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// A 1920-pixel colour row fits on the stack; wider rows allocate.
constexpr size_t kStackRowBytes = 5760;

struct MemorySource {
    jpeg_source_mgr manager;
    const uint8_t* data;
    size_t length;
    size_t handedOut;
    JOCTET fakeEnd[2];
};

struct ErrorManager {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void initSource(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
    source->fakeEnd[0] = 0xFF;
    source->fakeEnd[1] = JPEG_EOI;
    source->manager.next_input_byte = nullptr;
    source->manager.bytes_in_buffer = 0;
}

// All the data at once; past its end, an end-of-image marker, so a cut
// file still completes from what there is.
boolean fillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<MemorySource*>(cinfo->src);
    if (source->handedOut < source->length) {
        source->manager.next_input_byte = source->data + source->handedOut;
        source->manager.bytes_in_buffer = source->length - source->handedOut;
        source->handedOut = source->length;
    } else {
        source->manager.next_input_byte = source->fakeEnd;
        source->manager.bytes_in_buffer = 2;
    }
    return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr& manager = cinfo->src[0];
    const size_t skip = size_t(count);
    if (skip > manager.bytes_in_buffer) {
        manager.next_input_byte += manager.bytes_in_buffer;
        manager.bytes_in_buffer = 0;
        return;
    }
    manager.next_input_byte += skip;
    manager.bytes_in_buffer -= skip;
}

void termSource(j_decompress_ptr) {}

void errorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void outputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    base::Log::error(TRACE_UI_ENGINE, "JPEG Error: %s", text);
}

// Ends the decode as a fatal error before the scan past the limit is read.
void checkScans(j_common_ptr cinfo) {
    const int scans = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scans <= SurfaceDecoderJPEG::kMaxScans) return;
    base::Log::error(TRACE_UI_ENGINE, "JPEG image refused: more than %d scans",
                     SurfaceDecoderJPEG::kMaxScans);
    errorExit(cinfo);
}

// Holds no object with a destructor: libjpeg's errors jump back into it.
bool readJpeg(const uint8_t* bytes, size_t length, int32_t mode, SurfaceDecoder::Size& size,
              SurfaceDecoder::Target* target) {
    if (!bytes || length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    jpeg_progress_mgr progress;
    MemorySource source;
    JSAMPLE stackRow[kStackRowBytes];
    JSAMPLE* volatile heapRow = nullptr;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = errorExit;
    error.manager.output_message = outputMessage;
    if (setjmp(error.jump)) {
        std::free(heapRow);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = SurfaceDecoderJPEG::kMaxLibraryMemory;
    // Called as libjpeg reads each scan's rows.
    std::memset(&progress, 0, sizeof progress);
    progress.progress_monitor = checkScans;
    cinfo.progress = &progress;
    std::memset(&source.manager, 0, sizeof source.manager);
    source.manager.init_source = initSource;
    source.manager.fill_input_buffer = fillInput;
    source.manager.skip_input_data = skipInput;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = termSource;
    source.data = bytes;
    source.length = length;
    source.handedOut = 0;
    cinfo.src = &source.manager;
    jpeg_read_header(&cinfo, TRUE);
    bool done = false;
    if (!SurfaceDecoder::acceptSize("JPEG", cinfo.image_width, cinfo.image_height)) {
        // Refused before anything is allocated for the pixels.
    } else if (mode == 0) {
        jpeg_calc_output_dimensions(&cinfo);
        size.width = int32_t(cinfo.output_width);
        size.height = int32_t(cinfo.output_height);
        done = true;
    } else {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_calc_output_dimensions(&cinfo);
        // Grey or colour only (CMYK and the like are refused).
        const int components = cinfo.out_color_components;
        const int32_t width = int32_t(cinfo.output_width);
        const int32_t height = int32_t(cinfo.output_height);
        if ((components == 1 || components == 3) && target->open(width, height, 0)) {
            // Into R,G,B,A rows libjpeg-turbo writes the pixels itself, alpha
            // 255, the same samples as the conversion below.
            const bool direct = (target->format & 0x66) == 0x22;
            if (direct) cinfo.out_color_space = JCS_EXT_RGBX;
            jpeg_start_decompress(&cinfo);
            const size_t rowBytes = size_t(width) * size_t(cinfo.output_components);
            JSAMPLE* row = stackRow;
            if (!direct && rowBytes > kStackRowBytes)
                row = heapRow = static_cast<JSAMPLE*>(std::malloc(rowBytes));
            if (row) {
                while (cinfo.output_scanline < cinfo.output_height) {
                    uint8_t* const out = target->pixels + cinfo.output_scanline * target->stride;
                    JSAMPROW rows[1] = {direct ? out : row};
                    jpeg_read_scanlines(&cinfo, rows, 1);
                    if (!direct) SurfaceDecoderJPEG::convertRow(components, target->format, row, out, width);
                }
                size.width = width;
                size.height = height;
                done = true;
            }
        }
        if (done) jpeg_finish_decompress(&cinfo);
    }
    std::free(heapRow);
    jpeg_destroy_decompress(&cinfo);
    return done;
}

}  // namespace

bool SurfaceDecoderJPEG::convertRow(int components, uint32_t format, const uint8_t* in, uint8_t* out,
                                    int32_t width) {
    if (components == 1) {
        if (!(format & 0x02)) {
            for (int32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        } else if (format & 0x40) {
            for (int32_t x = 0; x < width; ++x, out += 4) {
                out[0] = 255;
                out[1] = out[2] = out[3] = in[x];
            }
        } else {
            for (int32_t x = 0; x < width; ++x, out += 4) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = 255;
            }
        }
        return true;
    }
    if (components != 3) return false;
    switch (format & 0x66) {
        case 0x02:
            for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
            }
            return true;
        case 0x04:
            for (int32_t x = 0; x < width; ++x, in += 3, out += 3)
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
            return true;
        case 0x22:
            for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
            }
            return true;
        case 0x24:
            std::memcpy(out, in, size_t(width) * 3);
            return true;
        case 0x42:
            for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = 255, out[1] = in[2], out[2] = in[1], out[3] = in[0];
            }
            return true;
        case 0x62:
            for (int32_t x = 0; x < width; ++x, in += 3, out += 4) {
                out[0] = 255, out[1] = in[0], out[2] = in[1], out[3] = in[2];
            }
            return true;
        default:
            return false;
    }
}

bool SurfaceDecoderJPEG::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (!data) return false;
    SurfaceTarget target(request.fast);
    Size size;
    if (!readJpeg(data->data(), size_t(data->size()), request.mode, size, &target)) return false;
    if (request.mode == 0)
        request.size = size;
    else
        request.surface = target.surface;
    return true;
}

bool SurfaceDecoderJPEG::decodePixels(const uint8_t* bytes, size_t length, uint32_t format,
                                      std::vector<uint8_t>& pixels, Size& size) {
    MemoryTarget target(format, pixels);
    return readJpeg(bytes, length, 1, size, &target);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
