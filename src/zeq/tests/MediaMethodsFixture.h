#ifndef QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H
#define QUORVEX_ZEQ_TESTS_MEDIAMETHODSFIXTURE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BitrateRange.h"
#include "CoreHubTest.h"
#include "IMediaControl.h"
#include "MediaBridge.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace zeq {
namespace test {

// "<count>/<unit>" of a known position, "-" of an unknown one.
inline std::string describePosition(const ScaledTime& time) {
    return time.valid ? std::to_string(time.value()) + "/" + std::to_string(time.unit) : "-";
}

// Media control as far as the media object's playback, track and buffer
// rows use it: every call is kept as a line ("skip 20000/1"), answers come
// from what the test sets (state, positions, the buffered range, a failing
// result per operation). Any thread may call.
class CommandRecordingMediaControl : public mediacontrol::IMediaControl {
public:
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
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
    // The operation's later calls answer this result.
    void failWith(const std::string& operation, const ZVErr& result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[operation] = result;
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
    // The bitrate ranges of the last setVideoBitrateRanges.
    std::vector<ase::BitrateRange> ranges() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ranges;
    }

    void shutdown() override { record("shutdown"); }
    ZVErr open(uint32_t movieId, uint32_t, int32_t, std::shared_ptr<zoklog::PlaybackReporter>,
               std::shared_ptr<zelp::IZelpHandler>, uint64_t, int32_t, bool, const std::string&,
               const std::string&, std::shared_ptr<ase::Manifest>, bool) override {
        return answer("open " + std::to_string(movieId));
    }
    void abort() override { record("abort"); }
    void close() override { record("close"); }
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
    int32_t getRebuffer() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rebuffer;
    }
    ZVErr skip(const ScaledTime& position) override { return answer("skip " + describePosition(position)); }
    ZVErr addListener(std::shared_ptr<Listener>) override { return ZVErr(); }
    ZVErr removeListener(std::shared_ptr<Listener>) override { return ZVErr(); }
    ZVErr selectTracks(const std::string& audio, const std::string& subtitle) override {
        return answer("selectTracks " + audio + " " + subtitle);
    }
    ZVErr selectAudioTrack(int32_t index) override {
        return answer("selectAudioTrack " + std::to_string(index));
    }
    ZVErr selectSubtitleTrack(int32_t index) override {
        return answer("selectSubtitleTrack " + std::to_string(index));
    }
    ZVErr selectTrickplayTrack(int32_t index) override {
        return answer("selectTrickplayTrack " + std::to_string(index));
    }
    std::vector<TrickplayInfo> getTrickplayList() override { return {}; }
    std::vector<AudioTrackInfo> getAudioTrackList() override { return {}; }
    std::vector<SubtitleTrackInfo> getSubtitleTrackList() override { return {}; }
    std::vector<DefaultTrackOrder> getDefaultTrackOrderList() override { return {}; }
    int32_t getCurrentAudioTrack() override { return 0; }
    int32_t getCurrentSubtitleTrack() override { return -1; }
    int32_t getCurrentTrickplayTrack() override { return -1; }
    ScaledTime getCurrentPts() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }
    ScaledTime getDuration() override { return ScaledTime::invalid(); }
    int32_t getState() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }
    uint32_t getMovieId() override { return 0; }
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
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ranges.clear();
            for (const auto& range : ranges) m_ranges.push_back(*range);
        }
        return answer("setVideoBitrateRanges " + std::to_string(ranges.size()));
    }
    int32_t getBandwidth() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bandwidth;
    }
    int32_t getMaxStreamingBuffer() override { return 0; }
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override {
        record(std::string("setStreamingBuffer ") + (powerSaving ? "true" : "false") + " " +
               std::to_string(maxBufferLen) + " " + std::to_string(minBufferLen));
    }
    void getBufferPoolSize(int32_t& video, int32_t& audio) override { video = audio = 0; }

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    // Records the call; the result set for its operation (its first word).
    ZVErr answer(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        const auto found = m_results.find(call.substr(0, call.find(' ')));
        return found == m_results.end() ? ZVErr() : found->second;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, ZVErr> m_results;
    int32_t m_state = mediacontrol::PLAYER_PLAYING;
    ScaledTime m_current = ScaledTime::invalid();
    ScaledTime m_start = ScaledTime::invalid();
    ScaledTime m_end = ScaledTime::invalid();
    int32_t m_rebuffer = 0;
    int32_t m_bandwidth = 0;
    std::vector<ase::BitrateRange> m_ranges;
};

// The media object with its saved open arguments in view.
class ProbedMediaBridge : public MediaBridge {
public:
    base::Variant savedOpenArguments() {
        base::ScopedMutex lock(mutex);
        return openArguments;
    }
};

// The started hub over the real core library, its media object driving a
// recording media control, and a connection that takes what the media
// object sends.
class MediaMethodsTest : public CoreHubTest {
protected:
    void SetUp() override {
        CoreHubTest::SetUp();
        // In place of the root's own media object, one whose saved state
        // the tests can read.
        ASSERT_TRUE(hub->removeObject("zoka.media"));
        media = std::make_shared<ProbedMediaBridge>();
        ASSERT_TRUE(hub->addObject("zoka", media));
        ASSERT_EQ(media, hub->findObject("zoka.media"));
        if (recordControl) {
            const std::shared_ptr<CommandRecordingMediaControl> recorder = control;
            media->setMediaControlMaker([recorder](const std::shared_ptr<IZokLib>&) { return recorder; });
        }
        mediaConnection =
            std::make_shared<RecordingConnection>("script", std::set<std::string>{"zoka.media"});
        hub->addEventConnection(mediaConnection);
    }

    // Runs a method of the media object on this thread; its answer.
    base::Variant call(const std::string& method, base::Variant::StringMap arguments = {}) {
        arguments["object"] = "zoka.media";
        arguments["method"] = method;
        return hub->processRequest(Request(base::Variant(std::move(arguments)), 1));
    }
    // The data of the "IMediaControl" events sent since the last call, as
    // JSON texts.
    std::vector<std::string> mediaEvents() {
        std::vector<std::string> events;
        const std::vector<Response> written = mediaConnection->written();
        for (size_t i = eventsSeen; i < written.size(); ++i)
            if (written[i].type == MessageType::Event && written[i].name == "IMediaControl")
                events.push_back(written[i].data.toString());
        eventsSeen = written.size();
        return events;
    }
    // The Method replies (the missing-argument answers) sent so far.
    std::vector<std::string> methodReplies() {
        std::vector<std::string> replies;
        for (const Response& response : mediaConnection->written())
            if (response.type == MessageType::Method) replies.push_back(describeResponse(response));
        return replies;
    }

    // False: the media object builds the runtime's own media control.
    bool recordControl = true;
    std::shared_ptr<CommandRecordingMediaControl> control = std::make_shared<CommandRecordingMediaControl>();
    std::shared_ptr<ProbedMediaBridge> media;
    std::shared_ptr<RecordingConnection> mediaConnection;
    size_t eventsSeen = 0;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
