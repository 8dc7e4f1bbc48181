#ifndef QUORVEX_PLATFORM_FILEWATCH_H
#define QUORVEX_PLATFORM_FILEWATCH_H

#include <functional>
#include <string>

#include "WatchThread.h"

namespace quorvex {
namespace platform {

// Calls a function on its own thread after each batch of changes to one
// file: written and closed, created, replaced by a rename, or removed. It
// watches the file's folder, so that a file replaced in one step (a new file
// renamed over it) stays watched.
class FileWatch {
public:
    FileWatch(const std::string& path, std::function<void()> changed);
    ~FileWatch() { stop(); }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // False (and logged) when the folder cannot be watched; a running watch
    // answers true and stays as it is.
    bool start();
    // Joins the thread; the function is not called afterwards.
    void stop() { m_watch.stop(); }

private:
    static void run(const WatchThread::Channel& channel, const std::string& name,
                    const std::function<void()>& changed);

    std::string m_folder;
    std::string m_name;
    const std::function<void()> m_changed;
    WatchThread m_watch;
};

}  // namespace platform
}  // namespace quorvex

#endif
