#include "ResourceResponse.h"

#include <cstring>

#include "CacheControl.h"
#include "Instrumentation.h"
#include "Log.h"
#include "MutexRank.h"
#include "ResourceCache.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "SurfaceDecoder.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

bool isHttpsUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "https://", 8) == 0;
}

std::string instrumentName(const char* base, const void* object) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%p", base, object);
    return name;
}

}  // namespace

ResourceResponse::Request::Request(const std::string& requestUrl, const base::DataBuffer& cacheKey,
                                   int32_t op, uint32_t requestFlags,
                                   const std::shared_ptr<ResourceResponse>& target)
    : NetworkRequest(requestUrl, cacheKey, op, requestFlags), response(target) {}

ResourceResponse::Request::~Request() = default;

uint32_t ResourceResponse::Request::cacheFlags() const {
    const std::string boot = ResourceCache::instance()->bootUrl();
    if (!boot.empty() && requestedUrl == boot) return CacheOnlyIfCached;
    return NetworkRequest::cacheFlags();
}

void ResourceResponse::Request::finished(int32_t networkError, int32_t httpStatus) {
    (void)networkError;
    std::shared_ptr<NetworkRequest> self = shared_from_this();
    ResourceCache::instance()->complete(std::static_pointer_cast<Request>(self), errorCode, httpStatus);
}

ResourceResponse::ResourceResponse(const std::string& requestUrl)
    : finalUrl(requestUrl),
      url(requestUrl),
      time(base::Time::monoMS()),
      mutex(MutexRank_ResourceResponseMutex, "ResourceResponseMutex") {}

ResourceResponse::~ResourceResponse() = default;

void ResourceResponse::dumpHeaders() {
    base::ScopedMutex lock(mutex);
    for (size_t i = 0; i < headers.size(); ++i) {
        base::Log::warn(TRACE_UI_ENGINE, " Header(%zu): %s: %s", i, headers[i].first.c_str(),
                        headers[i].second.c_str());
    }
}

void ResourceResponse::dump() {
    dumpHeaders();
}

int64_t ResourceResponse::baseCost() {
    int64_t total = 192;
    for (const auto& header : headers) total += int64_t(header.first.size()) + int64_t(header.second.size());
    return total + data.size();
}

int64_t ResourceResponse::cost() {
    base::ScopedMutex lock(mutex);
    return baseCost();
}

bool ResourceResponse::addRequest(const std::shared_ptr<ResourceRequest>& waiting) {
    bool done;
    {
        base::ScopedMutex lock(mutex);
        if (std::shared_ptr<Request> fetch = request.lock()) fetch->requests.insert(waiting);
        done = completed;
    }
    if (done) waiting->finished(shared_from_this(), ResourceSourceMemory);
    return done;
}

bool ResourceResponse::isExpired() {
    base::ScopedMutex lock(mutex);
    return completed && expiry != 0 && expiry < base::Time::now().ms();
}

bool ResourceResponse::isCompleted() {
    base::ScopedMutex lock(mutex);
    return completed;
}

std::string ResourceResponseData::describe() {
    base::ScopedMutex lock(mutex);
    return "Data(" + std::to_string(data.size()) + "): " + url;
}

void ResourceResponseData::dump() {
    dumpHeaders();
    base::ScopedMutex lock(mutex);
    base::Log::warn(TRACE_UI_ENGINE, " Data\n%s", base::Log::hexDump(data.data(), data.size()).c_str());
}

std::string ResourceResponseScript::describe() {
    const int64_t bytes = cost();
    return "Script(" + std::to_string(bytes) + "): " + url;
}

int64_t ResourceResponseScript::cost() {
    base::ScopedMutex lock(mutex);
    return baseCost() + (program ? program->size() : 0);
}

void ResourceResponseScript::finished(ResourceSource source) {
    program.reset();
    if (status < 200 || status > 300 || source == ResourceSourceRefresh) return;
    std::shared_ptr<Request> fetch = request.lock();
    const std::string from = fetch ? fetch->url : finalUrl;
    const std::string type = fetch ? headerValue("Content-Type", fetch->responseHeaders) : std::string();
    if (type == "application/javascript;compiled" && !isHttpsUrl(from)) {
        // Precompiled bytes are never run. Over TLS they are at least from
        // the server we trust and are taken as script text; in the clear
        // anyone on the path could have written them: no program at all.
        base::Log::error(TRACE_UI_ENGINE, "Refused precompiled script over an insecure connection: %s",
                         from.c_str());
        data.reset();
        return;
    }
    program = std::make_shared<ScriptProgram>();
    program->url = from;
    program->data = data;
    data.reset();
}

std::string ResourceResponseSurface::describe() {
    std::shared_ptr<Surface> held;
    {
        base::ScopedMutex lock(mutex);
        held = surfaceRef.lock();
    }
    if (held) return held->describe();
    return "Surface" + ResourceResponseData::describe();
}

void ResourceResponseSurface::touch() {
    base::ScopedMutex lock(mutex);
    std::shared_ptr<Surface> held = surfaceRef.lock();
    if (!held) return;
    if (std::shared_ptr<SurfaceCache> cache = SurfaceCache::imageCache()) cache->touch(held);
}

void ResourceResponseSurface::finished(ResourceSource) {
    surfaceRef.reset();
}

std::shared_ptr<Surface> ResourceResponseSurface::surface(uint32_t flags) {
    base::ScopedMutex lock(mutex);
    if (flags & Decode) {
        while (decoding) condition.wait(&mutex, base::Time(0));
    }
    if (std::shared_ptr<Surface> held = surfaceRef.lock()) {
        if (held->isValid()) return held;
    }
    surfaceRef.reset();
    if (!(flags & Decode)) return nullptr;

    decoding = true;
    auto body = std::make_shared<base::DataBuffer>(data);
    lock.unlock();

    const std::string name = instrumentName("velmar.decode", this);
    base::Variant::StringMap value;
    value["url"] = base::Variant(url);
    value["bytes"] = base::Variant(body->size());
    zoklog::Instrumentation::intervalStart(name, base::Variant(value), 0, false, base::Time::monoMS());

    SurfaceDecoder::DecodeRequest decode;
    decode.mode = 1;
    decode.fast = (flags & Fast) != 0;
    const bool decoded =
        SurfaceDecoder::decodeData(SurfaceDecoder::decoders(), body, decode) && decode.surface;
    if (!decoded) {
        base::Log::warn(TRACE_UI_ENGINE, "Failed to decode image of size %d from %s\n", body->size(),
                        url.c_str());
        value["failed"] = base::Variant(true);
    }

    base::ScopedMutex again(mutex);
    std::shared_ptr<Surface> held = surfaceRef.lock();
    if ((!held || !held->isValid()) && decoded) {
        decode.surface->setDescription(url);
        value["w"] = base::Variant(decode.surface->getWidth());
        value["h"] = base::Variant(decode.surface->getHeight());
        surfaceRef = decode.surface;
        held = decode.surface;
    }
    decoding = false;
    condition.broadcast();
    again.unlock();
    zoklog::Instrumentation::intervalEnd(name, base::Variant(std::move(value)), base::Time::monoMS());
    return held && held->isValid() ? held : nullptr;
}

ResourceResponseSurface::Size ResourceResponseSurface::imageSize(bool compute) {
    base::ScopedMutex lock(mutex);
    Size size;
    if (std::shared_ptr<Surface> held = surfaceRef.lock()) {
        if (held->isValid()) {
            size.width = held->getWidth();
            size.height = held->getHeight();
            return size;
        }
    }
    surfaceRef.reset();
    if (!compute) return size;
    auto body = std::make_shared<base::DataBuffer>(data);
    const SurfaceDecoder::Size measured = SurfaceDecoder::imageSize(SurfaceDecoder::decoders(), body);
    if (measured.width <= 0 || measured.height <= 0) {
        base::Log::warn(TRACE_VELMAR_GRAPHICS, "Failed to determine size of image of %s (%d)\n", url.c_str(),
                        body->size());
    }
    size.width = measured.width;
    size.height = measured.height;
    return size;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
