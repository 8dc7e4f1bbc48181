#include "ZelpHeartbeatManager.h"

#include <algorithm>

#include "HeartbeatRequest.h"
#include "IPlaydataPersistor.h"
#include "IZelpHandler.h"
#include "IZelpLib.h"
#include "Log.h"
#include "ScaledWait.h"
#include "TraceArea.h"
#include "Zelp.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

ZelpHeartbeatManager::ZelpHeartbeatManager(std::shared_ptr<IZelpHandler> observer)
    : m_observer(std::move(observer)) {}

ZelpHeartbeatManager::~ZelpHeartbeatManager() {
    removeListener(std::move(m_listener));
    // The sender's destructor joins its thread.
    m_sender.reset();
}

IZelpLib* ZelpHeartbeatManager::getZokLib() const {
    return m_observer ? m_observer->getLibrary() : nullptr;
}

std::shared_ptr<config::SystemData> ZelpHeartbeatManager::systemData() const {
    IZelpLib* const lib = getZokLib();
    return lib ? lib->getSystemData() : nullptr;
}

std::shared_ptr<IPlaydataPersistor> ZelpHeartbeatManager::persistor() const {
    IZelpLib* const lib = getZokLib();
    return lib ? lib->getPlaydataPersistor() : nullptr;
}

void ZelpHeartbeatManager::addListener() {
    if (m_listener) return;
    const std::shared_ptr<config::SystemData> data = systemData();
    if (!data) return;
    m_listener = std::make_shared<HeartbeatListenerHelper>(weak_from_this());
    data->addListener(m_listener);
}

void ZelpHeartbeatManager::beginSender(bool keepSkip) {
    if (!m_sender) m_sender = std::make_shared<HeartbeatSender>(*this, m_observer);
    m_sender->begin(keepSkip);
}

void ZelpHeartbeatManager::start(bool keepSkip) {
    base::ScopedMutex lock(m_mutex);
    // The listener comes first: a switch turned on later starts heartbeats.
    addListener();
    const std::shared_ptr<config::SystemData> data = systemData();
    if (data && data->getSendHeartbeats()) beginSender(keepSkip);
}

void ZelpHeartbeatManager::stop() {
    std::shared_ptr<HeartbeatListenerHelper> listener;
    {
        base::ScopedMutex lock(m_mutex);
        if (m_sender) m_sender->halt();
        listener = std::move(m_listener);
    }
    removeListener(std::move(listener));
}

void ZelpHeartbeatManager::removeListener(std::shared_ptr<HeartbeatListenerHelper> listener) {
    if (!listener) return;
    if (const std::shared_ptr<config::SystemData> data = systemData()) data->removeListener(listener);
    listener->detach();
}

void ZelpHeartbeatManager::onSendHeartbeatsChanged() {
    base::ScopedMutex lock(m_mutex);
    const std::shared_ptr<config::SystemData> data = systemData();
    if (data && data->getSendHeartbeats()) {
        if (m_sender && !m_sender->isStopped()) return;
        addListener();
        beginSender(false);
    } else if (m_sender) {
        // Only the sender stops: the listener stays for the switch to come
        // back on.
        m_sender->halt();
    }
}

std::shared_ptr<HeartbeatSender> ZelpHeartbeatManager::currentSender() {
    base::ScopedMutex lock(m_mutex);
    return m_sender;
}

void ZelpHeartbeatManager::sendSuspendHeartbeat() {
    if (const std::shared_ptr<HeartbeatSender> sender = currentSender())
        handOver(sender, HeartbeatRequest::Suspend, false, 0);
}

void ZelpHeartbeatManager::sendResumeHeartbeat(uint32_t positionMs) {
    const std::shared_ptr<HeartbeatSender> sender = currentSender();
    if (!sender || sender->takeSkip()) return;
    handOver(sender, HeartbeatRequest::Resume, true, positionMs);
}

void ZelpHeartbeatManager::handOver(const std::shared_ptr<HeartbeatSender>& sender, int32_t type,
                                    bool withPosition, uint32_t positionMs) {
    const uint32_t now = static_cast<uint32_t>(config::SystemData::currentTime());
    const std::shared_ptr<IPlaydataPersistor> records = persistor();
    const std::shared_ptr<HeartbeatRequest> heartbeat = records ? records->createHeartbeatRequest() : nullptr;
    if (!heartbeat) return;
    heartbeat->setEventType(type);
    if (withPosition) heartbeat->setPosition(static_cast<uint32_t>((uint64_t{positionMs} + 500) / 1000), now);
    sender->handOver(heartbeat);
}

HeartbeatSender::HeartbeatSender(ZelpHeartbeatManager& manager, std::shared_ptr<IZelpHandler> observer)
    : Thread(&base::THREAD_ZELP_HEARTBEAT_SENDER, std::string()),
      m_manager(manager),
      m_observer(std::move(observer)) {}

HeartbeatSender::~HeartbeatSender() {
    halt();
    Wait(base::Time(0));
}

void HeartbeatSender::begin(bool keepSkip) {
    bool ending;
    {
        base::ScopedMutex lock(m_mutex);
        ending = m_stopped;
    }
    // A thread that was stopped may still be on its way out; it must be
    // gone for Start to run it again.
    if (ending) Wait(base::Time(0));
    {
        base::ScopedMutex lock(m_mutex);
        m_stopped = false;
        if (!keepSkip) m_skipResume = false;
        m_engine = std::make_shared<Zelp>(m_observer, 0);
    }
    Start();
}

void HeartbeatSender::halt() {
    base::ScopedMutex lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    // The engine serves this run of the sender alone (begin makes the next):
    // closing it ends a heartbeat whenever the stop lands, also before its
    // transaction begins.
    if (m_engine) m_engine->close();
    m_wake.broadcast();
    m_pause.broadcast();
}

bool HeartbeatSender::isStopped() {
    base::ScopedMutex lock(m_mutex);
    return m_stopped;
}

bool HeartbeatSender::takeSkip() {
    base::ScopedMutex lock(m_mutex);
    const bool skip = m_skipResume;
    m_skipResume = false;
    return skip;
}

void HeartbeatSender::handOver(std::shared_ptr<HeartbeatRequest> heartbeat) {
    base::ScopedMutex lock(m_mutex);
    m_pending = std::move(heartbeat);
    m_wake.broadcast();
}

void HeartbeatSender::waitFor(base::ConditionVariable& condition, uint64_t ms, bool wakeOnHandOver) {
    const auto woken = [&] { return m_stopped || (wakeOnHandOver && m_pending); };
    if (ms > 0) {
        waitScaled(condition, m_mutex, ms, woken);
        return;
    }
    while (!woken()) condition.wait(&m_mutex, base::Time(0));
}

void HeartbeatSender::Run() {
    const std::shared_ptr<config::SystemData> data = m_manager.systemData();
    uint64_t shortening = 0;
    for (;;) {
        const int64_t interval = data ? data->getHeartbeatInterval() : 0;
        const uint64_t waitMs =
            interval > 0 ? static_cast<uint64_t>(std::max<int64_t>(interval - shortening, 1)) * 1000 : 0;
        std::shared_ptr<HeartbeatRequest> heartbeat;
        {
            base::ScopedMutex lock(m_mutex);
            if (m_stopped) return;
            waitFor(m_wake, waitMs, true);
            if (m_stopped) return;
            heartbeat = std::move(m_pending);
        }
        if (!heartbeat) {
            const std::shared_ptr<IPlaydataPersistor> records = m_manager.persistor();
            heartbeat = records ? records->createHeartbeatRequest() : nullptr;
            if (!heartbeat) {
                base::Log::warn(TRACE_HEARTBEAT, "Unable to create interval heartbeat, stopping thread");
                return;
            }
            heartbeat->setEventType(HeartbeatRequest::Interval);
        }
        while (heartbeat) {
            std::shared_ptr<Zelp> engine;
            {
                base::ScopedMutex lock(m_mutex);
                if (m_stopped) return;
                engine = m_engine;
            }
            // Failures are not retried beyond the engine's own attempts.
            engine->setAttemptCount(0);
            std::shared_ptr<EmptyResponse> response;
            HeartbeatRequest::execute(*heartbeat, response, *engine);
            heartbeat.reset();
            base::ScopedMutex lock(m_mutex);
            if (m_stopped) return;
            // Only a stop ends the pause; a hand-over waits for its end.
            waitFor(m_pause, kPauseMs, false);
            if (m_stopped) return;
            heartbeat = std::move(m_pending);
        }
        shortening = 10;
    }
}

HeartbeatListenerHelper::HeartbeatListenerHelper(std::weak_ptr<ZelpHeartbeatManager> manager)
    : m_manager(std::move(manager)) {}

void HeartbeatListenerHelper::dataChanged(config::SystemData::Parameter parameter) {
    if (parameter != config::SystemData::sendHeartbeats) return;
    base::ScopedMutex lock(m_mutex);
    if (const std::shared_ptr<ZelpHeartbeatManager> manager = m_manager.lock())
        manager->onSendHeartbeatsChanged();
}

void HeartbeatListenerHelper::detach() {
    base::ScopedMutex lock(m_mutex);
    m_manager.reset();
}

}  // namespace zelp
}  // namespace quorvex
