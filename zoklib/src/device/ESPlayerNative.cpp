#include "ESPlayerNative.h"

#include <time.h>

#include <cstdio>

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
    const uint64_t deadline = base::Time::monoMS() + ESPlayerTiming::LOOP_ANSWER_LIMIT;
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
    const uint64_t deadline = base::Time::monoMS() + ESPlayerTiming::LOOP_ANSWER_LIMIT;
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
