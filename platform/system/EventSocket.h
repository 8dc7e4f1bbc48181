#ifndef QUORVEX_PLATFORM_EVENTSOCKET_H
#define QUORVEX_PLATFORM_EVENTSOCKET_H

#include <functional>
#include <string>

#include "WatchThread.h"

namespace quorvex {
namespace platform {

// A local (UNIX stream) socket that takes device events, one line each, from
// processes of the device's own user: the stand-in for the TV's system
// plug-in raising them. Every complete line ("\n" or "\r\n" ends it; a last
// line without one counts when its sender closes) reaches the function on
// the socket's own thread, in the order sent. Connections of another user
// are closed unread; lines longer than MaxLine are dropped whole.
class EventSocket {
public:
    static const size_t MaxLine = 4096;

    explicit EventSocket(std::function<void(const std::string&)> line) : m_line(std::move(line)) {}
    ~EventSocket() { stop(); }
    EventSocket(const EventSocket&) = delete;
    EventSocket& operator=(const EventSocket&) = delete;

    // Listens at the path (mode 0600), replacing a socket left there by an
    // earlier run but nothing else; false (and logged) when it cannot. A
    // listening socket answers true and stays as it is.
    bool start(const std::string& path);
    // Closes every connection, joins the thread and removes the socket's
    // file; the function is not called afterwards. Called from the function
    // itself, it lets the thread end once the function returns.
    void stop();

private:
    static void run(const WatchThread::Channel& channel, const std::function<void(const std::string&)>& line);

    const std::function<void(const std::string&)> m_line;
    WatchThread m_watch;
    std::string m_path;
};

}  // namespace platform
}  // namespace quorvex

#endif
