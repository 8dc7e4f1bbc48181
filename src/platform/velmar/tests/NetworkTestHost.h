// The network manager's host for tests: a real UI loop (PosixEventLoop with
// its input manager) on a thread of its own, a stored cookie jar in memory
// that counts its writes, and a settable location and local backend.
#ifndef QUORVEX_VELMAR_TESTS_NETWORKTESTHOST_H
#define QUORVEX_VELMAR_TESTS_NETWORKTESTHOST_H

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FunctionEvent.h"
#include "InputManager.h"
#include "NetworkHost.h"
#include "PosixEventLoop.h"
#include "TempDir.h"
#include "Time.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// The wall clock stands still until someone tells it the time: this sets it
// to the real time, as a server's answer does.
inline void setWallClock() {
    base::Time::setServerTime(
        base::Time(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count())));
}

class NetworkTestHost : public NetworkHost {
public:
    NetworkTestHost() {
        m_input = std::make_shared<InputManager>("PRESS+PRESS+RELEASE", m_folder.path());
        m_loop = std::make_shared<PosixEventLoop>();
        m_loop->setInputManager(m_input);
        std::promise<void> started;
        m_thread = std::thread([this, &started] {
            m_uiThread = std::this_thread::get_id();
            started.set_value();
            m_loop->run();
        });
        quorvex::test::getWithin(started.get_future(), 60, "the UI loop's start");
    }
    ~NetworkTestHost() override { stopLoop(); }

    // Ends the UI loop (events still queued are dropped).
    void stopLoop() {
        if (!m_thread.joinable()) return;
        m_loop->quit();
        m_thread.join();
    }

    // Runs the function on the UI thread and waits for it.
    void runOnUi(const std::function<void()>& body) {
        std::promise<void> done;
        m_loop->postEvent(std::make_shared<FunctionEvent>([&] {
            body();
            done.set_value();
        }));
        quorvex::test::getWithin(done.get_future(), 120, "a task on the UI thread");
    }
    // Queues the function on the UI thread and returns at once.
    void postOnUi(std::function<void()> body) {
        m_loop->postEvent(std::make_shared<FunctionEvent>(std::move(body)));
    }

    bool isUiThread() override { return std::this_thread::get_id() == m_uiThread; }
    bool sendEvent(const std::shared_ptr<VelmarEvent>& event) override {
        if (isUiThread()) {
            event->run();
        } else {
            m_loop->postEvent(event);
            ++postedEvents;
        }
        return true;
    }
    bool startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) override {
        const bool started = m_loop->startTimer(timer) != 0;
        ++startedTimers;
        return started;
    }
    void stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) override {
        m_loop->stopTimer(timer);
    }
    bool isAnimationIdle() override { return animationIdle.load(); }
    std::string currentLocation() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_location;
    }
    void setLocation(const std::string& location) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_location = location;
    }
    void cookieChanged() override { ++cookieAnnouncements; }
    std::string storedCookies() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stored;
    }
    bool storeCookies(const std::string& value) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stored = value;
        ++cookieWrites;
        return true;
    }
    bool urlFilterEnabled() override { return urlFilter.load(); }
    // The local backend: "http://" + localBackend + "/...".
    bool isLocalBackendUrl(const std::string& url) override {
        return !localBackend.empty() &&
               url.compare(0, 7 + localBackend.size() + 1, "http://" + localBackend + "/") == 0;
    }
    bool isHttpSchemeAllowed(const std::string& url) override {
        return url.compare(0, 5, "http:") != 0 || isLocalBackendUrl(url);
    }
    bool resolveLocalRequest(std::string& url, base::DataBuffer& data) override {
        auto found = localAnswers.find(url);
        if (found == localAnswers.end()) return false;
        if (found->second.compare(0, 9, "redirect:") == 0) {
            url = found->second.substr(9);
        } else {
            data = base::DataBuffer(found->second);
        }
        return true;
    }
    base::DataBuffer loadResource(const std::string&) override { return base::DataBuffer(); }
    std::string mimeType(const std::string& url) override {
        return url.size() > 3 && url.compare(url.size() - 3, 3, ".js") == 0 ? "application/javascript" : "";
    }

    std::atomic<bool> animationIdle{true};
    std::atomic<bool> urlFilter{true};
    std::atomic<int> cookieAnnouncements{0};
    std::atomic<int> cookieWrites{0};
    // Events queued for the UI thread by other threads, and timers started
    // (counted once queued), so that a test can hold the UI loop until an
    // answer is on its way.
    std::atomic<int> postedEvents{0};
    std::atomic<int> startedTimers{0};
    std::string localBackend;
    // URL -> body, or "redirect:<url>" for a rewrite that the network answers.
    std::map<std::string, std::string> localAnswers;

private:
    quorvex::test::TempDir m_folder;
    std::shared_ptr<InputManager> m_input;
    std::shared_ptr<PosixEventLoop> m_loop;
    std::thread m_thread;
    std::thread::id m_uiThread;
    std::mutex m_mutex;
    std::string m_location;
    std::string m_stored;
};

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
