#include "DebuggerBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerBridge::clearNetworkCache() {}

void DebuggerBridge::clearNetworkCookies() {}

void DebuggerBridge::enableRender(const zeq::Request& request) {
    (void)request;
}

void DebuggerBridge::overlay(const zeq::Request& request) {
    (void)request;
}

void DebuggerBridge::reload() {}

bool DebuggerBridge::resource(const zeq::Request& request) {
    (void)request;
    return false;
}

void DebuggerBridge::scene(const zeq::Request& request) {
    (void)request;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
