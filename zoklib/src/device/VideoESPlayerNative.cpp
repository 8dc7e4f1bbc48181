#include "VideoESPlayerNative.h"

#include "ESPlayerTrace.h"

namespace quorvex {
namespace device {
namespace esplayer {

namespace {
const char* const CLS = "VideoESPlayerNative";
const uint64_t READY_CODE = 0x84000000;
const uint64_t STREAM_CODE = 0x80000000;
}  // namespace

VideoESPlayerNative::VideoESPlayerNative() {
    if (adapter)
        adapter->SetESPlayerEmpCaller(3);
    else
        ES_TRACE_NO_ADAPTER(CLS, "VideoESPlayerNative");
}

VideoESPlayerNative::~VideoESPlayerNative() {
    stopLoop("~VideoESPlayerNative");
    mSampleWriter.reset();
}

void VideoESPlayerNative::close() {
    stopLoop("close");
}

void VideoESPlayerNative::stopLoop(const char* op) {
    setCloseThreadsFlag();
    const bool ended = !deviceThread || waitForLoopEnd(CLS, op);
    if (adapter)
        adapter->Stop();
    else
        ES_TRACE_NO_ADAPTER(CLS, op);
    // A loop stuck in the plug-in still uses this player: close leaves it to
    // the destructor, which has to wait for it to come back.
    if (ended || op[0] == '~') deviceThread.reset();
}

Status VideoESPlayerNative::init(const StreamPlayerInitData& data,
                                 const std::shared_ptr<IESPlayerCallback>& cb, PlaybackGroupNative* owner) {
    ESPlayerNative::init(data, cb, owner);
    if (data.mediaAttributes && data.mediaAttributes->mVideoAttributes)
        format3D = data.mediaAttributes->mVideoAttributes->mFormat3D;
    if (!adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "init");
        return INITIALIZATION_ERROR;
    }
    mSampleWriter = adapter->createWriter(format3D, SHM_SIZE);
    deviceThread.reset(
        new DeviceThread(this, &ESPlayerNative::korrimuxTask, &THREAD_REFERENCE_DPI_VIDEO_DECODER));
    return OK;
}

void VideoESPlayerNative::beginFlush() {
    beginFlushHandshake(CLS);
}

bool VideoESPlayerNative::readyForPlaybackStart() {
    if (!readyForStartSent && endOfStreamReached) sendReadyForPlaybackStart();
    return true;
}

IElementaryStreamPlayer::Rect VideoESPlayerNative::setVideoWindow(const Rect&, uint32_t) {
    ES_TRACE(CLS, "setVideoWindow", "It shouldn't be called. \n");
    return Rect();
}

bool VideoESPlayerNative::submitEndOfStream() {
    bool set = m_bSetStreamInfo;
    const bool accepted = adapter->SubmitPacketVideo(nullptr, set, format3D);
    m_bSetStreamInfo = set;
    if (accepted) ES_TRACE(CLS, "korrimuxTask", "EndOfStream Null Sample is sent. \n");
    return accepted;
}

void VideoESPlayerNative::korrimuxTask() {
    if (!adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "korrimuxTask");
        mCloseThreadsEnd = true;
        return;
    }
    mCloseThreadsEnd = false;
    bool idle = false;
    int counter = 0;
    bool nullSampleSent = false;

    auto fail = [&](int32_t category, uint64_t code, const char* message) {
        callback->reportError(category, code, message);
        idle = true;
    };
    auto signalReady = [&] {
        ES_TRACE(CLS, "korrimuxTask", "call sendReadyForPlaybackStart. \n");
        sendReadyForPlaybackStart();
        taskSentReady = true;
        counter = 0;
    };

    for (;;) {
        if (closeThreadsFlag) {
            mCloseThreadsEnd = true;
            return;
        }
        if (flushState != 0) {
            if (flushState == 1) {
                nullSampleSent = false;
                adapter->Flush();
                inputsExhausted = true;
                // endFlush may already have given up on this flush.
                int32_t requested = 1;
                flushState.compare_exchange_strong(requested, 2);
            }
            sleepFor(ESPlayerTiming::WAIT_FOR_FLUSH_OFF);
            continue;
        }
        if (idle) {
            sleepFor(ESPlayerTiming::WAIT_WHILE_IDLING);
            continue;
        }

        int32_t num = -1;
        const bool ok = adapter->GetNumberOfPacketsInPktQueue(num);
        bool fetch = false;
        if (!taskSentReady) {
            if (endOfStreamReached) {
                signalReady();
            } else if (m_bSubmitFirstPacket && m_bSetStreamInfo) {
                if (!ok) {
                    sleepFor(ESPlayerTiming::WAIT_FOR_VIDEO_PLAYER_PKTQUEUE);
                    continue;
                }
                if (num < QUEUE_DEPTH)
                    fetch = true;
                else
                    signalReady();
            } else if (ok && num < QUEUE_DEPTH) {
                fetch = true;
            } else if (counter < 100) {
                ++counter;
            } else {
                ++counter;
                ES_TRACE(
                    CLS, "korrimuxTask",
                    "ERROR : It cannot send sendReadyForPlaybackStart. \n\t pktQueueChecked[%d], num[%d], "
                    "m_bSubmitFirstPacket[%d], m_bSetStreamInfo[%d] \n",
                    ok, num, bool(m_bSubmitFirstPacket), bool(m_bSetStreamInfo));
                fail(8, READY_CODE, "It cannot send sendReadyForPlaybackStart.");
                continue;
            }
        }
        if (!fetch && (!ok || (num >= QUEUE_DEPTH && m_bSubmitFirstPacket))) {
            sleepFor(ESPlayerTiming::WAIT_FOR_VIDEO_PLAYER_PKTQUEUE);
            continue;
        }

        if (endOfStreamReached) {
            if (!nullSampleSent) nullSampleSent = submitEndOfStream();
            sleepFor(ESPlayerTiming::WAIT_WHILE_IDLING);
            continue;
        }

        const Status status = callback->getNextMediaSample(*mSampleWriter);
        if (status == END_OF_STREAM) {
            ES_TRACE(CLS, "korrimuxTask", "getNextMediaSample returns END_OF_STREAM. \n");
            endOfStreamReached = true;
            if (!nullSampleSent) nullSampleSent = submitEndOfStream();
            inputsExhausted = true;
            mSampleWriter->reset();
            sleepFor(ESPlayerTiming::WAIT_WHILE_SHORT);
        } else if (status == STREAM_ERROR) {
            ES_TRACE(CLS, "korrimuxTask", "ERROR : getNextMediaSample returns STREAM_ERROR. \n");
            fail(4, STREAM_CODE, "IESPlayerCallback::getNextMediaSample() returns STREAM_ERROR.");
        } else if (status == NO_SAMPLE_AVAILABLE) {
            inputsExhausted = true;
            sleepFor(ESPlayerTiming::WAIT_FOR_VIDEO_DATA);
        } else {
            inputsExhausted = false;
            bool set = m_bSetStreamInfo;
            if (adapter->SubmitPacketVideo(mSampleWriter.get(), set, format3D))
                m_bSubmitFirstPacket = true;
            else
                ES_TRACE(CLS, "korrimuxTask", "SubmitPacketVideo returns false. \n");
            m_bSetStreamInfo = set;
            sleepFor(ESPlayerTiming::WAIT_WHILE_SHORT);
        }
    }
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
