#ifndef QUORVEX_VELMAR_RESOURCEREQUEST_H
#define QUORVEX_VELMAR_RESOURCEREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "DataBuffer.h"
#include "HttpHeaderMap.h"
#include "Noncopyable.h"

namespace quorvex {
namespace application {
namespace velmar {

class ResourceResponse;

// What a resource is made into: the class of its response and the Accept
// header its fetch sends.
enum ResourceType : int32_t { ResourceTypeData = 0, ResourceTypeScript = 1, ResourceTypeSurface = 2 };

// Where a waiting request's response came from.
enum ResourceSource : int32_t {
    ResourceSourceNone = 0,
    ResourceSourceNetwork = 1,
    ResourceSourceMemory = 2,
    ResourceSourceDisk = 3,
    ResourceSourceRefresh = 4,
};

// "none", "network", "memory", "disk", "refresh"; "none" for other values.
const char* resourceSourceName(int32_t source);
// The Accept header a fetch of the kind sends when the caller gave none.
const char* resourceAcceptHeader(int32_t type);

// One ask for a resource by URL. Subclasses say what kind it is and hear
// the answer in finished(), which the resource cache calls once per request
// it was given, with no cache or response lock held.
class ResourceRequest : private base::Noncopyable, public std::enable_shared_from_this<ResourceRequest> {
public:
    explicit ResourceRequest(const std::string& url);
    virtual ~ResourceRequest();

    // 0 GET, 1 POST, 2 HEAD.
    virtual int32_t operation() const { return 0; }
    virtual ResourceType type() const { return ResourceTypeData; }
    virtual void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) = 0;

    // Unique per process, from one counter shared by every request class.
    const int32_t id;
    std::string url;
    net::HttpHeaderMap headers;
    base::DataBuffer body;

private:
    static int32_t nextId();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
