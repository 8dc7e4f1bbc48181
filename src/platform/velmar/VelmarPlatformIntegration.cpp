#include "VelmarPlatformIntegration.h"

#include "PosixEventLoop.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

void VelmarPlatformIntegration::showErrorPage(const std::map<std::string, base::Variant>& variables) {
    m_application.showErrorPage(base::Variant(base::Variant::StringMap(variables.begin(), variables.end())));
}

void VelmarPlatformIntegration::setLocation(const std::string& url) {
    if (m_application.isAppThread())
        m_application.loadLocation(url);
    else
        m_application.setLocation(url);
}

std::string VelmarPlatformIntegration::currentUrl() {
    return m_application.currentUrl();
}

void VelmarPlatformIntegration::reload() {
    setLocation(currentUrl());
}

bool VelmarPlatformIntegration::startTimer(const std::shared_ptr<PlatformTimer>& timer) {
    return m_application.eventLoop()->startTimer(timer) != 0;
}

void VelmarPlatformIntegration::stopTimer(const std::shared_ptr<PlatformTimer>& timer) {
    m_application.eventLoop()->stopTimer(timer);
}

void VelmarPlatformIntegration::postEvent(const std::shared_ptr<Event>& event) {
    m_application.eventLoop()->postEvent(event);
}

bool VelmarSetLocationEvent::replace(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return false;
    m_url = url;
    return true;
}

void VelmarSetLocationEvent::run() {
    std::string url;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        url = m_url;
    }
    if (VelmarApplication* application = VelmarApplication::instance()) application->loadLocation(url);
}

std::string VelmarSetLocationEvent::describe() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return "VelmarSetLocationEvent " + m_url;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
