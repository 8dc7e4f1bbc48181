#include "FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.h"

namespace quorvex {
namespace platform {

using base::Log;

FileWatch::FileWatch(const std::string& path, std::function<void()> changed) : m_changed(std::move(changed)) {
    const std::string::size_type slash = path.rfind('/');
    m_folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileWatch::start() {
    if (m_watch.running()) return true;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 ||
        inotify_add_watch(fd, m_folder.c_str(),
                          IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        Log::error(TRACE_SYSTEM, "file watch: cannot watch %s: %s", m_folder.c_str(), std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    const std::string name = m_name;
    const std::function<void()> changed = m_changed;
    return m_watch.start(
        fd, [name, changed](const WatchThread::Channel& channel) { run(channel, name, changed); },
        "file watch");
}

void FileWatch::run(const WatchThread::Channel& channel, const std::string& name,
                    const std::function<void()>& changed) {
    alignas(inotify_event) char buffer[8192];
    while (channel.waitForInput()) {
        // One call per batch, and only when it touched the file.
        bool seen = false;
        for (;;) {
            const ssize_t length = read(channel.fd, buffer, sizeof(buffer));
            if (length <= 0) break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // A full queue may have lost the file's own event.
                if ((event->mask & IN_Q_OVERFLOW) || (event->len && name == event->name)) seen = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (seen) changed();
    }
}

}  // namespace platform
}  // namespace quorvex
