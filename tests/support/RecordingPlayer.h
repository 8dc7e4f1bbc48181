#ifndef QUORVEX_TEST_RECORDINGPLAYER_H
#define QUORVEX_TEST_RECORDINGPLAYER_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariableAny.h"
#include "IAdaptiveStreamingPlayer.h"
#include "PumpingWait.h"

namespace quorvex {
namespace test {

// A playback device for the recording player's pump: it takes a block or
// answers ZVErr_NotReady, and counts the offers.
class FakeDevice {
public:
    void setNotReady(bool notReady) { m_notReady = notReady; }
    ZVErr feed();
    uint32_t offers() const { return m_offers; }
    uint32_t taken() const { return m_taken; }

private:
    std::atomic<bool> m_notReady{false};
    std::atomic<uint32_t> m_offers{0};
    std::atomic<uint32_t> m_taken{0};
};

// A streaming player that plays nothing but moves through the player's
// states as the real one does, delivers its callbacks on its own "MC_EVENT"
// thread, pumps a fake device on the pumping waits while playing, tells the
// session's playback reporter when the presentation starts and ends, and
// logs every call. Tests can make a command fail, withhold the closed state after
// close, or script events.
class RecordingPlayer : public mediacontrol::IAdaptiveStreamingPlayer {
public:
    RecordingPlayer();
    ~RecordingPlayer() override;

    // The calls made so far, one name a call ("open", "play", ...).
    std::vector<std::string> calls() const;
    // The next calls of that command answer the error instead.
    void failCommand(const std::string& name, const ZVErr& error);
    // close() leaves the player closed but reports no closed state.
    void withholdClosed(bool withhold) { m_withholdClosed = withhold; }
    // Runs an event on the event thread, with the current listeners.
    void post(std::function<void(Listener&)> event);
    // Waits until the event thread has delivered everything posted so far.
    void drainEvents();
    uint64_t sessionId() const { return m_sessionId; }
    FakeDevice& device() { return m_device; }
    // Times the pump woke while it had nothing to feed.
    uint32_t idleWakes() const { return m_idleWakes; }
    // Ends the pump's current wait.
    void signalPump() { m_pumpWait.signal(); }
    // What streamingReport answers from now on.
    void setStreamingReport(std::shared_ptr<ase::StreamingStatReport> report);

    void shutdown() override;
    const std::vector<std::string>& getAlgorithms() override;
    ZVErr setAlgorithm(int32_t algorithm, std::shared_ptr<void> parameters) override;
    int32_t getNetworkProfile() override;
    void setNetworkProfile(int32_t profile) override;
    ZVErr getAggregateStatistics(int32_t& first, int32_t& second) override;
    std::shared_ptr<void> getAuxiliaryObject() override;
    void getDeviceStatistics(mediacontrol::DeviceStatistics& audio,
                             mediacontrol::DeviceStatistics& video) override;
    std::shared_ptr<ase::StreamingStatReport> streamingReport() override;
    // The fake device counts no frames: the counters keep their values.
    void playbackStatistics(device::esplayer::DecoderCounters& audio,
                            device::esplayer::DecoderCounters& video) override;
    ZVErr open(std::shared_ptr<ase::Manifest> manifest, std::shared_ptr<zoklog::PlaybackReporter> reporter,
               std::shared_ptr<void> sessionObject, uint64_t sessionId, int32_t videoType,
               const std::string* text, bool flag) override;
    void setOption(int32_t option) override;
    ZVErr addManifest(std::shared_ptr<ase::Manifest> manifest) override;
    void close() override;
    ZVErr play(const ScaledTime& position) override;
    ZVErr skip(const ScaledTime& position) override;
    void getBufferRange(ScaledTime& start, ScaledTime& end) override;
    int32_t getRebuffer() override;
    ZVErr setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) override;
    int32_t getBandwidth() override;
    int32_t getMaxStreamingBuffer() override;
    void setStreamingBuffer(bool powerSaving, int32_t maxBufferLen, int32_t minBufferLen) override;
    void getBufferPoolSize(int32_t& video, int32_t& audio) override;
    ZVErr stop() override;
    ZVErr pause() override;
    ZVErr unpause() override;
    ZVErr addListener(std::shared_ptr<Listener> listener) override;
    ZVErr removeListener(std::shared_ptr<Listener> listener) override;
    ZVErr setCurrentTracks(int32_t video, int32_t audio) override;
    void getCurrentTracks(std::vector<int32_t>& tracks) override;
    ScaledTime getCurrentPts() override;
    ScaledTime getDuration() override;
    int32_t getHeaderParameter() override;
    int32_t getState() override;
    bool isEndOfStream() override;
    void setSetting(int32_t setting) override;
    void getDisplayAspectRatio(int32_t& x, int32_t& y) override;
    void setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height,
                        int32_t transitionDuration) override;
    ZVErr bringVideoToFront() override;
    ZVErr sendVideoToBack() override;

private:
    std::shared_ptr<zoklog::PlaybackReporter> takeReporter();
    // Logs the call and answers the scripted failure for it, OK otherwise.
    ZVErr record(const std::string& name);
    // Moves to a state and reports it on the event thread.
    void moveTo(int32_t state);
    void eventLoop();
    void pumpLoop();

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::map<std::string, ZVErr> m_failures;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    std::vector<std::shared_ptr<ase::BitrateRange>> m_bitrateRanges;
    bool m_bitrateRangesSet = false;
    int32_t m_networkProfile = 0;
    std::vector<int32_t> m_tracks{-1, -1};
    // The session's reporter: told when the presentation starts and ends.
    std::shared_ptr<zoklog::PlaybackReporter> m_reporter;
    std::shared_ptr<ase::Manifest> m_manifest;
    std::shared_ptr<ase::StreamingStatReport> m_streamingReport;

    std::atomic<int32_t> m_state{mediacontrol::PLAYER_CLOSED};
    std::atomic<uint64_t> m_sessionId{0};
    std::atomic<bool> m_withholdClosed{false};
    std::atomic<uint64_t> m_positionMs{0};

    std::mutex m_eventMutex;
    base::ConditionVariableAny m_eventCondition;
    std::deque<std::function<void(Listener&)>> m_events;
    bool m_eventBusy = false;
    bool m_stopEvents = false;
    std::thread m_eventThread;

    FakeDevice m_device;
    mediacontrol::PumpingWait m_pumpWait;
    std::atomic<bool> m_stopPump{false};
    std::atomic<uint32_t> m_idleWakes{0};
    uint32_t m_blocks = 0;  // pumping thread only
    std::thread m_pumpThread;
};

}  // namespace test
}  // namespace quorvex

#endif
