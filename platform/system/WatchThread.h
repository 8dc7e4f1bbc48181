#ifndef QUORVEX_PLATFORM_WATCHTHREAD_H
#define QUORVEX_PLATFORM_WATCHTHREAD_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quorvex {
namespace platform {

// A thread of its own that watches one descriptor: it sleeps in poll on it
// and on an eventfd that stop signals, never on a timer.
class WatchThread {
public:
    // What the thread uses; it keeps its own reference, so that a thread told
    // to stop from inside its body outlives its owner safely.
    struct Channel {
        ~Channel();
        int fd = -1;    // the watched descriptor, closed with the channel
        int wake = -1;  // readable once stop was called
        std::atomic<bool> stopping{false};
        const char* name = "";

        // Sleeps until the watched descriptor is readable: true then, false
        // once the thread is to stop or poll failed (logged).
        bool waitForInput() const;
    };

    WatchThread() = default;
    ~WatchThread() { stop(); }
    WatchThread(const WatchThread&) = delete;
    WatchThread& operator=(const WatchThread&) = delete;

    // Takes the descriptor (closing it on failure) and runs the body on the
    // thread; the body returns once the channel's wake descriptor is
    // readable or it is stopping. False (and logged under the name) when no
    // eventfd can be made.
    bool start(int fd, std::function<void(const Channel&)> body, const char* name);
    bool running() const { return m_thread.joinable(); }
    // Wakes the thread and joins it. Called from the body itself, it lets
    // the thread end on its own once the body returns.
    void stop();

private:
    std::shared_ptr<Channel> m_channel;
    std::thread m_thread;
    const char* m_name = "";
};

}  // namespace platform
}  // namespace quorvex

#endif
