#ifndef QUORVEX_MEDIACONTROL_PUMPINGTHREAD_H
#define QUORVEX_MEDIACONTROL_PUMPINGTHREAD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "McMediaSink.h"
#include "McThread.h"
#include "PlayerStateFlags.h"
#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// The worker thread "MC_PUMPING" of one player session: it runs the
// player's load, reports the open as complete and then moves stream headers
// and media blocks from the media sink into the playback device, applies
// the speed the player asks for, restarts buffering after an underflow and
// ends it once enough was delivered. It gives up on a device that never
// takes the speed or never leaves buffering. Every device, sink and engine
// action goes through the player's steps, which take the player's locks.
class PumpingThread : public McThread, public std::enable_shared_from_this<PumpingThread> {
public:
    // The blocks waiting to be fed. A position of END means the track has
    // reached its end.
    struct PendingBlocks {
        static constexpr int32_t END = -2;
        int32_t audioPosition = 0;
        int32_t videoPosition = 0;
        MediaEntity audio;
        MediaEntity video;
        bool videoMemoArmed = true;
        int32_t videoMemo = -1;

        MediaEntity& block(bool video_) { return video_ ? video : audio; }
        int32_t& position(bool video_) { return video_ ? videoPosition : audioPosition; }
        // A medium that has not ended has no block to offer.
        bool starved() const {
            return (audioPosition != END && !audio.mValid) || (videoPosition != END && !video.mValid);
        }
        // Drops both blocks and their positions.
        void drop() {
            audioPosition = videoPosition = 0;
            audio = MediaEntity();
            video = MediaEntity();
        }
    };

    // The player's steps that the thread drives; the player owns the thread
    // and outlives it. All are called on the pumping thread with the
    // thread's mutex held.
    class Player {
    public:
        virtual ~Player() = default;
        // blocksArrived: for the media sink, which calls it on the engine's
        // threads when it queued a block, a header or a track's end.
        virtual bool load(const std::function<void()>& blocksArrived) = 0;
        virtual void postCurrentTracks() = 0;
        virtual void completeOpen() = 0;
        virtual void teardownSession() = 0;
        virtual void flushDevice(PendingBlocks& pending) = 0;
        virtual void rebuffer(PendingBlocks& pending) = 0;
        virtual ZVErr setDeviceSpeed(uint32_t speed) = 0;
        virtual bool applyAudioSwitch() = 0;
        // False when the device refused a header (already reported).
        virtual bool feedPendingHeaders() = 0;
        virtual void getBlocks(PendingBlocks& pending) = 0;
        virtual bool feedHeader(bool video, uint32_t globalStreamIndex, uint32_t manifestIndex,
                                const std::shared_ptr<std::vector<uint8_t>>& header) = 0;
        virtual ZVErr feedData(bool video, uint32_t globalStreamIndex, const MediaEntity& block) = 0;
        virtual void endBuffering() = 0;
        virtual void reportFailure(const ZVErr& error) = 0;
        // The block's stream as the device counts streams.
        virtual uint32_t globalStreamIndex(const MediaEntity& block) = 0;
        virtual bool stopping() = 0;
        virtual bool startupBuffering() = 0;
        // -1 while unknown.
        virtual int32_t currentPts() = 0;
        virtual uint32_t minimumDataInDevice() = 0;
    };

    enum Mode : int32_t { MODE_RESET = 0, MODE_IDLE = 1, MODE_PUMPING = 2 };

    static const uint32_t SPEED_WAIT_LIMIT = 1000;
    static const uint32_t BUFFERING_WAIT_LIMIT = 50;
    static const uint32_t IDLE_WAIT_MS = 500;
    static const uint32_t PASS_WAIT_MS = 30;
    static const uint32_t NORMAL_SPEED = 0x10000;

    PumpingThread(Player& player, std::shared_ptr<PlayerStateFlags> flags);
    ~PumpingThread() override;

    // Any thread: begins feeding.
    void startPumping();
    // Any thread but this one: halts feeding and returns once the thread has
    // flushed and gone idle; false at once when it was idle already. A
    // thread stuck in a device call is waited for at most timeoutMs (0: no
    // limit); it resets when it comes back.
    bool stopPumping(uint32_t timeoutMs = 0);
    // The 16.16 speed the device is to run at; picked up on the next pass.
    void setSpeed(uint32_t speed) { m_requestedSpeed.store(speed, std::memory_order_release); }
    uint32_t requestedSpeed() const { return m_requestedSpeed.load(std::memory_order_acquire); }
    int32_t mode();
    // Clears running and wakes the thread without waiting for its mutex, so
    // that a thread stuck in a device call cannot hold the caller too.
    void stop() override;
    // Any thread, never blocking: something was queued to feed. Ends the
    // pass's wait when the thread waits for data; a thread that is not in
    // the wait (it holds its mutex) finds the note before its next one.
    void blocksArrived();

    // For the player's flushDevice: the engine's threads may wait on this
    // thread while it stops the engine, so the mutex is let go meanwhile.
    void releaseMutex() { m_mutex.unlock(); }
    void retakeMutex() { m_mutex.lock(); }

    void Run() override;

private:
    struct DeliveryState;

    void resetCounters(DeliveryState& state);
    bool pumpData(DeliveryState& state);
    void logOutcome(DeliveryState& state);
    bool deliverBlocks(DeliveryState& state);
    ZVErr deliverBlock(DeliveryState& state, bool video);
    bool classifyFeedError(const ZVErr& error);
    bool checkDeviceSpeed(DeliveryState& state);
    bool checkBuffering(DeliveryState& state);
    void waitMs(uint32_t ms);
    // The pass's wait when nothing could be fed: PASS_WAIT_MS; while
    // starved, only until blocksArrived. A device without room is waited
    // for the whole time, whatever arrives.
    void waitForBlocks(bool starved);

    Player& m_player;
    const std::shared_ptr<PlayerStateFlags> m_flags;
    std::atomic<int32_t> m_mode{MODE_IDLE};
    std::atomic<uint32_t> m_requestedSpeed{0};
    std::atomic<bool> m_blocksArrived{false};
    std::atomic<bool> m_starved{false};
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
