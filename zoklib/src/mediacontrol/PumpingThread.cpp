#include "PumpingThread.h"

#include <chrono>
#include <cinttypes>
#include <thread>

#include "Log.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

namespace {

// The monotonic clock in microseconds.
uint64_t monoUs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
const uint32_t UNKNOWN_PTS = 0xFFFFFFFFu;
const uint64_t PTS_SAMPLE_INTERVAL_US = 2000000;
}  // namespace

// The thread's bookkeeping; lives on its stack for the whole run.
struct PumpingThread::DeliveryState {
    uint32_t appliedSpeed = 0;
    uint32_t audioDelivered = 0;
    uint32_t videoDelivered = 0;
    uint32_t audioAttempts = 0;
    uint32_t videoAttempts = 0;
    bool underflowHintArmed = true;
    bool audioOutcomeLogged = false;
    bool audioValidLogged = false;
    bool videoOutcomeLogged = false;
    bool videoValidLogged = false;
    uint32_t bufferingWaitCount = 0;
    uint32_t speedWaitCount = 0;
    uint64_t lastPtsSample = 0;
    uint32_t maxFedPts = UNKNOWN_PTS;
    PendingBlocks pending;
};

PumpingThread::PumpingThread(Player& player, std::shared_ptr<PlayerStateFlags> flags)
    : McThread(base::THREAD_MC_PUMPING), m_player(player), m_flags(std::move(flags)) {}

PumpingThread::~PumpingThread() = default;

void PumpingThread::startPumping() {
    base::ScopedMutex lock(m_mutex);
    m_mode.store(MODE_PUMPING);
    m_condition.signal();
}

bool PumpingThread::stopPumping(uint32_t timeoutMs) {
    const uint64_t start = monoUs();
    auto late = [&] { return timeoutMs != 0 && monoUs() - start > uint64_t(timeoutMs) * 1000; };
    // A thread stuck in a device call holds its mutex: the request is left
    // in the mode, which the thread reads when it comes back.
    while (!m_mutex.tryLock().ok()) {
        if (late()) {
            if (m_mode.load() == MODE_IDLE) return false;
            m_mode.store(MODE_RESET);
            base::Log::warn(TRACE_MEDIACONTROL, "pumpingThread: busy for more than %u ms", timeoutMs);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_mode.load() == MODE_IDLE) {
        m_mutex.unlock();
        return false;
    }
    m_mode.store(MODE_RESET);
    m_condition.signal();
    // The reset itself calls the device holding the thread's mutex, and a
    // device call that hangs would hold a wait on the mutex's condition for
    // ever: the mode is watched without the mutex. A thread that already
    // left its loop never resets: do not wait for it.
    m_mutex.unlock();
    while (m_mode.load() != MODE_IDLE && isRunning() && GetState() == base::Thread::Running) {
        if (late()) {
            base::Log::warn(TRACE_MEDIACONTROL, "pumpingThread: no reset within %u ms", timeoutMs);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int32_t PumpingThread::mode() {
    return m_mode.load();
}

void PumpingThread::stop() {
    m_running.store(false, std::memory_order_release);
    // A thread that holds its mutex is busy, not waiting: it sees the flag at
    // the top of its next pass.
    for (int tries = 0; tries < 50; ++tries) {
        if (m_mutex.tryLock().ok()) {
            m_condition.signal();
            m_mutex.unlock();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PumpingThread::waitMs(uint32_t ms) {
    m_condition.wait(&m_mutex, base::Time(ms));
}

void PumpingThread::blocksArrived() {
    m_blocksArrived.store(true, std::memory_order_seq_cst);
    // The caller is the engine's download thread: it never waits for this
    // thread, which holds the mutex except in its waits.
    if (m_starved.load(std::memory_order_seq_cst) && m_mutex.tryLock().ok()) {
        m_condition.signal();
        m_mutex.unlock();
    }
}

void PumpingThread::waitForBlocks(bool starved) {
    m_starved.store(starved, std::memory_order_seq_cst);
    if (!(starved && m_blocksArrived.exchange(false, std::memory_order_seq_cst))) waitMs(PASS_WAIT_MS);
    m_starved.store(false, std::memory_order_seq_cst);
    m_blocksArrived.store(false, std::memory_order_seq_cst);
}

void PumpingThread::resetCounters(DeliveryState& state) {
    state.audioDelivered = state.videoDelivered = 0;
    state.audioAttempts = state.videoAttempts = 0;
    state.bufferingWaitCount = state.speedWaitCount = 0;
    state.audioOutcomeLogged = state.audioValidLogged = false;
    state.videoOutcomeLogged = state.videoValidLogged = false;
    state.underflowHintArmed = true;
    state.lastPtsSample = 0;
    state.maxFedPts = UNKNOWN_PTS;
}

void PumpingThread::Run() {
    base::ScopedMutex lock(m_mutex);
    // The sink reaches this thread only while it exists; the session's
    // engine, whose threads call it, ends before the thread does.
    const std::weak_ptr<PumpingThread> self = weak_from_this();
    if (!m_player.load([self] {
            if (const std::shared_ptr<PumpingThread> pump = self.lock()) pump->blocksArrived();
        })) {
        base::Log::warn(TRACE_MEDIACONTROL, "pumpingThread: load failed\n");
        return;
    }
    m_player.postCurrentTracks();
    m_player.completeOpen();

    DeliveryState state;
    while (isRunning()) {
        if (m_mode.load() == MODE_IDLE) {
            waitMs(IDLE_WAIT_MS);
            continue;
        }
        if (m_mode.load() == MODE_RESET) {
            m_player.flushDevice(state.pending);
            resetCounters(state);
            m_mode.store(MODE_IDLE);
            m_condition.broadcast();
            continue;
        }
        if (m_flags->get(PlayerStateFlags::ERROR) || m_player.stopping()) {
            waitMs(IDLE_WAIT_MS);
            continue;
        }
        if (!m_flags->bothEndsDelivered() && !m_flags->get(PlayerStateFlags::BUFFERING) &&
            m_player.startupBuffering()) {
            m_player.rebuffer(state.pending);
            resetCounters(state);
            continue;
        }
        const uint32_t requested = requestedSpeed();
        if (requested != state.appliedSpeed && m_player.setDeviceSpeed(requested).ok()) {
            state.appliedSpeed = requested;
            state.speedWaitCount = 0;
        }
        // An audio switch chosen while buffering waits for its end.
        if (!m_flags->get(PlayerStateFlags::TRACK_SWITCH) && !m_player.startupBuffering() &&
            m_player.applyAudioSwitch()) {
            state.pending.audioPosition = 0;
            state.pending.audio = MediaEntity();
        }
        if (pumpData(state)) continue;
        if (!checkDeviceSpeed(state)) continue;
        if (!checkBuffering(state)) continue;
        waitForBlocks(state.pending.starved());
    }
    // The pending blocks go back to the pool before the session's pool does.
    state.pending.drop();
    m_player.teardownSession();
}

bool PumpingThread::pumpData(DeliveryState& state) {
    if (!m_player.feedPendingHeaders()) return true;
    if (!m_flags->bothEndsDelivered()) {
        m_player.getBlocks(state.pending);
        logOutcome(state);
    }
    return deliverBlocks(state);
}

void PumpingThread::logOutcome(DeliveryState& state) {
    struct Side {
        const MediaEntity& block;
        bool& outcomeLogged;
        bool& validLogged;
        const char* text;
    };
    Side sides[] = {
        {state.pending.audio, state.audioOutcomeLogged, state.audioValidLogged,
         "PumpingThread::PumpData getBlocks outcome for audio: mValid: %d, mPtsInMS: %llu"},
        {state.pending.video, state.videoOutcomeLogged, state.videoValidLogged,
         "PumpingThread::PumpData getBlocks outcome for video: mValid: %d, mPtsInMS: %llu"},
    };
    for (Side& side : sides) {
        const unsigned long long pts = side.block.mPtsInMS;
        if (!side.outcomeLogged) {
            side.outcomeLogged = true;
            base::Log::info(TRACE_MEDIACONTROL, side.text, side.block.mValid ? 1 : 0, pts);
            if (side.block.mValid) side.validLogged = true;
        } else if (side.block.mValid && !side.validLogged) {
            side.validLogged = true;
            base::Log::info(TRACE_MEDIACONTROL, side.text, 1, pts);
        }
    }
    const uint64_t now = monoUs();
    if (now > state.lastPtsSample + PTS_SAMPLE_INTERVAL_US) {
        state.lastPtsSample = now;
        const uint32_t audio = static_cast<uint32_t>(state.pending.audio.mPtsInMS);
        const uint32_t video = static_cast<uint32_t>(state.pending.video.mPtsInMS);
        if (audio != UNKNOWN_PTS && video != UNKNOWN_PTS) state.maxFedPts = audio > video ? audio : video;
    }
}

bool PumpingThread::deliverBlocks(DeliveryState& state) {
    bool result = false;
    PendingBlocks& pending = state.pending;
    if (!m_flags->get(PlayerStateFlags::AUDIO_SWITCH) && pending.audioPosition != PendingBlocks::END &&
        pending.audio.mValid) {
        const ZVErr error = deliverBlock(state, false);
        result = error.ok() ? true : classifyFeedError(error);
    }
    if (pending.videoPosition != PendingBlocks::END && pending.video.mValid) {
        const ZVErr error = deliverBlock(state, true);
        if (error.ok()) return true;
        result = classifyFeedError(error) || result;
    }
    return result;
}

ZVErr PumpingThread::deliverBlock(DeliveryState& state, bool video) {
    ++(video ? state.videoAttempts : state.audioAttempts);
    MediaEntity& block = state.pending.block(video);
    const uint32_t global = m_player.globalStreamIndex(block);
    if (block.mHeader) {
        // A header record is never also fed as data.
        m_player.feedHeader(video, global, block.mManifestIndex, block.mHeader);
        block.mValid = false;
        return ZVErr();
    }
    if (block.mData) {
        const ZVErr error = m_player.feedData(video, global, block);
        if (!error.ok()) return error;
        ++(video ? state.videoDelivered : state.audioDelivered);
        block.mValid = false;
        block.mData.reset();
    }
    return ZVErr();
}

bool PumpingThread::classifyFeedError(const ZVErr& error) {
    if (error.contains(ZVErr_Pending)) return false;
    if (error.contains(ZVErr_NotReady)) {
        waitMs(PASS_WAIT_MS);
        return true;
    }
    if (error.contains(ZVErr_Bad) || error.contains(ZVErr_NotAllowed) ||
        error.contains(ZVErr_ArrayOutOfBoundary))
        return true;
    base::Log::warn(TRACE_MEDIACONTROL, "Unexpected error from feedData: %s", error.toString().c_str());
    return false;
}

bool PumpingThread::checkDeviceSpeed(DeliveryState& state) {
    if (requestedSpeed() == state.appliedSpeed) return true;
    if (++state.speedWaitCount <= SPEED_WAIT_LIMIT) return true;
    base::Log::warn(TRACE_MEDIACONTROL,
                    "pumpingThread: Warning: Device does not become ready to start playback");
    ZVErr error(ZVErr_MC_DevicePlaybackSetSpeedTimeout);
    error.push(ZVErr_MC_DevicePlaybackError);
    m_player.reportFailure(error);
    return false;
}

bool PumpingThread::checkBuffering(DeliveryState& state) {
    if (!m_flags->get(PlayerStateFlags::BUFFERING)) return true;
    if (!m_flags->bothEndsDelivered() && !m_flags->get(PlayerStateFlags::BUFFERING_COMPLETE)) return true;
    const int32_t current = m_player.currentPts();
    const bool enoughFed = current != -1 && state.maxFedPts != UNKNOWN_PTS &&
                           state.maxFedPts > static_cast<uint32_t>(current) + m_player.minimumDataInDevice();
    if ((state.videoDelivered != 0 && state.audioDelivered != 0) || enoughFed) {
        m_player.endBuffering();
        return true;
    }
    if (++state.bufferingWaitCount <= BUFFERING_WAIT_LIMIT) return true;
    base::Log::warn(TRACE_MEDIACONTROL, "Device reports underflow but has no space for feeding data");
    ZVErr error(ZVErr_MC_DeviceBufferingWaitCountExceeded);
    error.push(ZVErr_MC_DevicePlaybackError);
    m_player.reportFailure(error);
    if (state.underflowHintArmed && (state.videoAttempts == 0 || state.audioAttempts == 0)) {
        state.underflowHintArmed = false;
        base::Log::warn(TRACE_MEDIACONTROL,
                        "MediaControl does not attempt to deliver a/v block before device reports underflow");
    }
    return false;
}

}  // namespace mediacontrol
}  // namespace quorvex
