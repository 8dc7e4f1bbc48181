#ifndef QUORVEX_VELMAR_VELMARPLATFORMINTEGRATION_H
#define QUORVEX_VELMAR_VELMARPLATFORMINTEGRATION_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PlatformIntegration.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarApplication;

// The UI engine's side of the platform integration: timers and events go
// to the application's UI loop, locations and error pages to the
// application.
class VelmarPlatformIntegration : public PlatformIntegration {
public:
    typedef VelmarEvent Event;

    explicit VelmarPlatformIntegration(VelmarApplication& application) : m_application(application) {}

    // UI thread.
    void showErrorPage(const std::map<std::string, base::Variant>& variables) override;
    // Loads at once on the UI thread; posts a location change from others.
    void setLocation(const std::string& url) override;
    // A copy of the current location; any thread.
    std::string location() override { return currentUrl(); }
    std::string currentUrl();
    // Loads the current location again; any thread.
    void reload();
    bool startTimer(const std::shared_ptr<PlatformTimer>& timer) override;
    void stopTimer(const std::shared_ptr<PlatformTimer>& timer) override;
    // Runs the event later on the UI thread; any thread.
    void postEvent(const std::shared_ptr<Event>& event);

private:
    VelmarApplication& m_application;
};

// Carries a location change to the UI thread.
class VelmarSetLocationEvent : public VelmarEvent {
public:
    explicit VelmarSetLocationEvent(std::string url) : m_url(std::move(url)) {}
    // Makes url the location the event loads, while it has not begun to
    // run (true); false once it has. Any thread.
    bool replace(const std::string& url);
    void run() override;
    std::string describe() const override;

private:
    mutable std::mutex m_mutex;
    std::string m_url;
    bool m_running = false;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
