#ifndef QUORVEX_ZEQ_TESTS_RECORDINGAPPLICATION_H
#define QUORVEX_ZEQ_TESTS_RECORDINGAPPLICATION_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IZokApplication.h"

namespace quorvex {
namespace zeq {
namespace test {

// The process's application as the hub's objects reach it, for the life of
// the object: it writes down each playback notice ("started <session>" or
// "stopped <session>") followed by what the probe tells of the world at
// that moment, so that a test can see what had happened before the notice.
class RecordingApplication : public IZokApplication {
public:
    explicit RecordingApplication(std::function<std::string()> probe) : m_probe(std::move(probe)) {
        publish();
    }

    std::shared_ptr<base::Log::ConsoleSink> createConsoleSink() override { return nullptr; }
    base::Time startTime() const override { return base::Time(0); }
    void playbackStarted(uint64_t sessionId) override { note("started", sessionId); }
    void playbackStopped(uint64_t sessionId) override { note("stopped", sessionId); }

    // The notices so far, then none.
    std::vector<std::string> takeNotices() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> notices;
        notices.swap(m_notices);
        return notices;
    }

private:
    void note(const char* what, uint64_t sessionId) {
        std::string line = std::string(what) + " " + std::to_string(sessionId) + " " + m_probe();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(std::move(line));
    }

    const std::function<std::string()> m_probe;
    std::mutex m_mutex;
    std::vector<std::string> m_notices;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
