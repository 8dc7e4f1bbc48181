#include "StandInApplication.h"

#include <chrono>
#include <thread>

#include "FrameworkOutput.h"
#include "VelmarEntry.h"

namespace quorvex {
namespace velmar {

namespace {

// How long a quit request waits for the hub's "aboutToQuit" before the
// loop ends on its own.
constexpr int kQuitGraceMs = 3000;

void report(const char* what, const base::Variant& value, const char* key = "value") {
    base::Variant line;
    line["ui"] = what;
    line[key] = value;
    qox::FrameworkOutput::write(line);
}

// Fires once, kQuitGraceMs after a quit request, and ends the loop.
class QuitGraceTimer : public PlatformIntegration::PlatformTimer {
public:
    explicit QuitGraceTimer(StandInPlatformIntegration* platform)
        : PlatformTimer(kQuitGraceMs), m_platform(platform) {}
    void timerFired() override {
        report("quitWithoutAboutToQuit", true);
        m_platform->quit();
    }

private:
    StandInPlatformIntegration* m_platform;
};

}  // namespace

StandInApplication::StandInApplication() : m_platform(std::make_unique<StandInPlatformIntegration>()) {
    m_platform->onLocation = [this](const std::string&) { locationChanged(); };
}

StandInApplication::~StandInApplication() {
    beginDestruction();
}

int StandInApplication::exec() {
    if (!init()) return 1;
    return startUi();
}

int StandInApplication::startUi() {
    HTTPApplication::startUi();
    if (m_quitting.load()) {
        report("quitBeforeLoop", true);
        return 0;
    }
    setComplete();
    report("complete", true);
    m_platform->run();
    return 0;
}

void StandInApplication::setLocation(const std::string& url) {
    m_platform->setLocation(url);
}

void StandInApplication::updatedLocation(const std::string& url) {
    m_platform->setLocation(url);
}

void StandInApplication::aboutToQuit() {
    m_quitting.store(true);
    report("aboutToQuit", true);
    m_platform->quit();
}

void StandInApplication::evaluate(const std::string& script) {
    report("evaluate", script);
}

bool StandInApplication::postKey(int action, int code) {
    if (m_quitting.load()) return false;
    m_platform->post([this, action, code] {
        base::Variant line;
        line["ui"] = "key";
        line["action"] = action;
        line["code"] = code;
        line["repeat"] = action == 1 && code == m_lastKey;
        if (action == 1) m_lastKey = code;
        qox::FrameworkOutput::write(line);
    });
    return true;
}

void StandInApplication::quitRequested() {
    m_quitting.store(true);
    StandInPlatformIntegration* platform = m_platform.get();
    m_platform->post([platform] { std::make_shared<QuitGraceTimer>(platform)->start(); });
}

}  // namespace velmar
}  // namespace quorvex
