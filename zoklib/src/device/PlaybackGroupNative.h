#ifndef QUORVEX_DEVICE_PLAYBACKGROUPNATIVE_H
#define QUORVEX_DEVICE_PLAYBACKGROUPNATIVE_H

#include <memory>
#include <set>
#include <vector>

#include "ESPlayerNative.h"
#include "IESPlayerEmp.h"
#include "IPlaybackGroup.h"
#include "Mutex.h"
#include "ReferenceClockNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

class ESManagerNative;

// One playback on the TV: its audio and video players, its clock and its
// own plug-in connection. Playback starts only once every player is ready.
// The mutex guards the playback state only: players and adapter are used
// by the playback device's calls, which never overlap creating or
// destroying players.
class PlaybackGroupNative : public IPlaybackGroup {
public:
    explicit PlaybackGroupNative(ESManagerNative* manager);
    ~PlaybackGroupNative() override;

    Status createStreamPlayer(const StreamPlayerInitData& data,
                              const std::shared_ptr<IESPlayerCallback>& callback,
                              IElementaryStreamPlayer*& out) override;
    void destroyStreamPlayer(IElementaryStreamPlayer* player) override;
    bool setPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& info) override;
    bool setPlaybackState(PlaybackState state) override;
    PlaybackState getPlaybackState() override;
    void flush() override;
    Rect setVideoWindow(const Rect& target, uint32_t transitionDuration) override;
    void bringVideoToFront(int32_t, int32_t) override {}
    void sendVideoToBack(int32_t, int32_t) override {}

    ReferenceClockNative* referenceClock() { return m_referenceClock.get(); }

private:
    PlaybackState m_playbackState = PAUSE;
    base::Mutex m_mutex{MutexRank_ESPPlaybackGroupMutex, "ESP Playback Group Mutex"};
    // The manager that made the group (not owned); the group itself never calls it.
    [[maybe_unused]] ESManagerNative* const m_manager;
    std::set<ESPlayerNative*> m_players;
    Rect m_videoWindow;
    std::unique_ptr<IESPlayerEmp> m_adapter;
    std::unique_ptr<ReferenceClockNative> m_referenceClock;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
