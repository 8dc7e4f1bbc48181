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
    stopFeeding(CLS, op, deviceThread, op[0] == '~');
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
    const LoopShape shape{CLS, QUEUE_DEPTH, ESPlayerTiming::WAIT_FOR_VIDEO_PLAYER_PKTQUEUE, READY_CODE};
    bool nullSampleSent = false;

    auto fail = [&](int32_t category, uint64_t code, const char* message) {
        callback->reportError(category, code, message);
        idle = true;
    };

    for (;;) {
        if (closeThreadsFlag) {
            mCloseThreadsEnd = true;
            return;
        }
        if (flushState != 0) {
            if (flushState == 1) {
                nullSampleSent = false;
                if (!pluginLost(CLS)) adapter->Flush();
                loopFlushed();
            }
            sleepFor(ESPlayerTiming::WAIT_FOR_FLUSH_OFF);
            continue;
        }
        if (idle || pluginLost(CLS)) {
            sleepFor(ESPlayerTiming::WAIT_WHILE_IDLING);
            continue;
        }

        int32_t num = -1;
        const bool ok = adapter->GetNumberOfPacketsInPktQueue(num);
        if (queueStep(shape, ok, num, counter, idle) == NEXT_PASS) continue;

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
