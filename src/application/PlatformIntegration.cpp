#include "PlatformIntegration.h"

#include "Application.h"

namespace quorvex {

namespace {

// The running application's platform integration, or none.
PlatformIntegration* currentIntegration() {
    auto* application = dynamic_cast<application::Application*>(ZokApplication::instance());
    return application ? application->platformIntegration() : nullptr;
}

}  // namespace

bool PlatformIntegration::PlatformTimer::start() {
    PlatformIntegration* integration = currentIntegration();
    return integration && integration->startTimer(shared_from_this());
}

void PlatformIntegration::PlatformTimer::stop() {
    if (PlatformIntegration* integration = currentIntegration()) integration->stopTimer(shared_from_this());
}

}  // namespace quorvex
