#ifndef QUORVEX_DEVICE_ESPLAYERNATIVE_H
#define QUORVEX_DEVICE_ESPLAYERNATIVE_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "IESPlayerEmp.h"
#include "IPlaybackGroup.h"
#include "Mutex.h"
#include "Time.h"

namespace quorvex {
namespace device {
namespace esplayer {

class DeviceThread;

// Sleeps of the feeding loops and the waits of their callers, in
// milliseconds. The audio loop sleeps half of each.
struct ESPlayerTiming {
    static constexpr uint64_t WAIT_FOR_FLUSH_OFF = 30;
    static constexpr uint64_t WAIT_FOR_FLUSH_END = 30;
    static constexpr uint64_t WAIT_WHILE_VERY_SHORT = 3;
    static constexpr uint64_t WAIT_WHILE_SHORT = 12;
    static constexpr uint64_t WAIT_WHILE_IDLING = 120;
    static constexpr uint64_t WAIT_FOR_AUDIO_DATA = 30;
    static constexpr uint64_t WAIT_FOR_VIDEO_DATA = 30;
    static constexpr uint64_t WAIT_FOR_VIDEO_PLAYER_PKTQUEUE = 60;
    // How long the close wait (polling every WAIT_WHILE_SHORT) and the
    // flush handshake (every WAIT_FOR_FLUSH_END) wait for the feeding loop,
    // on the monotonic clock.
    static constexpr uint64_t LOOP_ANSWER_LIMIT = 12000;
};

// What both stream players share: the callback, the owning group, the
// player's own plug-in connection and the flags that the feeding loop
// exchanges with the callers' threads. The loop polls the flags once per
// pass, so each is a single atomic word; mutex guards disabled and the
// close flag for their accessors and the checks of underflowReporter.
class ESPlayerNative : public IElementaryStreamPlayer {
public:
    // Reported when a feeding loop does not answer a flush or close request.
    static constexpr int32_t LOOP_STUCK_CATEGORY = 8;
    static constexpr uint64_t LOOP_STUCK_CODE = 0x20000000;

    ESPlayerNative();
    ~ESPlayerNative() override;

    void disable() override;
    void enable() override;
    bool isDisabled() override;
    Status init(const StreamPlayerInitData& data, const std::shared_ptr<IESPlayerCallback>& callback,
                PlaybackGroupNative* group) override;
    void close() override {}
    Rect setVideoWindow(const Rect& target, uint32_t transitionDuration) override;
    void underflowReporter() override;
    void updatePlaybackPosition(int64_t& position) override;

    void sendReadyForPlaybackStart();
    void setCloseThreadsFlag();
    bool closeThreadsFlagIsSet();

protected:
    // What sets the two feeding loops apart in their queue and ready logic.
    struct LoopShape {
        const char* cls;
        int32_t queueDepth;       // packets kept in the plug-in's queue
        uint64_t queueWaitMs;     // sleep while the queue is full or not ready
        uint64_t readyErrorCode;  // reported when ready cannot be signalled
    };
    enum PassStep { FETCH, NEXT_PASS };
    // The queue check of a pass: signals ready once the queue holds
    // queueDepth packets (or at end of stream), reports once when it
    // cannot (idle then set), and throttles while the queue is full.
    PassStep queueStep(const LoopShape& shape, bool ok, int32_t num, int& counter, bool& idle);
    // Ends the feeding loop (bounded wait) and stops the connection; the
    // thread is joined unless a close found the loop stuck in the plug-in,
    // which the destructor then has to wait out.
    void stopFeeding(const char* cls, const char* op, std::unique_ptr<DeviceThread>& thread, bool destroying);

    // The loop's side of the handshake once it flushed the plug-in.
    void loopFlushed();
    // The flush handshake of both players: request, wait (bounded) until
    // the loop has flushed the plug-in, then forget what was fed.
    void beginFlushHandshake(const char* cls);
    // Waits (bounded) for the loop to end after a close request; false
    // when it did not.
    bool waitForLoopEnd(const char* cls, const char* op);
    // Whether the plug-in is gone. The loop that finds it so says so once,
    // in its trace and as a device error, and from then on only answers
    // its flush and close requests.
    bool pluginLost(const char* cls);
    void reportLoopStuck(const char* what);
    void sleepFor(uint64_t ms) const;

    std::shared_ptr<IESPlayerCallback> callback;
    PlaybackGroupNative* group = nullptr;
    std::atomic<bool> closeThreadsFlag{false};
    std::atomic<bool> mCloseThreadsEnd{false};
    std::atomic<bool> endOfStreamReached{false};
    std::atomic<bool> readyForStartSent{false};
    bool disabled = false;
    base::Mutex mutex{MutexRank_ESPlayerMutex, "ESPlayer Mutex"};
    std::atomic<bool> inputsExhausted{false};
    std::atomic<int32_t> flushState{0};
    std::unique_ptr<IESPlayerEmp> adapter;
    std::atomic<bool> taskSentReady{false};
    bool lostReported = false;
    std::atomic<bool> m_bSubmitFirstPacket{false};
    std::atomic<bool> m_bSetStreamInfo{false};
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
