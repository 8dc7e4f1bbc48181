#include "InstanceHandles.h"

namespace npapihost {

InstanceHandles::InstanceHandles(size_t live) : m_size(live + kQuarantine), m_handles(new Handle[m_size]) {}

NPP InstanceHandles::take() {
    Handle* handle = nullptr;
    if (m_freed.size() >= kQuarantine || (m_used == m_size && !m_freed.empty())) {
        handle = m_freed.front();
        m_freed.pop_front();
    } else if (m_used < m_size) {
        handle = &m_handles[m_used++];
    }
    if (!handle) return nullptr;
    handle->npp = {nullptr, nullptr};
    handle->serial = ++m_serials;
    return &handle->npp;
}

void InstanceHandles::release(NPP npp) {
    Handle* handle = handleOf(npp);
    if (!handle || !handle->serial) return;
    handle->serial = 0;
    m_freed.push_back(handle);
}

uint64_t InstanceHandles::serialOf(NPP npp) const {
    const Handle* handle = handleOf(npp);
    return handle ? handle->serial.load() : 0;
}

InstanceHandles::Handle* InstanceHandles::handleOf(NPP npp) const {
    // Compared as addresses: a pointer from a plug-in may name anything.
    const uintptr_t address = reinterpret_cast<uintptr_t>(npp);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&m_handles[0]);
    if (address < first || address >= first + m_size * sizeof(Handle)) return nullptr;
    if ((address - first) % sizeof(Handle) != 0) return nullptr;
    return &m_handles[(address - first) / sizeof(Handle)];
}

}  // namespace npapihost
