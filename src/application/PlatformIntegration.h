#ifndef QUORVEX_APPLICATION_PLATFORMINTEGRATION_H
#define QUORVEX_APPLICATION_PLATFORMINTEGRATION_H

#include <map>
#include <memory>
#include <string>

#include "Noncopyable.h"
#include "Variant.h"

namespace quorvex {

// What application code needs of the UI platform: timers fired on the UI
// thread, the UI's location, a way to load a new one and the error page.
// The UI engine implements it; the application hands it out.
class PlatformIntegration {
public:
    // Base of every timer fired on the UI thread. Owned through a shared
    // pointer; while started, the platform's reference keeps it alive.
    class PlatformTimer : private base::Noncopyable, public std::enable_shared_from_this<PlatformTimer> {
    public:
        explicit PlatformTimer(int intervalMs) : interval(intervalMs) {}
        virtual ~PlatformTimer() = default;
        // The work of one firing, on the UI thread.
        virtual void timerFired() = 0;

        // Schedule and cancel through the application's platform
        // integration; false (start) when there is none. Any thread.
        bool start();
        void stop();

        // Milliseconds between firings; read again after every firing.
        int interval;
    };

    virtual ~PlatformIntegration() = default;
    // Shows the error page with the map's entries as its variables.
    virtual void showErrorPage(const std::map<std::string, base::Variant>& variables) = 0;
    // Loads the URL as the UI's new location; other threads are moved to
    // the UI thread.
    virtual void setLocation(const std::string& url) = 0;
    virtual std::string location() = 0;
    // Adds one schedule entry due an interval from now; true when added.
    virtual bool startTimer(const std::shared_ptr<PlatformTimer>& timer) = 0;
    // Removes every schedule entry of the timer.
    virtual void stopTimer(const std::shared_ptr<PlatformTimer>& timer) = 0;
};

}  // namespace quorvex

#endif
