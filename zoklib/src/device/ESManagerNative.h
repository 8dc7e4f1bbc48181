#ifndef QUORVEX_DEVICE_ESMANAGERNATIVE_H
#define QUORVEX_DEVICE_ESMANAGERNATIVE_H

#include <memory>
#include <set>

#include "IESPlayerEmp.h"
#include "IPlaybackGroup.h"

namespace quorvex {
namespace device {
namespace esplayer {

class PlaybackGroupNative;

// Makes the playback groups and owns them until they are given back.
class ESManagerNative : public IElementaryStreamManager {
public:
    ESManagerNative();
    ~ESManagerNative() override;

    Status createPlaybackGroup(IPlaybackGroup*& out) override;
    void destroyPlaybackGroup(IPlaybackGroup* group) override;

private:
    std::unique_ptr<IESPlayerEmp> m_adapter;
    std::set<PlaybackGroupNative*> m_groups;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
