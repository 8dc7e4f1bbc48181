#include "EventThread.h"

#include <algorithm>
#include <chrono>

#include "IPlaybackDevice.h"
#include "Log.h"
#include "PlaybackDeviceError.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {
namespace {

// The device's error category of content it cannot decrypt.
constexpr int64_t DECRYPTION_ERROR_CATEGORY = 12;

}  // namespace

EventThread::EventThread(Player& player)
    : McThread(base::THREAD_MC_EVENT), m_player(player), m_queue(std::make_shared<ListenerEventQueue>()) {}

EventThread::~EventThread() {
    // The body uses this object's members: it must end before they go.
    stop();
    Wait(base::Time());
}

bool EventThread::onThisThread() const {
    return base::Thread::CurrentThread() == this;
}

void EventThread::postEvent(const std::shared_ptr<asp::ListenerEvent>& event) {
    if (onThisThread()) {
        // The reader cannot wait for itself: what does not fit goes to its
        // own list, and so does everything after it, to keep the order.
        if (!m_ownEvents.empty() || !m_queue->tryPush(event)) m_ownEvents.push_back(event);
        return;
    }
    bool warned = false;
    while (!m_queue->tryPush(event)) {
        if (!warned) {
            base::Log::warn(TRACE_MEDIACONTROL, "Listener Event Queue Full");
            warned = true;
        }
        base::Thread::Sleep(base::Time(FULL_QUEUE_RETRY_MS));
    }
    // The thread may be in its wait: it delivers the event now, not when
    // the wait runs out. Under the thread mutex, so that a wait about to
    // begin cannot miss it; the mutex is the last lock its holders take.
    // The thread lets the mutex go around deliveries and device queries,
    // when no wait hears the broadcast: the flag tells its next wait.
    base::ScopedMutex lock(m_mutex);
    m_posted = true;
    m_condition.broadcast();
}

void EventThread::postStateChanged(int32_t state) {
    postEvent(std::make_shared<asp::StateChangedEvent>(sessionId(), state));
}

void EventThread::postTracksChanged(const std::vector<int32_t>& tracks) {
    postEvent(std::make_shared<asp::TracksChangedEvent>(sessionId(), tracks));
}

void EventThread::postUpdatePts(uint32_t ptsMs) {
    postEvent(std::make_shared<asp::UpdatePtsEvent>(sessionId(), ptsMs));
}

void EventThread::addListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void EventThread::removeListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>& listener) {
    base::ScopedMutex lock(m_listenerMutex);
    const auto entry = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (entry != m_listeners.end()) m_listeners.erase(entry);
}

bool EventThread::startPolling(uint32_t waitMs) {
    base::ScopedMutex lock(m_mutex);
    if (onThisThread()) {
        // A listener callback on this thread: nobody else would answer.
        if (m_pollMode != POLL_POLLING) enterPolling();
        return true;
    }
    m_pollMode = POLL_START_REQUESTED;
    m_condition.signal();
    return awaitAnswer(POLL_START_REQUESTED, waitMs, "start");
}

bool EventThread::stopPolling(uint32_t waitMs) {
    base::ScopedMutex lock(m_mutex);
    // A start the running thread has taken up but not finished (it asks the
    // device without this mutex) is stopped as well.
    if (m_pollMode != POLL_POLLING && !(m_pollMode == POLL_START_REQUESTED && isRunning())) return true;
    if (onThisThread()) {
        m_pollMode = POLL_IDLE;
        return true;
    }
    m_pollMode = POLL_STOP_REQUESTED;
    m_condition.signal();
    return awaitAnswer(POLL_STOP_REQUESTED, waitMs, "stop");
}

bool EventThread::awaitAnswer(int32_t requested, uint32_t waitMs, const char* change) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (m_pollMode == requested && isRunning()) {
        // The listener the thread is calling may wait for a lock the caller
        // holds (the player's control lock, taken by media control's
        // open-complete handling): the thread takes the request up when
        // that delivery ends, before it asks the device again.
        if (m_delivering) return true;
        if (waitMs != 0 && std::chrono::steady_clock::now() >= until) {
            // The thread is in a device call that does not return: the
            // request stays, and the thread acts on it (dropping what that
            // call brings) when it comes back.
            base::Log::warn(TRACE_MEDIACONTROL, "MC_EVENT: polling did not %s within %u ms", change, waitMs);
            return false;
        }
        m_condition.wait(&m_mutex, base::Time(FULL_QUEUE_RETRY_MS));
    }
    return true;
}

int32_t EventThread::pollMode() {
    base::ScopedMutex lock(m_mutex);
    return m_pollMode;
}

void EventThread::Run() {
    base::ScopedMutex lock(m_mutex);
    while (isRunning()) {
        m_posted = false;
        if (dispatchOneEvent()) continue;
        switch (m_pollMode) {
            case POLL_START_REQUESTED:
                enterPolling();
                continue;
            case POLL_STOP_REQUESTED:
                m_pollMode = POLL_IDLE;
                m_condition.signal();
                continue;
            case POLL_POLLING:
                if (pollDevice()) continue;
                break;
            default:
                break;
        }
        if (m_posted) continue;
        m_condition.wait(&m_mutex, base::Time(POLL_WAIT_MS));
    }
    // Events still waiting are dropped undelivered with the thread.
}

bool EventThread::dispatchOneEvent() {
    std::shared_ptr<asp::ListenerEvent> event;
    if (!m_ownEvents.empty()) {
        event = std::move(m_ownEvents.front());
        m_ownEvents.pop_front();
    } else {
        event = m_queue->pop();
        if (!event) return false;
    }
    deliverUnlocked(event);
    return true;
}

void EventThread::deliverUnlocked(const std::shared_ptr<asp::ListenerEvent>& event) {
    m_delivering = true;
    // A requester waiting for this thread's answer stops waiting.
    m_condition.broadcast();
    m_mutex.unlock();
    deliverEvent(event);
    m_mutex.lock();
    m_delivering = false;
}

void EventThread::deliverEvent(const std::shared_ptr<asp::ListenerEvent>& event) {
    std::vector<std::shared_ptr<IAdaptiveStreamingPlayer::Listener>> listeners;
    {
        base::ScopedMutex lock(m_listenerMutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) event->notify(listener);
}

void EventThread::discardDeviceEvents() {
    base::ScopedMutex playback(m_player.playbackMutex());
    const std::shared_ptr<device::IPlaybackDevice> device = m_player.playbackDevice();
    if (!device) return;
    int32_t type;
    int64_t param1, param2;
    std::string text;
    while (device->getEvent(type, param1, param2, text).ok()) {
    }
}

void EventThread::enterPolling() {
    // The device is asked without this thread's mutex, so that a device call
    // that hangs cannot hold a stop request out (see stopPolling).
    m_pollMode = POLL_START_REQUESTED;
    m_mutex.unlock();
    discardDeviceEvents();
    m_mutex.lock();
    m_pollMode = m_pollMode == POLL_STOP_REQUESTED ? POLL_IDLE : POLL_POLLING;
    m_condition.signal();
}

bool EventThread::pollDevice() {
    int32_t type = 0;
    int64_t param1 = 0, param2 = 0;
    std::string text;
    bool got = false;
    m_mutex.unlock();
    {
        base::ScopedMutex playback(m_player.playbackMutex());
        const std::shared_ptr<device::IPlaybackDevice> device = m_player.playbackDevice();
        got = device && device->getEvent(type, param1, param2, text).ok();
    }
    m_mutex.lock();
    // Stopped or restarted meanwhile: the event belongs to what was stopped,
    // and the loop looks at the new mode at once.
    if (m_pollMode != POLL_POLLING) return true;
    if (!got) return false;
    // The handlers take the player's locks, and a thread that posts an
    // event takes this thread's mutex while it may hold those: they run
    // without it. A stop asked for meanwhile is answered at the loop's top.
    m_mutex.unlock();
    handleDeviceEvent(type, param1, param2, text);
    m_mutex.lock();
    return true;
}

void EventThread::handleDeviceEvent(int32_t type, int64_t param1, int64_t param2, const std::string& text) {
    switch (type) {
        case device::IPlaybackDevice::EVENT_POSITION_UPDATE:
            if (m_player.isPlaying() && !m_player.startupBuffering() && !m_player.endOfStreamReported())
                m_player.updatePts(static_cast<uint64_t>(param1));
            break;
        case device::IPlaybackDevice::EVENT_UNDERFLOW:
            if (!m_player.startupBuffering()) {
                // Delivered directly; a listener may stop or restart polling
                // from the callback.
                deliverEvent(std::make_shared<asp::UnderflowEvent>(sessionId()));
                m_player.setStartupBuffering();
            }
            break;
        case device::IPlaybackDevice::EVENT_END_OF_STREAM:
            if (!m_player.endOfStreamReported()) {
                m_player.setEndOfStreamReported();
                deliverEvent(std::make_shared<asp::EndOfStreamEvent>(sessionId()));
            }
            break;
        case device::IPlaybackDevice::EVENT_ERROR: {
            base::Log::warn(TRACE_MEDIACONTROL, "Device Error Posted, param1: %llu, param2: %llu, param3: %s",
                            static_cast<unsigned long long>(param1), static_cast<unsigned long long>(param2),
                            text.c_str());
            ZVErr error;
            error.pushError(std::make_shared<device::PlaybackDeviceError>(
                static_cast<int32_t>(param1), static_cast<uint64_t>(param2), text));
            error.push(param1 == DECRYPTION_ERROR_CATEGORY ? ZVErr_MC_DeviceDecryptionError
                                                           : ZVErr_MC_DevicePlaybackError);
            m_player.reportFailure(error);
            break;
        }
        default:
            break;
    }
}

}  // namespace mediacontrol
}  // namespace quorvex
