#include "DebuggerBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerBridge::receive(const base::Log::Message& message) {
    (void)message;
}

void DebuggerBridge::instrumentationEvent(const base::Variant& event) {
    (void)event;
}

void DebuggerBridge::requestStarted(const std::shared_ptr<ResourceRequest>& request) {
    (void)request;
}

void DebuggerBridge::requestFinished(const std::shared_ptr<ResourceRequest>& request,
                                     const std::shared_ptr<ResourceResponse>& response, int cacheState) {
    (void)request;
    (void)response;
    (void)cacheState;
}

void DebuggerBridge::locationChanged() {}

void DebuggerBridge::sceneChanged() {}

const char* DebuggerBridge::networkErrorName(int32_t code) {
    (void)code;
    return "unknown error";
}

void DebuggerBridge::startProfiling() {}

void DebuggerBridge::stopProfiling() {}

void DebuggerBridge::sendLogEvent(const base::Log::Message& message) {
    (void)message;
}

void DebuggerBridge::sendInstrumentationEvent(const base::Variant& event) {
    (void)event;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
