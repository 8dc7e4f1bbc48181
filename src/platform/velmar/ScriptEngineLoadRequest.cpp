#include "ScriptEngineLoadRequest.h"

#include "ScriptEngine.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

ScriptEngineLoadRequest::~ScriptEngineLoadRequest() {
    VelmarApplication* application = VelmarApplication::instance();
    if (application && application->scriptEngine()) application->scriptEngine()->forgetLoad(this);
}

void ScriptEngineLoadRequest::finished(const std::shared_ptr<ResourceResponse>& response,
                                       ResourceSource source) {
    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<ScriptEngine> engine = application ? application->scriptEngine() : nullptr;
    if (!engine || !response) return;
    engine->loadFinished(*this, response, source);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
