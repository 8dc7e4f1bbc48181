#ifndef QUORVEX_ZEQ_TESTS_CALLLOGMEDIACONTROL_H
#define QUORVEX_ZEQ_TESTS_CALLLOGMEDIACONTROL_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IMediaControl.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace zeq {
namespace test {

// A media control that writes down the calls the media object makes, one
// line each, and answers from settable values. open moves to state 0 (or
// answers the set failure), close to 4, the way the real one does; onOpen
// runs inside open, before it returns, as media control's own threads may.
class CallLogMediaControl : public mediacontrol::IMediaControl {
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

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<OpenCall> opens() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens;
    }
    std::vector<std::shared_ptr<Listener>> listeners() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listeners;
    }

    ZVErr openResult = ZVErr_OK;
    std::function<void()> onOpen;
    std::atomic<int32_t> state{4};
    std::atomic<uint32_t> movieId{0};
    std::vector<AudioTrackInfo> audioTracks;
    std::vector<SubtitleTrackInfo> subtitleTracks;
    std::atomic<int32_t> currentAudio{-1};
    std::atomic<int32_t> currentSubtitle{-1};

    void shutdown() override { add("shutdown"); }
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
        call.manifest = manifest;
        call.manifestComplete = manifestComplete;
        call.hasReporter = reporter != nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opens.push_back(call);
        }
        add("open " + std::to_string(movie));
        if (openResult.ok()) {
            state = 0;
            movieId = movie;
        }
        if (onOpen) onOpen();
        return openResult;
    }
    void abort() override { add("abort"); }
    void close() override {
        add("close");
        state = 4;
    }
    ZVErr play(const ScaledTime& position) override {
        add(position.valid ? "play " + std::to_string(position.value()) : "play -");
        return ZVErr_OK;
    }
    ZVErr stop() override { return ZVErr_OK; }
    ZVErr pause() override { return ZVErr_OK; }
    ZVErr unpause() override { return ZVErr_OK; }
    void getBufferRange(ScaledTime&, ScaledTime&) override {}
    int32_t getRebuffer() override { return 0; }
    ZVErr skip(const ScaledTime&) override { return ZVErr_OK; }
    ZVErr addListener(std::shared_ptr<Listener> listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.push_back(listener);
        return ZVErr_OK;
    }
    ZVErr removeListener(std::shared_ptr<Listener> listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
            if (*it == listener) {
                m_listeners.erase(it);
                break;
            }
        return ZVErr_OK;
    }
    ZVErr selectTracks(const std::string&, const std::string&) override { return ZVErr_OK; }
    ZVErr selectAudioTrack(int32_t index) override {
        add("selectAudioTrack " + std::to_string(index));
        currentAudio = index;
        return ZVErr_OK;
    }
    ZVErr selectSubtitleTrack(int32_t index) override {
        add("selectSubtitleTrack " + std::to_string(index));
        currentSubtitle = index;
        return ZVErr_OK;
    }
    ZVErr selectTrickplayTrack(int32_t) override { return ZVErr_OK; }
    std::vector<TrickplayInfo> getTrickplayList() override { return {}; }
    std::vector<AudioTrackInfo> getAudioTrackList() override { return audioTracks; }
    std::vector<SubtitleTrackInfo> getSubtitleTrackList() override { return subtitleTracks; }
    std::vector<DefaultTrackOrder> getDefaultTrackOrderList() override { return {}; }
    int32_t getCurrentAudioTrack() override { return currentAudio; }
    int32_t getCurrentSubtitleTrack() override { return currentSubtitle; }
    int32_t getCurrentTrickplayTrack() override { return -1; }
    ScaledTime getCurrentPts() override { return ScaledTime::invalid(); }
    ScaledTime getDuration() override { return ScaledTime::invalid(); }
    int32_t getState() override { return state; }
    uint32_t getMovieId() override { return movieId; }
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override { x = y = 0; }
    void setVideoWindow(mediacontrol::VideoWindow, int32_t) override {}
    void setVideoOutputMode(int32_t) override {}
    void setSubtitleOutputMode(int32_t) override {}
    void setSubtitleProfile(int32_t) override {}
    ZVErr bringToFront() override { return ZVErr_OK; }
    ZVErr sendToBack() override { return ZVErr_OK; }
    void transitionPlaybackType() override { add("transitionPlaybackType"); }
    int32_t getNetworkProfile() override { return 0; }
    void setNetworkProfile(int32_t) override {}
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>&) override {
        return ZVErr_OK;
    }
    int32_t getBandwidth() override { return 0; }
    int32_t getMaxStreamingBuffer() override { return 0; }
    void setStreamingBuffer(bool, int32_t, int32_t) override {}
    void getBufferPoolSize(int32_t& video, int32_t& audio) override { video = audio = 0; }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(line);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<OpenCall> m_opens;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
