#ifndef QUORVEX_VELMAR_RESOURCERESPONSE_H
#define QUORVEX_VELMAR_RESOURCERESPONSE_H

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "ConditionVariable.h"
#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "Mutex.h"
#include "NetworkRequest.h"
#include "Noncopyable.h"
#include "ResourceRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

class Surface;

// A script ready for the script host: its text and the URL it came from.
// Only ever source text: bytes that claim to be precompiled code are never
// taken as a program (see ResourceResponseScript).
struct ScriptProgram {
    std::string url;
    base::DataBuffer data;
    int32_t size() const { return data.size(); }
};

// What came back for a resource, shared by every request that asks for it
// while it is in the memory cache. Every field is guarded by mutex.
class ResourceResponse : private base::Noncopyable, public std::enable_shared_from_this<ResourceResponse> {
public:
    // The in-flight fetch of a response: a network request that knows the
    // requests waiting for it and completes the response.
    class Request : public NetworkRequest {
    public:
        Request(const std::string& url, const base::DataBuffer& key, int32_t operation, uint32_t flags,
                const std::shared_ptr<ResourceResponse>& response);
        ~Request() override;
        // The UI boot document is never served from or kept in a cache.
        uint32_t cacheFlags() const override;
        void finished(int32_t networkError, int32_t httpStatus) override;

        std::set<std::shared_ptr<ResourceRequest>> requests;
        std::shared_ptr<ResourceResponse> response;
    };

    explicit ResourceResponse(const std::string& url);
    virtual ~ResourceResponse();

    virtual ResourceType type() const = 0;
    virtual std::string describe() = 0;
    // Logs the headers (and the body, for data and images).
    virtual void dump();
    virtual void touch() {}
    // Bytes the response accounts for in the memory cache.
    virtual int64_t cost();
    // At completion, with mutex held.
    virtual void finished(ResourceSource source) { (void)source; }

    // Puts the request among the fetch's waiting ones; when the response
    // is already complete, finishes the request at once with source memory.
    // Whether the response was complete.
    bool addRequest(const std::shared_ptr<ResourceRequest>& request);
    bool isExpired();
    // A snapshot under the mutex.
    bool isCompleted();

    bool inCache = false;
    int32_t status = 0;
    int32_t errorCode = 0;
    bool completed = false;
    // The waiting requests of the completion have been finished; what
    // synchronous callers wait for.
    bool delivered = false;
    base::DataBuffer key;
    std::string finalUrl;
    const std::string url;
    std::weak_ptr<Request> request;
    uint64_t expiry = 0;
    uint64_t time = 0;
    net::HttpHeaderList headers;
    NetworkTimings timing;
    base::Mutex mutex;
    base::ConditionVariable condition;
    base::DataBuffer data;

protected:
    int64_t baseCost();
    void dumpHeaders();
};

class ResourceResponseData : public ResourceResponse {
public:
    explicit ResourceResponseData(const std::string& url) : ResourceResponse(url) {}
    ResourceType type() const override { return ResourceTypeData; }
    std::string describe() override;
    void dump() override;
};

class ResourceResponseScript : public ResourceResponse {
public:
    explicit ResourceResponseScript(const std::string& url) : ResourceResponse(url) {}
    ResourceType type() const override { return ResourceTypeScript; }
    std::string describe() override;
    int64_t cost() override;
    void finished(ResourceSource source) override;

    std::shared_ptr<ScriptProgram> program;
};

class ResourceResponseSurface : public ResourceResponseData {
public:
    enum SurfaceFlags : uint32_t { Decode = 0x1, Fast = 0x2 };

    explicit ResourceResponseSurface(const std::string& url) : ResourceResponseData(url) {}
    ResourceType type() const override { return ResourceTypeSurface; }
    std::string describe() override;
    void touch() override;
    void finished(ResourceSource source) override;

    // The decoded picture; with Decode, decodes the body when none is held
    // (one thread decodes, the others wait for its result).
    std::shared_ptr<Surface> surface(uint32_t flags);
    struct Size {
        int32_t width = 0;
        int32_t height = 0;
    };
    // The held surface's size, or with compute the body's measured size.
    Size imageSize(bool compute);

    std::weak_ptr<Surface> surfaceRef;
    bool decoding = false;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
