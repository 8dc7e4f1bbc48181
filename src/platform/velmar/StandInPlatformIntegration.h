#ifndef QUORVEX_VELMAR_STANDINPLATFORMINTEGRATION_H
#define QUORVEX_VELMAR_STANDINPLATFORMINTEGRATION_H

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PlatformIntegration.h"

namespace quorvex {
namespace velmar {

// The UI event loop until the UI engine exists: a loop on the UI thread
// that runs posted tasks and fires timers, woken through a pipe. Timers
// follow the platform's rules: each start adds an entry due an interval
// from now; each firing reschedules it an interval (read after the firing)
// later; stop removes every entry of the timer.
class StandInPlatformIntegration : public PlatformIntegration {
public:
    StandInPlatformIntegration();
    ~StandInPlatformIntegration() override;

    void showErrorPage(const std::map<std::string, base::Variant>& variables) override;
    void setLocation(const std::string& url) override;
    std::string location() override;
    bool startTimer(const std::shared_ptr<PlatformTimer>& timer) override;
    void stopTimer(const std::shared_ptr<PlatformTimer>& timer) override;

    // Runs task on the UI thread; any thread, also a signal-free context.
    void post(std::function<void()> task);
    // Runs the loop on the calling thread until quit; false when the loop
    // could not be set up.
    bool run();
    // Ends run after the tasks already posted; any thread.
    void quit();
    // Wakes the loop from a signal handler (async-signal-safe).
    void wake();

    // Called on the UI thread with each new location.
    std::function<void(const std::string&)> onLocation;

private:
    struct Entry {
        std::shared_ptr<PlatformTimer> timer;
        uint64_t due;
    };

    std::mutex m_mutex;
    std::list<Entry> m_entries;
    std::vector<std::function<void()>> m_tasks;
    std::string m_location;
    bool m_quit = false;
    int m_wake[2] = {-1, -1};
};

}  // namespace velmar
}  // namespace quorvex

#endif
