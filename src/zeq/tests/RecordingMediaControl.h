#ifndef QUORVEX_ZEQ_TESTS_RECORDINGMEDIACONTROL_H
#define QUORVEX_ZEQ_TESTS_RECORDINGMEDIACONTROL_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BitrateRange.h"
#include "IMediaControl.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace zeq {
namespace test {

// "<count>/<unit>" of a known position, "-" of an unknown one.
inline std::string describePosition(const ScaledTime& time) {
    return time.valid ? std::to_string(time.value()) + "/" + std::to_string(time.unit) : "-";
}

// A media control that writes down what the media object asks of it: every
// command as a line ("skip 20000/1", "open 5"), the arguments of each open,
// the listeners it holds and the bitrate ranges last set. Answers come from
// what the test sets: the state, positions, the buffered range, track lists
// and a failing result per operation. Like the real one, it starts closed,
// a successful open moves it to opening and close back to closed; the hook
// set with runDuringOpen runs inside open, before it returns, as media
// control's own threads may report then. Any thread may call.
class RecordingMediaControl : public mediacontrol::IMediaControl {
public:
    struct OpenCall {
        uint32_t movieId = 0;
        uint32_t trackerId = 0;
        int32_t playbackType = 0;
        uint64_t xid = 0;
        int32_t videoType = 0;
        bool fastStart = false;
        std::string audioTrack;
        std::string subtitleTrack;
        std::shared_ptr<ase::Manifest> manifest;
        bool manifestComplete = false;
        bool hasReporter = false;
    };

    std::vector<std::string> calls() { return read(m_calls); }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // No calls kept, no failing operation.
    void reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_results.clear();
    }
    // The operation's (a call's first word) later calls answer this result.
    void failWith(const std::string& operation, const ZVErr& result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[operation] = result;
    }
    // The operation's later calls succeed again.
    void clearFailure(const std::string& operation) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.erase(operation);
    }
    std::vector<OpenCall> opens() { return read(m_opens); }
    std::vector<std::shared_ptr<Listener>> listeners() { return read(m_listeners); }
    // The bitrate ranges of the last setVideoBitrateRanges.
    std::vector<ase::BitrateRange> ranges() { return read(m_ranges); }
    void runDuringOpen(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onOpen = std::move(hook);
    }
    void setState(int32_t state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = state;
    }
    void setPositions(const ScaledTime& current, const ScaledTime& start, const ScaledTime& end) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = current;
        m_start = start;
        m_end = end;
    }
    void setRebufferAndBandwidth(int32_t rebuffer, int32_t bandwidth) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rebuffer = rebuffer;
        m_bandwidth = bandwidth;
    }
    void setAudioTracks(std::vector<AudioTrackInfo> tracks, int32_t current) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_audioTracks = std::move(tracks);
        m_currentAudio = current;
    }

    void shutdown() override { record("shutdown"); }
    ZVErr open(uint32_t movie, uint32_t trackerId, int32_t playbackType,
               std::shared_ptr<zoklog::PlaybackReporter> reporter, std::shared_ptr<zelp::IZelpHandler>,
               uint64_t sessionId, int32_t videoType, bool fastStart, const std::string& audioTrackId,
               const std::string& subtitleTrackId, std::shared_ptr<ase::Manifest> manifest,
               bool manifestComplete) override {
        OpenCall call;
        call.movieId = movie;
        call.trackerId = trackerId;
        call.playbackType = playbackType;
        call.xid = sessionId;
        call.videoType = videoType;
        call.fastStart = fastStart;
        call.audioTrack = audioTrackId;
        call.subtitleTrack = subtitleTrackId;
        call.manifest = std::move(manifest);
        call.manifestComplete = manifestComplete;
        call.hasReporter = reporter != nullptr;
        std::function<void()> hook;
        ZVErr result;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opens.push_back(std::move(call));
            result = answerLocked("open " + std::to_string(movie));
            if (result.ok()) {
                m_state = mediacontrol::PLAYER_OPENING;
                m_movieId = movie;
            }
            hook = m_onOpen;
        }
        // Unlocked: the hook reports to the listeners, which call back in.
        if (hook) hook();
        return result;
    }
    void abort() override { record("abort"); }
    void close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("close");
        m_state = mediacontrol::PLAYER_CLOSED;
    }
    ZVErr play(const ScaledTime& position) override { return answer("play " + describePosition(position)); }
    ZVErr stop() override { return answer("stop"); }
    ZVErr pause() override { return answer("pause"); }
    ZVErr unpause() override { return answer("unpause"); }
    void getBufferRange(ScaledTime& start, ScaledTime& end) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back("getBufferRange");
        start = m_start;
        end = m_end;
    }
    int32_t getRebuffer() override { return read(m_rebuffer); }
    ZVErr skip(const ScaledTime& position) override { return answer("skip " + describePosition(position)); }
    ZVErr addListener(std::shared_ptr<Listener> listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.push_back(std::move(listener));
        return ZVErr();
    }
    ZVErr removeListener(std::shared_ptr<Listener> listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
            if (*it == listener) {
                m_listeners.erase(it);
                break;
            }
        return ZVErr();
    }
    ZVErr selectTracks(const std::string& audio, const std::string& subtitle) override {
        return answer("selectTracks " + audio + " " + subtitle);
    }
    ZVErr selectAudioTrack(int32_t index) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ZVErr result = answerLocked("selectAudioTrack " + std::to_string(index));
        if (result.ok()) m_currentAudio = index;
        return result;
    }
    ZVErr selectSubtitleTrack(int32_t index) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ZVErr result = answerLocked("selectSubtitleTrack " + std::to_string(index));
        if (result.ok()) m_currentSubtitle = index;
        return result;
    }
    ZVErr selectTrickplayTrack(int32_t index) override {
        return answer("selectTrickplayTrack " + std::to_string(index));
    }
    std::vector<TrickplayInfo> getTrickplayList() override { return {}; }
    std::vector<AudioTrackInfo> getAudioTrackList() override { return read(m_audioTracks); }
    std::vector<SubtitleTrackInfo> getSubtitleTrackList() override { return {}; }
    std::vector<DefaultTrackOrder> getDefaultTrackOrderList() override { return {}; }
    int32_t getCurrentAudioTrack() override { return read(m_currentAudio); }
    int32_t getCurrentSubtitleTrack() override { return read(m_currentSubtitle); }
    int32_t getCurrentTrickplayTrack() override { return -1; }
    ScaledTime getCurrentPts() override { return read(m_current); }
    ScaledTime getDuration() override { return ScaledTime::invalid(); }
    int32_t getState() override { return read(m_state); }
    uint32_t getMovieId() override { return read(m_movieId); }
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override { x = y = 0; }
    void setVideoWindow(mediacontrol::VideoWindow rect, int32_t transitionDuration) override {
        record("setVideoWindow " + std::to_string(rect.x) + " " + std::to_string(rect.y) + " " +
               std::to_string(rect.width) + " " + std::to_string(rect.height) + " " +
               std::to_string(transitionDuration));
    }
    void setVideoOutputMode(int32_t mode) override { record("setVideoOutputMode " + std::to_string(mode)); }
    void setSubtitleOutputMode(int32_t) override {}
    void setSubtitleProfile(int32_t) override {}
    ZVErr bringToFront() override { return answer("bringToFront"); }
    ZVErr sendToBack() override { return answer("sendToBack"); }
    void transitionPlaybackType() override { record("transitionPlaybackType"); }
    int32_t getNetworkProfile() override { return 0; }
    void setNetworkProfile(int32_t) override {}
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ranges.clear();
        for (const auto& range : ranges) m_ranges.push_back(*range);
        return answerLocked("setVideoBitrateRanges " + std::to_string(ranges.size()));
    }
    int32_t getBandwidth() override { return read(m_bandwidth); }
    int32_t getMaxStreamingBuffer() override { return 0; }
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override {
        record(std::string("setStreamingBuffer ") + (powerSaving ? "true" : "false") + " " +
               std::to_string(maxBufferLen) + " " + std::to_string(minBufferLen));
    }
    void getBufferPoolSize(int32_t& video, int32_t& audio) override { video = audio = 0; }

private:
    template <typename T>
    T read(const T& field) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return field;
    }
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    ZVErr answer(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return answerLocked(call);
    }
    // Records the call; the result set for its operation (its first word).
    ZVErr answerLocked(const std::string& call) {
        m_calls.push_back(call);
        const auto found = m_results.find(call.substr(0, call.find(' ')));
        return found == m_results.end() ? ZVErr() : found->second;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, ZVErr> m_results;
    std::vector<OpenCall> m_opens;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::vector<ase::BitrateRange> m_ranges;
    std::function<void()> m_onOpen;
    int32_t m_state = mediacontrol::PLAYER_CLOSED;
    uint32_t m_movieId = 0;
    ScaledTime m_current = ScaledTime::invalid();
    ScaledTime m_start = ScaledTime::invalid();
    ScaledTime m_end = ScaledTime::invalid();
    int32_t m_rebuffer = 0;
    int32_t m_bandwidth = 0;
    std::vector<AudioTrackInfo> m_audioTracks;
    int32_t m_currentAudio = -1;
    int32_t m_currentSubtitle = -1;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
