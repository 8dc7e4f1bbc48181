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

void VelmarSetLocationEvent::run() {
    if (VelmarApplication* application = VelmarApplication::instance()) application->loadLocation(m_url);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
