#ifndef QUORVEX_TEST_RECORDINGMEDIALISTENER_H
#define QUORVEX_TEST_RECORDINGMEDIALISTENER_H

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ConditionVariableAny.h"
#include "IMediaControl.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

// A media-control listener that keeps every callback as one line ("name
// value..."), from any thread, and can wait for one. onEvent, when set,
// sees each (session id, line) as it arrives. Header only.
class RecordingMediaListener : public mediacontrol::IMediaControl::Listener {
public:
    typedef mediacontrol::IMediaControl::StreamInfo StreamInfo;

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    size_t count(const std::string& line) {
        size_t n = 0;
        for (const std::string& event : events()) n += event == line ? 1 : 0;
        return n;
    }
    bool waitFor(const std::string& line, size_t times = 1, int timeoutMs = quorvex::test::kHangMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            size_t n = 0;
            for (const std::string& event : m_events) n += event == line ? 1 : 0;
            return n >= times;
        });
    }

    std::function<void(uint64_t, const std::string&)> onEvent;

    void stateChanged(uint64_t id, int32_t state) override {
        add(id, "stateChanged " + std::to_string(state));
    }
    void openComplete(uint64_t id) override { add(id, "openComplete"); }
    void streamSelected(uint64_t id, const StreamInfo& info, int32_t startMs, int32_t rebuffer) override {
        add(id, "streamSelected " + describe(info) + " " + std::to_string(startMs) + " " +
                    std::to_string(rebuffer));
    }
    void newStream(uint64_t id, const StreamInfo& info, int32_t startMs, uint64_t again) override {
        add(id, "newStream " + describe(info) + " " + std::to_string(startMs) + " " + std::to_string(again));
    }
    void endOfStream(uint64_t id) override { add(id, "endOfStream"); }
    void underflow(uint64_t id) override { add(id, "underflow"); }
    void buffering(uint64_t id, int32_t percentage) override {
        add(id, "buffering " + std::to_string(percentage));
    }
    void bufferingComplete(uint64_t id, int32_t fast) override {
        add(id, "bufferingComplete " + std::to_string(fast));
    }
    void updatePts(uint64_t id, const ScaledTime& position) override {
        add(id, "updatePts " + std::to_string(position.count) + "/" + std::to_string(position.unit));
    }
    void updateContentDuration(uint64_t id, int32_t duration) override {
        add(id, "updateContentDuration " + std::to_string(duration));
    }
    void updateVideoBitrate(uint64_t id, int32_t bps) override {
        add(id, "updateVideoBitrate " + std::to_string(bps));
    }
    void audioTrackChanged(uint64_t id, int32_t index, const std::string& track) override {
        add(id, "audioTrackChanged " + std::to_string(index) + " " + track);
    }
    void subtitleTrackChanged(uint64_t id, int32_t index, const std::string& track) override {
        add(id, "subtitleTrackChanged " + std::to_string(index) + " " + track);
    }
    void videoWindowChanged(uint64_t id, const mediacontrol::VideoWindow& w) override {
        add(id, "videoWindowChanged " + std::to_string(w.x) + "," + std::to_string(w.y) + "," +
                    std::to_string(w.width) + "," + std::to_string(w.height));
    }
    void videoBitrateSelectionComplete(uint64_t id) override { add(id, "videoBitrateSelectionComplete"); }
    void error(uint64_t id, const ZVErr& error) override { add(id, "error " + hex(error.code())); }
    void warning(uint64_t id, const ZVErr& error) override { add(id, "warning " + hex(error.code())); }
    void restartPlayback(uint64_t id, const ZVErr& error, const ScaledTime& position) override {
        add(id,
            "restartPlayback " + hex(error.code()) + " " + std::to_string(position.milliseconds<int64_t>()));
    }
    void manifestSelected(uint64_t id, int32_t manifest) override {
        add(id, "manifestSelected " + std::to_string(manifest));
    }
    void subtitleData(uint64_t id, const std::string& data) override { add(id, "subtitleData " + data); }
    void showSubtitle(uint64_t id, int32_t subtitle, int32_t reserved,
                      const mediacontrol::SubtitleText& content) override {
        add(id,
            "showSubtitle " + std::to_string(subtitle) + " " + std::to_string(reserved) + " " + content.text);
    }
    void removeSubtitle(uint64_t id, int32_t subtitle) override {
        add(id, "removeSubtitle " + std::to_string(subtitle));
    }

private:
    static std::string hex(uint32_t code) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", code);
        return text;
    }
    static std::string describe(const StreamInfo& info) {
        return std::to_string(info.streamType) + "/" + std::to_string(info.bitsPerSecond) + "/" +
               std::to_string(info.frameWidth) + "x" + std::to_string(info.frameHeight) + "/" +
               std::to_string(info.displayAspectRatioX) + ":" + std::to_string(info.displayAspectRatioY);
    }
    void add(uint64_t id, const std::string& line) {
        if (onEvent) onEvent(id, line);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(line);
        m_arrived.notify_all();
    }

    std::mutex m_mutex;
    base::ConditionVariableAny m_arrived;
    std::vector<std::string> m_events;
};

}  // namespace test
}  // namespace quorvex

#endif
