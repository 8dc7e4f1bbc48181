#include "SurfaceDecoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "Animation.h"
#include "DumpFiles.h"
#include "Log.h"
#include "OpenGLContext.h"
#include "PlatformImageDecode.h"
#include "SurfaceCache.h"
#include "SurfaceDecoderJPEG.h"
#include "SurfaceDecoderMNG.h"
#include "SurfaceDecoderPNG.h"
#include "SurfaceDecoderWebP.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

SurfaceDecoder::List*& registry() {
    static SurfaceDecoder::List* list = nullptr;
    return list;
}

int appendToBuffer(const void* bytes, size_t count, void* user) {
    auto* buffer = static_cast<std::vector<uint8_t>*>(user);
    const auto* first = static_cast<const uint8_t*>(bytes);
    buffer->insert(buffer->end(), first, first + count);
    return 1;
}

// The file of a write: opened with the first bytes, so a decoder that
// cannot encode leaves nothing behind.
struct FileContext {
    int fd = -1;
    std::string name;
};

int writeToFile(const void* bytes, size_t count, void* user) {
    auto* context = static_cast<FileContext*>(user);
    if (context->fd < 0) {
        context->fd = DumpFiles::openNew(context->name);
        if (context->fd < 0) return 0;
    }
    const auto* next = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(context->fd, next, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return 0;
        next += written;
        count -= size_t(written);
    }
    return 1;
}

}  // namespace

SurfaceDecoder::~SurfaceDecoder() = default;

base::Variant SurfaceDecoder::libraryInfo() {
    return base::Variant();
}

bool SurfaceDecoder::writeFile(const std::shared_ptr<Surface>& surface, const std::string& path) {
    const std::vector<std::string> names = extensions();
    if (names.empty()) return false;
    FileContext context;
    context.name = path + "." + names.front();
    const bool encoded = encodeSurface(surface, writeToFile, &context);
    if (context.fd < 0) return false;
    const bool closed = ::close(context.fd) == 0;
    if (encoded && closed) return true;
    std::remove(context.name.c_str());
    return false;
}

SurfaceDecoder::List& SurfaceDecoder::decoders() {
    List*& list = registry();
    if (!list) list = new List;
    return *list;
}

void SurfaceDecoder::cleanup() {
    List*& list = registry();
    delete list;
    list = nullptr;
}

void SurfaceDecoder::createDecoders(bool platformDecoders) {
    create<SurfaceDecoderPNG>(true);
    if (platformDecoders) create<PlatformSurfaceDecoder>();
    create<SurfaceDecoderJPEG>();
    create<SurfaceDecoderPNG>(false);
    create<SurfaceDecoderMNG>();
    create<SurfaceDecoderWebP>();
}

bool SurfaceDecoder::decodeData(const List& decoders, const std::shared_ptr<base::DataBuffer>& data,
                                DecodeRequest& request) {
    for (const auto& decoder : decoders)
        if (decoder->decode(data, request)) return true;
    return false;
}

SurfaceDecoder::Size SurfaceDecoder::imageSize(const List& decoders,
                                               const std::shared_ptr<base::DataBuffer>& data) {
    DecodeRequest request;
    request.mode = 0;
    for (const auto& decoder : decoders)
        if (decoder->decode(data, request)) return request.size;
    return Size();
}

std::vector<uint8_t> SurfaceDecoder::encode(const List& decoders, const std::shared_ptr<Surface>& surface) {
    for (const auto& decoder : decoders) {
        std::vector<uint8_t> bytes;
        if (decoder->encodeSurface(surface, appendToBuffer, &bytes)) return bytes;
    }
    return std::vector<uint8_t>();
}

bool SurfaceDecoder::postWrite(const List& decoders, const std::shared_ptr<Surface>& surface,
                               const std::string& path) {
    if (!surface || !surface->isValid()) return false;
    // Runs at once on the animation thread; false when no thread would run it.
    return Animation::sendEvent(std::make_shared<SurfaceDecoderWriteEvent>(surface, path, decoders));
}

std::vector<base::Variant> SurfaceDecoder::libraryInfos(const List& decoders) {
    std::vector<base::Variant> infos;
    for (const auto& decoder : decoders) {
        base::Variant info = decoder->libraryInfo();
        if (!info.isNull()) infos.push_back(info);
    }
    return infos;
}

std::vector<std::string> SurfaceDecoder::allExtensions(const List& decoders) {
    std::vector<std::string> all;
    for (const auto& decoder : decoders)
        for (const std::string& extension : decoder->extensions())
            if (std::find(all.begin(), all.end(), extension) == all.end()) all.push_back(extension);
    return all;
}

int32_t SurfaceDecoder::maxImageSide() {
    return OpenGLContext::surfaceSideLimit();
}

bool SurfaceDecoder::acceptSize(const char* format, int64_t width, int64_t height) {
    const int32_t side = maxImageSide();
    if (width <= side && height <= side && uint64_t(width) * uint64_t(height) * 4 <= kMaxImageBytes)
        return true;
    base::Log::error(TRACE_UI_ENGINE, "%s image of %lldx%lld refused: larger than %dx%d or %llu bytes",
                     format, static_cast<long long>(width), static_cast<long long>(height), side, side,
                     static_cast<unsigned long long>(kMaxImageBytes));
    return false;
}

std::shared_ptr<Surface> SurfaceDecoder::createSurfaceFor(int32_t width, int32_t height, uint32_t flags) {
    std::shared_ptr<Surface> surface;
    if (std::shared_ptr<SurfaceCache> cache = SurfaceCache::imageCache())
        surface = cache->createSurface(width, height, flags);
    else
        surface = std::make_shared<Surface>(width, height, flags);
    if (!surface || !surface->isValid()) return nullptr;
    return surface;
}

bool SurfaceDecoder::SurfaceTarget::open(int32_t width, int32_t height, uint32_t flags) {
    surface = createSurfaceFor(width, height, flags | (m_fast ? Surface::FastDecode : 0u));
    if (!surface) return false;
    lock = std::make_unique<Surface::PixelLock>(surface, Surface::PixelLock::Write);
    pixels = lock->data;
    format = lock->format;
    stride = lock->bytesPerLine;
    return pixels != nullptr;
}

bool SurfaceDecoder::MemoryTarget::open(int32_t width, int32_t height, uint32_t) {
    stride = size_t(width) * ((format & 0x02) ? 4 : 3);
    m_memory.assign(stride * size_t(height), 0);
    pixels = m_memory.data();
    return true;
}

bool PlatformSurfaceDecoder::decode(const std::shared_ptr<base::DataBuffer>& data, DecodeRequest& request) {
    if (request.mode == 0) {
        const std::pair<int32_t, int32_t> size = platformImageSize(data);
        if (size.first <= 0 || size.second <= 0) return false;
        request.size = Size{size.first, size.second};
        return true;
    }
    std::shared_ptr<Surface> surface = platformDecodeSurface(data, request.fast);
    if (!surface) return false;
    request.surface = surface;
    return true;
}

bool PlatformSurfaceDecoder::encodeSurface(const std::shared_ptr<Surface>&, WriteCallback, void*) {
    return false;
}

bool PlatformSurfaceDecoder::writeFile(const std::shared_ptr<Surface>& surface, const std::string& path) {
    return platformWriteSurface(surface, path);
}

std::vector<std::string> PlatformSurfaceDecoder::extensions() {
    return platformImageExtensions();
}

namespace {

std::vector<std::weak_ptr<SurfaceDecoder>> weakList(const SurfaceDecoder::List& decoders) {
    return std::vector<std::weak_ptr<SurfaceDecoder>>(decoders.begin(), decoders.end());
}

}  // namespace

SurfaceDecoderWriteEvent::SurfaceDecoderWriteEvent(const std::shared_ptr<Surface>& surface,
                                                   const std::string& path,
                                                   const SurfaceDecoder::List& decoders)
    : surface(surface), path(path), decoders(weakList(decoders)) {}

void SurfaceDecoderWriteEvent::run() {
    for (const auto& weak : decoders) {
        std::shared_ptr<SurfaceDecoder> decoder = weak.lock();
        if (decoder && decoder->writeFile(surface, path)) return;
    }
}

std::string SurfaceDecoderWriteEvent::describe() const {
    return "SurfaceDecodersWriteEvent for " + path;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
