#include "IVKWiFiControllerConnector.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "CGamepadUDPServer.h"
#include "IVKLog.h"

namespace {

const int kReadWaits = 20;
const int kReadWaitMs = 5;

}  // namespace

IVKWiFiControllerConnector::IVKWiFiControllerConnector(const _IVKDetailDevInfo* record)
    : IVKConnector(record), m_abs(), m_ring(), m_write(0), m_read(0), m_dropped(0), m_open(false) {
    m_kind = 2;
    m_padId = static_cast<int>(reinterpret_cast<intptr_t>(m_extra));
    pthread_mutex_init(&m_mutex, nullptr);
}

IVKWiFiControllerConnector::~IVKWiFiControllerConnector() {
    pthread_mutex_destroy(&m_mutex);
}

int IVKWiFiControllerConnector::Create() {
    if (CGamepadUDPServer* server = CGamepadUDPServer::Existing()) server->RegisterEventCallback(this);
    return IVK_OK;
}

void IVKWiFiControllerConnector::Destroy() {
    if (CGamepadUDPServer* server = CGamepadUDPServer::Existing()) server->UnregisterEventCallback(this);
}

int IVKWiFiControllerConnector::Open() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_open) return IVK_OK;
    memset(m_abs, 0, sizeof m_abs);
    for (IVKAbsInfo& entry : m_abs) entry.code = -1;
    for (int code : {0, 1, 2, 5}) m_abs[code] = {code, 0, 255, 0, 0, 0};
    for (int code : {16, 17}) m_abs[code] = {code, -1, 1, 0, 0, 0};
    m_open = true;
    return IVK_OK;
}

int IVKWiFiControllerConnector::Write(void*, unsigned int) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_open ? IVK_OK : IVK_ERR_NOT_FOUND;
}

int IVKWiFiControllerConnector::Control(int, void*, int&) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_open ? IVK_OK : IVK_ERR_NOT_FOUND;
}

void IVKWiFiControllerConnector::Close() {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_open = false;
    }
    m_changed.notify_all();
}

int IVKWiFiControllerConnector::Read(void* buffer, unsigned int size, int& count) {
    std::unique_lock<std::mutex> hold(m_queueLock);
    if (!m_open) return IVK_ERR_NOT_FOUND;
    count = 0;
    const unsigned int slots = size / sizeof(_IVKControllerEvent);
    if (!buffer || slots == 0) return IVK_ERR_INVALID_PARAM;
    _IVKControllerEvent* events = static_cast<_IVKControllerEvent*>(buffer);
    // The same bound as twenty looks five milliseconds apart, but a push
    // wakes the reader instead of waiting for its next look.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadWaits * kReadWaitMs);
    if (!m_changed.wait_until(hold, deadline, [this] { return m_read != m_write || !m_open; }))
        return IVK_ERR_TIMEOUT;
    if (m_read == m_write) return IVK_ERR_NOT_FOUND;
    while (static_cast<unsigned int>(count) < slots && m_PopLocked(&events[count])) ++count;
    return IVK_OK;
}

const IVKAbsInfo* IVKWiFiControllerConnector::GetABSInfo(int code) const {
    if (!m_open || code < 0 || code >= kAxisCount || m_abs[code].code == -1) return nullptr;
    return &m_abs[code];
}

void IVKWiFiControllerConnector::t_OnReceived(const _IVKControllerEvent* event) {
    m_PushInputEvent(event);
}

void IVKWiFiControllerConnector::m_PushInputEvent(const _IVKControllerEvent* event) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        const int next = (m_write + 1) % kRingSlots;
        if (next == m_read) {
            // Full: the oldest event goes, so the newest input always arrives.
            m_read = (m_read + 1) % kRingSlots;
            if (m_dropped++ == 0)
                IVK_LOG(IVK_LOG_ERROR, "ERROR: event queue of pad %d is full; dropping.", m_padId);
        }
        m_ring[m_write] = {0, event->type, event->code, event->value};
        m_write = next;
    }
    // Told after the lock is let go: a reader woken while it is still held
    // would only block on it again and wait for a second wake-up.
    m_changed.notify_all();
}

bool IVKWiFiControllerConnector::m_PopInputEvent(_IVKControllerEvent* event) {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_PopLocked(event);
}

bool IVKWiFiControllerConnector::m_PopLocked(_IVKControllerEvent* event) {
    if (m_read == m_write) return false;
    *event = m_ring[m_read];
    m_read = (m_read + 1) % kRingSlots;
    return true;
}

int IVKWiFiControllerConnector::m_GetAvailableInputEventCnt() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return (m_write - m_read + kRingSlots) % kRingSlots;
}

unsigned long IVKWiFiControllerConnector::m_GetDroppedCount() {
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_dropped;
}
