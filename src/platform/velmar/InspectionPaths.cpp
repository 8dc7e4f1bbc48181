#include "InspectionPaths.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "AnimationTask.h"
#include "ConsoleSupport.h"
#include "DiskCache.h"
#include "HTTPApplication.h"
#include "ResourceCache.h"
#include "ResourceResponse.h"
#include "Screen.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "SurfaceDecoder.h"
#include "SurfaceDecoderPNG.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// How long the server's thread waits for the animation thread to read and
// encode pixels.
constexpr int kEncodeTimeoutMs = 5000;

}  // namespace

base::DataBuffer InspectionPaths::encodeSurface(const std::shared_ptr<Surface>& surface) {
    if (!surface) return base::DataBuffer();
    return AnimationTask::runOnAnimationThread(
        [surface] {
            const std::vector<uint8_t> encoded = SurfaceDecoder::encode(SurfaceDecoder::decoders(), surface);
            return base::DataBuffer(encoded.data(), int(encoded.size()));
        },
        kEncodeTimeoutMs);
}

#ifdef ZV_INSPECTION_PATHS

namespace {

const std::string kSurfacePrefix = "/velmar/surface/";
const std::string kTextPrefix = "/velmar/text/";
const std::string kResourcePrefix = "/velmar/resource/";
const std::string kDiskPrefix = "/velmar/disk/";

bool startsWith(const std::string& path, const std::string& prefix) {
    return path.compare(0, prefix.size(), prefix) == 0;
}

// The key after the prefix as the caches' finders take it.
DiskCache::ListFilter filterOf(const std::string& path, const std::string& prefix) {
    const CacheEntryName key = parseCacheKey(path.substr(prefix.size()));
    DiskCache::ListFilter filter;
    filter.text = key.text;
    filter.item = reinterpret_cast<const void*>(static_cast<uintptr_t>(key.address));
    filter.index = int32_t(key.position);
    return filter;
}

// The link of an entry selected by its address.
std::string addressLink(const std::string& prefix, const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    return prefix + text;
}

base::DataBuffer screenshot(const std::shared_ptr<Screen>& screen) {
    if (!screen) return base::DataBuffer();
    return AnimationTask::runOnAnimationThread(
        [screen] {
            const std::vector<uint8_t> pixels = screen->grabPixels();
            const int32_t width = screen->getRect().width;
            return pixels.empty() ? base::DataBuffer()
                                  : SurfaceDecoderPNG::encodeToBuffer(
                                        pixels.data(), width, screen->getRect().height,
                                        SurfaceDecoderPNG::kStraightRGBA, size_t(width) * 4);
        },
        kEncodeTimeoutMs);
}

base::DataBuffer surfaces(const std::shared_ptr<SurfaceCache>& cache, const std::string& path,
                          const std::string& prefix) {
    if (!cache) return base::DataBuffer();
    const std::vector<std::shared_ptr<Surface>> found = cache->list(filterOf(path, prefix));
    if (found.size() == 1) return InspectionPaths::encodeSurface(found.front());
    std::vector<http::DirectoryIndexEntry> entries;
    for (const std::shared_ptr<Surface>& surface : found)
        entries.push_back(
            {surface->describe(), addressLink(prefix, surface.get()), int32_t(surface->byteSize())});
    return http::HTTPApplication::directoryIndexPage(entries);
}

// What a response in the memory cache holds: its body, or for a script
// the program's text. Empty until the response is complete.
base::DataBuffer bodyOf(ResourceResponse& response) {
    base::ScopedMutex lock(response.mutex);
    if (!response.completed) return base::DataBuffer();
    if (!response.data.empty()) return response.data;
    const auto* script = dynamic_cast<ResourceResponseScript*>(&response);
    return script && script->program ? script->program->data : base::DataBuffer();
}

base::DataBuffer resources(const std::string& path) {
    const std::vector<std::shared_ptr<ResourceResponse>> found =
        ResourceCache::instance()->list(filterOf(path, kResourcePrefix));
    if (found.size() == 1) {
        base::DataBuffer body = bodyOf(*found.front());
        if (!body.empty()) return body;
    }
    std::vector<http::DirectoryIndexEntry> entries;
    for (const std::shared_ptr<ResourceResponse>& response : found)
        entries.push_back(
            {response->url, addressLink(kResourcePrefix, response.get()), bodyOf(*response).size()});
    return http::HTTPApplication::directoryIndexPage(entries);
}

base::DataBuffer diskEntries(const std::string& path) {
    const std::shared_ptr<DiskCache> cache = DiskCache::instance();
    if (!cache) return base::DataBuffer();
    // The disk cache finds its entries by text alone: a piece of the URL, or
    // the whole Base64 text of the entry's key.
    DiskCache::ListFilter filter;
    filter.text = filterOf(path, kDiskPrefix).text;
    const std::list<std::shared_ptr<DiskCache::Response>> found = cache->list(filter);
    if (found.size() == 1) return found.front()->data;
    std::vector<http::DirectoryIndexEntry> entries;
    for (const std::shared_ptr<DiskCache::Response>& response : found) {
        // Quoted, so that a key whose Base64 text starts with a digit or
        // "0x" is still read as the text it is.
        const std::string key = response->key.encode(base::DataBuffer::Base64).toString();
        entries.push_back({response->url, kDiskPrefix + "\"" + key + "\"", response->fileSize});
    }
    return http::HTTPApplication::directoryIndexPage(entries);
}

}  // namespace

bool InspectionPaths::served() {
    return true;
}

base::DataBuffer InspectionPaths::answer(const std::string& path, const Sources& sources) {
    if (path == "/img/screenshot") return screenshot(sources.screen);
    if (startsWith(path, kSurfacePrefix)) return surfaces(sources.images, path, kSurfacePrefix);
    if (startsWith(path, kTextPrefix)) return surfaces(sources.text, path, kTextPrefix);
    if (startsWith(path, kResourcePrefix)) return resources(path);
    if (startsWith(path, kDiskPrefix)) return diskEntries(path);
    return base::DataBuffer();
}

#else

bool InspectionPaths::served() {
    return false;
}

base::DataBuffer InspectionPaths::answer(const std::string&, const Sources&) {
    return base::DataBuffer();
}

#endif

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
