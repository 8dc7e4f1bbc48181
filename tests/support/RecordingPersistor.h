#ifndef QUORVEX_TEST_RECORDINGPERSISTOR_H
#define QUORVEX_TEST_RECORDINGPERSISTOR_H

#include <mutex>
#include <string>
#include <vector>

#include "IPlaydataPersistor.h"

namespace quorvex {
namespace test {

// A play-data persistor that only logs what it is asked: "start <movie>
// <positionMs>", "end <positionMs>", "flush", "transition". Header only.
class RecordingPersistor : public zelp::IPlaydataPersistor {
public:
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t count(const std::string& prefix) {
        size_t n = 0;
        for (const std::string& call : calls()) n += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    void beginStop() override {}
    void stop() override {}
    void startSession(uint32_t movieId, uint32_t, const ScaledTime& startPosition, uint32_t, uint64_t,
                      bool) override {
        add("start " + std::to_string(movieId) + " " + std::to_string(startPosition.milliseconds<int64_t>()));
    }
    void update(const std::string&, const std::string&, const std::string&, const ScaledTime&,
                const ScaledTime&) override {}
    void endSession(const ScaledTime& stopPosition) override {
        add("end " + std::to_string(stopPosition.milliseconds<int64_t>()));
    }
    void endSessionWithoutPosition() override { add("end"); }
    void flush() override { add("flush"); }
    void clear() override {}
    void previewTransition(const std::shared_ptr<zelp::IZelpHandler>&, const ScaledTime&) override {
        add("transition");
    }
    std::shared_ptr<zelp::HeartbeatRequest> createHeartbeatRequest() override { return nullptr; }

private:
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace test
}  // namespace quorvex

#endif
