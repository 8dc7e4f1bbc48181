#ifndef QUORVEX_MEDIACONTROL_EVENTTHREAD_H
#define QUORVEX_MEDIACONTROL_EVENTTHREAD_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "IAdaptiveStreamingPlayer.h"
#include "ListenerEventQueue.h"
#include "McThread.h"
#include "Mutex.h"
#include "PlayerListenerEvent.h"
#include "ZVErr.h"

namespace quorvex {
namespace device {
class IPlaybackDevice;
}

namespace mediacontrol {

// The player's event thread "MC_EVENT": delivers the player's listener
// events in posting order, one at a time and with no lock of its own held,
// and while a session plays polls the playback device every 100 ms, turning
// positions, underflows, end of stream and device errors into player calls
// and listener events.
class EventThread : public McThread {
public:
    // Poll modes: only the requester of a change and the thread move them.
    enum PollMode : int32_t {
        POLL_STOP_REQUESTED = 0,
        POLL_IDLE = 1,
        POLL_START_REQUESTED = 2,
        POLL_POLLING = 3
    };

    // What the thread needs of its player, which owns the thread and
    // outlives it. Called on the event thread.
    class Player {
    public:
        virtual ~Player() = default;
        // The lock around every call into the playback device ("ASPPlayback").
        virtual base::Mutex& playbackMutex() = 0;
        // Null while the player has none.
        virtual std::shared_ptr<device::IPlaybackDevice> playbackDevice() = 0;
        // The player is in its playing state.
        virtual bool isPlaying() = 0;
        // Set while start-up buffering runs, and once an underflow was
        // reported, until the player's buffering ends.
        virtual bool startupBuffering() = 0;
        virtual void setStartupBuffering() = 0;
        // Set once end of stream was reported, until the player resets its
        // position.
        virtual bool endOfStreamReported() = 0;
        virtual void setEndOfStreamReported() = 0;
        // A new presentation time from the device.
        virtual void updatePts(uint64_t ptsMs) = 0;
        // A device error, to be reported as the player reports failures.
        virtual void reportFailure(const ZVErr& error) = 0;
    };

    static const uint32_t POLL_WAIT_MS = 100;
    static const uint32_t FULL_QUEUE_RETRY_MS = 30;

    explicit EventThread(Player& player);
    // Stops and joins the thread when its owner has not.
    ~EventThread() override;

    // Any thread. Waits (30 ms steps, one "Listener Event Queue Full"
    // warning) while the queue is full; on the event thread itself a full
    // queue never blocks: the event joins the thread's own list, which is
    // delivered before the queue. From another thread the post ends the
    // event thread's wait, so the event is delivered at once.
    void postEvent(const std::shared_ptr<asp::ListenerEvent>& event);
    // Build the event with the current session id and post it.
    void postStateChanged(int32_t state);
    void postTracksChanged(const std::vector<int32_t>& tracks);
    void postUpdatePts(uint32_t ptsMs);

    // A listener is held once; removing an unknown one changes nothing.
    void addListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>& listener);
    void removeListener(const std::shared_ptr<IAdaptiveStreamingPlayer::Listener>& listener);

    // Returns true once the thread polls, device events pending before the
    // call discarded; at once when the thread is not running. False when it
    // did not within waitMs (0: no limit) because it is in a device call: it
    // starts when that call returns.
    bool startPolling(uint32_t waitMs = 0);
    // Returns true once the thread stopped polling (at once when it was not);
    // false when it did not within waitMs (0: no limit) because it is in a
    // device call: it stops when that call returns, dropping its answer.
    // Neither waits while the thread delivers a queued event, whose listener
    // may wait for the caller: the thread acts on the request when that
    // delivery ends, before it asks the device, and returns true.
    bool stopPolling(uint32_t waitMs = 0);
    int32_t pollMode();

    // Stamped into every event; set by the player at open, 0 at close.
    uint64_t sessionId() const { return m_sessionId.load(std::memory_order_acquire); }
    void setSessionId(uint64_t sessionId) { m_sessionId.store(sessionId, std::memory_order_release); }

    void Run() override;

private:
    bool onThisThread() const;
    // With the thread mutex held; each releases it around the delivery.
    bool dispatchOneEvent();
    void deliverEvent(const std::shared_ptr<asp::ListenerEvent>& event);
    void deliverUnlocked(const std::shared_ptr<asp::ListenerEvent>& event);
    // With the thread mutex held: waits for the thread to move the poll
    // mode away from requested, as the two requests above describe.
    bool awaitAnswer(int32_t requested, uint32_t waitMs, const char* change);
    void enterPolling();
    bool pollDevice();
    // A device event taken while polling; without the thread mutex.
    void handleDeviceEvent(int32_t type, int64_t param1, int64_t param2, const std::string& text);
    void discardDeviceEvents();

    Player& m_player;
    int32_t m_pollMode = POLL_IDLE;
    // Under the thread mutex: another thread posted since the loop last
    // looked at the queue.
    bool m_posted = false;
    // Under the thread mutex: the thread delivers a queued event.
    bool m_delivering = false;
    std::atomic<uint64_t> m_sessionId{0};
    base::Mutex m_listenerMutex{MutexRank_ASPEventListener, "ASPEventListener"};
    std::vector<std::shared_ptr<IAdaptiveStreamingPlayer::Listener>> m_listeners;
    const std::shared_ptr<ListenerEventQueue> m_queue;
    // Events the thread posted to itself while its queue was full; only the
    // event thread touches it.
    std::deque<std::shared_ptr<asp::ListenerEvent>> m_ownEvents;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
