#ifndef QUORVEX_DEVICE_VIDEOESPLAYERNATIVE_H
#define QUORVEX_DEVICE_VIDEOESPLAYERNATIVE_H

#include <memory>

#include "DeviceThread.h"
#include "ESPlayerNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

// Feeds the video stream: keeps up to four packets queued in the plug-in,
// signals ready once four are queued and ends the stream with one null
// packet.
class VideoESPlayerNative : public ESPlayerNative {
public:
    static constexpr int32_t QUEUE_DEPTH = 4;
    static constexpr uint32_t SHM_SIZE = 0x100000;

    VideoESPlayerNative();
    ~VideoESPlayerNative() override;

    // Video is flushed only with the whole group.
    void flush() override {}
    Status init(const StreamPlayerInitData& data, const std::shared_ptr<IESPlayerCallback>& callback,
                PlaybackGroupNative* group) override;
    void close() override;
    void korrimuxTask() override;
    bool inputsAreExhausted() override { return inputsExhausted; }
    void beginFlush() override;
    void endFlush() override { flushState = 0; }
    int32_t getMediaType() override { return 1; }
    Rect setVideoWindow(const Rect& target, uint32_t transitionDuration) override;
    bool readyForPlaybackStart() override;

private:
    void stopLoop(const char* op);
    // The end-of-stream packet; true once the plug-in took it.
    bool submitEndOfStream();

    std::unique_ptr<DeviceThread> deviceThread;
    std::unique_ptr<IESPlayerEmp::IPacketWriter> mSampleWriter;
    int32_t format3D = NOT_3D;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
