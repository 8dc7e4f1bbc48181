#ifndef QUORVEX_VELMAR_SCRIPTENGINELOADREQUEST_H
#define QUORVEX_VELMAR_SCRIPTENGINELOADREQUEST_H

#include <memory>
#include <string>

#include "ResourceRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

// A script the engine loads: a bridge script, or the page.
class ScriptEngineLoadRequest : public ResourceRequest {
public:
    ScriptEngineLoadRequest(const std::string& url, bool page) : ResourceRequest(url), isPage(page) {}
    // Leaves the application engine's awaited loads.
    ~ScriptEngineLoadRequest() override;
    ResourceType type() const override { return ResourceTypeScript; }
    void finished(const std::shared_ptr<ResourceResponse>& response, ResourceSource source) override;

    const bool isPage;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
