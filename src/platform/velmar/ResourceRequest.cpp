#include "ResourceRequest.h"

#include "Mutex.h"
#include "MutexRank.h"

namespace quorvex {
namespace application {
namespace velmar {

const char* resourceSourceName(int32_t source) {
    switch (source) {
        case ResourceSourceNetwork:
            return "network";
        case ResourceSourceMemory:
            return "memory";
        case ResourceSourceDisk:
            return "disk";
        case ResourceSourceRefresh:
            return "refresh";
        default:
            return "none";
    }
}

const char* resourceAcceptHeader(int32_t type) {
    switch (type) {
        case ResourceTypeScript:
            return "application/javascript,text/javascript,application/x-javascript";
        case ResourceTypeSurface:
            return "image/*";
        default:
            return "*/*";
    }
}

ResourceRequest::ResourceRequest(const std::string& requestUrl) : id(nextId()), url(requestUrl) {}

ResourceRequest::~ResourceRequest() = default;

int32_t ResourceRequest::nextId() {
    static base::Mutex mutex(MutexRank_ResourceRequestId, "ResourceRequestId");
    static int32_t counter = 0;
    base::ScopedMutex lock(mutex);
    return counter++;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
