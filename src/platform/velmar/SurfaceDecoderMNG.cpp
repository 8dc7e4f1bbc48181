#include "SurfaceDecoderMNG.h"

#include <libmng.h>

#include <cstdlib>
#include <cstring>

#include "SurfaceControllerMNG.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

const uint8_t kSignature[8] = {0x8A, 0x4D, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// What the size pass needs: libmng stops right after the header.
struct SizePass {
    const uint8_t* data;
    uint32_t length;
    uint32_t offset;
    int32_t width;
    int32_t height;
};

SizePass* passOf(mng_handle handle) {
    return static_cast<SizePass*>(mng_get_userdata(handle));
}

mng_ptr MNG_DECL allocateZeroed(mng_size_t length) {
    return std::calloc(1, length);
}

void MNG_DECL release(mng_ptr pointer, mng_size_t) {
    std::free(pointer);
}

mng_bool MNG_DECL accept(mng_handle) {
    return MNG_TRUE;
}

mng_bool MNG_DECL acceptTrace(mng_handle, mng_int32, mng_int32, mng_pchar) {
    return MNG_TRUE;
}

mng_bool MNG_DECL readData(mng_handle handle, mng_ptr buffer, mng_uint32 length, mng_uint32p read) {
    SizePass* pass = passOf(handle);
    if (pass->offset >= pass->length) {
        *read = 0;
        return MNG_FALSE;
    }
    const mng_uint32 count = std::min(length, pass->length - pass->offset);
    std::memcpy(buffer, pass->data + pass->offset, count);
    pass->offset += count;
    *read = count;
    return MNG_TRUE;
}

mng_bool MNG_DECL processHeader(mng_handle handle, mng_uint32 width, mng_uint32 height) {
    SizePass* pass = passOf(handle);
    pass->width = width > 0x7FFFFFFF ? 0 : int32_t(width);
    pass->height = height > 0x7FFFFFFF ? 0 : int32_t(height);
    return MNG_FALSE;
}

mng_ptr MNG_DECL noLine(mng_handle, mng_uint32) {
    return nullptr;
}

mng_bool MNG_DECL acceptRefresh(mng_handle, mng_uint32, mng_uint32, mng_uint32, mng_uint32) {
    return MNG_TRUE;
}

mng_uint32 MNG_DECL noTicks(mng_handle) {
    return 0;
}

mng_bool MNG_DECL acceptTimer(mng_handle, mng_uint32) {
    return MNG_TRUE;
}

mng_bool MNG_DECL acceptTerm(mng_handle, mng_uint8, mng_uint8, mng_uint32, mng_uint32) {
    return MNG_TRUE;
}

mng_bool MNG_DECL silentError(mng_handle, mng_int32, mng_int8, mng_chunkid, mng_uint32, mng_int32, mng_int32,
                              mng_pchar) {
    return MNG_TRUE;
}

uint32_t bigEndian(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

bool SurfaceDecoderMNG::acceptChunkSizes(const uint8_t* bytes, size_t length) {
    static const char* const kHeaders[] = {"MHDR", "IHDR", "JHDR", "BASI"};
    for (size_t offset = 8; offset + 8 <= length;) {
        const uint32_t chunkLength = bigEndian(bytes + offset);
        const uint8_t* type = bytes + offset + 4;
        for (const char* header : kHeaders) {
            if (std::memcmp(type, header, 4) != 0 || chunkLength < 8 || offset + 16 > length) continue;
            if (!acceptSize("MNG", bigEndian(bytes + offset + 8), bigEndian(bytes + offset + 12)))
                return false;
        }
        // Length, type, data and CRC; a length past the end ends the walk.
        offset += 12 + size_t(chunkLength);
    }
    return true;
}

bool SurfaceDecoderMNG::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (!data || data->size() < 8 || std::memcmp(data->data(), kSignature, 8) != 0) return false;
    if (!acceptChunkSizes(data->data(), size_t(data->size()))) return false;
    SizePass pass{data->data(), uint32_t(data->size()), 0, 0, 0};
    if (mng_handle handle = mng_initialize(&pass, allocateZeroed, release, acceptTrace)) {
        mng_set_doprogressive(handle, MNG_FALSE);
        mng_set_suspensionmode(handle, MNG_TRUE);
        mng_setcb_openstream(handle, accept);
        mng_setcb_closestream(handle, accept);
        mng_setcb_readdata(handle, readData);
        mng_setcb_processheader(handle, processHeader);
        mng_setcb_getcanvasline(handle, noLine);
        mng_setcb_refresh(handle, acceptRefresh);
        mng_setcb_gettickcount(handle, noTicks);
        mng_setcb_settimer(handle, acceptTimer);
        mng_setcb_processterm(handle, acceptTerm);
        mng_setcb_errorproc(handle, silentError);
        mng_readdisplay(handle);
        mng_cleanup(&handle);
    }
    if (pass.width <= 0 || pass.height <= 0) return false;
    if (request.mode == 0) {
        request.size = Size{pass.width, pass.height};
        return true;
    }
    std::shared_ptr<Surface> surface = createSurfaceFor(
        pass.width, pass.height, Surface::HasAlpha | (request.fast ? Surface::FastDecode : 0u));
    if (!surface) return false;
    request.surface = surface;
    surface->setController(std::make_shared<SurfaceControllerMNG>(surface, data, pass.width, pass.height));
    return true;
}

base::Variant SurfaceDecoderMNG::libraryInfo() {
    base::Variant info;
    info["name"] = "libmng";
    info["compiled"] = MNG_VERSION_TEXT;
    const char* runtime = mng_version_text();
    info["runtime"] = runtime ? base::Variant(runtime) : base::Variant();
    return info;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
