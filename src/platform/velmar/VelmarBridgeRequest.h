#ifndef QUORVEX_VELMAR_VELMARBRIDGEREQUEST_H
#define QUORVEX_VELMAR_VELMARBRIDGEREQUEST_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "NetworkRequest.h"
#include "ResourceRequest.h"
#include "ResourceResponse.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarBridge;

// A script request of the main UI object ("startRequest"): a data or script
// fetch through the resource cache that reports "requestFinished" under the
// script's id. An id of -1 means the script no longer wants it: it reports
// nothing.
class VelmarBridgeRequest : public ResourceRequest {
public:
    // The load flags of the four kinds of script request.
    enum LoadFlags : uint32_t {
        AsyncData = 12,
        SyncData = 13,
        AsyncEval = 20,
        SyncEval = 29,
    };

    VelmarBridgeRequest(const std::string& url, int32_t id, const std::weak_ptr<VelmarBridge>& bridge,
                        bool eval, int32_t method, bool synchronous);

    static uint32_t loadFlags(bool synchronous, bool eval);

    // 0 GET, 1 POST, 2 HEAD.
    int32_t operation() const override { return m_method; }
    ResourceType type() const override { return m_eval ? ResourceTypeScript : ResourceTypeData; }
    void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override;

    // Hands the request to the resource cache; a synchronous one has
    // reported (unless detached) when this returns, or reports on its own
    // when the cache could not wait for it.
    void load();
    // Never reports from now on.
    void detach() { m_id.store(-1); }
    int32_t scriptId() const { return m_id.load(); }
    uint32_t flags() const { return m_flags; }
    int32_t source() const { return m_source.load(); }

private:
    // Reports through the main UI object when it lives and wants it.
    void report(const std::shared_ptr<ResourceResponse>& response,
                const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source);

    std::atomic<int32_t> m_id;
    const std::weak_ptr<VelmarBridge> m_bridge;
    const bool m_eval;
    const int32_t m_method;
    const uint32_t m_flags;
    std::atomic<int32_t> m_source{ResourceSourceNone};

    // A synchronous load keeps its answer for the caller of load().
    std::mutex m_syncMutex;
    bool m_loading = false;
    std::shared_ptr<ResourceResponse> m_kept;
    std::shared_ptr<NetworkRequest> m_keptNetworkRequest;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
