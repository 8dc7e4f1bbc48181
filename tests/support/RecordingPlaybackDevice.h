#ifndef QUORVEX_TEST_RECORDINGPLAYBACKDEVICE_H
#define QUORVEX_TEST_RECORDINGPLAYBACKDEVICE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConditionVariableAny.h"
#include "IPlaybackDevice.h"
#include "ZVError.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace test {

// A playback device that takes everything at once and keeps it: the
// headers per stream, the bytes of the data blocks per media type, in feed
// order. It clears each block's in-use marker as it takes it, posts a
// position for every block start that moved on by the reporting step and
// the end of stream once both media have ended. Tests inject what the real
// device cannot be made to do on demand: refused headers or blocks, a
// refused speed, device errors, a device call that hangs.
// Paced (pace()), it plays instead: it holds what it took against a play
// clock running at a multiple of real time while the speed is not 0, takes
// only blocks that start within a lead of that clock, clears a block's
// marker once the clock has reached it, waits while a medium has run dry,
// posts the clock as positions and
// the end of stream once both media ended and the clock passed their last
// blocks.
// Over a real device it is a tap instead: every call goes on to that device,
// whose answers and events stand; what it accepted is recorded as above,
// and the device, not the tap, clears markers and posts events. Header only.
class RecordingPlaybackDevice : public device::IPlaybackDevice {
public:
    RecordingPlaybackDevice() = default;
    explicit RecordingPlaybackDevice(std::shared_ptr<device::IPlaybackDevice> real)
        : inner(std::move(real)) {}

    struct Header {
        std::vector<uint8_t> bytes;
        uint32_t streamIndex;
        int32_t manifestIndex;
        int32_t mediaType;
    };
    struct Event {
        int32_t type;
        int64_t param1;
        int64_t param2;
        std::string text;
    };

    ZVErr open(const std::vector<StreamInfo>& streams, int32_t streamFormat, uint32_t& maxWidth,
               uint32_t& maxHeight) override {
        ++opensEntered;
        waitWhileHung();
        std::lock_guard<std::mutex> guard(lock);
        ++opens;
        openedStreams = streams;
        family = streamFormat;
        openedMaxWidth = maxWidth;
        openedMaxHeight = maxHeight;
        ended[0] = ended[1] = false;
        lastPosition = -1;
        releaseHeld();
        if (!openResult.ok()) return openResult;
        if (inner) {
            const ZVErr opened = inner->open(streams, streamFormat, maxWidth, maxHeight);
            if (!opened.ok()) return opened;
        }
        isOpen = true;
        return ZVErr();
    }
    ZVErr close() override {
        if (inner) inner->close();
        std::lock_guard<std::mutex> guard(lock);
        isOpen = false;
        ++closes;
        releaseHeld();
        return ZVErr();
    }
    ZVErr feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex, int32_t manifestIndex,
                           int32_t mediaType) override {
        std::lock_guard<std::mutex> guard(lock);
        if (refuseHeaders > 0) {
            --refuseHeaders;
            return ZVErr(ZVErr_Bad);
        }
        if (inner) {
            const ZVErr fed = inner->feedStreamHeader(header, streamIndex, manifestIndex, mediaType);
            if (!fed.ok()) return fed;
        }
        headers.push_back(Header{header, streamIndex, manifestIndex, mediaType});
        order.push_back(std::string(mediaType == 1 ? "vh" : "ah") + std::to_string(streamIndex));
        return ZVErr();
    }
    ZVErr analyzeStreamInfo(const std::vector<StreamInfo>& streams, int32_t manifestIndex) override {
        std::lock_guard<std::mutex> guard(lock);
        addedStreams[manifestIndex] = streams;
        return inner ? inner->analyzeStreamInfo(streams, manifestIndex) : ZVErr();
    }
    ZVErr feedDataBlock(const device::Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex,
                        int32_t manifestIndex, int32_t mediaType) override {
        waitWhileHung();
        std::lock_guard<std::mutex> guard(lock);
        if (!inner && mediaType != 0 && mediaType != 1) return ZVErr(ZVErr_ArrayOutOfBoundary);
        if ((mediaType == 0 || mediaType == 1) && full[mediaType]) {
            ++pendingAnswers;
            return ZVErr(ZVErr_Pending);
        }
        if ((mediaType == 0 || mediaType == 1) && !blockAnswers[mediaType].empty()) {
            const ZVErr answer = blockAnswers[mediaType].front();
            blockAnswers[mediaType].pop_front();
            if (!answer.ok()) return answer;
        }
        if (paced) {
            advance();
            if (clockSet && block.startTime > clockMs + paceLeadMs) {
                ++pendingAnswers;
                return ZVErr(ZVErr_Pending);
            }
            if (!clockSet || (speed == 0 && block.startTime < clockMs)) clockMs = block.startTime;
            clockSet = true;
            held[mediaType].push_back(Held{block.startTime, block.inUseFlag});
            lastStart[mediaType] = std::max(lastStart[mediaType], block.startTime);
        }
        if (inner) {
            const ZVErr fed = inner->feedDataBlock(block, streamIndex, manifestIndex, mediaType);
            if (!fed.ok()) {
                if (fed.code() == ZVErr_Pending) ++pendingAnswers;
                return fed;
            }
            if (mediaType != 0 && mediaType != 1) return fed;
        }
        bytes[mediaType].append(reinterpret_cast<const char*>(block.data), block.size);
        ++blocks[mediaType];
        if (block.flags & device::Mp4Demultiplexer::DataBlock::FRAGMENT_START) {
            fragmentStarts[mediaType].push_back(bytes[mediaType].size() - block.size);
            fragmentTimes[mediaType].push_back(block.startTime);
        }
        if (order.empty() || order.back()[0] != (mediaType == 1 ? 'v' : 'a') || order.back().size() < 2 ||
            order.back()[1] != 'd')
            order.push_back(std::string(mediaType == 1 ? "vd" : "ad") + std::to_string(streamIndex));
        if (inner || paced) return ZVErr();
        if (block.inUseFlag) *block.inUseFlag = 0;
        if (mediaType == 1 &&
            (lastPosition < 0 || block.startTime >= uint32_t(lastPosition) + positionStep)) {
            lastPosition = block.startTime;
            events.push_back(Event{EVENT_POSITION_UPDATE, static_cast<int64_t>(block.startTime), 0, ""});
        }
        return ZVErr();
    }
    ZVErr setPlaybackState(int32_t state) override {
        std::lock_guard<std::mutex> guard(lock);
        ++speedCalls;
        if (state < 0 || refuseSpeed) return ZVErr(ZVErr_NotReady);
        if (inner) {
            const ZVErr set = inner->setPlaybackState(state);
            if (!set.ok()) return set;
        }
        // The time played so far ran at the old speed.
        advance();
        speed = state;
        return ZVErr();
    }
    ZVErr flush() override {
        std::lock_guard<std::mutex> guard(lock);
        ++flushes;
        ended[0] = ended[1] = false;
        releaseHeld();
        return inner ? inner->flush() : ZVErr();
    }
    ZVErr flushAudio() override {
        std::lock_guard<std::mutex> guard(lock);
        ++audioFlushes;
        ended[0] = false;
        releaseHeld(0);
        return inner ? inner->flushAudio() : ZVErr();
    }
    ZVErr endOfStream(int32_t mediaType) override {
        std::lock_guard<std::mutex> guard(lock);
        if (mediaType != 0 && mediaType != 1)
            return inner ? inner->endOfStream(mediaType) : ZVErr(ZVErr_ArrayOutOfBoundary);
        if (inner) {
            const ZVErr marked = inner->endOfStream(mediaType);
            if (!marked.ok()) return marked;
        }
        ++endsOfStream[mediaType];
        ended[mediaType] = true;
        if (!inner && !paced && ended[0] && ended[1]) events.push_back(Event{EVENT_END_OF_STREAM, 0, 0, ""});
        return ZVErr();
    }
    ZVErr getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) override {
        if (hungPolls.load()) {
            ++pollsHeld;
            waitWhileHung(hungPolls);
        }
        std::lock_guard<std::mutex> guard(lock);
        advance();
        // Injected events first, then the real device's.
        if (events.empty() && inner) return inner->getEvent(type, param1, param2, message);
        if (events.empty()) return ZVErr(ZVErr_NotFound);
        const Event event = events.front();
        events.pop_front();
        type = event.type;
        param1 = event.param1;
        param2 = event.param2;
        message = event.text;
        return ZVErr();
    }
    device::esplayer::IPlaybackGroup::Rect setVideoWindow(
        const device::esplayer::IPlaybackGroup::Rect& window, uint32_t transitionDuration) override {
        std::lock_guard<std::mutex> guard(lock);
        windows.push_back(window);
        return inner ? inner->setVideoWindow(window, transitionDuration) : window;
    }
    void bringVideoToFront(int32_t a, int32_t b) override {
        zOrder.push_back("front");
        if (inner) inner->bringVideoToFront(a, b);
    }
    void sendVideoToBack(int32_t a, int32_t b) override {
        zOrder.push_back("back");
        if (inner) inner->sendVideoToBack(a, b);
    }
    ZVErr control(int32_t command, int32_t& parameterId, int32_t& value) override {
        return inner ? inner->control(command, parameterId, value) : ZVErr();
    }
    void getStatistics(device::esplayer::DecoderCounters& audio,
                       device::esplayer::DecoderCounters& video) override {
        if (inner) return inner->getStatistics(audio, video);
        std::lock_guard<std::mutex> guard(lock);
        video.numDecoded = static_cast<int32_t>(blocks[1]);
        audio.numDecoded = static_cast<int32_t>(blocks[0]);
    }
    ZVErr reservedOperation() override { return inner ? inner->reservedOperation() : ZVErr(); }

    // Injections.
    void postEvent(int32_t type, int64_t param1, int64_t param2, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(Event{type, param1, param2, text});
    }
    void answerNextBlock(int32_t mediaType, const ZVErr& answer) {
        std::lock_guard<std::mutex> guard(lock);
        blockAnswers[mediaType].push_back(answer);
    }
    // Plays at rate times real time, taking blocks up to leadMs ahead of
    // its clock (not over a real device).
    void pace(double rate, uint32_t leadMs) {
        std::lock_guard<std::mutex> guard(lock);
        paced = true;
        paceRate = rate;
        paceLeadMs = leadMs;
    }
    // Every open and data feed blocks until release (or the device goes).
    void hang() { hung.store(true); }
    // Every event query blocks until release (or the device goes).
    void hangEventPolls() { hungPolls.store(true); }
    void release() {
        {
            std::lock_guard<std::mutex> guard(hangLock);
            hung.store(false);
            hungPolls.store(false);
        }
        hangCondition.notify_all();
    }
    ~RecordingPlaybackDevice() override { release(); }

    template <class F>
    auto read(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }

    // The real device under the tap, if any.
    const std::shared_ptr<device::IPlaybackDevice> inner;
    std::mutex lock;
    std::vector<StreamInfo> openedStreams;
    std::map<int32_t, std::vector<StreamInfo>> addedStreams;
    int32_t family = -1;
    uint32_t openedMaxWidth = 0, openedMaxHeight = 0;
    ZVErr openResult;
    bool isOpen = false;
    int opens = 0, closes = 0, flushes = 0, audioFlushes = 0;
    uint32_t refuseHeaders = 0;
    bool refuseSpeed = false;
    int speedCalls = 0;
    int32_t speed = 0;
    std::vector<Header> headers;
    std::string bytes[2];
    uint32_t blocks[2] = {0, 0};
    // Blocks answered ZVErr_Pending (full), by the real device or paced or
    // full here.
    int pendingAnswers = 0;
    std::vector<size_t> fragmentStarts[2];
    // The start (ms) of every fragment taken, in feed order.
    std::vector<uint32_t> fragmentTimes[2];
    int endsOfStream[2] = {0, 0};
    bool ended[2] = {false, false};
    std::vector<std::string> order;
    std::deque<Event> events;
    std::deque<ZVErr> blockAnswers[2];
    // A medium whose buffer never has room: each of its blocks is answered
    // ZVErr_Pending.
    bool full[2] = {false, false};
    std::vector<device::esplayer::IPlaybackGroup::Rect> windows;
    std::vector<std::string> zOrder;
    int64_t lastPosition = -1;
    uint32_t positionStep = 1000;

    // Paced: the play clock (ms) and whether it has started.
    bool clockSet = false;
    double clockMs = 0;

private:
    struct Held {
        uint32_t start;
        volatile uint8_t* inUse;
    };
    // The sink reads the marker as one atomic byte from other threads.
    static void giveBack(volatile uint8_t* inUse) {
        if (inUse) __atomic_store_n(const_cast<uint8_t*>(inUse), uint8_t(0), __ATOMIC_RELEASE);
    }
    // Paced, under lock: moves the clock on, gives back what it played and
    // posts position and end.
    void advance() {
        if (!paced) return;
        const auto now = std::chrono::steady_clock::now();
        if (clockSet && speed != 0) {
            clockMs += std::chrono::duration<double, std::milli>(now - clockTick).count() * paceRate;
            // A medium that ran dry holds the clock at its last block until
            // more comes (the device waits; it reports no underflow).
            for (int m = 0; m < 2; ++m)
                if (!ended[m]) clockMs = std::min(clockMs, double(lastStart[m]));
        }
        clockTick = now;
        if (!clockSet) return;
        for (auto& queue : held)
            while (!queue.empty() && queue.front().start <= clockMs) {
                giveBack(queue.front().inUse);
                queue.pop_front();
            }
        if (endPosted) return;
        if (lastPosition < 0 || clockMs >= double(lastPosition + positionStep)) {
            lastPosition = int64_t(clockMs);
            events.push_back(Event{EVENT_POSITION_UPDATE, lastPosition, 0, ""});
        }
        if (ended[0] && ended[1] && clockMs >= lastStart[0] && clockMs >= lastStart[1]) {
            endPosted = true;
            events.push_back(Event{EVENT_END_OF_STREAM, 0, 0, ""});
        }
    }
    // What the device held goes back (a flush, close or open); the clock
    // starts again with the next block.
    void releaseHeld(int mediaType = -1) {
        if (!paced) return;
        for (int m = 0; m < 2; ++m) {
            if (mediaType >= 0 && m != mediaType) continue;
            for (const Held& h : held[m]) giveBack(h.inUse);
            held[m].clear();
            lastStart[m] = 0;
        }
        if (mediaType >= 0) return;
        clockSet = false;
        endPosted = false;
        lastPosition = -1;
    }
    bool paced = false;
    double paceRate = 1;
    uint32_t paceLeadMs = 0;
    std::chrono::steady_clock::time_point clockTick;
    std::deque<Held> held[2];
    uint32_t lastStart[2] = {0, 0};
    bool endPosted = false;

    void waitWhileHung() { waitWhileHung(hung); }
    void waitWhileHung(const std::atomic<bool>& flag) {
        std::unique_lock<std::mutex> guard(hangLock);
        hangCondition.wait(guard, [&flag] { return !flag.load(); });
    }
    std::atomic<bool> hung{false};
    std::atomic<bool> hungPolls{false};

public:
    // Opens begun, counted before a hang holds them; event queries a hang
    // holds.
    std::atomic<int> opensEntered{0};
    std::atomic<int> pollsHeld{0};

private:
    std::mutex hangLock;
    base::ConditionVariableAny hangCondition;
};

}  // namespace test
}  // namespace quorvex

#endif
