#include "VelmarBridgeRequest.h"

#include "ResourceCache.h"
#include "VelmarBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::shared_ptr<NetworkRequest> networkRequestOf(const std::shared_ptr<ResourceResponse>& response) {
    if (!response) return nullptr;
    base::ScopedMutex lock(response->mutex);
    return response->request.lock();
}

}  // namespace

VelmarBridgeRequest::VelmarBridgeRequest(const std::string& address, int32_t id,
                                         const std::weak_ptr<VelmarBridge>& bridge, bool eval, int32_t method,
                                         bool synchronous)
    : ResourceRequest(address),
      m_id(id),
      m_bridge(bridge),
      m_eval(eval),
      m_method(method),
      m_flags(loadFlags(synchronous, eval)) {}

uint32_t VelmarBridgeRequest::loadFlags(bool synchronous, bool eval) {
    if (eval) return synchronous ? SyncEval : AsyncEval;
    return synchronous ? SyncData : AsyncData;
}

void VelmarBridgeRequest::finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) {
    m_source.store(source);
    std::shared_ptr<NetworkRequest> networkRequest = networkRequestOf(response);
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        if (m_loading) {
            // The caller of load() reports once the cache has returned.
            m_kept = response;
            m_keptNetworkRequest = std::move(networkRequest);
            return;
        }
    }
    report(response, networkRequest, source);
}

void VelmarBridgeRequest::load() {
    const bool synchronous = m_flags & ResourceCache::Synchronous;
    if (synchronous) {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        m_loading = true;
    }
    ResourceCache::instance()->load(std::static_pointer_cast<ResourceRequest>(shared_from_this()), m_flags);
    if (!synchronous) return;
    std::shared_ptr<ResourceResponse> response;
    std::shared_ptr<NetworkRequest> networkRequest;
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        m_loading = false;
        response = std::move(m_kept);
        networkRequest = std::move(m_keptNetworkRequest);
    }
    // Without an answer yet (a fetch of the same resource already under
    // way that the cache could not wait for here), finished() reports it.
    if (response) report(response, networkRequest, m_source.load());
}

void VelmarBridgeRequest::report(const std::shared_ptr<ResourceResponse>& response,
                                 const std::shared_ptr<NetworkRequest>& networkRequest, int32_t source) {
    const int32_t id = m_id.load();
    if (id == -1) return;
    if (std::shared_ptr<VelmarBridge> bridge = m_bridge.lock())
        bridge->requestFinished(id, response, networkRequest, source);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
