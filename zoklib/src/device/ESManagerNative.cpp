#include "ESManagerNative.h"

#include <new>

#include "ESPlayerTrace.h"
#include "PlaybackGroupNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

ESManagerNative::ESManagerNative() : m_adapter(IESPlayerEmp::create()) {
    if (m_adapter)
        m_adapter->SetESPlayerEmpCaller(1);
    else
        ES_TRACE_NO_ADAPTER("ESManagerNative", "ESManagerNative");
}

ESManagerNative::~ESManagerNative() {
    m_adapter.reset();
    for (PlaybackGroupNative* group : m_groups) delete group;
}

Status ESManagerNative::createPlaybackGroup(IPlaybackGroup*& out) {
    PlaybackGroupNative* group = new (std::nothrow) PlaybackGroupNative(this);
    if (!group) return OUT_OF_MEMORY;
    m_groups.insert(group);
    out = group;
    return OK;
}

void ESManagerNative::destroyPlaybackGroup(IPlaybackGroup* group) {
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it) {
        if (*it != group) continue;
        PlaybackGroupNative* found = *it;
        m_groups.erase(it);
        delete found;
        return;
    }
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
