#ifndef QUORVEX_VELMAR_STANDINAPPLICATION_H
#define QUORVEX_VELMAR_STANDINAPPLICATION_H

#include <atomic>
#include <memory>
#include <string>

#include "HTTPApplication.h"
#include "StandInPlatformIntegration.h"

namespace quorvex {
namespace velmar {

// The most derived application until the UI engine exists: it runs the
// application's start (init, system services, UI location) and then the
// stand-in event loop, reporting on the framework's output what a UI would
// have shown.
class StandInApplication : public application::http::HTTPApplication {
public:
    StandInApplication();
    ~StandInApplication() override;

    // init, startUi, then the loop unless a quit was already requested; 1
    // when init failed.
    int exec() override;
    PlatformIntegration* platformIntegration() override { return m_platform.get(); }
    void setLocation(const std::string& url) override;
    void updatedLocation(const std::string& url) override;
    void aboutToQuit() override;
    void evaluate(const std::string& script) override;
    int startUi() override;

    // Posts one key event to the loop; false once the application quits.
    bool postKey(int action, int code);
    // Ends the loop when no "aboutToQuit" follows a quit request in time.
    void quitRequested();
    bool quitting() const { return m_quitting.load(); }

private:
    std::unique_ptr<StandInPlatformIntegration> m_platform;
    std::atomic<bool> m_quitting{false};
    int m_lastKey = -1;
};

}  // namespace velmar
}  // namespace quorvex

#endif
