#include "AdaptiveStreamingPlayer.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <deque>
#include <mutex>
#include <thread>

#include "ConditionVariableAny.h"
#include "IDeviceLib.h"
#include "IZelpLib.h"
#include "Log.h"
#include "McMediaBufferPool.h"
#include "McMediaSink.h"
#include "MediaPresentation.h"
#include "MicroTime.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "PlayerListenerEvent.h"
#include "SimpleStreamingHeuristic.h"
#include "StreamingConfigParameter.h"
#include "StreamingManager.h"
#include "StreamingPersistentStore.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// Players whose last owner was their own pumping thread are destroyed here,
// one after another, on a thread that runs only while there are some: an
// application that quits leaves no thread of ours behind. A thread still
// running at process end is joined (this object is made after the statics
// the players use, so it goes first), and tests can wait for it.
class PlayerReaper {
public:
    static PlayerReaper& instance() {
        static PlayerReaper reaper;
        return reaper;
    }
    void release(std::shared_ptr<AdaptiveStreamingPlayer> player) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_players.push_back(std::move(player));
        if (m_running) return;
        // The last thread gave the lock up for good when it said it stopped.
        if (m_thread.joinable()) m_thread.join();
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }
    void awaitIdle() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return !m_running; });
    }
    ~PlayerReaper() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_players.empty()) {
            std::shared_ptr<AdaptiveStreamingPlayer> player = std::move(m_players.front());
            m_players.pop_front();
            guard.unlock();
            player.reset();
            guard.lock();
        }
        m_running = false;
        m_wake.notify_all();
    }
    std::mutex m_lock;
    base::ConditionVariableAny m_wake;
    std::deque<std::shared_ptr<AdaptiveStreamingPlayer>> m_players;
    bool m_running = false;
    std::thread m_thread;
};

// The monotonic clock in microseconds.
uint64_t monoUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// What is left of a wait until deadlineUs, at least 1 ms (0 would mean no
// limit to the waits it is handed to).
uint32_t remainingMs(uint64_t deadlineUs) {
    const uint64_t now = monoUs();
    return now >= deadlineUs ? 1 : static_cast<uint32_t>(std::max<uint64_t>(1, (deadlineUs - now) / 1000));
}

const char* errorFlagText(const PlayerStateFlags& flags) {
    return flags.get(PlayerStateFlags::ERROR) ? "true" : "false";
}

}  // namespace

AdaptiveStreamingPlayer::Environment AdaptiveStreamingPlayer::defaultEnvironment(IZelpLib& library) {
    Environment environment;
    const std::shared_ptr<device::IDeviceLib> lib = device::IDeviceLib::instance();
    if (lib) {
        environment.device = std::make_shared<device::PlaybackDevice>(lib->getESManager());
        environment.bufferManager = lib->getBufferManager();
        environment.system = lib->getSystem();
    }
    if (!environment.system) environment.system = library.getSystem();
    return environment;
}

AdaptiveStreamingPlayer::AdaptiveStreamingPlayer(IZelpLib& library, const Environment& environment)
    : m_library(library),
      m_environment(environment),
      m_playerState(std::make_shared<PlayerStateFlags>()),
      m_persistentStore(std::make_shared<StreamingPersistentStore>(library)),
      m_eventThread(new EventThread(*this)) {
    m_playerState->clear(PlayerStateFlags::BUFFERING);
    m_eventThread->start();
}

AdaptiveStreamingPlayer::~AdaptiveStreamingPlayer() {
    // The facade closes first; closing again here keeps a forgotten session
    // from leaving a pumping thread that calls into a destroyed player.
    close();
    std::shared_ptr<PumpingThread> lingering;
    {
        base::ScopedMutex lock(m_threadMutex);
        lingering.swap(m_lingeringThread);
    }
    if (lingering) lingering->Wait(base::Time(0));
    m_eventThread->stop();
    m_eventThread->Wait(base::Time(0));
}

void AdaptiveStreamingPlayer::shutdown() {
    m_eventThread->stop();
}

const std::vector<std::string>& AdaptiveStreamingPlayer::getAlgorithms() {
    static const std::vector<std::string> none;
    return none;
}

ZVErr AdaptiveStreamingPlayer::setAlgorithm(int32_t algorithm, std::shared_ptr<void>) {
    base::ScopedMutex lock(m_metaDataMutex);
    m_algorithm = algorithm;
    return ZVErr();
}

int32_t AdaptiveStreamingPlayer::getAlgorithm() {
    base::ScopedMutex lock(m_metaDataMutex);
    return m_algorithm;
}

void AdaptiveStreamingPlayer::postEvent(const std::shared_ptr<asp::ListenerEvent>& event) {
    m_eventThread->postEvent(event);
}

void AdaptiveStreamingPlayer::systemStatus(int32_t status) {
    if (m_environment.system) m_environment.system->notifyPlaybackState(status, 0);
}

device::ISystem::Capability AdaptiveStreamingPlayer::capability() {
    return m_environment.system ? m_environment.system->getCapability() : device::ISystem::Capability();
}

std::shared_ptr<device::IPlaybackDevice> AdaptiveStreamingPlayer::playbackDevice() {
    return m_deviceOpened.load() ? m_environment.device : nullptr;
}

ZVErr AdaptiveStreamingPlayer::addListener(std::shared_ptr<Listener> listener) {
    m_eventThread->addListener(listener);
    return ZVErr();
}

ZVErr AdaptiveStreamingPlayer::removeListener(std::shared_ptr<Listener> listener) {
    m_eventThread->removeListener(listener);
    return ZVErr();
}

void AdaptiveStreamingPlayer::awaitReleasedPlayers() {
    PlayerReaper::instance().awaitIdle();
}

bool AdaptiveStreamingPlayer::hasPumpingThread() {
    base::ScopedMutex lock(m_threadMutex);
    return m_pumpingThread != nullptr;
}

std::shared_ptr<McMediaBufferPool> AdaptiveStreamingPlayer::bufferPool() {
    base::ScopedMutex lock(m_streamingMutex);
    return m_bufferPool;
}

std::shared_ptr<McMediaSink> AdaptiveStreamingPlayer::mediaSink() {
    base::ScopedMutex lock(m_streamingMutex);
    return m_mediaSink;
}

std::shared_ptr<ase::StreamingManager> AdaptiveStreamingPlayer::streamingManager() {
    base::ScopedMutex lock(m_streamingMutex);
    return m_streamingManager;
}

std::shared_ptr<ase::Manifest> AdaptiveStreamingPlayer::currentManifestCopy() {
    base::ScopedMutex lock(m_manifestMutex);
    if (m_currentManifest < 0 || static_cast<size_t>(m_currentManifest) >= m_manifests.size()) return nullptr;
    return m_manifests[m_currentManifest];
}

// ---------------------------------------------------------------------------
// Control operations

ZVErr AdaptiveStreamingPlayer::open(std::shared_ptr<ase::Manifest> manifest,
                                    std::shared_ptr<zoklog::PlaybackReporter> reporter, std::shared_ptr<void>,
                                    uint64_t sessionId, int32_t videoType,
                                    const std::string* preferredAudioTrackId, bool fastPlay) {
    {
        base::ScopedMutex lock(m_stateMutex);
        if (m_state.load() != PLAYER_CLOSED) {
            base::Log::warn(TRACE_MEDIACONTROL,
                            "ASPlayer::open InvalidStateTransition: state_ = %d, playerState error %s",
                            m_state.load(), errorFlagText(*m_playerState));
            return ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBeClosed);
        }
        {
            // A pumping thread that outlived its close still runs the old
            // session's teardown: no new session until it has ended.
            base::ScopedMutex threadLock(m_threadMutex);
            if (m_lingeringThread) {
                if (m_lingeringThread->GetState() == base::Thread::Running) {
                    base::Log::warn(TRACE_MEDIACONTROL,
                                    "ASPlayer::open refused: the last session has not ended");
                    ZVErr refused(ZVErr_TimedOut);
                    return refused.push(ZVErr_MC_InvalidStateTransition_ShouldBeClosed);
                }
                m_lingeringThread->Wait(base::Time(0));
                m_lingeringThread.reset();
                m_stopping.store(false);
            }
        }
        if (!manifest) return ZVErr(ZVErr_MC_BadManifest);
        m_state.store(PLAYER_OPENING);
        m_eventThread->setSessionId(sessionId);
        m_eventThread->postStateChanged(PLAYER_OPENING);
    }
    systemStatus(1);
    m_playerState->reset();
    // A new session is a new playback for the failure count, even when the
    // last one failed before it played.
    m_failureCounted.store(false);
    m_streamingFailed.store(false);
    m_fastPlay.store(fastPlay);
    m_reporter = reporter;
    {
        // A report describes its own session.
        std::lock_guard<std::mutex> lock(m_statReportMutex);
        m_lastStatReport.reset();
    }
    m_videoType = videoType;
    m_lastReportedPts.store(0);
    m_skipping.store(false);

    // The session plays its own copy: the duration and index set below must
    // not reach a manifest that the cache shares with other sessions.
    auto own = std::make_shared<ase::Manifest>(*manifest);
    std::shared_ptr<ManifestMetaData> record;
    ZVErr chosen = chooseTracks(*own, preferredAudioTrackId ? *preferredAudioTrackId : std::string(), record);
    if (!chosen.ok()) {
        chosen.push(ZVErr_MC_BadManifest);
        reportFailure(chosen);
        return chosen;
    }
    own->duration = ase::TimeValue(120000, 1000);
    own->manifestIndex = 0;
    {
        base::ScopedMutex lock(m_manifestMutex);
        m_manifests.assign(1, own);
        m_manifestMetaData.assign(1, record);
        m_currentManifest = 0;
    }
    configureStreaming();
    {
        base::ScopedMutex lock(m_threadMutex);
        m_pumpingThread = std::make_shared<PumpingThread>(*this, m_playerState);
        m_pumpingThread->start();
    }
    return ZVErr();
}

ZVErr AdaptiveStreamingPlayer::play(const ScaledTime& position) {
    base::ScopedMutex lock(m_stateMutex);
    if (m_fastPlay.load() && m_state.load() == PLAYER_PLAYING) return ZVErr();
    std::shared_ptr<PumpingThread> pump;
    {
        base::ScopedMutex threadLock(m_threadMutex);
        pump = m_pumpingThread;
    }
    if (m_state.load() != PLAYER_STOPPED || !pump || m_playerState->get(PlayerStateFlags::ERROR)) {
        base::Log::error(TRACE_MEDIACONTROL,
                         "ASPlayer::play InvalidStateTransition: state_ = %d, playerState error %s",
                         m_state.load(), errorFlagText(*m_playerState));
        return ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBeStopped);
    }
    m_state.store(PLAYER_PLAYING);
    m_eventThread->postStateChanged(PLAYER_PLAYING);
    lock.unlock();
    systemStatus(3);

    int32_t startMs = 0;
    if (position.valid && position.unit <= 3) {
        static const uint64_t kRates[] = {500, 1000, 90000, 10000000};
        const uint64_t ms = position.count * 1000 / kRates[position.unit];
        const uint32_t duration = static_cast<uint32_t>(m_duration.load());
        startMs = (ms > UINT32_MAX || ms > duration) ? m_duration.load() : static_cast<int32_t>(ms);
    }
    m_skipping.store(false);
    m_rebufferCount.store(0);
    m_startupBuffering.store(true);
    pump->setSpeed(0);

    int32_t engineError = 0;
    {
        std::vector<uint32_t> tracks;
        {
            // The engine starts on the selected audio; a choice made from
            // here on stays pending until the pumping thread makes it.
            base::ScopedMutex manifestLock(m_manifestMutex);
            if (const auto record = currentMetaData()) {
                record->currentAudio = record->selectedAudio;
                tracks = trackList(*record, record->selectedAudio);
            }
        }
        const auto manager = streamingManager();
        if (!manager) {
            engineError = -18;
        } else if ((engineError = manager->switchTracks(tracks)) != 0) {
            base::Log::error(TRACE_MEDIACONTROL, "ASP unable to switch streaming manager tracks: %d",
                             engineError);
        } else if ((engineError = manager->start(ase::TimeValue(static_cast<uint64_t>(startMs), 1000))) !=
                   0) {
            base::Log::error(TRACE_MEDIACONTROL, "ASP unable to start streaming manager: %d", engineError);
        }
    }
    if (engineError != 0) {
        ZVErr failure(ZVErr_MC_StreamingInitFailure);
        if (engineError == -201) failure.push(ZVErr_MC_EncodingError).push(ZVErr_MC_MediaDurationError);
        reportFailure(failure);
        std::shared_ptr<ase::StreamingManager> released;
        {
            base::ScopedMutex streamingLock(m_streamingMutex);
            released.swap(m_streamingManager);
        }
        if (released) released->close();
        m_playerState->set(PlayerStateFlags::ERROR);
        return ZVErr(engineError == -201 ? ZVErr_MC_EncodingError : ZVErr_MC_InitStreamFailure);
    }
    resetPosition(startMs);
    pump->startPumping();
    startPolling();
    return ZVErr();
}

void AdaptiveStreamingPlayer::startPolling() {
    // A device call that does not return holds the event thread: after the
    // close wait the session fails instead of holding its caller.
    if (!m_eventThread->startPolling(m_environment.closeWaitMs)) reportFailure(ZVErr(ZVErr_TimedOut));
}

void AdaptiveStreamingPlayer::resetPosition(int32_t positionMs) {
    m_playerState->set(PlayerStateFlags::BUFFERING);
    for (auto flag : {PlayerStateFlags::BUFFERING_COMPLETE, PlayerStateFlags::AUDIO_END_DELIVERED,
                      PlayerStateFlags::VIDEO_END_DELIVERED, PlayerStateFlags::TRACK_SWITCH,
                      PlayerStateFlags::AUDIO_SWITCH, PlayerStateFlags::BITRATE_SELECTION_PENDING})
        m_playerState->clear(flag);
    m_failureCounted.store(false);
    m_endOfStreamReported.store(false);
    m_currentPts.store(positionMs);
    if (m_reporter) m_reporter->positionChanged(ase::TimeValue(static_cast<uint64_t>(positionMs), 1000));
    m_lastReportedPts.store(positionMs);
    m_lastVideoBitrate.store(0);
    base::ScopedMutex lock(m_manifestMutex);
    if (const auto record = currentMetaData()) {
        record->lastSelectedAudioStream = record->lastSelectedVideoStream = -1;
        record->lastPresentedAudioTrack = record->lastPresentedAudioStream = -1;
        record->lastPresentedVideoStream = -1;
    }
}

ZVErr AdaptiveStreamingPlayer::stop() {
    ZVErr result;
    stopPlayback(monoUs() + uint64_t(m_environment.closeWaitMs) * 1000, result);
    return result;
}

bool AdaptiveStreamingPlayer::stopPlayback(uint64_t deadlineUs, ZVErr& result) {
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_STOPPED) return true;
    if (state != PLAYER_PLAYING && state != PLAYER_PAUSED) {
        base::Log::warn(TRACE_MEDIACONTROL,
                        "ASPlayer::stop InvalidStateTransition: state_ = %d, playerState error %s", state,
                        errorFlagText(*m_playerState));
        result = ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBePlayingOrPaused);
        return true;
    }
    m_state.store(PLAYER_STOPPED);
    lock.unlock();
    systemStatus(6);
    m_stopping.store(true);
    // A device call that does not return holds the event thread (polling)
    // and the pumping thread (feeding): neither wait may hold the caller
    // beyond the deadline.
    bool inTime = m_eventThread->stopPolling(remainingMs(deadlineUs));
    std::shared_ptr<PumpingThread> pump;
    {
        base::ScopedMutex threadLock(m_threadMutex);
        pump = m_pumpingThread;
    }
    if (pump) pump->stopPumping(remainingMs(deadlineUs));
    if (monoUs() >= deadlineUs) inTime = false;
    m_startReported.store(false);
    m_stopping.store(false);
    countFailure();
    m_eventThread->postStateChanged(PLAYER_STOPPED);
    return inTime;
}

ZVErr AdaptiveStreamingPlayer::pause() {
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_PAUSED) return ZVErr();
    if (state != PLAYER_PLAYING) {
        base::Log::warn(TRACE_MEDIACONTROL,
                        "ASPlayer::pause InvalidStateTransition: state_ = %d, playerState error %s", state,
                        errorFlagText(*m_playerState));
        return ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBePlaying);
    }
    {
        base::ScopedMutex threadLock(m_threadMutex);
        if (m_pumpingThread) m_pumpingThread->setSpeed(0);
    }
    if (m_reporter)
        m_reporter->playStateChanged(
            ase::TimeValue(static_cast<uint64_t>(std::max(0, m_currentPts.load())), 1000), false);
    m_state.store(PLAYER_PAUSED);
    m_eventThread->postStateChanged(PLAYER_PAUSED);
    systemStatus(5);
    return ZVErr();
}

ZVErr AdaptiveStreamingPlayer::unpause() {
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_PLAYING) return ZVErr();
    if (state != PLAYER_PAUSED) {
        base::Log::warn(TRACE_MEDIACONTROL,
                        "ASPlayer::unpause InvalidStateTransition: state_ = %d, playerState error %s", state,
                        errorFlagText(*m_playerState));
        return ZVErr(ZVErr_MC_InvalidStateTransition_ShouldBePaused);
    }
    const bool buffering = m_playerState->get(PlayerStateFlags::BUFFERING);
    {
        base::ScopedMutex threadLock(m_threadMutex);
        if (m_pumpingThread) m_pumpingThread->setSpeed(buffering ? 0 : PumpingThread::NORMAL_SPEED);
    }
    systemStatus(buffering ? 3 : 4);
    if (m_reporter)
        m_reporter->playStateChanged(
            ase::TimeValue(static_cast<uint64_t>(std::max(0, m_currentPts.load())), 1000), true);
    m_state.store(PLAYER_PLAYING);
    m_eventThread->postStateChanged(PLAYER_PLAYING);
    return ZVErr();
}

void AdaptiveStreamingPlayer::setBuffering(bool buffering) {
    base::ScopedMutex lock(m_stateMutex);
    m_playerState->set(PlayerStateFlags::BUFFERING, buffering);
    const int32_t state = m_state.load();
    if (state == PLAYER_STOPPED) return;
    std::shared_ptr<PumpingThread> pump;
    {
        base::ScopedMutex threadLock(m_threadMutex);
        pump = m_pumpingThread;
    }
    if (state == PLAYER_PLAYING && !buffering) {
        if (pump) pump->setSpeed(PumpingThread::NORMAL_SPEED);
        systemStatus(4);
        return;
    }
    if (pump) pump->setSpeed(0);
    systemStatus(state == PLAYER_PAUSED ? 5 : 3);
}

void AdaptiveStreamingPlayer::close() {
    // Stopping waits for the pumping thread, which may itself need "ASPState"
    // (end of buffering, open complete): it runs without the lock held.
    // One deadline for every wait of close.
    const uint64_t deadlineUs = monoUs() + uint64_t(m_environment.closeWaitMs) * 1000;
    bool inTime = true;
    const int32_t before = m_state.load();
    if (before == PLAYER_PLAYING || before == PLAYER_PAUSED) {
        ZVErr ignored;
        inTime = stopPlayback(deadlineUs, ignored);
    }
    base::ScopedMutex lock(m_stateMutex);
    const int32_t state = m_state.load();
    if (state == PLAYER_CLOSED) {
        m_eventThread->postStateChanged(PLAYER_CLOSED);
        return;
    }
    if (state == PLAYER_OPENING) m_stopping.store(true);
    m_state.store(PLAYER_CLOSED);
    lock.unlock();
    {
        // An engine open that waits on the network (the pipelining probe)
        // ends now, not after its own time-out.
        std::lock_guard<std::mutex> openingLock(m_openingMutex);
        if (m_openingManager) m_openingManager->abortOpen();
    }

    // The statistics only when the device is free before the deadline: a
    // thread stuck in a device call holds its lock.
    bool deviceFree = false;
    if (m_deviceOpened.load()) {
        while (!(deviceFree = m_playbackMutex.tryLock().ok()) && monoUs() < deadlineUs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (deviceFree) {
        device::esplayer::DecoderCounters video, audio;
        m_environment.device->getStatistics(audio, video);
        m_playbackMutex.unlock();
        if (m_reporter) {
            auto convert = [](const device::esplayer::DecoderCounters& c) {
                zoklog::RenderStatistics s;
                s.decoded = c.numDecoded;
                s.skipped = c.numSkipped;
                s.lowQuality = c.numReducedQualityDecodes;
                s.decodeErrors = c.numDecoderErrors;
                s.rendered = c.numRendered;
                s.renderDrops = c.numDropped;
                s.renderErrors = c.numRendererErrors;
                return s;
            };
            m_reporter->setRenderStatistics(convert(video), convert(audio));
        }
    }
    systemStatus(2);
    {
        base::ScopedMutex threadLock(m_threadMutex);
        std::shared_ptr<PumpingThread> pump;
        pump.swap(m_pumpingThread);
        if (pump) {
            pump->stop();
            // A device call that never returns must not hold close (and the
            // facade's lock) for ever: after the wait the session is reported
            // as failed and the thread is joined by the next open.
            if (!pump->Wait(base::Time(remainingMs(deadlineUs))).ok()) {
                base::Log::error(TRACE_MEDIACONTROL,
                                 "ASPlayer::close: the pumping thread did not end within %u ms",
                                 m_environment.closeWaitMs);
                inTime = false;
                m_lingeringThread = pump;
            }
        }
    }
    if (!inTime) {
        ZVErr timedOut(ZVErr_TimedOut);
        postEvent(std::make_shared<asp::ErrorEvent>(m_eventThread->sessionId(), timedOut));
    }
    m_openCompleteSignalled.store(false);
    m_startReported.store(false);
    m_eventThread->postStateChanged(PLAYER_CLOSED);
    {
        // A thread left running keeps seeing "stopping" until it is joined.
        base::ScopedMutex threadLock(m_threadMutex);
        if (!m_lingeringThread) m_stopping.store(false);
    }
    systemStatus(0);
    m_eventThread->setSessionId(0);
}

ZVErr AdaptiveStreamingPlayer::skip(const ScaledTime& target) {
    {
        base::ScopedMutex lock(m_stateMutex);
        if (m_state.load() != PLAYER_PAUSED) return ZVErr(ZVErr_NotAllowed);
    }
    {
        base::ScopedMutex lock(m_trackSwitchMutex);
        if (m_playerState->get(PlayerStateFlags::TRACK_SWITCH)) return ZVErr(ZVErr_NotAllowed);
        base::ScopedMutex manifestLock(m_manifestMutex);
        const auto record = currentMetaData();
        if (record && record->selectedAudio != record->currentAudio) return ZVErr(ZVErr_NotAllowed);
    }
    ScaledTime start(0, 3), end(0, 3);
    start.valid = end.valid = false;
    getBufferRange(start, end);
    static const uint64_t kRates[] = {500, 1000, 90000, 10000000};
    if (!target.valid || !start.valid || !end.valid || target.unit > 3) return ZVErr(ZVErr_NotAllowed);
    // Compared in units of 100 ns.
    const unsigned __int128 t = static_cast<unsigned __int128>(target.count) * 10000000 / kRates[target.unit];
    if (t < start.count || t > end.count || start.count == end.count) return ZVErr(ZVErr_NotAllowed);
    const int32_t targetMs = static_cast<int32_t>(t / 10000);

    std::shared_ptr<PumpingThread> pump;
    {
        base::ScopedMutex threadLock(m_threadMutex);
        pump = m_pumpingThread;
    }
    m_skipping.store(true);
    m_stopping.store(true);
    m_eventThread->stopPolling(m_environment.closeWaitMs);
    if (pump) pump->stopPumping(m_environment.closeWaitMs);
    m_startReported.store(false);
    m_stopping.store(false);
    if (m_reporter) m_reporter->skipStarted();
    const auto sink = mediaSink();
    if (sink) sink->skipBack(ase::TimeValue(static_cast<uint64_t>(targetMs), 1000));
    m_skipping.store(false);
    resetPosition(targetMs);
    if (pump) pump->startPumping();
    startPolling();
    m_playerState->set(PlayerStateFlags::BUFFERING_COMPLETE);
    return ZVErr();
}

void AdaptiveStreamingPlayer::reportFailure(const ZVErr& error) {
    if (m_reporter) m_reporter->playbackFailure(error);
    m_playerState->set(PlayerStateFlags::ERROR);
    postEvent(std::make_shared<asp::ErrorEvent>(m_eventThread->sessionId(), error));
    countFailure();
}

void AdaptiveStreamingPlayer::countFailure() {
    if (!m_playerState->get(PlayerStateFlags::ERROR)) {
        m_persistentStore->saveString(ase::IPersistentStore::PersistedPfr, "0");
        return;
    }
    if (m_failureCounted.exchange(true)) return;
    const std::string stored = m_persistentStore->loadString(ase::IPersistentStore::PersistedPfr);
    const int64_t count = stored.empty() ? 1 : std::strtoll(stored.c_str(), nullptr, 10) + 1;
    m_persistentStore->saveString(ase::IPersistentStore::PersistedPfr, std::to_string(count));
}

// ---------------------------------------------------------------------------
// Load sequence (pumping thread)

bool AdaptiveStreamingPlayer::load(const std::function<void()>& blocksArrived) {
    // One wait for the whole load: the engine's open and the waits for the
    // presentation and its first header share it.
    m_loadDeadlineUs = monoUs() + uint64_t(m_environment.loadWaitMs) * 1000;
    m_playerState->clear(PlayerStateFlags::TRACK_SWITCH);
    m_playerState->clear(PlayerStateFlags::BITRATE_SELECTION_PENDING);
    int32_t audio = 0;
    {
        base::ScopedMutex lock(m_manifestMutex);
        if (const auto record = currentMetaData()) audio = record->defaultAudio;
    }
    ZVErr result = createStreamingManager(audio, blocksArrived);
    if (result.ok()) result = openDevice();
    if (result.ok()) return true;
    base::Log::warn(TRACE_MEDIASTARTUP, "load(#7.1): error %s, time=%llu", result.toString().c_str(),
                    static_cast<unsigned long long>(monoUs() / 1000));
    // A load that fails on its own (not because close stopped it) must
    // reach the listeners; the device-open failure has reported itself.
    // A streaming failure during the load has reached them already.
    if (!m_stopping.load() && !result.contains(ZVErr_MC_OpenDeviceFailure) && !m_streamingFailed.load())
        reportFailure(result);
    teardownSession();
    return false;
}

ZVErr AdaptiveStreamingPlayer::createBufferPool() {
    if (!m_environment.bufferManager) return ZVErr(ZVErr_MC_InitStreamFailure);
    auto pool = std::make_shared<McMediaBufferPool>(m_environment.bufferManager);
    const int32_t opened = pool->open(McMediaBufferPool::UNIT_SIZE);
    if (opened != 0)
        return ZVErr(opened == -2 ? ZVErr_MC_BufferAllocationFailure : ZVErr_MC_InitStreamFailure);
    {
        base::ScopedMutex lock(m_metaDataMutex);
        m_videoPoolSize = pool->getPoolBytes(1);
        m_audioPoolSize = pool->getPoolBytes(0);
    }
    base::ScopedMutex lock(m_streamingMutex);
    m_bufferPool = pool;
    return ZVErr();
}

ZVErr AdaptiveStreamingPlayer::createStreamingManager(int32_t audioIndex,
                                                      const std::function<void()>& blocksArrived) {
    ZVErr result = createBufferPool();
    if (!result.ok()) return result;
    base::ScopedMutex lock(m_streamingMutex);
    result = applyStreamingConfiguration();
    if (!result.ok()) return result;
    const auto videoTrack = getCurrentVideoTrack();
    if (!videoTrack) return ZVErr(ZVErr_Bad);
    std::shared_ptr<ase::Manifest> manifest;
    std::shared_ptr<ManifestMetaData> record;
    {
        base::ScopedMutex manifestLock(m_manifestMutex);
        manifest = m_manifests.empty() ? nullptr : m_manifests[m_currentManifest];
        record = currentMetaData();
    }
    if (!manifest || !record) return ZVErr(ZVErr_Bad);
    m_mediaSink = std::make_shared<McMediaSink>(manifest, m_configParameter, videoTrack->stereo3d);
    m_mediaSink->addManifest(manifest);
    m_mediaSink->setArrivalListener(blocksArrived);
    std::string networkType;
    if (const auto systemData = m_library.getSystemData()) networkType = systemData->getNetworkType();
    const auto self = shared_from_this();
    ase::SimpleStreamingHeuristic::create(manifest, m_configParameter, m_persistentStore, self, nullptr,
                                          networkType, m_heuristic);
    std::shared_ptr<ase::StreamingManager> manager;
    const int32_t built =
        ase::StreamingManager::create(manifest, m_configParameter, m_heuristic, m_mediaSink, m_bufferPool,
                                      self, m_reporter, m_persistentStore, m_fastPlay.load(), manager);
    if (built != 0 || !manager) {
        base::Log::warn(TRACE_MEDIACONTROL, "Failed to construct the streaming manager: %u",
                        static_cast<uint32_t>(built));
        return ZVErr(ZVErr_MC_InitStreamFailure);
    }
    m_streamingManager = manager;
    std::string sdk = m_environment.sdkVersion;
    if (!sdk.empty() && sdk.back() == '-') sdk.pop_back();
    manager->addRequestHeader("X-Device", "2013.2.64 " + sdk);

    int32_t opened = 0;
    // close may end the engine's open from its own thread: the manager is
    // published before stopping is read, so that a close either finds it
    // or is seen here.
    {
        std::lock_guard<std::mutex> lock(m_openingMutex);
        m_openingManager = manager;
    }
    if (m_stopping.load()) {
        result = ZVErr(ZVErr_MC_InitStreamFailure);
    } else {
        std::vector<uint32_t> tracks;
        {
            base::ScopedMutex manifestLock(m_manifestMutex);
            tracks = trackList(*record, audioIndex);
        }
        if (!m_videoBitrateRanges.empty()) {
            m_playerState->set(PlayerStateFlags::BITRATE_SELECTION_PENDING);
            manager->setBitrateRanges(m_videoBitrateRanges);
        }
        manager->setBufferLevels(m_bufferLevelFlag, m_bufferLevel1, m_bufferLevel2);
        const uint64_t now = monoUs();
        const int64_t left = m_loadDeadlineUs > now ? int64_t(m_loadDeadlineUs - now) : 0;
        opened = manager->open(tracks, net::MicroTime::now() + net::MicroTime(left));
        if (opened != 0) result = ZVErr(ZVErr_MC_InitStreamFailure);
    }
    {
        std::lock_guard<std::mutex> lock(m_openingMutex);
        m_openingManager.reset();
    }
    if (result.ok()) {
        startupEvent("streamingmanagercreated");
        return result;
    }
    m_playerState->set(PlayerStateFlags::ERROR);
    m_streamingManager.reset();
    manager->close();
    if (!m_stopping.load())
        base::Log::error(TRACE_MEDIACONTROL, "Failed to open streaming manager: %s (%d)",
                         result.toString().c_str(), opened);
    return result;
}

bool AdaptiveStreamingPlayer::waitForLoad(const std::function<bool()>& ready) {
    while (!ready()) {
        if (m_stopping.load()) return false;
        if (monoUs() >= m_loadDeadlineUs) return false;
        base::ScopedMutex lock(m_openCompleteMutex);
        if (ready()) break;
        m_openCompleteCondition.wait(&m_openCompleteMutex, base::Time(100));
    }
    return true;
}

ZVErr AdaptiveStreamingPlayer::openDevice() {
    int32_t manifestIndex = 0;
    {
        base::ScopedMutex lock(m_manifestMutex);
        manifestIndex = m_currentManifest;
    }
    const auto sink = mediaSink();
    if (!sink) return ZVErr(ZVErr_NotReady);
    // The presentation and then its first header; both waits end on close
    // and after the load wait, so a silent engine cannot hold the session
    // in OPENING for ever.
    if (!waitForLoad([this] { return m_openCompleteSignalled.load(); })) {
        if (m_stopping.load()) return ZVErr(ZVErr_Aborted);
        ZVErr timedOut(ZVErr_TimedOut);
        return timedOut.push(ZVErr_MC_InitStreamFailure);
    }
    uint32_t headerTrack = 0, headerStream = 0;
    std::shared_ptr<std::vector<uint8_t>> header;
    if (!waitForLoad([&] {
            return sink->getFirstStreamHeader(static_cast<uint32_t>(manifestIndex), headerTrack, headerStream,
                                              header);
        })) {
        if (m_stopping.load()) return ZVErr(ZVErr_Aborted);
        ZVErr timedOut(ZVErr_TimedOut);
        return timedOut.push(ZVErr_NotReady);
    }
    startupEvent("firstheaderdled");
    std::vector<device::IPlaybackDevice::StreamInfo> infos;
    const int32_t profile = buildStreamInfos(manifestIndex, static_cast<int32_t>(headerTrack),
                                             static_cast<int32_t>(headerStream), header, infos);
    uint32_t maxWidth = 0, maxHeight = 0;
    if (m_fastPlay.load()) PlayerStreamRules::largestVideoSize(capability(), maxWidth, maxHeight);
    if (m_stopping.load()) return ZVErr(ZVErr_Aborted);
    if (!m_environment.device) return ZVErr(ZVErr_MC_OpenDeviceFailure);
    ZVErr opened;
    device::esplayer::IPlaybackGroup::Rect applied;
    {
        base::ScopedMutex lock(m_playbackMutex);
        opened =
            m_environment.device->open(infos, PlayerStreamRules::profileFamily(profile), maxWidth, maxHeight);
        if (opened.ok())
            applied = m_environment.device->setVideoWindow(device::esplayer::IPlaybackGroup::Rect(), 0);
    }
    if (opened.ok()) {
        postEvent(std::make_shared<asp::VideoWindowChangedEvent>(
            m_eventThread->sessionId(), VideoWindow{applied.x, applied.y, applied.width, applied.height}));
        m_deviceOpened.store(true);
        startupEvent("deviceopened");
        m_playerState->set(PlayerStateFlags::DEVICE_OPENED);
        return ZVErr();
    }
    opened.push(ZVErr_MC_OpenDeviceFailure);
    if (!m_stopping.load()) {
        base::Log::error(TRACE_MEDIACONTROL, "Failed to open playback device.");
        reportFailure(opened);
    }
    return opened;
}

int32_t AdaptiveStreamingPlayer::buildStreamInfos(int32_t manifestIndex, int32_t headerTrack,
                                                  int32_t headerStream,
                                                  const std::shared_ptr<std::vector<uint8_t>>& header,
                                                  std::vector<device::IPlaybackDevice::StreamInfo>& out) {
    base::ScopedMutex lock(m_manifestMutex);
    out.clear();
    if (manifestIndex < 0 || static_cast<size_t>(manifestIndex) >= m_manifests.size()) return -1;
    const auto& manifest = *m_manifests[manifestIndex];
    const int32_t profile =
        PlayerStreamRules::rebuildStreamIndexBases(manifest, *m_manifestMetaData[manifestIndex]);
    for (size_t t = 0; t < manifest.tracks.size(); ++t) {
        const auto& track = manifest.tracks[t];
        if (!track || track->type == ase::ManifestTrack::TIMED_TEXT ||
            track->type == ase::ManifestTrack::TRICK_PLAY)
            continue;
        for (size_t s = 0; s < track->streams.size(); ++s) {
            const auto& stream = track->streams[s];
            device::IPlaybackDevice::StreamInfo info;
            info.mediaType = track->type == ase::ManifestTrack::VIDEO ? 1 : 0;
            info.contentProfile = stream ? PlayerStreamRules::profileOfStreamKey(stream->streamKey) : -1;
            if (stream) {
                info.width = static_cast<uint32_t>(stream->width);
                info.height = static_cast<uint32_t>(stream->height);
                info.pixelAspectRatioX = static_cast<uint32_t>(stream->pixelAspectX);
                info.pixelAspectRatioY = static_cast<uint32_t>(stream->pixelAspectY);
            }
            if (header && static_cast<int32_t>(t) == headerTrack && static_cast<int32_t>(s) == headerStream)
                info.header = header.get();
            out.push_back(info);
        }
    }
    return profile;
}

void AdaptiveStreamingPlayer::postCurrentTracks() {
    std::vector<int32_t> tracks;
    getCurrentTracks(tracks);
    m_eventThread->postTracksChanged(tracks);
}

void AdaptiveStreamingPlayer::completeOpen() {
    base::ScopedMutex lock(m_stateMutex);
    if (m_state.load() != PLAYER_OPENING) return;
    m_state.store(PLAYER_STOPPED);
    m_eventThread->postStateChanged(PLAYER_STOPPED);
    postEvent(std::make_shared<asp::OpenCompleteEvent>(m_eventThread->sessionId()));
    base::ScopedMutex playbackLock(m_playbackMutex);
    if (m_videoWindowPending) {
        device::esplayer::IPlaybackGroup::Rect rect;
        rect.x = m_pendingWindow[0];
        rect.y = m_pendingWindow[1];
        rect.width = m_pendingWindow[2];
        rect.height = m_pendingWindow[3];
        const auto applied =
            m_environment.device->setVideoWindow(rect, static_cast<uint32_t>(m_pendingWindow[4]));
        postEvent(std::make_shared<asp::VideoWindowChangedEvent>(
            m_eventThread->sessionId(), VideoWindow{applied.x, applied.y, applied.width, applied.height}));
    }
    if (m_zOrderPending) {
        if (m_videoBehind.load())
            m_environment.device->sendVideoToBack(0, 0);
        else
            m_environment.device->bringVideoToFront(0, 0);
    }
    m_videoWindowPending = m_zOrderPending = false;
}

void AdaptiveStreamingPlayer::teardownSession() {
    // The engine holds the player as its reporter. When every other owner
    // let go while this (pumping) thread outlived its close, the engine's
    // release below would destroy the player under this very call, and the
    // destructor would wait for the thread it runs on: the player is kept to
    // the end, and a last release goes to a thread of its own.
    std::shared_ptr<AdaptiveStreamingPlayer> keep = weak_from_this().lock();
    struct LastRelease {
        std::shared_ptr<AdaptiveStreamingPlayer>& keep;
        ~LastRelease() {
            if (keep && keep.use_count() == 1) PlayerReaper::instance().release(std::move(keep));
        }
    } lastRelease{keep};
    std::shared_ptr<ase::StreamingManager> manager;
    std::shared_ptr<ase::IStreamingHeuristic> heuristic;
    std::shared_ptr<McMediaSink> sink;
    std::shared_ptr<McMediaBufferPool> pool;
    {
        base::ScopedMutex lock(m_streamingMutex);
        manager.swap(m_streamingManager);
        heuristic.swap(m_heuristic);
        sink.swap(m_mediaSink);
        pool.swap(m_bufferPool);
    }
    if (manager) manager->close();
    manager.reset();
    heuristic.reset();
    // The sink's queued blocks go back to the pool before the pool closes.
    sink.reset();
    if (pool) pool->close();
    pool.reset();
    {
        base::ScopedMutex lock(m_metaDataMutex);
        m_videoPoolSize = m_audioPoolSize = 0;
    }
    if (m_deviceOpened.load()) {
        base::ScopedMutex lock(m_playbackMutex);
        m_environment.device->close();
        m_deviceOpened.store(false);
    }
    {
        base::ScopedMutex lock(m_manifestMutex);
        m_manifests.clear();
        m_manifestMetaData.clear();
        m_currentManifest = -1;
    }
    m_currentPts.store(-1);
    m_duration.store(-1);
}

}  // namespace mediacontrol
}  // namespace quorvex
