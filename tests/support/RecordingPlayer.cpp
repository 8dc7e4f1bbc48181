#include "RecordingPlayer.h"

#include <pthread.h>

#include "Manifest.h"
#include "PlaybackReporter.h"
#include "TimeValue.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace test {

using mediacontrol::PLAYER_CLOSED;
using mediacontrol::PLAYER_OPENING;
using mediacontrol::PLAYER_PAUSED;
using mediacontrol::PLAYER_PLAYING;
using mediacontrol::PLAYER_STOPPED;

ZVErr FakeDevice::feed() {
    ++m_offers;
    if (m_notReady) return ZVErr_NotReady;
    ++m_taken;
    return ZVErr();
}

RecordingPlayer::RecordingPlayer() {
    m_eventThread = std::thread([this] { eventLoop(); });
    m_pumpThread = std::thread([this] { pumpLoop(); });
}

RecordingPlayer::~RecordingPlayer() {
    m_stopPump = true;
    m_pumpWait.signal();
    m_pumpThread.join();
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_stopEvents = true;
    }
    m_eventCondition.notify_all();
    m_eventThread.join();
}

std::vector<std::string> RecordingPlayer::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

void RecordingPlayer::failCommand(const std::string& name, const ZVErr& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[name] = error;
}

ZVErr RecordingPlayer::record(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(name);
    const auto failure = m_failures.find(name);
    return failure == m_failures.end() ? ZVErr() : failure->second;
}

void RecordingPlayer::post(std::function<void(Listener&)> event) {
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_events.push_back(std::move(event));
    }
    m_eventCondition.notify_all();
}

void RecordingPlayer::drainEvents() {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    m_eventCondition.wait(lock, [this] { return m_events.empty() && !m_eventBusy; });
}

void RecordingPlayer::eventLoop() {
    pthread_setname_np(pthread_self(), "MC_EVENT");
    std::unique_lock<std::mutex> lock(m_eventMutex);
    for (;;) {
        m_eventCondition.wait(lock, [this] { return m_stopEvents || !m_events.empty(); });
        if (m_events.empty()) return;
        std::function<void(Listener&)> event = std::move(m_events.front());
        m_events.pop_front();
        m_eventBusy = true;
        lock.unlock();
        std::vector<std::shared_ptr<Listener>> listeners;
        {
            std::lock_guard<std::mutex> listLock(m_mutex);
            listeners = m_listeners;
        }
        for (const std::shared_ptr<Listener>& listener : listeners) event(*listener);
        lock.lock();
        m_eventBusy = false;
        m_eventCondition.notify_all();
    }
}

void RecordingPlayer::pumpLoop() {
    pthread_setname_np(pthread_self(), "MC_PUMPING");
    while (!m_stopPump) {
        if (m_state != PLAYER_PLAYING) {
            ++m_idleWakes;
            m_pumpWait.waitIdle();
            continue;
        }
        if (m_device.feed().code() == ZVErr_NotReady) {
            m_pumpWait.waitDeviceRetry();
            continue;
        }
        // A block of 40 ms taken; the fake device plays about in real time
        // and the position is reported every eighth block.
        m_positionMs += 40;
        if (++m_blocks % 8 == 0) {
            const uint64_t session = m_sessionId;
            const ScaledTime position(m_positionMs, 1);
            post([session, position](Listener& listener) { listener.updatePts(session, position); });
        }
        m_pumpWait.waitDeviceRetry();
    }
}

void RecordingPlayer::moveTo(int32_t state) {
    m_state = state;
    m_pumpWait.signal();
    const uint64_t session = m_sessionId;
    post([session, state](Listener& listener) { listener.stateChanged(session, state); });
}

void RecordingPlayer::shutdown() {
    record("shutdown");
}

const std::vector<std::string>& RecordingPlayer::getAlgorithms() {
    static const std::vector<std::string> kNone;
    record("getAlgorithms");
    return kNone;
}

ZVErr RecordingPlayer::setAlgorithm(int32_t, std::shared_ptr<void>) {
    return record("setAlgorithm");
}

int32_t RecordingPlayer::getNetworkProfile() {
    record("getNetworkProfile");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_networkProfile;
}

void RecordingPlayer::setNetworkProfile(int32_t profile) {
    record("setNetworkProfile");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_networkProfile = profile;
}

ZVErr RecordingPlayer::getAggregateStatistics(int32_t& first, int32_t& second) {
    first = 0;
    second = 0;
    return record("getAggregateStatistics");
}

std::shared_ptr<void> RecordingPlayer::getAuxiliaryObject() {
    record("getAuxiliaryObject");
    return nullptr;
}

void RecordingPlayer::setStreamingReport(std::shared_ptr<ase::StreamingStatReport> report) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamingReport = std::move(report);
}

std::shared_ptr<ase::StreamingStatReport> RecordingPlayer::streamingReport() {
    record("streamingReport");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamingReport;
}

void RecordingPlayer::playbackStatistics(device::esplayer::DecoderCounters&,
                                         device::esplayer::DecoderCounters&) {
    record("playbackStatistics");
}

void RecordingPlayer::getDeviceStatistics(mediacontrol::DeviceStatistics& audio,
                                          mediacontrol::DeviceStatistics& video) {
    record("getDeviceStatistics");
    audio = mediacontrol::DeviceStatistics();
    video.blocksFed = m_device.taken();
    video.notReadyAnswers = m_device.offers() - m_device.taken();
}

ZVErr RecordingPlayer::open(std::shared_ptr<ase::Manifest> manifest,
                            std::shared_ptr<zoklog::PlaybackReporter> reporter, std::shared_ptr<void>,
                            uint64_t sessionId, int32_t, const std::string*, bool) {
    const ZVErr result = record("open");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_CLOSED) return ZVErr_MC_InvalidStateTransition_ShouldBeClosed;
    m_sessionId = sessionId;
    m_positionMs = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reporter = reporter;
        m_manifest = manifest;
    }
    m_device.setNotReady(false);
    moveTo(PLAYER_OPENING);
    {
        // The first video and audio track, as the streaming player picks
        // them when nothing else is asked for.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tracks = {0, 0};
    }
    // The streaming player reports the stopped state before open complete.
    moveTo(PLAYER_STOPPED);
    post([sessionId](Listener& listener) { listener.openComplete(sessionId); });
    return ZVErr();
}

void RecordingPlayer::setOption(int32_t) {
    record("setOption");
}

ZVErr RecordingPlayer::addManifest(std::shared_ptr<ase::Manifest>) {
    return record("addManifest");
}

std::shared_ptr<zoklog::PlaybackReporter> RecordingPlayer::takeReporter() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<zoklog::PlaybackReporter> reporter = std::move(m_reporter);
    m_reporter.reset();
    return reporter;
}

void RecordingPlayer::close() {
    record("close");
    if (m_state == PLAYER_CLOSED) return;
    // Media control reports the end of the playback itself.
    takeReporter();
    if (m_withholdClosed) {
        m_state = PLAYER_CLOSED;
        return;
    }
    moveTo(PLAYER_CLOSED);
}

ZVErr RecordingPlayer::play(const ScaledTime& position) {
    const ZVErr result = record("play");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_STOPPED) return ZVErr_MC_InvalidStateTransition_ShouldBeStopped;
    m_positionMs = position.milliseconds<uint64_t>();
    moveTo(PLAYER_PLAYING);
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reporter = m_reporter;
    }
    // The presentation starts at once: there is nothing to buffer. The first
    // video and audio streams of the manifest are presented.
    if (reporter) reporter->presentationStarted("", base::Time(0));
    std::shared_ptr<ase::Manifest> manifest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        manifest = m_manifest;
    }
    const uint64_t session = m_sessionId;
    const int32_t startMs = static_cast<int32_t>(m_positionMs);
    for (int32_t type : {ase::ManifestTrack::VIDEO, ase::ManifestTrack::AUDIO}) {
        for (size_t i = 0; manifest && i < manifest->tracks.size(); ++i) {
            if (manifest->tracks[i]->type != type || manifest->tracks[i]->streams.empty()) continue;
            const int32_t track = static_cast<int32_t>(i);
            post([session, track, startMs](Listener& l) {
                l.streamPresenting(session, 0, track, 0, startMs);
            });
            break;
        }
    }
    return ZVErr();
}

ZVErr RecordingPlayer::skip(const ScaledTime& position) {
    const ZVErr result = record("skip");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_PLAYING && m_state != PLAYER_PAUSED)
        return ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused;
    m_positionMs = position.milliseconds<uint64_t>();
    return ZVErr();
}

void RecordingPlayer::getBufferRange(ScaledTime& start, ScaledTime& end) {
    record("getBufferRange");
    start = ScaledTime(m_positionMs, 1);
    end = ScaledTime(m_positionMs, 1);
}

int32_t RecordingPlayer::getRebuffer() {
    record("getRebuffer");
    return 0;
}

ZVErr RecordingPlayer::setVideoBitrateRanges(const std::vector<std::shared_ptr<ase::BitrateRange>>& ranges) {
    record("setVideoBitrateRanges");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bitrateRangesSet) return ZVErr_NotAllowed;
    m_bitrateRangesSet = true;
    m_bitrateRanges = ranges;
    return ZVErr();
}

int32_t RecordingPlayer::getBandwidth() {
    record("getBandwidth");
    return 0;
}

int32_t RecordingPlayer::getMaxStreamingBuffer() {
    record("getMaxStreamingBuffer");
    return 0;
}

void RecordingPlayer::setStreamingBuffer(bool, int32_t, int32_t) {
    record("setStreamingBuffer");
}

void RecordingPlayer::getBufferPoolSize(int32_t& video, int32_t& audio) {
    record("getBufferPoolSize");
    video = 0;
    audio = 0;
}

ZVErr RecordingPlayer::stop() {
    const ZVErr result = record("stop");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_PLAYING && m_state != PLAYER_PAUSED)
        return ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused;
    moveTo(PLAYER_STOPPED);
    return ZVErr();
}

ZVErr RecordingPlayer::pause() {
    const ZVErr result = record("pause");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_PLAYING) return ZVErr_MC_InvalidStateTransition_ShouldBePlaying;
    moveTo(PLAYER_PAUSED);
    return ZVErr();
}

ZVErr RecordingPlayer::unpause() {
    const ZVErr result = record("unpause");
    if (result != ZVErr()) return result;
    if (m_state != PLAYER_PAUSED) return ZVErr_MC_InvalidStateTransition_ShouldBePaused;
    moveTo(PLAYER_PLAYING);
    return ZVErr();
}

ZVErr RecordingPlayer::addListener(std::shared_ptr<Listener> listener) {
    record("addListener");
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::shared_ptr<Listener>& known : m_listeners)
        if (known == listener) return ZVErr();
    m_listeners.push_back(std::move(listener));
    return ZVErr();
}

ZVErr RecordingPlayer::removeListener(std::shared_ptr<Listener> listener) {
    record("removeListener");
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (*it == listener) {
            m_listeners.erase(it);
            break;
        }
    }
    return ZVErr();
}

ZVErr RecordingPlayer::setCurrentTracks(int32_t video, int32_t audio) {
    const ZVErr result = record("setCurrentTracks");
    if (result != ZVErr()) return result;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tracks = {video, audio};
    const uint64_t session = m_sessionId;
    const std::vector<int32_t> tracks = m_tracks;
    post([session, tracks](Listener& listener) { listener.tracksChanged(session, tracks); });
    return ZVErr();
}

void RecordingPlayer::getCurrentTracks(std::vector<int32_t>& tracks) {
    record("getCurrentTracks");
    std::lock_guard<std::mutex> lock(m_mutex);
    tracks = m_tracks;
}

ScaledTime RecordingPlayer::getCurrentPts() {
    record("getCurrentPts");
    if (m_state == PLAYER_CLOSED) return ScaledTime::invalid();
    return ScaledTime(m_positionMs, 1);
}

ScaledTime RecordingPlayer::getDuration() {
    record("getDuration");
    return ScaledTime::invalid();
}

int32_t RecordingPlayer::getHeaderParameter() {
    record("getHeaderParameter");
    return 0;
}

int32_t RecordingPlayer::getState() {
    return m_state;
}

bool RecordingPlayer::isEndOfStream() {
    record("isEndOfStream");
    return false;
}

void RecordingPlayer::setSetting(int32_t) {
    record("setSetting");
}

void RecordingPlayer::getDisplayAspectRatio(int32_t& x, int32_t& y) {
    record("getDisplayAspectRatio");
    x = 16;
    y = 9;
}

void RecordingPlayer::setVideoWindow(int32_t x, int32_t y, int32_t width, int32_t height, int32_t) {
    record("setVideoWindow");
    const uint64_t session = m_sessionId;
    mediacontrol::VideoWindow window;
    window.x = x;
    window.y = y;
    window.width = width;
    window.height = height;
    post([session, window](Listener& listener) { listener.videoWindowChanged(session, window); });
}

ZVErr RecordingPlayer::bringVideoToFront() {
    return record("bringVideoToFront");
}

ZVErr RecordingPlayer::sendVideoToBack() {
    return record("sendVideoToBack");
}

}  // namespace test
}  // namespace quorvex
