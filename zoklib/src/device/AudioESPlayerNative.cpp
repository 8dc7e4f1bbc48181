#include "AudioESPlayerNative.h"

#include "ESPlayerTrace.h"
#include "PlaybackGroupNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

namespace {
const char* const CLS = "AudioESPlayerNative";
const uint64_t READY_CODE = 0x40000000;
const uint64_t STREAM_CODE = 0x60000000;
const uint64_t DECRYPTION_CODE = 0x48000000;
}  // namespace

AudioESPlayerNative::AudioESPlayerNative() {
    if (adapter)
        adapter->SetESPlayerEmpCaller(4);
    else
        ES_TRACE_NO_ADAPTER(CLS, "AudioESPlayerNative");
}

AudioESPlayerNative::~AudioESPlayerNative() {
    stopLoop("~AudioESPlayerNative");
}

void AudioESPlayerNative::close() {
    stopLoop("close");
}

void AudioESPlayerNative::stopLoop(const char* op) {
    stopFeeding(CLS, op, deviceThread, op[0] == '~');
    audioOnlyFlush = false;
    skipLateAudio = false;
}

Status AudioESPlayerNative::init(const StreamPlayerInitData& data,
                                 const std::shared_ptr<IESPlayerCallback>& cb, PlaybackGroupNative* owner) {
    ESPlayerNative::init(data, cb, owner);
    deviceThread.reset(
        new DeviceThread(this, &ESPlayerNative::korrimuxTask, &THREAD_REFERENCE_DPI_AUDIO_DECODER));
    return OK;
}

void AudioESPlayerNative::flush() {
    skipLateAudio = false;
    audioOnlyFlush = true;
    if (group && group->getPlaybackState() == IPlaybackGroup::PLAY) setPlaybackPending(true);
    beginFlush();
    if (group) group->referenceClock()->invalidateAudioPresentationTime();
    endFlush();
}

void AudioESPlayerNative::beginFlush() {
    beginFlushHandshake(CLS);
}

bool AudioESPlayerNative::readyForPlaybackStart() {
    if (m_bSubmitFirstPacket && m_bSetStreamInfo) return true;
    if (!readyForStartSent && endOfStreamReached) sendReadyForPlaybackStart();
    return false;
}

void AudioESPlayerNative::underflowReporter() {
    if (playbackPending()) return;
    ESPlayerNative::underflowReporter();
}

bool AudioESPlayerNative::playbackPending() {
    base::ScopedMutex lock(mutex);
    return playbackPendingFlag;
}

void AudioESPlayerNative::setPlaybackPending(bool pending) {
    base::ScopedMutex lock(mutex);
    playbackPendingFlag = pending;
}

void AudioESPlayerNative::korrimuxTask() {
    if (!adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "korrimuxTask");
        mCloseThreadsEnd = true;
        return;
    }
    std::unique_ptr<IESPlayerEmp::IPacketWriter> writer = adapter->createWriter(NOT_3D, SHM_SIZE);
    int64_t resumePosition = -1;
    mCloseThreadsEnd = false;
    bool idle = false;
    int counter = 0;
    const LoopShape shape{CLS, QUEUE_DEPTH, 1, READY_CODE};

    auto fail = [&](int32_t category, uint64_t code, const char* message) {
        callback->reportError(category, code, message);
        idle = true;
    };
    // Samples dropped as late after an audio-only flush (an audio switch
    // drops a few hundred): one line for them all once audio reaches the
    // position, or once a flush or the end cuts the skip short.
    uint64_t lateSkipped = 0;
    int64_t firstLate = 0, lastLate = 0, skippedBefore = 0;
    auto reportLateSkips = [&] {
        if (!lateSkipped) return;
        ES_TRACE(CLS, "korrimuxTask", "%llu packets skipped by AUDIO LATE, [%lld] to [%lld] < [%lld]. \n",
                 static_cast<unsigned long long>(lateSkipped), static_cast<long long>(firstLate),
                 static_cast<long long>(lastLate), static_cast<long long>(skippedBefore));
        lateSkipped = 0;
    };

    for (;;) {
        if (closeThreadsFlag) {
            reportLateSkips();
            writer.reset();
            mCloseThreadsEnd = true;
            return;
        }
        if (flushState != 0) {
            reportLateSkips();
            if (flushState == 1 && pluginLost(CLS)) {
                audioOnlyFlush = false;
                loopFlushed();
            } else if (flushState == 1) {
                if (audioOnlyFlush) {
                    if (adapter->FlushAudio()) {
                        // Only a position read now may drop samples: one left
                        // from an earlier flush would silence a backward seek.
                        resumePosition = -1;
                        if (adapter->GetCurrentPosition(resumePosition)) skipLateAudio = true;
                    }
                    audioOnlyFlush = false;
                } else {
                    adapter->Flush();
                }
                loopFlushed();
            }
            sleepHalf(ESPlayerTiming::WAIT_FOR_FLUSH_OFF);
            continue;
        }
        if (idle || pluginLost(CLS)) {
            sleepHalf(ESPlayerTiming::WAIT_WHILE_IDLING);
            continue;
        }

        int32_t num = -1;
        const bool ok = adapter->GetNumberOfPacketsInPktQueue(num);
        if (queueStep(shape, ok, num, counter, idle) == NEXT_PASS) continue;

        const Status status = callback->getNextMediaSample(*writer);
        if (status == END_OF_STREAM) {
            if (!endOfStreamReached) {
                ES_TRACE(CLS, "korrimuxTask", "getNextMediaSample returns END_OF_STREAM. \n");
                endOfStreamReached = true;
            }
            inputsExhausted = true;
            // The stream is over: underflow held back by an audio-only flush
            // must not hold back the end of stream as well.
            setPlaybackPending(false);
            sleepHalf(ESPlayerTiming::WAIT_WHILE_IDLING);
            continue;
        }
        if (status == STREAM_ERROR) {
            ES_TRACE(CLS, "korrimuxTask", "ERROR : getNextMediaSample returns STREAM_ERROR. \n");
            fail(4, STREAM_CODE, "IESPlayerCallback::getNextMediaSample() returns STREAM_ERROR.");
            continue;
        }
        if (status == NO_SAMPLE_AVAILABLE) {
            sleepHalf(ESPlayerTiming::WAIT_FOR_AUDIO_DATA);
            continue;
        }

        const ISampleAttributes* attributes = writer->getSampleAttributes();
        if (!attributes) {
            ES_TRACE(CLS, "korrimuxTask", "ERROR : ISampleAttributes shouldn't be NULL, but it's NULL. \n");
            fail(4, STREAM_CODE, "ISampleAttributes error in AudioESPlayerNative.");
            continue;
        }
        if (attributes->getAlgorithmID() != 0) {
            ES_TRACE(CLS, "korrimuxTask", "ERROR : Audio stream should be clear, but it's not. \n");
            fail(12, DECRYPTION_CODE, "Decryption error in AudioESPlayerNative.");
            continue;
        }
        const MediaAttributes* media = attributes->getMediaAttributes();
        if (skipLateAudio) {
            if (attributes->getPTS() < resumePosition) {
                if (!m_bSetStreamInfo && media && media->mAudioAttributes) {
                    bool set = m_bSetStreamInfo;
                    adapter->SetAudioStreamInfo(media->mAudioAttributes, set);
                    m_bSetStreamInfo = set;
                }
                if (!lateSkipped++) firstLate = attributes->getPTS();
                lastLate = attributes->getPTS();
                skippedBefore = resumePosition;
                counter = 0;
                sleepFor(1);
                continue;
            }
            reportLateSkips();
            skipLateAudio = false;
            resumePosition = -1;
        }
        inputsExhausted = false;
        if (media && !media->mAudioAttributes) {
            ES_TRACE(CLS, "korrimuxTask", "ERROR : No AudioAttributes. \n");
            fail(4, STREAM_CODE, "No AudioAttributes in AudioESPlayerNative.");
            continue;
        }
        bool set = m_bSetStreamInfo;
        if (adapter->SubmitPacketAudio(writer.get(), set)) {
            m_bSubmitFirstPacket = true;
            // Audio flows again after an audio-only flush: its underflows
            // count once more.
            setPlaybackPending(false);
        } else {
            ES_TRACE(CLS, "korrimuxTask", "SubmitPacketAudio returns false. \n");
        }
        m_bSetStreamInfo = set;
        sleepHalf(ESPlayerTiming::WAIT_WHILE_SHORT);
    }
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
