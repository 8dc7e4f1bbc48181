#ifndef QUORVEX_ZELP_ZELPHEARTBEATMANAGER_H
#define QUORVEX_ZELP_ZELPHEARTBEATMANAGER_H

#include <cstdint>
#include <memory>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "SystemData.h"
#include "Thread.h"

namespace quorvex {

class IZelpLib;

namespace zelp {

class HeartbeatListenerHelper;
class HeartbeatRequest;
class HeartbeatSender;
class IPlaydataPersistor;
class IZelpHandler;
class Zelp;

// The heartbeats of one playback: media control builds a manager when the
// playback starts, starts it, reports suspends and resumes, and stops it
// when the playback closes. A sender thread sends an interval heartbeat
// every heartbeat interval and the suspend and resume heartbeats handed
// over, pausing 10 s after each; every heartbeat is built from the
// persistor's current play record. A listener follows the server's
// send-heartbeats switch from the first start on (also when the switch is
// off then) until stop. Held by a shared pointer; any thread may call.
//
// Locks: listener (68) before manager (69) before sender (70).
class ZelpHeartbeatManager : public std::enable_shared_from_this<ZelpHeartbeatManager>,
                             private base::Noncopyable {
public:
    // The observer of the heartbeat transactions; it names the library.
    explicit ZelpHeartbeatManager(std::shared_ptr<IZelpHandler> observer);
    // Takes the listener off and joins the sender.
    ~ZelpHeartbeatManager();

    // Starts (or restarts) heartbeats when the switch is on; keepSkip keeps
    // the sender's skipping of its first resume heartbeat, else the first
    // resume goes out.
    void start(bool keepSkip);
    // Stops the sender (a heartbeat in flight is aborted) and takes the
    // listener off.
    void stop();
    void sendSuspendHeartbeat();
    // The position in milliseconds, sent rounded to seconds (halves up).
    void sendResumeHeartbeat(uint32_t positionMs);
    // Follows the send-heartbeats switch; called by the listener.
    void onSendHeartbeatsChanged();
    IZelpLib* getZokLib() const;

private:
    friend class HeartbeatSender;
    std::shared_ptr<config::SystemData> systemData() const;
    std::shared_ptr<IPlaydataPersistor> persistor() const;
    // Under the manager mutex: registers the listener when there is none;
    // builds the sender when there is none and begins it.
    void addListener();
    void beginSender(bool keepSkip);
    std::shared_ptr<HeartbeatSender> currentSender();
    // A heartbeat of the type for the sender, unless there is no record.
    void handOver(const std::shared_ptr<HeartbeatSender>& sender, int32_t type, bool withPosition,
                  uint32_t positionMs);
    void removeListener(std::shared_ptr<HeartbeatListenerHelper> listener);

    base::Mutex m_mutex{MutexRank_HeartbeatManager, "HeartbeatManager"};
    const std::shared_ptr<IZelpHandler> m_observer;
    // Under m_mutex.
    std::shared_ptr<HeartbeatListenerHelper> m_listener;
    std::shared_ptr<HeartbeatSender> m_sender;
};

// The thread of a manager's heartbeats, with an engine of its own (a new
// one at every start). It never holds its mutex across a transaction.
class HeartbeatSender : public base::Thread {
public:
    static constexpr uint64_t kPauseMs = 10000;

    HeartbeatSender(ZelpHeartbeatManager& manager, std::shared_ptr<IZelpHandler> observer);
    // Stops the thread and joins it.
    ~HeartbeatSender() override;

    // Clears the stopped flag (and the skip flag unless keepSkip), gives the
    // sender a new engine and starts the thread.
    void begin(bool keepSkip);
    // Sets the stopped flag, aborts a heartbeat in flight and wakes the
    // thread, which then ends.
    void halt();
    bool isStopped();
    // Whether the next resume heartbeat is to be skipped; clears the flag.
    bool takeSkip();
    // The latest heartbeat handed over replaces one not sent yet.
    void handOver(std::shared_ptr<HeartbeatRequest> heartbeat);

    void Run() override;

private:
    // Under m_mutex: waits the scaled time (0: no limit) or until woken.
    void waitFor(base::ConditionVariable& condition, uint64_t ms, bool wakeOnHandOver);

    ZelpHeartbeatManager& m_manager;
    const std::shared_ptr<IZelpHandler> m_observer;
    base::Mutex m_mutex{MutexRank_HeartbeatSender, "HeartbeatSender"};
    // Under m_mutex.
    bool m_stopped = true;
    bool m_skipResume = true;
    std::shared_ptr<Zelp> m_engine;
    std::shared_ptr<HeartbeatRequest> m_pending;
    base::ConditionVariable m_wake;
    base::ConditionVariable m_pause;
};

// Tells its manager of changes of the send-heartbeats switch.
class HeartbeatListenerHelper : public config::SystemDataListener {
public:
    explicit HeartbeatListenerHelper(std::weak_ptr<ZelpHeartbeatManager> manager);

    void dataChanged(config::SystemData::Parameter parameter) override;
    // The manager is gone or stopped: later changes reach nobody.
    void detach();

private:
    base::Mutex m_mutex{MutexRank_HeartbeatListener, "HeartbeatListener"};
    std::weak_ptr<ZelpHeartbeatManager> m_manager;
};

}  // namespace zelp
}  // namespace quorvex

#endif
