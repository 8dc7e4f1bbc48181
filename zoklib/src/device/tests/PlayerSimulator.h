#ifndef QUORVEX_DEVICE_TESTS_PLAYERSIMULATOR_H
#define QUORVEX_DEVICE_TESTS_PLAYERSIMULATOR_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CQoxPluginWrapper.h"
#include "IESPlayerCallback.h"
#include "QoxSimulator.h"
#include "QoxWire.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace device {
namespace test {

// The TV player simulator in its own process on a private socket, which
// every plug-in connection of the test reaches.
class PlayerSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
        qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    }
    void TearDown() override {
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
        simulator.stop();
    }
    // The last player command seen on the connection of that caller value.
    std::vector<std::string> last(int caller) {
        std::vector<std::string> fields;
        qox::wire::decodeFields(simulator.control({"last", std::to_string(caller)}), fields);
        return fields;
    }
    std::string report() { return simulator.control({"report"}); }

    quorvex::test::TempDir folder;
    qox::QoxSimulator simulator;
};

// Waits for a condition that another thread makes true.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Writes down what the plug-in's events report, as text lines.
class RecordingCallback : public esplayer::IESPlayerCallback {
public:
    esplayer::Status getNextMediaSample(esplayer::ISampleWriter&) override {
        return esplayer::NO_SAMPLE_AVAILABLE;
    }
    esplayer::Status getNextMediaSampleSize(uint32_t&, uint32_t) override {
        return esplayer::NO_SAMPLE_AVAILABLE;
    }
    esplayer::Status getNextMediaSampleDTS(int64_t&, int64_t&) override {
        return esplayer::NO_SAMPLE_AVAILABLE;
    }
    void readyForPlaybackStart() override {}
    void updatePlaybackPosition(int64_t& pts) override { add("position " + std::to_string(pts)); }
    void reportUnderflow() override { add("underflow"); }
    bool isUnderflowReported() override { return false; }
    void reportEndOfStream() override { add("eos"); }
    bool isEndOfStreamReported() override { return false; }
    void reportError(int32_t category, uint64_t code, const std::string& message) override {
        char text[96];
        std::snprintf(text, sizeof(text), "error %d 0x%llx %s", category,
                      static_cast<unsigned long long>(code), message.c_str());
        add(text);
    }
    void updateDecodingStatistics(int32_t, int32_t, int32_t, int32_t) override {}
    void updateRenderingStatistics(int32_t, int32_t, int32_t) override {}

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool has(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& seen : m_lines)
            if (seen == line) return true;
        return false;
    }
    bool hasPrefix(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& seen : m_lines)
            if (seen.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace test
}  // namespace device
}  // namespace quorvex

#endif
