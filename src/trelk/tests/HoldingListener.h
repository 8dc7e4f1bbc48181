#ifndef QUORVEX_TRELK_TESTS_HOLDINGLISTENER_H
#define QUORVEX_TRELK_TESTS_HOLDINGLISTENER_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "RecordingListener.h"

namespace quorvex {
namespace trelk {

// Holds the first thread that passes, until released (or for ten seconds at
// most), so that a test can act while that thread is at a known point.
class HoldGate {
public:
    // The first caller waits here; later ones pass at once.
    void holdOnce() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held) return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// Holds the first device it is told of, on the UPnP pool thread, so that
// the rest of that delivery (and of the ones behind it) runs beside what
// the test does meanwhile.
class HoldingListener : public RecordingListener {
public:
    void deviceFound(const std::string& location, const std::string& serviceType, const std::string& usn,
                     const std::string& friendlyName, const HeaderPairs& headers, bool activated,
                     bool paired) override {
        RecordingListener::deviceFound(location, serviceType, usn, friendlyName, headers, activated, paired);
        gate.holdOnce();
    }
    bool waitHeld() { return gate.waitHeld(); }
    void release() { gate.release(); }

    HoldGate gate;
};

}  // namespace trelk
}  // namespace quorvex

#endif
