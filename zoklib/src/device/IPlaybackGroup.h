#ifndef QUORVEX_DEVICE_IPLAYBACKGROUP_H
#define QUORVEX_DEVICE_IPLAYBACKGROUP_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ESStatus.h"
#include "IESPlayerCallback.h"
#include "SampleAttributes.h"

namespace quorvex {
namespace device {
namespace esplayer {

class PlaybackGroupNative;

// One video stream's picture size and pixel aspect ratio.
struct PixelAspectRatioInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelAspectRatioX = 0;
    uint32_t pixelAspectRatioY = 0;
};

// What a stream player is created from; the media attributes stay the
// caller's and need only live until createStreamPlayer returns.
struct StreamPlayerInitData {
    const MediaAttributes* mediaAttributes = nullptr;
    uint32_t maxVideoWidth = 0;
    uint32_t maxVideoHeight = 0;
};

// One stream player of a playback group: feeds its stream's samples to the TV.
class IElementaryStreamPlayer {
public:
    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };

    virtual ~IElementaryStreamPlayer() = default;
    virtual void flush() = 0;
    virtual void disable() = 0;
    virtual void enable() = 0;
    virtual bool isDisabled() = 0;
    virtual Status init(const StreamPlayerInitData& data, const std::shared_ptr<IESPlayerCallback>& callback,
                        PlaybackGroupNative* group) = 0;
    virtual void close() = 0;
    virtual void korrimuxTask() = 0;
    virtual bool inputsAreExhausted() = 0;
    virtual void beginFlush() = 0;
    virtual void endFlush() = 0;
    virtual int32_t getMediaType() = 0;
    virtual Rect setVideoWindow(const Rect& window, uint32_t transitionDuration) = 0;
    virtual void underflowReporter() = 0;
    virtual void updatePlaybackPosition(int64_t& position) = 0;
    virtual bool readyForPlaybackStart() = 0;
};

// One playback on the TV: its stream players, play and pause, flush and the
// video window.
class IPlaybackGroup {
public:
    typedef IElementaryStreamPlayer::Rect Rect;
    enum PlaybackState : int32_t { PAUSE = 0, PLAY = 1 };

    virtual ~IPlaybackGroup() = default;
    virtual Status createStreamPlayer(const StreamPlayerInitData& data,
                                      const std::shared_ptr<IESPlayerCallback>& callback,
                                      IElementaryStreamPlayer*& out) = 0;
    virtual void destroyStreamPlayer(IElementaryStreamPlayer* player) = 0;
    virtual bool setPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& info) = 0;
    // False when asked to play while some player is not ready.
    virtual bool setPlaybackState(PlaybackState state) = 0;
    virtual PlaybackState getPlaybackState() = 0;
    virtual void flush() = 0;
    virtual Rect setVideoWindow(const Rect& target, uint32_t transitionDuration) = 0;
    virtual void bringVideoToFront(int32_t, int32_t) = 0;
    virtual void sendVideoToBack(int32_t, int32_t) = 0;
};

// Makes and takes back playback groups.
class IElementaryStreamManager {
public:
    virtual ~IElementaryStreamManager() = default;
    virtual Status createPlaybackGroup(IPlaybackGroup*& out) = 0;
    virtual void destroyPlaybackGroup(IPlaybackGroup* group) = 0;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
