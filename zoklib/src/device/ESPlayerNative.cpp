#include "ESPlayerNative.h"

#include <time.h>

#include <cstdio>

#include "DeviceThread.h"
#include "ESPlayerTrace.h"
#include "PlaybackGroupNative.h"
#include "Thread.h"

namespace quorvex {
namespace device {
namespace esplayer {

ESPlayerNative::ESPlayerNative() : adapter(IESPlayerEmp::create()) {}

ESPlayerNative::~ESPlayerNative() {
    // Stops and closes this player's plug-in connection.
    adapter.reset();
}

void ESPlayerNative::disable() {
    base::ScopedMutex lock(mutex);
    disabled = true;
}

void ESPlayerNative::enable() {
    base::ScopedMutex lock(mutex);
    disabled = false;
}

bool ESPlayerNative::isDisabled() {
    base::ScopedMutex lock(mutex);
    return disabled;
}

Status ESPlayerNative::init(const StreamPlayerInitData&, const std::shared_ptr<IESPlayerCallback>& cb,
                            PlaybackGroupNative* owner) {
    callback = cb;
    if (adapter) adapter->SetESPlayerCallback(callback.get());
    group = owner;
    return OK;
}

IElementaryStreamPlayer::Rect ESPlayerNative::setVideoWindow(const Rect& target, uint32_t) {
    return target;
}

void ESPlayerNative::underflowReporter() {
    if (!group || group->getPlaybackState() != IPlaybackGroup::PLAY) return;
    if (!inputsAreExhausted()) return;
    base::ScopedMutex lock(mutex);
    if (endOfStreamReached) {
        if (!callback->isEndOfStreamReported()) callback->reportEndOfStream();
    } else if (!disabled) {
        if (!callback->isUnderflowReported()) callback->reportUnderflow();
    }
}

void ESPlayerNative::updatePlaybackPosition(int64_t& position) {
    if (callback) callback->updatePlaybackPosition(position);
}

void ESPlayerNative::sendReadyForPlaybackStart() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("[%lds %3ldms][%s] [%s]<%d> call \n", static_cast<long>(now.tv_sec % 10000),
                static_cast<long>(now.tv_nsec / 1000000), "ESPlayerNative", "sendReadyForPlaybackStart",
                __LINE__);
    readyForStartSent = true;
    std::printf("ESPlayerNative::sendReadyForPlaybackStart: media type %d ready\n", getMediaType());
    callback->readyForPlaybackStart();
}

void ESPlayerNative::setCloseThreadsFlag() {
    base::ScopedMutex lock(mutex);
    closeThreadsFlag = true;
}

bool ESPlayerNative::closeThreadsFlagIsSet() {
    base::ScopedMutex lock(mutex);
    return closeThreadsFlag;
}

void ESPlayerNative::beginFlushHandshake(const char* cls) {
    flushState = 1;
    const uint64_t deadline = base::Time::monoDeadlineMS(ESPlayerTiming::LOOP_ANSWER_LIMIT);
    for (;;) {
        sleepFor(ESPlayerTiming::WAIT_FOR_FLUSH_END);
        // A loop that has ended answers nothing: there is nothing left in
        // it to flush.
        if (flushState == 2 || mCloseThreadsEnd) break;
        if (base::Time::monoMS() >= deadline) {
            // Bounded, so that a plug-in that stopped answering cannot hold
            // the caller (media control) for ever; the playback fails with
            // a device error instead.
            ES_TRACE(cls, "beginFlush", "ERROR : the feeding loop did not flush in time. \n");
            reportLoopStuck("flush");
            break;
        }
    }
    endOfStreamReached = false;
    readyForStartSent = false;
    taskSentReady = false;
    m_bSubmitFirstPacket = false;
    m_bSetStreamInfo = false;
}

bool ESPlayerNative::waitForLoopEnd(const char* cls, const char* op) {
    const uint64_t deadline = base::Time::monoDeadlineMS(ESPlayerTiming::LOOP_ANSWER_LIMIT);
    while (!mCloseThreadsEnd) {
        if (base::Time::monoMS() >= deadline) {
            ES_TRACE(cls, op, "ERROR : mCloseThreadsEnd isn't false for any time. \n");
            reportLoopStuck("close");
            return false;
        }
        sleepFor(ESPlayerTiming::WAIT_WHILE_SHORT);
    }
    return true;
}

ESPlayerNative::PassStep ESPlayerNative::queueStep(const LoopShape& shape, bool ok, int32_t num, int& counter,
                                                   bool& idle) {
    auto signalReady = [&] {
        ES_TRACE(shape.cls, "korrimuxTask", "call sendReadyForPlaybackStart. \n");
        sendReadyForPlaybackStart();
        taskSentReady = true;
        counter = 0;
    };
    if (!taskSentReady) {
        if (endOfStreamReached) {
            signalReady();
        } else if (m_bSubmitFirstPacket && m_bSetStreamInfo) {
            if (!ok) {
                sleepFor(shape.queueWaitMs);
                return NEXT_PASS;
            }
            if (num < shape.queueDepth) return FETCH;
            signalReady();
        } else if (ok && num < shape.queueDepth) {
            return FETCH;
        } else if (counter < 100) {
            ++counter;
        } else {
            ++counter;
            ES_TRACE(shape.cls, "korrimuxTask",
                     "ERROR : It cannot send sendReadyForPlaybackStart. \n\t pktQueueChecked[%d], num[%d], "
                     "m_bSubmitFirstPacket[%d], m_bSetStreamInfo[%d] \n",
                     ok, num, bool(m_bSubmitFirstPacket), bool(m_bSetStreamInfo));
            callback->reportError(8, shape.readyErrorCode, "It cannot send sendReadyForPlaybackStart.");
            idle = true;
            return NEXT_PASS;
        }
    }
    if (!ok || (num >= shape.queueDepth && m_bSubmitFirstPacket)) {
        sleepFor(shape.queueWaitMs);
        return NEXT_PASS;
    }
    return FETCH;
}

void ESPlayerNative::stopFeeding(const char* cls, const char* op, std::unique_ptr<DeviceThread>& thread,
                                 bool destroying) {
    setCloseThreadsFlag();
    const bool ended = !thread || waitForLoopEnd(cls, op);
    if (adapter)
        adapter->Stop();
    else
        ES_TRACE_NO_ADAPTER(cls, op);
    if (ended || destroying) thread.reset();
}

void ESPlayerNative::loopFlushed() {
    inputsExhausted = true;
    // endFlush may already have given up on this flush.
    int32_t requested = 1;
    flushState.compare_exchange_strong(requested, 2);
}

bool ESPlayerNative::pluginLost(const char* cls) {
    if (!adapter || !adapter->IsLost()) return false;
    if (!lostReported) {
        lostReported = true;
        ES_TRACE(cls, "korrimuxTask", "ERROR : the TV player is gone; feeding stops. \n");
        if (callback)
            callback->reportError(ESPlayerConstants::LINK_LOST_CATEGORY, ESPlayerConstants::LINK_LOST_CODE,
                                  "The TV player does not answer any more.");
    }
    return true;
}

void ESPlayerNative::reportLoopStuck(const char* what) {
    if (!callback) return;
    callback->reportError(LOOP_STUCK_CATEGORY, LOOP_STUCK_CODE,
                          std::string("The feeding loop does not answer the ") + what + " request.");
}

void ESPlayerNative::sleepFor(uint64_t ms) const {
    base::Thread::Sleep(base::Time(ms));
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
