#include "NetworkHost.h"

#include <mutex>

#include "Animation.h"
#include "AppConfiguration.h"
#include "LocalUrls.h"
#include "SystemServices.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::mutex hostMutex;
std::shared_ptr<NetworkHost> currentHost;

}  // namespace

std::shared_ptr<NetworkHost> NetworkHost::get() {
    std::lock_guard<std::mutex> lock(hostMutex);
    if (!currentHost) currentHost = std::make_shared<NetworkHost>();
    return currentHost;
}

void NetworkHost::set(std::shared_ptr<NetworkHost> host) {
    std::lock_guard<std::mutex> lock(hostMutex);
    currentHost = std::move(host);
}

bool NetworkHost::isUiThread() {
    VelmarApplication* app = VelmarApplication::instance();
    return app && app->isAppThread();
}

bool NetworkHost::sendEvent(const std::shared_ptr<VelmarEvent>& event) {
    VelmarApplication* app = VelmarApplication::instance();
    if (!app) return false;
    app->sendEvent(event);
    return true;
}

bool NetworkHost::startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    VelmarApplication* app = VelmarApplication::instance();
    return app && app->startTimer(timer) != 0;
}

void NetworkHost::stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    if (VelmarApplication* app = VelmarApplication::instance()) app->stopTimer(timer);
}

bool NetworkHost::isAnimationIdle() {
    return !Animation::animationsActive();
}

std::string NetworkHost::currentLocation() {
    VelmarApplication* app = VelmarApplication::instance();
    return app ? app->currentUrl() : std::string();
}

void NetworkHost::cookieChanged() {
    // The script hears that its "cookie" property has a new value.
    if (VelmarApplication* app = VelmarApplication::instance())
        if (std::shared_ptr<VelmarBridge> bridge = app->velmarBridge()) bridge->cookieChanged();
}

std::string NetworkHost::storedCookies() {
    VelmarApplication* app = VelmarApplication::instance();
    std::shared_ptr<SystemServices> services = app ? app->systemServices() : nullptr;
    return services ? services->property(SystemServices::Cookies) : std::string();
}

bool NetworkHost::storeCookies(const std::string& value) {
    if (!Application::lock()) return false;
    bool stored = false;
    VelmarApplication* app = VelmarApplication::instance();
    std::shared_ptr<SystemServices> services = app ? app->systemServices() : nullptr;
    if (services) {
        services->setProperty(SystemServices::Cookies, value);
        stored = true;
    }
    Application::unlock();
    return stored;
}

bool NetworkHost::urlFilterEnabled() {
    return AppConfiguration::urlFilter;
}

bool NetworkHost::isLocalBackendUrl(const std::string& url) {
    return application::isLocalBackendUrl(url);
}

bool NetworkHost::isHttpSchemeAllowed(const std::string& url) {
    return application::isHttpSchemeAllowed(url);
}

bool NetworkHost::resolveLocalRequest(std::string& url, base::DataBuffer& data) {
    VelmarApplication* app = VelmarApplication::instance();
    return app && app->handleLocalUrl(nullptr, url, data);
}

base::DataBuffer NetworkHost::loadResource(const std::string& url) {
    VelmarApplication* app = VelmarApplication::instance();
    return app ? app->loadResource(url, base::Variant()) : base::DataBuffer();
}

std::string NetworkHost::mimeType(const std::string& url) {
    VelmarApplication* app = VelmarApplication::instance();
    return app ? app->mimeType(url) : std::string();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
