#ifndef QUORVEX_TEST_RECORDINGPLAYBACKDEVICE_H
#define QUORVEX_TEST_RECORDINGPLAYBACKDEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// refused speed, device errors, a device call that hangs. Header only.
class RecordingPlaybackDevice : public device::IPlaybackDevice {
public:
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
        waitWhileHung();
        std::lock_guard<std::mutex> guard(lock);
        ++opens;
        openedStreams = streams;
        family = streamFormat;
        openedMaxWidth = maxWidth;
        openedMaxHeight = maxHeight;
        ended[0] = ended[1] = false;
        lastPosition = -1;
        if (!openResult.ok()) return openResult;
        isOpen = true;
        return ZVErr();
    }
    ZVErr close() override {
        std::lock_guard<std::mutex> guard(lock);
        isOpen = false;
        ++closes;
        return ZVErr();
    }
    ZVErr feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex, int32_t manifestIndex,
                           int32_t mediaType) override {
        std::lock_guard<std::mutex> guard(lock);
        if (refuseHeaders > 0) {
            --refuseHeaders;
            return ZVErr(ZVErr_Bad);
        }
        headers.push_back(Header{header, streamIndex, manifestIndex, mediaType});
        order.push_back(std::string(mediaType == 1 ? "vh" : "ah") + std::to_string(streamIndex));
        return ZVErr();
    }
    ZVErr analyzeStreamInfo(const std::vector<StreamInfo>& streams, int32_t manifestIndex) override {
        std::lock_guard<std::mutex> guard(lock);
        addedStreams[manifestIndex] = streams;
        return ZVErr();
    }
    ZVErr feedDataBlock(const device::Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex, int32_t,
                        int32_t mediaType) override {
        waitWhileHung();
        std::lock_guard<std::mutex> guard(lock);
        if (mediaType != 0 && mediaType != 1) return ZVErr(ZVErr_ArrayOutOfBoundary);
        if (!blockAnswers[mediaType].empty()) {
            const ZVErr answer = blockAnswers[mediaType].front();
            blockAnswers[mediaType].pop_front();
            if (!answer.ok()) return answer;
        }
        bytes[mediaType].append(reinterpret_cast<const char*>(block.data), block.size);
        ++blocks[mediaType];
        if (block.flags & device::Mp4Demultiplexer::DataBlock::FRAGMENT_START)
            fragmentStarts[mediaType].push_back(bytes[mediaType].size() - block.size);
        if (order.empty() || order.back()[0] != (mediaType == 1 ? 'v' : 'a') || order.back().size() < 2 ||
            order.back()[1] != 'd')
            order.push_back(std::string(mediaType == 1 ? "vd" : "ad") + std::to_string(streamIndex));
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
        speed = state;
        return ZVErr();
    }
    ZVErr flush() override {
        std::lock_guard<std::mutex> guard(lock);
        ++flushes;
        ended[0] = ended[1] = false;
        return ZVErr();
    }
    ZVErr flushAudio() override {
        std::lock_guard<std::mutex> guard(lock);
        ++audioFlushes;
        ended[0] = false;
        return ZVErr();
    }
    ZVErr endOfStream(int32_t mediaType) override {
        std::lock_guard<std::mutex> guard(lock);
        if (mediaType != 0 && mediaType != 1) return ZVErr(ZVErr_ArrayOutOfBoundary);
        ++endsOfStream[mediaType];
        ended[mediaType] = true;
        if (ended[0] && ended[1]) events.push_back(Event{EVENT_END_OF_STREAM, 0, 0, ""});
        return ZVErr();
    }
    ZVErr getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) override {
        std::lock_guard<std::mutex> guard(lock);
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
        const device::esplayer::IPlaybackGroup::Rect& window, uint32_t) override {
        std::lock_guard<std::mutex> guard(lock);
        windows.push_back(window);
        return window;
    }
    void bringVideoToFront(int32_t, int32_t) override { zOrder.push_back("front"); }
    void sendVideoToBack(int32_t, int32_t) override { zOrder.push_back("back"); }
    ZVErr control(int32_t, int32_t&, int32_t&) override { return ZVErr(); }
    void getStatistics(device::esplayer::DecoderCounters& audio,
                       device::esplayer::DecoderCounters& video) override {
        std::lock_guard<std::mutex> guard(lock);
        video.numDecoded = static_cast<int32_t>(blocks[1]);
        audio.numDecoded = static_cast<int32_t>(blocks[0]);
    }
    ZVErr reservedOperation() override { return ZVErr(); }

    // Injections.
    void postEvent(int32_t type, int64_t param1, int64_t param2, const std::string& text) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(Event{type, param1, param2, text});
    }
    void answerNextBlock(int32_t mediaType, const ZVErr& answer) {
        std::lock_guard<std::mutex> guard(lock);
        blockAnswers[mediaType].push_back(answer);
    }
    // Every open and data feed blocks until release (or the device goes).
    void hang() { hung.store(true); }
    void release() {
        {
            std::lock_guard<std::mutex> guard(hangLock);
            hung.store(false);
        }
        hangCondition.notify_all();
    }
    ~RecordingPlaybackDevice() override { release(); }

    template <class F>
    auto read(F f) {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }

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
    std::vector<size_t> fragmentStarts[2];
    int endsOfStream[2] = {0, 0};
    bool ended[2] = {false, false};
    std::vector<std::string> order;
    std::deque<Event> events;
    std::deque<ZVErr> blockAnswers[2];
    std::vector<device::esplayer::IPlaybackGroup::Rect> windows;
    std::vector<std::string> zOrder;
    int64_t lastPosition = -1;
    uint32_t positionStep = 1000;

private:
    void waitWhileHung() {
        std::unique_lock<std::mutex> guard(hangLock);
        hangCondition.wait(guard, [this] { return !hung.load(); });
    }
    std::atomic<bool> hung{false};
    std::mutex hangLock;
    std::condition_variable hangCondition;
};

}  // namespace test
}  // namespace quorvex

#endif
