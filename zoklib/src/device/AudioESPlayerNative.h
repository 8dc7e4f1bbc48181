#ifndef QUORVEX_DEVICE_AUDIOESPLAYERNATIVE_H
#define QUORVEX_DEVICE_AUDIOESPLAYERNATIVE_H

#include <atomic>
#include <memory>

#include "DeviceThread.h"
#include "ESPlayerNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

// Feeds the audio stream: keeps up to five packets queued in the plug-in,
// signals ready once five are queued, and after an audio-only flush drops
// the samples that lie before the position the plug-in had reached.
class AudioESPlayerNative : public ESPlayerNative {
public:
    static constexpr int32_t QUEUE_DEPTH = 5;
    static constexpr uint32_t SHM_SIZE = 0x80000;

    AudioESPlayerNative();
    ~AudioESPlayerNative() override;

    // The audio-only flush (an audio track switch).
    void flush() override;
    Status init(const StreamPlayerInitData& data, const std::shared_ptr<IESPlayerCallback>& callback,
                PlaybackGroupNative* group) override;
    void close() override;
    void korrimuxTask() override;
    bool inputsAreExhausted() override { return inputsExhausted; }
    void beginFlush() override;
    void endFlush() override { flushState = 0; }
    int32_t getMediaType() override { return 0; }
    void underflowReporter() override;
    void enable() override { ESPlayerNative::enable(); }
    bool readyForPlaybackStart() override;

    bool playbackPending();
    void setPlaybackPending(bool pending);

private:
    void stopLoop(const char* op);
    // Half of a loop constant: the audio loop polls twice as often.
    void sleepHalf(uint64_t ms) const { sleepFor(ms / 2); }

    std::atomic<bool> audioOnlyFlush{false};
    std::atomic<bool> skipLateAudio{false};
    std::unique_ptr<DeviceThread> deviceThread;
    bool playbackPendingFlag = false;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
